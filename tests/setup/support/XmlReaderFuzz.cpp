/*
 * Runs the XML reader over arbitrary bytes and turns what it yields into text that can be
 * compared. CheckXmlReader calls XmlNodes on the bytes and then through a stream, for both
 * settings of entity decoding, and compares the two texts. Misbehaviour travels separately in
 * Fault, which is examined before the texts.
 */
#include "setup/support/XmlReaderFuzz.h"

#include <memory>

#include "setup/RkXml.h"

namespace qn::test {

namespace {

const char *KindName(XmlNodeType T) {
  switch (T) {
    case XmlNodeType::ntNone:
      return "none";
    case XmlNodeType::ntStartElement:
      return "start";
    case XmlNodeType::ntEndElement:
      return "end";
    case XmlNodeType::ntClosedElement:
      return "empty";
    case XmlNodeType::ntAttribute:
      return "attribute";
    case XmlNodeType::ntComment:
      return "comment";
    case XmlNodeType::ntDeclaration:
      return "declaration";
    case XmlNodeType::ntDocumentType:
      return "doctype";
    case XmlNodeType::ntText:
      return "text";
  }
  return "?";
}

}  // namespace

std::string XmlNodes(const uint8_t *Data, size_t Size, bool DecodeHTMLEntities, bool Stream, std::string *Fault) {
  std::string Ignored;
  // Binds to the caller's string or to a local one, so the code below can report without testing
  // for null.
  std::string &Broken = Fault != nullptr ? *Fault : Ignored;
  TNvBytesStream Input(TBytes(Data, Data + Size));
  std::unique_ptr<XmlTextReader> R =
      Stream ? std::make_unique<XmlTextReader>(Input, DecodeHTMLEntities)
             : std::make_unique<XmlTextReader>(TBytes(Data, Data + Size), DecodeHTMLEntities);
  std::string Out;
  // Every node consumes input, except a text node, which is followed by a tag: so there are
  // at most about two nodes per byte.
  const size_t Limit = 2 * Size + 4;
  try {
    for (size_t N = 0; R->Read(); ++N) {
      // For empty input Limit is 4, so a sixth successful Read (N is 5) is taken as endless.
      if (N > Limit) {
        Broken = "reads on without end";
        return Out;
      }
      std::string Line = KindName(R->NodeType());
      const String P = R->Prefix();
      Line += " " + StringToUtf8(P.empty() ? R->Name() : P + u"~" + R->Name());
      if (!R->Value().empty()) {
        Line += "=" + StringToUtf8(R->Value());
      }
      for (Integer I = 0; I < R->AttributeCount(); ++I) {
        const String AP = R->GetAttributePrefix(I);
        Line += " [" + StringToUtf8(AP.empty() ? R->GetAttributeName(I) : AP + u"~" + R->GetAttributeName(I)) + "=" +
                StringToUtf8(R->GetAttributeValue(I)) + "]";
      }
      if (R->Depth() != 0) {
        Line += " depth";
      }
      Out += Line + "\n";
    }
  } catch (const XmlException &E) {
    // The state is looked at before Read is called again, since that call might change it. An
    // exception from this second Read leaves XmlNodes, as a handler does not guard itself.
    if (R->ReadState() != XmlReadState::Error) {
      Broken = "raised outside the error state";
    } else if (R->Read()) {
      Broken = "read on after an error";
    }
    // The nodes read so far and the message are both kept, so the two inputs must fail at the same
    // place with the same words.
    return Out + "!" + E.what();
  }
  if (R->Read()) {
    Broken = "read on after the end";
  }
  return Out;
}

std::string CheckXmlReader(const uint8_t *Data, size_t Size) {
  for (bool Decode : {false, true}) {
    try {
      std::string Fault;
      const std::string Bytes = XmlNodes(Data, Size, Decode, false, &Fault);
      if (!Fault.empty()) {
        return Fault + ":\n" + Bytes;
      }
      const std::string Streamed = XmlNodes(Data, Size, Decode, true, &Fault);
      if (!Fault.empty()) {
        return "stream input " + Fault + ":\n" + Streamed;
      }
      if (Bytes != Streamed) {
        return "stream input differs:\n" + Bytes + "--\n" + Streamed;
      }
    } catch (const std::exception &E) {
      return std::string("unexpected exception: ") + E.what();
    }
  }
  return {};
}

}  // namespace qn::test
