/*
 * Builds the SQL text of a record set's statements, from insert, update, delete and refresh to the
 * smart-fetch queries. Text is collected in six builders that JoinBuilders puts together in a
 * fixed order, while a list of parameter occurrences notes the builder and position of the
 * markers. GetParamOffset turns such positions into positions of the joined text, so its builder
 * order must match that of JoinBuilders. Clear comes before a new statement, since builders and
 * cached record buffers outlast a call. The by-key query is split once at its condition and then
 * generated for one window after another.
 */
#include "session/RkSQLGenerator.h"

#include <algorithm>
#include <vector>

#include "rowstore/Blob.h"
#include "session/RkCommand.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"
#include "sqltext/RkParser.h"

namespace qn {

namespace {

constexpr StringView MacroChar = u"&";

// The dialect object of a generator without a command.
const TSQLInfo &DefaultSQLInfo() {
  static const TSQLInfo Info(SQLParserClass<TSQLParser>());
  return Info;
}

// QuoteIdent: Name between the dialect's quotes with every closing quote doubled. Unlike
// TSQLInfo::Quote it does not take a name that looks quoted as already quoted: a column
// the server calls "x" (quotes included) must stay that column.
String QuoteIdent(const TSQLInfo &Info, StringView Name) {
  String Out;
  Out.reserve(Name.size() + 2);
  Out.push_back(Info.LeftQuote());
  for (WideChar C : Name) {
    Out.push_back(C);
    // With the double quote as the dialect's quote, the name a"b becomes "a""b", which the server
    // reads back as a"b.
    if (C == Info.RightQuote()) {
      Out.push_back(C);
    }
  }
  Out.push_back(Info.RightQuote());
  return Out;
}

// An empty or null property counts as false, so AsBoolean is not asked for a value that is not
// there.
bool VariantBool(const Variant &V) { return !V.IsEmpty() && !V.IsNull() && V.AsBoolean(); }

}  // namespace

// ---- Service ---------------------------------------------------------------------------

void TSQLGeneratorService::RaiseError(const String &Message) { throw Exception(Message); }

// Old values come from the current item's record in the list. Without a record set or a current
// item there is no such record and the result is null.
void *TRecordSetGeneratorService::GetOldRecBuf() {
  if (FRecordSet == nullptr || FRecordSet->GetCurrentItem() == nullptr) {
    return nullptr;
  }
  return FRecordSet->GetCurrentItem()->RecordData();
}

String TRecordSetGeneratorService::BaseSQL() {
  return FRecordSet != nullptr ? FRecordSet->GetCommand().UserSQL() : String();
}

// ---- Generator -------------------------------------------------------------------------

TDASQLGenerator::TDASQLGenerator(TSQLGeneratorServiceClass ServiceClass)
    : FServiceClass(ServiceClass), FService(ServiceClass()) {}

TDASQLGenerator::~TDASQLGenerator() = default;

std::unique_ptr<TDASQLGenerator> TDASQLGenerator::NewInstance(TSQLGeneratorServiceClass ServiceClass) const {
  return std::make_unique<TDASQLGenerator>(ServiceClass);
}

// The clone has the same record set and service class but its own builders and buffers, so the
// by-key generator can keep its state while this one builds other statements. The service needs
// the record set separately, because SetIRecordSet does not pass it on.
std::unique_ptr<TDASQLGenerator> TDASQLGenerator::CloneGenerator() const {
  std::unique_ptr<TDASQLGenerator> G = NewInstance(FServiceClass);
  G->SetIRecordSet(FIRecordSet);
  if (auto *S = dynamic_cast<TRecordSetGeneratorService *>(G->FService.get())) {
    S->SetRecordSet(FIRecordSet);
  }
  return G;
}

// The command follows the record set. With null both are cleared, and the dialect then comes from
// DefaultSQLInfo.
void TDASQLGenerator::SetIRecordSet(TRkRecordSet *Value) {
  FIRecordSet = Value;
  FICommand = Value != nullptr ? &Value->GetCommand() : nullptr;
}

const TSQLInfo &TDASQLGenerator::GetSQLInfo() const {
  return FICommand != nullptr ? FICommand->GetSQLInfo() : DefaultSQLInfo();
}

const TSQLParserClass *TDASQLGenerator::GetParserClass() const {
  return FICommand != nullptr ? FICommand->ClassType().GetParserClass() : SQLParserClass<TSQLParser>();
}

bool TDASQLGenerator::GetQuoteNames() const {
  if (FICommand == nullptr) {
    return false;
  }
  Variant V;
  return FICommand->GetProp(prQuoteNames, V) && VariantBool(V);
}

// Full refresh is asked for by its own property or follows from a read-only record set. The
// refresh then runs the user's query with a condition instead of a query on the updating table.
bool TDASQLGenerator::IsFullRefresh() const {
  if (FIRecordSet == nullptr) {
    return false;
  }
  Variant Full;
  Variant ReadOnly;
  return (FIRecordSet->GetProp(prFullRefresh, Full) && VariantBool(Full)) ||
         (FIRecordSet->GetProp(prReadOnly, ReadOnly) && VariantBool(ReadOnly));
}

bool TDASQLGenerator::IsCachedUpdates() const { return FIRecordSet != nullptr && FIRecordSet->CachedUpdates(); }

bool TDASQLGenerator::IsInCacheProcessing() const { return FIRecordSet != nullptr && FIRecordSet->InCacheProcessing(); }

// Quotes the name when the option asks for it or the dialect needs it for this name; otherwise the
// name goes into the text unchanged.
String TDASQLGenerator::QuoteName(const String &Name) const {
  const TSQLInfo &Info = GetSQLInfo();
  return GetQuoteNames() || Info.QuotesNeeded(Name) ? QuoteIdent(Info, Name) : Name;
}

String TDASQLGenerator::TableNameSQL() const {
  return GetSQLInfo().NormalizeName(FTableInfo->GetTableNameFull(), GetQuoteNames(), false);
}

String TDASQLGenerator::FieldNameSQL(const TFieldDesc &FieldDesc) const { return QuoteName(FieldDesc.ActualName()); }

// The prefix is the table's alias if it has one, else its name; where no quotes are needed, Id of
// a table with alias o gives o.Id. It is left out when the record set has exactly one table or the
// field does not know its table.
String TDASQLGenerator::ConditionFieldName(const TFieldDesc &FieldDesc, bool Qualify) const {
  String Name = FieldNameSQL(FieldDesc);
  const auto *Rk = dynamic_cast<const TRkFieldDesc *>(&FieldDesc);
  if (Qualify && FIRecordSet != nullptr && FIRecordSet->TablesInfo().Count() != 1 && Rk != nullptr &&
      Rk->TableInfo() != nullptr) {
    const TRkTableInfo &T = *Rk->TableInfo();
    const String &Table = T.TableAlias().empty() ? T.TableName() : T.TableAlias();
    Name = GetSQLInfo().NormalizeName(Table, GetQuoteNames(), false) + u"." + Name;
  }
  return Name;
}

String TDASQLGenerator::AddWhere(const String &SQL, const String &Condition) const {
  return AddWhereCondition(SQL, Condition, GetParserClass(), false, MacroChar);
}

String TDASQLGenerator::SetWhere(const String &SQL, const String &Condition) const {
  return SetWhereCondition(SQL, Condition, GetParserClass(), false, MacroChar);
}

String TDASQLGenerator::SetOrderBy(const String &SQL, const String &Fields) const {
  return SetOrderByFields(SQL, Fields, GetParserClass());
}

// An insert puts its names in the field list and its markers in the value list, with the middle
// text between them; an update uses the field list and the conditions. Changing this order means
// changing GetParamOffset as well.
String TDASQLGenerator::JoinBuilders() const {
  return FHeaderSB.ToString() + FFldSB.ToString() + FMiddleSB.ToString() + FFldParamSB.ToString() + FCondSB.ToString() +
         FFooterSB.ToString();
}

// The buffer is asked for once and kept until Clear, so one statement works on one record. A null
// answer is not kept: the next call asks again.
void *TDASQLGenerator::OldRecBuf() {
  if (FOldRecBuf == nullptr) {
    FOldRecBuf = FService->GetOldRecBuf();
  }
  return FOldRecBuf;
}

void *TDASQLGenerator::NewRecBuf() {
  if (FNewRecBuf == nullptr) {
    FNewRecBuf = FService->GetNewRecBuf();
  }
  return FNewRecBuf;
}

// The builders are emptied but stay the same objects, since occurrences point to them by address.
// The record buffers are forgotten because the next statement may be for another row.
void TDASQLGenerator::Clear() {
  for (WideStringBuilder *SB : {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB}) {
    SB->SetLength(0);
  }
  FRefreshSQLFields.clear();
  FOldRecBuf = nullptr;
  FNewRecBuf = nullptr;
}

bool TDASQLGenerator::FieldIsNull(TFieldDesc &FieldDesc, bool OldValue, TData &Data, void *OldRec, void *NewRec) {
  void *Buf = OldValue ? OldRec : NewRec;
  if (!FieldDesc.IsObject()) {
    return Data.GetNull(FieldDesc, Buf);
  }
  TFieldDescs &Fields = Data.Fields();
  bool Found = false;
  for (Integer I = 0; I < Fields.Count(); ++I) {
    TFieldDesc *F = Fields[I];
    if (!Found) {
      Found = F == &FieldDesc;
      continue;
    }
    if (F->ParentField() != &FieldDesc || !FieldIsNull(*F, OldValue, Data, OldRec, NewRec)) {
      return false;
    }
  }
  return true;
}

bool TDASQLGenerator::FieldIsNull(TFieldDesc &FieldDesc, bool OldValue) {
  return FieldIsNull(FieldDesc, OldValue, *FIRecordSet, OldRecBuf(), NewRecBuf());
}

bool TDASQLGenerator::FieldModified(TFieldDesc &FieldDesc, TData &Data, void *OldRec, void *NewRec) {
  if (FieldDesc.IsBlob()) {
    // During cache processing the two records are compared by the blob object they point to.
    // Otherwise a blob that can be rolled back counts as changed, and failing that the service
    // decides.
    if (Data.InCacheProcessing()) {
      return TData::GetBlobFromBuf(static_cast<Byte *>(OldRec) + FieldDesc.DataOffset()) !=
             TData::GetBlobFromBuf(static_cast<Byte *>(NewRec) + FieldDesc.DataOffset());
    }
    if (!Data.GetNull(FieldDesc, NewRec) && Data.GetBlob(FieldDesc, NewRec)->CanRollback()) {
      return true;
    }
    return FService->BlobFieldModified(FieldDesc);
  }
  // An object field is modified when one of its child fields is; the recursion follows nested
  // objects down.
  if (FieldDesc.IsObject()) {
    TFieldDescs &Fields = Data.Fields();
    for (Integer I = 0; I < Fields.Count(); ++I) {
      if (Fields[I]->ParentField() == &FieldDesc && FieldModified(*Fields[I], Data, OldRec, NewRec)) {
        return true;
      }
    }
    return false;
  }
  // A null and a value differ, two nulls do not. Two values are compared ordinally, so a change of
  // letter case counts as a change.
  const bool OldNull = Data.GetNull(FieldDesc, OldRec);
  const bool NewNull = Data.GetNull(FieldDesc, NewRec);
  if (OldNull || NewNull) {
    return OldNull != NewNull;
  }
  return Data.CompareFields(OldRec, NewRec, FieldDesc, TCompareOptions{TCompareOption::coOrdinalCompare}, false) != 0;
}

bool TDASQLGenerator::FieldModified(TFieldDesc &FieldDesc) {
  return FieldModified(FieldDesc, *FIRecordSet, OldRecBuf(), NewRecBuf());
}

String TDASQLGenerator::GetFieldTableName(TFieldDesc &FieldDesc) {
  const auto *Rk = dynamic_cast<const TRkFieldDesc *>(&FieldDesc);
  return Rk != nullptr && Rk->TableInfo() != nullptr ? Rk->TableInfo()->GetTableNameFull() : String();
}

// Writes one marker into SB and records it as an occurrence. The name is made of an optional
// index, Old_ for an old value and the field name: index 3 and the old value of Id give 3_Old_Id
// behind IndexedPrefix. When a substitute marker goes into the text, the occurrence still has the
// name.
void TDASQLGenerator::AddParam(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, TFieldDesc &FieldDesc,
                               _TStatementType StatementType, TParamDirection ParamType, Integer Index, bool Old,
                               bool AlwaysAdd) {
  const TSQLInfo &Info = GetSQLInfo();
  String Name = FieldDesc.Name();
  // Where parameters cannot be quoted, a blank would end the name early, so Unit Price becomes
  // Unit_Price. With substitute markers the name is not in the text and stays as it is.
  if (!Info.ParamQuoteAllowed() && !GetSubstituteParamName()) {
    for (WideChar &C : Name) {
      if (C == u' ') {
        C = u'_';
      }
    }
  }
  String Prefix = Old ? u"Old_" : u"";
  // When the service already has a parameter of this name, a refresh uses index 1 to keep the two
  // names apart.
  if (StatementType == _TStatementType::_stRefresh && FService->ParamExists(Name)) {
    Index = 1;
  }
  if (Index >= 0) {
    Prefix = IndexedPrefix() + IntToStr(Index) + u"_" + Prefix;
  }
  String ParamName;
  bool NumberForm = false;
  // A name that is too long, or that needs quotes the dialect does not allow on parameters, gives
  // way to the field number: field 7 with index 0 ends in 0_7.
  if (static_cast<Int64>(Prefix.size() + Name.size()) > GetMaxParamNameLength() ||
      (!Info.ParamQuoteAllowed() && Info.QuotesNeeded(Name))) {
    ParamName = Prefix + IntToStr(FieldDesc.FieldNo());
    NumberForm = true;
  } else {
    ParamName = Prefix + Name;
  }
  if (Info.ParamQuoteAllowed()) {
    if (GetQuoteNames() || (!NumberForm && Info.QuotesNeeded(FieldDesc.Name()))) {
      ParamName = QuoteIdent(Info, ParamName);
    }
  }
  // Positions count from 1 and the end is the place behind the marker: three characters written
  // after five of text have start 6 and end 9. They are relative to SB and become positions of the
  // whole text with GetParamOffset.
  const Integer Start = SB.Length() + 1;
  if (GetSubstituteParamName()) {
    SB.Append(GetParamMarker(ParamsInfo));
  } else {
    SB.Append(GetParamPrefix());
    SB.Append(ParamName);
  }
  if (!AlwaysAdd) {
    for (Integer I = 0; I < ParamsInfo.Count(); ++I) {
      TDAParamInfo *P = ParamsInfo.GetItem(I);
      if (P->FieldDesc == &FieldDesc && P->ParamName == ParamName) {
        if (ParamType == TParamDirection::pdInputOutput) {
          P->ParamType = TParamDirection::pdInputOutput;
        }
        return;
      }
    }
  }
  TDAParamInfo &P = ParamsInfo.Add();
  P.FieldDesc = dynamic_cast<TRkFieldDesc *>(&FieldDesc);
  P.Old = Old;
  P.ParamName = ParamName;
  P.ParamType = ParamType;
  P.SB = &SB;
  P.StartPosition = Start;
  P.EndPosition = SB.Length() + 1;
}

void TDASQLGenerator::AddFieldToInsertSQL(TDAParamsInfo &ParamsInfo, TFieldDesc &FieldDesc, Integer Index) {
  // Names and markers go into two builders in step, so that the nth name meets the nth marker in
  // the joined insert.
  if (FFldSB.Length() > 0) {
    FFldSB.Append(u", ");
    FFldParamSB.Append(u", ");
  }
  FFldSB.Append(FieldNameSQL(FieldDesc));
  AddParam(ParamsInfo, FFldParamSB, FieldDesc, _TStatementType::_stInsert, TParamDirection::pdInput, Index, false,
           true);
}

void TDASQLGenerator::AddFieldToUpdateSQL(TDAParamsInfo &ParamsInfo, TFieldDesc &FieldDesc, bool, Integer Index) {
  if (FFldSB.Length() > 0) {
    FFldSB.Append(u", ");
  }
  FFldSB.Append(FieldNameSQL(FieldDesc));
  FFldSB.Append(u" = ");
  AddParam(ParamsInfo, FFldSB, FieldDesc, _TStatementType::_stUpdate, TParamDirection::pdInput, Index, false, true);
}

void TDASQLGenerator::AddFieldToRefreshSQL(TFieldDesc &FieldDesc) {
  if (FFldSB.Length() > 0) {
    FFldSB.Append(u", ");
  }
  FFldSB.Append(FieldNameSQL(FieldDesc));
  // Outside design mode the column gets an alias made from the field's index in the record set, so
  // it can be told which field a column belongs to whatever its name is. Aliases of fields with an
  // encryptor are also collected, with a semicolon before each.
  if (!FDesignMode) {
    const String Alias = GetFieldAlias(IntToStr(FIRecordSet->Fields().IndexOf(&FieldDesc)));
    FFldSB.Append(u" AS ");
    FFldSB.Append(Alias);
    const auto *Rk = dynamic_cast<const TRkFieldDesc *>(&FieldDesc);
    if (Rk != nullptr && Rk->Encryptor()) {
      FRefreshSQLFields += u";" + Alias;
    }
  }
}

void TDASQLGenerator::AddFieldToCondition(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, TFieldDesc &FieldDesc,
                                          _TStatementType StatementType, Integer Index) {
  if (SB.Length() > 0) {
    SB.Append(u" AND ");
  }
  const bool Refresh = StatementType == _TStatementType::_stRefresh;
  SB.Append(ConditionFieldName(FieldDesc, Refresh && IsFullRefresh()));
  // A _stRefresh condition tests the new record and the other statements test the old one, since
  // the server still has the row under its old values. Null needs IS NULL, because in SQL a
  // comparison with = is not true for it. In design mode no record is read and a marker is
  // written.
  if (!FDesignMode && FieldIsNull(FieldDesc, !Refresh)) {
    SB.Append(u" IS NULL");
    return;
  }
  SB.Append(u" = ");
  // With cached updates the server may not have the new values yet, so a refresh outside cache
  // processing asks with the old ones.
  const bool Old = !Refresh || (IsCachedUpdates() && !IsInCacheProcessing());
  AddParam(ParamsInfo, SB, FieldDesc, StatementType, TParamDirection::pdInput, Index, Old, true);
}

// Picks the columns that identify the row: the key fields, else the identity field, else the data
// fields without blobs. When nothing is left an error is raised, as the statement would otherwise
// end in a WHERE without a condition.
void TDASQLGenerator::GenerateConditions(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB,
                                         _TStatementType StatementType, const TKeyAndDataFields &KeyAndDataFields,
                                         Integer Index) {
  if (!KeyAndDataFields.KeyFieldDescs.empty()) {
    for (TFieldDesc *F : KeyAndDataFields.KeyFieldDescs) {
      AddFieldToCondition(ParamsInfo, SB, *F, StatementType, Index);
    }
    return;
  }
  if (FIRecordSet->IdentityField() != nullptr) {
    AddFieldToCondition(ParamsInfo, SB, *FIRecordSet->IdentityField(), StatementType, Index);
    return;
  }
  if (KeyAndDataFields.DataFieldDescs.empty()) {
    FService->RaiseError(u"Key fields not found");
  }
  for (TFieldDesc *F : KeyAndDataFields.DataFieldDescs) {
    if (!F->IsBlob()) {
      AddFieldToCondition(ParamsInfo, SB, *F, StatementType, Index);
    }
  }
  if (SB.Length() == 0) {
    FService->RaiseError(u"Key fields not found");
  }
}

namespace {
bool IsIgnored(const TFieldDesc &F) {
  const auto *Rk = dynamic_cast<const TRkFieldDesc *>(&F);
  return Rk != nullptr && Rk->Ignore();
}
}  // namespace

void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                        bool ModifiedFieldsOnly, Integer Index) {
  for (TFieldDesc *F : KeyAndDataFields.DataFieldDescs) {
    if (IsIgnored(*F)) {
      continue;
    }
    // An identity field that is null and unchanged is left out even when the whole row is
    // inserted, so that the server can give it a value. With ModifiedFieldsOnly the other fields
    // are treated the same way.
    const bool Identity = F == FIRecordSet->IdentityField();
    if ((!ModifiedFieldsOnly && !Identity) || !FieldIsNull(*F, false) || FIRecordSet->GetChanged(*F, NewRecBuf())) {
      AddFieldToInsertSQL(ParamsInfo, *F, Index);
    }
  }
  FHeaderSB.Append(u"INSERT INTO " + TableNameSQL() + u"\r\n  (");
  FMiddleSB.Append(u")\r\nVALUES\r\n  (");
  FFooterSB.Append(u")");
}

