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

// NULL and empty variants count as false before AsBoolean is reached, so the left-joined columns
// of the catalog query can be read without a test at the call.
bool BoolValue(const Variant &V) { return !V.IsNull() && !V.IsEmpty() && V.AsBoolean(); }
String TextValue(const Variant &V) { return V.IsNull() || V.IsEmpty() ? String() : V.AsString(); }

// Reads the result by position, so the numbers 1 to 9 must follow the select list of
// BuildExtFieldsInfoSQL: attname, idx, attnotnull, adsrc, indisprimary, oid, attnum, ident,
// is_generated. A column added to or moved in that query has to be changed here as well.
TPgExtInfoRows ReadInfoRows(TRkRecordSet &Info) {
  TPgExtInfoRows Rows;
  // A result with fewer than nine columns gives no rows rather than a read past its last field.
  if (Info.Fields().Count() < 9) {
    return Rows;
  }
  TDataHelper Data(Info);
  Data.AllocBuffer();
  Info.SetToBegin();
  while (Data.NextRecord()) {
    TPgExtInfoRow R;
    R.AttName = TextValue(Data.GetFieldValue(1));
    const Variant Idx = Data.GetFieldValue(2);
    // The CASE of the query has no ELSE, so idx can be NULL; -1 marks such a row and
    // ReadExtFieldsInfo then drops it.
    R.Idx = Idx.IsNull() ? -1 : Idx.AsInteger();
    R.NotNull = BoolValue(Data.GetFieldValue(3));
    R.Default = TextValue(Data.GetFieldValue(4));
    // Only a primary key makes a key: a NULL (no index) and false (another index) do not.
    R.Primary = BoolValue(Data.GetFieldValue(5));
    const Variant Oid = Data.GetFieldValue(6);
    R.TableOid = Oid.IsNull() ? 0 : Oid.AsInt64();
    R.AttNum = Data.GetFieldValue(7).AsInteger();
    R.Ident = TextValue(Data.GetFieldValue(8));
    // The query yields an empty string here for servers before 10, which leaves Generated false.
    R.Generated = UpperCase(TextValue(Data.GetFieldValue(9))) == u"ALWAYS";
    Rows.push_back(std::move(R));
  }
  return Rows;
}

bool IsIntegerKind(Word DataType) noexcept { return DataType == dtInt32 || DataType == dtInt64; }

// A plain substring test: a default such as nextval('orders_id_seq'::regclass) passes, and so does
// the nextval text the query builds for identity columns.
bool MentionsNextval(const String &Default) { return Default.find(u"nextval") != String::npos; }

// TableLiterals: the name and schema of a table as the query compares them: string
// constants of the normalised parts, or "current_schema()" for a name without a schema.
void TableLiterals(const TSQLInfo &SQLInfo, const String &TableName, String &Name, String &Schema) {
  // Both results are SQL expressions ready to be pasted into the query: a quoted constant for the
  // name, and for the schema either a quoted constant or the bare call. They must not be quoted
  // again.
  TSQLObjectInfo Parts;
  SQLInfo.SplitObjectName(TableName, Parts);
  Name = TSQLInfo::ToStringConst(SQLInfo.NormalizeName(Parts.Name, false, true));
  Schema = Parts.Schema.empty() ? String(u"current_schema()")
                                : TSQLInfo::ToStringConst(SQLInfo.NormalizeName(Parts.Schema, false, true));
}

