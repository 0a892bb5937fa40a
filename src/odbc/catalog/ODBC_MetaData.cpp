/*
 * Builds the ODBC catalog results that do not depend on a server dialect and prepares the
 * arguments for those that do. An SQL... entry point first decides whether an empty result is due,
 * then normalises names, calls the matching Get... operation and finishes the result. Fixed column
 * layouts create the fields, AddRow fills them by position and OpenResult opens them, in that
 * order. A table of type rows, filled before use, answers type queries and descriptor lookups,
 * with sizes derived from shared per-type rules. Most Get... operations throw here, so a dialect
 * has to supply them.
 */
#include "odbc/catalog/ODBC_MetaData.h"

#include <algorithm>
#include <sqlext.h>

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "rowstore/Data.h"
#include "rowstore/DataHelper.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"

namespace qn {

namespace {

// Declared length of the text columns that have no tighter limit of their own.
constexpr Integer TextLen = 128;

// One result column. The order of entries in a layout is the column order the application sees,
// and AddRow matches its values to it by position, so moving an entry means moving the value in
// the code that adds the rows.
struct TColumnLayout {
  const char16_t *Name;
  Word DataType;
  Integer Length;  // text length; -1 for integer columns
  // Stays 0 for a plain column; ASC_OR_DESC sets it to dtFixedChar because it holds exactly one
  // character.
  Word SubType = 0;
};

// Marks a column whose width follows from its data type and not from a length.
constexpr Integer IntLen = -1;

// Shared by four results: tables, catalogs, schemas and table types. The last three use the same
// five columns and leave those that do not apply null.
const TColumnLayout TablesColumns[] = {{u"TABLE_CAT", dtAStr, TextLen},
                                       {u"TABLE_SCHEM", dtAStr, TextLen},
                                       {u"TABLE_NAME", dtAStr, TextLen},
                                       {u"TABLE_TYPE", dtAStr, TextLen},
                                       {u"REMARKS", dtAStr, TextLen}};

// IS_GRANTABLE has length 3, just enough for YES or NO.
const TColumnLayout TablePrivilegesColumns[] = {{u"TABLE_CAT", dtAStr, TextLen},  {u"TABLE_SCHEM", dtAStr, TextLen},
                                                {u"TABLE_NAME", dtAStr, TextLen}, {u"GRANTOR", dtAStr, TextLen},
                                                {u"GRANTEE", dtAStr, TextLen},    {u"PRIVILEGE", dtAStr, TextLen},
                                                {u"IS_GRANTABLE", dtAStr, 3}};

// ODBC fixes the names and order of these 18 columns, and applications bind them by number, so a
// further column can only go at the end.
const TColumnLayout ColumnsColumns[] = {{u"TABLE_CAT", dtAStr, TextLen},        {u"TABLE_SCHEM", dtAStr, TextLen},
                                        {u"TABLE_NAME", dtAStr, TextLen},       {u"COLUMN_NAME", dtAStr, TextLen},
                                        {u"DATA_TYPE", dtInt16, IntLen},        {u"TYPE_NAME", dtAStr, TextLen},
                                        {u"COLUMN_SIZE", dtInt32, IntLen},      {u"BUFFER_LENGTH", dtInt32, IntLen},
                                        {u"DECIMAL_DIGITS", dtInt16, IntLen},   {u"NUM_PREC_RADIX", dtInt16, IntLen},
                                        {u"NULLABLE", dtInt16, IntLen},         {u"REMARKS", dtAStr, TextLen},
                                        {u"COLUMN_DEF", dtAStr, TextLen},       {u"SQL_DATA_TYPE", dtInt16, IntLen},
                                        {u"SQL_DATETIME_SUB", dtInt16, IntLen}, {u"CHAR_OCTET_LENGTH", dtInt32, IntLen},
                                        {u"ORDINAL_POSITION", dtInt32, IntLen}, {u"IS_NULLABLE", dtAStr, 3}};

const TColumnLayout ColumnPrivilegesColumns[] = {{u"TABLE_CAT", dtAStr, TextLen},  {u"TABLE_SCHEM", dtAStr, TextLen},
                                                 {u"TABLE_NAME", dtAStr, TextLen}, {u"COLUMN_NAME", dtAStr, TextLen},
                                                 {u"GRANTOR", dtAStr, TextLen},    {u"GRANTEE", dtAStr, TextLen},
                                                 {u"PRIVILEGE", dtAStr, TextLen},  {u"IS_GRANTABLE", dtAStr, 3}};

const TColumnLayout PrimaryKeysColumns[] = {{u"TABLE_CAT", dtAStr, TextLen},  {u"TABLE_SCHEM", dtAStr, TextLen},
                                            {u"TABLE_NAME", dtAStr, TextLen}, {u"COLUMN_NAME", dtAStr, TextLen},
                                            {u"KEY_SEQ", dtInt16, IntLen},    {u"PK_NAME", dtAStr, TextLen}};

// The key table's columns come first, then the referencing table's. KEY_SEQ tells the columns of a
// multi-column key apart, as such a key takes one row per column.
const TColumnLayout ForeignKeysColumns[] = {
    {u"PKTABLE_CAT", dtAStr, TextLen},   {u"PKTABLE_SCHEM", dtAStr, TextLen}, {u"PKTABLE_NAME", dtAStr, TextLen},
    {u"PKCOLUMN_NAME", dtAStr, TextLen}, {u"FKTABLE_CAT", dtAStr, TextLen},   {u"FKTABLE_SCHEM", dtAStr, TextLen},
    {u"FKTABLE_NAME", dtAStr, TextLen},  {u"FKCOLUMN_NAME", dtAStr, TextLen}, {u"KEY_SEQ", dtInt16, IntLen},
    {u"UPDATE_RULE", dtInt16, IntLen},   {u"DELETE_RULE", dtInt16, IntLen},   {u"FK_NAME", dtAStr, TextLen},
    {u"PK_NAME", dtAStr, TextLen},       {u"DEFERRABILITY", dtInt16, IntLen}};

const TColumnLayout SpecialColumnsColumns[] = {
    {u"SCOPE", dtInt16, IntLen},          {u"COLUMN_NAME", dtAStr, TextLen},  {u"DATA_TYPE", dtInt16, IntLen},
    {u"TYPE_NAME", dtAStr, TextLen},      {u"COLUMN_SIZE", dtInt32, IntLen},  {u"BUFFER_LENGTH", dtInt32, IntLen},
    {u"DECIMAL_DIGITS", dtInt16, IntLen}, {u"PSEUDO_COLUMN", dtInt16, IntLen}};

// Differs from the other layouts in that ORDINAL_POSITION is 16 bits wide here and 32 bits in the
// column layouts.
const TColumnLayout StatisticsColumns[] = {{u"TABLE_CAT", dtAStr, TextLen},
                                           {u"TABLE_SCHEM", dtAStr, TextLen},
                                           {u"TABLE_NAME", dtAStr, TextLen},
                                           {u"NON_UNIQUE", dtInt16, IntLen},
                                           {u"INDEX_QUALIFIER", dtAStr, TextLen},
                                           {u"INDEX_NAME", dtAStr, TextLen},
                                           {u"TYPE", dtInt16, IntLen},
                                           {u"ORDINAL_POSITION", dtInt16, IntLen},
                                           {u"COLUMN_NAME", dtAStr, TextLen},
                                           {u"ASC_OR_DESC", dtAStr, 1, dtFixedChar},
                                           {u"CARDINALITY", dtInt32, IntLen},
                                           {u"PAGES", dtInt32, IntLen},
                                           {u"FILTER_CONDITION", dtAStr, TextLen}};

const TColumnLayout ProceduresColumns[] = {
    {u"PROCEDURE_CAT", dtAStr, TextLen},     {u"PROCEDURE_SCHEM", dtAStr, TextLen},
    {u"PROCEDURE_NAME", dtAStr, TextLen},    {u"NUM_INPUT_PARAMS", dtInt32, IntLen},
    {u"NUM_OUTPUT_PARAMS", dtInt32, IntLen}, {u"NUM_RESULT_SETS", dtInt32, IntLen},
    {u"REMARKS", dtAStr, TextLen},           {u"PROCEDURE_TYPE", dtInt16, IntLen}};

// Follows ColumnsColumns with one more entry, COLUMN_TYPE in fifth place, so the positions from
// DATA_TYPE onwards are one higher than there.
const TColumnLayout ProcedureColumnsColumns[] = {{u"PROCEDURE_CAT", dtAStr, TextLen},
                                                 {u"PROCEDURE_SCHEM", dtAStr, TextLen},
                                                 {u"PROCEDURE_NAME", dtAStr, TextLen},
                                                 {u"COLUMN_NAME", dtAStr, TextLen},
                                                 {u"COLUMN_TYPE", dtInt16, IntLen},
                                                 {u"DATA_TYPE", dtInt16, IntLen},
                                                 {u"TYPE_NAME", dtAStr, TextLen},
                                                 {u"COLUMN_SIZE", dtInt32, IntLen},
                                                 {u"BUFFER_LENGTH", dtInt32, IntLen},
                                                 {u"DECIMAL_DIGITS", dtInt16, IntLen},
                                                 {u"NUM_PREC_RADIX", dtInt16, IntLen},
                                                 {u"NULLABLE", dtInt16, IntLen},
                                                 {u"REMARKS", dtAStr, TextLen},
                                                 {u"COLUMN_DEF", dtAStr, TextLen},
                                                 {u"SQL_DATA_TYPE", dtInt16, IntLen},
                                                 {u"SQL_DATETIME_SUB", dtInt16, IntLen},
                                                 {u"CHAR_OCTET_LENGTH", dtInt32, IntLen},
                                                 {u"ORDINAL_POSITION", dtInt32, IntLen},
                                                 {u"IS_NULLABLE", dtAStr, 3}};

// These 19 columns must stay in step with the value list that SQLGetTypeInfo passes to AddRow.
const TColumnLayout TypeInfoColumns[] = {
    {u"TYPE_NAME", dtAStr, TextLen},         {u"DATA_TYPE", dtInt16, IntLen},
    {u"COLUMN_SIZE", dtInt32, IntLen},       {u"LITERAL_PREFIX", dtAStr, 3},
    {u"LITERAL_SUFFIX", dtAStr, 3},          {u"CREATE_PARAMS", dtAStr, TextLen},
    {u"NULLABLE", dtInt16, IntLen},          {u"CASE_SENSITIVE", dtInt16, IntLen},
    {u"SEARCHABLE", dtInt16, IntLen},        {u"UNSIGNED_ATTRIBUTE", dtInt16, IntLen},
    {u"FIXED_PREC_SCALE", dtInt16, IntLen},  {u"AUTO_UNIQUE_VALUE", dtInt16, IntLen},
    {u"LOCAL_TYPE_NAME", dtAStr, TextLen},   {u"MINIMUM_SCALE", dtInt16, IntLen},
    {u"MAXIMUM_SCALE", dtInt16, IntLen},     {u"SQL_DATA_TYPE", dtInt16, IntLen},
    {u"SQL_DATETIME_SUB", dtInt16, IntLen},  {u"NUM_PREC_RADIX", dtInt32, IntLen},
    {u"INTERVAL_PRECISION", dtInt16, IntLen}};

// N is deduced from the array, so a layout can grow or shrink without a count to maintain beside
// it.
template <size_t N>
void CreateFields(TODBCMetaDataStatement &Statement, const TColumnLayout (&Columns)[N]) {
  for (const TColumnLayout &C : Columns) {
    Statement.CreateField(C.Name, C.DataType, C.Length, C.SubType);
  }
  // The fields can be initialised only once all of them exist, so this stays after the loop.
  Statement.InitLocalFields();
}

}  // namespace

// Tells an argument that was given as empty text from one that was not given: null and unassigned
// values return false, and only a real value of length zero returns true. The entry points rely on
// this, since a missing argument means no restriction while an empty one can force an empty
// result.
bool IsEmptyText(const Variant &Value) {
  if (Value.IsNull() || Value.IsEmpty()) {
    return false;
  }
  return Value.AsString().empty();
}

// Wraps a value as an SQL text literal, doubling single quotes and backslashes. O'Neil becomes
// 'O''Neil', and a\_b becomes 'a\\_b', which a server that treats the backslash as an escape in
// literals reads back as a\_b.
String QuoteCatalogValue(StringView Value) {
  String Result;
  // Room for the two outer quotes; a doubled character can still make the string grow.
  Result.reserve(Value.size() + 2);
  Result += u'\'';
  for (char16_t C : Value) {
    if (C == u'\'' || C == u'\\') {
      Result += C;
    }
    Result += C;
  }
  Result += u'\'';
  return Result;
}

// Joins conditions with AND and leaves out the word before the first one. The condition is not
// bracketed, so one that contains OR must bring its own parentheses.
void AddWhere(String &Where, StringView Condition) {
  if (!Where.empty()) {
    Where += u" AND ";
  }
  Where += Condition;
}

// Builds one comparison and appends it to Where. Value is quoted as a literal, but Name is
// inserted as it stands and so must already be a valid SQL expression.
void AddWhere(String &Where, StringView Name, StringView Value, TCompareOperator Operator, bool MetadataID) {
  String Condition;
  // This test comes first, so with MetadataID set the operator is ignored: the name is compared
  // whole and without regard to case, and a % in it is an ordinary character. Name C and value
  // Orders give UPPER(C) = 'ORDERS'.
  if (MetadataID) {
    Condition = u"UPPER(" + String(Name) + u") = " + QuoteCatalogValue(AnsiUpperCase(Value));
  } else if (Operator == TCompareOperator::coLike) {
    Condition = String(Name) + u" LIKE " + QuoteCatalogValue(Value);
  } else {
    Condition = String(Name) + u" = " + QuoteCatalogValue(Value);
  }
  AddWhere(Where, Condition);
}

// ---- Construction ----

TODBCMetaData::TODBCMetaData(TODBCConnection &Connection)
    : FConnection(Connection),
      FDescriptors(Connection.ClassType().GetDescriptorsClass().Create(Connection, TODBCDescriptorType::dtIRD)) {}

TODBCMetaData::~TODBCMetaData() = default;

// Every kind, named or not, is answered with true here. With this answer an entry point returns
// its empty result only because of its other tests, such as an empty argument or
// ReturnForeignKeys.
bool TODBCMetaData::Supports(TODBCMetaDataKind Kind) const {
  switch (Kind) {
    case TODBCMetaDataKind::mkSchemas:
      return true;  // schemas are supported and no virtual schema is required
    case TODBCMetaDataKind::mkProcedures:
    case TODBCMetaDataKind::mkProcedureColumns:
      return true;
    default:
      return true;
  }
}

// Ignores its arguments and returns an empty text, so there is no key list unless a dialect
// provides one.
String TODBCMetaData::GetTableKeyList(TODBCMetaDataStatement &, const String &, const String &, const String &) {
  return String();
}

// ---- Type information ----

void TODBCMetaData::InitTypeInfos() {
  // Starting from an empty list makes the UNKNOWN row index 0 even when this runs again.
  // GetTypeInfoIndex falls back to that index and SQLGetTypeInfo starts after it, so real types
  // must be added later than this row.
  FTypeInfos.clear();
  AddTypeInfoDerived(u"UNKNOWN", 0, Variant::Null(), Variant::Null(), Variant::Null(), 1, 0, 0, Variant::Null(),
                     SmallInt(0), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null());
}

// Stores the row exactly as given. Unlike the overload below, it does not pass the concise type
// through GetConciseTypeByVer, so the caller must have done that if it is needed.
void TODBCMetaData::AddTypeInfo(const TODBCTypeInfo &Row) { FTypeInfos.push_back(Row); }

void TODBCMetaData::AddTypeInfo(StringView TypeName, SmallInt ConciseType, const Variant &ColumnSize,
                                const Variant &LiteralPrefix, const Variant &LiteralSuffix, const Variant &CreateParams,
                                SmallInt Nullable, SmallInt CaseSensitive, SmallInt Searchable,
                                const Variant &UnsignedAttribute, const Variant &FixedPrecScale,
                                const Variant &AutoUniqueValue, StringView LocalTypeName, const Variant &MinimumScale,
                                const Variant &MaximumScale, SmallInt SqlType, const Variant &SqlDatetimeSub,
                                const Variant &NumPrecRadix, const Variant &IntervalPrecision,
                                std::initializer_list<Word> InternalSubTypes) {
  TODBCTypeInfo Row;
  Row.TypeName = String(TypeName);
  // Later lookups compare with this converted value, not with the one passed in. SqlType is stored
  // without conversion.
  Row.ConciseType = GetConciseTypeByVer(ConciseType);
  Row.ColumnSize = ColumnSize;
  Row.LiteralPrefix = LiteralPrefix;
  Row.LiteralSuffix = LiteralSuffix;
  Row.CreateParams = CreateParams;
  Row.Nullable = Nullable;
  Row.CaseSensitive = CaseSensitive;
  Row.Searchable = Searchable;
  Row.UnsignedAttribute = UnsignedAttribute;
  Row.FixedPrecScale = FixedPrecScale;
  Row.AutoUniqueValue = AutoUniqueValue;
  Row.LocalTypeName = Variant(String(LocalTypeName));
  Row.MinimumScale = MinimumScale;
  Row.MaximumScale = MaximumScale;
  Row.SqlType = SqlType;
  Row.SqlDatetimeSub = SqlDatetimeSub;
  Row.NumPrecRadix = NumPrecRadix;
  Row.IntervalPrecision = IntervalPrecision;
  // An empty list has a meaning of its own: only such rows can be matched by column size in
  // GetTypeInfoIndex.
  Row.InternalSubTypes.assign(InternalSubTypes.begin(), InternalSubTypes.end());
  FTypeInfos.push_back(std::move(Row));
}

// Fills in what follows from the concise type, so a dialect states only the rest. SQL_INTEGER, for
// example, gets column size 10 and radix 10, while SQL_VARCHAR gets the dialect's largest length
// and a null radix. The local type name is the type name itself.
void TODBCMetaData::AddTypeInfoDerived(StringView TypeName, SmallInt ConciseType, const Variant &LiteralPrefix,
                                       const Variant &LiteralSuffix, const Variant &CreateParams, SmallInt Nullable,
                                       SmallInt CaseSensitive, SmallInt Searchable, const Variant &UnsignedAttribute,
                                       const Variant &FixedPrecScale, const Variant &AutoUniqueValue,
                                       const Variant &MinimumScale, const Variant &MaximumScale,
                                       const Variant &IntervalPrecision, std::initializer_list<Word> InternalSubTypes) {
  // Uses the concise type as passed; AddTypeInfo converts it only when storing, and the size rules
  // know both the older and the newer date and time codes.
  const Variant ColumnSize(GetMaxColumnSize(ConciseType));
  const Variant Radix = GetNumPrecRadix(ConciseType);
  // GetSqlType takes this by reference and may fill it, so that call has to come before the value
  // is handed to AddTypeInfo.
  Variant SubType;
  const SmallInt SqlType = GetSqlType(ConciseType, SubType);
  AddTypeInfo(TypeName, ConciseType, ColumnSize, LiteralPrefix, LiteralSuffix, CreateParams, Nullable, CaseSensitive,
              Searchable, UnsignedAttribute, FixedPrecScale, AutoUniqueValue, TypeName, MinimumScale, MaximumScale,
              SqlType, SubType, Radix, IntervalPrecision, InternalSubTypes);
}

// Finds the type row that best fits a column. A row of the same concise type wins at once if it
// lists the subtype, or if it lists none, no subtype is asked for and its size equals Size.
// Failing that, the first row of another type with the subtype is taken, then the first row of the
// same type, then row 0.
Integer TODBCMetaData::GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) {
  Integer FirstOfType = -1;
  Integer OtherTypeMatch = -1;
  for (size_t I = 0; I < FTypeInfos.size(); ++I) {
    const TODBCTypeInfo &Row = FTypeInfos[I];
    bool HasSubType = false;
    for (Word S : Row.InternalSubTypes) {
      if (S == InternalSubType) {
        HasSubType = true;
        break;
      }
    }
    // ConciseType must be in the same form as the stored one, that is, after GetConciseTypeByVer.
    if (Row.ConciseType == static_cast<SmallInt>(ConciseType)) {
      // Picks between rows that share a type and differ in size. With rows of 255 and 8000, Size
      // 8000 returns the second; Size 100 matches neither and ends at the first row of the type.
      if (Row.InternalSubTypes.empty() && InternalSubType == 0 && !Row.ColumnSize.IsNull() &&
          static_cast<UInt64>(Row.ColumnSize.AsInt64()) == Size) {
        return static_cast<Integer>(I);
      }
      if (HasSubType) {
        return static_cast<Integer>(I);
      }
      // Only the first candidate is remembered, so among equals the order of adding decides; add
      // the preferred row first.
      if (FirstOfType < 0) {
        FirstOfType = static_cast<Integer>(I);
      }
    } else if (OtherTypeMatch < 0 && HasSubType) {
      OtherTypeMatch = static_cast<Integer>(I);
    }
  }
  // The subtype counts for more than the concise type. If row 1 is SQL_INTEGER without subtypes
  // and row 2 is SQL_VARCHAR listing 7, a search for SQL_INTEGER with subtype 7 returns 2.
  if (OtherTypeMatch >= 0) {
    return OtherTypeMatch;
  }
  // Index 0 is the UNKNOWN row, so the result can be used without a not-found test once
  // InitTypeInfos has run.
  return FirstOfType >= 0 ? FirstOfType : 0;
}

