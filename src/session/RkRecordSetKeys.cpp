// TRkRecordSet: the updating table, key and writable fields with their caches, the
// identity and key-generator fields, and column origins read from the SQL text.
#include <algorithm>

#include "runtime/SysUtils.h"
#include "session/RkConnection.h"
#include "session/RkRecordSet.h"

namespace qn {

// ---- TRkFieldDesc ----------------------------------------------------------------------

void TRkFieldDesc::SetReadOnlyForTable(bool SetFieldsReadOnly, const TRkTableInfo *UpdatingTable) {
  // Only data fields are tied to a table here; fields of other kinds keep their flags.
  if (FFieldDescKind != TFieldDescKind::fdkData) {
    return;
  }
  // The null test comes first so that two nulls do not compare as equal: with neither a field
  // table nor an updating table, the field still counts as foreign.
  const bool Foreign = FTableInfo == nullptr || FTableInfo != UpdatingTable;
  if (SetFieldsReadOnly) {
    if (Foreign) {
      // Fields of the updating table are left alone in this branch, so one that is already
      // read-only stays so.
      FReadOnly = true;
    }
  } else {
    FReadOnly = false;
    if (Foreign) {
      FRequired = false;
    }
  }
}

// ---- Updating table --------------------------------------------------------------------

TRkTableInfo *TRkRecordSet::UpdatingTableInfo() const {
  // -1 means no table. The upper bound also covers an index that outlived a shorter table list, so
  // callers get null, which they must test for.
  if (FUpdatingTableInfoIdx < 0 || FUpdatingTableInfoIdx >= FTablesInfo->Count()) {
    return nullptr;
  }
  return FTablesInfo->GetItem(FUpdatingTableInfoIdx);
}

// Resolves FUpdatingTable against the tables of the statement. A list with no match throws, an
// empty list with a name gets a made-up entry, and an empty list without a name leaves the index
// at -1.
void TRkRecordSet::InitUpdatingTableIdx() {
  const String Name = FCommand->GetSQLInfo().NormalizeName(FUpdatingTable, false, false);
  FUpdTableIsArtificial = false;
  if (FTablesInfo->Count() > 0) {
    if (Name.empty()) {
      FUpdatingTableInfoIdx = 0;
      return;
    }
    // A table name wins over an alias, and FindUpdatingTableIndex is the last resort. For "FROM
    // Orders Items, Items I" the value Items gives index 1, although it is also the alias at index
    // 0.
    Integer Index = FTablesInfo->IndexByName(Name);
    if (Index < 0) {
      Index = FTablesInfo->IndexByAlias(Name);
    }
    if (Index < 0) {
      Index = FindUpdatingTableIndex(Name);
    }
    if (Index < 0) {
      // Falling back to the first table here would direct updates to a table the caller did not
      // name.
      throw Exception(u"Wrong UpdatingTable value - table " + Name + u" is unknown");
    }
    FUpdatingTableInfoIdx = Index;
    return;
  }
  if (Name.empty()) {
    FUpdatingTableInfoIdx = -1;
    return;
  }
  // With no tables known, the named one is added by hand. The flag tells GetExtFieldsInfo not to
  // match column prefixes against this entry.
  TRkTableInfo *Info = FTablesInfo->Add();
  Info->SetTableName(Name);
  FUpdatingTableInfoIdx = Info->Index();
  FUpdTableIsArtificial = true;
}

// ---- Identity and key generator --------------------------------------------------------

void TRkRecordSet::DetectIdentityField() {
  // Reset before the early return, so no field of an earlier statement survives when there is no
  // updating table.
  FIdentityField = nullptr;
  FIdentityIsPartOfComplexPK = false;
  TRkTableInfo *Updating = UpdatingTableInfo();
  if (Updating == nullptr) {
    return;
  }
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    // An auto-increment column of a joined table does not identify the row to update, so the table
    // must match too. This depends on the fields' table info already being set; the first match in
    // field order wins.
    if (F != nullptr && F->FieldDescKind() == TFieldDescKind::fdkData && F->IsAutoIncrement() &&
        F->TableInfo() == Updating) {
      FIdentityField = F;
      return;
    }
  }
}

void TRkRecordSet::DetectKeyGeneratorField() {
  FKeyGeneratorField = nullptr;
  if (FKeyFields.empty()) {
    return;
  }
  // Only the first name of the key list counts: "ID;LINE" gives "ID", and a list without a
  // separator is taken whole.
  const size_t End = FKeyFields.find(u';');
  const String First = Trim(StringView(FKeyFields).substr(0, End == String::npos ? FKeyFields.size() : End));
  const String Name = FCommand->GetSQLInfo().NormalizeName(First, false, true);
  // The result is null when the field is not in the record set or is not a TRkFieldDesc, so users
  // of FKeyGeneratorField must allow for that.
  FKeyGeneratorField = dynamic_cast<TRkFieldDesc *>(FindField(Name));
}

