// The extended field information worker against a scripted server that answers the
// catalog query: requests are taken only while the worker is ready, the result is read
// after the result event, a failure comes back once on the requesting thread, and the
// worker stops cleanly whether it waits or works. Also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pg/PgError.h"
#include "pg/PgExtFieldsInfoThread.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/support/PgFakeServer.h"
#include "rowstore/DataHelper.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"

namespace qn {
namespace {

using namespace test;
using namespace std::chrono_literals;

// TCatalogServer: answers every simple query; the catalog query with one row per column
// of the first table it names, or with an error while Fail is set. While Hold is set it
// waits before answering the catalog query.
class TCatalogServer {
 public:
  explicit TCatalogServer(int Connections = 1)
      : FServer([this](TPgFakeConnection &Conn, int) { Serve(Conn); }, Connections) {}

  int Port() const { return FServer.Port(); }
  std::vector<std::string> Queries() {
    std::lock_guard<std::mutex> L(FLock);
    return FQueries;
  }
  void SetFail(bool Value) {
    std::lock_guard<std::mutex> L(FLock);
    FFail = Value;
  }
  void SetHold(bool Value) {
    {
      std::lock_guard<std::mutex> L(FLock);
      FHold = Value;
    }
    FChanged.notify_all();
  }
  // WaitHeld: the server has a catalog query it holds.
  bool WaitHeld() {
    std::unique_lock<std::mutex> L(FLock);
    return FChanged.wait_for(L, 10s, [this] { return FHeld; });
  }
  int Join() { return FServer.Join(); }
  std::string Error() { return FServer.Error(); }

