// TPgSQLRecordSet: extended field information: one catalog query over the tables of a
// SELECT gives each result column its table, real name, default, key membership,
// nullability and identity.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "pg/PgExtFieldsInfoThread.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "rowstore/DataHelper.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "sqltext/SQLInfo.h"

namespace qn {

namespace {

// TInfoRow: one row of the query, by position: attname, idx, attnotnull, adsrc,
// indisprimary, oid, attnum, ident, is_generated.
struct TInfoRow {
  String AttName;
  Integer Idx = -1;
  bool NotNull = false;
  String Default;
  bool Primary = false;
  Int64 TableOid = 0;
  Integer AttNum = 0;
  String Ident;
  bool Generated = false;
};

bool BoolValue(const Variant &V) { return !V.IsNull() && !V.IsEmpty() && V.AsBoolean(); }
String TextValue(const Variant &V) { return V.IsNull() || V.IsEmpty() ? String() : V.AsString(); }

std::vector<TInfoRow> ReadInfoRows(TRkRecordSet &Info) {
  std::vector<TInfoRow> Rows;
  if (Info.Fields().Count() < 9) {
    return Rows;
  }
  TDataHelper Data(Info);
  Data.AllocBuffer();
  Info.SetToBegin();
  while (Data.NextRecord()) {
    TInfoRow R;
    R.AttName = TextValue(Data.GetFieldValue(1));
    const Variant Idx = Data.GetFieldValue(2);
    R.Idx = Idx.IsNull() ? -1 : Idx.AsInteger();
    R.NotNull = BoolValue(Data.GetFieldValue(3));
    R.Default = TextValue(Data.GetFieldValue(4));
    // Only a primary key makes a key: a NULL (no index) and false (another index) do not.
    R.Primary = BoolValue(Data.GetFieldValue(5));
    const Variant Oid = Data.GetFieldValue(6);
    R.TableOid = Oid.IsNull() ? 0 : Oid.AsInt64();
    R.AttNum = Data.GetFieldValue(7).AsInteger();
    R.Ident = TextValue(Data.GetFieldValue(8));
    R.Generated = UpperCase(TextValue(Data.GetFieldValue(9))) == u"ALWAYS";
    Rows.push_back(std::move(R));
  }
  return Rows;
}

bool IsIntegerKind(Word DataType) noexcept { return DataType == dtInt32 || DataType == dtInt64; }

bool MentionsNextval(const String &Default) { return Default.find(u"nextval") != String::npos; }

}  // namespace

// ---- The query -------------------------------------------------------------------------

String TPgSQLRecordSet::BuildExtFieldsInfoSQL(const TSQLInfo &SQLInfo, const TRkTablesInfo &TablesInfo, bool IndKeyAny,
                                              bool Version10) {
  String CaseList;
  String Names;
  String Condition;
  for (Integer I = 0; I < TablesInfo.Count(); ++I) {
    TSQLObjectInfo Parts;
    SQLInfo.SplitObjectName(TablesInfo[I]->TableName(), Parts);
    const String N = TSQLInfo::ToStringConst(SQLInfo.NormalizeName(Parts.Name, false, true));
    CaseList += u" WHEN pc.relname = " + N + u" THEN " + IntToStr(I);
    if (I > 0) {
      Names += u", ";
      Condition += u" OR ";
    }
    Names += N;
    const String Schema = Parts.Schema.empty()
                              ? String(u"current_schema()")
                              : TSQLInfo::ToStringConst(SQLInfo.NormalizeName(Parts.Schema, false, true));
    Condition += u"((pc.relname = " + N + u") AND ((pn.nspname = " + Schema + u") OR (pn.nspname LIKE 'pg_temp_%')))";
  }
  String SQL;
  SQL.reserve(4096);
  if (Version10) {
    SQL +=
        u"WITH seq AS ("
        u" SELECT DISTINCT c.oid, c.relname, c.relnamespace FROM pg_class c"
        u" WHERE c.relkind = 'S' AND"
        u" EXISTS (SELECT 1  FROM pg_depend d"
        u" INNER JOIN pg_class t ON t.oid = d.refobjid"
        u" WHERE d.objid = c.oid"
        u" AND d.refclassid = (SELECT oid FROM pg_class WHERE relname = 'pg_class')"
        u" AND t.relname IN (";
    SQL += Names + u"))) ";
  }
  SQL += u"SELECT pa.attname, CASE" + CaseList + u" END AS idx, pa.attnotnull";
  if (Version10) {
    SQL += u", COALESCE (pg_get_expr(pd.adbin, pd.adrelid), pt.typdefault, 'nextval($$'||pc2.relname||'$$)') AS adsrc";
  } else {
    SQL += u", COALESCE (pg_get_expr(pd.adbin, pd.adrelid), pt.typdefault) AS adsrc";
  }
  SQL += u", pi.indisprimary, pc.oid, pa.attnum";
  if (Version10) {
    SQL += u", pa.attidentity AS ident, col.is_generated::VARCHAR(10)";
  } else {
    SQL += u", '' AS ident, '' AS is_generated";
  }
  SQL +=
      u" FROM pg_attribute pa"
      u" JOIN pg_catalog.pg_type pt ON (pa.atttypid = pt.oid)"
      u" JOIN pg_catalog.pg_class pc ON (pa.attrelid = pc.oid)"
      u" JOIN pg_catalog.pg_namespace pn ON (pc.relnamespace = pn.oid)";
  if (Version10) {
    // The schema too: tables of one name in two schemas would give every column twice. The
    // sequence is the column's own (table_column_seq in the table's schema), found by name.
    SQL +=
        u" JOIN information_schema.columns col ON (pa.attname = col.column_name)"
        u" AND (col.table_name = pc.relname) AND (col.table_schema = pn.nspname)"
        u" LEFT JOIN pg_catalog.pg_sequence ps ON (ps.seqtypid = pa.atttypid) AND (ps.seqrelid = (SELECT seq.oid"
        u" FROM seq WHERE seq.relnamespace = pc.relnamespace AND seq.relname = pc.relname||'_'||pa.attname||'_seq'))"
        u" LEFT JOIN pg_catalog.pg_class pc2 ON (ps.seqrelid = pc2.oid)";
  }
  SQL +=
      u" LEFT JOIN pg_catalog.pg_attrdef pd ON (pd.adnum = pa.attnum) AND (pd.adrelid = pc.oid)"
      u" LEFT JOIN pg_catalog.pg_index pi ON (pi.indrelid = pc.oid) AND ";
  if (IndKeyAny) {
    SQL += u"(pa.attnum = any(pi.indkey))";
  } else {
    SQL += u"(pa.attnum IN (";
    for (Integer K = 0; K < 16; ++K) {
      SQL += (K > 0 ? u", pi.indkey[" : u"pi.indkey[") + IntToStr(K) + u"]";
    }
    SQL += u"))";
  }
  // Dropped columns keep their place in pg_attribute under a made-up name.
  SQL += u" WHERE (pa.attnum > 0) AND (NOT pa.attisdropped) AND (" + Condition + u") ORDER BY idx, pa.attnum";
  return SQL;
}

// ---- When it runs ----------------------------------------------------------------------

void TPgSQLRecordSet::ParseExtFieldsInfoTables() {
  ClearTablesInfo();
  FTablesInfo->SetCaseSensitive(true);
  PgCommand().GetSQLInfo().ParseTablesInfo(PgCommand().SQL(), *FTablesInfo);
}

void TPgSQLRecordSet::OpenExtFieldsInfoOnPrepare() {
  ParseExtFieldsInfoTables();
  if (OpenExtFieldsInfo() != nullptr) {
    FExtNeedInfo = TNeedExtFieldsInfo::efiOnPrepare;
  }
}

TRkRecordSet *TPgSQLRecordSet::OpenExtFieldsInfo() {
  TPgSQLConnection *C = PgConnection();
  if (FTablesInfo->Count() == 0 || C == nullptr) {
    ReleaseExtFieldsInfo();
    return nullptr;
  }
  if (FExtInfoRecordSet == nullptr) {
    FExtInfoRecordSet = C->GetRecordSet();
  }
  TRkRecordSet &Info = *FExtInfoRecordSet;
  try {
    Info.Close();
    Info.SetProp(prFetchAll, true);
    Info.SetProp(prOIDAsInt, true);
    // The catalog query runs for this statement: its time limit holds there too.
    Variant Timeout;
    if (PgCommand().GetProp(prCommandTimeout, Timeout)) {
      Info.SetProp(prCommandTimeout, Timeout);
    }
    Info.SetSQL(BuildExtFieldsInfoSQL(C->GetSQLInfo(), *FTablesInfo, C->VersionIsEqualOrHigher(8, 1),
                                      C->VersionIsEqualOrHigher(10, 0)));
    Info.Open();
  } catch (...) {
    FExtNeedInfo = TNeedExtFieldsInfo::efiNotNeed;
    try {
      C->ReleaseRecordSet(FExtInfoRecordSet);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the query's own failure is the one reported
    }
    FExtInfoRecordSet.reset();
    throw;
  }
  return FExtInfoRecordSet.get();
}

void TPgSQLRecordSet::ReleaseExtFieldsInfo() {
  FExtNeedInfo = TNeedExtFieldsInfo::efiNotNeed;
  if (FExtInfoRecordSet == nullptr) {
    return;
  }
  TPgSQLConnection *C = PgConnection();
  if (C == nullptr) {
    FExtInfoRecordSet.reset();
    return;
  }
  C->ReleaseRecordSet(FExtInfoRecordSet);
  FExtInfoRecordSet.reset();
}

void TPgSQLRecordSet::ApplyExtFieldsInfo() {
  struct TReleaseAtEnd {
    TPgSQLRecordSet &R;
    ~TReleaseAtEnd() {
      try {
        R.ReleaseExtFieldsInfo();
      } catch (...) {  // NOLINT(bugprone-empty-catch): the fields are described either way
      }
    }
  } AtEnd{*this};
  std::unique_ptr<TRkColumnsInfo> Columns = PgCommand().GetColumnsInfo(*FTablesInfo);
  TPgSQLConnection *C = PgConnection();
  const bool UseTableOids = C == nullptr || C->GetProtocolVersion() != TProtocolVersion::pv20;
  TRkRecordSet *Info =
      FExtInfoRecordSet != nullptr && FExtInfoRecordSet->Active() ? FExtInfoRecordSet.get() : OpenExtFieldsInfo();
  if (Info != nullptr) {
    AssignExtFieldsInfo(*Info, *Columns, *FTablesInfo, Fields(), UseTableOids, C != nullptr && C->RedshiftConnection());
  }
}

void TPgSQLRecordSet::ExtFieldsInfoAtCreateFields() {
  if (FExtNeedInfo == TNeedExtFieldsInfo::efiOnPrepare) {
    if (FExtInfoRecordSet != nullptr && FExtInfoRecordSet->Active()) {
      ApplyExtFieldsInfo();
    } else {
      ReleaseExtFieldsInfo();
    }
    return;
  }
  if (FSmartFetchState != TSmartFetchState::sfNone && FSmartFetchState != TSmartFetchState::sfMetaInfo) {
    return;
  }
  ParseExtFieldsInfoTables();
  if (!NeedExtFieldsInfo()) {
    ReleaseExtFieldsInfo();
    return;
  }
  FExtNeedInfo = TNeedExtFieldsInfo::efiOnCreateFields;
  const TCursorState S = PgCommand().GetCursorState();
  if (S != TCursorState::csExecuted && S != TCursorState::csFetching && S != TCursorState::csFetchingAll) {
    // Nothing streams on the connection: the query can run now.
    ApplyExtFieldsInfo();
  } else if (FSmartFetchState == TSmartFetchState::sfMetaInfo) {
    OpenExtFieldsInfo();
  } else if (FTablesInfo->Count() == 0) {
    ReleaseExtFieldsInfo();
  } else if (TPgSQLConnection *C = PgConnection()) {
    // No background worker is handed out: the query waits for the end of the open.
    TPgExtFieldsInfoThread *Worker = C->GetExtFieldsInfoThread(*FTablesInfo, FDefaultValues, true);
    C->ReleaseExtFieldsInfoThread(Worker);
  }
}

bool TPgSQLRecordSet::CanDisconnect() {
  return FExtNeedInfo == TNeedExtFieldsInfo::efiNotNeed && TRkRecordSet::CanDisconnect();
}

void TPgSQLRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  const TRkTableInfo *Updating = UpdatingTableInfo();
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TPgSQLFieldDesc *>(Fields()[I]);
    if (F != nullptr && SameText(F->ActualName(), u"OID") && F->TableCol() <= 0 && F->TableInfo() == Updating &&
        Updating != nullptr) {
      FIdentityField = F;
      return;
    }
  }
}

