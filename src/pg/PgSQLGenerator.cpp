/*
 * Builds PostgreSQL statement text on top of TDASQLGenerator, whose methods fill the shared
 * header, field, condition and footer builders, while the overrides here change single pieces or
 * append a clause. Two members carry state between the overrides. FKeyGeneratorField, set at the
 * start of an insert, makes the null check, the column list and the RETURNING list treat that
 * column as filled from a sequence, until Clear drops it. FAddingKeyParams, raised by AddParam,
 * tells GetParamMarker which parameter list to count.
 */
#include "pg/PgSQLGenerator.h"

#include "pg/PgClasses.h"
#include "pg/PgLargeObject.h"
#include "pg/PgParser.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLInfo.h"
#include "pg/PgSQLRecordSet.h"
#include "session/RkCommand.h"

namespace qn {

TCustomPgSQLGenerator::TCustomPgSQLGenerator(TSQLGeneratorServiceClass ServiceClass) : TDASQLGenerator(ServiceClass) {}

std::unique_ptr<TDASQLGenerator> TCustomPgSQLGenerator::NewInstance(TSQLGeneratorServiceClass ServiceClass) const {
  return std::make_unique<TCustomPgSQLGenerator>(ServiceClass);
}

// Without a command, or with a connection of another class, the answer is false and the plain
// PostgreSQL form is generated.
bool TCustomPgSQLGenerator::RedshiftServer() const {
  const auto *C = FICommand != nullptr ? dynamic_cast<const TPgSQLConnection *>(FICommand->GetConnection()) : nullptr;
  return C != nullptr && C->RedshiftConnection();
}

String TCustomPgSQLGenerator::GenerateTableSQL(const String &TableName, const String &OrderFields) {
  String Out = TDASQLGenerator::GenerateTableSQL(TableName, OrderFields);
  // A limit of 0 is still written and returns no rows; a negative one means no limit. With limit
  // 10 and offset 20 the SELECT ends in " LIMIT 10 OFFSET 20".
  if (FLimit >= 0) {
    Out += u" LIMIT " + IntToStr(FLimit);
  }
  if (FOffset > 0) {
    Out += u" OFFSET " + IntToStr(FOffset);
  }
  return Out;
}

String TCustomPgSQLGenerator::GenerateRecCountSQL(bool UseBaseSQL) {
  Clear();
  String Text = UseBaseSQL ? FService->BaseSQL() : FService->FinalSQL();
  Text = SetOrderBy(Text, String());
  std::unique_ptr<TSQLParser> P = SQLParserClass<TPgParser>()->Create(Text);
  P->SetOmitBlank(true);
  P->SetOmitComment(true);
  for (;;) {
    const Integer Code = P->GetNextToken();
    if (Code == lexEnd) {
      break;
    }
    // Everything from FOR on is cut, so "SELECT a FROM t FOR UPDATE" is counted as "SELECT a FROM
    // t" and the count locks no rows.
    if (Code == lxFOR) {
      Text.resize(static_cast<size_t>(P->PrevPos()));
      break;
    }
  }
  // The line break before the closing bracket ends a "--" comment on the query's last line, which
  // would otherwise swallow the bracket.
  const String Result = u"SELECT count(*) FROM (\r" + Text + u"\r) t";
  FHeaderSB.Append(Result);
  return Result;
}

void TCustomPgSQLGenerator::Clear() {
  TDASQLGenerator::Clear();
  FKeyGeneratorField = nullptr;
}

bool TCustomPgSQLGenerator::FieldIsNull(TFieldDesc &FieldDesc, bool OldValue, TData &Data, void *OldRec, void *NewRec) {
  // The record may hold no value yet for a key that NEXTVAL will supply, so the column is reported
  // as filled and is not passed over as null.
  if (&FieldDesc == FKeyGeneratorField) {
    return false;
  }
  const bool Null = TDASQLGenerator::FieldIsNull(FieldDesc, OldValue, Data, OldRec, NewRec);
  // A null flag alone does not settle it for a large object: one with a nonzero OID exists on the
  // server and counts as a value. A missing object or OID 0 stays null.
  if (Null && FieldDesc.DataType() == dtPgLargeObject) {
    void *Buf = OldValue ? OldRec : NewRec;
    const auto *LO = dynamic_cast<const TPgSQLLargeObject *>(
        TData::GetBlobFromBuf(static_cast<Byte *>(Buf) + FieldDesc.DataOffset()));
    return LO == nullptr || LO->OID() == 0;
  }
  return Null;
}

bool TCustomPgSQLGenerator::FieldModified(TFieldDesc &FieldDesc, TData &Data, void *OldRec, void *NewRec) {
  if (FieldDesc.DataType() == dtPgLargeObject && !Data.InCacheProcessing()) {
    const auto *LO = dynamic_cast<const TPgSQLLargeObject *>(
        TData::GetBlobFromBuf(static_cast<Byte *>(NewRec) + FieldDesc.DataOffset()));
    // A changed OID means that the row now points to another large object, so the column counts as
    // modified whatever the base would say. In cache processing the base decides alone.
    if (LO != nullptr && LO->OID() != LO->OldOID()) {
      return true;
    }
  }
  return TDASQLGenerator::FieldModified(FieldDesc, Data, OldRec, NewRec);
}

String TCustomPgSQLGenerator::GetParamMarker(TDAParamsInfo &ParamsInfo) {
  if (FAddingKeyParams && FICommand != nullptr) {
    // The descriptor is added right behind its marker, as the next of the command's.
    return u"$" + IntToStr(FICommand->Params().Count() + 1);
  }
  // Numbers start at 1: with two parameters already in the list the next marker is "$3".
  return u"$" + IntToStr(ParamsInfo.Count() + 1);
}

void TCustomPgSQLGenerator::AddParam(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, TFieldDesc &FieldDesc,
                                     _TStatementType StatementType, TParamDirection ParamType, Integer Index, bool Old,
                                     bool AlwaysAdd) {
  const auto *Pg = dynamic_cast<const TPgSQLFieldDesc *>(&FieldDesc);
  if (Pg != nullptr && Pg->IsGenerated()) {
    SB.Append(u"DEFAULT");
    return;
  }
  // The flag must be down again on both ways out. Left up, it would make the next statement number
  // its markers after the command's parameters and not after its own.
  FAddingKeyParams = StatementType == _TStatementType::_stCustom;
  try {
    TDASQLGenerator::AddParam(ParamsInfo, SB, FieldDesc, StatementType, ParamType, Index, Old, AlwaysAdd);
  } catch (...) {
    FAddingKeyParams = false;
    throw;
  }
  FAddingKeyParams = false;
}

void TCustomPgSQLGenerator::AddFieldToInsertSQL(TDAParamsInfo &ParamsInfo, TFieldDesc &FieldDesc, Integer Index) {
  if (&FieldDesc != FKeyGeneratorField) {
    TDASQLGenerator::AddFieldToInsertSQL(ParamsInfo, FieldDesc, Index);
    return;
  }
  // Names and values are two parallel lists, so both get their separator from the same test and
  // must grow together. The sequence call adds no parameter, and the marker numbers do not move.
  if (FFldSB.Length() > 0) {
    FFldSB.Append(u", ");
    FFldParamSB.Append(u", ");
  }
  FFldSB.Append(FieldNameSQL(FieldDesc));
  FFldParamSB.Append(u"NEXTVAL(" + TSQLInfo::ToStringConst(FKeySequence) + u")");
}

String TCustomPgSQLGenerator::ReturningList(const TKeyAndDataFields &KeyAndDataFields, bool All) const {
  String List;
  for (TFieldDesc *F : KeyAndDataFields.DataFieldDescs) {
    const Word T = F->DataType();
    const bool Large = T == dtBlob || T == dtMemo || T == dtWideMemo || T == dtPgLargeObject;
    // With All set, large columns are left out unless one is the key field; without it the key
    // field alone is taken. For id, name and a blob body, All gives "id, name". A key that is not
    // among the data fields is not found, and the list may be empty.
    if ((All && (!Large || F == FKeyGeneratorField)) || (!All && F == FKeyGeneratorField)) {
      if (!List.empty()) {
        List += u", ";
      }
      List += FieldNameSQL(*F);
    }
  }
  return List;
}

void TCustomPgSQLGenerator::GenerateInsertSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                              bool ModifiedFieldsOnly, Integer Index) {
  // Must be set before the base call, because the field overrides compare each column with it
  // while the statement is being built.
  FKeyGeneratorField = FSequenceRequestUseReturning ? FIRecordSet->KeyGeneratorField() : nullptr;
  TDASQLGenerator::GenerateInsertSQL(ParamsInfo, KeyAndDataFields, ModifiedFieldsOnly, Index);
  // PostgreSQL accepts no empty column list, so an insert without columns is rebuilt from scratch
  // as DEFAULT VALUES. Clear also resets FKeyGeneratorField, which leaves FDMLRefresh alone to
  // decide on RETURNING below.
  if (FFldSB.Length() == 0) {
    Clear();
    ParamsInfo.Clear();
    FHeaderSB.Append(u"INSERT INTO " + TableNameSQL() + u" DEFAULT VALUES");
  }
  if (FDMLRefresh || FKeyGeneratorField != nullptr) {
    const String List = ReturningList(KeyAndDataFields, FDMLRefresh);
    if (!List.empty()) {
      FFooterSB.Append(u"\r\nRETURNING\r\n  " + List);
    }
  }
}

