// The coordinator binding: the library missing (as on every Linux host), a stand-in library
// loaded by path with and without the export, and a distributed transaction driving the
// stand-in's dispenser through start, commit, rollback, a refused isolation level, a failing
// dispenser and a connection that refuses to enlist.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "session/MTSCall.h"
#include "session/RkTransaction.h"
#include "session/support/RkAccessFakes.h"

namespace qn {
namespace {

struct TFakeDtcLog {
  int GetCalls;
  int LastOptions;
  int IidMatched;
  int Begins;
  int IsoLevel;
  int Commits;
  int Aborts;
  int TransactionReleases;
  int DispenserReleases;
  int FailBegin;
};

std::string Message(const std::function<void()> &Call) {
  try {
    Call();
  } catch (const Exception &E) {
    return E.what();
  }
  return "(no exception)";
}

// The stand-in's log, through a handle of our own (the binding's handle is its own).
class TFakeLibrary {
 public:
  TFakeLibrary() : FHandle(dlopen(QN_FAKE_DTC_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~TFakeLibrary() {
    if (FHandle != nullptr) {
      dlclose(FHandle);
    }
  }
  TFakeDtcLog *Log() const {
    using TLogProc = TFakeDtcLog *(*)();
    return FHandle != nullptr ? reinterpret_cast<TLogProc>(dlsym(FHandle, "FakeDtcLog"))() : nullptr;
  }

 private:
  void *FHandle;
};

class MTSCall : public ::testing::Test {
 protected:
  void TearDown() override { FreeDtcLibrary(); }
};

TEST_F(MTSCall, WithoutTheLibraryNothingIsBound) {
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    SCOPED_TRACE(Attempt);
    EXPECT_EQ(Message([] { LoadDtcLibrary(); }), "Can not find xolehlp.dll");
    EXPECT_FALSE(DtcLibraryLoaded());
  }
  void *Dispenser = nullptr;
  EXPECT_EQ(
      Message([&] { DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, &Dispenser); }),
      "Function is not linked");
  // The distributed transaction stops there, before anything is begun.
  TMTSTransaction T;
  EXPECT_EQ(Message([&] { T.StartTransaction(); }), "Can not find xolehlp.dll");
  EXPECT_FALSE(T.GetInTransaction());
}

TEST_F(MTSCall, TheExportIsBoundOnceAndFreed) {
  TFakeLibrary Fake;
  ASSERT_NE(Fake.Log(), nullptr) << dlerror();
  std::vector<std::thread> Threads;
  for (int I = 0; I < 8; ++I) {
    Threads.emplace_back([] { LoadDtcLibrary(QN_FAKE_DTC_PATH); });
  }
  for (auto &T : Threads) {
    T.join();
  }
  EXPECT_TRUE(DtcLibraryLoaded());
  // Once loaded, another name changes nothing.
  LoadDtcLibrary(QN_FAKE_DTC_NO_EXPORT_PATH);
  const int Before = Fake.Log()->GetCalls;
  void *Dispenser = nullptr;
  EXPECT_EQ(DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, &Dispenser), 0);
  EXPECT_NE(Dispenser, nullptr);
  EXPECT_EQ(Fake.Log()->GetCalls, Before + 1);
  EXPECT_EQ(Fake.Log()->IidMatched, 1);
  FreeDtcLibrary();
  EXPECT_FALSE(DtcLibraryLoaded());
  EXPECT_EQ(
      Message([&] { DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, &Dispenser); }),
      "Function is not linked");
}

TEST_F(MTSCall, ALibraryWithoutTheExportKeepsTheStandBy) {
  LoadDtcLibrary(QN_FAKE_DTC_NO_EXPORT_PATH);
  EXPECT_TRUE(DtcLibraryLoaded());
  void *Dispenser = nullptr;
  EXPECT_EQ(
      Message([&] { DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, &Dispenser); }),
      "Function is not linked");
}

TEST_F(MTSCall, ADistributedTransactionDrivesTheDispenser) {
  TFakeLibrary Fake;
  ASSERT_NE(Fake.Log(), nullptr) << dlerror();
  TFakeDtcLog &Log = *Fake.Log();
  LoadDtcLibrary(QN_FAKE_DTC_PATH);
  const TFakeDtcLog Start = Log;
  {
    TMTSTransaction T;
    T.StartTransaction();
    EXPECT_TRUE(T.GetInTransaction());
    EXPECT_EQ(Log.GetCalls, Start.GetCalls + 1);
    EXPECT_EQ(Log.Begins, Start.Begins + 1);
    EXPECT_EQ(Log.IsoLevel, 4096);
    T.Commit();
    EXPECT_FALSE(T.GetInTransaction());
    EXPECT_EQ(Log.Commits, Start.Commits + 1);
    EXPECT_EQ(Log.TransactionReleases, Start.TransactionReleases + 1);

    // The dispenser is kept for the next transaction.
    T.SetIsolationLevel(TRkIsolationLevel::ilRepeatableRead);
    T.StartTransaction();
    EXPECT_EQ(Log.GetCalls, Start.GetCalls + 1);
    EXPECT_EQ(Log.IsoLevel, 65536);
    T.Rollback();
    EXPECT_EQ(Log.Aborts, Start.Aborts + 1);
    EXPECT_EQ(Log.TransactionReleases, Start.TransactionReleases + 2);

    for (TRkIsolationLevel Level : {TRkIsolationLevel::ilSnapshot, TRkIsolationLevel::ilCustom}) {
      T.SetIsolationLevel(Level);
      EXPECT_EQ(Message([&] { T.StartTransaction(); }), "Transaction isolation level is not supported with MTS");
      EXPECT_FALSE(T.GetInTransaction());
    }
    EXPECT_EQ(Log.Begins, Start.Begins + 2);

    T.SetIsolationLevel(TRkIsolationLevel::ilIsolated);
    Log.FailBegin = 1;
    EXPECT_EQ(Message([&] { T.StartTransaction(); }), "Distributed transaction coordinator error 80004005");
    Log.FailBegin = 0;
    EXPECT_FALSE(T.GetInTransaction());

    // A connection of this system refuses to enlist: the coordinator's transaction is
    // aborted and the refusal comes through.
    test::TFakeConnection Connection;
    Connection.Connect(String());
    EXPECT_TRUE(T.AddConnection(&Connection));
    EXPECT_EQ(Message([&] { T.StartTransaction(); }), "MS DTC transactions not supported");
    EXPECT_FALSE(T.GetInTransaction());
    EXPECT_EQ(Log.IsoLevel, 1048576);
    EXPECT_EQ(Log.Aborts, Start.Aborts + 2);
    EXPECT_EQ(Log.TransactionReleases, Start.TransactionReleases + 3);
    Connection.Disconnect();
    EXPECT_EQ(Message([&] { T.StartTransaction(); }), "One of the connections in the transaction is not active");
    EXPECT_EQ(Log.Begins, Start.Begins + 3);
    EXPECT_TRUE(T.RemoveConnection(&Connection));
  }
  EXPECT_EQ(Log.DispenserReleases, Start.DispenserReleases + 1) << "the dispenser goes with the transaction";
}

}  // namespace
}  // namespace qn
