// The XML pull reader: a table of documents and the nodes each yields, the stream input
// across block boundaries, the attribute access and the fuzz check on its seeds.
#include <gtest/gtest.h>

#include <string>

#include "setup/RkXml.h"
#include "setup/support/XmlReaderFuzz.h"

namespace qn {
namespace {

// Turns documents into a line-per-node trace of what the XML reader yields and compares it with
// the expected text. Nodes passes the raw bytes and their length to test::XmlNodes, so a document
// may hold any byte, and Stream selects the stream input instead of the byte one. The table and
// the larger documents go through this trace, while the attribute test drives an XmlTextReader
// directly, since it checks lookups and positions. The seeds go to the fuzz check, which answers
// with an empty string when it has nothing to report.
std::string Nodes(const std::string &Doc, bool Decode = true, bool Stream = false) {
  return test::XmlNodes(reinterpret_cast<const uint8_t *>(Doc.data()), Doc.size(), Decode, Stream);
}

TEST(XmlReader, DocumentsAndTheirNodes) {
  struct TCase {
    const char *Doc;
    bool Decode;
    const char *Nodes;  // one line per node; "!message" when the reader raised
  };
  // Numeric entities are matched as particular spellings: &#x27; becomes an apostrophe while &#39;
  // stays as written, and &#x39; is hexadecimal, so it gives the digit 9. Input cut inside a plain
  // tag, such as "<a", ends quietly, but an open comment, declaration or doctype raises, after the
  // nodes read before it.
  const TCase Cases[] = {
      {"<a>x</a>", true, "start a\ntext =x\nend a\n"},
      {"<a/>", true, "empty a\n"},
      {"<ns:Key>v</ns:Key>", true, "start ns~Key\ntext =v\nend ns~Key\n"},
      {"<a>  \t </a>", true, "start a\nend a\n"},
      {"<r><k>v</k><e/></r>\r\n", true, "start r\nstart k\ntext =v\nend k\nempty e\nend r\n"},
      // The element's text runs to its own closing tag, digits and all.
      {"<Item2>v</Item2>", true, "start Item2\ntext =v\nend Item2\n"},
      {"<db-user_1>u</db-user_1>", true, "start db-user_1\ntext =u\nend db-user_1\n"},
      // Entities: the numeric rows always, the named ones on request; others stay.
      {"<a>&amp;&#x26;</a>", false, "start a\ntext =&amp;&\nend a\n"},
      {"<a>&amp;&quot;&lt;&gt;</a>", true, "start a\ntext =&\"<>\nend a\n"},
      {"<a>&#x39;&#x27;&#x22;&#13;&#10;x</a>", true, "start a\ntext =9'\"\r\nx\nend a\n"},
      {"<a>&#x3C;&apos;&#39; & b</a>", true, "start a\ntext =&#x3C;&apos;&#39; & b\nend a\n"},
      {"<a>+/=</a>", true, "start a\ntext =+/=\nend a\n"},
      {"<a>  two words  </a>", true, "start a\ntext =  two words\nend a\n"},
      // A flat reader: the text of an element with children runs over them.
      {"<a>x<b>y</b></a>", true, "start a\ntext =x<b>y</b>\nend a\n"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true,
       "declaration xml=version=\"1.0\" encoding=\"UTF-8\"\nempty a\n"},
      {"<!-- a note --><a/>", true, "comment = a note\nempty a\n"},
      {"<!DOCTYPE r [<!ENTITY e 'v'>]><r/>", true, "doctype r=!ENTITY e 'v'\nempty r\n"},
      {"<a b=\"1\" p:c='two words' d=3 e = \"&lt;x&gt;\"/>", true, "empty a [b=1] [p~c=two words] [d=3] [e=<x>]\n"},
      {"<a href=\"http://h/p?q=1\" >t</a>", true, "start a [href=http://h/p?q=1]\ntext =t\nend a\n"},
      {"", true, ""},
      {"   \n", true, ""},
      {"<a", true, ""},
      {"<a>x</", true, "start a\ntext \n"},
      {"junk", true, "!Root element missing"},
      {"<a>x</a>junk", true, "start a\ntext =x\nend a\n!Root element missing"},
      {"<a><!-- open", true, "start a\n!Invalid comment tag"},
      {"<?xml version", true, "!Invalid declaration tag"},
      {"<!DOCTYPE html><html></html>", true, "!Invalid Document type tag"},
      {"<a><b>", true, "start a\nstart b\n"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Doc);
    EXPECT_EQ(Nodes(C.Doc, C.Decode), C.Nodes);
    // The same expectation holds for the stream input, so a difference between the two inputs
    // shows up on the row that causes it.
    EXPECT_EQ(Nodes(C.Doc, C.Decode, true), C.Nodes);
  }
}

// The line breaks and indentation between elements must give no text nodes, xmlns must come back
// as an ordinary attribute, and the characters / + = must pass through the values unchanged.
TEST(XmlReader, AnAwsAnswerReadsAsItsElements) {
  const std::string Doc =
      "<AssumeRoleWithSAMLResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">\n"
      "  <AssumeRoleWithSAMLResult>\n"
      "    <Credentials>\n"
      "      <AccessKeyId>ASIAEXAMPLE</AccessKeyId>\n"
      "      <SecretAccessKey>wJal/K7+bPx=</SecretAccessKey>\n"
      "      <SessionToken>Fwo&amp;Gb3/+=</SessionToken>\n"
      "    </Credentials>\n"
      "  </AssumeRoleWithSAMLResult>\n"
      "</AssumeRoleWithSAMLResponse>\n";
  EXPECT_EQ(Nodes(Doc),
            "start AssumeRoleWithSAMLResponse [xmlns=https://sts.amazonaws.com/doc/2011-06-15/]\n"
            "start AssumeRoleWithSAMLResult\nstart Credentials\n"
            "start AccessKeyId\ntext =ASIAEXAMPLE\nend AccessKeyId\n"
            "start SecretAccessKey\ntext =wJal/K7+bPx=\nend SecretAccessKey\n"
            "start SessionToken\ntext =Fwo&Gb3/+=\nend SessionToken\n"
            "end Credentials\nend AssumeRoleWithSAMLResult\nend AssumeRoleWithSAMLResponse\n");
}

TEST(XmlReader, StreamInputAcrossBlocksReadsAsTheBytes) {
  // Tags and texts that straddle the 8192-byte blocks of the stream input.
  std::string Doc = "<list>";
  // An item takes 31 characters plus its number twice, so the 1500 items and the list tags make
  // 56293 bytes. That spans seven blocks, and the growing numbers shift where the block ends fall
  // within an item.
  for (int I = 0; I < 1500; ++I) {
    Doc += "<item id=\"" + std::to_string(I) + "\">value &amp; " + std::to_string(I) + "</item>";
  }
  Doc += "</list>";
  ASSERT_GT(Doc.size(), 5u * 8192u);
  const std::string FromBytes = Nodes(Doc);
  EXPECT_EQ(Nodes(Doc, true, true), FromBytes);
  // Equal traces alone would also result if both inputs lost the same tail, so the last item and
  // the closing tag are checked by their text.
  EXPECT_NE(FromBytes.find("start item [id=1499]\ntext =value & 1499\nend item\nend list\n"), std::string::npos);
  TNvBytesStream Input{AnsiStringView(Doc)};
  XmlTextReader R(Input, true);
  // Reading to the end in an empty loop leaves the reader where Read has returned false, the state
  // in which Eof must hold.
  while (R.Read()) {
  }
  EXPECT_TRUE(R.Eof());
}

// Lookup by name ignores case and accepts a name without its prefix: "ref" finds x:Ref, but
// "y:ref" does not, because a given prefix has to match.
TEST(XmlReader, AttributesByIndexAndName) {
  XmlTextReader R(String(u"<a ID=\"7\" x:Ref='r' v=\"\u00e9\"/>"), true);
  ASSERT_TRUE(R.Read());
  EXPECT_EQ(R.NodeType(), XmlNodeType::ntClosedElement);
  ASSERT_TRUE(R.HasAttributes());
  EXPECT_EQ(R.AttributeCount(), 3);
  EXPECT_EQ(R.Items(u"id"), u"7");
  EXPECT_EQ(R.Items(u"X:REF"), u"r");
  EXPECT_EQ(R.Items(u"ref"), u"r");
  EXPECT_EQ(R.Items(2), u"\u00e9");
  // A missing name or an index past the end reads as an empty string here, so a caller cannot tell
  // it from an attribute with an empty value.
  EXPECT_EQ(R.Items(u"none"), u"");
  EXPECT_EQ(R.GetAttributeName(9), u"");
  EXPECT_TRUE(R.MoveToAttribute(u"x:ref"));
  // After the move, the name and value accessors answer for the attribute and no longer for the
  // element.
  EXPECT_EQ(R.FullName(), u"x:Ref");
  EXPECT_EQ(R.Value(), u"r");
  EXPECT_FALSE(R.MoveToAttribute(u"y:ref"));
  try {
    // With three attributes the valid indexes are 0 to 2, so 3 is the first one refused. Moving by
    // index raises, where moving by an unknown name returns false.
    R.MoveToAttribute(3);
    ADD_FAILURE() << "no exception";
  } catch (const XmlException &E) {
    EXPECT_EQ(E.Message(), u"Attribute not found (3)");
  }
  R.MoveToAttribute(0);
  EXPECT_EQ(R.Name(), u"ID");
  EXPECT_EQ(R.AnsiValue(), "7");
  // The reader still stands on an attribute here; Read goes on from the element that owns it,
  // finds no more nodes and drops the attributes.
  EXPECT_FALSE(R.Read());
  EXPECT_FALSE(R.HasAttributes());
}

TEST(XmlReader, FuzzSeeds) {
  // The seeds are mostly markup cut off in the middle, plus bytes that are not valid UTF-8. The
  // one with a NUL gives its length, 8, because building the string from the literal alone would
  // stop after "<a>".
  const std::string Seeds[] = {
      "<a>x</a>",
      "<a b='1",
      "<a b=\"1\"/><",
      "<?",
      "<!--",
      "<!DOCTYPE [<",
      "&#x39;<a>&#x3",
      "<a></a>",
      "<:>",
      "<a>\x80\xff</a>",
      std::string("<a>\0</a>", 8),
      "<<<>>>",
      "<a/><a/>text",
      "<a>&amp",
  };
  for (const std::string &S : Seeds) {
    SCOPED_TRACE(S);
    EXPECT_EQ(test::CheckXmlReader(reinterpret_cast<const uint8_t *>(S.data()), S.size()), "");
  }
}

}  // namespace
}  // namespace qn