TODBCDescTypeInfo TODBCMetaData::GetDescTypeInfo(Integer Index) {
  // The checked access throws std::out_of_range for a negative index as well, because the cast
  // turns it into a very large one.
  const TODBCTypeInfo &Row = FTypeInfos.at(static_cast<size_t>(Index));
  TODBCDescTypeInfo Result;
  Result.TypeName = Row.TypeName;
  Result.LocalTypeName = Row.LocalTypeName;
  Result.LiteralPrefix = Row.LiteralPrefix;
  Result.LiteralSuffix = Row.LiteralSuffix;
  Result.CaseSensitive = Row.CaseSensitive;
  Result.Searchable = Row.Searchable;
  return Result;
}

SmallInt TODBCMetaData::GetConciseTypeByVer(SmallInt ConciseType) const {
  return FDescriptors->GetConciseTypeByVer(ConciseType);
}

SmallInt TODBCMetaData::GetConciseType(Word InternalType, Word InternalSubType) const {
  return FDescriptors->ConvertInternalTypeToConciseType(InternalType, InternalSubType);
}

// SubType is an output as well: the conversion receives it by reference along with the type.
SmallInt TODBCMetaData::GetSqlType(SmallInt ConciseType, Variant &SubType) {
  return TODBCDescriptors::ConvertConciseTypeToSqlType(ConciseType, SubType);
}