 private:
  void Serve(TPgFakeConnection &Conn) {
    Conn.Handshake();
    for (;;) {
      TFrontendMessage M = Conn.ReadMessage();
      if (M.Type != 'Q') {
        return;  // Terminate, or the client went away
      }
      const std::string SQL = M.Body.substr(0, M.Body.size() - 1);
      bool Fail = false;
      {
        std::unique_lock<std::mutex> L(FLock);
        FQueries.push_back(SQL);
        if (SQL.find("FROM pg_attribute pa") != std::string::npos) {
          FHeld = true;
          FChanged.notify_all();
          FChanged.wait(L, [this] { return !FHold; });
          FHeld = false;
          Fail = FFail;
        }
      }
      if (SQL.find("FROM pg_attribute pa") == std::string::npos) {
        Conn.Send(SQL.rfind("SET", 0) == 0 ? CommandComplete("SET") + ReadyForQuery() : QueryResult({"a"}, {{"x"}}));
      } else if (Fail) {
        Conn.Send(ServerError("ERROR", "42501", "permission denied for table pg_attribute") + ReadyForQuery());
      } else {
        Conn.Send(CatalogRows(SQL));
      }
    }
  }
  // CatalogRows: id (the key) and name of the table the query names first.
  static std::string CatalogRows(const std::string &SQL) {
    const std::vector<TFakeColumnDesc> Columns = {{"attname", 19}, {"idx", 23},          {"attnotnull", 16},
                                                  {"adsrc", 25},   {"indisprimary", 16}, {"oid", 26},
                                                  {"attnum", 21},  {"ident", 25},        {"is_generated", 25}};
    const bool Other = SQL.find("'other'") != std::string::npos;
    std::string Rows = DataRow({{true, "id"},
                                {true, "0"},
                                {true, "t"},
                                {false, ""},
                                {true, "t"},
                                {true, "16384"},
                                {true, "1"},
                                {true, ""},
                                {true, ""}});
    Rows += DataRow({{true, Other ? "label" : "name"},
                     {true, "0"},
                     {true, "f"},
                     {false, ""},
                     {false, ""},
                     {true, "16384"},
                     {true, "2"},
                     {true, ""},
                     {true, ""}});
    return TypedRowDescription(Columns) + Rows + CommandComplete("SELECT 2") + ReadyForQuery();
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FQueries;
  bool FFail = false;
  bool FHold = false;
  bool FHeld = false;
  TPgFakeServer FServer;
};

std::unique_ptr<TPgSQLConnection> ConnectionTo(int Port) {
  auto C = std::make_unique<TPgSQLConnection>();
  C->SetServer(u"127.0.0.1");
  C->SetProp(prPort, Port);
  C->SetProp(prDatabase, String(u"db"));
  C->SetUsername(u"user");
  C->SetProp(prConnectionTimeout, 15);
  C->SetProp(prRedshiftConnection, true);
  C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
  return C;
}

void AddTable(TRkTablesInfo &Tables, const char16_t *Name) { Tables.Add()->SetTableName(Name); }

// Names: the attname column of the worker's result.
std::vector<std::string> Names(TRkRecordSet &R) {
  std::vector<std::string> Out;
  TDataHelper Rows(R);
  Rows.AllocBuffer();
  R.SetToBegin();
  while (Rows.NextRecord()) {
    Out.push_back(StringToUtf8(Rows.GetFieldValue(1).AsString()));
  }
  return Out;
}

TEST(PgExtFieldsInfoThread, ARequestIsRunAndItsResultReadAfterTheResultEvent) {
  TCatalogServer Server;
  {
    TPgExtFieldsInfoThread Worker(ConnectionTo(Server.Port()));
    EXPECT_TRUE(Worker.Ready());
    TRkTablesInfo Tables;
    AddTable(Tables, u"people");
    ASSERT_TRUE(Worker.Run(Tables, false, true));
    Worker.WaitForResult();
    EXPECT_NO_THROW(Worker.CheckLastError());
    ASSERT_NE(Worker.RecordSet(), nullptr);
    EXPECT_EQ(Names(*Worker.RecordSet()), (std::vector<std::string>{"id", "name"}));
    EXPECT_FALSE(Worker.Ready());
    Worker.Release();
    EXPECT_TRUE(Worker.Ready());
    EXPECT_EQ(Worker.RecordSet(), nullptr);
    // The next request, on the same connection, asks for its own tables.
    TRkTablesInfo Others;
    AddTable(Others, u"other");
    ASSERT_TRUE(Worker.Run(Others, false, true));
    Worker.WaitForResult();
    ASSERT_NE(Worker.RecordSet(), nullptr);
    EXPECT_EQ(Names(*Worker.RecordSet()), (std::vector<std::string>{"id", "label"}));
    Worker.Release();
  }
  EXPECT_EQ(Server.Join(), 1);
  EXPECT_EQ(Server.Error(), "");
  std::vector<std::string> Catalog;
  for (const std::string &Q : Server.Queries()) {
    if (Q.find("FROM pg_attribute pa") != std::string::npos) {
      Catalog.push_back(Q);
    }
  }
  ASSERT_EQ(Catalog.size(), 2u);
  EXPECT_NE(Catalog[0].find("pc.relname = 'people'"), std::string::npos) << Catalog[0];
  EXPECT_NE(Catalog[1].find("pc.relname = 'other'"), std::string::npos) << Catalog[1];
  // The server reports version 8.0: the Redshift form of the query.
  EXPECT_EQ(Catalog[0].find("WITH seq"), std::string::npos);
}

TEST(PgExtFieldsInfoThread, ARequestIsRefusedWhileOneIsInProgress) {
  TCatalogServer Server;
  TPgExtFieldsInfoThread Worker(ConnectionTo(Server.Port()));
  TRkTablesInfo Tables;
  AddTable(Tables, u"people");
  Server.SetHold(true);
  ASSERT_TRUE(Worker.Run(Tables, false, true));
  ASSERT_TRUE(Server.WaitHeld());
  EXPECT_FALSE(Worker.Run(Tables, false, true)) << "taken while busy";
  // Another thread waits for the result while this one lets the server answer.
  std::atomic<bool> Done{false};
  std::thread Waiter([&] {
    Worker.WaitForResult();
    Done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Done.load());
  Server.SetHold(false);
  Waiter.join();
  EXPECT_TRUE(Done.load());
  EXPECT_FALSE(Worker.Run(Tables, false, true)) << "taken before the release";
  Worker.Release();
  EXPECT_TRUE(Worker.Run(Tables, false, true));
  Worker.Release();
}

TEST(PgExtFieldsInfoThread, AFailureComesBackOnceAndTheNextRequestConnectsAgain) {
  TCatalogServer Server(2);
  TPgExtFieldsInfoThread Worker(ConnectionTo(Server.Port()));
  TRkTablesInfo Tables;
  AddTable(Tables, u"people");
  Server.SetFail(true);
  ASSERT_TRUE(Worker.Run(Tables, false, true));
  Worker.WaitForResult();
  EXPECT_EQ(Worker.RecordSet(), nullptr);
  try {
    Worker.CheckLastError();
    ADD_FAILURE() << "no error";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.Message(), u"permission denied for table pg_attribute");
  }
  EXPECT_NO_THROW(Worker.CheckLastError()) << "raised once";
  // The failed query closed the worker's connection; the next request opens another.
  EXPECT_FALSE(Worker.Connection().GetConnected());
  Worker.Release();
  Server.SetFail(false);
  ASSERT_TRUE(Worker.Run(Tables, false, true));
  Worker.WaitForResult();
  EXPECT_NO_THROW(Worker.CheckLastError());
  ASSERT_NE(Worker.RecordSet(), nullptr);
  Worker.Release();
  Worker.CloseConnection();
  EXPECT_EQ(Server.Join(), 2);
}

TEST(PgExtFieldsInfoThread, StoppingEndsTheWorkerWhetherItWaitsOrWorks) {
  {
    // Waiting for a request: it ends at once.
    TCatalogServer Server(0);
    auto Worker = std::make_unique<TPgExtFieldsInfoThread>(ConnectionTo(Server.Port()));
    const auto Start = std::chrono::steady_clock::now();
    Worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  }
  {
    // Working: the query it runs ends first, and a waiter for it is not left waiting.
    TCatalogServer Server;
    auto Worker = std::make_unique<TPgExtFieldsInfoThread>(ConnectionTo(Server.Port()));
    TRkTablesInfo Tables;
    AddTable(Tables, u"people");
    Server.SetHold(true);
    ASSERT_TRUE(Worker->Run(Tables, false, true));
    ASSERT_TRUE(Server.WaitHeld());
    Worker->Terminate();
    EXPECT_TRUE(Worker->Terminated());
    Server.SetHold(false);
    Worker->WaitForResult();
    Worker.reset();
    EXPECT_EQ(Server.Join(), 1);
  }
}

// The connection hands out no worker; its own worker is made ready again when released, a
// foreign one is stopped, and disconnecting closes its own worker's connection.
TEST(PgExtFieldsInfoThread, TheConnectionsSideOfTheWorker) {
  TCatalogServer Owner;
  TCatalogServer WorkerServer;
  auto C = ConnectionTo(Owner.Port());
  C->Connect(String());
  TRkTablesInfo Tables;
  AddTable(Tables, u"people");
  EXPECT_EQ(C->GetExtFieldsInfoThread(Tables, false, true), nullptr);
  TPgExtFieldsInfoThread *None = nullptr;
  C->ReleaseExtFieldsInfoThread(None);
  C->SetExtFieldsInfoThread(std::make_unique<TPgExtFieldsInfoThread>(ConnectionTo(WorkerServer.Port())));
  TPgExtFieldsInfoThread *Own = C->ExtFieldsInfoThread();
  ASSERT_TRUE(Own->Run(Tables, false, true));
  TPgExtFieldsInfoThread *Handed = Own;
  C->ReleaseExtFieldsInfoThread(Handed);
  EXPECT_EQ(Handed, nullptr);
  EXPECT_TRUE(Own->Ready());
  TPgExtFieldsInfoThread Foreign(ConnectionTo(WorkerServer.Port()));
  TPgExtFieldsInfoThread *Other = &Foreign;
  C->ReleaseExtFieldsInfoThread(Other);
  EXPECT_EQ(Other, nullptr);
  EXPECT_TRUE(Foreign.Terminated());
  ASSERT_TRUE(Own->Connection().GetConnected());
  C->Disconnect();
  EXPECT_FALSE(Own->Connection().GetConnected());
  C.reset();
  EXPECT_EQ(Owner.Join(), 1);
  EXPECT_EQ(WorkerServer.Join(), 1);
}

}  // namespace
}  // namespace qn
