/*
 * Gives descriptor tests an environment, a connection and statements whose catalog answers are set
 * by the test. The environment class swaps in a connection class that creates TDescTestConnection,
 * so ordinary handle allocation yields the test's own type. The size, radix and octet-length
 * methods record their arguments and then return the configured value, so a test can check both
 * sides of a request.
 */
#include "DescTestSupport.h"

#include <gtest/gtest.h>

#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"

namespace qn::test {

namespace {

class TDescTestConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override {
    return std::make_unique<TDescTestConnection>(*this, Owner);
  }
};

class TDescTestEnvironmentClass : public TODBCRedshiftEnvironmentClass {
 public:
  const TODBCConnectionClass &GetConnectionClass() const override {
    // Static, so the returned reference stays valid after the call.
    static const TDescTestConnectionClass Class;
    return Class;
  }
};

}  // namespace

Integer TTestCatalog::GetColumnSize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) {
  LastColumnSize = {ConciseType, Length, Scale, Unsigned};
  return ColumnSize;
}

Integer TTestCatalog::GetDisplaySize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) {
  LastDisplaySize = {ConciseType, Length, Scale, Unsigned};
  return DisplaySize;
}

Variant TTestCatalog::GetNumPrecRadix(SmallInt ConciseType) {
  LastRadixType = ConciseType;
  return NumPrecRadix;
}

Variant TTestCatalog::GetOctetLength(SmallInt ConciseType, Integer Length) {
  LastOctetType = ConciseType;
  LastOctetLength = Length;
  return OctetLength;
}

Integer TTestCatalog::GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) {
  ++TypeLookups;
  LastLookupType = ConciseType;
  LastLookupSubType = InternalSubType;
  LastLookupSize = Size;
  // The first match wins. A type that was not added also gives 0, so only LastLookupType shows
  // what was really asked for.
  for (size_t I = 0; I < FTypes.size(); ++I) {
    if (FTypes[I] == ConciseType) {
      return static_cast<Integer>(I);
    }
  }
  return 0;
}

TODBCDescTypeInfo TTestCatalog::GetDescTypeInfo(Integer Index) {
  EXPECT_GE(Index, 0);
  EXPECT_LT(static_cast<size_t>(Index), FRows.size());
  // EXPECT does not stop the method, so at() throws on a bad index instead of reading outside the
  // table; a negative one becomes a huge size_t.
  return FRows.at(static_cast<size_t>(Index));
}

void TTestCatalog::AddType(SmallInt ConciseType, TODBCDescTypeInfo Row) {
  // Both vectors grow together: the index found in FTypes selects the row in FRows.
  FTypes.push_back(ConciseType);
  FRows.push_back(std::move(Row));
}

const TODBCEnvironmentClass &DescTestEnvironmentClass() {
  static const TDescTestEnvironmentClass Class;
  return Class;
}

bool TDescTestStatement::GetFieldTableName(const TFieldDesc &Field, String &TableNameFull) {
  // The key is the field's address, so an equal copy of the field is not found.
  auto It = TableNames.find(&Field);
  if (It == TableNames.end()) {
    return false;
  }
  TableNameFull = It->second;
  return true;
}

TDescFixture::TDescFixture(Integer Version) : FEnv(DescTestEnvironmentClass(), Version) {
  SQLHANDLE Dbc = FEnv.Alloc(SQL_HANDLE_DBC, FEnv.Handle());
  FConnection = TLiveHandleList::Instance().Find<TDescTestConnection>(Dbc);
  EXPECT_NE(FConnection, nullptr);
}

std::unique_ptr<TODBCDescriptors> TDescFixture::NewDescriptors(TODBCDescriptorType DescType) const {
  return TODBCDescriptorsClass::Instance().Create(*FConnection, DescType);
}

TDescTestStatement &TDescFixture::NewStatement() const {
  return *TODBCObject::Register(TODBCStatement::New<TDescTestStatement>(*FConnection));
}

}  // namespace qn::test