Integer TODBCMetaData::GetDefBufferSize(SmallInt ConciseType) {
  return TODBCDescriptors::GetDefBufferSize(ConciseType);
}

Integer TODBCMetaData::GetMaxWideLongVarCharLength() const {
  const Integer V = GetMaxLongVarCharLength();
  // 1073741823 characters of two bytes make 2147483646 bytes, the most that still fits a signed
  // 32-bit length.
  return V > 1073741823 ? 1073741823 : V;
}

// ---- Column-attribute rules ----

Integer TODBCMetaData::GetColumnSize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) {
  // A zero or negative Length counts as undeclared and is replaced by the type's limit.
  // GetMaxColumnSize uses this by passing 0.
  const auto LOr = [Length](Integer Limit) { return Length > 0 ? Length : Limit; };
  switch (ConciseType) {
    // For an unknown type a declared length wins; otherwise the size is that of a long text if the
    // dialect treats unknown types so, and 0 if not.
    case 0:
      if (Length > 0) {
        return Length;
      }
      return UnknownAsLongVarChar() ? GetMaxLongVarCharLength() : 0;
    case SQL_CHAR:
      return LOr(GetMaxCharLength());
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // A numeric without a declared precision holds up to the server's largest.
      return LOr(MaxNumericPrecision);
    case SQL_INTEGER:
      return 10;
    case SQL_SMALLINT:
      return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 15;
    case SQL_REAL:
      return 7;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      // hh:mm:ss takes 8 characters; a fraction adds the point and Scale digits, so Scale 3 gives
      // 12.
      return Scale <= 0 ? 8 : 9 + Scale;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      // yyyy-mm-dd hh:mm:ss takes 19 characters; with Scale 6 the point and six digits bring it to
      // 26.
      return Scale <= 0 ? 19 : 20 + Scale;
    case SQL_VARCHAR:
      return LOr(GetMaxVarCharLength());
    // The interval sizes start from 6 for a single field, and each further field adds 3: a
    // separator and two digits. Day to second has four fields, so 6 + 3 * 3 = 15. Types that end
    // in seconds also add a point and Scale digits.
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
      return 6;
    case SQL_INTERVAL_SECOND:
      return Scale <= 0 ? 6 : 7 + Scale;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      return 9;
    case SQL_INTERVAL_DAY_TO_MINUTE:
      return 12;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return Scale <= 0 ? 15 : 16 + Scale;
    case SQL_INTERVAL_HOUR_TO_SECOND:
      return Scale <= 0 ? 12 : 13 + Scale;
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return Scale <= 0 ? 9 : 10 + Scale;
    case SQL_GUID:
      // 32 hexadecimal digits and 4 hyphens.
      return 36;
    case SQL_WLONGVARCHAR:
      return LOr(GetMaxWideLongVarCharLength());
    case SQL_WVARCHAR:
      return LOr(GetMaxWideVarCharLength());
    case SQL_WCHAR:
      return LOr(GetMaxWideCharLength());
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 3;
    case SQL_BIGINT:
      // The largest unsigned 64-bit value has 20 digits and the largest signed one 19; the sign is
      // not counted in a column size.
      return Unsigned ? 20 : 19;
    case SQL_LONGVARBINARY:
      return LOr(GetMaxLongVarBinaryLength());
    case SQL_VARBINARY:
      return LOr(GetMaxVarBinaryLength());
    case SQL_BINARY:
      return LOr(GetMaxBinaryLength());
    case SQL_LONGVARCHAR:
      return LOr(GetMaxLongVarCharLength());
    default:
      // An unlisted type returns its length untouched, even if that is zero or negative.
      return Length;
  }
}