// RunInfoQuery: the rows of the query over Tables, on the connection's internal record set.
TPgExtInfoRows RunInfoQuery(TPgSQLConnection &C, const TRkTablesInfo &Tables, const Variant *Timeout) {
  // The record set is borrowed from the connection and goes back through ReleaseRecordSet on
  // success and on failure alike.
  std::unique_ptr<TRkRecordSet> Info = C.GetRecordSet();
  TPgExtInfoRows Rows;
  // The text is the driver's own, without markers: it goes as it stands, not lexed for
  // them (the shared record set scans the texts of others again).
  TRkCommand &Command = Info->GetCommand();
  Variant Scan;
  const bool Restore = Command.GetProp(prDisableParamScan, Scan);
  // Puts the saved prDisableParamScan value back on both ways out, by return or by exception,
  // because the command is shared with other users of the internal record set. Nothing is restored
  // when GetProp reported no value.
  struct TScanBack {
    TRkCommand &Command;
    bool Restore;
    Variant Scan;
    ~TScanBack() {
      if (Restore) {
        Command.SetProp(prDisableParamScan, Scan);
      }
    }
  } ScanBack{Command, Restore, Scan};
  Command.SetProp(prDisableParamScan, true);
  try {
    Info->Close();
    Info->SetProp(prFetchAll, true);
    Info->SetProp(prOIDAsInt, true);
    // The catalog query runs for this statement: its time limit holds there too.
    if (Timeout != nullptr) {
      Info->SetProp(prCommandTimeout, *Timeout);
    }
    Info->SetSQL(TPgSQLRecordSet::BuildExtFieldsInfoSQL(C.GetSQLInfo(), Tables, C.VersionIsEqualOrHigher(8, 1),
                                                        C.VersionIsEqualOrHigher(10, 0)));
    Info->Open();
    // The rows are copied into plain structures here, so they no longer depend on the record set
    // once it is released.
    Rows = ReadInfoRows(*Info);
  } catch (...) {
    try {
      C.ReleaseRecordSet(Info);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the query's own failure is the one reported
    }
    throw;
  }
  C.ReleaseRecordSet(Info);
  return Rows;
}

}  // namespace

// ---- The query -------------------------------------------------------------------------

