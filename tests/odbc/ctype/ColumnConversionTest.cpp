// One stored value into an application buffer: the copy-or-convert plan, lengths and
// indicators, conversion statuses as SQLSTATEs, and reading a value in pieces, over a row
// store filled here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sqlext.h>
#include <string>
#include <utility>
#include <vector>

#include "convert/ConverterManager.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/ctype/ODBCColumnConversion.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "odbc/support/DescTestSupport.h"
#include "rowstore/Blob.h"
#include "rowstore/StringHeap.h"
#include "rowstore/support/TestMemData.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::TDescFixture;
using test::TMemFieldSpec;
using test::TTestMemData;

// The static inside is set by a lambda on the first call, so the converters are added once and the
// contexts built by TBinding::Context share one registry. It is handed out as const, which keeps
// one test from changing what the next one finds.
const TConverterManager &Registry() {
  static const TConverterManager *M = [] {
    auto *R = new TConverterManager();  // kept to process exit, like the driver's registry
    TSQLODBCConverterManager::Instance().AddSQLODBCConvertersTo(*R);
    return R;
  }();
  return *M;
}

// TRow: one row of a store with the given fields, values put in the test.
class TRow {
 public:
  // The order matters: the store is opened before its record size is asked for, the buffer must
  // have that size before InitRecord writes to it, and the complex fields are created in an
  // initialized record. A field that no test puts a value in reads as NULL afterwards, which
  // several tests rely on.
  explicit TRow(std::vector<TMemFieldSpec> Specs) : FData(std::move(Specs)) {
    FData.Open();
    FRec.resize(static_cast<size_t>(FData.RecordSize()));
    FData.InitRecord(FRec.data());
    FData.CreateComplexFields(FRec.data(), true);
  }
  // The destructor body runs before the members go, so the record bytes and the store are both
  // still there when the complex fields are released. The flag matches the one given to
  // CreateComplexFields.
  ~TRow() { FData.FreeComplexFields(FRec.data(), true); }

  TTestMemData &Data() { return FData; }
  void *Rec() { return FRec.data(); }
  TFieldDesc &F(Integer I) { return FData.F(I); }
  // Len is counted in the field's own units, not always in bytes: the fixed-size callers pass
  // sizeof, while PutWide passes UTF-16 units. The const_cast is there because PutField takes a
  // pointer to non-const.
  void Put(Integer I, const void *Value, Word Len) {
    FData.PutField(F(I), Rec(), const_cast<void *>(Value), Len, false);
  }
  void PutText(Integer I, AnsiStringView Text) { Put(I, Text.data(), static_cast<Word>(Text.size())); }
  // The length is the number of UTF-16 units. Text of three basic-plane characters and one
  // surrogate pair is put with length 5, although it takes 10 bytes.
  void PutWide(Integer I, StringView Text) { Put(I, Text.data(), static_cast<Word>(Text.size())); }

 private:
  TTestMemData FData;
  // Sized once in the constructor and not resized later, so pointers from Rec() stay good as long
  // as the row lives.
  std::vector<uint8_t> FRec;
};

// TBinding: one application record bound to a buffer, with its column's row record.
struct TBinding {
  // The two descriptor sets belong to the binding, while the statement is held by reference, so it
  // has to outlive the binding. Tests therefore declare the fixture first.
  explicit TBinding(TDescFixture &Fx)
      : Ard(Fx.NewDescriptors(TODBCDescriptorType::dtARD)), Ird(Fx.NewDescriptors(TODBCDescriptorType::dtIRD)),
        Stmt(Fx.NewStatement()) {
    Ard->SetCount(1);
    Ird->SetCount(1);
  }
  TAppDesc &App() { return Ard->GetAppItem(1); }
  TIRDesc &Row() { return Ird->GetIRItem(1); }
  // The type and the octet length are set before the data pointer, because in ODBC setting the
  // data pointer is what binds a record and has it checked. One pointer serves as both indicator
  // and length, so a NULL overwrites the length with SQL_NULL_DATA; passing nullptr leaves the
  // record with neither.
  void Bind(SQLSMALLINT CType, void *Buffer, SQLLEN BufferLength, SQLLEN *LenInd) {
    App().SetConciseType(CType);
    App().SetOctetLength(BufferLength);
    // A failed ASSERT_TRUE returns from Bind alone. The calling test goes on, with the indicator
    // and length pointers not yet set.
    ASSERT_TRUE(App().SetDataPtr(Buffer));
    App().SetIndicatorPtr(LenInd);
    App().SetOctetLengthPtr(LenInd);
  }
  // The context holds plain pointers to the store and to this binding's statement, so it must not
  // outlive either. Diagnostics of a conversion land in Stmt, where the tests read them. NullFlags
  // keeps its default here; tests that compare the two routes set it themselves.
  TColumnContext Context(TData &Data) {
    TColumnContext Ctx;
    Ctx.Data = &Data;
    Ctx.Registry = &Registry();
    Ctx.FormatSettings = &FixedFormatSettings();
    Ctx.Diag = &Stmt;
    return Ctx;
  }
  // Plan: DetectColumnConverter for the column.
  TSQLState Plan(TRow &R, Integer Field, TColumnPlan &Plan) {
    // The row record has to describe the field before detection, since the plan is made from the
    // pair of application record and row record.
    Row().SetFieldDesc(&R.F(Field));
    return DetectColumnConverter(Context(R.Data()), App(), Row(), false, Plan, -1, 1);
  }

  std::unique_ptr<TODBCDescriptors> Ard;
  std::unique_ptr<TODBCDescriptors> Ird;
  TODBCStatement &Stmt;
};

// 25 letters do not divide evenly into the pieces of a ten-byte buffer: text goes out as 9, 9 and
// 7 characters, bytes as 10, 10 and 5. The last piece is thus shorter than the others.
const AnsiString Text25 = "abcdefghijklmnopqrstuvwxy";

// A value read in pieces: the pieces, the length of each call, and the states.
struct TPieces {
  std::vector<std::string> Data;
  // The indicator after each call, which is the length still to be read before that call and not
  // the size of the piece. It can be larger than the buffer.
  std::vector<SQLLEN> Lengths;
  std::vector<TSQLState> States;
  // Stays false when the loop in ReadPieces runs into its limit of calls, so a reader that does
  // not come to an end shows up as a failure where this is checked.
  bool EndedWithNoData = false;
};

