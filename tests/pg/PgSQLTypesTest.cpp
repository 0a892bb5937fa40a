// The type cache: type-modifier decoding, OID to internal code and back, the field
// layout of result columns under the options, and the cached type objects with their
// negative entries, behind a fake catalogue.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "pg/PgClasses.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgSQLTypes.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// A connection whose catalogue is a table of types by OID and by schema and name. It
// counts the catalogue queries and the swap connections handed out.
class TFakeTypesConnection : public TPgTypesConnection {
 public:
  // A catalogue entry of the fake. Desc is handed back whole by a look-up that succeeds, and Kind
  // must equal the first character of the DATATYPE_TYPE restriction for the entry to match.
  struct TType {
    char Kind;  // 'c' composite, 'd' domain, 'b' base
    TPgDataTypeDesc Desc;
  };

  // GetTypesOptions returns this member by reference, so a test can switch an option after
  // TPgSQLTypes has been built and see it act on the next call.
  TPgTypesOptions Options;
  // Setting this to false sends descriptions to a swap connection, even with MultipleConnections
  // off.
  bool Ready = true;
  bool Fail = false;
  std::map<Cardinal, TType> Types;
  // Restriction texts in the order they arrived, including those of failed look-ups and those made
  // on a swap connection, which reach this list through Parent.
  std::vector<String> Queries;
  Integer SwapsTaken = 0;
  Integer SwapsReturned = 0;
  // Null on the connection a test creates and set on its swap connections. It is not owned, so the
  // parent has to outlive the swap.
  TFakeTypesConnection *Parent = nullptr;

  const TPgTypesOptions &GetTypesOptions() const override { return Options; }
  bool IsReadyForQuery() const override { return Ready; }
  // The swap gets copies of Types and Fail as they are at this moment, so both must be set before
  // the call that needs them. Options and Ready keep their defaults on the swap. The caller owns
  // the result until it passes it to ReleaseSwapConnection.
  TPgTypesConnection *GetSwapConnection() override {
    ++SwapsTaken;
    auto *Swap = new TFakeTypesConnection();
    Swap->Types = Types;
    Swap->Fail = Fail;
    Swap->Parent = this;
    return Swap;
  }
  // Ends the life of a connection made by GetSwapConnection and nulls the caller's pointer, so it
  // can't be used again. Comparing SwapsReturned with SwapsTaken shows whether a swap was kept,
  // for instance when a query threw.
  void ReleaseSwapConnection(TPgTypesConnection *&Connection) override {
    ++SwapsReturned;
    delete Connection;
    Connection = nullptr;
  }
  // Both schema getters answer the schema that AddType gives its types, so a name without a
  // schema, such as address, finds public.address.
  String GetCachedSchema() override { return u"public"; }
  String GetCurrentSchema() override { return u"public"; }

  // Searches Types for an entry of the wanted kind. When an OID is given it decides alone and a
  // DATATYPE_NAME beside it is ignored; schema and name count only without an OID. Desc is left
  // untouched when nothing matches.
  bool DescribeDataType(StringView Restrictions, TPgDataTypeDesc &Desc) override {
    (Parent != nullptr ? Parent : this)->Queries.emplace_back(Restrictions);
    // The throw comes after the query has been recorded, so a failed look-up still shows in
    // Queries.
    if (Fail) {
      throw Exception("connection lost");
    }
    const String Text(Restrictions);
    // Value trims the text, so the restriction "b " with its trailing blank is compared as "b".
    const String Kind = Value(Text, u"DATATYPE_TYPE");
    for (const auto &[Oid, T] : Types) {
      const String OidText = Value(Text, u"DATATYPE_OID");
      const bool ByOid = !OidText.empty() && UIntToStr(Oid) == OidText;
      const bool ByName = OidText.empty() && Value(Text, u"DATATYPE_NAME") == T.Desc.Name &&
                          Value(Text, u"DATATYPE_SCHEMA") == T.Desc.Schema;
      if ((ByOid || ByName) && !Kind.empty() && Kind[0] == T.Kind) {
        Desc = T.Desc;
        return true;
      }
    }
    return false;
  }

  // A composite gets a table OID one above its own, 20000 giving 20001, while other kinds get 0.
  // BaseOid matters for domains and may be the OID of another domain. Adding the same OID again
  // replaces the entry.
  void AddType(Cardinal Oid, char Kind, const char16_t *Name, Cardinal BaseOid = 0) {
    Types[Oid] = TType{Kind, TPgDataTypeDesc{Oid, Kind == 'c' ? Oid + 1 : 0, BaseOid, u"public", Name}};
  }

