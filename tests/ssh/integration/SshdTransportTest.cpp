// The SSH transport against Debian's OpenSSH server: every key exchange, cipher, MAC and
// host-key algorithm forced in turn through sshd's own options, the host-key check, the
// server's extension list and re-keying after a set amount of data.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "ssh/support/SshAuth.h"
#include "ssh/support/SshClient.h"
#include "ssh/support/Sshd.h"
#include "support/ToolPolicy.h"

namespace qn {
namespace {

using test::TSshClientSetup;
using test::TSshd;
using test::TSshdHostKeys;

// Shared ground for the tests below: it checks that the tools and host keys exist, and starts an
// sshd with the options a test asks for. No server is kept in the fixture, so each test owns the
// ones it starts.
class SshdTransportTest : public ::testing::Test {
 protected:
  // FAIL, GTEST_SKIP and ASSERT_NE all return from SetUp at once, and GoogleTest then leaves the
  // test body out. The host keys are therefore only asked for once both programs have been found.
  void SetUp() override {
    if (test::FindSshd().empty() || test::FindSshKeygen().empty()) {
      if (test::UnderCI()) {
        FAIL() << "sshd or ssh-keygen is missing (Debian packages openssh-server, openssh-client)";
      }
      GTEST_SKIP() << "sshd is missing: install the Debian package openssh-server";
    }
    ASSERT_NE(TSshdHostKeys::Get(), nullptr) << "ssh-keygen could not make the host keys";
  }