void TRkRecordSet::SetFieldsReadOnly() {
  // This may be null, and then each data field counts as foreign; with FSetFieldsReadOnly on, they
  // all become read-only.
  const TRkTableInfo *Updating = UpdatingTableInfo();
  for (Integer I = 0; I < Fields().Count(); ++I) {
    if (auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I])) {
      F->SetReadOnlyForTable(FSetFieldsReadOnly, Updating);
    }
  }
}

// ---- Name lists ------------------------------------------------------------------------

TFieldDescArray TRkRecordSet::FieldDescsByNames(StringView Names, bool Required) {
  TFieldDescArray Result;
  const TSQLInfo &Info = FCommand->GetSQLInfo();
  size_t Start = 0;
  // The bound is inclusive so that the piece after the last separator is also visited. For "A;B"
  // (size 3) Start runs 0, 2, 4 and the loop ends; an empty list gives one empty piece, which is
  // skipped below.
  while (Start <= Names.size()) {
    size_t End = Names.find(u';', Start);
    if (End == StringView::npos) {
      End = Names.size();
    }
    const String Piece = Info.NormalizeName(Trim(Names.substr(Start, End - Start)), false, true);
    Start = End + 1;
    if (Piece.empty()) {
      continue;
    }
    TFieldDesc *F = FindField(Piece);
    // Fields come back in the order of the names, and a repeated name is added again. Without
    // Required an unknown name is dropped silently, so the result can be shorter than the list.
    if (F != nullptr) {
      Result.push_back(F);
    } else if (Required) {
      throw Exception(u"Field " + Piece + u" not found");
    }
  }
  return Result;
}

// ---- Key and writable fields -----------------------------------------------------------

void TRkRecordSet::GetKeyFieldDescs(TFieldDescArray &KeyFieldDescs, bool ForceUseAllFields) {
  // Slot 1 is used only when all fields are both asked for and allowed by CanUseAllKeyFields;
  // otherwise the request shares slot 0.
  const Integer Index = ForceUseAllFields && CanUseAllKeyFields() ? 1 : 0;
  if (FKeyFieldDescsIsCached[Index]) {
    KeyFieldDescs = FCachedKeyFieldDescs[Index];
    return;
  }
  TFieldDescArray Keys;
  // Explicit key fields come first, then a lone identity field, then the key list of the database.
  // An unknown explicit name throws before the cache is touched, so the next call tries again.
  if (!FKeyFields.empty()) {
    Keys = FieldDescsByNames(FKeyFields, true);
  } else if (FIdentityField == nullptr || FIdentityIsPartOfComplexPK) {
    FillKeyFieldDescs(Keys, Index == 1);
  } else {
    Keys.push_back(FIdentityField);
  }
  FCachedKeyFieldDescs[Index] = Keys;
  FKeyFieldDescsIsCached[Index] = true;
  KeyFieldDescs = std::move(Keys);
}

void TRkRecordSet::FillKeyFieldDescs(TFieldDescArray &KeyFieldDescs, bool) {
  KeyFieldDescs.clear();
  const TRkTableInfo *Updating = UpdatingTableInfo();
  if (Updating == nullptr) {
    return;
  }
  // The callback must be set before keys are asked for. Key columns the query does not select are
  // dropped, so the result may hold part of the key or be empty.
  QN_ASSERT(FGetDBKeyList != nullptr, u"Assertion failure");
  KeyFieldDescs = FieldDescsByNames(FGetDBKeyList(Updating->TableName(), String()), false);
}

void TRkRecordSet::GetDataFieldDescs(TFieldDescArray &DataFieldDescs, bool ForceUseAllFields) {
  const Integer Index = ForceUseAllFields ? 1 : 0;
  if (!FDataFieldDescsIsCached[Index]) {
    // FillDataFieldDescs only appends, so entries left by a fill that threw midway must go first.
    // The flag is set after the fill for the same reason.
    FCachedDataFieldDescs[Index].clear();
    FillDataFieldDescs(FCachedDataFieldDescs[Index], ForceUseAllFields);
    FDataFieldDescsIsCached[Index] = true;
  }
  DataFieldDescs = FCachedDataFieldDescs[Index];
}