// Binds one buffer, plans once and then calls ReadColumnPiece until it reports no data, as an
// application repeating SQLGetData would. Unit is the size in bytes of one character unit, 1 for
// narrow text and binary and 2 for wide text.
TPieces ReadPieces(TBinding &B, TRow &R, Integer Field, SQLSMALLINT CType, SQLLEN BufferLength, Integer Unit) {
  TPieces P;
  std::vector<char> Buffer(static_cast<size_t>(BufferLength) + 1, '#');
  SQLLEN Len = 0;
  B.Bind(CType, Buffer.data(), BufferLength, &Len);
  TColumnPlan Plan;
  EXPECT_EQ(B.Plan(R, Field, Plan), TSQLState::ssSuccess);
  // Offset and Returned are the reading position. They live outside the loop because a call
  // continues from what the previous one left in them; resetting them would start the value again.
  SQLLEN Offset = 0;
  bool Returned = false;
  // The limit stops a reader that makes no progress. The values here need far fewer calls: 25
  // letters into a ten-byte wide buffer take seven pieces and one more call for the end.
  for (int Call = 0; Call < 50; ++Call) {
    bool NoData = false;
    const TSQLState S =
        ReadColumnPiece(B.Context(R.Data()), B.App(), Plan, R.F(Field), R.Rec(), 1, Offset, Returned, NoData);
    // The closing call is not recorded, so States.back() is the state of the last piece that
    // carried data.
    if (NoData) {
      P.EndedWithNoData = true;
      break;
    }
    P.States.push_back(S);
    P.Lengths.push_back(Len);
    // Text gives up one unit to the terminator and binary does not. Ten bytes hold 10 bytes of
    // binary, 10 / 1 - 1 = 9 narrow characters or 10 / 2 - 1 = 4 wide units.
    const SQLLEN Room = CType == SQL_C_BINARY ? BufferLength : BufferLength / Unit - 1;
    // Len tells what was left before the call, so the smaller of it and the room is what arrived.
    // For binary the lengths 25, 15 and 5 give pieces of 10, 10 and 5 bytes. For the two text
    // types the size is measured again below.
    const SQLLEN Got = std::min<SQLLEN>(Len, Room) * (CType == SQL_C_BINARY ? 1 : Unit);
    // Text pieces end at their terminator, which may come before the room is full.
    size_t Bytes = static_cast<size_t>(Got);
    if (CType == SQL_C_CHAR) {
      Bytes = std::strlen(Buffer.data());
    } else if (CType == SQL_C_WCHAR) {
      Bytes = 0;
      // A wide terminator is two zero bytes at an even position. Looking for a single zero byte
      // would stop inside an ASCII letter, as 'a' is stored as 61 00.
      while (Bytes + 1 < Buffer.size() && (Buffer[Bytes] != 0 || Buffer[Bytes + 1] != 0)) {
        Bytes += 2;
      }
    }
    P.Data.emplace_back(Buffer.data(), Bytes);
  }
  return P;
}

std::string Join(const std::vector<std::string> &Parts) {
  std::string All;
  for (const std::string &S : Parts) {
    All += S;
  }
  return All;
}

// Gives the text as it lies in memory, in the machine's byte order, which is how a wide buffer
// receives it. The explicit size keeps the zero bytes that a C string would end at.
std::string WideBytes(StringView Text) {
  return std::string(reinterpret_cast<const char *>(Text.data()), Text.size() * 2);
}

// Follows the indicator from call to call. Narrow text moves 9 characters at a time, so it reads
// 25, 16, 7; wide text moves 4 units or 8 bytes, so it goes from 50 down to 2 in steps of 8;
// binary moves the full 10 bytes and reads 25, 15, 5.
TEST(ColumnPieces, TextAndBytesInPiecesOfATenByteBuffer) {
  TDescFixture Fx;
  // Declared lengths above the buffer's room, so every value goes through a converter.
  TRow R({{u"A", dtExtAStr, 100}, {u"W", dtExtWStr, 100}, {u"B", dtBytes, 100}});
  R.PutText(0, Text25);
  const String Wide25 = Utf8ToString(Text25);
  R.PutWide(1, Wide25);
  R.PutText(2, Text25);
  struct TCase {
    const char *Name;
    Integer Field;
    SQLSMALLINT CType;
    Integer Unit;
    std::vector<SQLLEN> Lengths;
    std::string Whole;
  };
  const TCase Cases[] = {
      {"char from 8-bit text", 0, SQL_C_CHAR, 1, {25, 16, 7}, Text25},
      {"char from UTF-16 text", 1, SQL_C_CHAR, 1, {25, 16, 7}, Text25},
      {"wide char from 8-bit text", 0, SQL_C_WCHAR, 2, {50, 42, 34, 26, 18, 10, 2}, WideBytes(Wide25)},
      {"wide char from UTF-16 text", 1, SQL_C_WCHAR, 2, {50, 42, 34, 26, 18, 10, 2}, WideBytes(Wide25)},
      {"binary", 2, SQL_C_BINARY, 1, {25, 15, 5}, Text25},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh binding for each case keeps the descriptor settings and diagnostics of one case out
    // of the next; the row is only read and can be shared.
    TBinding B(Fx);
    const TPieces P = ReadPieces(B, R, C.Field, C.CType, 10, C.Unit);
    EXPECT_EQ(P.Lengths, C.Lengths);
    EXPECT_TRUE(P.EndedWithNoData);
    EXPECT_EQ(Join(P.Data), C.Whole);
    // Calling back() on an empty vector is undefined, so the test has to stop here if no piece
    // came.
    ASSERT_FALSE(P.States.empty());
    // Each piece but the last leaves something behind and so reports truncation. The last one fits
    // with its terminator and reports plain success.
    for (size_t I = 0; I + 1 < P.States.size(); ++I) {
      EXPECT_EQ(P.States[I], TSQLState::ss01004) << I;
    }
    EXPECT_EQ(P.States.back(), TSQLState::ssSuccess);
  }
}

// A piece may have to end before its room is full, because the next character does not fit whole.
// The text comes to 2 + 2 + 3 + 4 + 1 + 4 = 16 bytes of UTF-8 and to 8 UTF-16 units, also 16
// bytes.
TEST(ColumnPieces, TextOutsideTheBasicPlaneSurvivesSmallPieces) {
  TDescFixture Fx;
  // Latin-1, Greek, CJK and two characters outside the BMP (4 UTF-8 bytes, 2 UTF-16 units).
  const String Text = u"\u00e9\u03a9\u4e2d\U0001F600x\U00010348";
  const AnsiString Utf8 = StringToUtf8(Text);
  TRow R({{u"A", dtExtAStr, 100}, {u"W", dtExtWStr, 100}});
  R.PutText(0, Utf8);
  R.PutWide(1, Text);
  for (Integer Field : {0, 1}) {
    // With the terminator taken off, these sizes leave 4, 5 and 6 bytes for UTF-8. Four is the
    // smallest room that still takes the longest character here; a smaller buffer could not move
    // past it without cutting it.
    for (SQLLEN Buffer : {5, 6, 7}) {
      SCOPED_TRACE(testing::Message() << "field " << Field << ", buffer " << Buffer);
      {
        TBinding B(Fx);
        const TPieces P = ReadPieces(B, R, Field, SQL_C_CHAR, Buffer, 1);
        EXPECT_EQ(Join(P.Data), Utf8);
        EXPECT_EQ(P.Lengths.front(), static_cast<SQLLEN>(Utf8.size()));
        // Every piece is whole UTF-8 characters.
        for (const std::string &Piece : P.Data) {
          EXPECT_EQ(StringToUtf8(Utf8ToString(Piece)), Piece);
        }
      }
      {
        TBinding B(Fx);
        // Wide pieces are compared only after joining. Five bytes hold one unit and a terminator,
        // so a surrogate pair has to arrive as two pieces there.
        const TPieces P = ReadPieces(B, R, Field, SQL_C_WCHAR, Buffer, 2);
        EXPECT_EQ(Join(P.Data), WideBytes(Text));
        EXPECT_EQ(P.Lengths.front(), static_cast<SQLLEN>(Text.size() * 2));
      }
    }
  }
}