  // The check is an EXPECT because the ASSERT macros need a function returning void. A server that
  // did not start is still returned, so callers must look at Ready() before they connect to it.
  static std::unique_ptr<TSshd> StartSshd(const std::vector<std::string> &Options) {
    auto Server = std::make_unique<TSshd>(Options);
    EXPECT_TRUE(Server->Ready()) << "sshd did not start:\n" << Server->Log();
    return Server;
  }
};

// The client offers more than its defaults here so that the older methods can be forced too.
void OfferEverything(TSshClientSetup &C) {
  // The leading comma appends to the default list, so the defaults keep their place in front. SSH
  // takes the first client method the server also knows, so these two are chosen only when sshd is
  // limited to them.
  C.Params.KeyExchangeAlgorithms += u",diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1";
  // The engine still speaks the CBC modes the defaults no longer offer.
  for (TNvSSHCiphers *Ciphers : {&C.Info.CiphersClient(), &C.Info.CiphersServer()}) {
    // SSH negotiates the cipher of each direction separately, so the modes go into both lists.
    // With only one extended, a server forced to a CBC mode would find no match for the other
    // direction.
    for (TNvSymmetricAlgorithm A : {TNvSymmetricAlgorithm::saAES128_cbc, TNvSymmetricAlgorithm::saAES192_cbc,
                                    TNvSymmetricAlgorithm::saAES256_cbc, TNvSymmetricAlgorithm::saTripleDES_cbc}) {
      Ciphers->AddAlgorithm(A);
    }
  }
  C.Info.HMACAlgorithms().AddAlgorithm(TNvHMACAlgorithm::hmacSHA1_etm);
  C.Info.HMACAlgorithms().AddAlgorithm(TNvHMACAlgorithm::hmacSHA1);
}

// Each row starts an sshd of its own, limited by one option, and connects once. The row then
// checks what was negotiated. A failing row is recorded and the loop goes on, so one run shows
// every algorithm that fails.
TEST_F(SshdTransportTest, EveryForcedAlgorithmIsNegotiatedAndKeysTheTransport) {
  using SA = TNvSymmetricAlgorithm;
  using KE = TNvKeyExchangeAlgorithm;
  using H = TNvHMACAlgorithm;
  struct TCase {
    const char *Option;   // the one sshd setting
    const char *HostKey;  // the host key kind the server signs with
    // What must be negotiated (checked when set).
    std::optional<KE> Kex;
    std::optional<SA> Cipher;
    // MAC rows set Cipher as well: GCM and ChaCha20-Poly1305 carry their own integrity check, so
    // the MAC is put to use only under a cipher such as aes256-ctr.
    std::optional<H> Mac;
    const char *HostKeyName;
  };
  // Names and enum values are not one to one: both curve25519 spellings must yield
  // keCurve25519Sha256. Rows that force a cipher, MAC or key exchange all use the RSA host key, so
  // only the forced part varies.
  const TCase Cases[] = {
      {"KexAlgorithms=curve25519-sha256", "rsa", KE::keCurve25519Sha256, {}, {}, nullptr},
      {"KexAlgorithms=curve25519-sha256@libssh.org", "rsa", KE::keCurve25519Sha256, {}, {}, nullptr},
      {"KexAlgorithms=ecdh-sha2-nistp256", "rsa", KE::keECDHSha2Nistp256, {}, {}, nullptr},
      {"KexAlgorithms=ecdh-sha2-nistp384", "rsa", KE::keECDHSha2Nistp384, {}, {}, nullptr},
      {"KexAlgorithms=ecdh-sha2-nistp521", "rsa", KE::keECDHSha2Nistp521, {}, {}, nullptr},
      {"KexAlgorithms=diffie-hellman-group14-sha256", "rsa", KE::keDHGroup14Sha256, {}, {}, nullptr},
      {"KexAlgorithms=diffie-hellman-group14-sha1", "rsa", KE::keDHGroup14Sha1, {}, {}, nullptr},
      {"KexAlgorithms=diffie-hellman-group16-sha512", "rsa", KE::keDHGroup16Sha512, {}, {}, nullptr},
      {"KexAlgorithms=diffie-hellman-group18-sha512", "rsa", KE::keDHGroup18Sha512, {}, {}, nullptr},
      {"KexAlgorithms=diffie-hellman-group-exchange-sha256", "rsa", KE::keDHExchSha256, {}, {}, nullptr},
      {"KexAlgorithms=diffie-hellman-group-exchange-sha1", "rsa", KE::keDHExchSha1, {}, {}, nullptr},
      {"Ciphers=aes128-ctr", "rsa", {}, SA::saAES128_ctr, {}, nullptr},
      {"Ciphers=aes192-ctr", "rsa", {}, SA::saAES192_ctr, {}, nullptr},
      {"Ciphers=aes256-ctr", "rsa", {}, SA::saAES256_ctr, {}, nullptr},
      {"Ciphers=aes128-gcm@openssh.com", "rsa", {}, SA::saAES128_gcm, {}, nullptr},
      {"Ciphers=aes256-gcm@openssh.com", "rsa", {}, SA::saAES256_gcm, {}, nullptr},
      {"Ciphers=chacha20-poly1305@openssh.com", "rsa", {}, SA::saChaCha20Poly1305, {}, nullptr},
      {"Ciphers=aes128-cbc", "rsa", {}, SA::saAES128_cbc, {}, nullptr},
      {"Ciphers=aes192-cbc", "rsa", {}, SA::saAES192_cbc, {}, nullptr},
      {"Ciphers=aes256-cbc", "rsa", {}, SA::saAES256_cbc, {}, nullptr},
      {"Ciphers=3des-cbc", "rsa", {}, SA::saTripleDES_cbc, {}, nullptr},
      {"MACs=hmac-sha2-256", "rsa", {}, SA::saAES256_ctr, H::hmacSHA2_256, nullptr},
      {"MACs=hmac-sha2-512", "rsa", {}, SA::saAES256_ctr, H::hmacSHA2_512, nullptr},
      {"MACs=hmac-sha2-256-etm@openssh.com", "rsa", {}, SA::saAES256_ctr, H::hmacSHA2_256_etm, nullptr},
      {"MACs=hmac-sha2-512-etm@openssh.com", "rsa", {}, SA::saAES256_ctr, H::hmacSHA2_512_etm, nullptr},
      {"MACs=hmac-sha1", "rsa", {}, SA::saAES256_ctr, H::hmacSHA1, nullptr},
      {"MACs=hmac-sha1-etm@openssh.com", "rsa", {}, SA::saAES256_ctr, H::hmacSHA1_etm, nullptr},
      {"HostKeyAlgorithms=ssh-ed25519", "ed25519", {}, {}, {}, "ssh-ed25519"},
      {"HostKeyAlgorithms=ecdsa-sha2-nistp256", "ecdsa256", {}, {}, {}, "ecdsa-sha2-nistp256"},
      {"HostKeyAlgorithms=ecdsa-sha2-nistp384", "ecdsa384", {}, {}, {}, "ecdsa-sha2-nistp384"},
      {"HostKeyAlgorithms=ecdsa-sha2-nistp521", "ecdsa521", {}, {}, {}, "ecdsa-sha2-nistp521"},
      {"HostKeyAlgorithms=rsa-sha2-256", "rsa", {}, {}, {}, "rsa-sha2-256"},
      {"HostKeyAlgorithms=rsa-sha2-512", "rsa", {}, {}, {}, "rsa-sha2-512"},
  };
  test::TSkippedCases Skipped;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Option);
    // A row named by SshAlgorithmGap is noted in Skipped and passed over before any server is
    // started. The notes are reported together after the loop.
    if (Skipped.Skip(C.Option, test::SshAlgorithmGap(C.Option))) {
      continue;
    }
    std::unique_ptr<TSshd> Server = StartSshd({C.Option});
    // StartSshd has already recorded the failure with the log, so the row is just left.
    if (!Server->Ready()) {
      continue;
    }
    TSshClientSetup Client;
    OfferEverything(Client);
    std::unique_ptr<TNvKey> Expected = TSshdHostKeys::Get()->PublicKey(C.HostKey);
    // Params takes a raw pointer, so Expected has to outlive the connection. Locals are destroyed
    // in reverse order: Connection goes first, then Vio, then the key.
    Client.Params.ServerKey = Expected.get();
    auto Vio = test::NewLoopbackVio(Server->Port());
    Vio->Connect();
    TSsh2Connection Connection(Client.Params);
    try {
      Connection.Connect(*Vio);
    } catch (const Exception &E) {
      ADD_FAILURE() << StringToUtf8(E.Message()) << "\n" << Server->Log();
      continue;
    }
    EXPECT_FALSE(Connection.IsClosed());
    EXPECT_EQ(Connection.KeyExchangeCount(), 1);
    // The session identifier is the hash of the first key exchange, so its length follows from the
    // method: 32 bytes for curve25519-sha256, 48 for ecdh-sha2-nistp384, 20 for group14-sha1.
    EXPECT_EQ(Connection.SessionID().size(),
              CipherFactory::GetHashSize(TSshNames::KeyExchangeHashAlgorithm(Client.Info.KeyExchangeAlgorithm())));
    EXPECT_EQ(Client.Info.Version().substr(0, 8), u"SSH-2.0-");
    if (C.Kex) {
      EXPECT_EQ(Client.Info.KeyExchangeAlgorithm(), *C.Kex);
    }
    if (C.Cipher) {
      EXPECT_EQ(Client.Info.CipherClient(), *C.Cipher);
      EXPECT_EQ(Client.Info.CipherServer(), *C.Cipher);
    }
    if (C.Mac) {
      EXPECT_EQ(Client.Info.HMACClient(), *C.Mac);
      EXPECT_EQ(Client.Info.HMACServer(), *C.Mac);
    }
    // The name tells the signature algorithm, not just the key type: the rsa-sha2-256 and
    // rsa-sha2-512 rows use the same RSA key and differ only here.
    if (C.HostKeyName != nullptr) {
      EXPECT_EQ(StringToUtf8(Client.Info.HostKeyAlgorithmName()), C.HostKeyName);
    }
    // The service request went out under the new keys and its answer came back under them.
    EXPECT_TRUE(Connection.StrictKex());
    EXPECT_FALSE(Connection.AllowedHostKeyAlgorithms().empty());
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

// Connect: a connection that logs in, so sshd serves re-exchanges (it serves none before).
std::unique_ptr<TSsh2Connection> ConnectAndLogIn(TSshClientSetup &Client, TRkVio &Vio, const TSshd &Server) {
  auto Connection = std::make_unique<TSsh2Connection>(Client.Params);
  Vio.Connect();
  try {
    Connection->Connect(Vio);
  } catch (const Exception &E) {
    ADD_FAILURE() << StringToUtf8(E.Message()) << "\n" << Server.Log();
    // The failure is already recorded with sshd's log; null tells the caller to stop, so each
    // caller asserts on the result before using it.
    return nullptr;
  }
  EXPECT_FALSE(Connection->IsClosed());
  return Connection;
}

TEST_F(SshdTransportTest, RekeysAfterTheSetAmountOfDataAndGoesOn) {
  // Each cipher family once: the keys of a re-exchange replace those of the first.
  for (const char *Cipher : {"aes128-ctr", "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com", "aes128-cbc"}) {
    SCOPED_TRACE(Cipher);
    std::unique_ptr<TSshd> Server = StartSshd({std::string("Ciphers=") + Cipher});
    ASSERT_TRUE(Server->Ready());
    TSshClientSetup Client;
    OfferEverything(Client);
    std::unique_ptr<TNvKey> HostKey = TSshdHostKeys::Get()->PublicKey("rsa");
    Client.Params.ServerKey = HostKey.get();
    // An ignore message holds a type byte, a four-byte length and the data, so three chunks of
    // 1000 make 3015 bytes of payload and reach the limit of 3000 in each round.
    Client.Params.RekeyLimitSize = 3000;
    // Atomic, so the count holds whichever thread runs the callback. It is declared before
    // Connection because the callback refers to it and must not outlive it.
    std::atomic<int> Errors{0};
    Client.Params.OnError = [&](void *, const std::exception_ptr &) { ++Errors; };
    auto Vio = test::NewLoopbackVio(Server->Port());
    auto Connection = ConnectAndLogIn(Client, *Vio, *Server);
    ASSERT_NE(Connection, nullptr);
    const TBytes Chunk(1000, 0x5a);
    // The connect itself counts as exchange 1, so round 1 waits for 2 and round 3 for 4. Waiting
    // for each exchange before sending more keeps the rounds from running together.
    for (int Round = 1; Round <= 3; ++Round) {
      for (int I = 0; I < 3; ++I) {
        Connection->SendIgnorableData(Chunk);
      }
      // A closed connection also ends the wait, so a failure shows at once instead of after 20
      // seconds. The exact comparison that follows catches one exchange too many as well as one
      // too few.
      EXPECT_TRUE(
          test::WaitUntil([&] { return Connection->KeyExchangeCount() > Round || Connection->IsClosed(); }, 20000));
      EXPECT_EQ(Connection->KeyExchangeCount(), Round + 1) << Server->Log();
    }
    EXPECT_FALSE(Connection->IsClosed()) << Server->Log();
    EXPECT_EQ(Errors.load(), 0);
  }
}

TEST_F(SshdTransportTest, DelayedCompressionStartsAfterLoginAndSurvivesRekeying) {
  std::unique_ptr<TSshd> Server = StartSshd({"Compression=yes"});
  ASSERT_TRUE(Server->Ready());
  TSshClientSetup Client;
  std::unique_ptr<TNvKey> HostKey = TSshdHostKeys::Get()->PublicKey("rsa");
  Client.Params.ServerKey = HostKey.get();
  Client.Params.CompressionClientAlgorithms = u"zlib@openssh.com,none";
  Client.Params.CompressionServerAlgorithms = u"zlib@openssh.com,none";
  // Five chunks of 5000 bytes pass this limit in each round. Being one repeated byte, they shrink
  // to a small fraction of it, so the rounds succeed only if the limit counts data before
  // compression.
  Client.Params.RekeyLimitSize = 20000;
  std::atomic<int> Errors{0};
  Client.Params.OnError = [&](void *, const std::exception_ptr &) { ++Errors; };
  auto Vio = test::NewLoopbackVio(Server->Port());
  auto Connection = ConnectAndLogIn(Client, *Vio, *Server);
  ASSERT_NE(Connection, nullptr);
  EXPECT_EQ(Client.Info.CompressionClient(), TNvCompressionAlgorithm::csaZLibOpenSSH);
  EXPECT_EQ(Client.Info.CompressionServer(), TNvCompressionAlgorithm::csaZLibOpenSSH);
  // Compressible data past the limit, twice: two re-exchanges under compression.
  const TBytes Chunk(5000, 0x61);
  for (int Round = 1; Round <= 2; ++Round) {
    for (int I = 0; I < 5; ++I) {
      Connection->SendIgnorableData(Chunk);
    }
    EXPECT_TRUE(
        test::WaitUntil([&] { return Connection->KeyExchangeCount() > Round || Connection->IsClosed(); }, 20000));
    EXPECT_EQ(Connection->KeyExchangeCount(), Round + 1) << Server->Log();
  }
  EXPECT_FALSE(Connection->IsClosed()) << Server->Log();
  EXPECT_EQ(Errors.load(), 0);
  // Data after the last exchange, then sshd reports what it inflated when the session ends.
  Connection->SendIgnorableData(Chunk);
  // Gives the last chunk time to reach sshd before the connection is destroyed on the next line.
  Sleep(100);
  Connection.reset();
  // 5005 is one ignore message: 1 type byte, 4 length bytes and 5000 of data. The ten earlier
  // chunks are not in the figure, so it shows that the compression stream began anew with the last
  // key exchange.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return Server->Log().find("compress incoming: raw data 5005,") != std::string::npos; }, 10000))
      << Server->Log();
}

// Here the server, not a client limit, asks for new keys. Both ways of accepting the host key are
// tried, as a re-exchange presents the key again.
TEST_F(SshdTransportTest, ServerStartedRekeyChecksTheHostKey) {
  struct TCase {
    const char *Name;
    bool StoreKey;  // ServerKey holds the right key; otherwise the validation event decides
  };
  for (const TCase &C : {TCase{"stored key", true}, TCase{"validation event", false}}) {
    SCOPED_TRACE(C.Name);
    // sshd starts a re-exchange every second.
    std::unique_ptr<TSshd> Server = StartSshd({"RekeyLimit=default 1"});
    ASSERT_TRUE(Server->Ready());
    TSshClientSetup Client;
    std::unique_ptr<TNvKey> HostKey = TSshdHostKeys::Get()->PublicKey("rsa");
    std::atomic<int> Asked{0};
    if (C.StoreKey) {
      Client.Params.ServerKey = HostKey.get();
    }
    // The handler is set in both cases. With the right key stored it must stay unused, which the
    // count of 0 at the end proves.
    Client.Params.OnServerKeyValidation = [&](void *, TNvKey &Key, bool &Accept) {
      ++Asked;
      Accept = Key.Equals(*HostKey);
    };
    auto Vio = test::NewLoopbackVio(Server->Port());
    auto Connection = ConnectAndLogIn(Client, *Vio, *Server);
    ASSERT_NE(Connection, nullptr);
    // Traffic wakes sshd's loop, which then sees its time limit passed.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          // The message is sent from inside the condition, so every poll produces fresh traffic
          // until two re-exchanges have followed the first exchange.
          Connection->SendIgnorableData(u"tick");
          return Connection->KeyExchangeCount() >= 3 || Connection->IsClosed();
        },
        20000));
    // At least 3, not exactly 3: sshd's timer keeps running, and another exchange may finish
    // between the wait and this check.
    EXPECT_GE(Connection->KeyExchangeCount(), 3) << Server->Log();
    EXPECT_FALSE(Connection->IsClosed());
    // The key accepted at the start is the one every later exchange must show.
    EXPECT_EQ(Asked.load(), C.StoreKey ? 0 : 1);
  }
}