void TCustomPgSQLGenerator::GenerateUpdateSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                              bool ModifiedFieldsOnly, Integer Index) {
  TDASQLGenerator::GenerateUpdateSQL(ParamsInfo, KeyAndDataFields, ModifiedFieldsOnly, Index);
  // An empty SET list means that there is no update for a RETURNING clause to belong to.
  if (FFldSB.Length() > 0 && FDMLRefresh) {
    const String List = ReturningList(KeyAndDataFields, true);
    if (!List.empty()) {
      FFooterSB.Append(u"\r\nRETURNING\r\n  " + List);
    }
  }
}

void TCustomPgSQLGenerator::GenerateLockSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                            Integer Index) {
  // The builders stay untouched here, so the caller gets no lock statement.
  if (RedshiftServer()) {
    return;
  }
  FHeaderSB.Append(u"SELECT * FROM " + TableNameSQL());
  FMiddleSB.Append(u"\r\nWHERE\r\n  ");
  GenerateConditions(ParamsInfo, FCondSB, _TStatementType::_stLock, KeyAndDataFields, Index);
  // NOWAIT makes the server report an error at once when another session holds the row, where a
  // plain FOR UPDATE would wait.
  FFooterSB.Append(u"\r\nFOR UPDATE NOWAIT");
}

}  // namespace qn