 private:
  // Value: the first line Name=... of the restrictions.
  static String Value(const String &Text, StringView Name) {
    size_t Pos = 0;
    // After the last line End is the text size, so Pos becomes size + 2 and the loop ends. An
    // empty text takes one pass over an empty line and yields an empty result.
    while (Pos <= Text.size()) {
      size_t End = Text.find(u"\r\n", Pos);
      if (End == String::npos) {
        End = Text.size();
      }
      const StringView Line = StringView(Text).substr(Pos, End - Pos);
      // The size test comes first because it keeps the index of the '=' inside the line. Requiring
      // '=' right after the name stops a name from matching a longer one that begins the same way.
      if (Line.size() > Name.size() && Line.substr(0, Name.size()) == Name && Line[Name.size()] == u'=') {
        return Trim(Line.substr(Name.size() + 1));
      }
      Pos = End + 2;
    }
    return String();
  }
};

// Character lengths are stored with 4 added: 259 gives 255, and 2, being less than 4, gives 0.
// Numeric modifiers hold the precision in the upper 16 bits and the scale in the lower 16, again
// with 4 added, so (12 << 16) + 2 + 4 gives 12 and 2. A time type without a usable precision falls
// back to scale 6.
TEST(PgSQLTypes, DecodesTypeModifiers) {
  const struct {
    Cardinal Oid;
    Integer TypeMod;
    Integer Length, Scale;
  } Cases[] = {
      {1043, 259, 255, 0},
      {1042, 14, 10, 0},
      {1043, -1, 0, 0},
      {1043, 2, 0, 0},
      {1083, 0, 0, 6},
      {1114, 3, 0, 3},
      {1184, -1, 0, 6},
      {1266, 6, 0, 6},
      {1560, 8, 8, 0},
      {1562, -1, 0, 0},
      {1700, (12 << 16) + 2 + 4, 12, 2},
      {1700, -1, 0, 0},
      {1700, (5 << 16) + 65534 + 4 - 65536 + 65536, 5, 65534},
      {23, 77, 0, 0},
  };
  for (const auto &C : Cases) {
    // Several rows share an OID, so the trace joins it with the modifier: 1043 with 259 prints
    // 1043259.
    SCOPED_TRACE(C.Oid * 1000 + C.TypeMod);
    // Neither start value is an expected result, so an output that DecodeTypeLength leaves unset
    // fails instead of passing as 0.
    Integer Length = -9;
    Integer Scale = -9;
    TPgSQLTypes::DecodeTypeLength(C.Oid, C.TypeMod, Length, Scale);
    EXPECT_EQ(Length, C.Length);
    EXPECT_EQ(Scale, C.Scale);
  }
}

// The subtype refines the choice: dtInt32 alone gives 23, with dtPgOID 26. Unsigned kinds move to
// a wider integer, dtUInt16 to 23 and dtUInt32 to 20, while dtUInt64 falls to 1043 like the other
// kinds at the end of the table.
TEST(PgSQLTypes, ParametersMapToTypeOIDs) {
  const struct {
    Word DataType, SubDataType;
    Integer Oid;
  } Cases[] = {
      {0, 0, 705},
      {dtInt8, 0, 21},
      {dtUInt8, 0, 21},
      {dtInt32, 0, 23},
      {dtInt32, dtPgOID, 26},
      {dtUInt16, 0, 23},
      {dtUInt32, 0, 20},
      {dtFloat, 0, 701},
      {dtCurrency, 0, 790},
      {dtFMTBCD, 0, 1700},
      {dtPgNumericUnconstrained, 0, 1700},
      {dtODBCDate, 0, 1082},
      {dtTime, dtPgTimeTZ, 1266},
      {dtODBCTime, 0, 1083},
      {dtPgTimeTZ, 0, 1266},
      {dtDateTime, dtPgTimeStampTZ, 1184},
      {dtPgTimeStamp, 0, 1114},
      {dtPgTimeStampTZ, 0, 1184},
      {dtBlob, 0, 17},
      {dtWideMemo, 0, 25},
      {dtGuid, 0, 2950},
      {dtCursor, 0, 1790},
      {dtPgLargeObject, 0, 26},
      {dtPgInterval, 0, 1186},
      {dtPgBox, 0, 603},
      {dtPgPath, 0, 602},
      {dtPgLine, 0, 628},
      {dtSingle, 0, 1043},
      {dtBytes, 0, 1043},
      {dtPgGis, 0, 1043},
      {dtSQLTimeStamp, 0, 1043},
      {dtUInt64, 0, 1043},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.DataType);
    EXPECT_EQ(TPgSQLTypes::DataTypeToOID(C.DataType, C.SubDataType), C.Oid);
  }
}