// Gives the number of characters needed to show a value as text. It differs from GetColumnSize
// where a sign, a decimal point or hexadecimal digits take extra room.
Integer TODBCMetaData::GetDisplaySize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) {
  const auto LOr = [Length](Integer Limit) { return Length > 0 ? Length : Limit; };
  switch (ConciseType) {
    case 0:
      // No fallback to the long text limit here, so an unknown type without a length has display
      // size 0.
      return Length;
    case SQL_CHAR:
      return LOr(GetMaxCharLength());
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Two more than the precision, for the sign and the decimal point: precision 10 needs 12
      // characters.
      return Length > 0 ? Length + 2 : MaxNumericPrecision + 2;
    case SQL_INTEGER:
      // The signed form needs room for the minus: -2147483648 has 11 characters.
      return Unsigned ? 10 : 11;
    case SQL_SMALLINT:
      return Unsigned ? 5 : 6;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 24;
    case SQL_REAL:
      return 14;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_VARCHAR:
      return LOr(GetMaxVarCharLength());
    case SQL_WLONGVARCHAR:
      return LOr(GetMaxWideLongVarCharLength());
    case SQL_WVARCHAR:
      return LOr(GetMaxWideVarCharLength());
    case SQL_WCHAR:
      return LOr(GetMaxWideCharLength());
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return Unsigned ? 3 : 4;
    case SQL_BIGINT:
      // Twenty characters serve both cases: 20 digits unsigned, or 19 digits and a sign.
      return 20;
    case SQL_LONGVARBINARY: {
      const Integer V = LOr(GetMaxLongVarBinaryLength());
      // A byte is shown as two hexadecimal digits. The test comes before the doubling, so a length
      // above 1073741823 gives the largest 32-bit value instead of overflowing.
      return V <= 1073741823 ? 2 * V : 2147483647;
    }
    case SQL_VARBINARY:
      return Length > 0 ? Length : 2 * GetMaxVarBinaryLength();
    case SQL_BINARY:
      return Length > 0 ? Length : 2 * GetMaxBinaryLength();
    case SQL_LONGVARCHAR:
      return LOr(GetMaxLongVarCharLength());
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
    case SQL_GUID:
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      // The column size of these types is already the length of their text form, separators and
      // fraction included, so both answers come from one rule.
      return GetColumnSize(ConciseType, Length, Scale, Unsigned);
    default:
      return Length;
  }
}

