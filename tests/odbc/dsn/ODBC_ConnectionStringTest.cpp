/*
 * Checks how connection strings are read into properties and written back. The tests put a
 * property double behind a builder: SetConnectionString parses the text and stores values through
 * the setter, and ConnectionString reads them back through the getter. The connection builder gets
 * a third callback and so unscrambles secrets on reading, while the dialog builder leaves them
 * scrambled. Round trips read the written text into a second double, so that a value can come from
 * the text alone.
 */
#include <gtest/gtest.h>

#include "odbc/dialect/ODBC_RedshiftConnectionString.h"
#include "odbc/dsn/ODBCScrambledValue.h"
#include "odbc/dsn/ODBC_ConnectionString.h"
#include "odbc/handles/ODBCProps.h"
#include "session/support/PropertyTarget.h"

namespace qn {
namespace {

using test::IntOf;
using test::TextOf;

// A stand-in for the ODBC connection's property rules that the builder relies on: the
// description is dropped, and only ODBC versions 0, 2 and 3 are accepted.
class TConnectionDouble : public test::TPropertyTarget {
 public:
  TConnectionDouble() {
    // Throwing from the hook stands for a property setter that refuses its value, and its message
    // must turn up inside the builder's own error text.
    OnSet = [](Integer Code, const Variant &V) {
      if (Code == prODBCBehavior && IntOf(V) != 0 && IntOf(V) != 2 && IntOf(V) != 3) {
        throw Exception(u"Invalid ODBC version");
      }
    };
  }
  Variant Get(Integer Code) const { return Code == prODBCDescription ? Variant(u"") : GetProp(Code); }
  TGetConnectionStringParamMethod Getter() {
    // The lambda keeps a bare this pointer, so the double must stay in place for as long as a
    // builder uses it.
    return [this](Integer Code) { return Get(Code); };
  }
  void Check(Integer, Variant &) {}
};

// The connection's builder (three callbacks: values read are unscrambled).
std::unique_ptr<TODBCRedshiftConnectionStringBuilder> ConnectionBuilder(TConnectionDouble &T) {
  return TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(
      T.Getter(), T.Setter(), [&T](Integer C, Variant &V) { T.Check(C, V); });
}

// The setup dialog's builder (two callbacks).
std::unique_ptr<TODBCRedshiftConnectionStringBuilder> DialogBuilder(TConnectionDouble &T) {
  return TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
}

// Returns a fixed text when nothing is thrown, so a missing exception fails the comparison with a
// readable message.
String MessageOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const Exception &E) {
    return E.Message();
  }
  return u"<no exception>";
}