void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                        bool ModifiedFieldsOnly, Integer Index) {
  for (TFieldDesc *F : KeyAndDataFields.DataFieldDescs) {
    if (IsIgnored(*F)) {
      continue;
    }
    const bool Identity = F == FIRecordSet->IdentityField();
    if ((!ModifiedFieldsOnly && !Identity) || FieldModified(*F)) {
      AddFieldToUpdateSQL(ParamsInfo, *F, ModifiedFieldsOnly, Index);
    }
  }
  // With nothing to set the builders stay empty and the caller gets an empty text, not an UPDATE
  // without assignments.
  if (FFldSB.Length() == 0) {
    return;
  }
  FHeaderSB.Append(u"UPDATE " + TableNameSQL() + u"\r\nSET\r\n  ");
  FMiddleSB.Append(u"\r\nWHERE\r\n  ");
  // The conditions are generated after the assignments, so the occurrence list has the same order
  // as the markers in the text.
  GenerateConditions(ParamsInfo, FCondSB, _TStatementType::_stUpdate, KeyAndDataFields, Index);
}

void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                        Integer Index) {
  FHeaderSB.Append(u"DELETE FROM " + TableNameSQL() + u"\r\nWHERE\r\n  ");
  GenerateConditions(ParamsInfo, FCondSB, _TStatementType::_stDelete, KeyAndDataFields, Index);
}

