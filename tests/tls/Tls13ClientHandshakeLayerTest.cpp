// The client's TLS 1.3 checks of a ServerHello and a HelloRetryRequest, fed as plaintext
// records after its own ClientHello: what a server may select, echo and ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "nvbase/NvUtils.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using E = TNvErrorCode;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;

// A HelloRetryRequest is a ServerHello with this fixed random, so one builder serves for both
// messages.
const TBytes kHrrRandom(TClientHandshakeLayer::kHelloRetryRequestRandom,
                        TClientHandshakeLayer::kHelloRetryRequestRandom + 32);
// Extension bodies a server writes (type, length, body).
const char *const kTls13 = "002b00020304";
// The body length 0x24 is 36: two bytes of group, two of key length and a 32-byte key.
const char *const kShareX25519 =
    "00330024001d0020"
    "0900000000000000000000000000000000000000000000000000000000000000";
// The body length 0x45 is 69: two bytes of group, two of key length and 65 bytes of point, which
// are the 04 prefix and two 32-byte coordinates.
const char *const kShareP256 =
    "003300450017"
    "0041"
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
// In a HelloRetryRequest the extension names only the wanted group and carries no key, hence the
// length of 2.
const char *const kAskP256 = "003300020017";

// ServerHello: a record holding one ServerHello with the given random, session id, suite
// and extension bytes.
TBytes ServerHello(const TBytes &Random, const TBytes &SessionId, CA Suite, const std::string &ExtensionsHex) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htServerHello);
  // Version 3.3 stands here for TLS 1.2 and TLS 1.3 alike; the supported_versions extension makes
  // the difference.
  M.WriteInt8(3);
  M.WriteInt8(3);
  M.WriteBuf0(Random);
  M.WriteBuf8(SessionId);
  TBytes Code(2);
  TCipherSuites::CipherAlgorithmToBuf(Suite, Code, 0);
  M.WriteBuf0(Code);
  M.WriteInt8(0);
  M.WriteBuf16(test::Hex(ExtensionsHex));
  M.Complete();
  const TBytes Body = M.ToBytes();
  // Sized at once: GCC 12 at -O2 misreads an insert after a braced start as an over-read.
  TBytes Out(5 + Body.size());
  // The five-byte record header: type 22 for handshake, version 3.3 and a big-endian length. The
  // accepted hello of the refusal test is 122 bytes long, so its length bytes are 0 and 0x7A.
  Out[0] = 22;
  Out[1] = 3;
  Out[2] = 3;
  Out[3] = static_cast<uint8_t>(Body.size() >> 8);
  Out[4] = static_cast<uint8_t>(Body.size());
  std::copy(Body.begin(), Body.end(), Out.begin() + 5);
  return Out;
}

// TClient: a TLS 1.2 and 1.3 client whose ClientHello has been sent.
struct TClient {
  // Prepare: changes the options before the ClientHello is written.
  explicit TClient(const std::function<void(TClient &)> &Prepare = {}) {
    Options.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
    Options.CipherAlgorithms = {CA::caAES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256};
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    // Only these three extensions are put in by hand. The versions, key share and key exchange
    // modes that the tests find in this list are added by the client while it prepares its hello.
    ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    ClientExtensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    if (Prepare) {
      // Runs after the defaults are set and before the layer exists, so a test can override or
      // extend any of them.
      Prepare(*this);
    }
    Layer = std::make_unique<TRecordLayer>(Options, ClientHandshakeLayerClass(nullptr));
    Layer->CreateClientHelloControlBytes();
    Hello = test::DrainPipe(*Layer);
  }
  // SessionId: the legacy session id of the last ClientHello.
  TBytes SessionId() const { return TBytes(Hello.begin() + 44, Hello.begin() + 44 + Hello[43]); }
  // Turns the outcome into an error code, with seSuccess when nothing was thrown, so that tables
  // can compare it directly.
  E Feed(const TBytes &Record) {
    return test::ErrorOf([&] {
      // The stored hello is gone from here on, so SessionId() and any copy of the hello must be
      // taken before the first call.
      Hello.clear();
      test::Feed(*Layer, In, Out, Record);
    });
  }
  TClientHandshakeLayer &Handshake() const { return static_cast<TClientHandshakeLayer &>(Layer->HandshakeLayer()); }

  // Options points at the two lists, and the layer is built from Options. Members are destroyed in
  // reverse order, so the layer, declared after them, goes first.
  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  TTLSHelloExtensions ServerExtensions;
  std::unique_ptr<TRecordLayer> Layer;
  TBytes Hello;
  TRecordMessage In;
  TReceiveBuffer Out{1 << 16};
};

