// The client's checks of a ServerHello, fed as a record after its own ClientHello: a suite
// or version it did not offer, a downgrade sentinel, and malformed or unsolicited fields; then
// its checks of the messages that follow an accepted ServerHello.
#include <gtest/gtest.h>

#include <cstdio>

#include "tls/ClientHandshakeLayer.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using E = TNvErrorCode;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;

// The fields of a ServerHello that the cases vary; the defaults describe a TLS 1.2 answer that the
// client accepts. Record() turns it into bytes without checking it, so invalid values can be sent
// on purpose.
struct TServerHello {
  uint8_t Major = 3;
  uint8_t Minor = 3;
  TBytes RandomTail;  // the last bytes of the server random
  // Only the length is chosen; Record() fills the id with a fixed byte. 33 is one more than the
  // protocol allows.
  Integer SessionIdLength = 0;
  CA Suite = CA::caECDHE_RSA_AES_128_GCM_SHA256;
  uint8_t Compression = 0;
  TBytes Extensions;  // the extension block without its length
};

// Parameters are ordered so that a case names what it changes and leaves the rest to the defaults.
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

// Encodes H as one plaintext record holding one ServerHello message. The fields must be written in
// wire order: version, random, session id, suite, compression, extensions.
TBytes Record(const TServerHello &H) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htServerHello);
  M.WriteInt8(H.Major);
  M.WriteInt8(H.Minor);
  TBytes Random(32, 0x5A);
  // Overwrites the end of the 32-byte random. An 8-byte sentinel lands in bytes 24 to 31, where
  // the client looks for it. RandomTail must not be longer than 32 bytes, or the copy would start
  // before the buffer.
  std::copy(H.RandomTail.begin(), H.RandomTail.end(), Random.end() - static_cast<std::ptrdiff_t>(H.RandomTail.size()));
  M.WriteBuf0(Random);
  M.WriteBuf8(TBytes(static_cast<size_t>(H.SessionIdLength), 7));
  TBytes Suite(2);
  TCipherSuites::CipherAlgorithmToBuf(H.Suite, Suite, 0);
  M.WriteBuf0(Suite);
  M.WriteInt8(H.Compression);
  // Renegotiation info, which the client offered.
  TBytes Block = test::Hex("ff01000100");
  // Extra extensions follow the renegotiation info, so the client meets a valid extension first
  // and then the one under test.
  Block.insert(Block.end(), H.Extensions.begin(), H.Extensions.end());
  M.WriteBuf16(Block);
  M.Complete();
  const TBytes Body = M.ToBytes();
  // Record header: type 22 for handshake, version 3.3, then the body length with the high byte
  // first. The record version stays 3.3 even when the hello inside names another version.
  TBytes Out = {22, 3, 3, static_cast<uint8_t>(Body.size() >> 8), static_cast<uint8_t>(Body.size())};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

