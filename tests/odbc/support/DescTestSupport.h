// The neighbours of descriptor objects for their unit tests: a connection with a catalog
// object that answers from what it is given and records what it was asked, and a
// statement that keeps its current application descriptors and the nullability and
// table names of result fields.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescServices.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/support/TestHandles.h"
#include "sqltext/SQLInfo.h"

namespace qn::test {

// TColumnArgs: the arguments of one column-size or display-size request.
struct TColumnArgs {
  SmallInt ConciseType = 0;
  Integer Length = 0;
  Integer Scale = 0;
  bool Unsigned = false;
  bool operator==(const TColumnArgs &) const = default;
};

// TTestCatalog: answers the configured values and keeps the last arguments. The type
// table's rows are found by concise type (the first row of that type, else row 0).
class TTestCatalog : public TODBCDescCatalog {
 public:
  Integer GetColumnSize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) override;
  Integer GetDisplaySize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) override;
  Variant GetNumPrecRadix(SmallInt ConciseType) override;
  Variant GetOctetLength(SmallInt ConciseType, Integer Length) override;
  Integer GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) override;
  TODBCDescTypeInfo GetDescTypeInfo(Integer Index) override;

  // AddType: a row of the type table for ConciseType.
  void AddType(SmallInt ConciseType, TODBCDescTypeInfo Row);

  Integer ColumnSize = 0;
  Integer DisplaySize = 0;
  Variant NumPrecRadix;
  Variant OctetLength;
  TColumnArgs LastColumnSize;
  TColumnArgs LastDisplaySize;
  SmallInt LastRadixType = 0;
  SmallInt LastOctetType = 0;
  Integer LastOctetLength = 0;

  Integer TypeLookups = 0;
  Integer LastLookupType = 0;
  Word LastLookupSubType = 0;
  UInt64 LastLookupSize = 0;

 private:
  std::vector<SmallInt> FTypes;
  std::vector<TODBCDescTypeInfo> FRows;
};

// TDescTestConnection: a connection with a TTestCatalog and current catalog and schema.
class TDescTestConnection : public TODBCConnection, public TODBCDescConnection {
 public:
  using TODBCConnection::TODBCConnection;
  TODBCDescCatalog &GetDescCatalog() override { return Catalog; }
  String GetCurrentCatalog() override { return CurrentCatalog; }
  String GetCurrentSchema() override { return CurrentSchema; }

  TTestCatalog Catalog;
  String CurrentCatalog = u"dev";
  String CurrentSchema = u"public";
};

// DescTestEnvironmentClass: the Redshift environment class with TDescTestConnection
// connections.
const TODBCEnvironmentClass &DescTestEnvironmentClass();

// TDescTestStatement: a statement whose current ARD and APD can be replaced, and whose
// result fields have the nullability and table names the test gives them.
class TDescTestStatement : public TODBCStatement {
 public:
  using TODBCStatement::TODBCStatement;
  TODBCDescriptors *GetARDs() const override { return FARDs != nullptr ? FARDs : &OrigARDs(); }
  void SetARDs(TODBCDescriptors *Value) override {
    CountReset(Value);
    FARDs = Value;
  }
  TODBCDescriptors *GetAPDs() const override { return FAPDs != nullptr ? FAPDs : &OrigAPDs(); }
  void SetAPDs(TODBCDescriptors *Value) override {
    CountReset(Value);
    FAPDs = Value;
  }

  void InitExtFieldsInfo() override { ++ExtFieldsInfoLoads; }
  bool GetFieldNullable(const TFieldDesc &Field) override { return Nullable.count(&Field) != 0; }
  bool GetFieldTableName(const TFieldDesc &Field, String &TableNameFull) override;
  const TSQLInfo &GetSQLInfo() override { return FSQLInfo; }

  // Resets: when set, counts the returns to the statement's own descriptors; it may
  // outlive the statement.
  Integer *Resets = nullptr;
  Integer ExtFieldsInfoLoads = 0;
  std::set<const TFieldDesc *> Nullable;
  std::map<const TFieldDesc *, String> TableNames;

 private:
  void CountReset(const TODBCDescriptors *Value) const {
    if (Value == nullptr && Resets != nullptr) {
      ++*Resets;
    }
  }

  TODBCDescriptors *FARDs = nullptr;
  TODBCDescriptors *FAPDs = nullptr;
  TSQLInfo FSQLInfo{nullptr};
};

// TDescFixture: an environment of ODBC version Version with one TDescTestConnection.
class TDescFixture {
 public:
  explicit TDescFixture(Integer Version = SQL_OV_ODBC3);
  TDescTestConnection &Connection() const { return *FConnection; }
  // NewDescriptors: a descriptor of DescType on the connection, not registered.
  std::unique_ptr<TODBCDescriptors> NewDescriptors(TODBCDescriptorType DescType) const;
  // NewStatement: a registered statement of the connection (the connection frees it).
  TDescTestStatement &NewStatement() const;

 private:
  TTestEnvironment FEnv;
  TDescTestConnection *FConnection = nullptr;
};

}  // namespace qn::test
