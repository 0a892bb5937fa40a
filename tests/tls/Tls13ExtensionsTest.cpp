// The TLS 1.3 hello extensions against the bodies of the RFC 8448 example handshakes (parsed
// and written again byte for byte), the key share's agreement over X25519, P-256 and a
// finite-field group, and the refusals of malformed key shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "keys/Key.h"
#include "nvbase/NvConsts.h"
#include "tls/NvSSLExtensions.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using CE = TNvSSLConnectionEnd;
using G = TNvKExNamedGroupType;
using E = TNvErrorCode;

// Encodes X as the given side would and returns the body alone in hex. Entity is set before
// EncodeData because the two sides write different forms of the same extension, as the two key
// shares below show.
std::string Body(TTLSHelloExtension &X, CE Entity) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htClientHello);
  X.Entity = Entity;
  X.EncodeData(M);
  const TBytes B = M.ToBytes();
  // The first four bytes are the message header (one byte of type, three of length), which the
  // trace bodies do not have.
  return ToHex(std::span<const uint8_t>(B).subspan(4));
}

// The reverse of Body: puts a four-byte message header before the bytes and parses the result as
// the given side. Errors of the parser pass through to the caller, which the refusal cases rely
// on.
void ParseBody(TTLSHelloExtension &X, const std::string &HexBody, CE Entity) {
  const TBytes B = Hex(HexBody);
  // Sized at once: GCC 12 at -O2 misreads an insert after a braced start as an over-read.
  TBytes Wire(4 + B.size());
  // The header names a ClientHello even when the body comes from a server; the reading side is set
  // by X.Entity.
  Wire[0] = 0x01;
  // The length is 24 bits, high byte first: the 38-byte client key share gives 00 00 26.
  Wire[1] = static_cast<uint8_t>(B.size() >> 16);
  Wire[2] = static_cast<uint8_t>(B.size() >> 8);
  Wire[3] = static_cast<uint8_t>(B.size());
  std::copy(B.begin(), B.end(), Wire.begin() + 4);
  THandshakeMessage M(Wire, 0);
  X.Entity = Entity;
  X.Parse(M);
}

// The x25519 keys and key-share bodies of the simple 1-RTT trace (RFC 8448 section 3).
const char *kClientPrivate = "49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005";
const char *kServerPrivate = "b1580eeadf6dd589b8ef4f2d5652578cc810e9980191ec8d058308cea216a21e";
// A client sends a list, so its body starts with a 16-bit list length: 0x0024 = 36 = 2 (group) + 2
// (key length) + 32 (key).
const char *kClientKeyShare = "0024001d002099381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c";
// A server answers with a single entry and no list length before it.
const char *kServerKeyShare = "001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f";
const char *kSharedSecret = "8bd9d4e44b70e354a3942f8208004029a4efab25ea5b33ea3e6e0fd2087652f8";

// Builds a key from the private half given in hex; the caller hands it over to a key share with
// SetPrivateECKey.
std::unique_ptr<TNvKey> X25519Key(const char *Private) {
  auto K = std::make_unique<TNvKey>();
  K->Load25519(Hex(Private), true, false);
  return K;
}

TEST(Tls13Extensions, KeyShareOfTheTraceParsedAndWrittenAgain) {
  // The server reads the client's share, then answers with its own key.
  TTLSKeyShareExtension AtServer;
  ParseBody(AtServer, kClientKeyShare, CE::ceServer);
  ASSERT_EQ(AtServer.Count(), 1);
  EXPECT_EQ(AtServer.GetKExNamedGroup(0), G::kex_x25519);
  // The fixed private key makes the written share predictable; with a freshly made key the
  // comparison with the trace could not hold.
  AtServer.SetPrivateECKey(0, X25519Key(kServerPrivate));
  EXPECT_EQ(Body(AtServer, CE::ceServer), kServerKeyShare);

  // The client writes its share with its trace key and reads the server's.
  TTLSKeyShareExtension Offer;
  Offer.Add(G::kex_x25519);
  Offer.SetPrivateECKey(0, X25519Key(kClientPrivate));
  EXPECT_EQ(Body(Offer, CE::ceClient), kClientKeyShare);
  TTLSKeyShareExtension AtClient;
  ParseBody(AtClient, kServerKeyShare, CE::ceClient);
  ASSERT_EQ(AtClient.Count(), 1);

  // Arguments are the own entry, the peer's extension and the peer's entry.
  EXPECT_EQ(ToHex(Offer.SharedSecret(0, AtClient, 0).Bytes()), kSharedSecret);
  // The server's object holds both the client's parsed public key and its own private key, so it
  // serves as its own peer. 64 hex digits are 32 bytes.
  EXPECT_EQ(ToHex(AtServer.SharedSecret(0, AtServer, 0).Bytes()).size(), 64u);
}

