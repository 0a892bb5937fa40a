// The client's checks of a ServerHello, fed as a record after its own ClientHello: a suite
// or version it did not offer, a downgrade sentinel, and malformed or unsolicited fields.
#include <gtest/gtest.h>

#include "tls/ClientHandshakeLayer.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using E = TNvErrorCode;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;

struct TServerHello {
  uint8_t Major = 3;
  uint8_t Minor = 3;
  TBytes RandomTail;  // the last bytes of the server random
  Integer SessionIdLength = 0;
  CA Suite = CA::caECDHE_RSA_AES_128_GCM_SHA256;
  uint8_t Compression = 0;
  TBytes Extensions;  // the extension block without its length
};

TServerHello Hello(uint8_t Major, uint8_t Minor, CA Suite = CA::caECDHE_RSA_AES_128_GCM_SHA256, TBytes RandomTail = {},
                   Integer SessionIdLength = 0, uint8_t Compression = 0, TBytes Extensions = {}) {
  TServerHello H;
  H.Major = Major;
  H.Minor = Minor;
  H.Suite = Suite;
  H.RandomTail = std::move(RandomTail);
  H.SessionIdLength = SessionIdLength;
  H.Compression = Compression;
  H.Extensions = std::move(Extensions);
  return H;
}

TBytes Record(const TServerHello &H) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htServerHello);
  M.WriteInt8(H.Major);
  M.WriteInt8(H.Minor);
  TBytes Random(32, 0x5A);
  std::copy(H.RandomTail.begin(), H.RandomTail.end(), Random.end() - static_cast<std::ptrdiff_t>(H.RandomTail.size()));
  M.WriteBuf0(Random);
  M.WriteBuf8(TBytes(static_cast<size_t>(H.SessionIdLength), 7));
  TBytes Suite(2);
  TCipherSuites::CipherAlgorithmToBuf(H.Suite, Suite, 0);
  M.WriteBuf0(Suite);
  M.WriteInt8(H.Compression);
  // Renegotiation info, which the client offered.
  TBytes Block = test::Hex("ff01000100");
  Block.insert(Block.end(), H.Extensions.begin(), H.Extensions.end());
  M.WriteBuf16(Block);
  M.Complete();
  const TBytes Body = M.ToBytes();
  TBytes Out = {22, 3, 3, static_cast<uint8_t>(Body.size() >> 8), static_cast<uint8_t>(Body.size())};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

