// SQLGetInfoW: every answer by info type, the text and number output rules, the unsupported
// types and the connected answers read from the connection.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sqlext.h>

#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"

namespace qn {
namespace {

using test::TTestEnvironment;
using test::Utf8;

// Asks connections for their SQLGetInfoW answers without a server and compares them with tables of
// expected values. A test environment built on an environment class allocates a connection handle;
// OdbcCall runs GetInfo on the connection behind it and returns the ODBC code, while Conn reaches
// the same object to read its error state or counters. The four answer tables are shared: their
// union also defines which info types count as supported, so a new type belongs in exactly one of
// them. Connection subclasses, plugged in through their own connection and environment classes,
// then show which virtual method supplies which answer.
TODBCConnection &Conn(SQLHANDLE H) { return *TLiveHandleList::Instance().Find<TODBCConnection>(H); }

// An info type with its expected text. The texts are UTF-16, so the length a call reports is twice
// the character count.
struct TTextAnswer {
  SQLUSMALLINT Type;
  const char16_t *Text;
};

// An info type with its expected number. Value is 32 bits wide for both number tables; the width
// the driver must write follows from the table that holds the entry, not from the entry itself.
struct TNumberAnswer {
  SQLUSMALLINT Type;
  SQLUINTEGER Value;
};

// The fixed texts; the driver name, version and the connection's own texts come after.
constexpr TTextAnswer FixedTexts[] = {
    {11, u"N"},
    {14, u"\\"},
    {19, u"Y"},
    {20, u"Y"},
    {21, u"Y"},
    {25, u"N"},
    {27, u"Y"},
    {29, u"\""},
    {36, u"Y"},
    {37, u"N"},
    {38, u"Y"},
    {39, u"schema"},
    {40, u"function"},
    {41, u"."},
    {42, u"catalog"},
    {45, u"table"},
    {73, u"Y"},
    {77, u"03.51"},
    {87, u"Y"},
    {90, u"N"},
    {103, u"N"},
    {111, u"N"},
    {113, u"N"},
    {171, u"03.51"},
    {10000, u"1992"},
    {10002, u"N"},
    {10003, u"Y"},
    {94, u" !#%&'()*+,-.:;<=>?@[\\]^`{|}~"},
    {89,
     u"ALL,ANALYSE,ANALYZE,AND,ANY,ARRAY,AS,ASC,ASYMMETRIC,BOTH,CASE,CAST,CHECK,COLLATE,COLUMN,CONSTRAINT,CREATE,"
     u"CURRENT_CATALOG,CURRENT_DATE,CURRENT_ROLE,CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_USER,DEFAULT,DEFERRABLE,"
     u"DESC,DISTINCT,DO,ELSE,END,EXCEPT,FALSE,FETCH,FOR,FOREIGN,FROM,GRANT,GROUP,HAVING,IN,INITIALLY,INTERSECT,"
     u"INTO,LATERAL,LEADING,LIMIT,LOCALTIME,LOCALTIMESTAMP,NOT,NULL,OFFSET,ON,ONLY,OR,ORDER,PLACING,PRIMARY,"
     u"REFERENCES,RETURNING,SELECT,SESSION_USER,SOME,SYMMETRIC,TABLE,THEN,TO,TRAILING,TRUE,UNION,UNIQUE,USER,"
     u"USING,VARIADIC,WHEN,WHERE,WINDOW,WITH"},
};

// Texts that come from the connection or the environment class, as an unconnected
// connection of the Redshift environment answers them.
constexpr TTextAnswer UnconnectedTexts[] = {
    {2, u""},     {6, u"odbc_unit_tests"}, {7, u"03.04.0100"}, {13, u""},
    {16, u""},    {17, u"Redshift"},       {18, u""},          {47, u""},
    {10004, u""},
};

// Numbers written as two bytes. Moving an entry to IntegerAnswers changes the expected size as
// well as the place in the list.
constexpr TNumberAnswer SmallAnswers[] = {
    {0, 0},  {1, 0},   {31, 0},  {116, 0}, {9, 1},   {15, 1},  {22, 0},   {84, 0},     {85, 0},  {23, 2}, {24, 2},
    {28, 2}, {30, 63}, {32, 63}, {33, 63}, {34, 63}, {35, 63}, {107, 63}, {10005, 63}, {46, 2},  {74, 2}, {75, 1},
    {88, 3}, {93, 3},  {97, 0},  {98, 0},  {99, 0},  {100, 0}, {101, 0},  {106, 0},    {114, 1},
};

// Numbers written as four bytes. Zero entries matter too: they state that the type succeeds with
// 0, whereas a type left out of the tables must fail.
constexpr TNumberAnswer IntegerAnswers[] = {
    {26, 2},       {43, 9},        {44, 0x17},     {48, 3},        {49, 16777215}, {50, 14647295}, {51, 7},
    {52, 1966081}, {53, 0},        {54, 0},        {55, 0},        {56, 0},        {57, 0},        {58, 0},
    {59, 0},       {60, 0},        {61, 0},        {62, 0},        {63, 0},        {64, 0},        {65, 0},
    {66, 0},       {67, 0},        {68, 0},        {69, 0},        {70, 0},        {122, 0},       {123, 0},
    {124, 0},      {125, 0},       {126, 0},       {173, 0},       {71, 0x40000},  {72, 15},       {78, 1},
    {79, 0x1F},    {81, 0x15},     {82, 0x58},     {83, 7},        {86, 0xFFFE8},  {91, 0x1F},     {92, 0x1F},
    {95, 0x1F},    {96, 3},        {102, 0},       {104, 0},       {105, 0},       {108, 0},       {112, 0},
    {109, 0x1FF},  {110, 0x1FF},   {115, 0x7B},    {117, 0x1F},    {118, 4},       {119, 0xFFFF},  {120, 2},
    {121, 3},      {127, 0},       {128, 0},       {133, 0},       {136, 0},       {137, 0},       {142, 0},
    {129, 1},      {134, 1},       {138, 1},       {130, 0x1FF},   {131, 7},       {139, 7},       {140, 7},
    {141, 7},      {143, 7},       {132, 0x3FFF},  {144, 0x11E47}, {145, 0x10FD9}, {146, 0x10241}, {147, 0xE89},
    {148, 3},      {149, 8126462}, {150, 0xF1E4F}, {151, 0x11FD9}, {152, 3},       {153, 2},       {154, 3},
    {155, 7},      {156, 15},      {157, 15},      {158, 0x1FF0},  {159, 0x3F},    {160, 0x3E87},  {161, 0x3FE},
    {162, 0x7FF1}, {163, 15},      {165, 15},      {164, 0xFF},    {166, 2},       {167, 0xF1E4F}, {168, 0x1F89},
    {169, 0x7F},   {170, 3},       {172, 7},       {1750, 0},      {10021, 0},     {10022, 0},     {10001, 1},
};

// Fixture with one unconnected connection of the Redshift environment, so the answers are the
// defaults that need no server data.
class GetInfo : public ::testing::Test {
 protected:
  // Goes through OdbcCall rather than calling the method directly, because GetInfo returns nothing
  // itself: the tests need the return code that OdbcCall makes of its outcome.
  SQLRETURN Call(SQLUSMALLINT Type, SQLPOINTER Value, SQLSMALLINT BufferLength, SQLSMALLINT *Length) {
    return OdbcCall(Dbc, [&](TODBCConnection &C) { C.GetInfo(Type, Value, BufferLength, Length); });
  }
  // Reads the connection's state after a call, so it must be taken before the next Call on the
  // same handle.
  TSQLState State() const { return Conn(Dbc).MaxErrorCode(); }