TEST(Tls13ClientHandshakeLayer, TheFirstClientHelloOffersTls13) {
  TClient Client;
  // The session id length is at offset 5 + 4 + 2 + 32 = 43, after the record header, handshake
  // header, version and random. A 32-byte id then fills offsets 44 to 75.
  ASSERT_GT(Client.Hello.size(), 76u);
  EXPECT_EQ(Client.Hello[43], 32);  // a legacy session id for middlebox compatibility
  const auto *Versions = Client.ClientExtensions.Find<TTLSSupportedVersionsExtension>();
  ASSERT_NE(Versions, nullptr);
  EXPECT_TRUE(Versions->Versions.Contains(P::spTls13));
  EXPECT_TRUE(Versions->Versions.Contains(P::spTls12));
  const auto *Shares = Client.ClientExtensions.Find<TTLSKeyShareExtension>();
  ASSERT_NE(Shares, nullptr);
  // A single share is sent, so a server that wants P-256 has to ask for it with a
  // HelloRetryRequest.
  ASSERT_EQ(Shares->Count(), 1);
  EXPECT_EQ(Shares->GetKExNamedGroup(0), TNvKExNamedGroupType::kex_x25519);
  EXPECT_EQ(Client.ClientExtensions.Find<TTLSPreSharedKeyExtension>(), nullptr);
  EXPECT_EQ(Client.ClientExtensions.Find<TTLSEarlyDataExtension>(), nullptr);
  // Without a ticket the hello still names psk_dhe_ke (a server may send tickets only then).
  const auto *Modes = Client.ClientExtensions.Find<TTLSPskKeyExchangeModesExtension>();
  ASSERT_NE(Modes, nullptr);
  EXPECT_TRUE(Modes->Modes.Contains(TNvPskKeyExchangeMode::kemPskWithECDHE));
  EXPECT_FALSE(Modes->Modes.Contains(TNvPskKeyExchangeMode::kemPskOnly));
  // Type 0x2d, body length 2, a list of one byte, and mode 1, which is psk_dhe_ke.
  EXPECT_NE(test::ToHex(Client.Hello).find("002d00020101"), std::string::npos);
}

TEST(Tls13ClientHandshakeLayer, NoEarlyDataEvenWhenTheListAsksForIt) {
  // The extension is put in the list on purpose; the client has to take it out again before
  // writing.
  TClient Client([](TClient &C) { C.ClientExtensions.Add(std::make_unique<TTLSEarlyDataExtension>()); });
  EXPECT_EQ(Client.ClientExtensions.Find<TTLSEarlyDataExtension>(), nullptr);
  // Type 42 (early_data) appears nowhere among the hello's extension types.
  THandshakeMessage Hello(TBytes(Client.Hello.begin() + 5, Client.Hello.end()), 0);
  // Walks over the fixed part: version and random, then the session id, suites and compression
  // methods by their length prefixes, and last the total length of the extensions.
  Hello.SkipRead(2 + 32);
  Hello.SkipRead(Hello.ReadInt8());
  Hello.SkipRead(Hello.ReadInt16());
  Hello.SkipRead(Hello.ReadInt8());
  Hello.SkipRead(2);
  while (Hello.RestCount() > 0) {
    EXPECT_NE(Hello.ReadInt16(), 42);
    // Skips the body by its own length, which leaves the reader at the next extension type.
    Hello.SkipRead(Hello.ReadInt16());
  }
}

