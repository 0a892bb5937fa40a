// TCustomPgSQLGenerator: the SQL generator in the PostgreSQL dialect: numbered "$n"
// markers, DEFAULT for generated columns, keys from a sequence and values back through
// RETURNING (capabilities the driver leaves off), row locks with FOR UPDATE NOWAIT where
// the server has them, record counts through a derived table, LIMIT and OFFSET on table
// SELECTs and TRUNCATE TABLE.
#pragma once

#include "session/RkSQLGenerator.h"

namespace qn {

enum class _TSequenceMode : Byte { _smInsert = 0, _smPost = 1 };

class TCustomPgSQLGenerator : public TDASQLGenerator {
 public:
  explicit TCustomPgSQLGenerator(TSQLGeneratorServiceClass ServiceClass);

  String GenerateTableSQL(const String &TableName, const String &OrderFields) override;
  // GenerateRecCountSQL: the query without its ORDER BY and from its first FOR keyword on,
  // wrapped as a derived table.
  String GenerateRecCountSQL(bool UseBaseSQL) override;
  // GenerateEmptyTableSQL: the name goes in as given.
  String GenerateEmptyTableSQL(const String &TableName) override { return u"TRUNCATE TABLE " + TableName; }

  void SetLimit(Integer Value) noexcept { FLimit = Value; }
  void SetOffset(Integer Value) noexcept { FOffset = Value; }
  _TSequenceMode SequenceMode() const noexcept { return FSequenceMode; }
  void SetSequenceMode(_TSequenceMode Value) noexcept { FSequenceMode = Value; }
  bool SequenceRequestUseReturning() const noexcept { return FSequenceRequestUseReturning; }
  void SetSequenceRequestUseReturning(bool Value) noexcept { FSequenceRequestUseReturning = Value; }

 protected:
  std::unique_ptr<TDASQLGenerator> NewInstance(TSQLGeneratorServiceClass ServiceClass) const override;
  void Clear() override;
  bool FieldIsNull(TFieldDesc &FieldDesc, bool OldValue, TData &Data, void *OldRecBuf, void *NewRecBuf) override;
  bool FieldModified(TFieldDesc &FieldDesc, TData &Data, void *OldRecBuf, void *NewRecBuf) override;
  // GetParamMarker: "$" and the number of the parameter: the command's next parameter while
  // a data-by-key query adds its own, else the next occurrence of the statement.
  String GetParamMarker(TDAParamsInfo &ParamsInfo) override;
  // AddParam: a generated column takes DEFAULT and no parameter.
  void AddParam(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, TFieldDesc &FieldDesc, _TStatementType StatementType,
                TParamDirection ParamType, Integer Index, bool Old, bool AlwaysAdd) override;
  void AddFieldToInsertSQL(TDAParamsInfo &ParamsInfo, TFieldDesc &FieldDesc, Integer Index) override;
  void GenerateInsertSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields, bool ModifiedFieldsOnly,
                         Integer Index) override;
  void GenerateUpdateSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields, bool ModifiedFieldsOnly,
                         Integer Index) override;
  // GenerateLockSQL: nothing on Redshift, which has no row locks.
  void GenerateLockSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields, Integer Index) override;
  bool NumberedMarkers() const override { return true; }

 private:
  String ReturningList(const TKeyAndDataFields &KeyAndDataFields, bool All) const;
  bool RedshiftServer() const;

  Integer FLimit = -1;
  Integer FOffset = 0;
  _TSequenceMode FSequenceMode = _TSequenceMode::_smInsert;
  TFieldDesc *FKeyGeneratorField = nullptr;
  bool FSequenceRequestUseReturning = false;
  bool FAddingKeyParams = false;
};

}  // namespace qn