void TDASQLGenerator::GenerateRefreshSelectPart(const TKeyAndDataFields &KeyAndDataFields) {
  FHeaderSB.Append(u"SELECT ");
  // Without data fields the key fields are selected, which keeps the select list from being empty.
  const TFieldDescArray &List =
      KeyAndDataFields.DataFieldDescs.empty() ? KeyAndDataFields.KeyFieldDescs : KeyAndDataFields.DataFieldDescs;
  for (TFieldDesc *F : List) {
    AddFieldToRefreshSQL(*F);
  }
  FIsUsedIndexNameForFields = true;
}

void TDASQLGenerator::GenerateRefreshFromPart() {
  FMiddleSB.Append(TableNameSQL());
  if (!FTableInfo->TableAlias().empty()) {
    FMiddleSB.Append(u" " + GetSQLInfo().NormalizeName(FTableInfo->TableAlias(), GetQuoteNames(), false));
  }
}

// The short form selects the fields from the updating table; the full form puts the condition into
// the user's query. In the short form the conditions are generated first but still come last in
// the text, because JoinBuilders sets the order.
void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields) {
  GenerateConditions(ParamsInfo, FCondSB, _TStatementType::_stRefresh, KeyAndDataFields, -1);
  if (!IsFullRefresh()) {
    GenerateRefreshSelectPart(KeyAndDataFields);
    FMiddleSB.Append(u" FROM ");
    GenerateRefreshFromPart();
    FMiddleSB.Append(u"\r\nWHERE\r\n  ");
    return;
  }
  if (FCondSB.Length() > 0) {
    const String C = u"\r\n  " + FCondSB.ToString();
    const String Base = FService->BaseSQL();
    // The occurrences were counted from the conditions builder: they now sit in the header.
    const String Header = !KeyAndDataFields.KeyFieldDescs.empty() ? SetWhere(Base, C) : AddWhere(Base, C);
    FHeaderSB.Append(Header);
    MoveConditionsToHeader(ParamsInfo, C, 2);
    // The condition now stands in the header; left in this builder it would be joined a second
    // time.
    FCondSB.SetLength(0);
  } else {
    FHeaderSB.Append(FService->FinalSQL());
  }
}