TEST(ClientHandshakeLayerTest, ServerHelloRefusals) {
  const TBytes Sentinel11 = test::Bytes(std::string("DOWNGRD") + '\0');
  const TBytes Sentinel12 = test::Bytes("DOWNGRD\x01");
  struct TCase {
    const char *Name;
    TNvSSLProtocols Protocols;
    TNvSSLCipherAlgorithmArray Suites;
    TServerHello Hello;
    E Result;
  };
  const TNvSSLProtocols All = TNvSSLProtocols::Range(P::spTls1, P::spTls12);
  const TNvSSLCipherAlgorithmArray Both = {CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_CBC_SHA};
  const CA Gcm = CA::caECDHE_RSA_AES_128_GCM_SHA256;
  const CA Cbc = CA::caECDHE_RSA_AES_128_CBC_SHA;
  const TCase Cases[] = {
      {"an accepted hello", All, Both, Hello(3, 3), E::seSuccess},
      // Listed in the options but left out of a TLS 1.0 hello: the server may not pick it.
      {"suite not offered", TNvSSLProtocols{P::spTls1}, Both, Hello(3, 1, Gcm), E::seVerifyEncAlgFailed},
      {"suite never listed", All, Both, Hello(3, 3, CA::caRSA_AES_256_CBC_SHA), E::seVerifyEncAlgFailed},
      {"version above the offer", All, Both, Hello(3, 4), E::seNotAgreeOnProtocol},
      {"major version 4", All, Both, Hello(4, 0), E::seNotAgreeOnProtocol},
      {"version not enabled", TNvSSLProtocols{P::spTls12}, Both, Hello(3, 1, Cbc), E::seNotAgreeOnProtocol},
      {"SSL 2 answer", All, Both, Hello(2, 0), E::seNotAgreeOnProtocol},
      {"TLS 1.1 marked by a TLS 1.2 server", All, Both, Hello(3, 2, Cbc, Sentinel11), E::seIllegalRandomParameter},
      {"TLS 1.0 marked by a TLS 1.3 server", All, Both, Hello(3, 1, Cbc, Sentinel12), E::seIllegalRandomParameter},
      {"sentinel at TLS 1.2 is no downgrade", All, Both, Hello(3, 3, Gcm, Sentinel11), E::seSuccess},
      {"sentinel when TLS 1.2 is off", TNvSSLProtocols{P::spTls1, P::spTls11}, Both, Hello(3, 2, Cbc, Sentinel11),
       E::seSuccess},
      {"GCM suite at TLS 1.0", All, Both, Hello(3, 1, Gcm), E::seInvalidCipherAlgorithm},
      // A SHA-256 MAC suite exists from TLS 1.2 on only.
      {"SHA-256 CBC suite at TLS 1.1",
       All,
       {CA::caRSA_AES_128_CBC_SHA256, Cbc},
       Hello(3, 2, CA::caRSA_AES_128_CBC_SHA256),
       E::seInvalidCipherAlgorithm},
      {"SHA-384 CBC suite at TLS 1.0",
       All,
       {CA::caECDHE_RSA_AES_256_CBC_SHA384, Cbc},
       Hello(3, 1, CA::caECDHE_RSA_AES_256_CBC_SHA384),
       E::seInvalidCipherAlgorithm},
      {"session id of 33 bytes", All, Both, Hello(3, 3, Gcm, {}, 33), E::seInvalidMessage},
      {"compression not offered", All, Both, Hello(3, 3, Gcm, {}, 0, 1), E::seVerifyCompressAlgFailed},
      {"session ticket not offered", All, Both, Hello(3, 3, Gcm, {}, 0, 0, test::Hex("00230000")),
       E::seUnsupportedExtension},
      {"unknown extension", All, Both, Hello(3, 3, Gcm, {}, 0, 0, test::Hex("fe010000")), E::seUnknownExtensionClass},
      {"extension block overrun", All, Both, Hello(3, 3, Gcm, {}, 0, 0, test::Hex("00170005")), E::seInvalidMessage},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSecurityOptions Options;
    TTLSHelloExtensions ClientExtensions;
    TTLSHelloExtensions ServerExtensions;
    ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    Options.Protocols = C.Protocols;
    Options.CipherAlgorithms = C.Suites;
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    TRecordLayer Layer(Options, ClientHandshakeLayerClass(nullptr));
    Layer.CreateClientHelloControlBytes();
    const TBytes Hello = test::DrainPipe(Layer);
    ASSERT_GT(Hello.size(), 50U);
    TRecordMessage In;
    TReceiveBuffer Out(1024);
    EXPECT_EQ(test::ErrorOf([&] { test::Feed(Layer, In, Out, Record(C.Hello)); }), C.Result);
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Layer.HandshakeLayer().SessionInfo().CipherAlgorithm, C.Hello.Suite);
    }
  }
}

TEST(ClientHandshakeLayerTest, FirstHelloOffersOnlySuitesOfTheEnabledVersions) {
  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  TTLSHelloExtensions ServerExtensions;
  Options.Protocols = TNvSSLProtocols{P::spTls1, P::spTls11};
  Options.CipherAlgorithms = {CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_256_CBC_SHA,
                              CA::caRSA_AES_256_GCM_SHA384,       CA::caRSA_AES_128_CBC_SHA256,
                              CA::caECDHE_RSA_AES_256_CBC_SHA384, CA::caDHE_RSA_AES_256_CBC_SHA256,
                              CA::caRSA_AES_128_CBC_SHA};
  Options.ClientHelloExtensions = &ClientExtensions;
  Options.ServerHelloExtensions = &ServerExtensions;
  TRecordLayer Layer(Options, ClientHandshakeLayerClass(nullptr));
  Layer.CreateClientHelloControlBytes();
  const TBytes Hello = test::DrainPipe(Layer);
  // Record header, handshake header, version 3.2, random, empty session id, two suites.
  ASSERT_GT(Hello.size(), 50U);
  EXPECT_EQ(test::ToHex(TBytes(Hello.begin() + 9, Hello.begin() + 11)), "0302");
  EXPECT_EQ(Hello[43], 0);
  EXPECT_EQ(test::ToHex(TBytes(Hello.begin() + 44, Hello.begin() + 50)), "0004c014002f");
  auto &Client = static_cast<TClientHandshakeLayer &>(Layer.HandshakeLayer());
  EXPECT_EQ(Client.OfferedCipherSuites(),
            (TNvSSLCipherAlgorithmArray{CA::caECDHE_RSA_AES_256_CBC_SHA, CA::caRSA_AES_128_CBC_SHA}));
  // An ECDHE suite is offered, so the curve extensions were added.
  EXPECT_NE(ClientExtensions.Find<TTLSSupportedGroupsExtension>(), nullptr);
  EXPECT_NE(ClientExtensions.Find<TTLSEllipticCurvePointFormatsExtension>(), nullptr);
}

}  // namespace
}  // namespace qn