  // Declared before Dbc on purpose: members are initialised in declaration order, and Dbc is
  // allocated from this environment.
  TTestEnvironment Env{TODBCRedshiftEnvironmentClass::Instance()};
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
};

// Checks text, byte length and the end of the write for both text tables.
TEST_F(GetInfo, TextAnswers) {
  auto Check = [&](const TTextAnswer &A) {
    SCOPED_TRACE(A.Type);
    // Room for 600 characters: the longest text has 555, so with its terminator it still fits and
    // gives SQL_SUCCESS instead of a truncation warning.
    SQLWCHAR Buffer[600];
    // The fill makes stray writes visible and keeps a missing terminator from passing as an
    // existing zero.
    std::fill(std::begin(Buffer), std::end(Buffer), SQLWCHAR('#'));
    SQLSMALLINT Length = -1;
    ASSERT_EQ(Call(A.Type, Buffer, sizeof(Buffer), &Length), SQL_SUCCESS);
    const std::u16string Expected(A.Text);
    EXPECT_EQ(Utf8(test::FromWide(Buffer)), Utf8(Expected));
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(2 * Expected.size()));
    // The terminator sits at index Expected.size(); the character after it must still be the fill.
    // For "Redshift" that is index 9.
    EXPECT_EQ(Buffer[Expected.size() + 1], SQLWCHAR('#'));
  };
  for (const TTextAnswer &A : FixedTexts) {
    Check(A);
  }
  for (const TTextAnswer &A : UnconnectedTexts) {
    Check(A);
  }
  // These two entries are picked by position: 27 is type 94 and 28 is type 89. Inserting an entry
  // before them shifts the indexes. The sizes guard the long literals themselves, and 555
  // characters give the 1110 bytes that OutputRules expects.
  EXPECT_EQ(std::u16string(FixedTexts[27].Text).size(), 29u);
  EXPECT_EQ(std::u16string(FixedTexts[28].Text).size(), 555u);
}

// Runs both number tables through one loop, pairing each table with its width in bytes.
TEST_F(GetInfo, NumberAnswersWriteTheirWidthOnly) {
  struct TWidth {
    const TNumberAnswer *Begin;
    const TNumberAnswer *End;
    SQLSMALLINT Size;
  };
  for (const TWidth &W : {TWidth{std::begin(SmallAnswers), std::end(SmallAnswers), 2},
                          TWidth{std::begin(IntegerAnswers), std::end(IntegerAnswers), 4}}) {
    for (const TNumberAnswer *A = W.Begin; A != W.End; ++A) {
      SCOPED_TRACE(A->Type);
      unsigned char Buffer[8];
      // A nonzero pattern shows how far the driver wrote: a two-byte answer must leave Buffer[2]
      // at 0xAB, a four-byte answer Buffer[4].
      std::memset(Buffer, 0xAB, sizeof(Buffer));
      SQLSMALLINT Length = -1;
      // The buffer length is ignored for numbers.
      ASSERT_EQ(Call(A->Type, Buffer, 0, &Length), SQL_SUCCESS);
      EXPECT_EQ(Length, W.Size);
      SQLUINTEGER Value = 0;
      // Copied through a variable of the exact width, since the byte buffer has no alignment
      // guarantee and the bytes behind a short answer still hold the pattern.
      if (W.Size == 2) {
        SQLUSMALLINT Small = 0;
        std::memcpy(&Small, Buffer, 2);
        Value = Small;
      } else {
        std::memcpy(&Value, Buffer, 4);
      }
      EXPECT_EQ(Value, A->Value);
      EXPECT_EQ(Buffer[W.Size], 0xAB);
    }
  }
}

// Walks the whole 16-bit range of info types, so an answer added to the driver but not to the
// tables fails here.
TEST_F(GetInfo, EveryOtherTypeIsUnsupported) {
  std::set<SQLUSMALLINT> Supported;
  for (const auto &A : FixedTexts) {
    Supported.insert(A.Type);
  }
  for (const auto &A : UnconnectedTexts) {
    Supported.insert(A.Type);
  }
  for (const auto &A : SmallAnswers) {
    Supported.insert(A.Type);
  }
  for (const auto &A : IntegerAnswers) {
    Supported.insert(A.Type);
  }
  // A set drops duplicates, so equal sizes prove that no type is listed twice, within one table or
  // across two.
  ASSERT_EQ(Supported.size(),
            std::size(FixedTexts) + std::size(UnconnectedTexts) + std::size(SmallAnswers) + std::size(IntegerAnswers));
  // Keeps these types out of the tables by name, so that adding one is a deliberate change here
  // too. Up to 173 they must give HYC00; 174 is the first number past SQL_CONVERT_GUID and must
  // give HY096.
  for (SQLUSMALLINT Type : {3, 4, 5, 8, 10, 12, 76, 80, 135, 174}) {
    EXPECT_EQ(Supported.count(Type), 0u) << Type;
  }
  // The counter is wider than SQLUSMALLINT: a 16-bit one would wrap from 65535 to 0 and the loop
  // would not end.
  for (Cardinal Type = 0; Type <= 0xFFFF; ++Type) {
    SQLWCHAR Buffer[600];
    Buffer[0] = SQLWCHAR('#');
    SQLSMALLINT Length = -1;
    const SQLRETURN Result = Call(static_cast<SQLUSMALLINT>(Type), Buffer, sizeof(Buffer), &Length);
    // Support is tested before the defined ranges, because 1750 is answered although it lies
    // outside them.
    if (Supported.count(static_cast<SQLUSMALLINT>(Type)) != 0) {
      ASSERT_EQ(Result, SQL_SUCCESS) << Type;
    } else {
      // A type ODBC defines is one the driver does not offer; any other number is invalid.
      const bool Defined = Type <= SQL_CONVERT_GUID || (Type >= 10000 && Type <= 10005) ||
                           (Type >= 10021 && Type <= 10025) || Type == 65003;
      ASSERT_EQ(Result, SQL_ERROR) << Type;
      // Type 76 gives HYC00, 174 gives HY096 and 10023 gives HYC00 again, so this also shows that
      // the state of an earlier failure does not linger on the handle.
      ASSERT_EQ(State(), Defined ? TSQLState::ssHYC00 : TSQLState::ssHY096) << Type;
      ASSERT_EQ(Buffer[0], SQLWCHAR('#')) << Type;
      // A refused type must leave both outputs as the caller set them.
      ASSERT_EQ(Length, -1) << Type;
    }
  }
}

TEST_F(GetInfo, OutputRules) {
  // A cut text: 49 characters and a terminator in 100 bytes, the full length in bytes.
  SQLWCHAR Buffer[64];
  SQLSMALLINT Length = -1;
  EXPECT_EQ(Call(SQL_KEYWORDS, Buffer, 100, &Length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), TSQLState::ss01004);
  // The length is that of the uncut text, 555 characters times 2, not the 98 bytes copied, so a
  // caller can size a second buffer from it.
  EXPECT_EQ(Length, 1110);
  EXPECT_EQ(Utf8(test::FromWide(Buffer)), "ALL,ANALYSE,ANALYZE,AND,ANY,ARRAY,AS,ASC,ASYMMETR");
  // An odd buffer length counts whole characters only.
  EXPECT_EQ(Call(SQL_DBMS_NAME, Buffer, 7, &Length), SQL_SUCCESS_WITH_INFO);
  // Seven bytes hold three whole characters: two of text and the terminator.
  EXPECT_EQ(Utf8(test::FromWide(Buffer)), "Re");
  EXPECT_EQ(Length, 16);
  // A negative buffer length.
  Buffer[0] = SQLWCHAR('#');
  EXPECT_EQ(Call(SQL_DBMS_NAME, Buffer, -2, &Length), SQL_ERROR);
  EXPECT_EQ(State(), TSQLState::ssHY090);
  EXPECT_EQ(Buffer[0], SQLWCHAR('#'));
  // Null value pointers report the length only; a null length pointer is allowed.
  Length = -1;
  // One type of each kind follows: a four-byte number, a two-byte number and a text.
  EXPECT_EQ(Call(SQL_MAX_ROW_SIZE, nullptr, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(Length, 4);
  EXPECT_EQ(Call(SQL_TXN_CAPABLE, nullptr, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(Length, 2);
  // A null pointer with length 0 is a length query, so it gives plain SQL_SUCCESS and not the
  // 01004 of a cut text.
  EXPECT_EQ(Call(SQL_DBMS_NAME, nullptr, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(Length, 16);
  SQLUINTEGER Value = 0;
  EXPECT_EQ(Call(SQL_GETDATA_EXTENSIONS, &Value, 4, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, 0x15u);
  EXPECT_EQ(Call(SQL_DRIVER_HLIB, &Value, 4, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), TSQLState::ssHYC00);
  // Value still holds the answer of the previous successful call, which shows that the refused one
  // wrote nothing.
  EXPECT_EQ(Value, 0x15u);
}

// A connection whose connected answers are set by the test, as the server connection gives them.
class TInfoConnection : public TODBCConnection {
 public:
  using TODBCConnection::TODBCConnection;
  String DataSourceName() const override { return u"Sales DSN"; }
  String Server() const override { return u"db.example.test"; }
  String CurrentCatalog() const override { return u"dev"; }
  String ServerVersion() const override { return u"08.00.0002"; }
  String Username() const override { return u"analyst"; }
  // Counts its calls, so the test can tell whether an unrelated info type triggers a collation
  // lookup.
  String DefaultCollation() override {
    ++CollationAsked;
    return u"en_US.UTF-8";
  }
  String GetReservedKeywords() override { return u"ONE,TWO"; }
  int CollationAsked = 0;
};

// Makes the environment create TInfoConnection objects when a connection handle is allocated.
class TInfoConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override {
    return std::make_unique<TInfoConnection>(*this, Owner);
  }
};

class TInfoEnvironmentClass : public TODBCRedshiftEnvironmentClass {
 public:
  // Returns a reference, so the object is a function-local static that outlives the call.
  const TODBCConnectionClass &GetConnectionClass() const override {
    static const TInfoConnectionClass Class;
    return Class;
  }
};

TEST(GetInfoConnected, AnswersComeFromTheConnection) {
  static const TInfoEnvironmentClass Class;
  TTestEnvironment Env(Class);
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  // Type 17 stays "Redshift" because the subclass leaves it alone, while the keyword list of type
  // 89 is replaced through GetReservedKeywords.
  for (const TTextAnswer &A :
       {TTextAnswer{2, u"Sales DSN"}, TTextAnswer{13, u"db.example.test"}, TTextAnswer{16, u"dev"},
        TTextAnswer{18, u"08.00.0002"}, TTextAnswer{47, u"analyst"}, TTextAnswer{10004, u"en_US.UTF-8"},
        TTextAnswer{17, u"Redshift"}, TTextAnswer{89, u"ONE,TWO"}}) {
    SCOPED_TRACE(A.Type);
    SQLWCHAR Buffer[64];
    SQLSMALLINT Length = -1;
    ASSERT_EQ(OdbcCall(Dbc, [&](TODBCConnection &C) { C.GetInfo(A.Type, Buffer, sizeof(Buffer), &Length); }),
              SQL_SUCCESS);
    EXPECT_EQ(Utf8(test::FromWide(Buffer)), Utf8(A.Text));
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(2 * std::u16string(A.Text).size()));
  }
  // The cast holds because this environment's connection class creates TInfoConnection and nothing
  // else.
  auto &C = static_cast<TInfoConnection &>(Conn(Dbc));
  // The loop asks for type 10004 once, and none of the other seven types may add to the count.
  EXPECT_EQ(C.CollationAsked, 1);
  // Only the collation answer asks for the collation.
  SQLUINTEGER Value = 0;
  EXPECT_EQ(OdbcCall(Dbc, [&](TODBCConnection &X) { X.GetInfo(SQL_MAX_ROW_SIZE, &Value, 4, nullptr); }), SQL_SUCCESS);
  EXPECT_EQ(C.CollationAsked, 1);
}

// A connection class that changes every answer it may change, with a mark per operation.
class TDialectConnection : public TODBCConnection {
 public:
  using TODBCConnection::TODBCConnection;
  // The mark 0xA names this method and the low 12 bits carry the type: 10005 is 0x2715 and becomes
  // 0xA715. The result fits 16 bits, so it survives a two-byte answer.
  Cardinal GetSqlLanguageInfo(SQLUSMALLINT T) override { return 0xA000 | (T & 0xFFF); }
  // The same scheme with mark 0xB: type 26 becomes 0xB01A.
  Cardinal GetExecutingInfo(SQLUSMALLINT T) override { return 0xB000 | (T & 0xFFF); }
  String GetSqlLanguageTerm(SQLUSMALLINT) override { return u"term"; }
  // Even types answer yes and odd ones no, so the result depends on the type passed in and a
  // constant answer would be caught.
  bool IsDatabaseSupport(SQLUSMALLINT T) override { return T % 2 == 0; }
};

class TDialectConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override {
    return std::make_unique<TDialectConnection>(*this, Owner);
  }
};

class TDialectEnvironmentClass : public TODBCRedshiftEnvironmentClass {
 public:
  const TODBCConnectionClass &GetConnectionClass() const override {
    static const TDialectConnectionClass Class;
    return Class;
  }
};

// Sorts the types by the method that answers them, then expects that method's mark in place of the
// usual value.
TEST(GetInfoConnected, EachAnswerComesFromItsOperation) {
  // The numbers SQLGetInfoW answers itself, and those of the executing information;
  // every other number belongs to the SQL dialect.
  const std::set<SQLUSMALLINT> Fixed = {0, 1, 9, 15, 31, 44, 79, 104, 116, 118, 152, 166, 1750, 10021, 10022};
  const std::set<SQLUSMALLINT> Executing = {23,  24,  26,  43,  78,  81,  82,  83,  120, 121,  144,
                                            145, 146, 147, 150, 151, 153, 154, 167, 168, 10001};
  // Texts from GetSqlLanguageTerm. Type 89 is among them, so overriding that method takes over the
  // keyword list as well.
  const std::set<SQLUSMALLINT> Terms = {14, 39, 40, 41, 42, 45, 89, 94};
  // Texts made from the bool of IsDatabaseSupport. Fixed texts in neither set, such as 77 or
  // 10000, keep their table value.
  const std::set<SQLUSMALLINT> YesNo = {11, 21, 27, 36, 37, 38, 73, 87, 90, 111, 113, 10002, 10003};
  static const TDialectEnvironmentClass Class;
  TTestEnvironment Env(Class);
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  auto Number = [&](SQLUSMALLINT Type) {
    // Starts at zero because a small answer fills two of the four bytes and the rest would
    // otherwise be undefined.
    SQLUINTEGER Value = 0;
    EXPECT_EQ(OdbcCall(Dbc, [&](TODBCConnection &C) { C.GetInfo(Type, &Value, 4, nullptr); }), SQL_SUCCESS);
    return Value;
  };
  for (const TNumberAnswer &A : SmallAnswers) {
    SCOPED_TRACE(A.Type);
    // Type 9 is fixed and stays 1, 23 is executing information and gives 0xB017, and 28 falls
    // through to the dialect as 0xA01C.
    const SQLUINTEGER Expected = Fixed.count(A.Type) != 0       ? A.Value
                                 : Executing.count(A.Type) != 0 ? 0xB000 | (A.Type & 0xFFF)
                                                                : 0xA000 | (A.Type & 0xFFF);
    EXPECT_EQ(Number(A.Type) & 0xFFFF, Expected);
  }
  for (const TNumberAnswer &A : IntegerAnswers) {
    SCOPED_TRACE(A.Type);
    const SQLUINTEGER Expected = Fixed.count(A.Type) != 0       ? A.Value
                                 : Executing.count(A.Type) != 0 ? 0xB000 | (A.Type & 0xFFF)
                                                                : 0xA000 | (A.Type & 0xFFF);
    EXPECT_EQ(Number(A.Type), Expected);
  }
  for (const TTextAnswer &A : FixedTexts) {
    SCOPED_TRACE(A.Type);
    SQLWCHAR Buffer[600];
    ASSERT_EQ(OdbcCall(Dbc, [&](TODBCConnection &C) { C.GetInfo(A.Type, Buffer, sizeof(Buffer), nullptr); }),
              SQL_SUCCESS);
    // Type 14 gives "term", 38 gives "Y", 37 gives "N" and 29 keeps its quote character.
    const std::string Expected = Terms.count(A.Type) != 0   ? "term"
                                 : YesNo.count(A.Type) != 0 ? (A.Type % 2 == 0 ? "Y" : "N")
                                                            : Utf8(A.Text);
    EXPECT_EQ(Utf8(test::FromWide(Buffer)), Expected);
  }
}

}  // namespace
}  // namespace qn