// The tables below fill this by position, and the flags stand in the order in which Detect passes
// them on. Inserting or reordering a flag would silently switch on a different option in those
// rows. A TypeMod of -1 means the column has no modifier.
struct TColumn {
  Cardinal Oid;
  Integer TypeMod = -1;
  bool LongStrings = false;
  bool FlatBuffers = false;
  bool OIDAsInt = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  bool CursorAsString = false;
  bool UnknownAsString = false;
  bool FieldsAsText = false;
};

// Expected layouts are also written by position, as data type, subtype, length, scale, size and
// fixed, so the field order must stay as it is.
struct TLayout {
  Word DataType = 0;
  Word SubDataType = 0;
  Integer Length = 0;
  Integer Scale = 0;
  Integer Size = 0;
  bool Fixed = false;
};

// Runs the two steps for a column: the modifier is decoded into a length and a scale, then
// DetectDataType turns them into the field layout. L.Scale is both input and output of the second
// step, which may change it, as with scale 65534 becoming 0. Connection-wide options come from the
// connection behind Types, not from C. A null Fetch means no mapping rule applies.
TLayout Detect(TPgSQLTypes &Types, const TColumn &C, const TFetchConverter *Fetch = nullptr) {
  TLayout L;
  Integer DBLength = 0;
  TPgSQLTypes::DecodeTypeLength(C.Oid, C.TypeMod, DBLength, L.Scale);
  // DetectDataType needs somewhere to put the type object, which is dropped here; a test that
  // wants the object calls DetectDataType itself.
  TObjectType *Obj = nullptr;
  Types.DetectDataType(C.Oid, Fetch, L.DataType, L.SubDataType, DBLength, L.Length, L.Scale, L.Size, L.Fixed, Obj,
                       C.LongStrings, C.FlatBuffers, C.OIDAsInt, C.EnableBCD, C.EnableFMTBCD, C.CursorAsString,
                       C.UnknownAsString, C.FieldsAsText);
  return L;
}

// Compares with EXPECT, so one run shows each field that differs. Failures are reported at these
// lines, which is why the table loop sets a SCOPED_TRACE naming its case.
void ExpectLayout(const TLayout &Got, const TLayout &Want) {
  EXPECT_EQ(Got.DataType, Want.DataType);
  EXPECT_EQ(Got.SubDataType, Want.SubDataType);
  EXPECT_EQ(Got.Length, Want.Length);
  EXPECT_EQ(Got.Scale, Want.Scale);
  EXPECT_EQ(Got.Size, Want.Size);
  EXPECT_EQ(Got.Fixed, Want.Fixed);
}

// Builds a numeric type modifier: Numeric(12, 2) is 786432 + 2 + 4 = 786438. With a scale of 65534
// the added 4 carries into the upper half, so the 4 has to be subtracted before the halves are
// split.
constexpr Integer Numeric(Integer P, Integer S) { return (P << 16) + S + 4; }