void TRkRecordSet::FillDataFieldDescs(TFieldDescArray &DataFieldDescs, bool ForceUseAllFields) {
  const TRkTableInfo *Updating = UpdatingTableInfo();
  auto Consider = [&](TFieldDesc *F) {
    auto *Rk = dynamic_cast<TRkFieldDesc *>(F);
    if (Rk == nullptr || Rk->FieldDescKind() != TFieldDescKind::fdkData || Rk->ParentField() != nullptr ||
        Rk->ReadOnly()) {
      return;
    }
    // ForceUseAllFields lifts the table restriction only; read-only fields and an identity field
    // that cannot be written stay out.
    if (!ForceUseAllFields && Rk->TableInfo() != Updating) {
      return;
    }
    if (Rk == FIdentityField && !IdentityFieldIsWritable()) {
      return;
    }
    DataFieldDescs.push_back(Rk);
  };
  for (Integer I = 0; I < Fields().Count(); ++I) {
    TFieldDesc *F = Fields()[I];
    if (F->ParentField() != nullptr) {
      // A written child writes its whole outermost parent, once.
      if (!F->Updateable()) {
        continue;
      }
      TFieldDesc *Top = F;
      while (Top->ParentField() != nullptr) {
        Top = Top->ParentField();
      }
      // Only the last entry is compared, which relies on the children of one parent standing next
      // to each other in the field list.
      if (!DataFieldDescs.empty() && DataFieldDescs.back() == Top) {
        continue;
      }
      Consider(Top);
    } else if (F->Updateable() || F->DataType() == dtObjectKind38) {
      Consider(F);
    }
  }
}

void TRkRecordSet::GetKeyAndDataFields(TKeyAndDataFields &KeyAndDataFields, bool ForceUseAllFields) {
  GetKeyFieldDescs(KeyAndDataFields.KeyFieldDescs, ForceUseAllFields);
  GetDataFieldDescs(KeyAndDataFields.DataFieldDescs, ForceUseAllFields);
}

// The caches hold plain pointers to field descriptors, so they must be cleared before the fields
// go. Resetting FExtFieldsInfoInited makes InitExtFieldsInfo work out the updating table and
// identity field again.
void TRkRecordSet::ClearCachedFieldDescs() {
  FExtFieldsInfoInited = false;
  for (Integer I = 0; I < 2; ++I) {
    FCachedKeyFieldDescs[I].clear();
    FKeyFieldDescsIsCached[I] = false;
    FCachedDataFieldDescs[I].clear();
    FDataFieldDescsIsCached[I] = false;
  }
  FUpdatingTableInfoIdx = -1;
  FIdentityField = nullptr;
  FIdentityIsPartOfComplexPK = false;
  FKeyGeneratorField = nullptr;
}

void TRkRecordSet::ClearTablesInfo() {
  // The fields point into FTablesInfo, so their links are cut before the list is emptied;
  // otherwise they would dangle.
  for (Integer I = 0; I < Fields().Count(); ++I) {
    if (auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I])) {
      F->SetTableInfo(nullptr);
    }
  }
  ClearCachedFieldDescs();
  FTablesInfo->Clear();
}

// ---- Column origins --------------------------------------------------------------------

void TRkRecordSet::InitExtFieldsInfo() {
  EnsureExtFieldsInfo();
  if (FExtFieldsInfoInited) {
    return;
  }
  // The order matters: column matching reads the artificial-table flag set in the first step, and
  // identity detection reads the table info that matching gives the fields.
  InitUpdatingTableIdx();
  GetExtFieldsInfo(true);
  DetectIdentityField();
  FExtFieldsInfoInited = true;
}