// ---- The matching ----------------------------------------------------------------------

void TPgSQLRecordSet::AssignExtFieldsInfo(TRkRecordSet &Info, TRkColumnsInfo &Columns, TRkTablesInfo &TablesInfo,
                                          TFieldDescs &Fields, bool UseTableOids, bool Redshift) {
  const std::vector<TInfoRow> Rows = ReadInfoRows(Info);
  const bool SeveralTables = TablesInfo.Count() > 1;
  auto TableAt = [&TablesInfo](Integer Index) -> TRkTableInfo * {
    return Index >= 0 && Index < TablesInfo.Count() ? TablesInfo[Index] : nullptr;
  };
  // Generated columns of the select list completed from the rows (no table OIDs).
  std::vector<const TRkColumnInfo *> GeneratedColumns;
  if (!UseTableOids) {
    for (Integer I = 0; I < Columns.Count(); ++I) {
      TRkColumnInfo *C = Columns.GetItem(I);
      if (C->Name == u"*") {
        const Integer Of = C->TableIndex;
        Columns.Delete(I);
        Integer At = I;
        std::vector<std::pair<Int64, Integer>> Seen;
        for (const TInfoRow &R : Rows) {
          if (Of != -1 && R.Idx != Of) {
            continue;
          }
          // A column in several indexes comes once per index.
          const std::pair<Int64, Integer> Key{R.TableOid, R.AttNum};
          if (std::find(Seen.begin(), Seen.end(), Key) != Seen.end()) {
            continue;
          }
          Seen.push_back(Key);
          auto N = std::make_unique<TRkColumnInfo>();
          N->Name = R.AttName;
          N->TableIndex = R.Idx;
          N->Expr = R.Default;
          N->Required = R.NotNull && R.Ident.empty();
          N->Nullable = !R.NotNull;
          if (R.Generated) {
            GeneratedColumns.push_back(N.get());
          }
          Columns.Insert(At++, std::move(N));
        }
        I = At - 1;
        continue;
      }
      for (const TInfoRow &R : Rows) {
        if (R.AttName == C->Name) {
          if (C->TableIndex == -1) {
            C->TableIndex = R.Idx;
          }
          C->Expr = R.Default;
          C->Required = R.NotNull && R.Ident.empty();
          C->Nullable = !R.NotNull;
          if (R.Generated) {
            GeneratedColumns.push_back(C);
          }
          break;
        }
      }
    }
  }
  for (Integer I = 0; I < Fields.Count(); ++I) {
    auto *F = dynamic_cast<TPgSQLFieldDesc *>(Fields[I]);
    if (F == nullptr || F->ParentField() != nullptr || F->FieldDescKind() != TFieldDescKind::fdkData) {
      continue;
    }
    TRkColumnInfo *Match = nullptr;
    for (Integer J = 0; J < Columns.Count(); ++J) {
      TRkColumnInfo *C = Columns.GetItem(J);
      if (!C->Used && (C->Alias.empty() ? C->Name == F->ActualName() : C->Alias == F->ActualName())) {
        Match = C;
        C->Used = true;
        break;
      }
    }
    if (UseTableOids) {
      if (F->TableOID() == 0) {
        // An expression: on Redshift it is taken to be of the one table selected from.
        if (Redshift && TablesInfo.Count() == 1) {
          F->SetTableInfo(TablesInfo[0]);
        }
        continue;
      }
      const TInfoRow *Row = nullptr;
      bool Key = false;
      for (const TInfoRow &R : Rows) {
        if (R.TableOid == static_cast<Int64>(F->TableOID()) && R.AttNum == F->TableCol()) {
          if (Row == nullptr) {
            Row = &R;
          }
          Key = Key || R.Primary;
        }
      }
      if (Row == nullptr) {
        continue;
      }
      F->SetActualName(Row->AttName);
      F->SetTableInfo(Match != nullptr && Match->TableIndex >= 0 ? TableAt(Match->TableIndex) : TableAt(Row->Idx));
      if (IsIntegerKind(F->DataType()) && MentionsNextval(Row->Default)) {
        F->SetIsAutoIncrement(true);
      }
      F->SetDefaultExpr(Row->Default);
      F->SetIsGenerated(Row->Generated);
      if (IsIntegerKind(F->DataType()) && Row->Ident == u"a") {
        F->SetIsAutoIncrement(true);
      }
      F->SetIsKey(Key);
      F->SetNullable(SeveralTables || !Row->NotNull);
      if (!F->IsAutoIncrement()) {
        F->SetRequired(Row->NotNull);
      }
      if (F->Required()) {
        F->SetRequired(Row->Ident.empty());
      }
    } else if (Match != nullptr && !Match->Name.empty()) {
      if (!Match->Alias.empty()) {
        F->SetActualName(Match->Name);
      }
      if (Match->TableIndex >= 0) {
        F->SetTableInfo(TableAt(Match->TableIndex));
      }
      F->SetIsGenerated(std::find(GeneratedColumns.begin(), GeneratedColumns.end(), Match) != GeneratedColumns.end());
      if (IsIntegerKind(F->DataType()) && MentionsNextval(Match->Expr)) {
        F->SetIsAutoIncrement(true);
      }
      F->SetDefaultExpr(Match->Expr);
      F->SetRequired(!F->IsAutoIncrement() && Match->Required);
      F->SetNullable(SeveralTables || Match->Nullable);
    }
  }
}

}  // namespace qn