// Strings kept in the row take their length plus 3 bytes, 31 giving 34; dtExtAStr takes 10 and
// dtMemo 8. A varchar moves from the row to dtExtAStr at 32 and to dtMemo at 256, unless
// LongStrings raises that limit, as for 300. FlatBuffers keeps 32 in the row with 35 bytes.
// numeric(12,2) as text gets length 12 + 2 = 14 and so size 17.
TEST(PgSQLTypes, StringColumnLayouts) {
  TFakeTypesConnection Conn;
  TPgSQLTypes Types(Conn);
  const struct {
    const char *Name;
    TColumn Column;
    TLayout Layout;
  } Cases[] = {
      {"varchar", {1043}, {dtMemo, dtAStr, 0, 0, 8, false}},
      {"varchar unknown-as-string",
       {1043, -1, true, false, false, false, false, false, true},
       {dtExtAStr, dtAStr, 8191, 0, 10, false}},
      {"varchar unknown-as-string flat",
       {1043, -1, true, true, false, false, false, false, true},
       {dtAStr, dtAStr, 8191, 0, 8194, false}},
      {"varchar(255)", {1043, 259}, {dtExtAStr, dtAStr, 255, 0, 10, false}},
      {"varchar(256)", {1043, 260}, {dtMemo, dtAStr, 256, 0, 8, false}},
      {"varchar(70000) long", {1043, 70004, true}, {dtMemo, dtAStr, 0, 0, 8, false}},
      {"varchar(300) long", {1043, 304, true}, {dtExtAStr, dtAStr, 300, 0, 10, false}},
      {"varchar(31)", {1043, 35}, {dtAStr, dtAStr, 31, 0, 34, false}},
      {"varchar(32)", {1043, 36}, {dtExtAStr, dtAStr, 32, 0, 10, false}},
      {"varchar(32) flat", {1043, 36, false, true}, {dtAStr, dtAStr, 32, 0, 35, false}},
      {"bpchar(40)", {1042, 44}, {dtAStr, dtFixedChar, 40, 0, 43, true}},
      {"bpchar(40) unknown-as-string",
       {1042, 44, false, false, false, false, false, false, true},
       {dtExtAStr, dtFixedChar, 40, 0, 10, true}},
      {"text", {25}, {dtMemo, dtMemo, 0, 0, 8, false}},
      {"name", {19}, {dtAStr, dtPgName, 63, 0, 66, false}},
      {"char", {18}, {dtAStr, dtPgChar, 1, 0, 4, false}},
      {"void", {2278}, {dtAStr, dtPgVoid, 0, 0, 3, false}},
      {"uuid", {2950}, {dtGuid, dtGuid, 38, 0, 41, false}},
      {"refcursor", {1790}, {dtCursor, dtCursor, 63, 0, 8, false}},
      {"refcursor as string",
       {1790, -1, false, false, false, false, false, true},
       {dtAStr, dtCursor, 63, 0, 66, false}},
      {"bit(8)", {1560, 8}, {dtAStr, dtPgBit, 8, 0, 11, false}},
      {"json", {114}, {dtMemo, 0, 0, 0, 8, false}},
      {"json unknown-as-string",
       {114, -1, true, false, false, false, false, false, true},
       {dtExtAStr, 0, 8191, 0, 10, false}},
      {"jsonb", {3802}, {dtMemo, dtPgJsonb, 0, 0, 8, false}},
      {"int4 as text",
       {23, -1, false, false, false, false, false, false, false, true},
       {dtMemo, dtInt32, 0, 0, 8, false}},
      {"numeric(12,2) as text",
       {1700, Numeric(12, 2), false, false, false, false, false, false, false, true},
       {dtAStr, dtPgNumeric, 14, 2, 17, false}},
      {"interval", {1186}, {dtPgInterval, dtPgInterval, 0, 0, 8, false}},
      {"point", {600}, {dtMemo, dtPgPoint, 0, 0, 8, false}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    ExpectLayout(Detect(Types, C.Column), C.Layout);
  }
  // These types are resolved without the catalogue, so opening an ordinary result costs no extra
  // query.
  EXPECT_EQ(Conn.Queries.size(), 0u);
}

TEST(PgSQLTypes, ConnectionOptionsSteerTheLayout) {
  TFakeTypesConnection Conn;
  TPgSQLTypes Types(Conn);
  // Conn is shared by the whole test, so the options that would alter later string checks are put
  // back after their block.
  Conn.Options.UseUnicode = true;
  ExpectLayout(Detect(Types, {1043}), {dtWideMemo, dtWStr, 0, 0, 8, false});
  // The subtype differs between the two varchar forms: with a length it stays dtAStr, without one
  // it becomes dtWStr, as in the check before.
  ExpectLayout(Detect(Types, {1043, 36}), {dtExtWStr, dtAStr, 32, 0, 10, false});
  // A wide string in the row needs two bytes a character: (10 + 1) * 2 + 2 = 24, against 13 for
  // the narrow form.
  ExpectLayout(Detect(Types, {1043, 14}), {dtWStr, dtAStr, 10, 0, 24, false});
  ExpectLayout(Detect(Types, {25}), {dtWideMemo, dtMemo, 0, 0, 8, false});
  ExpectLayout(Detect(Types, {3802}), {dtWideMemo, dtPgJsonb, 0, 0, 8, false});
  Conn.Options.UseUnicode = false;

  // CharLength multiplies the declared length before the limits are applied. Modifier 104 means
  // 100 characters, hence 300, which is past 255 and becomes a memo; modifier 14 means 10, hence
  // 30, which stays in the row with 33 bytes.
  Conn.Options.CharLength = 3;
  ExpectLayout(Detect(Types, {1043, 104}), {dtMemo, dtAStr, 300, 0, 8, false});
  ExpectLayout(Detect(Types, {1043, 14}), {dtAStr, dtAStr, 30, 0, 33, false});
  Conn.Options.CharLength = 1;

  Conn.Options.RedshiftConnection = true;
  ExpectLayout(Detect(Types, {19}), {dtAStr, dtPgName, 127, 0, 130, false});
  Conn.Options.RedshiftConnection = false;

  Conn.Options.IntervalAsString = true;
  EXPECT_EQ(Detect(Types, {1186}).DataType, dtMemo);
  Conn.Options.EnableGeometrics = true;
  ExpectLayout(Detect(Types, {600}), {dtPgPoint, dtPgPoint, 0, 0, 8, false});
  ExpectLayout(Detect(Types, {628}), {dtPgLine, dtPgLine, 0, 0, 8, false});

  const struct {
    Cardinal Oid;
    Word Plain;
    Word WithObjects;
  } Times[] = {{1082, dtDate, dtPgDate},
               {1083, dtTime, dtPgTime},
               {1266, dtTime, dtPgTime},
               {1114, dtDateTime, dtPgTimeStamp},
               {1184, dtDateTime, dtPgTimeStamp}};
  for (const auto &T : Times) {
    SCOPED_TRACE(T.Oid);
    // Set in each pass because the pass before leaves the option on. The types with and without a
    // time zone share a data type in both modes.
    Conn.Options.EnablePgTimeStamps = false;
    EXPECT_EQ(Detect(Types, {T.Oid}).DataType, T.Plain);
    Conn.Options.EnablePgTimeStamps = true;
    EXPECT_EQ(Detect(Types, {T.Oid}).DataType, T.WithObjects);
  }
  EXPECT_EQ(Detect(Types, {1083, 0}).Scale, 6);
  EXPECT_EQ(Detect(Types, {1114, 3}).Scale, 3);

  EXPECT_EQ(Detect(Types, {26, -1, false, false, true}).DataType, dtInt32);
  EXPECT_EQ(Detect(Types, {26}).DataType, dtPgLargeObject);
  // Here the data type says how the value is stored, while the subtype keeps which server type it
  // came from.
  EXPECT_EQ(Detect(Types, {700}).DataType, dtFloat);
  EXPECT_EQ(Detect(Types, {700}).SubDataType, dtPgReal);
  EXPECT_EQ(Detect(Types, {16}).DataType, dtBool);
  EXPECT_EQ(Detect(Types, {17}).DataType, dtBlob);
  EXPECT_EQ(Detect(Types, {790}).DataType, dtCurrency);
}

TEST(PgSQLTypes, NumericColumnLayouts) {
  TFakeTypesConnection Conn;
  TPgSQLTypes Types(Conn);
  // Sets just the two BCD flags, leaving the other column options off, so a layout depends on
  // these flags, the modifier and the connection's options.
  auto Column = [](Integer TypeMod, bool BCD, bool FMTBCD) {
    TColumn C{1700, TypeMod};
    C.EnableBCD = BCD;
    C.EnableFMTBCD = FMTBCD;
    return C;
  };
  // With both flags on, numeric(11,2) goes to dtFMTBCD although 11 and 2 are each below these
  // limits; with EnableBCD alone it stays dtBCD.
  Conn.Options.BCDPrecision = 12;
  Conn.Options.BCDScale = 4;
  ExpectLayout(Detect(Types, Column(Numeric(10, 2), true, false)), {dtBCD, dtPgNumeric, 10, 2, 8, false});
  ExpectLayout(Detect(Types, Column(Numeric(11, 2), true, true)), {dtFMTBCD, dtPgNumeric, 11, 2, 34, false});
  ExpectLayout(Detect(Types, Column(Numeric(11, 2), true, false)), {dtBCD, dtPgNumeric, 11, 2, 8, false});
  // With the limits at 0 the formats' own caps show: dtFMTBCD cuts precision 40 to 38, and dtBCD
  // cuts precision 30 to 18 and scale 6 to 4. Without a modifier dtFMTBCD reports precision 0 and
  // scale 6.
  Conn.Options.BCDPrecision = 0;
  Conn.Options.BCDScale = 0;
  ExpectLayout(Detect(Types, Column(Numeric(40, 35), false, true)), {dtFMTBCD, dtPgNumeric, 38, 35, 34, false});
  ExpectLayout(Detect(Types, Column(Numeric(38, 10), false, true)), {dtFMTBCD, dtPgNumeric, 38, 10, 34, false});
  ExpectLayout(Detect(Types, Column(Numeric(20, 5), false, true)), {dtFMTBCD, dtPgNumeric, 20, 5, 34, false});
  ExpectLayout(Detect(Types, Column(-1, false, true)), {dtFMTBCD, dtPgNumeric, 0, 6, 34, false});
  ExpectLayout(Detect(Types, Column(Numeric(30, 2), true, false)), {dtBCD, dtPgNumeric, 18, 2, 8, false});
  ExpectLayout(Detect(Types, Column(Numeric(10, 6), true, false)), {dtBCD, dtPgNumeric, 10, 4, 8, false});
  ExpectLayout(Detect(Types, Column(Numeric(10, 2), false, false)), {dtFloat, dtPgNumeric, 10, 2, 8, false});
  // A negative scale reads as a large unsigned one.
  ExpectLayout(Detect(Types, Column(Numeric(5, 65534), false, false)), {dtFloat, dtPgNumeric, 5, 0, 8, false});
  ExpectLayout(Detect(Types, Column(Numeric(5, 65534), false, true)), {dtFMTBCD, dtPgNumeric, 5, 0, 34, false});
  // From here the connection's options act while the column flags are off. They are switched on
  // one after another and stay on, which pins their rank: EnableFMTBCD wins over EnableBCD, and
  // EnableNumerics over both.
  Conn.Options.EnableBCD = true;
  EXPECT_EQ(Detect(Types, Column(Numeric(10, 2), false, false)).DataType, dtBCD);
  Conn.Options.EnableFMTBCD = true;
  EXPECT_EQ(Detect(Types, Column(Numeric(10, 2), false, false)).DataType, dtFMTBCD);
  Conn.Options.EnableNumerics = true;
  ExpectLayout(Detect(Types, Column(-1, false, false)), {dtPgNumeric, dtPgNumericUnconstrained, 0, 0, 8, false});
  ExpectLayout(Detect(Types, Column(Numeric(10, 2), false, false)), {dtPgNumeric, dtPgNumeric, 10, 2, 8, false});
}

// A rule's target is a request, not the final kind. numeric(4,0) mapped to dtInt64 is stored in a
// dtInt16 of 2 bytes, numeric(40,35) mapped to dtBCD becomes dtFMTBCD, and an unbounded varchar
// mapped to dtAStr stays a dtMemo.
TEST(PgSQLTypes, MappingRulesChooseTheStoredKind) {
  TFakeTypesConnection Conn;
  TPgSQLTypes Types(Conn);
  const TConverterManager &M = PgConverterManager();
  ExpectLayout(Detect(Types, {1700, Numeric(4, 0)}, M.DetectFetchConverter(dbPgNumeric, 4, 0, dtInt64)),
               {dtInt16, dtPgNumeric, 4, 0, 2, false});
  ExpectLayout(Detect(Types, {1700, Numeric(14, 4)}, M.DetectFetchConverter(dbPgNumeric, 14, 4, dtBCD)),
               {dtBCD, dtPgNumeric, 14, 4, 8, false});
  ExpectLayout(Detect(Types, {1700, Numeric(40, 35)}, M.DetectFetchConverter(dbPgNumeric, 40, 35, dtBCD)),
               {dtFMTBCD, dtPgNumeric, 38, 35, 34, false});
  ExpectLayout(Detect(Types, {1043, 14}, M.DetectFetchConverter(dbPgCharacterVarying, 10, 0, dtWStr)),
               {dtWStr, dtAStr, 10, 0, 24, false});
  ExpectLayout(Detect(Types, {1043}, M.DetectFetchConverter(dbPgCharacterVarying, 0, 0, dtAStr)),
               {dtMemo, dtAStr, 0, 0, 8, false});
  // The rule asks for dtPgTimeStamp, but the column's time zone is kept and the result is
  // dtPgTimeStampTZ.
  ExpectLayout(Detect(Types, {1184}, M.DetectFetchConverter(dbPgTimeStampWithTimeZone, 0, 6, dtPgTimeStamp)),
               {dtPgTimeStampTZ, dtPgTimeStampTZ, 0, 6, 8, false});
  // CharLength applies under a rule as well: 10 characters become 20, in 23 bytes.
  Conn.Options.CharLength = 2;
  ExpectLayout(Detect(Types, {1043, 14}, M.DetectFetchConverter(dbPgCharacterVarying, 10, 0, dtAStr)),
               {dtAStr, dtAStr, 20, 0, 23, false});
  // No rule for uuid columns: the plain layout.
  ExpectLayout(Detect(Types, {2950}, M.DetectFetchConverter(dbPgUUID, 0, 0, dtGuid)),
               {dtGuid, dtGuid, 38, 0, 41, false});
}

TEST(PgSQLTypes, CompositeTypesAreDescribedOnceAndCached) {
  TFakeTypesConnection Conn;
  Conn.AddType(20000, 'c', u"address");
  Conn.Options.EnableComposites = true;
  TPgSQLTypes Types(Conn);
  TObjectType *Obj = nullptr;
  EXPECT_EQ(Types.GetInternalType(20000, Obj), dtObject);
  ASSERT_NE(Obj, nullptr);
  auto *Row = static_cast<TPgType *>(Obj);
  EXPECT_EQ(Row->Name(), u"public.address");
  EXPECT_EQ(Row->TableOID(), 20001u);
  EXPECT_EQ(Conn.Queries, (std::vector<String>{u"DATATYPE_OID=20000\r\nDATATYPE_TYPE=c"}));
  // A second pointer, so the comparison shows that the cache returned the same object and not an
  // equal new one.
  TObjectType *Again = nullptr;
  EXPECT_EQ(Types.GetInternalType(20000, Again), dtObject);
  EXPECT_EQ(Again, Obj);
  EXPECT_EQ(Conn.Queries.size(), 1u);

  TLayout L;
  Integer DBLength = 0;
  TObjectType *DetectedType = nullptr;
  // Called directly, not through Detect, because the type object it returns is checked too. The
  // field holds 8 bytes whatever the composite contains.
  Types.DetectDataType(20000, nullptr, L.DataType, L.SubDataType, DBLength, L.Length, L.Scale, L.Size, L.Fixed,
                       DetectedType, true, false, false, false, false, false, false, false);
  EXPECT_EQ(L.DataType, dtObject);
  EXPECT_EQ(L.Size, 8);
  EXPECT_EQ(DetectedType, Obj);

  // The catalogue's own row types are looked up although their OIDs are low.
  Conn.AddType(83, 'c', u"pg_class");
  EXPECT_EQ(Types.GetInternalType(83, Obj), dtObject);
}

TEST(PgSQLTypes, UnknownTypesAreAskedForOnce) {
  TFakeTypesConnection Conn;
  Conn.Options.EnableComposites = true;
  Conn.Options.EnableDomains = true;
  TPgSQLTypes Types(Conn);
  TObjectType *Obj = nullptr;
  EXPECT_EQ(Types.GetInternalType(114, Obj), 0);  // json: built in, never asked for
  EXPECT_EQ(Conn.Queries.size(), 0u);
  EXPECT_EQ(Types.UnknownTypeCount(), 0u);

  // The fake doesn't know this OID, so both look-ups fail. The repeat below sends no query, which
  // shows that the failure itself is remembered.
  EXPECT_EQ(Types.GetInternalType(30000, Obj), 0);
  EXPECT_NE(Obj, nullptr);             // the undescribed row type is still handed out
  EXPECT_EQ(Conn.Queries.size(), 2u);  // as a row type and as a domain
  EXPECT_EQ(Types.UnknownTypeCount(), 1u);
  EXPECT_EQ(Types.GetInternalType(30000, Obj), 0);
  EXPECT_EQ(Conn.Queries.size(), 2u);
  EXPECT_EQ(Types.UnknownTypeCount(), 1u);
  EXPECT_EQ(Types.CachedTypeCount(), 2u);

  // With PostGIS on, the look-ups as geometry and geography also happen only once.
  Conn.Options.EnablePgGis = true;
  // Cleared so that the indexes and the count below belong to 31000 alone. That OID has not been
  // seen before, so all four look-ups run: geometry, geography, row type and domain.
  Conn.Queries.clear();
  EXPECT_EQ(Types.GetInternalType(31000, Obj), 0);
  EXPECT_EQ(Conn.Queries.size(), 4u);
  EXPECT_EQ(Conn.Queries[0], u"DATATYPE_OID=31000\r\nDATATYPE_TYPE=b \r\nDATATYPE_NAME=geometry");
  EXPECT_EQ(Conn.Queries[1], u"DATATYPE_OID=31000\r\nDATATYPE_TYPE=b \r\nDATATYPE_NAME=geography");
  EXPECT_EQ(Types.GetInternalType(31000, Obj), 0);
  EXPECT_EQ(Conn.Queries.size(), 4u);
}

TEST(PgSQLTypes, DomainsResolveToTheirBaseTypes) {
  TFakeTypesConnection Conn;
  Conn.Options.EnableDomains = true;
  // The domains form a chain: 40001 rests on 40000, which rests on 23, so both resolve to dtInt32.
  Conn.AddType(40000, 'd', u"positive", 23);
  Conn.AddType(40001, 'd', u"small_positive", 40000);
  Conn.AddType(40002, 'd', u"code", 1043);
  Conn.AddType(40003, 'b', u"geometry");
  TPgSQLTypes Types(Conn);
  TObjectType *Obj = nullptr;
  EXPECT_EQ(Types.GetInternalType(40000, Obj), dtInt32);
  EXPECT_EQ(Types.GetInternalType(40001, Obj), dtInt32);
  EXPECT_EQ(Types.GetInternalType(40002, Obj), dtAStr);
  ASSERT_NE(Types.GetDomainType(40001), nullptr);
  // The domain object keeps its direct base, 40000, even though GetInternalType follows the chain
  // to the end.
  EXPECT_EQ(Types.GetDomainType(40001)->BaseTypeOID(), 40000u);
  EXPECT_EQ(Types.GetInternalType(40003, Obj), 0);
  // The 0 returned for 40003 a moment ago does not settle the matter: once this option is on, the
  // same OID is looked up as a geometry and found.
  Conn.Options.EnablePgGis = true;
  EXPECT_EQ(Types.GetInternalType(40003, Obj), dtPgGis);
  EXPECT_EQ(Types.GetInternalType(40003, Obj), dtPgGis);
}

TEST(PgSQLTypes, RedshiftsGeometryOfALowOidIsAGeometryOnlyWithPgGis) {
  // Redshift's GEOMETRY type has OID 3000, below the OIDs other user types are asked for.
  TFakeTypesConnection Conn;
  Conn.AddType(3000, 'b', u"geometry");
  TPgSQLTypes Types(Conn);
  // Each call starts from a fresh layout with all column flags off, so the results differ only
  // through the connection's option and the cache.
  const auto Layout = [&Types] {
    TLayout L;
    Integer DBLength = 0;
    TObjectType *Obj = nullptr;
    Types.DetectDataType(3000, nullptr, L.DataType, L.SubDataType, DBLength, L.Length, L.Scale, L.Size, L.Fixed, Obj,
                         false, false, false, false, false, false, false, false);
    return L;
  };
  // Without EnablePgGis a column of an unknown type: text of any length, no query.
  EXPECT_EQ(Layout().DataType, dtMemo);
  EXPECT_EQ(Conn.Queries.size(), 0u);
  Conn.Options.EnablePgGis = true;
  const TLayout L = Layout();
  EXPECT_EQ(L.DataType, dtPgGis);
  EXPECT_EQ(L.Size, 8);
  // The geometry look-up succeeds, so geography is not asked for, and the second Layout call below
  // is answered from the cache.
  EXPECT_EQ(Conn.Queries, (std::vector<String>{u"DATATYPE_OID=3000\r\nDATATYPE_TYPE=b \r\nDATATYPE_NAME=geometry"}));
  EXPECT_EQ(Layout().DataType, dtPgGis);
  EXPECT_EQ(Conn.Queries.size(), 1u);
}

TEST(PgSQLTypes, BusyConnectionsDescribeOnASwapConnection) {
  TFakeTypesConnection Conn;
  Conn.Options.EnableComposites = true;
  Conn.AddType(20000, 'c', u"address");
  Conn.AddType(20002, 'c', u"person");
  TPgSQLTypes Types(Conn);
  // Two conditions lead to a swap connection, tested in turn: a connection that is not ready, and
  // further down MultipleConnections on one that is.
  Conn.Ready = false;
  TObjectType *Obj = nullptr;
  EXPECT_EQ(Types.GetInternalType(20000, Obj), dtObject);
  EXPECT_EQ(Conn.SwapsTaken, 1);
  EXPECT_EQ(Conn.SwapsReturned, 1);
  Conn.Ready = true;
  Conn.Options.MultipleConnections = true;
  EXPECT_EQ(Types.GetInternalType(20002, Obj), dtObject);
  EXPECT_EQ(Conn.SwapsTaken, 2);
  EXPECT_EQ(Conn.SwapsReturned, 2);

  // A failing catalogue query lets the error through, hands the swap connection back and
  // caches nothing.
  Conn.Fail = true;
  const size_t Cached = Types.CachedTypeCount();
  EXPECT_THROW(Types.GetInternalType(20004, Obj), Exception);
  EXPECT_EQ(Conn.SwapsReturned, Conn.SwapsTaken);
  EXPECT_EQ(Types.CachedTypeCount(), Cached);
  // An error is not taken as a sign that the type is unknown. The OID can therefore be asked for
  // again, and the last call gets its 0 from a catalogue that answers.
  EXPECT_EQ(Types.UnknownTypeCount(), 0u);
  Conn.Fail = false;
  Conn.Options.MultipleConnections = false;
  EXPECT_EQ(Types.GetInternalType(20004, Obj), 0);
}

// EnableComposites stays off here, so asking for a row type by name does not depend on it.
TEST(PgSQLTypes, RowTypesByName) {
  TFakeTypesConnection Conn;
  Conn.AddType(20000, 'c', u"address");
  TPgSQLTypes Types(Conn);
  // Unquoted parts are folded to lower case, so this asks for public and address. The quoted name
  // further down keeps its capital and finds nothing.
  TPgType *Row = Types.GetRowType(u"Public.ADDRESS");
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->TypeOID(), 20000u);
  EXPECT_EQ(Conn.Queries.back(), u"DATATYPE_SCHEMA=public\r\nDATATYPE_NAME=address\r\nDATATYPE_TYPE=c");
  const size_t Asked = Conn.Queries.size();
  ASSERT_EQ(Types.GetRowType(u"address"), Row);
  EXPECT_EQ(Conn.Queries.size(), Asked) << "a type found by name is found in the cache the next time";
  const size_t Cached = Types.CachedTypeCount();
  EXPECT_EQ(Types.GetRowType(u"\"Address\""), nullptr);
  EXPECT_EQ(Conn.Queries.back(), u"DATATYPE_SCHEMA=public\r\nDATATYPE_NAME=Address\r\nDATATYPE_TYPE=c");
  EXPECT_EQ(Types.CachedTypeCount(), Cached);  // a name the catalogue does not know is not cached
}

}  // namespace
}  // namespace qn