void TDASQLGenerator::GenerateRefreshQuickSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields) {
  GenerateConditions(ParamsInfo, FCondSB, _TStatementType::_stRefreshQuick, KeyAndDataFields, -1);
  FHeaderSB.Append(AddWhere(FService->FinalSQL(), FCondSB.ToString()));
  // The condition is looked up exactly as it was generated, so the shift is the place where it is
  // found: behind 30 characters, a start of 6 becomes 36. This has to happen before the builder is
  // emptied.
  MoveConditionsToHeader(ParamsInfo, FCondSB.ToString(), 0);
  FCondSB.SetLength(0);
}

// The key list is built twice, in the field list for SELECT and in the footer for ORDER BY, where
// the aliases are left out. Keys A and B of table T give SELECT A, B FROM T ORDER BY A, B.
void TDASQLGenerator::GenerateRefreshCheckDeletedSQL(const TKeyAndDataFields &KeyAndDataFields) {
  FHeaderSB.Append(u"SELECT ");
  for (TFieldDesc *F : KeyAndDataFields.KeyFieldDescs) {
    if (FFldSB.Length() > 0) {
      FFldSB.Append(u", ");
      FFooterSB.Append(u", ");
    }
    const String Name = ConditionFieldName(*F, true);
    FFldSB.Append(Name);
    FFooterSB.Append(Name);
    if (!SameText(F->ActualName(), F->Name())) {
      FFldSB.Append(u" AS " + QuoteName(F->Name()));
    }
  }
  const String Final = FService->FinalSQL();
  FMiddleSB.Append(u" FROM " + GetFromClause(Final, GetParserClass(), false, MacroChar));
  // The condition of the final text is carried over, so a row that no longer meets it is missing
  // from the result just like a deleted one.
  const String Where = GetWhereClause(Final, GetParserClass(), false, MacroChar);
  if (!Where.empty()) {
    FMiddleSB.Append(u" WHERE " + Where);
  }
  FMiddleSB.Append(u" ORDER BY ");
}