TEST(ODBCConnectionString, BracesProtectValues) {
  struct Row {
    const char16_t *Text;
    const char16_t *Password;
    const char16_t *User;
  };
  // Inside braces a semicolon, quote or comment start is plain text, and a doubled closing brace
  // stands for one: {a=b;c}};d} reads as a=b;c};d. Blanks outside the braces are dropped, those
  // inside are kept. The UID after the password shows that parsing resumed at the right place.
  static const Row Rows[] = {
      {u"PWD={a;b};UID=u", u"a;b", u"u"},     {u"PWD={a=b;c}};d};UID=u", u"a=b;c};d", u"u"},
      {u"PWD={}}};UID=u", u"}", u"u"},        {u"PWD= { spaced out } ;UID=u", u" spaced out ", u"u"},
      {u"PWD={a\"b};UID=u", u"a\"b", u"u"},   {u"PWD={/*};UID=u", u"/*", u"u"},
      {u"PWD={or};UID={and}", u"or", u"and"}, {u"PWD=\" q \";UID=u", u" q ", u"u"},
      {u"PWD={};UID=u", u"", u"u"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    TConnectionDouble T;
    auto B = ConnectionBuilder(T);
    B->SetConnectionString(R.Text);
    EXPECT_EQ(TextOf(T.GetProp(prPassword)), R.Password);
    EXPECT_EQ(TextOf(T.GetProp(prUsername)), R.User);
  }
  TConnectionDouble T;
  auto B = ConnectionBuilder(T);
  EXPECT_EQ(MessageOf([&] { B->SetConnectionString(u"PWD={a\u0002b}"); }),
            u"Parser: The unknown symbol $0002  '\u0002'");
}

TEST(ODBCConnectionString, ValuesWithBracesOrQuotesRoundTrip) {
  // These values hold or look like the grammar's own marks and would be cut or unwrapped on
  // reading if they were written without quotes.
  const String Values[] = {u"{braced}", u"a{b", u"}", u"\"quoted\"", u" edge ", u"x;y", u"{a}}b}"};
  for (const String &V : Values) {
    SCOPED_TRACE(StringToUtf8(V));
    TConnectionDouble T;
    auto B = ConnectionBuilder(T);
    T.Set(prServer, Variant(V));
    String Text = B->ConnectionString();
    // The 13 characters are the keyword Data Source, the equals sign and the opening quote: 11 + 1
    // + 1.
    EXPECT_EQ(Text.substr(0, 13), u"Data Source=\"");  // written in double quotes
    TConnectionDouble U;
    auto C = ConnectionBuilder(U);
    C->SetConnectionString(Text);
    EXPECT_EQ(TextOf(U.GetProp(prServer)), V);
  }
}

TEST(ODBCConnectionString, UnknownKeywordsAreFlagged) {
  TConnectionDouble T;
  auto B = ConnectionBuilder(T);
  B->SetConnectionString(u"Schema=s;UID=u;PWD=p;Use Unicode=1");
  EXPECT_TRUE(B->HasUnknownParams());
  EXPECT_FALSE(B->NeedRequiredParams());
  EXPECT_EQ(TextOf(T.GetProp(prUsername)), u"u");
  // A new parse starts with a cleared flag; otherwise the earlier text would still count.
  B->SetConnectionString(u"UID=u;PWD=p");
  EXPECT_FALSE(B->HasUnknownParams());
}

TEST(ODBCConnectionString, RequiredUserAndPassword) {
  struct Row {
    const char16_t *Text;
    bool Need;
  };
  // An empty UID counts as missing, just like one that is not there.
  static const Row Rows[] = {
      {u"UID=u;PWD=p", false}, {u"UID=u", true}, {u"PWD=p", true}, {u"UID=;PWD=p", true}, {u"DSN=x", true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    TConnectionDouble T;
    auto B = ConnectionBuilder(T);
    B->SetConnectionString(R.Text);
    EXPECT_EQ(B->NeedRequiredParams(), R.Need);
  }
  // The ODBC level alone requires nothing.
  TConnectionDouble T;
  auto B = TConnectionStringBuilder::Create<TODBCConnectionStringBuilder>(T.Getter(), T.Setter());
  B->SetConnectionString(u"DSN=x;Other=1");
  EXPECT_FALSE(B->NeedRequiredParams());
  EXPECT_TRUE(B->HasUnknownParams());
}

TEST(ODBCConnectionString, OdbcBehaviorAndDescription) {
  for (const char16_t *Ok : {u"0", u"2", u"3"}) {
    TConnectionDouble T;
    auto B = ConnectionBuilder(T);
    B->SetConnectionString(u"ODBCBehaviour=" + String(Ok));
    // Goes through an integer so that the comparison holds whether the property keeps text or a
    // number.
    EXPECT_EQ(TextOf(Variant(IntToStr(IntOf(T.GetProp(prODBCBehavior))))), Ok);
  }
  TConnectionDouble T;
  auto B = ConnectionBuilder(T);
  EXPECT_EQ(MessageOf([&] { B->SetConnectionString(u"ODBC Behavior=1"); }),
            u"Invalid connection parameter or value:\r\n  ODBC Behavior=1\r\nInvalid ODBC version");
  // The builder stays usable after the failed parse, and the refused version does not show up in
  // what it writes.
  B->SetConnectionString(u"Description=my source;UID=u");
  EXPECT_EQ(B->ConnectionString(), u"User ID=u");  // read back empty, never written
}

TEST(ODBCConnectionString, DetectConnectionStringType) {
  struct Row {
    const char16_t *In;
    const char16_t *Driver, *DSN, *FileDSN, *SaveFile, *Out;
  };
  // DSN, FILEDSN and SAVEFILE are taken out of the remaining text while DRIVER stays in it.
  // Keywords match in either case, the last DSN wins (a, then b, gives b), a keyword with an empty
  // value is dropped, and a braced value comes back in double quotes if it needs protection.
  static const Row Rows[] = {
      {u"DSN=x;DRIVER=y;Server=;Port=5439", u"y", u"x", u"", u"", u"DRIVER=y;Port=5439"},
      {u"driver={Quillonar Driver};dsn=a;DSN=b;UID=u", u"Quillonar Driver", u"b", u"", u"",
       u"driver=Quillonar Driver;UID=u"},
      {u"FILEDSN=f.dsn;SAVEFILE=s.dsn;PWD={a;b}", u"", u"", u"f.dsn", u"s.dsn", u"PWD=\"a;b\""},
      {u"PWD=\"{x}\"", u"", u"", u"", u"", u"PWD=\"{x}\""},
      {u"", u"", u"", u"", u"", u""},
  };
  TConnectionDouble T;
  auto B = ConnectionBuilder(T);
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.In));
    // Preset so that a row expecting an empty text proves the output is overwritten and not left
    // as it was.
    String Driver = u"old", DSN = u"old", FileDSN = u"old", SaveFile = u"old", Out = u"old";
    B->DetectConnectionStringType(R.In, Driver, DSN, FileDSN, SaveFile, Out);
    EXPECT_EQ(Driver, R.Driver);
    EXPECT_EQ(DSN, R.DSN);
    EXPECT_EQ(FileDSN, R.FileDSN);
    EXPECT_EQ(SaveFile, R.SaveFile);
    EXPECT_EQ(StringToUtf8(Out), StringToUtf8(R.Out));
  }
}