void TRkRecordSet::GetExtFieldsInfo(bool Request) {
  if (ExtFieldsInfoIsInternal() || FTablesInfo->Count() == 0) {
    return;
  }
  const TSQLInfo &Info = FCommand->GetSQLInfo();
  auto Plain = [&Info](StringView Name) { return Info.NormalizeName(Name, false, true); };
  std::vector<TSQLObjectInfo> Objects(static_cast<size_t>(FTablesInfo->Count()));
  std::vector<String> Aliases(Objects.size());
  for (Integer I = 0; I < FTablesInfo->Count(); ++I) {
    const TRkTableInfo *T = FTablesInfo->GetItem(I);
    TSQLObjectInfo &O = Objects[static_cast<size_t>(I)];
    Info.SplitObjectName(T->TableName(), O);
    // Both sides of the later comparison need the same form, so the name parts are normalised once
    // here and not for each column.
    O.Name = Plain(O.Name);
    O.Schema = Plain(O.Schema);
    O.Catalog = Plain(O.Catalog);
    O.DBLink = Plain(O.DBLink);
    Aliases[static_cast<size_t>(I)] = Plain(T->TableAlias());
  }
  TRkColumnsInfo Columns;
  Info.ParseColumnsInfo(FCommand->SQL(), Columns);
  const TSQLParserClass *Parser = Info.ParserClass();
  auto IsQuasi = [Parser](const String &Name) {
    return Parser != nullptr && Parser->IsQuasiColumn != nullptr && Parser->IsQuasiColumn(UpperCase(Name));
  };
  // The prefix as written may be qualified ("schema.table"): its last part names the table.
  auto TableOf = [&](const String &Prefix) -> Integer {
    TSQLObjectInfo P;
    Info.SplitObjectName(Prefix, P);
    const String Name = Plain(P.Name);
    for (size_t I = 0; I < Objects.size(); ++I) {
      const String &Alias = Aliases[I];
      // A table with an alias can be reached by that alias only, as in SQL; its plain name is
      // tried only when there is none. The first match wins.
      if (Alias.empty() ? Objects[I].Name == Name : Alias == Prefix) {
        return static_cast<Integer>(I);
      }
    }
    return -1;
  };
  bool Several = false;
  Integer StarTable = -2;  // none seen yet
  Integer DefaultTable = 0;
  for (Integer I = 0; I < Columns.Count(); ++I) {
    TRkColumnInfo &C = *Columns.GetItem(I);
    if (!C.Table.empty() && !FUpdTableIsArtificial) {
      C.TableIndex = TableOf(C.Table);
    }
    C.Expr = UpperCase(C.Expr);
    // ApplyColumnsInfo matches on the alias, so one is supplied from the name or, for an unnamed
    // expression, from its upper-cased text.
    if (C.Alias.empty() && C.Name != u"*") {
      C.Alias = C.Name.empty() ? C.Expr : C.Name;
    }
    if (C.Name == u"*") {
      const Integer Of = C.Table.empty() || FUpdTableIsArtificial ? 0 : C.TableIndex;
      // A bare star over two tables is ambiguous at once. With "a.*, b.*" the first star sets
      // StarTable to 0, and the second, for table 1, differs and sets Several.
      if (C.Table.empty() || (StarTable != -2 && StarTable != Of)) {
        Several = Several || FTablesInfo->Count() > 1;
      }
      if (StarTable == -2) {
        StarTable = Of;
        // A star whose prefix matched no table has index -1, so the default falls back to the
        // first table.
        DefaultTable = std::max<Integer>(Of, 0);
      }
    } else if (!C.Name.empty() && C.Table.empty()) {
      if (IsQuasi(C.Name)) {
        // A quasi column belongs to no particular table, so it is given the first one and does not
        // make the query count as ambiguous.
        C.TableIndex = 0;
      } else if (FTablesInfo->Count() > 1) {
        Several = true;
      }
    }
  }
  // Unless extended info or field origins are wanted, the ambiguity is ignored: unmatched fields
  // then go to the default table and no request is made on that account.
  Several = Several && (FExtendedFieldsInfo || FFieldOrigins != TFieldOrigins::foNone);
  if (Request && (Several || FDefaultValues)) {
    RequestFieldsInfo(Objects, Columns);
  }
  ApplyColumnsInfo(Columns, Several, DefaultTable);
}

void TRkRecordSet::ApplyColumnsInfo(TRkColumnsInfo &Columns, bool SeveralTables, Integer DefaultTable) {
  const bool IgnoreCase = FCommand->GetSQLInfo().IdentCase() == TIdentCase::icMixed;
  TRkTableInfo *Default =
      DefaultTable >= 0 && DefaultTable < FTablesInfo->Count() ? FTablesInfo->GetItem(DefaultTable) : nullptr;
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    if (F == nullptr || F->FieldDescKind() != TFieldDescKind::fdkData || F->ParentField() != nullptr) {
      continue;
    }
    TRkColumnInfo *Match = nullptr;
    for (Integer J = 0; J < Columns.Count(); ++J) {
      TRkColumnInfo *C = Columns.GetItem(J);
      // Each column serves one field, so two columns with the same alias go to two fields in
      // order. With several tables, a column whose table is unknown is no evidence of origin and
      // is passed over.
      if (C->Used || (SeveralTables && C->TableIndex < 0)) {
        continue;
      }
      const bool Same = IgnoreCase ? SameText(C->Alias, F->ActualName()) : C->Alias == F->ActualName();
      if (Same) {
        Match = C;
        break;
      }
    }
    if (Match != nullptr) {
      Match->Used = true;
      if (!Match->Name.empty()) {
        if (Match->TableIndex >= 0 && Match->TableIndex < FTablesInfo->Count()) {
          F->SetTableInfo(FTablesInfo->GetItem(Match->TableIndex));
        } else if (!SeveralTables && Match->Table.empty() && F->TableInfo() == nullptr) {
          F->SetTableInfo(FTablesInfo->GetItem(0));
        }
        // The field was matched under its alias; from here on it carries the real column name. For
        // "price AS p" the actual name changes from p to price.
        if (Match->Alias != Match->Name) {
          F->SetActualName(Match->Name);
        }
        F->SetDefaultExpr(Match->Expr);
      }
    } else if (!SeveralTables && F->TableInfo() == nullptr) {
      F->SetTableInfo(Default);
    }
  }
}

}  // namespace qn