// Reads a field index from a column name of an underscore and digits: _12 gives 12, while 12, _
// and _1a give -1. Digits that TryStrToInt refuses give -1 as well.
Integer TDASQLGenerator::DecodeFieldIndex(const String &FieldName) {
  Integer N = 0;
  if (FieldName.size() > 1 && FieldName[0] == u'_') {
    const StringView Rest = StringView(FieldName).substr(1);
    bool Digits = true;
    for (WideChar C : Rest) {
      Digits = Digits && C >= u'0' && C <= u'9';
    }
    if (Digits && TryStrToInt(Rest, N)) {
      return N;
    }
  }
  return -1;
}

String TDASQLGenerator::GenerateSQL(TDAParamsInfo &ParamsInfo, _TStatementType StatementType, bool ModifiedFieldsOnly,
                                    Integer Index) {
  FIsUsedIndexNameForFields = false;
  QN_ASSERT(FIRecordSet != nullptr, u"The generator has no record set");
  // Without an updating table there is no statement to build, and the empty text tells the caller
  // so.
  if (FIRecordSet->UpdatingTableInfoIdx() == -1) {
    return String();
  }
  // A full refresh runs the user's query, and with several tables its rows hold more than the
  // updating table's columns.
  const bool ForceUseAllFields =
      StatementType == _TStatementType::_stRefresh && IsFullRefresh() && FIRecordSet->TablesInfo().Count() != 1;
  TKeyAndDataFields KeyAndDataFields;
  FIRecordSet->GetKeyAndDataFields(KeyAndDataFields, ForceUseAllFields);
  return GenerateSQLforUpdTable(ParamsInfo, FIRecordSet->UpdatingTableInfo(), KeyAndDataFields, StatementType,
                                ModifiedFieldsOnly, Index);
}