TEST(Tls13ClientHandshakeLayer, OnlyAFreshTicketIsOffered) {
  struct TCase {
    const char *Name;
    Integer CreatedAgo;  // seconds; negative: in the future
    Cardinal Lifetime;
    bool Offered;
  };
  const TCase Cases[] = {
      {"fresh", 10, 3600, true},
      {"expired", 3700, 3600, false},
      {"from the future", -100, 3600, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLSessionInfo Session;
    Session.Protocol = P::spTls13;
    Session.CipherAlgorithm = CA::caAES_128_GCM_SHA256;
    Session.SetMasterSecret(TBytes(32, 0x33));
    auto Ticket = std::make_unique<TNvNewSessionTicketExt>();
    // The subtraction is done signed, so -100 puts the creation 100 seconds ahead. The real clock
    // is used here, and the margin of 100 seconds in the refused cases keeps a slow run from
    // changing the result.
    Ticket->CreateTime = static_cast<Cardinal>(static_cast<Integer>(GetUnixTime()) - C.CreatedAgo);
    Ticket->Lifetime = C.Lifetime;
    Ticket->Nonce = test::Hex("01");
    Ticket->Ticket = test::Hex("aabbccdd");
    Session.NewSessionTickets().Add(std::move(Ticket));
    Session.SetInitialized(true);
    // The options keep only a pointer, so the session is declared before the client and outlives
    // it.
    TClient Client([&](TClient &T) { T.Options.AssignedSessionInfo = &Session; });
    const auto *Psk = Client.ClientExtensions.Find<TTLSPreSharedKeyExtension>();
    EXPECT_EQ(Psk != nullptr, C.Offered);
    // The pre-shared key is the hello's last extension, its binder the last 32 bytes.
    const TBytes Tail(Client.Hello.end() - 33, Client.Hello.end());
    if (C.Offered) {
      // The last 33 bytes are the length byte, 32, and the binder. An all-zero binder would mean
      // that its space was reserved but never filled in.
      EXPECT_EQ(Tail[0], 32);
      EXPECT_NE(TBytes(Tail.begin() + 1, Tail.end()), TBytes(32, 0));
      const auto *Modes = Client.ClientExtensions.Find<TTLSPskKeyExchangeModesExtension>();
      ASSERT_NE(Modes, nullptr);
      EXPECT_FALSE(Modes->Modes.Contains(TNvPskKeyExchangeMode::kemPskOnly));
      EXPECT_TRUE(Modes->Modes.Contains(TNvPskKeyExchangeMode::kemPskWithECDHE));
    }
  }
}

TEST(Tls13ClientHandshakeLayer, ServerHelloRefusals) {
  const TBytes Random(32, 0x5A);
  TBytes Downgraded = Random;
  const TBytes Sentinel = test::Bytes("DOWNGRD\x01");
  // A server able to speak TLS 1.3 ends its random with these eight bytes when it settles for TLS
  // 1.2. The client offered TLS 1.3, so it must take them as a sign of interference.
  std::copy(Sentinel.begin(), Sentinel.end(), Downgraded.end() - 8);
  struct TCase {
    const char *Name;
    TBytes Random;
    // When false, 32 bytes of 7 are sent in place of the client's id.
    bool EchoSessionId;
    CA Suite;
    std::string Extensions;
    E Result;
  };
  const CA Tls13 = CA::caAES_128_GCM_SHA256;
  // Each refused TLS 1.3 row departs from the accepted one in a single point, so its error code
  // shows which check stopped it. The last row has no supported_versions and is thus a TLS 1.2
  // hello; its suite fits that version, which leaves the random as the cause.
  const TCase Cases[] = {
      {"accepted", Random, true, Tls13, std::string(kTls13) + kShareX25519, E::seSuccess},
      {"session id not echoed", Random, false, Tls13, std::string(kTls13) + kShareX25519,
       E::seIllegalSessionIDParameter},
      {"supported_versions naming TLS 1.2", Random, true, Tls13, std::string("002b00020303") + kShareX25519,
       E::seWrongExtensionData},
      {"a TLS 1.2 suite under TLS 1.3", Random, true, CA::caECDHE_RSA_AES_128_GCM_SHA256,
       std::string(kTls13) + kShareX25519, E::seInvalidCipherAlgorithm},
      {"extended master secret in a TLS 1.3 hello", Random, true, Tls13,
       std::string(kTls13) + kShareX25519 + "00170000", E::seUnsupportedExtension},
      {"renegotiation_info in a TLS 1.3 hello", Random, true, Tls13, std::string(kTls13) + kShareX25519 + "ff01000100",
       E::seRenegotiationDenied},
      {"a share of a group the client has no share for", Random, true, Tls13, std::string(kTls13) + kShareP256,
       E::seIllegalKeyShareParameters},
      {"no key share", Random, true, Tls13, kTls13, E::seIllegalKeyShareParameters},
      {"a pre-shared key nobody offered", Random, true, Tls13, std::string(kTls13) + kShareX25519 + "002900020000",
       E::seUnsupportedExtension},
      {"a cookie outside a HelloRetryRequest", Random, true, Tls13,
       std::string(kTls13) + kShareX25519 + "002c000400020102", E::seUnsupportedExtension},
      {"TLS 1.2 from a server that marks a downgrade from TLS 1.3", Downgraded, false,
       CA::caECDHE_RSA_AES_128_GCM_SHA256, "ff01000100", E::seIllegalRandomParameter},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new client for each row, so a handshake that failed cannot influence the next one.
    TClient Client;
    const TBytes SessionId = C.EchoSessionId ? Client.SessionId() : TBytes(32, 7);
    EXPECT_EQ(Client.Feed(ServerHello(C.Random, SessionId, C.Suite, C.Extensions)), C.Result);
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Client.Handshake().GetProtocol(), P::spTls13);
      // The handshake keys are in place for the server's encrypted flight.
      EXPECT_NE(Client.Layer->Decryptor(), nullptr);
      EXPECT_NE(Client.Layer->Encryptor(), nullptr);
    }
  }
}