String TPgSQLRecordSet::BuildExtFieldsInfoSQL(const TSQLInfo &SQLInfo, const TRkTablesInfo &TablesInfo, bool IndKeyAny,
                                              bool Version10) {
  // For tables a and b the loop builds the CASE branches "WHEN pc.relname = 'a' THEN 0 WHEN
  // pc.relname = 'b' THEN 1", the name list "'a', 'b'" and two conditions joined by OR. At least
  // one table is required, since an empty list would leave a CASE without branches and an empty
  // condition. ReadExtFieldsInfo keeps to this: its batches hold at least one table.
  String CaseList;
  String Names;
  String Condition;
  for (Integer I = 0; I < TablesInfo.Count(); ++I) {
    String N;
    String Schema;
    TableLiterals(SQLInfo, TablesInfo[I]->TableName(), N, Schema);
    // The branch compares the name alone and CASE takes the first match, so two tables of one name
    // would both get the lower index.
    CaseList += u" WHEN pc.relname = " + N + u" THEN " + IntToStr(I);
    if (I > 0) {
      Names += u", ";
      Condition += u" OR ";
    }
    Names += N;
    // Temporary schemas are accepted next to the wanted one, so a temporary table is found even
    // though its schema is not the one the statement names or current_schema() returns.
    Condition += u"((pc.relname = " + N + u") AND ((pn.nspname = " + Schema + u") OR (pn.nspname LIKE 'pg_temp_%')))";
  }
  String SQL;
  SQL.reserve(4096);
  if (Version10) {
    // Collects the sequences that depend on one of the named tables. DISTINCT is needed because a
    // sequence can have several rows in pg_depend. The later join picks a column's own sequence
    // from this set.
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
    // The column's own default comes first, then that of its type, then a nextval text made from
    // the sequence joined as pc2. For an identity column id of table t this gives
    // nextval($$t_id_seq$$), which MentionsNextval recognises. Without a sequence pc2.relname is
    // NULL, the concatenation is NULL too, and adsrc stays NULL.
    SQL += u", COALESCE (pg_get_expr(pd.adbin, pd.adrelid), pt.typdefault, 'nextval($$'||pc2.relname||'$$)') AS adsrc";
  } else {
    SQL += u", COALESCE (pg_get_expr(pd.adbin, pd.adrelid), pt.typdefault) AS adsrc";
  }
  SQL += u", pi.indisprimary, pc.oid, pa.attnum";
  if (Version10) {
    SQL += u", pa.attidentity AS ident, col.is_generated::VARCHAR(10)";
  } else {
    // Empty placeholders keep the result at nine columns, so ReadInfoRows needs no knowledge of
    // the server version.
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
  // Left joins, so columns without a default or an index still come. A column in several indexes
  // comes once per index, each row with that index's own indisprimary; readers of the rows have to
  // allow for such repeats.
  SQL +=
      u" LEFT JOIN pg_catalog.pg_attrdef pd ON (pd.adnum = pa.attnum) AND (pd.adrelid = pc.oid)"
      u" LEFT JOIN pg_catalog.pg_index pi ON (pi.indrelid = pc.oid) AND ";
  if (IndKeyAny) {
    SQL += u"(pa.attnum = any(pi.indkey))";
  } else {
    // Spells out the positions indkey[0] to indkey[15] in place of any(); a subscript beyond the
    // end of the key gives NULL and matches nothing.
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
  // The position a table takes in this list is the index that rows carry in Idx and select-list
  // columns in TableIndex. The list must therefore stay as parsed until AssignExtFieldsInfo has
  // used it.
  ClearTablesInfo();
  FTablesInfo->SetCaseSensitive(true);
  PgCommand().GetSQLInfo().ParseTablesInfo(PgCommand().SQL(), *FTablesInfo);
}

void TPgSQLRecordSet::OpenExtFieldsInfoOnPrepare() {
  if (FExtFieldsInfoOnDemand) {
    return;  // read when the application asks for it
  }
  ParseExtFieldsInfoTables();
  // The rows are read now but applied later: efiOnPrepare makes ExtFieldsInfoAtCreateFields use
  // them once the fields exist. Without tables or a connection the state stays efiNotNeed.
  if (ReadExtFieldsInfo(false)) {
    FExtNeedInfo = TNeedExtFieldsInfo::efiOnPrepare;
  }
}

// Fills FExtRows for the tables in FTablesInfo, from the connection's catalog cache where it can
// and by query for the rest; Fresh skips the cache lookup but still stores what is read. Returns
// false, with the state released, when there is no table or no connection. A true result can still
// come with no rows.
bool TPgSQLRecordSet::ReadExtFieldsInfo(bool Fresh) {
  TPgSQLConnection *C = PgConnection();
  if (FTablesInfo->Count() == 0 || C == nullptr) {
    ReleaseExtFieldsInfo();
    return false;
  }
  const TSQLInfo &SQLInfo = C->GetSQLInfo();
  TPgCatalogCache &Cache = C->CatalogCache();
  // Taken before any query runs and handed to StoreTable with the rows, so they are stored under
  // the generation that was current when reading began.
  const UInt64 Generation = Cache.Generation();
  const size_t Count = static_cast<size_t>(FTablesInfo->Count());
  std::vector<String> Names(Count);
  std::vector<String> Keys(Count);
  std::vector<TPgExtInfoRows> Rows(Count);
  std::vector<Integer> Missing;
  std::vector<bool> Known(Count, false);
  bool Cached = false;
  for (size_t I = 0; I < Count; ++I) {
    String Schema;
    TableLiterals(SQLInfo, (*FTablesInfo)[static_cast<Integer>(I)]->TableName(), Names[I], Schema);
    // The key is made of the two SQL expressions, so "orders" and "public.orders" get different
    // keys even when they are one table. The OID check further down removes that kind of repeat.
    Keys[I] = Schema + u"." + Names[I];
    if (std::find(Keys.begin(), Keys.begin() + static_cast<std::ptrdiff_t>(I), Keys[I]) !=
        Keys.begin() + static_cast<std::ptrdiff_t>(I)) {
      continue;  // the same table again: its rows come once
    }
    Known[I] = !Fresh && Cache.FindTable(Keys[I], Rows[I]);
    // One table from the cache is enough to set this; ApplyExtFieldsInfo then knows that a fresh
    // read might find more.
    Cached = Cached || Known[I];
    if (!Known[I]) {
      Missing.push_back(static_cast<Integer>(I));
    }
  }
  Variant Timeout;
  const bool HasTimeout = PgCommand().GetProp(prCommandTimeout, Timeout);
  // One query for the missing tables; the query tells its tables apart by name only, so
  // two of one name in different schemas go in queries of their own.
  while (!Missing.empty()) {
    // Each pass takes the first table of every name still missing and leaves repeats for the next.
    // With a.t, b.t and a.u the first pass queries a.t and a.u, the second b.t. The loop ends
    // because the first entry of Missing always finds Of empty and is taken.
    TRkTablesInfo Batch;
    std::vector<Integer> Of;
    std::vector<Integer> Later;
    for (Integer I : Missing) {
      bool Taken = false;
      for (Integer J : Of) {
        Taken = Taken || Names[static_cast<size_t>(J)] == Names[static_cast<size_t>(I)];
      }
      if (Taken) {
        Later.push_back(I);
        continue;
      }
      Batch.Add()->SetTableName((*FTablesInfo)[I]->TableName());
      // Batch and Of grow together, so an Idx from the query is a position in Of: with Of = {0,
      // 2}, Idx 1 belongs to table 2 of FTablesInfo.
      Of.push_back(I);
    }
    TPgExtInfoRows Got = RunInfoQuery(*C, Batch, HasTimeout ? &Timeout : nullptr);
    for (TPgExtInfoRow &R : Got) {
      if (R.Idx >= 0 && static_cast<size_t>(R.Idx) < Of.size()) {
        Rows[static_cast<size_t>(Of[static_cast<size_t>(R.Idx)])].push_back(std::move(R));
      }
    }
    for (Integer I : Of) {
      // A table that gave no rows is stored as well, with an empty list.
      Cache.StoreTable(Keys[static_cast<size_t>(I)], Rows[static_cast<size_t>(I)], Generation);
    }
    Missing = std::move(Later);
  }
  // The rows in the order the query over all tables gives them: by the first table of
  // their name, then by column; a table named twice (or by two names) comes once.
  FExtRows.clear();
  std::vector<Int64> Oids;
  for (size_t I = 0; I < Count; ++I) {
    // First is the earliest position of the same key, and only there are the rows taken. Idx is
    // the earliest position of the same name, which is what the CASE of one query over all tables
    // would give: a.t and b.t both end up with 0.
    const size_t First = static_cast<size_t>(std::find(Keys.begin(), Keys.end(), Keys[I]) - Keys.begin());
    const Integer Idx = static_cast<Integer>(std::find(Names.begin(), Names.end(), Names[I]) - Names.begin());
    std::vector<Int64> Here;
    for (const TPgExtInfoRow &R : Rows[First]) {
      // Oids holds the tables of earlier positions only. The current OIDs wait in Here until the
      // loop is done; otherwise the first row of a table would shut out its remaining columns.
      if (First != I || std::find(Oids.begin(), Oids.end(), R.TableOid) != Oids.end()) {
        continue;
      }
      FExtRows.push_back(R);
      FExtRows.back().Idx = Idx;
      Here.push_back(R.TableOid);
    }
    Oids.insert(Oids.end(), Here.begin(), Here.end());
  }
  // The sort must be stable: rows of one column in several indexes are equal here and keep the
  // order the query gave them.
  std::stable_sort(FExtRows.begin(), FExtRows.end(), [](const TPgExtInfoRow &A, const TPgExtInfoRow &B) {
    return A.Idx != B.Idx ? A.Idx < B.Idx : A.AttNum < B.AttNum;
  });
  FExtRowsRead = true;
  FExtRowsCached = Cached;
  return true;
}

// Drops the rows and the pending state but leaves FTablesInfo alone, which the on-demand path
// needs when it applies the information later.
void TPgSQLRecordSet::ReleaseExtFieldsInfo() {
  FExtNeedInfo = TNeedExtFieldsInfo::efiNotNeed;
  FExtRows.clear();
  FExtRowsRead = false;
  FExtRowsCached = false;
}

void TPgSQLRecordSet::EnsureExtFieldsInfo() {
  // ApplyExtFieldsInfo resets the state on its way out, even by exception, so a second call does
  // nothing and a failed query is not repeated from here.
  if (FExtNeedInfo == TNeedExtFieldsInfo::efiOnDemand) {
    ApplyExtFieldsInfo();
  }
}

void TPgSQLRecordSet::ApplyExtFieldsInfo() {
  // Runs on each way out, including the early return and an exception from the query, so no
  // pending state is left to hold up CanDisconnect.
  struct TReleaseAtEnd {
    TPgSQLRecordSet &R;
    ~TReleaseAtEnd() { R.ReleaseExtFieldsInfo(); }
  } AtEnd{*this};
  std::unique_ptr<TRkColumnsInfo> Columns = PgCommand().GetColumnsInfo(*FTablesInfo);
  TPgSQLConnection *C = PgConnection();
  // Row descriptions of protocol 2.0 carry no table OID, so there the fields have to be matched by
  // name through the select list.
  const bool UseTableOids = C == nullptr || C->GetProtocolVersion() != TProtocolVersion::pv20;
  if (!FExtRowsRead && !ReadExtFieldsInfo(false)) {
    return;
  }
  if (UseTableOids && C != nullptr) {
    // A column the kept rows do not know (a table made again, a column added since) has
    // the tables read afresh; what even that does not find is remembered as absent.
    auto Unknown = [this, C]() {
      // Gathers the table columns among the fields that FExtRows has no row for and that are not
      // already marked absent. Expressions have OID 0, and system columns have numbers of 0 or
      // below, which the query leaves out, so neither counts as unknown.
      std::vector<std::pair<Int64, Integer>> Out;
      TPgCatalogCache &Cache = C->CatalogCache();
      for (Integer I = 0; I < Fields().Count(); ++I) {
        auto *F = dynamic_cast<TPgSQLFieldDesc *>(Fields()[I]);
        if (F == nullptr || F->ParentField() != nullptr || F->FieldDescKind() != TFieldDescKind::fdkData ||
            F->TableOID() == 0 || F->TableCol() <= 0) {
          continue;
        }
        const Int64 Oid = static_cast<Int64>(F->TableOID());
        const bool Found = std::any_of(FExtRows.begin(), FExtRows.end(), [&](const TPgExtInfoRow &R) {
          return R.TableOid == Oid && R.AttNum == F->TableCol();
        });
        if (!Found && !Cache.IsAbsent(Oid, F->TableCol())) {
          Out.emplace_back(Oid, F->TableCol());
        }
      }
      return Out;
    };
    std::vector<std::pair<Int64, Integer>> Missing = Unknown();
    // Reading again pays only if some rows came from the cache. If all were read just now, the
    // columns are marked absent at once, which spares the next open the same search.
    if (!Missing.empty() && FExtRowsCached) {
      const UInt64 Generation = C->CatalogCache().Generation();
      ReadExtFieldsInfo(true);
      Missing = Unknown();
      for (const auto &[Oid, AttNum] : Missing) {
        C->CatalogCache().MarkAbsent(Oid, AttNum, Generation);
      }
    } else if (!Missing.empty()) {
      const UInt64 Generation = C->CatalogCache().Generation();
      for (const auto &[Oid, AttNum] : Missing) {
        C->CatalogCache().MarkAbsent(Oid, AttNum, Generation);
      }
    }
  }
  AssignExtFieldsInfo(FExtRows, *Columns, *FTablesInfo, Fields(), UseTableOids,
                      C != nullptr && C->RedshiftConnection());
}

void TPgSQLRecordSet::ExtFieldsInfoAtCreateFields() {
  // The prepare step has settled the matter: rows it read are applied, and without them the state
  // is cleared. The statement is not parsed again.
  if (FExtNeedInfo == TNeedExtFieldsInfo::efiOnPrepare) {
    if (FExtRowsRead) {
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
  if (FExtFieldsInfoOnDemand && FSmartFetchState == TSmartFetchState::sfNone) {
    // Nothing is read until something asks for it (EnsureExtFieldsInfo).
    ReleaseExtFieldsInfo();
    if (FTablesInfo->Count() > 0) {
      FExtNeedInfo = TNeedExtFieldsInfo::efiOnDemand;
    }
    return;
  }
  FExtNeedInfo = TNeedExtFieldsInfo::efiOnCreateFields;
  const TCursorState S = PgCommand().GetCursorState();
  // In these three states the statement's own result is still open on the connection, so the
  // branches below do not apply the information here.
  if (S != TCursorState::csExecuted && S != TCursorState::csFetching && S != TCursorState::csFetchingAll) {
    // Nothing streams on the connection: the query can run now.
    ApplyExtFieldsInfo();
  } else if (FSmartFetchState == TSmartFetchState::sfMetaInfo) {
    ReadExtFieldsInfo(false);
  } else if (FTablesInfo->Count() == 0) {
    ReleaseExtFieldsInfo();
  } else if (TPgSQLConnection *C = PgConnection()) {
    // No background worker is handed out: the query waits for the end of the open.
    TPgExtFieldsInfoThread *Worker = C->GetExtFieldsInfoThread(*FTablesInfo, FDefaultValues, true);
    C->ReleaseExtFieldsInfoThread(Worker);
  }
}

bool TPgSQLRecordSet::CanDisconnect() {
  // Information still to be read or applied keeps the connection. The on-demand state does not
  // count, since it may never be asked for.
  const bool Pending =
      FExtNeedInfo != TNeedExtFieldsInfo::efiNotNeed && FExtNeedInfo != TNeedExtFieldsInfo::efiOnDemand;
  return !Pending && TRkRecordSet::CanDisconnect();
}

void TPgSQLRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  const TRkTableInfo *Updating = UpdatingTableInfo();
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TPgSQLFieldDesc *>(Fields()[I]);
    // The OID system column has a number of 0 or below, so a user column that happens to be called
    // oid, with a positive number, is passed over. The test of TableInfo means the fields must
    // have been given their tables first.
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
  AssignExtFieldsInfo(ReadInfoRows(Info), Columns, TablesInfo, Fields, UseTableOids, Redshift);
}

// With table OIDs a field finds its row by OID and column number, and the select list only helps
// to choose the table. Without them the select list is first completed from the rows, then matched
// to the fields by name or alias.
void TPgSQLRecordSet::AssignExtFieldsInfo(const TPgExtInfoRows &Rows, TRkColumnsInfo &Columns,
                                          TRkTablesInfo &TablesInfo, TFieldDescs &Fields, bool UseTableOids,
                                          bool Redshift) {
  const bool SeveralTables = TablesInfo.Count() > 1;
  auto TableAt = [&TablesInfo](Integer Index) -> TRkTableInfo * {
    return Index >= 0 && Index < TablesInfo.Count() ? TablesInfo[Index] : nullptr;
  };
  // Generated columns of the select list completed from the rows (no table OIDs).
  std::vector<const TRkColumnInfo *> GeneratedColumns;
  if (!UseTableOids) {
    for (Integer I = 0; I < Columns.Count(); ++I) {
      TRkColumnInfo *C = Columns.GetItem(I);
      // A star is replaced by one column per row: a plain star (TableIndex -1) takes the rows of
      // all tables, a qualified one those of its own. The index is copied first because Delete
      // ends the life of C.
      if (C->Name == u"*") {
        const Integer Of = C->TableIndex;
        Columns.Delete(I);
        Integer At = I;
        std::vector<std::pair<Int64, Integer>> Seen;
        for (const TPgExtInfoRow &R : Rows) {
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
            // The address is noted before ownership moves into Columns; it stays good because the
            // list takes over the object itself.
            GeneratedColumns.push_back(N.get());
          }
          Columns.Insert(At++, std::move(N));
        }
        I = At - 1;
        continue;
      }
      for (const TPgExtInfoRow &R : Rows) {
        if (R.AttName == C->Name) {
          // A column not tied to a table takes the table of the first row with its name; as rows
          // are sorted by table, the earliest table wins.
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
      // Used lets a column serve one field only, so equal names pair up in order: for SELECT a.id,
      // b.id the first field takes a.id and the second b.id. A column with an alias is compared by
      // the alias alone.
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
      const TPgExtInfoRow *Row = nullptr;
      bool Key = false;
      for (const TPgExtInfoRow &R : Rows) {
        if (R.TableOid == static_cast<Int64>(F->TableOID()) && R.AttNum == F->TableCol()) {
          if (Row == nullptr) {
            Row = &R;
          }
          // The first row supplies the details, but the key test looks at all of them: a column in
          // a unique index and in the primary key has one row with false and one with true, and is
          // a key.
          Key = Key || R.Primary;
        }
      }
      if (Row == nullptr) {
        continue;
      }
      // Must follow the search for Match, which compares the name the field had until now.
      F->SetActualName(Row->AttName);
      // The select list is preferred because it can tell two uses of one table apart: for a
      // self-join the rows carry the first index only.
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
      // With several tables even a NOT NULL column may read as NULL, since an outer join can leave
      // its side empty.
      F->SetNullable(SeveralTables || !Row->NotNull);
      // Needs the auto-increment flag settled above. An auto-increment field is not made required
      // here, and an identity column loses the mark just below, as the server supplies both
      // values.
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
      // Compared by address, so a column of the same name from another table is not taken for a
      // generated one.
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
