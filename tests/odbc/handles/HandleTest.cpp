// The live-handle registry and the allocation and freeing of handles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sqlext.h>
#include <thread>
#include <vector>

#include "odbc/api/ODBCDriver.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/support/TestHandles.h"

namespace qn {
namespace {

using test::ConnectedEnvironmentClass;
using test::TTestEnvironment;

bool IsLive(SQLHANDLE Handle) { return TLiveHandleList::Instance().Find<TODBCObject>(Handle) != nullptr; }

TODBCObject &Obj(SQLHANDLE Handle) { return *TLiveHandleList::Instance().Find<TODBCObject>(Handle); }

TEST(Handles, AllocationStatesAreRecordedOnTheInputHandle) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance(), 0);
  SQLHANDLE Out = reinterpret_cast<SQLHANDLE>(0x1234);

  // Before SQL_ATTR_ODBC_VERSION no connection can be allocated.
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, Env.Handle(), &Out), SQL_ERROR);
  EXPECT_EQ(Out, nullptr);
  EXPECT_EQ(Env.Object().MaxErrorCode(), TSQLState::ssHY010);
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, Env.Handle(), nullptr), SQL_ERROR);
  EXPECT_EQ(Env.Object().MaxErrorCode(), TSQLState::ssHY009);
  EXPECT_EQ(Env.Object().ErrorCount(), 1);  // the earlier HY010 was cleared by the call

  Env.Object().SetAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3));
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  EXPECT_EQ(Env.Object().ErrorCount(), 0);
  EXPECT_EQ(Obj(Dbc).Parent(), &Env.Object());
  EXPECT_EQ(Env.Object().ConnectionsCount(), 1);

  // A connection that was never connected has no statements or descriptors.
  for (SQLSMALLINT Type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
    SCOPED_TRACE(Type);
    Out = reinterpret_cast<SQLHANDLE>(0x1234);
    EXPECT_EQ(OdbcAllocHandle(Type, Dbc, &Out), SQL_ERROR);
    EXPECT_EQ(Out, nullptr);
    EXPECT_EQ(Obj(Dbc).MaxErrorCode(), TSQLState::ss08003);
    EXPECT_EQ(Obj(Dbc).ErrorCount(), 1);
    EXPECT_EQ(OdbcAllocHandle(Type, Dbc, nullptr), SQL_ERROR);
    EXPECT_EQ(Obj(Dbc).MaxErrorCode(), TSQLState::ssHY009);
  }

  // An unknown handle type is refused without a record; so is a null output for an
  // environment.
  EXPECT_EQ(OdbcAllocHandle(7, Env.Handle(), &Out), SQL_ERROR);
  EXPECT_EQ(Env.Object().ErrorCount(), 0);
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  // The input handle must be of the right kind.
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, Dbc, &Out), SQL_INVALID_HANDLE);
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_STMT, Env.Handle(), &Out), SQL_INVALID_HANDLE);
}

TEST(Handles, StatementDescriptorsAreAutomaticAndCannotBeFreed) {
  TTestEnvironment Env(ConnectedEnvironmentClass());
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Stmt = Env.Alloc(SQL_HANDLE_STMT, Dbc);
  auto *S = TLiveHandleList::Instance().Find<TODBCStatement>(Stmt);
  ASSERT_NE(S, nullptr);

  TODBCDescriptors *Own[] = {&S->Ard(), &S->Apd(), &S->Ird(), &S->Ipd()};
  for (TODBCDescriptors *D : Own) {
    SCOPED_TRACE(static_cast<int>(D->DescType()));
    EXPECT_TRUE(IsLive(D->Handle()));
    EXPECT_EQ(D->AllocType(), SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(D->Parent(), &Obj(Dbc));  // the connection, not the statement
    EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DESC, D->Handle()), SQL_ERROR);
    EXPECT_EQ(D->MaxErrorCode(), TSQLState::ssHY017);
    EXPECT_TRUE(IsLive(D->Handle()));  // still usable
  }
  EXPECT_EQ(S->Ird().Statement(), S);
  EXPECT_EQ(S->Ard().Statement(), nullptr);

  SQLHANDLE Desc = Env.Alloc(SQL_HANDLE_DESC, Dbc);
  auto *D = TLiveHandleList::Instance().Find<TODBCDescriptors>(Desc);
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->AllocType(), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(D->DescType(), TODBCDescriptorType::dtCustom);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DESC, Desc), SQL_SUCCESS);
  EXPECT_FALSE(IsLive(Desc));

  // Freeing the statement takes its descriptors with it.
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  EXPECT_FALSE(IsLive(Stmt));
  for (TODBCDescriptors *Freed : Own) {
    EXPECT_FALSE(IsLive(Freed));
  }
  EXPECT_EQ(Obj(Dbc).ChildCount(), 0);
}

