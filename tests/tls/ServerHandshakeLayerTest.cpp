// The server handshake layer's reading of a ClientHello, fed as plain records: malformed
// hellos and the alerts they earn, the rules of resumption from a ticket, and the ignored
// renegotiation hello.
#include <gtest/gtest.h>

#include "keys/support/OpensslTool.h"
#include "keys/support/TestPki.h"
#include "nvbase/NvUtils.h"
#include "tls/ServerHandshakeLayer.h"
#include "tls/SessionTickets.h"
#include "tls/Tls13HandshakeProtocol.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Hex;
using E = TNvErrorCode;
using P = TNvSSLProtocol;
using CA = TNvSSLCipherAlgorithm;

// Joins the parts in order. A braced list of numbers among the parts becomes a TBytes of those
// bytes, which is how the builders below write their headers.
TBytes Cat(std::initializer_list<TBytes> Parts) {
  TBytes R;
  for (const TBytes &Part : Parts) {
    R.insert(R.end(), Part.begin(), Part.end());
  }
  return R;
}

// Puts a two-byte big-endian length before B: 001d0017 becomes 0004001d0017. Only the low 16 bits
// of the size are written, so B must stay under 65536 bytes.
TBytes Len16(const TBytes &B) {
  return Cat({{static_cast<uint8_t>(B.size() >> 8), static_cast<uint8_t>(B.size())}, B});
}
// The same with one length byte, for fields of up to 255 bytes: a 33-byte session ID gets 21 in
// front.
TBytes Len8(const TBytes &B) { return Cat({{static_cast<uint8_t>(B.size())}, B}); }
// Writes type, length and body. The body's own inner length is the caller's part: kGroups comes
// out as 000a 0006 0004 001d 0017.
TBytes Extension(uint16_t Type, const TBytes &Body) {
  return Cat({{static_cast<uint8_t>(Type >> 8), static_cast<uint8_t>(Type)}, Len16(Body)});
}

const TBytes kGroups = Extension(10, Len16(Hex("001d 0017")));
const TBytes kPointFormats = Extension(11, Hex("0100"));
const TBytes kSigAlgs = Extension(13, Len16(Hex("0401 0804")));
const TBytes kEms = Extension(23, {});
// The single 00 is an inner length of zero: a first hello has no earlier handshake to refer to.
const TBytes kRenegotiation = Extension(0xff01, Hex("00"));

// THello: the parts of a ClientHello; Body writes them as they are.
struct THello {
  TBytes Version = Hex("0303");
  TBytes SessionID;
  TBytes Suites = Hex("c02f");  // ECDHE_RSA_AES_128_GCM_SHA256
  TBytes Compressions = Hex("00");
  TBytes Extensions = Cat({kGroups, kPointFormats, kSigAlgs, kEms, kRenegotiation});
  bool ExtensionBlock = true;

  // Every length is computed from the field as it stands, so a case that spoils one field leaves
  // the framing around it consistent. The default hello has a body of 41 + 37 = 78 bytes, giving
  // the message header 01 00 00 4e and the record header 16 03 01 00 52. The random is fixed at 32
  // bytes of 0x5A, which the RSA premaster test relies on to recompute the master secret.
  TBytes Record() const {
    TBytes Body = Cat({Version, TBytes(32, 0x5A), Len8(SessionID), Len16(Suites), Len8(Compressions)});
    if (ExtensionBlock) {
      Body = Cat({Body, Len16(Extensions)});
    }
    const TBytes Message =
        Cat({{1, 0, static_cast<uint8_t>(Body.size() >> 8), static_cast<uint8_t>(Body.size())}, Body});
    return Cat({{22, 3, 1, static_cast<uint8_t>(Message.size() >> 8), static_cast<uint8_t>(Message.size())}, Message});
  }
};