TEST(ClientHandshakeLayerTest, ServerHelloRefusals) {
  // The final zero is added to a std::string, because a zero inside a literal would end the text
  // there. This ending marks a TLS 1.2 server that was brought down to an older version; the 01
  // ending below marks a TLS 1.3 server.
  const TBytes Sentinel11 = test::Bytes(std::string("DOWNGRD") + '\0');
  const TBytes Sentinel12 = test::Bytes("DOWNGRD\x01");
  struct TCase {
    const char *Name;
    TNvSSLProtocols Protocols;
    // What the options list, which can be more than the client offers: suites that no enabled
    // version can use are left out of its hello.
    TNvSSLCipherAlgorithmArray Suites;
    TServerHello Hello;
    E Result;
  };
  const TNvSSLProtocols All = TNvSSLProtocols::Range(P::spTls1, P::spTls12);
  const TNvSSLCipherAlgorithmArray Both = {CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_CBC_SHA};
  const CA Gcm = CA::caECDHE_RSA_AES_128_GCM_SHA256;
  const CA Cbc = CA::caECDHE_RSA_AES_128_CBC_SHA;
  // The same GCM suite at TLS 1.0 fails in two ways. With only TLS 1.0 enabled it was never
  // offered, giving seVerifyEncAlgFailed; with TLS 1.2 also enabled it was offered, so it passes
  // that check and is refused for the chosen version with seInvalidCipherAlgorithm. The overrun
  // row declares 5 bytes of extension data and supplies none.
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
    // Each case gets fresh options and a fresh layer, so a refused handshake cannot affect the
    // next one. Options points to the two extension lists, which are declared before Layer and so
    // are destroyed after it.
    TNvSecurityOptions Options;
    TTLSHelloExtensions ClientExtensions;
    TTLSHelloExtensions ServerExtensions;
    // These two must be offered: Record() answers the first in each hello, and the overrun case
    // uses type 0x0017, the second. Without the offer that case could be refused as unsolicited
    // before its length matters.
    ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    Options.Protocols = C.Protocols;
    Options.CipherAlgorithms = C.Suites;
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    TRecordLayer Layer(Options, ClientHandshakeLayerClass(nullptr));
    // The client must have made its own hello first, because the ServerHello is judged against
    // what was offered.
    Layer.CreateClientHelloControlBytes();
    const TBytes Hello = test::DrainPipe(Layer);
    ASSERT_GT(Hello.size(), 50U);
    TRecordMessage In;
    TReceiveBuffer Out(1024);
    EXPECT_EQ(test::ErrorOf([&] { test::Feed(Layer, In, Out, Record(C.Hello)); }), C.Result);
    // A hello accepted with the wrong suite would pass the check above, so the stored suite is
    // compared as well.
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Layer.HandshakeLayer().SessionInfo().CipherAlgorithm, C.Hello.Suite);
    }
  }
}

// A handshake message in a plaintext record of its own.
TBytes HandshakeRecord(TNvHandshakeType Type, const TBytes &Body) {
  // Body is the message content without its handshake header, and it may be empty, as for
  // ServerHelloDone. The record length written below covers the header and the body together.
  THandshakeMessage M;
  M.Init(Type);
  M.WriteBuf0(Body);
  M.Complete();
  const TBytes Wire = M.ToBytes();
  TBytes Out = {22, 3, 3, static_cast<uint8_t>(Wire.size() >> 8), static_cast<uint8_t>(Wire.size())};
  Out.insert(Out.end(), Wire.begin(), Wire.end());
  return Out;
}