// One sshd, limited to its Ed25519 key, serves all the cases; only the client's stored key and
// handler change.
TEST_F(SshdTransportTest, HostKeyThatIsNotAcceptedEndsTheConnect) {
  std::unique_ptr<TSshd> Server = StartSshd({"HostKeyAlgorithms=ssh-ed25519"});
  ASSERT_TRUE(Server->Ready());
  struct TCase {
    const char *Name;
    const char *StoredKind;  // null: none stored
    int HandlerAnswer;       // -1: no handler, 0: refuse, 1: accept
    bool Connects;
    int Asked;
  };
  // In the last row the handler would refuse, yet the connect must succeed with 0 questions: a
  // matching stored key settles the matter alone. In the third row the handler's yes outweighs a
  // stored key that differs.
  const TCase Cases[] = {
      {"stored key differs, no handler", "rsa", -1, false, 0},
      {"stored key differs, handler refuses", "ecdsa256", 0, false, 1},
      {"stored key differs, handler accepts", "rsa", 1, true, 1},
      {"nothing stored, no handler", nullptr, -1, false, 0},
      {"stored key matches", "ed25519", 0, true, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSshClientSetup Client;
    std::unique_ptr<TNvKey> Stored;
    if (C.StoredKind != nullptr) {
      Stored = TSshdHostKeys::Get()->PublicKey(C.StoredKind);
      Client.Params.ServerKey = Stored.get();
    }
    int Asked = 0;
    std::unique_ptr<TNvKey> Shown;
    if (C.HandlerAnswer >= 0) {
      Client.Params.OnServerKeyValidation = [&](void *, TNvKey &Key, bool &Accept) {
        ++Asked;
        Shown = std::make_unique<TNvKey>();
        // The key is copied so that it can be compared after Connect has returned, without relying
        // on the reference passed to the handler.
        Shown->Assign(Key);
        Accept = C.HandlerAnswer == 1;
      };
    }
    auto Vio = test::NewLoopbackVio(Server->Port());
    Vio->Connect();
    TSsh2Connection Connection(Client.Params);
    // Stays seSuccess when Connect does not throw, so one comparison covers both outcomes.
    // Exceptions other than ENvError are not caught here and fail the test.
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    try {
      Connection.Connect(*Vio);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Connects ? TNvErrorCode::seSuccess : TNvErrorCode::seHostKeyNotVerifed);
    EXPECT_EQ(Asked, C.Asked);
    // Shown is set only if the handler ran. It must have been given the key the server presented,
    // not the stored one that differs.
    if (Shown) {
      EXPECT_TRUE(Shown->Equals(*TSshdHostKeys::Get()->PublicKey("ed25519")));
    }
    EXPECT_EQ(Connection.IsClosed(), !C.Connects);
  }
}

}  // namespace
}  // namespace qn