// Length 0 selects each type's limit and Scale 0 leaves out any fraction. The unsigned flag
// matters in GetColumnSize for SQL_BIGINT alone, which therefore reports 20.
Integer TODBCMetaData::GetMaxColumnSize(SmallInt ConciseType) { return GetColumnSize(ConciseType, 0, 0, true); }

// Gives the size in bytes of the transferred value, not its digits or characters. The result is
// null for types that are not listed, which includes type 0 and SQL_BIT.
Variant TODBCMetaData::GetOctetLength(SmallInt ConciseType, Integer Length) {
  const auto LOr = [Length](Integer Limit) { return Length > 0 ? Length : Limit; };
  switch (ConciseType) {
    case SQL_CHAR:
      return LOr(GetMaxCharLength());
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Numerics are counted as text, with a byte each for the sign and the decimal point.
      return Length > 0 ? Length + 2 : MaxNumericPrecision + 2;
    case SQL_INTEGER:
    case SQL_REAL:
      return 4;
    case SQL_SMALLINT:
      return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 8;
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
      // The ODBC date and time structures each hold three 16-bit fields.
      return 6;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      // Six 16-bit fields take 12 bytes and the 32-bit fraction 4 more.
      return 16;
    case SQL_VARCHAR:
      return LOr(GetMaxVarCharLength());
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return 34;
    case SQL_GUID:
      return 16;
    case SQL_WLONGVARCHAR: {
      const Integer V = LOr(GetMaxWideLongVarCharLength());
      // Two bytes per character, capped before doubling so that the 32-bit result cannot overflow.
      return V > 1073741823 ? 2147483647 : 2 * V;
    }
    case SQL_WVARCHAR:
      return 2 * LOr(GetMaxWideVarCharLength());
    case SQL_WCHAR:
      return 2 * LOr(GetMaxWideCharLength());
    case SQL_TINYINT:
      return 1;
    case SQL_BIGINT:
      return 8;  // the 64-bit integer of its default C type
    case SQL_LONGVARBINARY:
      return LOr(GetMaxLongVarBinaryLength());
    case SQL_VARBINARY:
      return LOr(GetMaxVarBinaryLength());
    case SQL_BINARY:
      return LOr(GetMaxBinaryLength());
    case SQL_LONGVARCHAR:
      return LOr(GetMaxLongVarCharLength());
    default:
      return Variant::Null();
  }
}

// Null means that the notion does not apply, which is different from 0. Integers have 0 digits
// after the point, while floating types and texts return null.
Variant TODBCMetaData::GetDecimalDigits(SmallInt ConciseType, Integer Scale) {
  switch (ConciseType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      // For the time types and the intervals with seconds, Scale is the number of digits in the
      // fraction of a second.
      return Scale;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      return 0;
    default:
      return Variant::Null();
  }
}

Variant TODBCMetaData::GetNumPrecRadix(SmallInt ConciseType) {
  switch (ConciseType) {
    case SQL_BIT:
      // The size of a bit counts binary digits; the numeric types below count decimal ones.
      return 2;
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return 10;
    default:
      return Variant::Null();
  }
}

// ---- Result helpers ----

void TODBCMetaData::CreateTablesFields(TODBCMetaDataStatement &S) { CreateFields(S, TablesColumns); }
void TODBCMetaData::CreateTablePrivilegesFields(TODBCMetaDataStatement &S) { CreateFields(S, TablePrivilegesColumns); }
void TODBCMetaData::CreateColumnsFields(TODBCMetaDataStatement &S) { CreateFields(S, ColumnsColumns); }
void TODBCMetaData::CreateColumnPrivilegesFields(TODBCMetaDataStatement &S) {
  CreateFields(S, ColumnPrivilegesColumns);
}
void TODBCMetaData::CreatePrimaryKeysFields(TODBCMetaDataStatement &S) { CreateFields(S, PrimaryKeysColumns); }
void TODBCMetaData::CreateForeignKeysFields(TODBCMetaDataStatement &S) { CreateFields(S, ForeignKeysColumns); }
void TODBCMetaData::CreateSpecialColumnsFields(TODBCMetaDataStatement &S) { CreateFields(S, SpecialColumnsColumns); }
void TODBCMetaData::CreateStatisticsFields(TODBCMetaDataStatement &S) { CreateFields(S, StatisticsColumns); }
void TODBCMetaData::CreateProceduresFields(TODBCMetaDataStatement &S) { CreateFields(S, ProceduresColumns); }
void TODBCMetaData::CreateProcedureColumnsFields(TODBCMetaDataStatement &S) {
  CreateFields(S, ProcedureColumnsColumns);
}
void TODBCMetaData::CreateTypeInfoFields(TODBCMetaDataStatement &S) { CreateFields(S, TypeInfoColumns); }