String TDASQLGenerator::GenerateSQLforUpdTable(TDAParamsInfo &ParamsInfo, TRkTableInfo *UpdatingTableInfo,
                                               const TKeyAndDataFields &KeyAndDataFields, _TStatementType StatementType,
                                               bool ModifiedFieldsOnly, Integer Index) {
  if (UpdatingTableInfo == nullptr || UpdatingTableInfo->TableName().empty()) {
    FService->RaiseError(u"TableInfo name must be provided");
  }
  // Text and occurrences start empty, so on return ParamsInfo describes this statement alone.
  // FTableInfo must be set before the statement is built, as TableNameSQL and the FROM part read
  // it.
  Clear();
  ParamsInfo.Clear();
  FTableInfo = UpdatingTableInfo;
  switch (StatementType) {
    case _TStatementType::_stInsert:
      GenerateInsertSQL(ParamsInfo, KeyAndDataFields, ModifiedFieldsOnly, Index);
      break;
    case _TStatementType::_stUpdate:
      GenerateUpdateSQL(ParamsInfo, KeyAndDataFields, ModifiedFieldsOnly, Index);
      break;
    case _TStatementType::_stDelete:
      GenerateDeleteSQL(ParamsInfo, KeyAndDataFields, Index);
      break;
    case _TStatementType::_stLock:
      GenerateLockSQL(ParamsInfo, KeyAndDataFields, Index);
      break;
    case _TStatementType::_stRefresh:
      GenerateRefreshSQL(ParamsInfo, KeyAndDataFields);
      break;
    case _TStatementType::_stRefreshQuick:
      GenerateRefreshQuickSQL(ParamsInfo, KeyAndDataFields);
      break;
    case _TStatementType::_stRefreshCheckDeleted:
      GenerateRefreshCheckDeletedSQL(KeyAndDataFields);
      break;
    case _TStatementType::_stRecCount:
      // The returned text is not needed here: the builders still hold it and are joined again
      // below.
      GenerateRecCountSQL(true);
      break;
    default:
      FService->RaiseError(u"Bad statement type");
  }
  return JoinBuilders();
}

// Counts the rows of the query by wrapping it: SELECT Id FROM T becomes SELECT COUNT(*) FROM
// (SELECT Id FROM T). The text is fetched before Clear and an empty one raises an error.
String TDASQLGenerator::GenerateRecCountSQL(bool UseBaseSQL) {
  const String Text = UseBaseSQL ? FService->BaseSQL() : FService->FinalSQL();
  if (Text.empty()) {
    FService->RaiseError(u"No SQL statement provided");
  }
  Clear();
  FHeaderSB.Append(u"SELECT COUNT(*) FROM (");
  FMiddleSB.Append(Text);
  FFooterSB.Append(u")");
  return JoinBuilders();
}

String TDASQLGenerator::GenerateTableSQL(const String &TableName, const String &OrderFields) {
  String Out = u"SELECT * FROM " + GetSQLInfo().NormalizeName(TableName, GetQuoteNames(), false) + u"\r\n";
  const String Order = Trim(OrderFields);
  // Blank order fields add no ORDER BY, since one without columns would not be valid SQL.
  if (!Order.empty()) {
    Out += u"ORDER BY " + Order + u"\r\n";
  }
  return Out;
}

String TDASQLGenerator::GenerateEmptyTableSQL(const String &TableName) {
  return u"DELETE FROM " + GetSQLInfo().NormalizeName(TableName, GetQuoteNames(), false);
}

void TDASQLGenerator::MoveConditionsToHeader(TDAParamsInfo &ParamsInfo, const String &Placed, Integer Lead) {
  // The occurrences were counted in the conditions builder, whose text now sits in the
  // header: they follow it there.
  const String Header = FHeaderSB.ToString();
  // The last match is taken, in case the same text also stands earlier in the query.
  const size_t At = Header.rfind(Placed);
  for (Integer I = 0; I < ParamsInfo.Count(); ++I) {
    TDAParamInfo &P = *ParamsInfo.GetItem(I);
    if (P.SB == &FCondSB && At != String::npos) {
      P.SB = &FHeaderSB;
      P.StartPosition += static_cast<Integer>(At) + Lead;
      P.EndPosition += static_cast<Integer>(At) + Lead;
    }
  }
}

// Gives the length of the text that JoinBuilders puts before the occurrence's builder. With a
// header of 40 characters and the builders between empty, a condition start of 6 becomes 46.
// Markers are not expected in the middle builder; one there ends in the assert.
Integer TDASQLGenerator::GetParamOffset(const TDAParamInfo &ParamInfo) const {
  if (ParamInfo.SB == &FHeaderSB) {
    return 0;
  }
  Integer Offset = FHeaderSB.Length();
  if (ParamInfo.SB == &FFldSB) {
    return Offset;
  }
  Offset += FFldSB.Length() + FMiddleSB.Length();
  if (ParamInfo.SB == &FFldParamSB) {
    return Offset;
  }
  Offset += FFldParamSB.Length();
  if (ParamInfo.SB == &FCondSB) {
    return Offset;
  }
  Offset += FCondSB.Length();
  QN_ASSERT(ParamInfo.SB == &FFooterSB, u"Unknown text builder");
  return Offset;
}

}  // namespace qn

// ---- Smart-fetch statements ------------------------------------------------------------

