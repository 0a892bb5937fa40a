/*
 * Answers requests for database metadata, chosen by a kind name and narrowed by Name=Value
 * restrictions. GetMetaData closes the previous result, points the internal record set at the
 * given connection and dispatches on the lower-cased kind. The lists of kinds and of restrictions
 * are built here in FMemData, in the fixed order BeginMemResult, AddField, OpenMemResult,
 * AddMemRow. The other kinds have no implementation in this base; AddWhere and OpenQuery are the
 * tools for building and running their SQL. Results are returned by reference to objects that are
 * used again, so a result lasts only until the next request.
 */
#include "session/RkMetaData.h"

#include <algorithm>

#include "rowstore/DataHelper.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkCommand.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"
#include "sqltext/SQLInfo.h"

namespace qn {

namespace {

[[noreturn]] void Unsupported() { throw Exception(u"Unsupported metadata kind"); }

// The spelling here is what callers see in the list of kinds; lookups compare in lower case.
const char16_t *const BaseKinds[] = {u"MetaDataKinds", u"Restrictions",        u"Tables",  u"Columns",
                                     u"Procedures",    u"ProcedureParameters", u"Indexes", u"IndexColumns",
                                     u"Constraints",   u"ConstraintColumns"};

}  // namespace

// The first line with a matching name wins, and lines without an equals sign are skipped. Only the
// first equals sign splits, so " Table_Name = a=b" gives "a=b" for TABLE_NAME. A missing
// restriction and one with an empty value both return an empty string.
String RestrictionValue(const TRkMetaDataRestrictions &Restrictions, StringView Name) {
  const String Wanted = LowerCase(Name);
  for (const String &Line : Restrictions) {
    const size_t Eq = Line.find(u'=');
    if (Eq == String::npos) {
      continue;
    }
    if (LowerCase(Trim(StringView(Line).substr(0, Eq))) == Wanted) {
      return Trim(StringView(Line).substr(Eq + 1));
    }
  }
  return String();
}

// The fields of FMemData are described by hand through AddField, and OpenMemResult calls
// InitFields itself once they are complete.
TRkMetaData::TRkMetaData() { FMemData.SetAutoInitFields(false); }

TRkMetaData::~TRkMetaData() = default;

TRkRecordSet &TRkMetaData::RecordSet() {
  // Created on first use and then kept, so these options are set once and hold for later queries.
  // Connection and transaction are not set here but by GetMetaData.
  if (FRecordSet == nullptr) {
    FRecordSet = CreateRecordSet();
    FRecordSet->DataTypeMap().SetEnabled(false);
    FRecordSet->SetProp(prFetchAll, true);
    FRecordSet->SetProp(prFlatBuffers, false);
  }
  return *FRecordSet;
}

TData &TRkMetaData::GetMetaData(TRkConnection *Connection, TRkTransaction *Transaction, StringView Kind,
                                const TRkMetaDataRestrictions &Restrictions) {
  // Both possible holders of the previous result are closed before the record set gets its new
  // connection and transaction.
  FMemData.Close();
  TRkRecordSet &RS = RecordSet();
  RS.Close();
  RS.SetConnection(Connection);
  RS.SetTransaction(Transaction);
  return InternalGetMetaData(LowerCase(Trim(Kind)), Restrictions);
}

// Kind must arrive trimmed and in lower case, as GetMetaData passes it, because the comparisons
// are exact. An empty kind asks for the list of kinds.
TData &TRkMetaData::InternalGetMetaData(const String &Kind, const TRkMetaDataRestrictions &R) {
  if (Kind.empty() || Kind == u"metadatakinds") {
    return GetMetaDataKinds();
  }
  if (Kind == u"restrictions") {
    return GetRestrictions(R);
  }
  if (Kind == u"tables") {
    return GetTables(R);
  }
  if (Kind == u"columns") {
    return GetColumns(R);
  }
  if (Kind == u"procedures") {
    return GetProcedures(R);
  }
  if (Kind == u"procedureparameters") {
    return GetProcedureParameters(R);
  }
  if (Kind == u"indexes") {
    return GetIndexes(R);
  }
  if (Kind == u"indexcolumns") {
    return GetIndexColumns(R);
  }
  if (Kind == u"constraints") {
    return GetConstraints(R);
  }
  if (Kind == u"constraintcolumns") {
    return GetConstraintColumns(R);
  }
  if (Kind == u"databases") {
    return GetDatabases(R);
  }
  if (Kind == u"datatypes") {
    return GetDataTypes(R);
  }
  if (Kind == u"users") {
    return GetUsers(R);
  }
  if (Kind == u"roles") {
    return GetRoles(R);
  }
  if (Kind == u"userdefinedtypes") {
    return GetUserDefinedTypes(R);
  }
  if (Kind == u"packages") {
    return GetPackages(R);
  }
  Unsupported();
}

void TRkMetaData::InternalGetMetaDataKindsList(std::vector<String> &List) {
  List.clear();
  for (const char16_t *K : BaseKinds) {
    List.emplace_back(K);
  }
}

void TRkMetaData::GetMetaDataKindsList(std::vector<String> &List) {
  // Filled apart from List, so the caller's list keeps its content if something throws on the way.
  std::vector<String> Fresh;
  InternalGetMetaDataKindsList(Fresh);
  // Sorting ignores case but keeps the spelling: Columns, ConstraintColumns, Constraints,
  // IndexColumns, Indexes and so on.
  std::stable_sort(Fresh.begin(), Fresh.end(),
                   [](const String &A, const String &B) { return LowerCase(A) < LowerCase(B); });
  List = std::move(Fresh);
}

// Kind must be in lower case to match the table; GetRestrictionsList sees to that. A kind without
// an entry, such as "metadatakinds", leaves the list empty and raises no error.
void TRkMetaData::InternalGetRestrictionsList(std::vector<String> &List, const String &Kind) {
  List.clear();
  static const struct {
    const char16_t *Kind;
    std::vector<const char16_t *> Names;
  } Table[] = {
      {u"restrictions", {u"METADATA_NAME"}},
      {u"tables", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"TABLE_TYPE"}},
      {u"columns", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"}},
      {u"procedures", {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"}},
      {u"procedureparameters", {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"}},
      {u"indexes", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"indexcolumns", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"constraints", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"CONSTRAINT_TYPE"}},
      {u"constraintcolumns", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"COLUMN_NAME"}},
  };
  for (const auto &E : Table) {
    if (Kind == E.Kind) {
      for (const char16_t *N : E.Names) {
        List.emplace_back(N);
      }
      return;
    }
  }
}

void TRkMetaData::GetRestrictionsList(std::vector<String> &List, StringView Kind) {
  std::vector<String> Fresh;
  InternalGetRestrictionsList(Fresh, LowerCase(Trim(Kind)));
  List = std::move(Fresh);
}

TData &TRkMetaData::GetMetaDataKinds() {
  std::vector<String> Kinds;
  GetMetaDataKindsList(Kinds);
  BeginMemResult();
  AddField(u"METADATA_NAME", dtAStr, 50);
  OpenMemResult();
  for (const String &K : Kinds) {
    AddMemRow({Variant(K)});
  }
  FMemData.SetToBegin();
  return FMemData;
}

TData &TRkMetaData::GetRestrictions(const TRkMetaDataRestrictions &Restrictions) {
  // With this restriction given, the first column shows the kind in lower case; without it, the
  // kinds appear as GetMetaDataKindsList spells them. An unknown kind gives an open result with no
  // rows.
  const String Kind = LowerCase(RestrictionValue(Restrictions, u"METADATA_NAME"));
  BeginMemResult();
  AddField(u"METADATA_NAME", dtAStr, 50);
  AddField(u"RESTRICTION_NAME", dtAStr, 50);
  OpenMemResult();
  std::vector<String> Names;
  if (!Kind.empty()) {
    GetRestrictionsList(Names, Kind);
    for (const String &N : Names) {
      AddMemRow({Variant(Kind), Variant(N)});
    }
  } else {
    std::vector<String> Kinds;
    GetMetaDataKindsList(Kinds);
    for (const String &K : Kinds) {
      // GetRestrictionsList replaces the content of Names, so no names carry over from the
      // previous kind.
      GetRestrictionsList(Names, K);
      for (const String &N : Names) {
        AddMemRow({Variant(K), Variant(N)});
      }
    }
  }
  FMemData.SetToBegin();
  return FMemData;
}

// From here to GetConstraints a database class has to supply the query. The kinds after them are
// optional and are reported as unsupported unless a class provides them.
TData &TRkMetaData::GetTables(const TRkMetaDataRestrictions &) { AbstractError(); }
TData &TRkMetaData::GetColumns(const TRkMetaDataRestrictions &) { AbstractError(); }
TData &TRkMetaData::GetProcedures(const TRkMetaDataRestrictions &) { AbstractError(); }
TData &TRkMetaData::GetProcedureParameters(const TRkMetaDataRestrictions &) { AbstractError(); }
TData &TRkMetaData::GetIndexes(const TRkMetaDataRestrictions &) { AbstractError(); }
TData &TRkMetaData::GetIndexColumns(const TRkMetaDataRestrictions &) { AbstractError(); }
TData &TRkMetaData::GetConstraints(const TRkMetaDataRestrictions &) { AbstractError(); }
TData &TRkMetaData::GetConstraintColumns(const TRkMetaDataRestrictions &) { Unsupported(); }
TData &TRkMetaData::GetDatabases(const TRkMetaDataRestrictions &) { Unsupported(); }
TData &TRkMetaData::GetDataTypes(const TRkMetaDataRestrictions &) { Unsupported(); }
TData &TRkMetaData::GetUsers(const TRkMetaDataRestrictions &) { Unsupported(); }
TData &TRkMetaData::GetRoles(const TRkMetaDataRestrictions &) { Unsupported(); }
TData &TRkMetaData::GetUserDefinedTypes(const TRkMetaDataRestrictions &) { Unsupported(); }
TData &TRkMetaData::GetPackages(const TRkMetaDataRestrictions &) { Unsupported(); }

void TRkMetaData::BeginMemResult() {
  // The data is closed before its field list is cleared, since open rows are laid out by those
  // fields.
  FMemData.Close();
  FMemData.Fields().Clear();
}

// Call it between BeginMemResult and OpenMemResult, because the record layout is fixed when
// InitFields runs. The descriptor comes from the record set, which is created here if need be.
void TRkMetaData::AddField(StringView Name, Word DataType, Integer Length) {
  std::unique_ptr<TFieldDesc> F = RecordSet().CreateFieldDesc();
  F->SetName(String(Name));
  F->SetActualName(String(Name));
  F->SetDataType(DataType);
  // Bytes the value takes in a record, 8 for types not listed below. Strings get room for a
  // terminator: a Length of 50 makes 51 bytes for dtAStr and 102 for dtWStr.
  Integer Size = 8;
  switch (DataType) {
    case dtAStr:
      Size = Length + 1;
      break;
    case dtWStr:
      Size = 2 * Length + 2;
      break;
    case dtInt8:
    case dtUInt8:
    case dtBool:
      Size = 1;
      break;
    case dtInt16:
    case dtUInt16:
      Size = 2;
      break;
    case dtInt32:
      Size = 4;
      break;
    default:
      break;
  }
  F->SetSize(Size);
  if (Length > 0) {
    F->SetLength(static_cast<Word>(Length));
  }
  // Field numbers start at 1, so the count before the Add plus one is this field's number.
  F->SetFieldNo(static_cast<Word>(FMemData.Fields().Count() + 1));
  FMemData.Fields().Add(std::move(F));
}

void TRkMetaData::OpenMemResult() {
  FMemData.InitFields();
  FMemData.Open();
}

void TRkMetaData::AddMemRow(const std::vector<Variant> &Values) {
  TDataHelper Helper(FMemData);
  Helper.AllocBuffer();
  Helper.InitRecord();
  // Values are matched to fields by position. Surplus values are ignored, and fields without a
  // value, or with a null one, stay as InitRecord left them.
  const Integer Count = std::min<Integer>(FMemData.Fields().Count(), static_cast<Integer>(Values.size()));
  for (Integer I = 0; I < Count; ++I) {
    if (!Values[static_cast<size_t>(I)].IsNull()) {
      Helper.SetFieldValue(I + 1, Values[static_cast<size_t>(I)]);
    }
  }
  Helper.AppendRecord();
}

String TRkMetaData::NormalizeName(StringView Value) const {
  // Without a record set there is no command to ask for the naming rules, so the name is returned
  // unchanged.
  if (FRecordSet == nullptr) {
    return String(Value);
  }
  return FRecordSet->GetCommand().GetSQLInfo().NormalizeName(Value, false, true);
}

String TRkMetaData::QuoteValue(StringView Value) {
  String Result = u"'";
  for (char16_t C : Value) {
    // An inner quote would end the literal early, so it is doubled: it's becomes 'it''s'. A
    // backslash is doubled too.
    if (C == u'\'' || C == u'\\') {
      Result += C;
    }
    Result += C;
  }
  Result += u'\'';
  return Result;
}

// Adds one condition, joined by AND when the clause already has text. An empty Value adds nothing,
// or "Name IS NULL" when Force is set. A Value that only becomes empty through NormalizeName is
// also left out, but with Force it is compared as an empty literal.
void TRkMetaData::AddWhere(String &WhereClause, StringView Name, StringView Value, bool Force) {
  if (Value.empty() && !Force) {
    return;
  }
  const String Normalized = Value.empty() ? String() : NormalizeName(Value);
  if (Normalized.empty() && !Force) {
    return;
  }
  if (!WhereClause.empty()) {
    WhereClause += u" AND ";
  }
  if (Value.empty()) {
    WhereClause += String(Name) + u" IS NULL";
  } else {
    WhereClause += String(Name) + u" " + FOperator + u" " + QuoteValue(Normalized);
  }
}

TData &TRkMetaData::OpenQuery(const String &SQL) {
  TRkRecordSet &RS = RecordSet();
  // The record set is shared by all queries, so the previous one is closed before its SQL is
  // replaced. The caller gets a reference to it and does not own it.
  RS.Close();
  RS.SetSQL(SQL);
  RS.Open();
  return RS;
}

}  // namespace qn
