/*
 * Checks the base connection class through fakes that log what they are asked to do and can be
 * told to fail. Property ids lead to credentials and option objects; internal commands and record
 * sets are lent out and returned to a slot that keeps one of each; DoError runs the
 * lost-connection protocol, in which a handler decides on reconnecting and repeating. The Alive
 * counters are static and shared by all fakes of a class, so tests compare them with a count taken
 * earlier. Failure switches have to be set before the call they should affect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "session/RkConnection.h"
#include "session/support/RkAccessFakes.h"

namespace qn {
namespace {

using test::TFakeCommand;
using test::TFakeConnection;
using test::TFakeRecordSet;
using test::TLog;

// Passes when the call raises an assertion whose message begins with the id and an opening
// bracket. Searching backwards from position 0 can match at the very start only, so the result 0
// means "starts with".
void ExpectAssertionNaming(const std::function<void()> &Call, Integer Id) {
  try {
    Call();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed &E) {
    EXPECT_EQ(E.Message().rfind(IntToStr(Id) + u" (", 0), 0u) << test::Utf8(E.Message());
  }
}

TEST(RkConnection, CreatedDisconnectedAndValid) {
  TFakeConnection C;
  EXPECT_FALSE(C.GetConnected());
  EXPECT_TRUE(C.IsValid());
  EXPECT_TRUE(C.NativeConnection());
  EXPECT_TRUE(C.UuidWithBraces());
  EXPECT_EQ(C.TimeKind(), TTimeKind::tkLocal);
  EXPECT_EQ(C.GetConnector(), nullptr);
  EXPECT_TRUE(C.CanChangeDatabase());
  // The parameter description asks the connection it is given for the limit, so the value depends
  // on how that connection answers the property.
  TParamDesc Param;
  EXPECT_EQ(Param.GetMaxStringSize(C), 0);  // the base's prMaxStringSize
  EXPECT_FALSE(C.GetIdentityOnDemand());
  // A new connection already belongs to a transaction, as its sole member; no call is needed to
  // join one.
  ASSERT_EQ(C.Transaction().Connections().Count(), 1);
  EXPECT_EQ(C.Transaction().Connections().GetItems(0), &C);
  EXPECT_TRUE(C.DataTypeMap().Enabled());
  EXPECT_EQ(C.DataTypeMap().Count(), 0);
  // The dialect object comes from the command class, once.
  EXPECT_NE(dynamic_cast<const test::TFakeSQLInfo *>(&C.GetSQLInfo()), nullptr);
  EXPECT_EQ(&C.GetSQLInfo(), &C.GetSQLInfo());

  C.SetConnected(true);
  EXPECT_TRUE(C.GetConnected());
  C.SetConnected(false);
  EXPECT_FALSE(C.GetConnected());
  // The fake logs the time-out in force when it disconnects. The value 15 is the normal one, and
  // the fail-over tests below expect it to be lowered for a moment.
  EXPECT_EQ(C.Log, (TLog{"connect", "disconnect timeout=15"}));

  // The message is part of what is checked, so the exception is caught by hand instead of with
  // EXPECT_THROW.
  try {
    C.CreateObject(0, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Operation is not supported by the database");
  }
  try {
    C.Enlist(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"MS DTC transactions not supported");
  }
}

// Each row: a property id, the value set, and how the connection shows it.
struct TPropCase {
  Integer Id;
  Variant Value;
  // Reads the value through the typed accessor rather than GetProp, so a row fails if SetProp
  // stores it in the wrong option object even when GetProp would return it.
  std::function<Variant(TRkConnection &)> Field;
};

// The values differ from the starting state where that is known: UuidWithBraces starts True and is
// set to False, and the time kind moves from local to 1. Enumerations are compared by their
// ordinals.
TEST(RkConnection, PropertiesReachCredentialsAndOptions) {
  const TPropCase Cases[] = {
      {prUsername, u"user", [](TRkConnection &C) { return Variant(C.GetUsername()); }},
      {prPassword, u"secret", [](TRkConnection &C) { return Variant(C.GetPassword()); }},
      {prServer, u"db.local", [](TRkConnection &C) { return Variant(C.GetServer()); }},
      {prAutoCommit, true, [](TRkConnection &C) { return Variant(C.AutoCommit()); }},
      {prIsolationLevel, 2, [](TRkConnection &C) { return Variant(static_cast<Integer>(C.IsolationLevel())); }},
      {prUuidWithBraces, false, [](TRkConnection &C) { return Variant(C.UuidWithBraces()); }},
      {prTimeKind, 1, [](TRkConnection &C) { return Variant(static_cast<Integer>(C.TimeKind())); }},
      {prUseHttp, true, [](TRkConnection &C) { return Variant(C.HttpOptions().Enabled()); }},
      {prHttpUrl, u"http://h/t.php", [](TRkConnection &C) { return Variant(C.HttpOptions().Url()); }},
      {prHttpUsername, u"hu", [](TRkConnection &C) { return Variant(C.HttpOptions().Username()); }},
      {prHttpPassword, u"hp", [](TRkConnection &C) { return Variant(C.HttpOptions().Password()); }},
      {prHttpTrustServerCertificate, true,
       [](TRkConnection &C) { return Variant(C.HttpOptions().TrustServerCertificate()); }},
      {prProxyHostname, u"proxy", [](TRkConnection &C) { return Variant(C.ProxyOptions().Hostname()); }},
      {prProxyPort, 3128, [](TRkConnection &C) { return Variant(C.ProxyOptions().Port()); }},
      {prProxyUsername, u"pu", [](TRkConnection &C) { return Variant(C.ProxyOptions().Username()); }},
      {prProxyPassword, u"pp", [](TRkConnection &C) { return Variant(C.ProxyOptions().Password()); }},
      {prProxySocksVersion, 2,
       [](TRkConnection &C) { return Variant(static_cast<Integer>(C.ProxyOptions().SocksVersion())); }},
      {prProxyResolveDNS, false, [](TRkConnection &C) { return Variant(C.ProxyOptions().ResolveDNS()); }},
      {prUseSSL, true, [](TRkConnection &C) { return Variant(C.SSLOptions().Enabled()); }},
      {prSSLCACert, u"ca.pem", [](TRkConnection &C) { return Variant(C.SSLOptions().CA()); }},
      {prSSLCert, u"c.pem", [](TRkConnection &C) { return Variant(C.SSLOptions().Cert()); }},
      {prSSLKey, u"k.pem", [](TRkConnection &C) { return Variant(C.SSLOptions().Key()); }},
      {prSSLCipher, u"AES", [](TRkConnection &C) { return Variant(C.SSLOptions().Cipher()); }},
      {prSSLIgnoreServerCertificateValidity, true,
       [](TRkConnection &C) { return Variant(C.SSLOptions().IgnoreServerCertificateValidity()); }},
      {prSSLIgnoreServerCertificateConstraints, true,
       [](TRkConnection &C) { return Variant(C.SSLOptions().IgnoreServerCertificateConstraints()); }},
      {prSSLTrustServerCertificate, true,
       [](TRkConnection &C) { return Variant(C.SSLOptions().TrustServerCertificate()); }},
      {prSSLIgnoreServerCertificateInsecurity, true,
       [](TRkConnection &C) { return Variant(C.SSLOptions().IgnoreServerCertificateInsecurity()); }},
      {prUseSSH, true, [](TRkConnection &C) { return Variant(C.SSHOptions().Enabled()); }},
      {prSSHHostname, u"ssh", [](TRkConnection &C) { return Variant(C.SSHOptions().Hostname()); }},
      {prSSHPort, 2222, [](TRkConnection &C) { return Variant(C.SSHOptions().Port()); }},
      {prSSHUsername, u"su", [](TRkConnection &C) { return Variant(C.SSHOptions().Username()); }},
      {prSSHPassword, u"sp", [](TRkConnection &C) { return Variant(C.SSHOptions().Password()); }},
      {prSSHClientKey, u"ck", [](TRkConnection &C) { return Variant(C.SSHOptions().ClientKey()); }},
      {prSSHServerKey, u"sk", [](TRkConnection &C) { return Variant(C.SSHOptions().ServerKey()); }},
      {prSSHStoragePath, u"/keys", [](TRkConnection &C) { return Variant(C.SSHOptions().Path()); }},
      {prSSHClientKeyPassword, u"ckp", [](TRkConnection &C) { return Variant(C.SSHOptions().ClientKeyPassword()); }},
  };
  for (const TPropCase &P : Cases) {
    SCOPED_TRACE(P.Id);
    // A new connection for each row keeps a value set by one row from hiding a failure in the
    // next.
    TFakeConnection C;
    EXPECT_TRUE(C.SetProp(P.Id, P.Value));
    EXPECT_TRUE(VarSameValue(P.Field(C), P.Value));
    Variant Read;
    // GetProp returns whether the id was handled and delivers the value through its second
    // argument, so both are checked.
    EXPECT_TRUE(C.GetProp(P.Id, Read));
    EXPECT_TRUE(VarSameValue(Read, P.Value)) << test::Utf8(VarToStr(Read));
  }
}

TEST(RkConnection, SetOnlyIgnoredAndUnknownIds) {
  TFakeConnection C;
  // Handled by SetProp only.
  const struct {
    Integer Id;
    Variant Value;
    // Since GetProp refuses these ids, the effect is looked up through an accessor. The database
    // name is accepted but not stored, hence the check for an empty name; for the port only
    // acceptance is checked.
    std::function<bool(TRkConnection &)> Check;
  } SetOnly[] = {
      {prConvertEOL, true, [](TRkConnection &X) { return X.ConvertEOL(); }},
      {prDisconnectedMode, true, [](TRkConnection &X) { return X.DisconnectedMode(); }},
      {prEnableBCD, true, [](TRkConnection &X) { return X.EnableBCD(); }},
      {prEnableFMTBCD, true, [](TRkConnection &X) { return X.EnableFMTBCD(); }},
      {prDefaultSortType, 2, [](TRkConnection &X) { return X.DefaultSortType() == TSortType::stBinary; }},
      {prDatabase, u"db", [](TRkConnection &X) { return X.GetDatabase().empty(); }},
      {prPort, 5439, [](TRkConnection &) { return true; }},
  };
  for (const auto &S : SetOnly) {
    SCOPED_TRACE(S.Id);
    EXPECT_TRUE(C.SetProp(S.Id, S.Value));
    EXPECT_TRUE(S.Check(C));
    Variant V;
    // An id that can be set but not read raises an assertion instead of returning false.
    ExpectAssertionNaming([&] { C.GetProp(S.Id, V); }, S.Id);
  }

  // The base accepts the time-out and answers 0 for it and two others.
  struct TBase : TFakeConnection {
    // The qualified call goes straight to the base class and bypasses any override in the fake, so
    // the answers below are those of TRkConnection itself.
    bool SetProp(Integer Prop, const Variant &Value) override { return TRkConnection::SetProp(Prop, Value); }
    bool GetProp(Integer Prop, Variant &Value) override { return TRkConnection::GetProp(Prop, Value); }
  } B;
  EXPECT_TRUE(B.SetProp(prConnectionTimeout, 30));
  for (Integer Id : {prConnectionTimeout, prMaxStringSize, prLastInsertId}) {
    SCOPED_TRACE(Id);
    // Starts with a text so that the 0 read afterwards must have been written by GetProp.
    Variant V(u"x");
    EXPECT_TRUE(B.GetProp(Id, V));
    EXPECT_EQ(V.AsInteger(), 0);
  }
  Variant V;
  // The maximum string size can be read, as the loop above shows, but not set.
  ExpectAssertionNaming([&] { B.SetProp(prMaxStringSize, 1); }, prMaxStringSize);
  ExpectAssertionNaming([&] { B.SetProp(99, 1); }, 99);
  ExpectAssertionNaming([&] { B.GetProp(70, V); }, 70);
}

TEST(RkConnection, AssignCopiesLoginSwitchesAndOptions) {
  TFakeConnection Source;
  Source.SetProp(prServer, u"s");
  Source.SetProp(prUsername, u"u");
  Source.SetProp(prPassword, u"p");
  Source.SetProp(prEnableBCD, true);
  Source.SetProp(prUuidWithBraces, false);
  Source.SetProp(prTimeKind, 1);
  Source.SetProp(prSSLCACert, u"ca");
  Source.SetProp(prSSHPort, 22);
  Source.SetProp(prProxyHostname, u"px");
  Source.SetProp(prHttpUrl, u"url");
  Source.SetProp(prAutoCommit, true);
  bool Called = false;
  // The handler is set on Source only. When DoError on Dest raises the flag at the end, the
  // handler must have been copied too.
  Source.SetOnError([&](const Exception &, bool &, bool &, bool &, Integer, TConnLostCause &) { Called = true; });

  TFakeConnection Dest;
  Dest.Assign(Source);
  EXPECT_EQ(Dest.GetServer(), u"s");
  EXPECT_EQ(Dest.GetUsername(), u"u");
  EXPECT_EQ(Dest.GetPassword(), u"p");
  EXPECT_TRUE(Dest.EnableBCD());
  EXPECT_FALSE(Dest.UuidWithBraces());
  EXPECT_EQ(Dest.TimeKind(), TTimeKind::tkUTC);
  EXPECT_EQ(Dest.SSLOptions().CA(), u"ca");
  EXPECT_EQ(Dest.SSHOptions().Port(), 22);
  EXPECT_EQ(Dest.ProxyOptions().Hostname(), u"px");
  EXPECT_EQ(Dest.HttpOptions().Url(), u"url");
  // The option contents are copied into objects Dest owns; sharing them would let a later change
  // to one connection show in the other.
  EXPECT_NE(&Dest.SSLOptions(), &Source.SSLOptions());
  EXPECT_FALSE(Dest.AutoCommit());  // not part of the copy
  bool Fail = true;
  Dest.DoError(Exception(u"e"), Fail);
  EXPECT_TRUE(Called);
}

TEST(RkConnection, OneInternalCommandIsCached) {
  TFakeConnection C;
  // Set before any command is requested, because the command handed out is expected to carry the
  // connection's component.
  C.SetComponent(&C);
  // Ownership moves to the caller, which leaves the slot empty until the command is released.
  std::unique_ptr<TRkCommand> A = C.GetCommand();
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->GetConnection(), &C);
  EXPECT_EQ(A->Component(), &C);
  EXPECT_TRUE(A->TrimFixedChar());                 // InitCommandProp ran
  std::unique_ptr<TRkCommand> B = C.GetCommand();  // the slot is empty: a fresh one
  EXPECT_NE(A.get(), B.get());
  // Counts A and B, both still alive. The expectations below are relative to it: one less means a
  // single command is left.
  const int Alive = TFakeCommand::Alive;

  // Kept as a plain pointer for the comparison later, since ReleaseCommand clears the owning
  // pointer it is given.
  TRkCommand *First = A.get();
  C.ReleaseCommand(A);
  EXPECT_EQ(A, nullptr);
  C.ReleaseCommand(B);  // the slot is taken: freed
  EXPECT_EQ(B, nullptr);
  EXPECT_EQ(TFakeCommand::Alive, Alive - 1);
  std::unique_ptr<TRkCommand> Again = C.GetCommand();
  EXPECT_EQ(Again.get(), First);
  std::unique_ptr<TRkCommand> None;
  C.ReleaseCommand(None);  // nothing to do

  C.ReleaseCommand(Again);
  // Makes the connection refuse the command that was just put into the slot, so GetCommand cannot
  // hand it out again.
  C.CommandReusable = false;
  std::unique_ptr<TRkCommand> Fresh = C.GetCommand();
  EXPECT_EQ(TFakeCommand::Alive, Alive - 1);  // the refused one was freed, a new one made
  EXPECT_NE(Fresh, nullptr);
}

TEST(RkConnection, ExecuteSQLGivesTheCommandBack) {
  TFakeConnection C;
  C.ExecuteSQL(u"SET x TO 1");
  C.FailExecute = true;
  // The statement fails after the fake has logged it, and the command must find its way back into
  // the slot despite the exception.
  EXPECT_THROW(C.ExecuteSQL(u"SET y TO 2"), Exception);
  EXPECT_EQ(C.Log, (TLog{"execute SET x TO 1 iters=1 offset=0", "execute SET y TO 2 iters=1 offset=0"}));
  // Taken before GetCommand: had the failed statement lost the command, a new one would be created
  // and the count would rise.
  const int Alive = TFakeCommand::Alive;
  std::unique_ptr<TRkCommand> Cached = C.GetCommand();  // the one both statements used
  EXPECT_EQ(Cached->UserSQL(), u"SET y TO 2");
  EXPECT_EQ(TFakeCommand::Alive, Alive);
}

TEST(RkConnection, InternalRecordSet) {
  TFakeConnection C;
  // Taken before the first record set exists, so "Alive" below means none is left and "Alive + 1"
  // means exactly one.
  const int Alive = TFakeRecordSet::Alive;
  C.Rows = 3;
  std::unique_ptr<TRkRecordSet> R = C.OpenRecordSet(u"SELECT 1");
  ASSERT_NE(R, nullptr);
  // Does not own the record set. It may still be read after ReleaseRecordSet because the object
  // moves into the slot instead of being freed.
  auto *Fake = static_cast<TFakeRecordSet *>(R.get());
  EXPECT_EQ(Fake->FConnection, &C);
  // The fake notes each property as id=value in call order, so the sequence is checked along with
  // the values.
  EXPECT_EQ(Fake->Props, (TLog{"15=false", "14=true", "12=true"}));
  EXPECT_TRUE(Fake->FOpen);
  C.ReleaseRecordSet(R);
  EXPECT_EQ(R, nullptr);
  EXPECT_FALSE(Fake->FOpen);

  // No rows: nothing handed out, the record set goes back into the slot.
  C.Rows = 0;
  EXPECT_EQ(C.OpenRecordSet(u"SELECT 2"), nullptr);
  EXPECT_EQ(TFakeRecordSet::Alive, Alive + 1);
  std::unique_ptr<TRkRecordSet> Same = C.GetRecordSet();
  // The pointer matches the first record set, which shows that both queries ran on one object and
  // that the empty result did not use it up.
  EXPECT_EQ(Same.get(), Fake);
  EXPECT_EQ(C.Log, (TLog{"open SELECT 1", "close", "open SELECT 2", "close"}));

  // A failing open frees the record set.
  C.ReleaseRecordSet(Same);
  C.FailOpen = true;
  EXPECT_THROW(C.OpenRecordSet(u"SELECT 3"), Exception);
  EXPECT_EQ(TFakeRecordSet::Alive, Alive);
  C.FailOpen = false;

  // A failing close frees it too and passes the error on.
  C.Rows = 1;
  std::unique_ptr<TRkRecordSet> Open = C.OpenRecordSet(u"SELECT 4");
  C.FailClose = true;
  EXPECT_THROW(C.ReleaseRecordSet(Open), Exception);
  // The caller's pointer is cleared even though the release threw, so the caller has nothing left
  // to free.
  EXPECT_EQ(Open, nullptr);
  EXPECT_EQ(TFakeRecordSet::Alive, Alive);
  C.FailClose = false;

  // A cached record set the connection refuses is replaced.
  std::unique_ptr<TRkRecordSet> X = C.GetRecordSet();
  C.ReleaseRecordSet(X);
  C.RecordSetReusable = false;
  std::unique_ptr<TRkRecordSet> Y = C.GetRecordSet();
  // The refused object is freed and replaced; had it been kept beside the new one, the count would
  // be two higher.
  EXPECT_EQ(TFakeRecordSet::Alive, Alive + 1);
}

TEST(RkConnection, DoErrorWithoutHandlerChangesNothing) {
  TFakeConnection C;
  for (bool Fail : {true, false}) {
    // DoError takes the flag by reference and may change it, so a copy is passed and compared with
    // the loop value.
    bool F = Fail;
    EXPECT_NO_THROW(C.DoError(Exception(u"lost"), F));
    EXPECT_EQ(F, Fail);
  }
  EXPECT_TRUE(C.Log.empty());
}

TEST(RkConnection, DoErrorReconnectsAndAsksForReexecution) {
  TFakeConnection C;
  C.SetConnected(true);
  // Drops the connect entry made by the setup, leaving only what DoError does.
  C.Log.clear();
  std::vector<Integer> Attempts;
  C.SetOnError(
      [&](const Exception &E, bool &Fail, bool &Reconnect, bool &Reexecute, Integer Attempt, TConnLostCause &Cause) {
        EXPECT_EQ(E.Message(), u"lost");
        EXPECT_TRUE(C.InProcessError());
        Attempts.push_back(Attempt);
        Fail = false;
        Reconnect = true;
        Reexecute = true;
        Cause = TConnLostCause::clExecute;
      });
  int Successes = 0;
  C.SetOnReconnectSuccess([&] { ++Successes; });
  bool Fail = true;
  // Success here means an exception: after reconnecting, EFailOver tells the caller to repeat its
  // statement. It carries the cause the handler chose.
  try {
    C.DoError(Exception(u"lost"), Fail);
    ADD_FAILURE() << "no fail-over";
  } catch (const EFailOver &E) {
    EXPECT_EQ(E.ConnLostCause(), TConnLostCause::clExecute);
  }
  // The handler's answer is written back to the caller's variable even though DoError leaves by an
  // exception.
  EXPECT_FALSE(Fail);
  EXPECT_TRUE(C.Reconnected());
  EXPECT_FALSE(C.InProcessError());
  EXPECT_EQ(Attempts, std::vector<Integer>{0});
  EXPECT_EQ(Successes, 1);
  // The time-out is lowered only around the disconnect and then restored.
  EXPECT_EQ(C.Log, (TLog{"disconnect timeout=1", "connect"}));
  EXPECT_EQ(C.FTimeout, 15);
}

TEST(RkConnection, DoErrorRetriesUntilTheHandlerGivesUp) {
  TFakeConnection C;
  C.SetConnected(true);
  C.Log.clear();
  // Far more failures than the handler will put up with, so the handler, not a successful connect,
  // has to end the loop.
  C.FailConnects = 100;
  std::vector<Integer> Attempts;
  C.SetOnError([&](const Exception &, bool &, bool &Reconnect, bool &, Integer Attempt, TConnLostCause &) {
    Attempts.push_back(Attempt);
    Reconnect = Attempt < 3;  // on later passes Reconnect comes in True
  });
  int GaveUp = 0;
  bool ConnectedDuring = false;
  // Called once, after the handler has declined. The connection still reports itself as connected
  // at that moment, and the exception thrown here is swallowed, so DoError returns normally.
  C.SetOnReconnectError([&] {
    ++GaveUp;
    ConnectedDuring = C.GetConnected();
    throw Exception(u"ignored");
  });
  bool Fail = true;
  EXPECT_NO_THROW(C.DoError(Exception(u"lost"), Fail));
  EXPECT_TRUE(Fail);
  // Attempts 0, 1 and 2 ask for a reconnect and fail; attempt 3 declines. That makes four handler
  // calls but three connects, after a single disconnect.
  EXPECT_EQ(Attempts, (std::vector<Integer>{0, 1, 2, 3}));
  EXPECT_EQ(GaveUp, 1);
  EXPECT_TRUE(ConnectedDuring);
  EXPECT_FALSE(C.GetConnected());
  EXPECT_FALSE(C.Reconnected());
  EXPECT_EQ(C.Log, (TLog{"disconnect timeout=1", "connect", "connect", "connect"}));
  EXPECT_EQ(C.FTimeout, 15);

  // A reconnect that succeeds without a request to repeat ends the loop quietly.
  TFakeConnection D;
  // The first connect fails and the second succeeds, so the handler sees attempts 0 and 1. As it
  // never asks for a repeat, no EFailOver is raised.
  D.FailConnects = 1;
  Attempts.clear();
  D.SetOnError([&](const Exception &, bool &, bool &Reconnect, bool &, Integer Attempt, TConnLostCause &) {
    Attempts.push_back(Attempt);
    Reconnect = true;
  });
  EXPECT_NO_THROW(D.DoError(Exception(u"lost"), Fail));
  EXPECT_EQ(Attempts, (std::vector<Integer>{0, 1}));
  EXPECT_TRUE(D.Reconnected());
}

TEST(RkConnection, DoErrorHandlerExceptionPassesAndResetsTheGuard) {
  TFakeConnection C;
  int Calls = 0;
  C.SetOnError([&](const Exception &, bool &, bool &, bool &, Integer, TConnLostCause &) {
    ++Calls;
    throw Exception(u"handler");
  });
  bool Fail = true;
  EXPECT_THROW(C.DoError(Exception(u"lost"), Fail), Exception);
  EXPECT_FALSE(C.InProcessError());
  // The second call reaches the handler only if the guard was cleared while the first exception
  // passed through; otherwise Calls would stay at 1.
  EXPECT_THROW(C.DoError(Exception(u"lost"), Fail), Exception);
  EXPECT_EQ(Calls, 2);

  // From inside the handler the protocol does not re-enter itself.
  TFakeConnection D;
  int Inner = 0;
  D.SetOnError([&](const Exception &E, bool &F, bool &, bool &, Integer, TConnLostCause &) {
    ++Inner;
    // The guard is set while the handler runs, so this nested call returns without invoking the
    // handler again. Without it the two would call each other endlessly.
    D.DoError(E, F);
  });
  D.DoError(Exception(u"lost"), Fail);
  EXPECT_EQ(Inner, 1);
}

// The position counts from 1 and moves past the separator after each item. In "a; b;;d" it goes
// from 1 to 3, 6, 7 and finally 8, one past the length; blanks around an item are trimmed.
TEST(RkConnection, ExtractListItem) {
  const String List = u"a; b;;d";
  Integer Pos = 1;
  std::vector<String> Items;
  for (int I = 0; I < 4; ++I) {
    Items.push_back(ExtractListItem(List, Pos));
  }
  EXPECT_EQ(Items, (std::vector<String>{u"a", u"b", u"", u"d"}));
  EXPECT_EQ(Pos, static_cast<Integer>(List.size()) + 1);
  EXPECT_EQ(ExtractListItem(List, Pos), u"");  // past the end
  EXPECT_EQ(Pos, static_cast<Integer>(List.size()) + 1);

  Pos = 1;
  EXPECT_EQ(ExtractListItem(u"  key  ", Pos), u"key");
  EXPECT_EQ(Pos, 8);
  Pos = 1;
  EXPECT_EQ(ExtractListItem(u"x;", Pos), u"x");
  // A trailing separator ends the list just as the end of the text does: the position is already
  // past the length, so a loop that stops there sees no empty last item.
  EXPECT_EQ(Pos, 3);
  Pos = 1;
  EXPECT_EQ(ExtractListItem(u"", Pos), u"");
  EXPECT_EQ(Pos, 1);
}

}  // namespace
}  // namespace qn