TEST(Tls13ClientHandshakeLayer, HelloRetryRequests) {
  struct TCase {
    const char *Name;
    std::string Asked;  // the HelloRetryRequest's extensions after supported_versions
    E Result;
  };
  // A retry must lead to a different hello. Asking for the group already shared, or for none,
  // would change nothing, and a group that was not offered cannot be used, so all three end the
  // handshake.
  const TCase Cases[] = {
      {"a group the client offered", kAskP256, E::seSuccess},
      {"a cookie with it", std::string(kAskP256) + "002c0006000401020304", E::seSuccess},
      {"the group the client already shared", "00330002001d", E::seVerifyKeyExAlgFailed},
      {"a group the client did not offer", "003300020010", E::seVerifyKeyExAlgFailed},
      {"no group at all", "", E::seVerifyKeyExAlgFailed},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TClient Client;
    const TBytes SessionId = Client.SessionId();
    // Copied now because feeding the reply clears the stored hello, and the second hello is
    // compared with it below.
    const TBytes First = Client.Hello;
    ASSERT_EQ(Client.Feed(ServerHello(kHrrRandom, SessionId, CA::caAES_128_GCM_SHA256, kTls13 + C.Asked)), C.Result);
    if (C.Result != E::seSuccess) {
      continue;
    }
    EXPECT_TRUE(Client.Handshake().WasHelloRetryRequest());
    const TBytes Second = test::DrainPipe(*Client.Layer);
    // A compatibility ChangeCipherSpec, then the second ClientHello with the same random and
    // session id, one share for the asked group and the cookie when there was one.
    ASSERT_GT(Second.size(), 6u + 76u);
    // The record is type 20, version 3.3, length 1 and the single byte 1.
    EXPECT_EQ(TBytes(Second.begin(), Second.begin() + 6), test::Hex("140303000101"));
    const TBytes Hello(Second.begin() + 6, Second.end());
    // The range starts at the random and ends with the session id: 32 + 1 + 32 = 65 bytes. The
    // headers before it are left out because their lengths may differ between the two hellos.
    EXPECT_EQ(TBytes(Hello.begin() + 11, Hello.begin() + 76), TBytes(First.begin() + 11, First.begin() + 76));
    const auto *Shares = Client.ClientExtensions.Find<TTLSKeyShareExtension>();
    ASSERT_EQ(Shares->Count(), 1);
    // The key exchange groups use the same numbers as the curve enum, so the curve is converted
    // through its integer value.
    EXPECT_EQ(Shares->GetKExNamedGroup(0), static_cast<TNvKExNamedGroupType>(static_cast<int>(TNvECName::secp256r1)));
    EXPECT_EQ(Shares->GreaseType, TNvGreaseType::gtNone);
    const auto *Cookie = Client.ClientExtensions.Find<TTLSCookieExtension>();
    // Only the first two rows get here. The plain request is 12 characters long, so a longer text
    // means that a cookie was sent, and the client must return it.
    EXPECT_EQ(Cookie != nullptr, C.Asked.size() > std::string(kAskP256).size());
    // A second HelloRetryRequest ends the handshake.
    EXPECT_EQ(Client.Feed(ServerHello(kHrrRandom, SessionId, CA::caAES_128_GCM_SHA256, kTls13 + C.Asked)),
              E::seUnexpectedPacketType);
  }
  // After a HelloRetryRequest the suite may not change.
  TClient Client;
  const TBytes SessionId = Client.SessionId();
  ASSERT_EQ(Client.Feed(ServerHello(kHrrRandom, SessionId, CA::caAES_128_GCM_SHA256, std::string(kTls13) + kAskP256)),
            E::seSuccess);
  // The random is an ordinary one and the share is of the group asked for, so the suite is what is
  // wrong. Without a retry the same suite gives seInvalidCipherAlgorithm; here the comparison with
  // the suite of the retry comes first.
  EXPECT_EQ(Client.Feed(ServerHello(TBytes(32, 1), SessionId, CA::caECDHE_RSA_AES_128_GCM_SHA256,
                                    std::string(kTls13) + kShareP256)),
            E::seVerifyEncAlgFailed);
}

}  // namespace
}  // namespace qn