TEST(Tls13Extensions, SmallerBodiesOfTheTrace) {
  // Client and server forms of one extension can differ: supported_versions is a list with a
  // one-byte length from a client (02 0304) but a bare version from a server (0304). An empty body
  // is a valid case too.
  struct TCase {
    const char *Name;
    std::function<std::unique_ptr<TTLSHelloExtension>()> Make;
    CE ReadBy;  // the side that parses the body
    const char *Body;
  } Cases[] = {
      {"supported_versions, client", [] { return std::make_unique<TTLSSupportedVersionsExtension>(); }, CE::ceServer,
       "020304"},
      {"supported_versions, server", [] { return std::make_unique<TTLSSupportedVersionsExtension>(); }, CE::ceClient,
       "0304"},
      {"psk_key_exchange_modes", [] { return std::make_unique<TTLSPskKeyExchangeModesExtension>(); }, CE::ceServer,
       "0101"},
      {"early_data, NewSessionTicket", [] { return std::make_unique<TTLSEarlyDataExtension>(); }, CE::ceServer,
       "00000400"},
      {"early_data, ClientHello", [] { return std::make_unique<TTLSEarlyDataExtension>(); }, CE::ceServer, ""},
      {"cookie", [] { return std::make_unique<TTLSCookieExtension>(); }, CE::ceServer, "0004c0ffee00"},
      {"pre_shared_key, server", [] { return std::make_unique<TTLSPreSharedKeyExtension>(); }, CE::ceClient, "0000"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto X = C.Make();
    ParseBody(*X, C.Body, C.ReadBy);
    // The body is written from a copy made by NewInstance and Assign, so a field that Assign
    // forgets shows up as a difference.
    auto Y = X->NewInstance();
    Y->Assign(*X);
    // Whoever did not read the body must be the one who writes it.
    const CE Writer = C.ReadBy == CE::ceServer ? CE::ceClient : CE::ceServer;
    if (auto *V = dynamic_cast<TTLSSupportedVersionsExtension *>(Y.get()); V != nullptr && Writer == CE::ceClient) {
      // A client also offers the draft code; the trace's client offered TLS 1.3 alone.
      EXPECT_TRUE(V->Versions.Contains(TNvSSLProtocol::spTls13));
      // Skips the byte comparison, for the client form of supported_versions alone.
      continue;
    }
    EXPECT_EQ(Body(*Y, Writer), C.Body);
  }
}

TEST(Tls13Extensions, HelloRetryRequestKeyShareNamesTheGroupAlone) {
  TTLSKeyShareExtension Request;
  Request.Add(G::kex_secp256r1);
  // With OnlyRequest set the entry is written without key length and key, leaving the two bytes of
  // the group code.
  Request.OnlyRequest = true;
  EXPECT_EQ(Body(Request, CE::ceServer), "0017");
  TTLSKeyShareExtension AtClient;
  ParseBody(AtClient, "0017", CE::ceClient);
  ASSERT_EQ(AtClient.Count(), 1);
  EXPECT_EQ(AtClient.GetKExNamedGroup(0), G::kex_secp256r1);
  // The client must take a body that ends after the group as a request, with an empty point
  // instead of an error.
  EXPECT_TRUE(AtClient.GetPublicECPoint(0).empty());
}

TEST(Tls13Extensions, KeyShareAgreementPerGroup) {
  // No private keys are set here, so each side has to make its own; the two results can be
  // compared with each other but not with fixed bytes.
  for (G Group : {G::kex_x25519, G::kex_secp256r1, G::kex_secp384r1, G::kex_ffDHE2048}) {
    SCOPED_TRACE(static_cast<int>(Group));
    TTLSKeyShareExtension Client;
    Client.GreaseType = TNvGreaseType::gt2A2A;
    Client.Add(Group);
    const std::string Offer = Body(Client, CE::ceClient);
    // The first 4 hex digits are the list length. The next 10 are one entry: group 2a2a, key
    // length 0001, key 00.
    EXPECT_EQ(Offer.substr(4, 10), "2a2a000100");  // the GREASE entry comes first
    TTLSKeyShareExtension AtServer;
    ParseBody(AtServer, Offer, CE::ceServer);  // the GREASE group is skipped
    ASSERT_EQ(AtServer.Count(), 1);
    TTLSKeyShareExtension AtClient;
    ParseBody(AtClient, Body(AtServer, CE::ceServer), CE::ceClient);
    // Index 0 is the real group although the GREASE entry precedes it on the wire, so GREASE does
    // not count as an entry.
    const TSecretBytes A = Client.SharedSecret(0, AtClient, 0);
    const TSecretBytes B = AtServer.SharedSecret(0, AtServer, 0);
    EXPECT_EQ(ToHex(A.Bytes()), ToHex(B.Bytes()));
    EXPECT_GE(A.size(), 32u);
  }
}

// Builds a server-style entry for ffdhe2048 with a length that fits Y: 256 bytes give 0100 0100
// and the value, 255 bytes give 0100 00ff.
std::string FfdheEntry(const TBytes &Y) {
  return "0100" +
         ToHex(std::initializer_list<uint8_t>{static_cast<uint8_t>(Y.size() >> 8), static_cast<uint8_t>(Y.size())}) +
         ToHex(Y);
}

TEST(Tls13Extensions, MalformedKeySharesAreRefused) {
  const TBytes P = GetFiniteFieldPrime(TNvFiniteFieldGroupType::ffDHE2048).GetBytes(256);
  // Values are big-endian and padded to the full 256 bytes, so the number 1 is 255 zero bytes and
  // a final 1. Its length is right and the refusal must come from the value.
  TBytes One(256, 0);
  One.back() = 1;
  TBytes PMinus1 = P;
  // A prime this large is odd, so its last byte is at least 1 and the subtraction needs no borrow.
  PMinus1.back() -= 1;
  // Each body breaks one rule. In the duplicate case 0x0048 = 72 covers two entries of 36 bytes,
  // so the lengths are correct and the repeated group is the fault. In the off-curve case 0x0041 =
  // 65 covers the byte 04 and two 32-byte coordinates.
  struct TCase {
    const char *Name;
    CE ReadBy;
    std::string Body;
    E Code;
  } Cases[] = {
      {"two entries at a client", CE::ceClient, std::string(kServerKeyShare) + "0017", E::seInvalidEllipticCurveName},
      {"unknown group at a client", CE::ceClient, "abcd000100", E::seInvalidEllipticCurveName},
      {"key longer than the body", CE::ceClient, "001d00200102", E::seWrongExtensionData},
      {"group twice at a server", CE::ceServer,
       "0048001d0020" + std::string(64, '1') + "001d0020" + std::string(64, '1'), E::seDuplicateKExNamedGroup},
      {"P-256 point at infinity", CE::ceClient, "0017000100", E::seWrongECPointFormat},
      {"P-256 point off the curve", CE::ceClient,
       "00170041"
       "04" +
           std::string(128, '1'),
       E::seWrongECPointFormat},
      {"ffdhe value 1", CE::ceClient, FfdheEntry(One), E::seWrongExtensionData},
      {"ffdhe value p", CE::ceClient, FfdheEntry(P), E::seWrongExtensionData},
      {"ffdhe value short", CE::ceClient, FfdheEntry(TBytes(255, 7)), E::seWrongExtensionData},
  };
  for (const auto &C : Cases) {
    TTLSKeyShareExtension X;
    // X is new for each case, so entries left by a refused parse cannot reach the next one.
    EXPECT_EQ(test::ErrorOf([&] { ParseBody(X, C.Body, C.ReadBy); }), C.Code) << C.Name;
  }
  TTLSKeyShareExtension Edge;
  ParseBody(Edge, FfdheEntry(PMinus1), CE::ceClient);  // p - 1 is in range
  EXPECT_EQ(Edge.Count(), 1);
  TTLSKeyShareExtension Twice;
  Twice.Add(G::kex_x25519);
  // The group is added once by its key exchange name and once by its curve name; both must lead to
  // the same entry for the repeat to be noticed.
  EXPECT_EQ(test::ErrorOf([&] { Twice.Add(TNvECName::x25519); }), E::seDuplicateKExNamedGroup);
}

TEST(Tls13Extensions, ExtensionBlockRegistersTheKeyShare) {
  // 51 is the key_share number on the wire; the next check finds the same class through the
  // library's own index.
  EXPECT_STREQ(TTLSHelloExtensions::GetExtensionClass(51)->ClassName, "TTLSKeyShareExtension");
  EXPECT_EQ(TTLSHelloExtensions::ExtensionClass(kKeyShareExtensionIndex), TTLSKeyShareExtension::StaticClass());
}

}  // namespace
}  // namespace qn