TEST(Handles, FreeingAnEnvironmentFreesItsWholeTree) {
  const Integer Before = TLiveHandleList::Instance().Count();
  TTestEnvironment Env(ConnectedEnvironmentClass());
  std::vector<SQLHANDLE> Handles{Env.Handle()};
  for (int I = 0; I < 2; ++I) {
    SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
    SQLHANDLE Stmt = Env.Alloc(SQL_HANDLE_STMT, Dbc);
    Handles.insert(Handles.end(), {Dbc, Stmt, Env.Alloc(SQL_HANDLE_DESC, Dbc)});
    Handles.push_back(TLiveHandleList::Instance().Find<TODBCStatement>(Stmt)->Ard().Handle());
  }
  EXPECT_EQ(TLiveHandleList::Instance().Count(), Before + 1 + 2 * (3 + 4));
  // A connection's children are its statements and the descriptors the application made.
  int Statements = 0;
  int Descriptors = 0;
  Obj(Handles[1]).ForEachChild([&](TODBCObject &Child) {
    Statements += dynamic_cast<TODBCStatement *>(&Child) != nullptr;
    Descriptors += dynamic_cast<TODBCDescriptors *>(&Child) != nullptr;
  });
  EXPECT_EQ(Statements, 1);
  EXPECT_EQ(Descriptors, 1);

  // A connected connection with statements is freed without further checks.
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, Env.Handle()), SQL_SUCCESS);
  Env.Forget();
  for (SQLHANDLE H : Handles) {
    EXPECT_FALSE(IsLive(H));
  }
  EXPECT_EQ(TLiveHandleList::Instance().Count(), Before);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DBC, Handles[1]), SQL_INVALID_HANDLE);
}

TEST(Handles, FreedForeignAndMismatchedHandlesAreRefused) {
  TTestEnvironment Env(ConnectedEnvironmentClass());
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Stmt = Env.Alloc(SQL_HANDLE_STMT, Dbc);
  Obj(Dbc).AddError(TSQLState::ss01004);

  // A connection handle where an environment is expected: refused, its records kept.
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, Dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, Dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DESC, Stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(Obj(Dbc).ErrorCount(), 1);
  EXPECT_TRUE(IsLive(Dbc));
  EXPECT_EQ(OdbcFreeHandle(9, Dbc), SQL_ERROR);

  // Pointers that never were handles are looked up, never dereferenced: a guard page
  // would crash on any access.
  alignas(16) static unsigned char Garbage[64];
  std::memset(Garbage, 0xA5, sizeof(Garbage));
  SQLHANDLE Foreign[] = {nullptr, Garbage, reinterpret_cast<SQLHANDLE>(0x10),
                         reinterpret_cast<SQLHANDLE>(~uintptr_t(0))};
  for (SQLHANDLE H : Foreign) {
    for (SQLSMALLINT Type : {SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
      EXPECT_EQ(OdbcFreeHandle(Type, H), SQL_INVALID_HANDLE);
    }
    SQLHANDLE Out = nullptr;
    EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_DBC, H, &Out), SQL_INVALID_HANDLE);
  }

  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  EXPECT_EQ(Env.Object().ConnectionsCount(), 0);
  SQLHANDLE Out = nullptr;
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_STMT, Dbc, &Out), SQL_INVALID_HANDLE);
}

TEST(Handles, RememberedLookupsEndWithTheHandleInEveryThread) {
  // Each thread remembers its last lookup per handle class; freeing any handle must end
  // what every thread remembers, and a lookup as another class is never answered from it.
  TTestEnvironment Env(ConnectedEnvironmentClass());
  SQLHANDLE Dbc = Env.Alloc(SQL_HANDLE_DBC, Env.Handle());
  SQLHANDLE Stmt = Env.Alloc(SQL_HANDLE_STMT, Dbc);
  TLiveHandleList &List = TLiveHandleList::Instance();
  ASSERT_NE(List.Find<TODBCStatement>(Stmt), nullptr);
  EXPECT_EQ(List.Find<TODBCStatement>(Stmt), List.Find<TODBCStatement>(Stmt));
  EXPECT_EQ(List.Find<TODBCConnection>(Stmt), nullptr);
  EXPECT_EQ(List.Find<TODBCDescriptors>(Stmt), nullptr);
  ASSERT_NE(List.Find<TODBCConnection>(Dbc), nullptr);
  EXPECT_EQ(List.Find<TODBCStatement>(Dbc), nullptr);

  TODBCStatement *SeenByOther = nullptr;
  std::thread([&] { SeenByOther = List.Find<TODBCStatement>(Stmt); }).join();
  EXPECT_EQ(SeenByOther, List.Find<TODBCStatement>(Stmt));

  // One thread keeps asking while the handle is freed here.
  std::atomic<bool> Freed{false};
  std::atomic<bool> SeenAfterFree{false};
  std::atomic<int> Asked{0};
  std::thread Other([&] {
    while (!Freed.load()) {
      (void)List.Find<TODBCStatement>(Stmt);
      Asked.fetch_add(1);
    }
    SeenAfterFree = List.Find<TODBCStatement>(Stmt) != nullptr;
  });
  while (Asked.load() == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  Freed = true;
  Other.join();
  EXPECT_FALSE(SeenAfterFree);
  EXPECT_EQ(List.Find<TODBCStatement>(Stmt), nullptr);
  EXPECT_EQ(List.Find<TODBCObject>(Stmt), nullptr);

  // A new statement, perhaps at the freed address, is found as itself.
  SQLHANDLE Again = Env.Alloc(SQL_HANDLE_STMT, Dbc);
  EXPECT_EQ(static_cast<void *>(List.Find<TODBCStatement>(Again)), Again);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, Again), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  EXPECT_EQ(List.Find<TODBCConnection>(Dbc), nullptr);
}

TEST(Handles, RegisteredEnvironmentClassCreatesEnvironments) {
  StartDriver();
  ASSERT_EQ(RegisteredEnvironmentClass(), &TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE Env = nullptr;
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, &Env), SQL_SUCCESS);
  auto *E = TLiveHandleList::Instance().Find<TODBCEnvironment>(Env);
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(&E->ClassType(), &TODBCRedshiftEnvironmentClass::Instance());
  EXPECT_EQ(E->Version(), 0);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
}

}  // namespace
}  // namespace qn