TEST(ODBCConnectionString, SecretsTravelScrambled) {
  struct Row {
    const char16_t *Keyword;
    Integer Code;
  };
  static const Row Rows[] = {{u"PWD", prPassword},
                             {u"Http Password", prHttpPassword},
                             {u"Proxy Password", prProxyPassword},
                             {u"SSH Password", prSSHPassword},
                             {u"SSH Client Key Password", prSSHClientKeyPassword},
                             {u"IAMPassword", prIAMPassword}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Keyword));
    TConnectionDouble T;
    auto B = ConnectionBuilder(T);
    // Plain and scrambled input both arrive plain.
    B->SetConnectionString(String(R.Keyword) + u"={s3cr;t!}");
    EXPECT_EQ(TextOf(T.GetProp(R.Code)), u"s3cr;t!");
    String Written = B->ConnectionString();
    EXPECT_EQ(Written.find(u"s3cr"), String::npos);
    // Scrambling the same text twice gives the same result, so the written form can be searched
    // for as a whole.
    String Scrambled = ScrambleValue(u"s3cr;t!");
    EXPECT_NE(Written.find(Scrambled), String::npos) << StringToUtf8(Written);
    TConnectionDouble U;
    auto C = ConnectionBuilder(U);
    C->SetConnectionString(Written);
    EXPECT_EQ(TextOf(U.GetProp(R.Code)), u"s3cr;t!");

    // The dialog keeps scrambled values scrambled and writes them back unchanged.
    TConnectionDouble D;
    auto Dialog = DialogBuilder(D);
    Dialog->SetConnectionString(Written);
    EXPECT_EQ(TextOf(D.GetProp(R.Code)), Scrambled);
    EXPECT_EQ(Dialog->ConnectionString(), Written);
  }
  // Other values are never scrambled; an empty password is neither scrambled nor read so.
  TConnectionDouble T;
  auto B = ConnectionBuilder(T);
  B->SetConnectionString(u"UID=" + ScrambleValue(u"bob") + u";PWD=");
  EXPECT_EQ(TextOf(T.GetProp(prUsername)), ScrambleValue(u"bob"));
  EXPECT_EQ(B->ConnectionString(), u"User ID=" + ScrambleValue(u"bob"));
  // A scrambled value whose check does not match is taken as the password itself.
  String Tampered = ScrambleValue(u"secret");
  Tampered[1] = Tampered[1] == u'a' ? u'b' : u'a';
  B->SetConnectionString(u"PWD=" + Tampered);
  EXPECT_EQ(TextOf(T.GetProp(prPassword)), Tampered);
}

TEST(ODBCConnectionString, ErrorsNeverShowSecrets) {
  TConnectionDouble T;
  // Replaces the hook set by the constructor, so the version rule no longer applies to this
  // double.
  T.OnSet = [](Integer Code, const Variant &V) {
    if (Code == prPassword && !TextOf(V).empty()) {
      throw Exception(u"password refused");
    }
  };
  auto B = ConnectionBuilder(T);
  String Message = MessageOf([&] { B->SetConnectionString(u"PWD=hunter2"); });
  // The message names the keyword as Password although PWD was given, and masks the value, while
  // the setter's own text is passed on unchanged.
  EXPECT_EQ(Message, u"Invalid connection parameter or value:\r\n  Password=***\r\npassword refused");
}

}  // namespace
}  // namespace qn