// With no room even for a terminator, the call answers 01004 and the full length, writes nothing
// and does not move the reading position. Applications use such a call to find out how large a
// buffer they need.
TEST(ColumnPieces, ABufferWithoutRoomOnlyLearnsTheLength) {
  TDescFixture Fx;
  TRow R({{u"A", dtExtAStr, 100}});
  R.PutText(0, Text25);
  for (SQLSMALLINT CType : {SQL_C_CHAR, SQL_C_WCHAR}) {
    SCOPED_TRACE(CType);
    TBinding B(Fx);
    char Buffer[4] = {'#', '#', '#', '#'};
    SQLLEN Len = 0;
    // Both lengths are below one terminator of their type: 0 bytes for narrow text and 1 byte for
    // wide text, whose terminator takes 2.
    B.Bind(CType, Buffer, CType == SQL_C_CHAR ? 0 : 1, &Len);
    TColumnPlan Plan;
    ASSERT_EQ(B.Plan(R, 0, Plan), TSQLState::ssSuccess);
    SQLLEN Offset = 0;
    bool Returned = false;
    bool NoData = false;
    EXPECT_EQ(ReadColumnPiece(B.Context(R.Data()), B.App(), Plan, R.F(0), R.Rec(), 1, Offset, Returned, NoData),
              TSQLState::ss01004);
    EXPECT_EQ(Len, CType == SQL_C_CHAR ? 25 : 50);
    // The fill is unchanged, so not even a terminator was written.
    EXPECT_EQ(std::string(Buffer, 4), "####");
    // The next call with room starts at the beginning.
    EXPECT_FALSE(Returned);
    EXPECT_EQ(Offset, 0);
  }
}

// A NULL counts as one piece: the first call succeeds and puts SQL_NULL_DATA into the indicator,
// and the next one, given the Offset and Returned the first left behind, reports the end.
TEST(ColumnPieces, NullGivesNullDataThenNoData) {
  TDescFixture Fx;
  TRow R({{u"A", dtExtAStr, 100}});
  TBinding B(Fx);
  char Buffer[10];
  SQLLEN Len = 0;
  B.Bind(SQL_C_CHAR, Buffer, sizeof(Buffer), &Len);
  TColumnPlan Plan;
  ASSERT_EQ(B.Plan(R, 0, Plan), TSQLState::ssSuccess);
  SQLLEN Offset = 0;
  bool Returned = false;
  bool NoData = false;
  const TColumnContext Ctx = B.Context(R.Data());
  EXPECT_EQ(ReadColumnPiece(Ctx, B.App(), Plan, R.F(0), R.Rec(), 1, Offset, Returned, NoData), TSQLState::ssSuccess);
  EXPECT_EQ(Len, SQL_NULL_DATA);
  EXPECT_FALSE(NoData);
  ReadColumnPiece(Ctx, B.App(), Plan, R.F(0), R.Rec(), 1, Offset, Returned, NoData);
  EXPECT_TRUE(NoData);
}

// Checks which values are copied as stored and which go through a converter. The choice depends on
// types and declared lengths, not on the value: "hello" would fit into 10 bytes, but its column
// may hold 20 characters, so the copy is planned only from 21 bytes on.
TEST(ColumnConversion, CopiesWhatFitsAndConvertsTheRest) {
  TDescFixture Fx;
  TRow R({{u"I", dtInt32}, {u"T", dtAStr, 20}, {u"B", dtBool}});
  const Integer I = -42;
  R.Put(0, &I, sizeof(I));
  R.PutText(1, "hello");
  const SmallInt True = 1;
  R.Put(2, &True, sizeof(True));
  struct TCase {
    const char *Name;
    Integer Field;
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    bool Copy;
    // The expected indicator, in bytes and without the terminator: 5 for "hello" as narrow text,
    // 10 as wide text.
    SQLLEN Length;
  };
  const TCase Cases[] = {
      {"integer as long", 0, SQL_C_SLONG, 4, true, 4},
      {"integer as double", 0, SQL_C_DOUBLE, 8, false, 8},
      {"integer as tiny int reports one byte", 0, SQL_C_STINYINT, 1, false, 1},
      {"text with room for its declared length", 1, SQL_C_CHAR, 21, true, 5},
      {"text with less room", 1, SQL_C_CHAR, 10, false, 5},
      {"text as wide text", 1, SQL_C_WCHAR, 100, false, 10},
      {"boolean as short", 2, SQL_C_SSHORT, 2, true, 2},
      {"default type of an integer", 0, SQL_C_DEFAULT, 4, true, 4},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBinding B(Fx);
    // Aligned for the largest type written through it, the eight-byte double, and large enough for
    // the wide text case.
    alignas(8) char Buffer[128] = {};
    SQLLEN Len = 0;
    B.Bind(C.CType, Buffer, C.BufferLength, &Len);
    TColumnPlan Plan;
    ASSERT_EQ(B.Plan(R, C.Field, Plan), TSQLState::ssSuccess);
    EXPECT_EQ(Plan.Copy, C.Copy);
    // After planning, the application record must not count as changed, or the plan just made
    // would look outdated.
    EXPECT_FALSE(B.App().Changed());
    TColumnOutcome Out;
    // The buffer row is counted from 0, while the row and column numbers near the end are those
    // for diagnostics and count from 1.
    EXPECT_EQ(ConvertColumn(B.Context(R.Data()), B.App(), Plan, R.F(C.Field), R.Rec(), 0, true, 0, 1, C.Field + 1, Out),
              TSQLState::ssSuccess);
    EXPECT_EQ(Len, C.Length);
    // Success must leave no record behind on the statement either.
    EXPECT_EQ(B.Stmt.ErrorCount(), 0);
  }
}

// The stored slot is twice as wide as the C type, so the copy has to go by the size of the target.
// The plan is still a copy and not a conversion, and the indicator says 1.
TEST(ColumnConversion, AOneByteIntegerFillsOneByte) {
  TDescFixture Fx;
  TRow R({{u"I", dtInt8}});
  const int16_t V = -5;  // the store keeps a one-byte integer in a two-byte slot
  R.Put(0, &V, sizeof(V));
  TBinding B(Fx);
  // Exactly one byte on the heap: a wider copy is an overflow the sanitizer reports.
  auto One = std::make_unique<int8_t[]>(1);
  SQLLEN Len = 0;
  B.Bind(SQL_C_STINYINT, One.get(), 1, &Len);
  TColumnPlan Plan;
  ASSERT_EQ(B.Plan(R, 0, Plan), TSQLState::ssSuccess);
  EXPECT_TRUE(Plan.Copy);
  TColumnOutcome Out;
  EXPECT_EQ(ConvertColumn(B.Context(R.Data()), B.App(), Plan, R.F(0), R.Rec(), 0, true, 0, 1, 1, Out),
            TSQLState::ssSuccess);
  EXPECT_EQ(One[0], -5);
  EXPECT_EQ(Len, 1);
}