// TRecords: the records a layer wrote, split by record.
struct TRecord {
  uint8_t Type;
  TBytes Body;
};
// Reads the 5-byte header (type, two version bytes, two length bytes) and steps over the body: for
// 15 03 03 00 02 02 46 the length is 2, the body is 02 46 and Pos moves to 7. Wire must hold whole
// records, as the body's range comes from the length field alone.
std::vector<TRecord> SplitRecords(const TBytes &Wire) {
  std::vector<TRecord> Out;
  size_t Pos = 0;
  while (Pos + 5 <= Wire.size()) {
    const size_t Length = (static_cast<size_t>(Wire[Pos + 3]) << 8) | Wire[Pos + 4];
    Out.push_back({Wire[Pos], TBytes(Wire.begin() + static_cast<std::ptrdiff_t>(Pos + 5),
                                     Wire.begin() + static_cast<std::ptrdiff_t>(Pos + 5 + Length))});
    Pos += 5 + Length;
  }
  return Out;
}

class ServerHandshakeLayerTest : public ::testing::Test {
 protected:
  // Making an RSA key is slow, so one certificate serves the whole suite. If it can't be made,
  // Certificate stays null and SetUp fails each test with a message.
  static void SetUpTestSuite() {
    Dir = new test::TToolDir();
    test::TTestPki Pki(*Dir);
    test::TCertPlan Plan;
    Plan.Subject = "/CN=server";
    Plan.KeyAlg = "rsa";
    if (!Pki.Make("server", Plan)) {
      return;
    }
    // The static pointer takes ownership; TearDownTestSuite deletes it.
    Certificate = TTlsCertificate::FromPem(Pki.Pem("server")).release();
    // The server needs the private key too, to sign its key exchange and to decrypt an RSA
    // premaster.
    Certificate->Key().ImportPEM(Dir->ReadText("server.key"));
  }
  static void TearDownTestSuite() {
    delete Certificate;
    Certificate = nullptr;
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override { ASSERT_NE(Certificate, nullptr) << "making the server certificate failed"; }

  // TServer: a server layer over a record layer with our certificate.
  struct TServer {
    // Options and the two extension lists come before Layer so that they outlive it. The
    // malformed-hello test changes Options after construction, so the layer must read them when
    // the hello arrives, not when it is built.
    TNvSecurityOptions Options;
    TTLSHelloExtensions ClientExtensions, ServerExtensions;
    std::unique_ptr<TRecordLayer> Layer;
    TRecordMessage In;
    TReceiveBuffer Out{16384};

    TServer() {
      Options.Entity = TNvSSLConnectionEnd::ceServer;
      Options.Protocols = TNvSSLProtocols::Range(P::spTls1, P::spTls12);
      // One suite with an ECDHE key exchange and one with RSA, so a hello's suite list decides
      // which path is taken.
      Options.CipherAlgorithms = {CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caRSA_AES_128_CBC_SHA};
      Options.ClientHelloExtensions = &ClientExtensions;
      Options.ServerHelloExtensions = &ServerExtensions;
      TTlsCertificate *Own = Certificate;
      // The handler lends the suite's certificate without giving it away; the suite still deletes
      // it.
      Layer = std::make_unique<TRecordLayer>(
          Options, ServerHandshakeLayerClass([Own](const TNvDistinguishedNameList *,
                                                   std::vector<TTlsCertificate *> &List) { List = {Own}; }));
    }
    // The cast holds because Layer is built with ServerHandshakeLayerClass.
    TServerHandshakeLayer &H() { return static_cast<TServerHandshakeLayer &>(Layer->HandshakeLayer()); }
    // Feed: the error the records raise (seSuccess when none).
    E Feed(const TBytes &Bytes) {
      try {
        test::Feed(*Layer, In, Out, Bytes);
      } catch (const ENvError &Error) {
        return Error.ErrorCode();
      }
      return E::seSuccess;
    }
    // Takes the output away, so each call returns just the records written since the last one.
    std::vector<TRecord> Written() { return SplitRecords(test::DrainPipe(*Layer)); }
  };

  static test::TToolDir *Dir;
  static TTlsCertificate *Certificate;
};

test::TToolDir *ServerHandshakeLayerTest::Dir = nullptr;
TTlsCertificate *ServerHandshakeLayerTest::Certificate = nullptr;

// Each case changes one valid hello, and the options where needed, and names both the error raised
// locally and the alert sent. A null Configure keeps TServer's settings.
TEST_F(ServerHandshakeLayerTest, MalformedOrUnacceptableHellosEarnTheirAlerts) {
  struct TCase {
    const char *Name;
    std::function<void(THello &)> Change;
    std::function<void(TNvSecurityOptions &)> Configure;
    E Error;
    TNvAlertDescription Alert;
  };
  using AD = TNvAlertDescription;
  // Well formed, so that its place in the block is the only fault: an identity list of 2 + 2 + 16
  // + 4 = 24 bytes, then a binder list of 2 + 1 + 32 = 35.
  const TBytes Psk =
      Extension(41, Cat({Len16(Cat({Len16(TBytes(16, 7)), Hex("00000000")})), Len16(Len8(TBytes(32, 9)))}));
  const std::vector<TCase> Cases = {
      {"version 2.0", [](THello &H) { H.Version = Hex("0200"); }, nullptr, E::seNotAgreeOnProtocol,
       AD::adProtocolVersion},
      {"a version below the enabled ones", [](THello &H) { H.Version = Hex("0301"); },
       [](TNvSecurityOptions &O) { O.Protocols = TNvSSLProtocols{P::spTls12}; }, E::seNotAgreeOnProtocol,
       AD::adProtocolVersion},
      {"a 33-byte session ID", [](THello &H) { H.SessionID = TBytes(33, 1); }, nullptr, E::seInvalidMessage,
       AD::adDecodeError},
      {"no cipher suites", [](THello &H) { H.Suites.clear(); }, nullptr, E::seInvalidMessage, AD::adDecodeError},
      {"an odd suite list", [](THello &H) { H.Suites = Hex("c02f00"); }, nullptr, E::seInvalidMessage,
       AD::adDecodeError},
      {"no compression methods", [](THello &H) { H.Compressions.clear(); }, nullptr, E::seInvalidMessage,
       AD::adDecodeError},
      {"four compression methods", [](THello &H) { H.Compressions = Hex("00010203"); }, nullptr, E::seInvalidMessage,
       AD::adDecodeError},
      {"no null compression", [](THello &H) { H.Compressions = Hex("01"); }, nullptr, E::seVerifyCompressAlgFailed,
       AD::adHandshakeFailure},
      {"an extension block longer than the hello",
       [](THello &H) {
         // What remains is 00 0a 00. The block's length correctly says 3, but an extension header
         // alone takes 4 bytes.
         H.Extensions.push_back(0);
         H.Extensions.resize(3);
       },
       nullptr, E::seInvalidMessage, AD::adDecodeError},
      {"pre_shared_key before another extension",
       [Psk](THello &H) {
         // pre_shared_key must come last, because its binders cover the hello up to themselves.
         H.Extensions = Cat({Psk, kEms});
       },
       nullptr, E::seInvalidMessage, AD::adIllegalParameter},
      {"only suites the server does not enable", [](THello &H) { H.Suites = Hex("009c 0035"); }, nullptr,
       E::seVerifyEncAlgFailed, AD::adHandshakeFailure},
      // SHA-256 and SHA-384 MAC suites are TLS 1.2 only.
      {"a TLS 1.1 hello with only a SHA-256 CBC suite",
       [](THello &H) {
         // The server is set to enable this very suite, so the hello's version is the only reason
         // left to refuse it. The SHA-384 case works the same way.
         H.Version = Hex("0302");
         H.Suites = Hex("003c");
       },
       [](TNvSecurityOptions &O) { O.CipherAlgorithms = {CA::caRSA_AES_128_CBC_SHA256}; }, E::seVerifyEncAlgFailed,
       AD::adHandshakeFailure},
      {"a TLS 1.0 hello with only a SHA-384 CBC suite",
       [](THello &H) {
         H.Version = Hex("0301");
         H.Suites = Hex("c028");
       },
       [](TNvSecurityOptions &O) { O.CipherAlgorithms = {CA::caECDHE_RSA_AES_256_CBC_SHA384}; },
       E::seVerifyEncAlgFailed, AD::adHandshakeFailure},
      {"an ECDHE suite without supported_groups",
       [](THello &H) {
         // Only kGroups is left out, while the default suite c02f still needs a curve.
         H.Extensions = Cat({kPointFormats, kSigAlgs, kEms, kRenegotiation});
       },
       nullptr, E::seMissingExtension, AD::adMissingExtension},
      {"renegotiation_info with data in a first hello",
       [](THello &H) {
         // The inner length 0c matches its 12 bytes, so the extension parses; it is refused
         // because a first hello has no earlier Finished to quote.
         H.Extensions = Cat({kGroups, kEms, Extension(0xff01, Cat({Hex("0c"), TBytes(12, 1)}))});
       },
       nullptr, E::seInvalidMessage, AD::adHandshakeFailure},
      {"supported_versions naming only a version this layer does not answer",
       [](THello &H) {
         // The list names only 0304 and replaces the version field, which still says 0303. The
         // options do enable TLS 1.3, but TServer passes no protocol service factory, unlike the
         // resumed-hello test.
         H.Extensions = Cat({kGroups, kSigAlgs, kEms, Extension(43, Hex("020304"))});
       },
       [](TNvSecurityOptions &O) { O.Protocols = TNvSSLProtocols::Range(P::spTls1, P::spTls13); },
       E::seNotAgreeOnProtocol, AD::adProtocolVersion},
      {"no extended master secret where it is required",
       [](THello &H) {
         H.Extensions = Cat({kGroups, kSigAlgs, kRenegotiation});
       },
       [](TNvSecurityOptions &O) { O.ExtendedMasterSecretMode = TNvExtendedMasterSecretMode::emsmRequire; },
       E::seExtendedMasterSecretModeRequired, AD::adHandshakeFailure},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServer Server;
    if (C.Configure) {
      C.Configure(Server.Options);
    }
    THello Hello;
    C.Change(Hello);
    EXPECT_EQ(Server.Feed(Hello.Record()), C.Error);
    const std::vector<TRecord> Written = Server.Written();
    ASSERT_FALSE(Written.empty());
    // The alert must be the last record written: type 21, level 2 (fatal), then the description.
    EXPECT_EQ(Written.back().Type, 21);
    EXPECT_EQ(Written.back().Body, (TBytes{2, static_cast<uint8_t>(C.Alert)}));
  }
}

TEST_F(ServerHandshakeLayerTest, ThePublishedResumedHelloResumesByItsBinder) {
  // RFC 8448 section 4: the resumed ClientHello, as its record, offering the ticket of
  // section 3; the application's decode event knows that ticket's session.
  const TBytes Published = Hex(
      "010001fc03031bc3ceb6bbe39cff938355b5a50adb6db21b7a6af649d7b4bc419d7876487d95000006130113031302010001cd0000000b00"
      "09000006736572766572ff01000100000a00140012001d00170018001901000101010201030104003300260024001d0020e4ffb68ac05f8d"
      "96c99da26698346c6be16482badddafe051a66b4f18d668f0b002a0000002b0003020304000d0020001e0403050306030203080408050806"
      "04010501060102010402050206020202002d00020101001c0002400100150057000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000002900dd00b800b22c035d829359ee5ff7af4ec900000000262a6494dc486d2c8a34cb33fa90bf1b0070ad3c498883c936"
      "7c09a2be785abc55cd226097a3a982117283f82a03a143efd3ff5dd36d64e861be7fd61d2827db279cce145077d454a3664d4e6da4d29ee0"
      "3725a6a4dafcd0fc67d2aea70529513e3da2677fa5906c5b3f7d8f92f228bda40dda721470f9fbf297b5aea617646fac5c03272e970727c6"
      "21a79141ef5f7de6505e5bfbc388e93343694093934ae4d357fad6aacb0021203add4fb2d8fdf822a0ca3cf7678ef5e88dae990141c5924d"
      "57bb6fa31b9e5f9d");
  // The message is 512 bytes and ends with pre_shared_key, which takes 4 + 221 = 225 and so starts
  // at 287. Its type, length, identity list length and identity length fill 8 bytes, putting the
  // ticket at 295; its length field, 00b2, is 178.
  const TBytes Ticket(Published.begin() + 295, Published.begin() + 295 + 178);
  struct TCase {
    const char *Name;
    size_t Changed;  // a byte of the public key changed: 0 for none
    E Error;
  };
  // The public key lies at bytes 105 to 136, so changing byte 120 leaves every length intact and
  // the hello still parses. Only the binder, computed over those bytes, can tell.
  const TCase Cases[] = {
      {"the published hello", 0, E::seSuccess},
      {"its key share changed under the binder", 120, E::seHashVerificationNotCorrespond},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSecurityOptions Options;
    TTLSHelloExtensions ClientExtensions, ServerExtensions;
    Options.Entity = TNvSSLConnectionEnd::ceServer;
    Options.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
    Options.CipherAlgorithms = {CA::caAES_128_GCM_SHA256};
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    bool Asked = false;
    // Valid is the answer to whether the ticket is known. The session must bring the suite, the
    // secret and the nonce, since the pre-shared key that checks the binder is derived from them.
    Options.OnDecodeTicket = [&](void *, TNvNewSessionTicket &Offered, TNvSSLSessionInfo &Session, bool &Valid) {
      Asked = true;
      Valid = Offered.Ticket == Ticket;
      Session.Protocol = P::spTls13;
      Session.CipherAlgorithm = CA::caAES_128_GCM_SHA256;
      Session.SetMasterSecret(Hex("7df9f22020c901f59ad28148a76191249b935bf89fe8c9656ec23231c28998f2"));
      Session.TicketNonce = Hex("0000");
    };
    TTlsCertificate *Own = Certificate;
    // The last argument lets this layer answer TLS 1.3.
    TRecordLayer Layer(Options, ServerHandshakeLayerClass([Own](const TNvDistinguishedNameList *,
                                                                std::vector<TTlsCertificate *> &List) { List = {Own}; },
                                                          nullptr, nullptr, TlsAllProtocolServiceFactory()));
    TBytes Hello = Published;
    if (C.Changed != 0) {
      Hello[C.Changed] ^= 1;
    }
    TRecordMessage In;
    TReceiveBuffer Out(16384);
    // The record header's length 0200 is 512, the size of the message; flipping a bit does not
    // change it.
    EXPECT_EQ(test::ErrorOf([&] { test::Feed(Layer, In, Out, Cat({Hex("1603010200"), Hello})); }), C.Error);
    // Asked holds in both cases, so the changed hello got as far as its ticket and failed on the
    // binder.
    EXPECT_TRUE(Asked);
    const std::vector<TRecord> Written = SplitRecords(test::DrainPipe(Layer));
    ASSERT_FALSE(Written.empty());
    if (C.Error != E::seSuccess) {
      EXPECT_EQ(Written.back().Body, (TBytes{2, static_cast<uint8_t>(TNvAlertDescription::adDecryptError)}));
      continue;
    }
    // The ServerHello selects identity 0, then (after the compatibility ChangeCipherSpec)
    // the encrypted flight has no Certificate: EncryptedExtensions and Finished only.
    ASSERT_EQ(Written[0].Type, 22);
    const std::string ServerHello = test::ToHex(std::span<const uint8_t>(Written[0].Body));
    // pre_shared_key (0029), length 0002, selected identity 0000.
    EXPECT_NE(ServerHello.find("002900020000"), std::string::npos) << ServerHello;
    ASSERT_GE(Written.size(), 3u);
    EXPECT_EQ(Written[1].Type, 20);
    // Counts the body bytes of the records after the ChangeCipherSpec. With this SHA-256 suite a
    // Finished in a record of its own takes 4 + 32 + 1 + 16 = 53.
    size_t Encrypted = 0;
    for (size_t I = 2; I < Written.size(); ++I) {
      EXPECT_EQ(Written[I].Type, 23);
      Encrypted += Written[I].Body.size();
    }
    // Two short messages, each record with its type byte and a 16-byte tag: far less than a
    // certificate and its signature.
    EXPECT_LT(Encrypted, 200u);
  }
}

TEST_F(ServerHandshakeLayerTest, ATicketResumesOnlyWithTheExtendedMasterSecret) {
  // The ticket of a session this process made; the ClientHello offers it with or without
  // extended_master_secret.
  TNvSSLSessionInfo Session;
  // Protocol and suite match what THello offers by default, so neither stands in the way of
  // resumption.
  Session.Protocol = P::spTls12;
  Session.CipherAlgorithm = CA::caECDHE_RSA_AES_128_GCM_SHA256;
  Session.SetMasterSecret(TBytes(48, 0x33));
  // Made with the process's ticket keys. TServer sets no decode event, so the server has to open
  // the ticket with those same keys.
  const auto Ticket = CreateNewSessionTicket(Session, 600, ProcessTicketKeys(), GetUnixTime());
  const TBytes TicketExtension = Extension(35, Ticket->Ticket);
  struct TCase {
    const char *Name;
    TBytes Extensions;
    bool Resumed;
  };
  const TCase Cases[] = {
      {"with extended master secret", Cat({kGroups, kSigAlgs, kEms, kRenegotiation, TicketExtension}), true},
      {"without it: a full handshake", Cat({kGroups, kSigAlgs, kRenegotiation, TicketExtension}), false},
      {"a tampered ticket: a full handshake",
       Cat({kGroups, kSigAlgs, kEms, kRenegotiation,
            Extension(35,
                      [&] {
                        // Works on a copy, so the other cases keep the good ticket. One flipped
                        // bit must make the server ignore the ticket, not fail the handshake.
                        TBytes T = Ticket->Ticket;
                        T[100] ^= 1;
                        return T;
                      }())}),
       false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServer Server;
    THello Hello;
    // A client offering a ticket sends a session ID of its own, so that the echo tells it whether
    // the server resumed.
    Hello.SessionID = TBytes(32, 0x44);
    Hello.Extensions = C.Extensions;
    ASSERT_EQ(Server.Feed(Hello.Record()), E::seSuccess);
    const std::vector<TRecord> Written = Server.Written();
    ASSERT_GE(Written.size(), 2u);
    // ServerHello: its session ID echoes the client's only when it resumes.
    const TBytes &ServerHello = Written[0].Body;
    ASSERT_EQ(ServerHello[0], 2);
    // The ID's length follows the 4-byte message header, 2 version bytes and 32 random bytes, at
    // offset 38.
    const uint8_t IdLength = ServerHello[4 + 2 + 32];
    EXPECT_EQ(IdLength, C.Resumed ? 32 : 0);
    EXPECT_EQ(Server.H().WasResumed(), false);  // not before the client's Finished
    if (C.Resumed) {
      // ServerHello, then straight to ChangeCipherSpec and the encrypted Finished.
      EXPECT_EQ(Written[1].Type, 20);
    } else {
      // The full flight follows: Certificate next.
      EXPECT_EQ(Written[1].Type, 22);
      // Handshake type 11 is Certificate.
      EXPECT_EQ(Written[1].Body[0], 11);
    }
  }
}

TEST_F(ServerHandshakeLayerTest, ABadRsaPremasterGetsNoAlertButARandomSecret) {
  // The premaster of an RSA key exchange must name the version of the ClientHello; one that
  // does not, or that does not decrypt, is replaced without a word (RFC 5246 section 7.4.7.1).
  const auto Premaster = [](uint8_t Major, uint8_t Minor) {
    // A premaster is two version bytes and 46 more; fixed filler makes the expected master secret
    // computable.
    TBytes P(48, 0x42);
    P[0] = Major;
    P[1] = Minor;
    return P;
  };
  struct TCase {
    const char *Name;
    TBytes Premaster;
    bool Garbage;  // not a PKCS#1 block at all
    // Whether the master secret must come from the client's premaster, rather than from a random
    // replacement.
    bool Kept;
  };
  // THello keeps its version 0303, so only the premaster starting 3, 3 matches; the one starting
  // 3, 1 has the right length but the wrong version.
  const TCase Cases[] = {
      {"the hello's version", Premaster(3, 3), false, true},
      {"the negotiated version, not the hello's", Premaster(3, 1), false, false},
      {"47 bytes", TBytes(47, 3), false, false},
      {"not decryptable", TBytes(), true, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServer Server;
    THello Hello;
    Hello.Suites = Hex("002f");  // RSA_AES_128_CBC_SHA
    // An RSA key exchange needs no curves. Leaving out kEms matters too: with it the master secret
    // would depend on a hash of the handshake, not on the two randoms used below.
    Hello.Extensions = Cat({kSigAlgs, kRenegotiation});
    ASSERT_EQ(Server.Feed(Hello.Record()), E::seSuccess);
    const std::vector<TRecord> Flight = Server.Written();
    ASSERT_FALSE(Flight.empty());
    // The server random follows the 4-byte message header and 2 version bytes: bytes 6 to 37.
    const TBytes ServerRandom(Flight[0].Body.begin() + 6, Flight[0].Body.begin() + 38);
    const TBytes Encrypted =
        C.Garbage ? TBytes(256, 0x13) : Certificate->Key().Encrypt(C.Premaster, TNvPaddingMode::pmPKCS2);
    const TBytes Body = Len16(Encrypted);
    const TBytes Message =
        Cat({{16, 0, static_cast<uint8_t>(Body.size() >> 8), static_cast<uint8_t>(Body.size())}, Body});
    const TBytes Record =
        Cat({{22, 3, 3, static_cast<uint8_t>(Message.size() >> 8), static_cast<uint8_t>(Message.size())}, Message});
    // All four cases must look the same from outside: no error, nothing written. A replaced secret
    // shows only later, when the Finished messages do not verify.
    EXPECT_EQ(Server.Feed(Record), E::seSuccess);
    EXPECT_TRUE(Server.Written().empty());  // no alert
    const TBytes Master = Server.H().Service().MasterSecret();
    // The master secret has its full 48 bytes even when the premaster did not decrypt.
    ASSERT_EQ(Master.size(), 48u);
    // The undecryptable case has no premaster to compare with, so its check ends at the size.
    if (!C.Premaster.empty()) {
      // The TLS 1.2 formula: the PRF over client random, then server random, in that order. The
      // result must equal the layer's secret exactly when the premaster was kept; for the 47-byte
      // one it must differ.
      const TBytes FromPremaster = test::TlsPrf(TNvHashAlgorithm::haSHA256, C.Premaster, "master secret",
                                                Cat({TBytes(32, 0x5A), ServerRandom}), 48);
      EXPECT_EQ(Master == FromPremaster, C.Kept);
    }
  }
}

}  // namespace
}  // namespace qn