// This and the following Empty... methods open a result that has the full set of columns and no
// rows, so an application can describe and bind it as usual and simply finds nothing to fetch.
void TODBCMetaData::EmptyTablesResult(TODBCMetaDataStatement &S) {
  CreateTablesFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyTablePrivilegesResult(TODBCMetaDataStatement &S) {
  CreateTablePrivilegesFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyColumnsResult(TODBCMetaDataStatement &S) {
  CreateColumnsFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyColumnPrivilegesResult(TODBCMetaDataStatement &S) {
  CreateColumnPrivilegesFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyPrimaryKeysResult(TODBCMetaDataStatement &S) {
  CreatePrimaryKeysFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyForeignKeysResult(TODBCMetaDataStatement &S) {
  CreateForeignKeysFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptySpecialColumnsResult(TODBCMetaDataStatement &S) {
  CreateSpecialColumnsFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyStatisticsResult(TODBCMetaDataStatement &S) {
  CreateStatisticsFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyProceduresResult(TODBCMetaDataStatement &S) {
  CreateProceduresFields(S);
  OpenResult(S);
}
void TODBCMetaData::EmptyProcedureColumnsResult(TODBCMetaDataStatement &S) {
  CreateProcedureColumnsFields(S);
  OpenResult(S);
}

void TODBCMetaData::AddRow(TODBCMetaDataStatement &Statement, std::initializer_list<Variant> Values) {
  // The list is copied into a vector so that the row limit and the filling rules exist in one
  // place.
  AddRow(Statement, std::vector<Variant>(Values));
}

// Appends one row, matching Values to the fields from the left. Fields without a value, or with a
// null one, stay as InitRecord left them.
void TODBCMetaData::AddRow(TODBCMetaDataStatement &Statement, const std::vector<Variant> &Values) {
  TRkRecordSet &RS = Statement.RecordSet();
  const SQLULEN Max = Statement.MaxRows();
  // Once the statement's row limit is reached, further rows are dropped without an error: with a
  // limit of 10 the eleventh call does nothing. Zero, or a limit above the largest 32-bit integer,
  // counts as no limit.
  if (Max != 0 && Max <= 2147483647 && static_cast<SQLULEN>(RS.GetRecordCount()) >= Max) {
    return;
  }
  TDataHelper Helper(RS);
  // The buffer must exist before InitRecord can prepare it, and both come before any field is set.
  Helper.AllocBuffer();
  Helper.InitRecord();
  // The shorter of the two sides decides, so a list that is too long never addresses a field that
  // does not exist.
  const Integer Count = std::min<Integer>(RS.Fields().Count(), static_cast<Integer>(Values.size()));
  for (Integer I = 0; I < Count; ++I) {
    if (!Values[static_cast<size_t>(I)].IsNull()) {
      // Fields are numbered from 1 and the values from 0.
      Helper.SetFieldValue(I + 1, Values[static_cast<size_t>(I)]);
    }
  }
  Helper.AppendRecord();
  RS.SetToEnd();
}

void TODBCMetaData::OpenResult(TODBCMetaDataStatement &Statement) { Statement.OpenLocalResult(); }

// ---- Argument normalisation ----

String TODBCMetaData::Unquote(const String &Value) const {
  // Both quotes must be present and distinct, hence the length test: a single " stays as it is,
  // "My Table" becomes My Table, and "" becomes empty.
  if (Value.size() >= 2 && Value.front() == u'"' && Value.back() == u'"') {
    return Value.substr(1, Value.size() - 2);
  }
  return Value;
}

String TODBCMetaData::AsText(const Variant &Value, bool TrimIt) const {
  // Null and empty end up the same here, so the entry points run IsEmptyText on the raw arguments
  // before they normalise them.
  if (Value.IsNull() || Value.IsEmpty()) {
    return String();
  }
  return TrimIt ? Trim(Value.AsString()) : Value.AsString();
}

// Prepares an argument that is used as a pattern: a missing one becomes %, which matches
// everything.
String TODBCMetaData::NormPattern(const Variant &Value, bool TrimIt) const {
  const String S = AsText(Value, TrimIt);
  // The test is made before unquoting, so a pair of quotes with nothing between them yields an
  // empty text and not %.
  return S.empty() ? String(u"%") : Unquote(S);
}

String ConnectionDatabase(TODBCConnection &Connection) {
  TRkConnection *C = Connection.RkConnection();
  // Without an underlying connection there is no database to name, and the empty text says so.
  if (C == nullptr) {
    return String();
  }
  Variant V;
  C->GetProp(prDatabase, V);
  return V.IsNull() || V.IsEmpty() ? String() : V.AsString();
}

// A missing catalog means the current database, and the result is empty when the connection does
// not support catalogs. A given name is used, trimmed and unquoted, whether or not catalogs are
// supported.
String TODBCMetaData::NormCurrent(const Variant &Value) const {
  const String S = AsText(Value, true);
  if (!S.empty()) {
    return Unquote(S);
  }
  return FConnection.IsCatalogSupported() ? ConnectionDatabase(FConnection) : String();
}

// For arguments that name one object: a missing value stays empty instead of turning into % or the
// current database, and the dialect operation has to deal with it.
String TODBCMetaData::NormPlain(const Variant &Value, bool TrimIt) const { return Unquote(AsText(Value, TrimIt)); }

// When the connection treats empty texts as null in catalog calls, the entry points skip their
// empty-argument tests and normalise such a text like a missing one.
bool TODBCMetaData::EmptyChecks() const { return !FConnection.EmptyStringsAsNullInMetadata(); }

// ---- Entry points ----

bool TODBCMetaData::SQLGetTypeInfo(TODBCMetaDataStatement &Statement, SmallInt DataType) {
  // The fields must exist before the first AddRow, which looks up their number.
  CreateTypeInfoFields(Statement);
  bool Any = false;
  // Rows come by DATA_TYPE, and within one type in table order (closest first).
  std::vector<const TODBCTypeInfo *> Rows;
  // Starts at 1 to keep the UNKNOWN row out of the application's result.
  for (size_t I = 1; I < FTypeInfos.size(); ++I) {
    if (DataType == 0 || DataType == FTypeInfos[I].ConciseType) {
      Rows.push_back(&FTypeInfos[I]);
    }
  }
  // Needs the stable sort: rows of equal type keep the order in which the dialect added them. The
  // pointers stay valid because the type list is not changed while they are in use.
  std::stable_sort(Rows.begin(), Rows.end(),
                   [](const TODBCTypeInfo *A, const TODBCTypeInfo *B) { return A->ConciseType < B->ConciseType; });
  for (const TODBCTypeInfo *Row : Rows) {
    const TODBCTypeInfo &R = *Row;
    AddRow(Statement, {Variant(R.TypeName), Variant(R.ConciseType), R.ColumnSize, R.LiteralPrefix, R.LiteralSuffix,
                       R.CreateParams, Variant(R.Nullable), Variant(R.CaseSensitive), Variant(R.Searchable),
                       R.UnsignedAttribute, R.FixedPrecScale, R.AutoUniqueValue, R.LocalTypeName, R.MinimumScale,
                       R.MaximumScale, Variant(R.SqlType), R.SqlDatetimeSub, R.NumPrecRadix, R.IntervalPrecision});
    Any = true;
  }
  OpenResult(Statement);
  // The result tells whether the application has any rows to fetch; it is false, for instance, for
  // a type that no row offers. The result set is opened either way.
  return Any && Statement.RecordSet().GetRecordCount() > 0;
}

// Here, as in the other entry points, FinishCatalogResult follows the Get... operation; the early
// exits with an empty result do not call it.
void TODBCMetaData::SQLCatalogs(TODBCMetaDataStatement &Statement) {
  GetCatalogs(Statement);
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLSchemas(TODBCMetaDataStatement &Statement) {
  GetSchemas(Statement);
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLTableTypes(TODBCMetaDataStatement &Statement) {
  GetTableTypes(Statement);
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLTables(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                              const Variant &Table, const Variant &Type) {
  if (!Supports(TODBCMetaDataKind::mkTables)) {
    EmptyTablesResult(Statement);
    return;
  }
  // Empty text in one of the arguments can match nothing, so the dialect is not asked. Null
  // arguments pass this test and are widened further down.
  if (EmptyChecks() && (IsEmptyText(Catalog) || IsEmptyText(Schema) || IsEmptyText(Table) || IsEmptyText(Type))) {
    EmptyTablesResult(Statement);
    return;
  }
  String Types = AsText(Type, false);
  // No type given means all types, expressed as the single list entry %.
  if (Types.empty()) {
    Types = u"%";
  }
  // Splits the type list at commas, drops single quotes wherever they stand and trims each entry:
  // 'TABLE', VIEW becomes TABLE and VIEW. An empty entry is kept, so a trailing comma adds an
  // empty text to the list.
  std::vector<String> TypeList;
  String Item;
  for (char16_t C : Types) {
    if (C == u'\'') {
      continue;
    }
    if (C == u',') {
      TypeList.push_back(Trim(Item));
      Item.clear();
    } else {
      Item += C;
    }
  }
  // The last entry has no comma after it and must be added here; a list with one type consists of
  // this entry alone.
  TypeList.push_back(Trim(Item));
  // The catalog is not replaced by the current database when missing, unlike in SQLColumns; the
  // dialect receives it empty.
  GetTables(Statement, NormPlain(Catalog, true), NormPattern(Schema), NormPattern(Table), TypeList);
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLTablePrivileges(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                                       const Variant &Table) {
  if (!Supports(TODBCMetaDataKind::mkTablePrivileges) ||
      (EmptyChecks() && (IsEmptyText(Catalog) || IsEmptyText(Schema) || IsEmptyText(Table)))) {
    EmptyTablePrivilegesResult(Statement);
    return;
  }
  // Missing names widen the search to all schemas and tables, but the catalog narrows to the
  // current database.
  GetTablePrivileges(Statement, NormCurrent(Catalog), NormPattern(Schema), NormPattern(Table));
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLColumns(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                               const Variant &Table, const Variant &Column) {
  if (!Supports(TODBCMetaDataKind::mkColumns) ||
      (EmptyChecks() && (IsEmptyText(Catalog) || IsEmptyText(Schema) || IsEmptyText(Table) || IsEmptyText(Column)))) {
    EmptyColumnsResult(Statement);
    return;
  }
  GetColumns(Statement, NormCurrent(Catalog), NormPattern(Schema), NormPattern(Table), NormPattern(Column));
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLColumnPrivileges(TODBCMetaDataStatement &Statement, const Variant &Catalog,
                                        const Variant &Schema, const Variant &Table, const Variant &Column) {
  // An empty catalog counts only if the connection supports catalogs; otherwise it says nothing
  // about the request and is ignored.
  if (!Supports(TODBCMetaDataKind::mkColumnPrivileges) ||
      (EmptyChecks() && ((FConnection.IsCatalogSupported() && IsEmptyText(Catalog)) || IsEmptyText(Schema) ||
                         IsEmptyText(Table) || IsEmptyText(Column)))) {
    EmptyColumnPrivilegesResult(Statement);
    return;
  }
  // Only Column may hold wildcards; a % in the schema or table is passed on as part of a plain
  // name.
  GetColumnPrivileges(Statement, NormPlain(Catalog, true), NormPlain(Schema), NormPlain(Table), NormPattern(Column));
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLPrimaryKeys(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                                   const Variant &Table) {
  if (!Supports(TODBCMetaDataKind::mkPrimaryKeys) ||
      (EmptyChecks() &&
       ((FConnection.IsCatalogSupported() && IsEmptyText(Catalog)) || IsEmptyText(Schema) || IsEmptyText(Table)))) {
    EmptyPrimaryKeysResult(Statement);
    return;
  }
  // Keys belong to one table, so schema and table are passed as plain names and a missing schema
  // reaches the dialect empty.
  GetPrimaryKeys(Statement, NormCurrent(Catalog), NormPlain(Schema), NormPlain(Table));
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLForeignKeys(TODBCMetaDataStatement &Statement, const Variant &PKCatalog, const Variant &PKSchema,
                                   const Variant &PKTable, const Variant &FKCatalog, const Variant &FKSchema,
                                   const Variant &FKTable) {
  // The connection can switch foreign keys off, in which case the application gets an empty result
  // and not an error.
  if (!Supports(TODBCMetaDataKind::mkForeignKeys) || !FConnection.ReturnForeignKeys()) {
    EmptyForeignKeysResult(Statement);
    return;
  }
  if (EmptyChecks()) {
    const bool Catalogs = FConnection.IsCatalogSupported();
    // An empty catalog matters only for a side whose table is not empty. Either table may be empty
    // text, which leaves the other side to select the keys, but not both. An empty schema on
    // either side ends the search at once.
    if ((!IsEmptyText(PKTable) && IsEmptyText(PKCatalog) && Catalogs) || IsEmptyText(PKSchema) ||
        (!IsEmptyText(FKTable) && IsEmptyText(FKCatalog) && Catalogs) || IsEmptyText(FKSchema) ||
        (IsEmptyText(PKTable) && IsEmptyText(FKTable))) {
      EmptyForeignKeysResult(Statement);
      return;
    }
  }
  // Neither catalog defaults to the current database, so a side that was not given stays empty and
  // the dialect can tell which side was asked for.
  GetForeignKeys(Statement, NormPlain(PKCatalog, true), NormPlain(PKSchema), NormPlain(PKTable),
                 NormPlain(FKCatalog, true), NormPlain(FKSchema), NormPlain(FKTable));
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLSpecialColumns(TODBCMetaDataStatement &Statement, Word IdentifierType, const Variant &Catalog,
                                      const Variant &Schema, const Variant &Table, Integer Scope, Integer Nullable) {
  if (!Supports(TODBCMetaDataKind::mkSpecialColumns) ||
      (EmptyChecks() &&
       ((FConnection.IsCatalogSupported() && IsEmptyText(Catalog)) || IsEmptyText(Schema) || IsEmptyText(Table)))) {
    EmptySpecialColumnsResult(Statement);
    return;
  }
  // Scope, Nullable and the identifier type go through unchanged; only the names are normalised.
  GetSpecialColumns(Statement, IdentifierType, NormCurrent(Catalog), NormPlain(Schema), NormPlain(Table), Scope,
                    Nullable);
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLStatistics(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                                  const Variant &Table, Word Unique, Word Reserved) {
  if (!Supports(TODBCMetaDataKind::mkStatistics) ||
      (EmptyChecks() &&
       ((FConnection.IsCatalogSupported() && IsEmptyText(Catalog)) || IsEmptyText(Schema) || IsEmptyText(Table)))) {
    EmptyStatisticsResult(Statement);
    return;
  }
  // Unique and Reserved are handed on as received, so the dialect must interpret them.
  GetStatistics(Statement, NormCurrent(Catalog), NormPlain(Schema), NormPlain(Table), Unique, Reserved);
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLProcedures(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                                  const Variant &Proc) {
  // Empty catalog text gives an empty result here even if the connection has no catalogs, unlike
  // in SQLPrimaryKeys or SQLStatistics.
  if (!Supports(TODBCMetaDataKind::mkProcedures) ||
      (EmptyChecks() && (IsEmptyText(Catalog) || IsEmptyText(Schema) || IsEmptyText(Proc)))) {
    EmptyProceduresResult(Statement);
    return;
  }
  GetProcedures(Statement, NormCurrent(Catalog), NormPattern(Schema), NormPattern(Proc));
  FinishCatalogResult(Statement);
}

void TODBCMetaData::SQLProcedureColumns(TODBCMetaDataStatement &Statement, const Variant &Catalog,
                                        const Variant &Schema, const Variant &Proc, const Variant &Column) {
  if (!Supports(TODBCMetaDataKind::mkProcedureColumns) ||
      (EmptyChecks() && (IsEmptyText(Catalog) || IsEmptyText(Schema) || IsEmptyText(Proc) || IsEmptyText(Column)))) {
    EmptyProcedureColumnsResult(Statement);
    return;
  }
  // Schema, procedure and column are all patterns, so a call with only nulls lists the columns of
  // every procedure in the current database.
  GetProcedureColumns(Statement, NormCurrent(Catalog), NormPattern(Schema), NormPattern(Proc), NormPattern(Column));
  FinishCatalogResult(Statement);
}

// ---- Base dialect operations ----

namespace {
// Ends an operation that has no general form. It throws instead of returning an empty result, so a
// dialect that lacks the operation is noticed; noreturn tells the compiler that the callers do not
// continue.
[[noreturn]] void MustOverride(const char16_t *Message) { throw EAssertionFailed(String(Message)); }
}  // namespace

void TODBCMetaData::GetSupportedTableTypes(std::vector<String> &) {
  MustOverride(u"The GetSupportedTableTypes function must be overriden");
}

// Works for any dialect that overrides GetSupportedTableTypes; the base version of that method
// throws before a field is created.
void TODBCMetaData::GetTableTypes(TODBCMetaDataStatement &Statement) {
  std::vector<String> Types;
  GetSupportedTableTypes(Types);
  CreateTablesFields(Statement);
  for (const String &T : Types) {
    // Only TABLE_TYPE, the fourth column, is filled, as ODBC expects of a list of table types.
    AddRow(Statement, {Variant::Null(), Variant::Null(), Variant::Null(), Variant(T), Variant::Null()});
  }
  OpenResult(Statement);
}

// An empty SQL text tells GetCatalogs that there is no query and that it should list the current
// database. NameIndex counts from 0.
void TODBCMetaData::GetCatalogsQuery(String &SQL, String &IndexFieldNames, Integer &NameIndex) {
  SQL.clear();
  IndexFieldNames.clear();
  NameIndex = 0;
}

// Lists the catalogs from the dialect's query, or the current database alone if there is none. If
// the connection does not support catalogs, the result is opened without rows.
void TODBCMetaData::GetCatalogs(TODBCMetaDataStatement &Statement) {
  CreateTablesFields(Statement);
  std::vector<String> Names;
  if (FConnection.IsCatalogSupported()) {
    String SQL;
    String IndexFieldNames;
    Integer NameIndex = 0;
    GetCatalogsQuery(SQL, IndexFieldNames, NameIndex);
    if (!SQL.empty()) {
      std::unique_ptr<TRkRecordSet> Inner = Statement.CreateRecordSet();
      // Set before Open so that it applies to this query.
      Inner->SetProp(prFetchAll, true);
      Inner->SetSQL(SQL);
      Inner->Open();
      TDataHelper Helper(*Inner);
      Helper.AllocBuffer();
      // NextRecord must start from the beginning to visit every row.
      Inner->SetToBegin();
      while (Helper.NextRecord()) {
        // Field numbers start at 1, so NameIndex 0 reads the first column.
        const Variant V = Helper.GetFieldValue(NameIndex + 1);
        // A null name is kept as an empty text, so the number of names equals the number of rows
        // read.
        Names.push_back(V.IsNull() ? String() : V.AsString());
      }
    } else {
      Names.push_back(ConnectionDatabase(FConnection));
    }
  }
  // Rows are added only after the inner record set is closed and gone; the names live on as copies
  // in the list.
  for (const String &N : Names) {
    AddRow(Statement, {Variant(N), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()});
  }
  OpenResult(Statement);
}

// Lists no schemas by itself; a dialect overrides this to return some.
void TODBCMetaData::GetSchemas(TODBCMetaDataStatement &Statement) { EmptyTablesResult(Statement); }

// This and the operations below have no general form and throw when called. They receive names
// that the entry points have already normalised, so an override need not trim or unquote them
// again.
void TODBCMetaData::GetTables(TODBCMetaDataStatement &, const String &, const String &, const String &,
                              const std::vector<String> &) {
  MustOverride(u"The GetTables procedure must be overriden");
}
void TODBCMetaData::GetTablePrivileges(TODBCMetaDataStatement &, const String &, const String &, const String &) {
  MustOverride(u"The GetTablePrivileges procedure must be overriden");
}
void TODBCMetaData::GetColumns(TODBCMetaDataStatement &, const String &, const String &, const String &,
                               const String &) {
  MustOverride(u"The GetColumns procedure must be overriden");
}
void TODBCMetaData::GetColumnPrivileges(TODBCMetaDataStatement &, const String &, const String &, const String &,
                                        const String &) {
  MustOverride(u"The GetColumnPrivileges procedure must be overriden");
}
void TODBCMetaData::GetPrimaryKeys(TODBCMetaDataStatement &, const String &, const String &, const String &) {
  MustOverride(u"The GetPrimaryKeys procedure must be overriden");
}
void TODBCMetaData::GetForeignKeys(TODBCMetaDataStatement &, const String &, const String &, const String &,
                                   const String &, const String &, const String &) {
  MustOverride(u"The GetForeignKeys procedure must be overriden");
}
void TODBCMetaData::GetSpecialColumns(TODBCMetaDataStatement &, Word, const String &, const String &, const String &,
                                      Integer, Integer) {
  MustOverride(u"The GetSpecialColumns procedure must be overriden");
}
void TODBCMetaData::GetStatistics(TODBCMetaDataStatement &, const String &, const String &, const String &, Word,
                                  Word) {
  MustOverride(u"The GetStatistics procedure must be overriden");
}
void TODBCMetaData::GetProcedures(TODBCMetaDataStatement &, const String &, const String &, const String &) {
  MustOverride(u"The GetProcedures procedure must be overriden");
}
// Calls that end in an early empty result never get this far, so a missing override shows only
// when the arguments pass those tests.
void TODBCMetaData::GetProcedureColumns(TODBCMetaDataStatement &, const String &, const String &, const String &,
                                        const String &) {
  MustOverride(u"The GetProcedureColumns procedure must be overriden");
}

}  // namespace qn