namespace qn {

// During a smart-fetch open the command gets rewritten texts, so the saved query comes first; when
// none is saved, the command's user text is taken.
String TDASQLGenerator::OriginalSQL() const {
  if (FIRecordSet == nullptr) {
    return String();
  }
  return FIRecordSet->OriginalSQL().empty() ? FIRecordSet->GetCommand().UserSQL() : FIRecordSet->OriginalSQL();
}

String TDASQLGenerator::GenerateSmartFetchMetaInfoSQL() { return AddWhere(OriginalSQL(), u"1=0"); }

namespace {

// CombinesSelects: the query joins several selects (UNION, INTERSECT, EXCEPT, MINUS) at its
// top level; no single select list then carries the keys of its rows.
bool CombinesSelects(const TSQLParserClass &ParserClass, const String &SQL) {
  std::unique_ptr<TSQLParser> P = ParserClass.Create(SQL);
  P->SetOmitBlank(true);
  P->SetOmitComment(true);
  Integer Depth = 0;
  String Lexem;
  for (Integer Code = P->GetNext(Lexem); Code != lexEnd; Code = P->GetNext(Lexem)) {
    // Brackets are counted so that a UNION inside a derived table, at depth 1, does not make the
    // whole query a combined one.
    if (Code == lxLeftBracket) {
      ++Depth;
    } else if (Code == lxRightBracket) {
      --Depth;
    } else if (Depth == 0 &&
               (Code == lxUNION || Code == lxMINUS || SameText(Lexem, u"INTERSECT") || SameText(Lexem, u"EXCEPT"))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Swaps the select list of the user's query for the key and prefetched fields and keeps the text
// from FROM on, so filter and row order stay the user's. An empty result means that the query has
// no such form; PrepareSmartFetchSQL turns it into an error.
String TDASQLGenerator::GenerateSmartFetchKeyOnlySQL(const TFieldDescArray &PrefetchedFields) {
  String Result;
  Clear();
  TFieldDescArray Keys;
  FIRecordSet->GetKeyFieldDescs(Keys, false);
  if (Keys.empty()) {
    throw ESmartFetchError(u"Key fields not found");
  }
  String List;
  auto AddField = [&](const TFieldDesc &F) {
    if (!List.empty()) {
      List += u", ";
    }
    List += ConditionFieldName(F, true);
    // The alias gives the column the field's own name, by which SyncKeyFieldDescs looks it up.
    if (!SameText(F.ActualName(), F.Name())) {
      List += u" AS " + QuoteName(F.Name());
    }
  };
  for (TFieldDesc *F : Keys) {
    AddField(*F);
  }
  for (TFieldDesc *F : PrefetchedFields) {
    // A prefetched field that is also a key is selected once.
    if (std::find(Keys.begin(), Keys.end(), F) == Keys.end()) {
      AddField(*F);
    }
  }
  const String SQL = OriginalSQL();
  if (CombinesSelects(*GetParserClass(), SQL)) {
    return Result;
  }
  std::unique_ptr<TSQLParser> P = GetParserClass()->Create(SQL);
  P->SetOmitBlank(false);
  P->SetOmitComment(true);
  Integer Depth = 0;
  Integer SelectEnd = -1;
  Integer FromStart = -1;
  bool AfterWith = false;
  for (;;) {
    const Integer Code = P->GetNextToken();
    if (Code == lexEnd) {
      break;
    }
    // Words inside brackets are passed over. A subquery in the select list has its FROM at depth
    // 1, and so have the bracketed queries of a WITH clause; the first SELECT and FROM at depth 0
    // belong to the main query.
    if (Code == lxLeftBracket) {
      ++Depth;
    } else if (Code == lxRightBracket) {
      --Depth;
    } else if (Depth == 0) {
      if (SelectEnd < 0) {
        if (Code == lxWITH && !AfterWith) {
          AfterWith = true;
        } else if (Code == lxSELECT) {
          SelectEnd = P->CurrPos();
        }
      } else if (Code == lxFROM) {
        FromStart = P->PrevPos();
        break;
      }
    }
  }
  // With SelectEnd 6, FromStart 16 and the list Id, the text SELECT Id, Name FROM T becomes SELECT
  // Id FROM T. If either word was not found the result stays empty.
  if (SelectEnd >= 0 && FromStart >= 0) {
    Result =
        SQL.substr(0, static_cast<size_t>(SelectEnd)) + u" " + List + u" " + SQL.substr(static_cast<size_t>(FromStart));
  }
  return Result;
}

// Splits the user's text into the parts before and after the place of the key condition, so that a
// window has to write just its condition between them. Occurrences behind that place are tied to
// this generator's footer builder, so the same generator must produce the windows.
void TDASQLGenerator::PrepareSmartFetchDataByKeySQL(const String &Sql, TSmartFetchInfo &SmartFetchInfo) {
  String Joining;
  Integer StartPos = -1;
  Integer EndPos = -1;
  FindWherePosition(Sql, Joining, GetParserClass(), false, MacroChar, StartPos, EndPos);
  if (StartPos == -1) {
    throw ESmartFetchError(u"Only SELECT statement is allowed");
  }
  // Joining text of an empty condition; the key condition brings its own closing blank.
  const bool Enclose = EndPos >= StartPos && Joining.find(u"WHERE") == String::npos;
  if (!Trim(Joining).empty() && Joining.back() == u' ' && Joining.size() >= 2 && Joining[Joining.size() - 2] == u' ') {
    Joining.pop_back();
  }
  const Integer Insert = EndPos;  // characters before the insertion point
  String Before = Sql.substr(0, static_cast<size_t>(std::max<Integer>(Insert, 0)));
  // An existing condition gets its opening bracket here. Without brackets, A OR B AND key would be
  // read as A OR (B AND key), and rows outside the window would come back.
  if (Enclose) {
    Before.insert(static_cast<size_t>(StartPos - 1), u"(");
  }
  Before += Joining;
  SmartFetchInfo.SqlBeforeWhere = Before;
  SmartFetchInfo.SqlAfterWhere = Sql.substr(static_cast<size_t>(std::max<Integer>(Insert, 0)));
  for (Integer I = 0; I < SmartFetchInfo.ParamsInfo.Count(); ++I) {
    TDAParamInfo &P = *SmartFetchInfo.ParamsInfo.GetItem(I);
    // Positions count from 1 while Insert is a number of characters: with Insert 30, a marker that
    // starts at 31 gets position 1 of the second part. Markers within the bracketed condition move
    // by the one bracket put before them.
    if (P.StartPosition > Insert) {
      P.SB = &FFooterSB;
      P.StartPosition -= Insert;
      P.EndPosition -= Insert;
    } else if (Enclose && P.StartPosition >= StartPos) {
      ++P.StartPosition;
      ++P.EndPosition;
    }
  }
}

// Builds the condition for up to RowCount items and creates the command's parameters with their
// values on the way. With ? for a marker, two rows with keys A and B give ((A=?) AND (B=?)) OR
// ((A=?) AND (B=?)) within outer brackets; with one key a row is (A=?).
String TDASQLGenerator::GenerateSmartFetchDataByKeySQL(TSmartFetchInfo &SmartFetchInfo, TDAParamsInfo &ParamsInfo,
                                                       PItemHeader FirstItem, Integer RowCount) {
  Clear();
  // Must be set before AddParam runs: the text then gets the markers of GetParamMarker, and the
  // names are kept in the occurrences.
  FSubstituteParamName = true;
  // The list starts again from the user's occurrences; Original marks where those of the key
  // condition begin.
  ParamsInfo.Assign(SmartFetchInfo.ParamsInfo);
  const Integer Original = ParamsInfo.Count();
  const TFieldDescArray &Keys = SmartFetchInfo.KeyFieldDescs;
  const bool Several = Keys.size() > 1;
  TRkCommand &Command = FIRecordSet->GetCommand();
  FCondSB.Append(u"(");
  Integer Row = 0;
  for (PItemHeader Item = FirstItem; Item != nullptr && Row < RowCount; Item = Item->Next(), ++Row) {
    void *RecBuf = Item->RecordData();
    if (Row > 0) {
      FCondSB.Append(u" OR ");
    }
    if (Several) {
      FCondSB.Append(u"(");
    }
    for (size_t K = 0; K < Keys.size(); ++K) {
      TFieldDesc &F = *Keys[K];
      if (K > 0) {
        FCondSB.Append(u" AND ");
      }
      FCondSB.Append(u"(" + ConditionFieldName(F, true));
      // A null key value takes no parameter, so the number of parameters can differ between
      // windows of the same size.
      if (FIRecordSet->GetNull(F, RecBuf)) {
        FCondSB.Append(u" IS NULL");
      } else {
        FCondSB.Append(u"=");
        // The row number serves as the index, so the parameters for Id in rows 0 and 1 have
        // different names. The occurrence just added is the last in the list, which the next line
        // relies on.
        AddParam(ParamsInfo, FCondSB, F, _TStatementType::_stCustom, TParamDirection::pdInput, Row, false, true);
        TDAParamInfo &Occ = *ParamsInfo.GetItem(ParamsInfo.Count() - 1);
        TParamDesc *Param = Command.AddParam();
        Param->SetName(Occ.ParamName);
        Param->SetParamType(Occ.ParamType);
        Word DataType = F.DataType();
        // The three dtExt types are declared as their plain counterparts; other types go through
        // unchanged.
        DataType = DataType == dtExtAStr       ? dtAStr
                   : DataType == dtExtWStr     ? dtWStr
                   : DataType == dtExtVarBytes ? dtVarBytes
                                               : DataType;
        Param->SetDataType(DataType);
        Param->SetSubDataType(F.SubDataType());
        if (const auto *Rk = dynamic_cast<const TRkFieldDesc *>(&F)) {
          Param->SetNational(Rk->IsNational());
          if (Rk->Encryptor()) {
            Param->SetEncryptor(Rk->Encryptor());
          }
        }
        Param->SetSize(F.Length());
        Param->SetConvertEOL(FIRecordSet->NeedConvertEOL());
        // A shared object is handed over as the object the record points to, not through a
        // Variant. Null was dealt with above, so the parameter is marked as not null.
        if (F.IsSharedObject()) {
          Param->SetObject(TData::GetBlobFromBuf(static_cast<Byte *>(RecBuf) + F.DataOffset()));
          Param->SetNull(false);
        } else {
          Variant V;
          FIRecordSet->GetFieldAsVariant(F, RecBuf, V);
          Param->SetValue(V);
        }
        // Ties the occurrence to its parameter; RemoveSmartFetchParams compares this reference
        // with the saved list.
        Occ.ParamRef = Param;
      }
      if (Several) {
        FCondSB.Append(u")");
      }
    }
    FCondSB.Append(u")");
  }
  // The closing blank keeps the condition apart from the text that follows it.
  FCondSB.Append(u") ");
  FHeaderSB.Append(SmartFetchInfo.SqlBeforeWhere);
  FFooterSB.Append(SmartFetchInfo.SqlAfterWhere);
  const String Result = JoinBuilders();
  for (Integer I = 0; I < ParamsInfo.Count(); ++I) {
    TDAParamInfo &P = *ParamsInfo.GetItem(I);
    // An occurrence without a builder stands in the text before the condition. That text opens the
    // result, so its position is right already.
    if (P.SB != nullptr) {
      const Integer Offset = GetParamOffset(P);
      P.StartPosition += Offset;
      P.EndPosition += Offset;
    }
  }
  // Occurrences behind the key condition go last, so that the list follows the text; with
  // positional markers the parameters follow them.
  std::vector<Integer> Footer;
  for (Integer I = 0; I < Original; ++I) {
    if (ParamsInfo.GetItem(I)->SB == &FFooterSB) {
      Footer.push_back(I);
    }
  }
  if (!Footer.empty()) {
    const bool MoveParams = !NumberedMarkers();
    for (size_t N = 0; N < Footer.size(); ++N) {
      // Earlier moves have shifted the rest down by one each, hence the subtraction. With five
      // occurrences and the footer ones at 1 and 2, both moves start at 1 and the order becomes 0,
      // 3, 4, 1, 2.
      const Integer From = Footer[N] - static_cast<Integer>(N);
      ParamsInfo.Move(From, ParamsInfo.Count() - 1);
      if (MoveParams && From < Command.Params().Count()) {
        Command.Params().Move(From, Command.Params().Count() - 1);
      }
    }
  }
  return Result;
}

}  // namespace qn