TBytes Cat(std::initializer_list<TBytes> Parts) {
  TBytes Out;
  for (const TBytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// Puts a two-byte length, high byte first, before Data: 128 bytes are preceded by 00 80. Sizes
// above 65535 do not fit.
TBytes Length16(const TBytes &Data) {
  return Cat({{static_cast<uint8_t>(Data.size() >> 8), static_cast<uint8_t>(Data.size())}, Data});
}

// The three-byte form that the Certificate message uses, both for the whole list and for each
// certificate in it.
TBytes Length24(const TBytes &Data) {
  return Cat({{static_cast<uint8_t>(Data.size() >> 16), static_cast<uint8_t>(Data.size() >> 8),
               static_cast<uint8_t>(Data.size())},
              Data});
}

// What the client wrote after its first ClientHello: whether it started another hello, and the
// alert it sent (-1 for none, -2 for one already encrypted).
struct TClientOutput {
  bool NewClientHello = false;
  int Alert = -1;
};

// Walks the records in Wire one after another. If the client sent several alerts, the last one is
// reported.
TClientOutput ReadClientOutput(const TBytes &Wire) {
  TClientOutput Out;
  // Set by a ChangeCipherSpec record, type 20. Later payloads are ciphertext, so their first bytes
  // say nothing about message types or alert numbers.
  bool Encrypted = false;
  // A five-byte header must be complete to be read; a shorter remainder ends the walk.
  for (size_t At = 0; At + 5 <= Wire.size();) {
    const uint8_t Type = Wire[At];
    const size_t Length = (static_cast<size_t>(Wire[At + 3]) << 8) | Wire[At + 4];
    // Reads as 0 when the payload is missing, which is not the type of a ClientHello, so no byte
    // past the end is touched.
    const uint8_t First = At + 5 < Wire.size() ? Wire[At + 5] : 0;
    if (Type == 21) {
      // An alert holds its level and then its description, so the description is the second
      // payload byte, at At + 6. The record 15 03 03 00 02 02 2F gives 47.
      Out.Alert = Encrypted ? -2 : static_cast<int>(At + 6 < Wire.size() ? Wire[At + 6] : 0);
    } else if (Type == 22 && !Encrypted && First == static_cast<uint8_t>(TNvHandshakeType::htClientHello)) {
      Out.NewClientHello = true;
    } else if (Type == 20) {
      Encrypted = true;
    }
    // Steps over the header and the payload: an alert with 2 bytes of payload moves At by 7.
    At += 5 + Length;
  }
  return Out;
}

// ServerCertificate: a fresh self-signed RSA certificate (DER) from the openssl tool.
TBytes ServerCertificate() {
  TBytes Der;
  // The private key is discarded, so the test cannot sign with it. That is enough here, because
  // the cases end before a valid signature is needed.
  FILE *Tool = popen(
      "openssl req -x509 -nodes -days 2 -subj /CN=peer -newkey rsa:2048 -keyout /dev/null "
      "-outform DER 2>/dev/null",
      "r");
  if (Tool == nullptr) {
    return Der;
  }
  uint8_t Chunk[4096];
  // The output is binary, so it is read by count until fread returns 0 and never treated as text.
  for (size_t Got; (Got = fread(Chunk, 1, sizeof(Chunk), Tool)) > 0;) {
    Der.insert(Der.end(), Chunk, Chunk + Got);
  }
  // A tool that fails may already have written something, so its output counts only with exit
  // status 0. The caller sees an empty result for either kind of failure.
  return pclose(Tool) == 0 ? Der : TBytes();
}

TEST(ClientHandshakeLayerTest, RefusalsAfterServerHello) {
  const TBytes Der = ServerCertificate();
  ASSERT_FALSE(Der.empty()) << "the openssl tool made no test certificate";
  using HT = TNvHandshakeType;
  // One suite for each key exchange: plain RSA, which has no ServerKeyExchange message,
  // finite-field DH and elliptic-curve DH.
  const CA Rsa = CA::caRSA_AES_128_CBC_SHA;
  const CA Dhe = CA::caDHE_RSA_AES_128_CBC_SHA;
  const CA Ecdhe = CA::caECDHE_RSA_AES_128_CBC_SHA;
  // The inner length belongs to the single certificate and the outer one to the list that contains
  // it.
  const TBytes Certificate = HandshakeRecord(HT::htCertificate, Length24(Length24(Der)));
  const TBytes Done = HandshakeRecord(HT::htServerHelloDone, {});
  // A signature that is never reached: the parameters are refused first.
  const TBytes Signature = test::Hex("040100020000");
  // 128 bytes of 0xFF make an odd number of exactly 1024 bits, used by the cases that are about
  // lengths.
  const TBytes OddPrime128(128, 0xFF);
  const TBytes Generator = {2};
  // The 1024-bit prime of RFC 2409 section 6.2: a real group of accepted length, so only the
  // public value is at fault below.
  const TBytes Prime1024 = test::Hex(
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A"
      "431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F2411"
      "7C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
  // The value 1 padded to 128 bytes. Its length meets the 1024-bit minimum, so only the value
  // itself can be the reason for refusal.
  TBytes PublicOne(128, 0);
  PublicOne.back() = 1;
  TBytes PrimeMinusOne = Prime1024;
  // The prime ends in FF, so changing that byte to FE subtracts 1 without a borrow.
  PrimeMinusOne.back() = 0xFE;
  // Writes the prime, the generator and the server's public value, each behind its own two-byte
  // length, and then the signature.
  auto DheParameters = [&](const TBytes &Prime, const TBytes &Public) {
    return HandshakeRecord(HT::htServerKeyExchange,
                           Cat({Length16(Prime), Length16(Generator), Length16(Public), Signature}));
  };
  // named_curve, secp256r1, the point with its one-byte length.
  auto EcParameters = [&](const TBytes &Point) {
    // 3 means a named curve and 00 17 is 23, the code of secp256r1. The length byte follows the
    // size of Point, so a wrong-sized point is still framed correctly and is refused for its size
    // alone.
    return HandshakeRecord(HT::htServerKeyExchange,
                           Cat({{3, 0x00, 0x17, static_cast<uint8_t>(Point.size())}, Point, Signature}));
  };
  // An uncompressed P-256 point: the marker 4 and two 32-byte coordinates, 1 + 32 + 32 = 65 bytes.
  // Point64 drops the marker.
  TBytes Point65(65, 0x11);
  Point65[0] = 4;
  const TBytes Point64(Point65.begin() + 1, Point65.end());
  // A well-formed ticket message, with a lifetime of 0x1C20 = 7200 seconds, a length of 4 and 4
  // bytes of ticket. It is refused because the client did not offer tickets, not because of its
  // form.
  const TBytes Ticket = HandshakeRecord(HT::htNewSessionTicket, test::Hex("00001c20"
                                                                          "0004"
                                                                          "01020304"));
  const TBytes HelloRequest = HandshakeRecord(HT::htHelloRequest, {});
  struct TCase {
    const char *Name;
    CA Suite;
    // In bits, while the test values are built in bytes: 127 bytes are 1016 bits, just under 1024.
    Integer MinDHEKeyLength;
    std::vector<TBytes> Records;  // after the ServerHello
    E Result;
    // Expected alert as ReadClientOutput reports it. Several DHE cases share one error code; 47,
    // illegal_parameter, sets the bad public values apart from the length failures, which send
    // none.
    int Alert;
  };
  const TCase Cases[] = {
      {"ServerKeyExchange for an RSA suite",
       Rsa,
       1024,
       {Certificate, EcParameters(Point65)},
       E::seErrorServerKeyExchangeNonExportable,
       -1},
      {"DHE prime of 1016 bits",
       Dhe,
       1024,
       {Certificate, DheParameters(TBytes(127, 0xFF), OddPrime128)},
       E::seErrorDiffieHelmanKeyLength,
       -1},
      {"DHE public value shorter than the minimum",
       Dhe,
       1024,
       {Certificate, DheParameters(OddPrime128, TBytes(127, 0x11))},
       E::seErrorDiffieHelmanKeyLength,
       -1},
      // RFC 7919 section 5.1: 1 and p - 1 force the shared secret.
      {"DHE public value 1",
       Dhe,
       1024,
       {Certificate, DheParameters(Prime1024, PublicOne)},
       E::seErrorDiffieHelmanKeyLength,
       47},
      {"DHE public value p - 1",
       Dhe,
       1024,
       {Certificate, DheParameters(Prime1024, PrimeMinusOne)},
       E::seErrorDiffieHelmanKeyLength,
       47},
      {"DHE 1024-bit prime below a 2048-bit minimum",
       Dhe,
       2048,
       {Certificate, DheParameters(OddPrime128, OddPrime128)},
       E::seErrorDiffieHelmanKeyLength,
       -1},
      {"P-256 point of 64 bytes", Ecdhe, 1024, {Certificate, EcParameters(Point64)}, E::seInvalidMessage, -1},
      {"P-256 point of 66 bytes",
       Ecdhe,
       1024,
       {Certificate, EcParameters(Cat({Point65, {0}}))},
       E::seInvalidMessage,
       -1},
      {"NewSessionTicket the client never agreed to",
       Rsa,
       1024,
       {Certificate, Done, Ticket},
       E::seSessionTicketDenied,
       -1},
      // Ignored: the handshake goes on where it was, with no new ClientHello.
      {"HelloRequest in the middle of the handshake", Rsa, 1024, {HelloRequest, Certificate, Done}, E::seSuccess, -1},
      {"HelloRequest with a body in the middle of the handshake",
       Rsa,
       1024,
       {HandshakeRecord(HT::htHelloRequest, {0})},
       E::seInvalidMessage,
       -1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSecurityOptions Options;
    TTLSHelloExtensions ClientExtensions;
    TTLSHelloExtensions ServerExtensions;
    ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    Options.Protocols = TNvSSLProtocols::Range(P::spTls1, P::spTls12);
    Options.CipherAlgorithms = {Rsa, Dhe, Ecdhe};
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    // The certificate is self-signed, so without this the handshake could stop at the Certificate
    // message and not reach the one under test.
    Options.TrustRemoteCertificate = true;
    Options.MinDHEKeyLength = C.MinDHEKeyLength;
    TRecordLayer Layer(Options, ClientHandshakeLayerClass(nullptr));
    Layer.CreateClientHelloControlBytes();
    // Also empties the pipe, so the output read at the end of the case holds only what the client
    // wrote after its first hello.
    ASSERT_GT(test::DrainPipe(Layer).size(), 50U);
    TRecordMessage In;
    TReceiveBuffer Out(1024);
    // Asserted, because the records that follow mean nothing unless the client accepted this hello
    // and its suite.
    ASSERT_EQ(test::ErrorOf([&] { test::Feed(Layer, In, Out, Record(Hello(3, 3, C.Suite))); }), E::seSuccess);
    E Result = E::seSuccess;
    for (const TBytes &Bytes : C.Records) {
      // Feeding stops at the first refusal, so Result belongs to the record that caused it; if
      // none is refused it stays seSuccess.
      Result = test::ErrorOf([&] { test::Feed(Layer, In, Out, Bytes); });
      if (Result != E::seSuccess) {
        break;
      }
    }
    EXPECT_EQ(Result, C.Result);
    const TClientOutput Written = ReadClientOutput(test::DrainPipe(Layer));
    EXPECT_EQ(Written.Alert, C.Alert);
    // The HelloRequest cases depend on this: starting a second hello in the middle of a handshake
    // would be wrong even if no error were raised.
    EXPECT_FALSE(Written.NewClientHello);
  }
}

// With only TLS 1.0 and 1.1 enabled, the hello must leave out suites that need TLS 1.2, and
// OfferedCipherSuites() must agree with the bytes sent.
TEST(ClientHandshakeLayerTest, FirstHelloOffersOnlySuitesOfTheEnabledVersions) {
  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  TTLSHelloExtensions ServerExtensions;
  Options.Protocols = TNvSSLProtocols{P::spTls1, P::spTls11};
  // Five of the seven need TLS 1.2: the two GCM suites and the three CBC suites with a SHA-256 or
  // SHA-384 MAC. The two CBC suites with SHA-1 remain, in the order listed here.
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
  // The version starts at offset 9, after 5 bytes of record header and 4 of handshake header.
  // Adding 2 bytes of version and 32 of random puts the session id length at 43 and the suite list
  // at 44.
  EXPECT_EQ(test::ToHex(TBytes(Hello.begin() + 9, Hello.begin() + 11)), "0302");
  EXPECT_EQ(Hello[43], 0);
  // 0004 is the list length in bytes, followed by two suites of two bytes each: C014 and 002F.
  EXPECT_EQ(test::ToHex(TBytes(Hello.begin() + 44, Hello.begin() + 50)), "0004c014002f");
  // The cast relies on the layer having been built with the class from ClientHandshakeLayerClass.
  auto &Client = static_cast<TClientHandshakeLayer &>(Layer.HandshakeLayer());
  EXPECT_EQ(Client.OfferedCipherSuites(),
            (TNvSSLCipherAlgorithmArray{CA::caECDHE_RSA_AES_256_CBC_SHA, CA::caRSA_AES_128_CBC_SHA}));
  // An ECDHE suite is offered, so the curve extensions were added.
  EXPECT_NE(ClientExtensions.Find<TTLSSupportedGroupsExtension>(), nullptr);
  // The list was empty at the start of the test, so finding the extension here shows that the
  // layer added it while making the hello.
  EXPECT_NE(ClientExtensions.Find<TTLSEllipticCurvePointFormatsExtension>(), nullptr);
}

}  // namespace
}  // namespace qn
