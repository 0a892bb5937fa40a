// What the descriptor records need of the objects around them: the catalog object of
// their connection (column-attribute rules and the type-information table), the
// connection's current catalog and schema, and the statement that owns an implementation
// descriptor or uses an application one. The connection, catalog and statement classes
// implement these; a descriptor finds them through its connection and statement.
#pragma once

#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TFieldDesc;
class TODBCDescriptors;
class TSQLInfo;

// TODBCDescTypeInfo: the fields of one type-information row that the descriptors read.
// The variant fields hold Null when the type has none.
struct TODBCDescTypeInfo {
  String TypeName;
  Variant LocalTypeName;
  Variant LiteralPrefix;
  Variant LiteralSuffix;
  SmallInt CaseSensitive = 0;
  SmallInt Searchable = 0;
};

// TODBCDescCatalog: the connection's catalog object as the descriptors use it.
class TODBCDescCatalog {
 public:
  virtual ~TODBCDescCatalog() = default;
  // GetColumnSize / GetDisplaySize: by the ODBC column-size and display-size rules.
  virtual Integer GetColumnSize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) = 0;
  virtual Integer GetDisplaySize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) = 0;
  // GetNumPrecRadix / GetOctetLength: Null when the type has none.
  virtual Variant GetNumPrecRadix(SmallInt ConciseType) = 0;
  virtual Variant GetOctetLength(SmallInt ConciseType, Integer Length) = 0;
  // GetTypeInfoIndex: the row of the type-information table that describes a value of
  // that concise type, sub-type and size; callers keep the answer.
  virtual Integer GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) = 0;
  // GetDescTypeInfo: the fields of row Index.
  virtual TODBCDescTypeInfo GetDescTypeInfo(Integer Index) = 0;
};

// TODBCDescConnection: implemented by the connection class that has a catalog object.
class TODBCDescConnection {
 public:
  virtual ~TODBCDescConnection() = default;
  virtual TODBCDescCatalog &GetDescCatalog() = 0;
  virtual String GetCurrentCatalog() = 0;
  virtual String GetCurrentSchema() = 0;
};

// TODBCDescStatement: implemented by the statement class.
class TODBCDescStatement {
 public:
  virtual ~TODBCDescStatement() = default;
  // GetARDs / GetAPDs: the application descriptors in use; SetARDs / SetAPDs with nullptr
  // return the statement to its own.
  virtual TODBCDescriptors *GetARDs() const = 0;
  virtual void SetARDs(TODBCDescriptors *Value) = 0;
  virtual TODBCDescriptors *GetAPDs() const = 0;
  virtual void SetAPDs(TODBCDescriptors *Value) = 0;

  // The result fields the implementation row descriptor points at belong to the
  // statement's record set.
  // InitExtFieldsInfo: makes the record set load its extended field information (table,
  // nullability) once per open result.
  virtual void InitExtFieldsInfo() = 0;
  // EnsureExtFieldsInfo: the information the fields' origin answers need (base names,
  // nullability, auto-unique), read now when the record set waits to be asked for it.
  virtual void EnsureExtFieldsInfo() = 0;
  // GetFieldNullable: whether the column may hold nulls.
  virtual bool GetFieldNullable(const TFieldDesc &Field) = 0;
  // GetFieldTableName: the full name of the column's table as written in the query (parts
  // quoted as the dialect quotes them); false when the column has no table information.
  virtual bool GetFieldTableName(const TFieldDesc &Field, String &TableNameFull) = 0;
  // GetSQLInfo: the dialect that splits and unquotes such names.
  virtual const TSQLInfo &GetSQLInfo() = 0;
};

}  // namespace qn
