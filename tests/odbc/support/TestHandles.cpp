/*
 * Lets tests work with connections that count as connected without a server. A chain of classes,
 * from environment class to connection class to connection, overrides just that one answer and
 * leaves the rest to the driver. The test environment keeps a handle, not a pointer, and looks the
 * object up in the live handle list at each use.
 */
#include "TestHandles.h"

#include <gtest/gtest.h>

#include "odbc/api/ODBCDriver.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"

namespace qn::test {

namespace {

class TConnectedConnection : public TODBCConnection {
 public:
  using TODBCConnection::TODBCConnection;
  bool Connected() const override { return true; }
};

class TConnectedConnectionClass : public TODBCConnectionClass {
 public:
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override {
    return std::make_unique<TConnectedConnection>(*this, Owner);
  }
};

class TConnectedEnvironmentClass : public TODBCRedshiftEnvironmentClass {
 public:
  const TODBCConnectionClass &GetConnectionClass() const override {
    static const TConnectedConnectionClass Class;
    return Class;
  }
};

}  // namespace

const TODBCEnvironmentClass &ConnectedEnvironmentClass() {
  static const TConnectedEnvironmentClass Class;
  return Class;
}

TTestEnvironment::TTestEnvironment(const TODBCEnvironmentClass &Class, Integer Version) {
  FHandle = TODBCObject::Register(Class.Create())->Handle();
  // Version 0 leaves the attribute unset. Other values travel in the pointer argument itself, as
  // ODBC passes integer attributes.
  if (Version != 0) {
    Object().SetAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(Version)));
  }
}

TTestEnvironment::~TTestEnvironment() {
  if (FHandle != nullptr) {
    EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, FHandle), SQL_SUCCESS);
  }
}

TODBCEnvironment &TTestEnvironment::Object() const {
  return *TLiveHandleList::Instance().Find<TODBCEnvironment>(FHandle);
}

SQLHANDLE TTestEnvironment::Alloc(SQLSMALLINT HandleType, SQLHANDLE Input) const {
  SQLHANDLE Out = nullptr;
  // A failure here marks the test as failed but does not stop it, so the caller may go on with a
  // null handle.
  EXPECT_EQ(OdbcAllocHandle(HandleType, Input, &Out), SQL_SUCCESS);
  EXPECT_NE(Out, nullptr);
  return Out;
}

}  // namespace qn::test