// Each case fails or warns in its own way, and both the returned state and the first diagnostic
// record are compared. The row and column passed, 7 and 4, differ from each other and from the
// buffer row 0, so a mix-up between them would show.
TEST(ColumnConversion, StatusesBecomeStatesWithRowAndColumn) {
  TDescFixture Fx;
  TRow R({{u"I", dtInt32}, {u"T", dtAStr, 20}, {u"F", dtFloat}, {u"N", dtInt32}});
  // Fits a 32-bit integer but lies above 127, the largest signed one-byte value.
  const Integer Big = 300;
  R.Put(0, &Big, sizeof(Big));
  R.PutText(1, "abc");
  // As a long this becomes a whole number, and losing the half is a warning and not an error.
  const double Half = 2.5;
  R.Put(2, &Half, sizeof(Half));
  struct TCase {
    const char *Name;
    Integer Field;
    SQLSMALLINT CType;
    bool WithIndicator;
    TSQLState Expected;
  };
  const TCase Cases[] = {
      {"out of range", 0, SQL_C_STINYINT, true, TSQLState::ss22003},
      {"not a number", 1, SQL_C_SLONG, true, TSQLState::ss22018},
      {"fraction dropped", 2, SQL_C_SLONG, true, TSQLState::ss01S07},
      {"text cut", 1, SQL_C_CHAR, true, TSQLState::ss01004},
      {"null without an indicator", 3, SQL_C_SLONG, false, TSQLState::ss22002},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBinding B(Fx);
    alignas(8) char Buffer[16] = {};
    SQLLEN Len = 0;
    // Three bytes take two characters and a terminator, so "abc" is cut. Without WithIndicator
    // neither pointer is set, and the NULL in field 3 cannot be reported to the application.
    B.Bind(C.CType, Buffer, C.CType == SQL_C_CHAR ? 3 : 8, C.WithIndicator ? &Len : nullptr);
    TColumnPlan Plan;
    ASSERT_EQ(B.Plan(R, C.Field, Plan), TSQLState::ssSuccess);
    TColumnOutcome Out;
    // Clears whatever planning may have left, so that record 1 read below comes from the
    // conversion.
    B.Stmt.ClearErrors();
    EXPECT_EQ(ConvertColumn(B.Context(R.Data()), B.App(), Plan, R.F(C.Field), R.Rec(), 0, true, 0, 7, 4, Out),
              C.Expected);
    TODBCError E;
    ASSERT_TRUE(B.Stmt.GetErrorInfo(1, E));
    EXPECT_EQ(E.Code, C.Expected);
    EXPECT_EQ(E.RowNo, 7);
    EXPECT_EQ(E.ColumnNo, 4);
  }
  // A warning state still delivers the row, with SQL_ROW_SUCCESS_WITH_INFO. No data, 02000, is not
  // a warning here and maps to SQL_ROW_ERROR like the true errors.
  EXPECT_EQ(RowStatusFromState(TSQLState::ssSuccess), SQL_ROW_SUCCESS);
  EXPECT_EQ(RowStatusFromState(TSQLState::ss01S07), SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(RowStatusFromState(TSQLState::ss02000), SQL_ROW_ERROR);
  EXPECT_EQ(RowStatusFromState(TSQLState::ss22018), SQL_ROW_ERROR);
}

// The states fall into groups: cut text or bytes give 01004, lost digits 01S07, an impossible
// pairing 07006, a value beyond the target's range 22003 and text or content that cannot be read
// as the target type 22018.
TEST(ColumnConversion, EveryStatusHasItsState) {
  using S = TConvertStatus;
  using Q = TSQLState;
  const std::pair<S, Q> Cases[] = {
      {S::csSuccess, Q::ssSuccess},
      {S::csBinaryTruncated, Q::ss01004},
      {S::csStringTruncated, Q::ss01004},
      {S::csDataTruncated, Q::ss01S07},
      {S::csFractionTruncated, Q::ss01S07},
      {S::csInvalidBinaryValue, Q::ss07006},
      {S::csInvalidBlobValue, Q::ss07006},
      {S::csInvalidDataMapping, Q::ss07006},
      {S::csInvalidValueScale, Q::ss22003},
      {S::csValueOverflow, Q::ss22003},
      {S::csValueOutOfRange, Q::ss22003},
      {S::csInvalidBooleanValue, Q::ss22018},
      {S::csInvalidGUIDValue, Q::ss22018},
      {S::csInvalidIntervalValue, Q::ss22018},
      {S::csInvalidDateTimeValue, Q::ss22018},
      {S::csInvalidSQLTimeStampValue, Q::ss22018},
      {S::csInvalidIntegerValue, Q::ss22018},
      {S::csInvalidNumericValue, Q::ss22018},
  };
  // Adding a status without a row in this table breaks the build, so its state has to be decided
  // at the same time. The check is on the count alone and would not notice a status listed twice.
  static_assert(std::size(Cases) == ConvertStatusCount);
  for (const auto &[Status, State] : Cases) {
    SCOPED_TRACE(static_cast<int>(Status));
    EXPECT_EQ(ConvertStatusToSQLState(Status), State);
  }
}

// The mismatch is found while planning, before a value is touched. The plan call both returns the
// state and puts a record on the statement.
TEST(ColumnConversion, APairWithoutConverterIs07006) {
  TDescFixture Fx;
  TRow R({{u"I", dtInt32}});
  TBinding B(Fx);
  SQLGUID Guid;
  SQLLEN Len = 0;
  B.Bind(SQL_C_GUID, &Guid, sizeof(Guid), &Len);
  TColumnPlan Plan;
  EXPECT_EQ(B.Plan(R, 0, Plan), TSQLState::ss07006);
  TODBCError E;
  ASSERT_TRUE(B.Stmt.GetErrorInfo(1, E));
  EXPECT_EQ(E.Code, TSQLState::ss07006);
}

// The address of a bound value is its base plus the bind offset plus the row index times the row
// size. With an offset of two rows and row index 3, both the value and its indicator belong in
// Rows[5].
TEST(ColumnConversion, RowAddressingWithBindOffsetAndRowWiseBinding) {
  TDescFixture Fx;
  TRow R({{u"I", dtInt32}});
  const Integer V = 7;
  R.Put(0, &V, sizeof(V));
  struct TRowBuf {
    SQLINTEGER Value;
    SQLLEN Ind;
  };
  TRowBuf Rows[6] = {};
  TBinding B(Fx);
  // A bind type other than 0 is the distance in bytes from one row to the next, for the values and
  // the indicators alike. The full struct size includes the padding before Ind.
  B.Ard->BindType = sizeof(TRowBuf);
  // The offset is in bytes and is read through the pointer, so the variable has to stay alive
  // until the conversion is done.
  SQLLEN Offset = 2 * static_cast<SQLLEN>(sizeof(TRowBuf));
  B.Ard->BindOffsetPtr = &Offset;
  B.Bind(SQL_C_SLONG, &Rows[0].Value, 4, &Rows[0].Ind);
  TColumnPlan Plan;
  ASSERT_EQ(B.Plan(R, 0, Plan), TSQLState::ssSuccess);
  TColumnOutcome Out;
  ConvertColumn(B.Context(R.Data()), B.App(), Plan, R.F(0), R.Rec(), 3, true, 0, 4, 1, Out);
  EXPECT_EQ(Rows[5].Value, 7);
  EXPECT_EQ(Rows[5].Ind, 4);
  // The other rows keep their zeros, which shows that neither the offset nor the row index was
  // left out or applied twice.
  for (int I = 0; I < 5; ++I) {
    EXPECT_EQ(Rows[I].Value, 0) << I;
  }
}

// A fixed-size value copied as stored takes a short way; it must answer exactly what the
// general copy answers: bytes, indicator, length, state and diagnostics.
TEST(ColumnConversion, TheShortCopyAnswersAsTheGeneralOne) {
  TDescFixture Fx;
  TRow R({{u"I", dtInt32}, {u"L", dtInt64}, {u"D", dtFloat}, {u"B", dtBool}, {u"T", dtInt8}, {u"N", dtInt32}});
  const Integer I = -42;
  const Int64 L = 1234567890123LL;
  const double D = -0.5;
  const SmallInt True = 1;
  const int16_t T = -5;
  R.Put(0, &I, sizeof(I));
  R.Put(1, &L, sizeof(L));
  R.Put(2, &D, sizeof(D));
  R.Put(3, &True, sizeof(True));
  R.Put(4, &T, sizeof(T));  // field 5 stays NULL
  // Which pointers the application gave: one array for both indicator and length, two separate
  // arrays, a length array without an indicator, or neither. With LengthOnly a NULL has no place
  // to be reported, even though a length pointer exists.
  enum class TInd { Shared, Apart, LengthOnly, None };
  struct TCase {
    const char *Name;
    Integer Field;
    SQLSMALLINT CType;
    TInd Ind;
    SQLLEN BindType;  // 0 column-wise
    SQLULEN Row;
  };
  const TCase Cases[] = {
      {"integer", 0, SQL_C_SLONG, TInd::Shared, 0, 0},
      {"big integer, later row", 1, SQL_C_SBIGINT, TInd::Apart, 0, 2},
      {"double, row-wise", 2, SQL_C_DOUBLE, TInd::Shared, 32, 1},
      {"boolean as short", 3, SQL_C_SSHORT, TInd::LengthOnly, 0, 0},
      {"one-byte integer", 4, SQL_C_STINYINT, TInd::None, 0, 1},
      {"null with an indicator", 5, SQL_C_SLONG, TInd::Apart, 0, 1},
      {"null with a shared indicator, row-wise", 5, SQL_C_SLONG, TInd::Shared, 32, 2},
      {"null without an indicator", 5, SQL_C_SLONG, TInd::LengthOnly, 0, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    struct TRun {
      alignas(8) Byte Data[128];
      SQLLEN Ind[4];
      SQLLEN Len[4];
      TSQLState State;
      TColumnOutcome Out;
      Integer Errors;
      std::vector<std::string> Records;  // state, row and column of each diagnostic
    };
    // Does one conversion in fresh buffers with a new binding. The two runs of a case differ only
    // in Plan.FixedCopy, so a difference in the results comes from the route taken.
    auto Run = [&](bool Short) {
      TRun Got{};
      // The fill pattern and the -7 below mark what was not written, so a byte written by only one
      // of the routes shows up in the comparison of the whole arrays.
      std::memset(Got.Data, 0x5A, sizeof Got.Data);
      std::fill(std::begin(Got.Ind), std::end(Got.Ind), SQLLEN{-7});
      std::fill(std::begin(Got.Len), std::end(Got.Len), SQLLEN{-7});
      TBinding B(Fx);
      B.Ard->BindType = C.BindType;
      // Column-wise, the offset of 8 shifts the data and the indicators together. With 8-byte
      // SQLLEN values, row 2 then uses element 8 / 8 + 2 = 3, the last of the four.
      SQLLEN Offset = 8;
      B.Ard->BindOffsetPtr = &Offset;
      // The buffer length for the column: 1 for a tiny int, 2 for a short and 8 for the other
      // types, the four-byte long included.
      const SQLLEN Size = C.CType == SQL_C_STINYINT ? 1 : C.CType == SQL_C_SSHORT ? 2 : 8;
      B.Bind(C.CType, Got.Data, Size, nullptr);
      // Row-wise, the indicators of a row sit Ind words apart as the data does; column-wise
      // one SQLLEN apart.
      B.App().SetIndicatorPtr(C.Ind == TInd::Shared || C.Ind == TInd::Apart ? Got.Ind : nullptr);
      B.App().SetOctetLengthPtr(C.Ind == TInd::Shared ? Got.Ind : C.Ind == TInd::None ? nullptr : Got.Len);
      // Row-wise, the indicator lies inside the row with the data: each row is 32 bytes, with the
      // value at its start and the shared indicator 16 bytes in. Row 2 therefore has its value at
      // byte 64 and its indicator at byte 80, inside the 128 bytes of Data.
      if (C.BindType != 0) {
        B.App().SetIndicatorPtr(B.App().IndicatorPtr() != nullptr ? reinterpret_cast<SQLLEN *>(Got.Data + 16)
                                                                  : nullptr);
        if (B.App().OctetLengthPtr() != nullptr) {
          B.App().SetOctetLengthPtr(C.Ind == TInd::Shared ? reinterpret_cast<SQLLEN *>(Got.Data + 16)
                                                          : reinterpret_cast<SQLLEN *>(Got.Data + 24));
        }
        // The descriptor holds the address of Offset and not its value, so setting it after the
        // binding still takes effect for the conversion.
        Offset = 0;
      }
      TColumnPlan Plan;
      EXPECT_EQ(B.Plan(R, C.Field, Plan), TSQLState::ssSuccess);
      // Confirms that the case qualifies for the short way before the flag is overwritten;
      // otherwise the two runs could both take the general way and the comparison would mean
      // nothing.
      EXPECT_TRUE(Plan.FixedCopy);
      Plan.FixedCopy = Short;
      Got.State = ConvertColumn(B.Context(R.Data()), B.App(), Plan, R.F(C.Field), R.Rec(), C.Row, true, 0,
                                static_cast<Int64>(C.Row) + 1, C.Field + 1, Got.Out);
      Got.Errors = B.Stmt.ErrorCount();
      // Diagnostic records are numbered from 1.
      for (Integer E = 1; E <= Got.Errors; ++E) {
        TODBCError Record;
        EXPECT_TRUE(B.Stmt.GetErrorInfo(E, Record));
        Got.Records.push_back(std::to_string(static_cast<int>(Record.Code)) + "/" + std::to_string(Record.RowNo) + "/" +
                              std::to_string(Record.ColumnNo));
      }
      return Got;
    };
    const TRun Short = Run(true);
    const TRun General = Run(false);
    EXPECT_EQ(std::memcmp(Short.Data, General.Data, sizeof Short.Data), 0);
    EXPECT_EQ(std::memcmp(Short.Ind, General.Ind, sizeof Short.Ind), 0);
    EXPECT_EQ(std::memcmp(Short.Len, General.Len, sizeof Short.Len), 0);
    EXPECT_EQ(Short.State, General.State);
    EXPECT_EQ(Short.Out.IsNull, General.Out.IsNull);
    EXPECT_EQ(Short.Out.Written, General.Out.Written);
    // Comparing the lists also compares the number of records, so Errors needs no check of its
    // own.
    EXPECT_EQ(Short.Records, General.Records);
  }
}

// A plan reads a NULL from the record's flag where the flag alone decides, and asks the
// store otherwise (a blob written through its object while flagged NULL holds a value).
// Both give the same buffers, lengths, indicators and states, for values and NULLs.
TEST(ColumnConversion, TheNullFlagAnswersAsTheStoreDoes) {
  TDescFixture Fx;
  TRow R({{u"I", dtInt32},
          {u"S", dtAStr, 12},
          {u"W", dtWStr, 6},
          {u"L", dtInt64},
          {u"F", dtFloat},
          {u"M", dtMemo},
          {u"M2", dtMemo},
          {u"X", dtBytes, 4}});
  const Integer I = 7;
  const Int64 L = -1234567890123LL;
  R.Put(0, &I, sizeof I);
  R.PutText(1, "twelve chars");
  R.Put(3, &L, sizeof L);  // W, F and X stay NULL
  TBlob *Memo = R.Data().GetBlob(R.F(5), R.Rec());
  ASSERT_NE(Memo, nullptr);
  Memo->Write(0, 9, "memo text");
  // Writing through the blob object goes around PutField, so the NULL flag is cleared here by
  // hand. For M2 this step is left out on purpose.
  R.Data().SetNull(R.F(5), R.Rec(), false);
  // M2: flagged NULL, then written through its blob.
  TBlob *Blob = R.Data().GetBlob(R.F(6), R.Rec());
  ASSERT_NE(Blob, nullptr);
  // From here on the record's flag and the blob disagree about this field, and the store has to
  // answer that it holds a value.
  Blob->Write(0, 4, "late");
  struct TCase {
    const char *Name;
    Integer Field;
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    bool FlagDecides;
  };
  const TCase Cases[] = {
      {"integer", 0, SQL_C_SLONG, 4, true},
      {"integer as text", 0, SQL_C_CHAR, 20, true},
      {"text, cut", 1, SQL_C_CHAR, 5, true},
      {"null wide text", 2, SQL_C_WCHAR, 20, true},
      {"big integer as text, cut", 3, SQL_C_CHAR, 6, true},
      {"null double as text", 4, SQL_C_CHAR, 20, true},
      {"memo", 5, SQL_C_CHAR, 20, false},
      {"memo written through its blob", 6, SQL_C_CHAR, 20, false},
      {"null bytes", 7, SQL_C_BINARY, 4, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(R.Data().NullFlagDecides(R.F(C.Field)), C.FlagDecides);
    struct TRun {
      alignas(8) Byte Data[64];
      SQLLEN Ind;
      TSQLState State;
      TColumnOutcome Out;
      Integer Errors;
    };
    auto Run = [&](bool Flags) {
      TRun Got{};
      std::memset(Got.Data, 0x5A, sizeof Got.Data);
      Got.Ind = -7;
      TBinding B(Fx);
      B.Bind(C.CType, Got.Data, C.BufferLength, &Got.Ind);
      TColumnPlan Plan;
      EXPECT_EQ(B.Plan(R, C.Field, Plan), TSQLState::ssSuccess);
      // The plan itself records whether the flag is enough. It depends on the field and not on
      // Ctx.NullFlags, which is set afterwards.
      EXPECT_EQ(Plan.NullFlag, C.FlagDecides);
      TColumnContext Ctx = B.Context(R.Data());
      Ctx.NullFlags = Flags;
      Got.State = ConvertColumn(Ctx, B.App(), Plan, R.F(C.Field), R.Rec(), 0, true, 0, 1, C.Field + 1, Got.Out);
      Got.Errors = B.Stmt.ErrorCount();
      return Got;
    };
    const TRun Flag = Run(true);
    const TRun Store = Run(false);
    EXPECT_EQ(std::memcmp(Flag.Data, Store.Data, sizeof Flag.Data), 0);
    EXPECT_EQ(Flag.Ind, Store.Ind);
    EXPECT_EQ(Flag.State, Store.State);
    EXPECT_EQ(Flag.Out.IsNull, Store.Out.IsNull);
    EXPECT_EQ(Flag.Out.Written, Store.Out.Written);
    EXPECT_EQ(Flag.Errors, Store.Errors);
    // And the flag read is the one the store keeps.
    if (C.FlagDecides) {
      // The flag is one byte in the record at the offset the store gives, and a nonzero byte means
      // NULL. Memo fields are left out because their flag may differ from the store's answer.
      EXPECT_EQ(static_cast<const Byte *>(R.Rec())[R.Data().NullFlagOffset(R.F(C.Field))] != 0,
                R.Data().GetNull(R.F(C.Field), R.Rec()));
    }
  }
  EXPECT_TRUE(R.Data().GetNull(R.F(2), R.Rec()));
  // M2 was not marked as holding a value, yet the store says so because its blob was written.
  EXPECT_FALSE(R.Data().GetNull(R.F(6), R.Rec()));
}

// Text that fits is copied straight from the record into a text buffer of its width; the
// answer is the store's to the byte: buffer, terminator, length, indicator, state and
// diagnostics, for inline and outside text, UTF-8 and UTF-16 beyond ASCII, exact and odd
// rooms, blanks kept or trimmed, empty values and NULLs with and without an indicator.
TEST(ColumnConversion, DirectTextCopyAnswersAsTheStoreDoes) {
  TDescFixture Fx;
  TRow R({{u"A", dtAStr, 12},
          {u"E", dtExtAStr, 40},
          {u"W", dtWStr, 6},
          {u"V", dtExtWStr, 20},
          {u"C", dtAStr, 8},
          {u"CW", dtWStr, 8},
          {u"Z", dtAStr, 10},
          {u"N", dtAStr, 10},
          {u"NW", dtExtWStr, 10},
          {u"EZ", dtExtAStr, 10},
          {u"WZ", dtExtWStr, 10}});
  // Marks C and CW as fixed-length text, so their blanks follow SetTrimFixedChar while the other
  // text columns follow SetTrimVarChar.
  R.F(4).SetFixed(true);
  R.F(5).SetFixed(true);
  R.PutText(0, "twelve chars");
  R.PutText(1, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end  ");
  R.PutWide(2, u"\u00F1\u20ACx\U0001F600");
  R.PutWide(3, u"wide outside text ");
  R.PutText(4, "ab  ");
  R.PutWide(5, u"\u00E9  ");
  // An empty text is a value and not a NULL: its indicator is to be 0 and not SQL_NULL_DATA.
  R.PutText(6, "");  // N and NW stay NULL
  R.PutText(9, "");
  R.PutWide(10, u"");
  struct TCase {
    const char *Name;
    Integer Field;
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    bool WithIndicator;
    bool Trim;
    // Whether Plan.TextCopy is expected. It is false when the buffer is too small for the column,
    // even if the value might fit, and when UTF-16 has to become narrow text.
    bool Direct;
  };
  const TCase Cases[] = {
      {"ansi, exact room", 0, SQL_C_CHAR, 13, true, false, true},
      {"ansi, more room", 0, SQL_C_CHAR, 60, true, false, true},
      {"ansi as default type", 0, SQL_C_DEFAULT, 13, true, false, true},
      {"ansi, too little room for the column", 0, SQL_C_CHAR, 9, true, false, false},
      {"outside UTF-8 beyond ASCII", 1, SQL_C_CHAR, 41, true, false, true},
      {"outside UTF-8, blanks trimmed", 1, SQL_C_CHAR, 41, true, true, true},
      {"UTF-16 with a pair, exact room", 2, SQL_C_WCHAR, 14, true, false, true},
      {"UTF-16, odd room", 2, SQL_C_WCHAR, 15, true, false, true},
      {"UTF-16 as default type", 2, SQL_C_DEFAULT, 21, true, false, true},
      {"UTF-16 into narrow text", 2, SQL_C_CHAR, 40, true, false, false},
      {"outside UTF-16", 3, SQL_C_WCHAR, 50, true, false, true},
      {"outside UTF-16, trimmed", 3, SQL_C_WCHAR, 50, true, true, true},
      {"fixed text kept", 4, SQL_C_CHAR, 9, true, false, true},
      {"fixed text trimmed", 4, SQL_C_CHAR, 9, true, true, true},
      {"fixed wide text trimmed", 5, SQL_C_WCHAR, 18, true, true, true},
      {"empty text", 6, SQL_C_CHAR, 11, true, true, true},
      {"null with an indicator", 7, SQL_C_CHAR, 11, true, false, true},
      {"null without an indicator", 7, SQL_C_CHAR, 11, false, false, true},
      {"outside wide null", 8, SQL_C_WCHAR, 22, true, false, true},
      {"outside empty text", 9, SQL_C_CHAR, 11, true, true, true},
      {"outside empty wide text", 10, SQL_C_WCHAR, 22, true, false, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Trimming is a setting of the store that all cases share, so it is set anew for each case,
    // before both of its runs.
    R.Data().SetTrimFixedChar(C.Trim);
    R.Data().SetTrimVarChar(C.Trim);
    struct TRun {
      alignas(8) Byte Data[80];
      SQLLEN Ind;
      TSQLState State;
      TColumnOutcome Out;
      Integer Errors;
    };
    // Both runs get the same plan; only Ctx.NullFlags decides whether the direct way may be used
    // or the store is asked.
    auto Run = [&](bool Flags) {
      TRun Got{};
      std::memset(Got.Data, 0x5A, sizeof Got.Data);
      Got.Ind = -7;
      TBinding B(Fx);
      B.Bind(C.CType, Got.Data, C.BufferLength, C.WithIndicator ? &Got.Ind : nullptr);
      TColumnPlan Plan;
      EXPECT_EQ(B.Plan(R, C.Field, Plan), TSQLState::ssSuccess);
      EXPECT_EQ(Plan.TextCopy, C.Direct);
      TColumnContext Ctx = B.Context(R.Data());
      Ctx.NullFlags = Flags;
      Got.State = ConvertColumn(Ctx, B.App(), Plan, R.F(C.Field), R.Rec(), 0, true, 0, 1, C.Field + 1, Got.Out);
      Got.Errors = B.Stmt.ErrorCount();
      return Got;
    };
    const TRun Direct = Run(true);
    const TRun Store = Run(false);
    EXPECT_EQ(std::memcmp(Direct.Data, Store.Data, sizeof Direct.Data), 0);
    EXPECT_EQ(Direct.Ind, Store.Ind);
    EXPECT_EQ(Direct.State, Store.State);
    EXPECT_EQ(Direct.Out.IsNull, Store.Out.IsNull);
    EXPECT_EQ(Direct.Out.Written, Store.Out.Written);
    EXPECT_EQ(Direct.Errors, Store.Errors);
  }
  // The answers themselves, so both routes cannot be wrong alike.
  R.Data().SetTrimFixedChar(true);
  R.Data().SetTrimVarChar(false);
  struct TValue {
    Integer Field;
    SQLSMALLINT CType;
    std::string Bytes;
    SQLLEN Length;
  };
  // Bytes includes the terminator and Length does not. The wide text is written as little-endian
  // units, the emoji being the pair D83D DE00, and its size of 12 is given because the literal
  // contains zero bytes. The UTF-8 text counts 20 bytes for fewer characters.
  const TValue Values[] = {
      {1, SQL_C_CHAR, std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end  ") + '\0', 20},
      {2, SQL_C_WCHAR, std::string("\xF1\x00\xAC\x20x\x00\x3D\xD8\x00\xDE\x00\x00", 12), 10},
      {4, SQL_C_CHAR, std::string("ab\0", 3), 2},
      {7, SQL_C_CHAR, "", SQL_NULL_DATA},
  };
  for (const TValue &V : Values) {
    SCOPED_TRACE(V.Field);
    alignas(8) char Buffer[64];
    std::memset(Buffer, 0x5A, sizeof Buffer);
    SQLLEN Ind = -7;
    TBinding B(Fx);
    B.Bind(V.CType, Buffer, sizeof Buffer, &Ind);
    TColumnPlan Plan;
    ASSERT_EQ(B.Plan(R, V.Field, Plan), TSQLState::ssSuccess);
    ASSERT_TRUE(Plan.TextCopy);
    TColumnContext Ctx = B.Context(R.Data());
    Ctx.NullFlags = true;
    TColumnOutcome Out;
    EXPECT_EQ(ConvertColumn(Ctx, B.App(), Plan, R.F(V.Field), R.Rec(), 0, true, 0, 1, V.Field + 1, Out),
              TSQLState::ssSuccess);
    EXPECT_EQ(Ind, V.Length);
    // For the NULL the expected text is empty, so nothing of the buffer is compared and the
    // indicator alone decides.
    EXPECT_EQ(std::string(Buffer, V.Bytes.size()), V.Bytes);
  }
}

// A decimal as text is written in one pass when its text fits, to the byte as its converter
// writes it: leading zeros and trailing zero decimals dropped, then the column's decimals,
// no sign for zero, under a caller's separator; text that does not fit, a broken value or a
// separator beyond ASCII keeps to the converter, with its cut states.
TEST(ColumnConversion, DecimalTextAnswersAsItsConverterDoes) {
  TDescFixture Fx;
  // Builds a decimal by hand, for forms that parsing a text might not give. Digits are packed two
  // to a byte, high half first; the sign is bit 0x80 of SignPlaces and the low bits count the
  // decimals. Five digits 12 34 50 with 2 places are 123.45, the last half byte being unused.
  const auto Bcd = [](Byte Precision, Byte SignPlaces, std::initializer_list<Byte> Packed) {
    TBcd B{};
    B.Precision = Precision;
    B.SignSpecialPlaces = SignPlaces;
    std::copy(Packed.begin(), Packed.end(), B.Fraction);
    return B;
  };
  struct TValue {
    const char *Name;
    TBcd Value;
    Word Scale;
  };
  const TValue Values[] = {
      {"1.2345 of scale 4", StrToBcd(u"1.2345"), 4},
      {"2.469 of scale 4", StrToBcd(u"2.4690"), 4},
      {"negative with leading zeros", Bcd(8, 0x80 | 4, {0x00, 0x12, 0x30, 0x50}), 4},
      {"negative zero", Bcd(6, 0x80 | 2, {0x00, 0x00, 0x00}), 2},
      {"zero without digits", Bcd(0, 0, {}), 4},
      {"zero without digits, no scale", Bcd(0, 0, {}), 0},
      {"integer, no scale", StrToBcd(u"-98765432109876"), 0},
      {"more places than the scale", StrToBcd(u"0.000001"), 2},
      {"fewer places than the scale", StrToBcd(u"7.5"), 6},
      {"thirty-eight digits", StrToBcd(u"-1234567890123456789012345678.9012345678"), 10},
      {"odd digit count", Bcd(5, 2, {0x12, 0x34, 0x50}), 2},
      {"a nibble above 9", Bcd(4, 1, {0x1A, 0x20}), 1},
      {"more places than digits", Bcd(2, 5, {0x12}), 2},
  };
  struct TTarget {
    SQLSMALLINT CType;
    SQLLEN BufferLength;
  };
  // The sizes are chosen around "1.2345", which needs 7 bytes with its terminator or 14 as wide
  // text: exact room, one byte more, too little, and room for the terminator alone.
  const TTarget Targets[] = {{SQL_C_CHAR, 60}, {SQL_C_CHAR, 8},    {SQL_C_CHAR, 7},   {SQL_C_CHAR, 3},
                             {SQL_C_CHAR, 1},  {SQL_C_WCHAR, 120}, {SQL_C_WCHAR, 15}, {SQL_C_WCHAR, 14},
                             {SQL_C_WCHAR, 2}, {SQL_C_DEFAULT, 60}};
  TFormatSettings Comma = FixedFormatSettings();
  Comma.DecimalSeparator = u',';
  TFormatSettings Wide = FixedFormatSettings();
  // This separator takes two bytes in UTF-8, so the length of the text in bytes is no longer its
  // number of characters.
  Wide.DecimalSeparator = u'\u066B';
  const TFormatSettings *Settings[] = {&FixedFormatSettings(), &Comma, &Wide};
  for (const TValue &V : Values) {
    TRow R({{u"D", dtFMTBCD}});
    // The scale belongs to the field and decides how many decimals are written, so each value gets
    // a row of its own.
    R.F(0).SetScale(V.Scale);
    R.Put(0, &V.Value, sizeof V.Value);
    for (const TTarget &T : Targets) {
      for (const TFormatSettings *FS : Settings) {
        SCOPED_TRACE(testing::Message() << V.Name << ", C type " << T.CType << ", room " << T.BufferLength
                                        << ", separator " << int(FS->DecimalSeparator));
        alignas(8) Byte Got[128];
        alignas(8) Byte Want[128];
        std::memset(Got, 0x5A, sizeof Got);
        std::memset(Want, 0x5A, sizeof Want);
        SQLLEN Ind = -7;
        TBinding B(Fx);
        B.Bind(T.CType, Got, T.BufferLength, &Ind);
        TColumnPlan Plan;
        ASSERT_EQ(B.Plan(R, 0, Plan), TSQLState::ssSuccess);
        ASSERT_NE(Plan.Converter, nullptr);
        TColumnContext Ctx = B.Context(R.Data());
        Ctx.FormatSettings = FS;
        Ctx.NullFlags = true;
        TColumnOutcome Out;
        const TSQLState State = ConvertColumn(Ctx, B.App(), Plan, R.F(0), R.Rec(), 0, true, 0, 1, 1, Out);
        // The converter itself, handed the value as the conversion hands it.
        TConvertInfo CI;
        CI.StringHeap = &R.Data().StringHeap();
        CI.Source = static_cast<Byte *>(R.Rec()) + R.F(0).DataOffset();
        CI.SourceLen = R.F(0).Length();
        CI.SourceScale = V.Scale;
        alignas(2) Byte Tiny[2] = {0x5A, 0x5A};
        const bool Scratch =
            (Plan.DestType == dtAStr && T.BufferLength < 1) || (Plan.DestType == dtWStr && T.BufferLength < 2);
        CI.Dest = Scratch ? Tiny : Want;
        // The converter gets the length the plan worked out and not the raw buffer length, just as
        // the conversion under test does.
        CI.DestLen = static_cast<Integer>(Plan.DefLength);
        CI.IgnoreConvertErrors = true;
        CI.FormatSettingsPtr = FS;
        const TConvertStatus Status = Plan.Converter->GetDataConverter()(CI);
        EXPECT_EQ(State, ConvertStatusToSQLState(Status));
        // After an error the buffer contents and lengths are not compared, only the state.
        // Truncation is a warning, so cut text still goes through the checks below.
        if (IsErrorState(State)) {
          continue;
        }
        EXPECT_EQ(std::memcmp(Got, Want, sizeof Got), 0);
        // The converter counts wide text in units while the indicator is in bytes, hence the
        // factor of 2.
        EXPECT_EQ(Ind, Plan.DestType == dtWStr ? SQLLEN(CI.SourceLen) * 2 : SQLLEN(CI.SourceLen));
        // A negative DestLen from the converter counts as nothing written.
        EXPECT_EQ(Out.Written, CI.DestLen < 0 ? 0 : CI.DestLen);
      }
    }
  }
  // The text itself, so both cannot be wrong alike.
  TRow R({{u"D", dtFMTBCD}});
  R.F(0).SetScale(4);
  const TBcd Value = Bcd(8, 0x80 | 4, {0x00, 0x12, 0x30, 0x50});
  R.Put(0, &Value, sizeof Value);
  char Buffer[32];
  SQLLEN Ind = 0;
  TBinding B(Fx);
  B.Bind(SQL_C_CHAR, Buffer, sizeof Buffer, &Ind);
  TColumnPlan Plan;
  ASSERT_EQ(B.Plan(R, 0, Plan), TSQLState::ssSuccess);
  TColumnOutcome Out;
  EXPECT_EQ(ConvertColumn(B.Context(R.Data()), B.App(), Plan, R.F(0), R.Rec(), 0, true, 0, 1, 1, Out),
            TSQLState::ssSuccess);
  // The digits 0012 3050 with 4 places lose the two leading zeros and the last zero, giving
  // 12.305, and are then filled up to the column's 4 decimals. With sign and point that makes 8
  // characters.
  EXPECT_STREQ(Buffer, "-12.3050");
  EXPECT_EQ(Ind, 8);
}

// C types that leave the sign open become unsigned for an unsigned column and signed for other
// numeric columns, floating point and decimals included. With a text column the type stays as it
// was, and a type that is not an integer passes through unchanged.
TEST(ColumnConversion, UntypedIntegersTakeTheColumnsSign) {
  struct TCase {
    SQLSMALLINT CType;
    Word DataType;
    SQLSMALLINT Expected;
  };
  const TCase Cases[] = {
      {SQL_C_LONG, dtInt32, SQL_C_SLONG},         {SQL_C_LONG, dtUInt32, SQL_C_ULONG},
      {SQL_C_SHORT, dtFloat, SQL_C_SSHORT},       {SQL_C_SHORT, dtUInt16, SQL_C_USHORT},
      {SQL_C_TINYINT, dtInt8, SQL_C_STINYINT},    {SQL_C_TINYINT, dtUInt8, SQL_C_UTINYINT},
      {SQL_BIGINT, dtODBCNumeric, SQL_C_SBIGINT}, {SQL_BIGINT, dtUInt64, SQL_C_UBIGINT},
      {SQL_C_LONG, dtAStr, SQL_C_LONG},           {SQL_C_CHAR, dtInt32, SQL_C_CHAR},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.CType << " " << C.DataType);
    EXPECT_EQ(ResolveIntegerCType(C.CType, C.DataType), C.Expected);
  }
}

}  // namespace
}  // namespace qn
