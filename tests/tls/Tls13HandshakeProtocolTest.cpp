// The TLS 1.3 protocol service between two ends that share a transcript: what the one side
// writes (Finished, CertificateVerify, Certificate, CertificateRequest) the other accepts,
// and each damage is refused with the alert RFC 8446 names for it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "keys/support/OpensslTool.h"
#include "tls/Tls13HandshakeProtocol.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using AD = TNvAlertDescription;
using CA = TNvSSLCipherAlgorithm;
using CE = TNvSSLConnectionEnd;
using E = TNvErrorCode;
using SS = TNvSSLSignatureScheme;

// TEnd: one side: a record layer whose test handshake layer owns a TLS 1.3 service.
struct TEnd {
  // Suite is put into the session by hand because no hellos are exchanged to negotiate it. It is
  // set before the service is made and decides the hash, and with it the length of Finished.
  explicit TEnd(CE Entity, CA Suite = CA::caAES_128_GCM_SHA256) {
    Options.Entity = Entity;
    Options.Protocols = TNvSSLProtocols{TNvSSLProtocol::spTls13};
    Layer = std::make_unique<TRecordLayer>(Options, test::TestLayerClass());
    Layer->HandshakeLayer().SessionInfo().CipherAlgorithm = Suite;
    Service = std::make_unique<TTls13HandshakeProtocol>(Layer->HandshakeLayer(), Entity);
  }
  // Alert: the error F raises, which must come with a fatal alert; the alert's description.
  std::pair<E, int> Alert(const std::function<void()> &F) {
    // Drops what earlier steps left in the pipe, so that the bytes read after F are F's own.
    DrainPipe();
    E Code = E::seSuccess;
    try {
      F();
    } catch (const ENvAlertError &Error) {
      Code = Error.ErrorCode();
    } catch (const ENvError &Error) {
      // An error that is not an alert error reports -1 at once, so a case that expects an alert
      // fails on it.
      return {Error.ErrorCode(), -1};
    }
    const TBytes Sent = DrainPipe();
    // An alert record has 7 bytes: type 21, two of version, two of length, then level and
    // description. For decode_error it is 15 03 03 00 02 02 32, and Sent[6] gives 50. If nothing
    // was sent, as on success, the alert is -1.
    if (Sent.size() < 7 || Sent[0] != 21 || Sent[5] != kAlertLevelFatal) {
      return {Code, -1};
    }
    return {Code, Sent[6]};
  }
  TBytes DrainPipe() { return test::DrainPipe(*Layer); }

  TNvSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  // Declared after Layer and so destroyed before it, since the service is built on the handshake
  // layer inside Layer.
  std::unique_ptr<TTls13HandshakeProtocol> Service;
};

// ThroughHandshakeSecrets: both ends hold the same hellos and the same shared secret.
void ThroughHandshakeSecrets(TEnd &Client, TEnd &Server) {
  // Two messages of 8 bytes, a type, the length 4 and four body bytes. They are far too short for
  // real hellos, but here they only feed the transcript, which has to be equal on both ends.
  const TBytes Hellos = test::Hex(
      "0100000403030000"
      "0200000403030000");
  for (TEnd *End : {&Client, &Server}) {
    // The transcript comes first because the traffic secrets are derived from its hash. The early
    // secret must then precede the handshake secret, which builds on it.
    End->Service->StoreNegotiationData(Hellos.data(), static_cast<Integer>(Hellos.size()));
    // The empty argument stands for a handshake without a pre-shared key.
    End->Service->MakeEarlySecret({});
    // A fixed value takes the place of the key share's result; both ends need the same one or no
    // Finished would match.
    End->Service->MakeHandshakeTrafficSecret(TBytes(32, 0x42));
  }
}

// Runs Write on a new message of the given type and reads the finished bytes back as a received
// message. The result's read position is at the start of the body, while Fragment() still counts
// from the four-byte header.
THandshakeMessage Written(const std::function<void(THandshakeMessage &)> &Write, TNvHandshakeType Type) {
  THandshakeMessage M;
  M.Init(Type);
  Write(M);
  M.Complete();
  return THandshakeMessage(M.ToBytes(), 0);
}

TEST(Tls13HandshakeProtocol, FinishedIsCheckedByLengthThenByValue) {
  struct TCase {
    const char *Name;
    std::function<void(TBytes &)> Damage;
    E Code;
    int Alert;
  };
  // A wrong length is a malformed message (decode_error), while a wrong value of the right length
  // is a failed check (decrypt_error). The undamaged case shows that the refusals come from the
  // damage.
  const TCase Cases[] = {
      {"as written", [](TBytes &) {}, E::seSuccess, -1},
      {"one byte short", [](TBytes &V) { V.pop_back(); }, E::seInvalidMessage, static_cast<int>(AD::adDecodeError)},
      {"one byte more", [](TBytes &V) { V.push_back(0); }, E::seInvalidMessage, static_cast<int>(AD::adDecodeError)},
      {"last byte changed", [](TBytes &V) { V.back() ^= 1; }, E::seHashVerificationNotCorrespond,
       static_cast<int>(AD::adDecryptError)},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The two suites use SHA-256 and SHA-384, so Finished is 32 or 48 bytes and the accepted
    // length has to follow the suite.
    for (const CA Suite : {CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384}) {
      // Both ends are new for every run, so an alert raised by one damage cannot influence the
      // next.
      TEnd Client(CE::ceClient, Suite);
      TEnd Server(CE::ceServer, Suite);
      ThroughHandshakeSecrets(Client, Server);
      THandshakeMessage M =
          Written([&](THandshakeMessage &W) { Server.Service->WriteFinishedMessage(W); }, TNvHandshakeType::htFinished);
      TBytes Value = M.Read(M.RestCount());
      EXPECT_EQ(Value.size(), Suite == CA::caAES_256_GCM_SHA384 ? 48u : 32u);
      C.Damage(Value);
      const auto [Code, Alert] =
          Client.Alert([&] { Client.Service->VerifyFinishedMessage(Value, 0, static_cast<Integer>(Value.size())); });
      EXPECT_EQ(Code, C.Code);
      EXPECT_EQ(Alert, C.Alert);
    }
  }
}

TEST(Tls13HandshakeProtocol, EachSideFinishesWithItsOwnSecret) {
  // The client's Finished is not the server's: a reflected Finished fails.
  TEnd Client(CE::ceClient);
  TEnd Server(CE::ceServer);
  ThroughHandshakeSecrets(Client, Server);
  THandshakeMessage Own =
      Written([&](THandshakeMessage &W) { Client.Service->WriteFinishedMessage(W); }, TNvHandshakeType::htFinished);
  const TBytes Value = Own.Read(Own.RestCount());
  // The value has the right length of 32 bytes, so the refusal comes from the comparison: the
  // client checks against the server's secret, not its own.
  const auto [Code, Alert] =
      Client.Alert([&] { Client.Service->VerifyFinishedMessage(Value, 0, static_cast<Integer>(Value.size())); });
  EXPECT_EQ(Code, E::seHashVerificationNotCorrespond);
  EXPECT_EQ(Alert, static_cast<int>(AD::adDecryptError));
}

// Makes an RSA, a P-256 and an Ed25519 key with self-signed certificates once for the whole suite.
// The tests load them from the directory in two roles, Own with the private key for the signer and
// Peer without it for the checker.
class Tls13CertificateVerify : public ::testing::Test {
 protected:
  // A failed command is recorded in Ready and not asserted here; SetUp then reports it for every
  // test.
  static void SetUpTestSuite() {
    Dir = new test::TToolDir();
    // -nodes leaves the private key unencrypted, so that no command waits for a passphrase.
    const std::string Req = "openssl req -x509 -nodes -days 2 -subj /CN=peer ";
    Ready = Dir->Run(Req + "-newkey rsa:2048 -keyout rsa.key -out rsa.pem") &&
            Dir->Run(Req + "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout ec.key -out ec.pem") &&
            Dir->Run(Req + "-newkey ed25519 -keyout ed.key -out ed.pem");
    for (const char *Name : {"rsa", "ec", "ed"}) {
      // ImportPrivateKeyInfo is given the key as unencrypted PKCS#8 in DER, so each PEM key is
      // converted. After a failure Ready stops the remaining commands from running.
      Ready = Ready && Dir->Run(std::string("openssl pkcs8 -topk8 -nocrypt -in ") + Name + ".key -outform DER -out " +
                                Name + ".der");
    }
  }
  static void TearDownTestSuite() {
    // The directory is needed until the last test of the suite has run, hence the plain static
    // pointer freed here and not in a per-test TearDown.
    delete Dir;
    Dir = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so Own and Peer are not called
  // without their files.
  void SetUp() override { ASSERT_TRUE(Ready) << "the openssl tool made no test keys"; }
  // The signer's view: the certificate with its private key imported into it.
  static std::unique_ptr<TTlsCertificate> Own(const std::string &Name) {
    auto Certificate = TTlsCertificate::FromPem(Dir->ReadText(Name + ".pem"));
    Certificate->Key().ImportPrivateKeyInfo(Dir->ReadBytes(Name + ".der"));
    return Certificate;
  }
  // The other side's view: the public certificate alone, as it would arrive in a Certificate
  // message.
  static std::unique_ptr<TTlsCertificate> Peer(const std::string &Name) {
    return TTlsCertificate::FromPem(Dir->ReadText(Name + ".pem"));
  }
  static test::TToolDir *Dir;
  static bool Ready;
};

test::TToolDir *Tls13CertificateVerify::Dir = nullptr;
// Stays false unless every openssl command succeeds.
bool Tls13CertificateVerify::Ready = false;

TEST_F(Tls13CertificateVerify, WhatOneSideSignsTheOtherAccepts) {
  struct TCase {
    const char *Key;
    SS Scheme;
  };
  // The scheme is not passed to the writer; it has to pick the expected one from the kind of key.
  const TCase Cases[] = {
      {"rsa", SS::ssRSA_PSS_RSAE_SHA256}, {"ec", SS::ssECDSA_SECP256r1_SHA256}, {"ed", SS::ssEd25519}};
  for (const TCase &C : Cases) {
    // Both directions are tried because TLS 1.3 signs different context strings for server and
    // client.
    for (const CE Signer : {CE::ceServer, CE::ceClient}) {
      SCOPED_TRACE(std::string(C.Key) + (Signer == CE::ceServer ? " by the server" : " by the client"));
      TEnd Signing(Signer);
      TEnd Checking(Signer == CE::ceServer ? CE::ceClient : CE::ceServer);
      ThroughHandshakeSecrets(Signing, Checking);
      auto Certificate = Own(C.Key);
      THandshakeMessage M =
          Written([&](THandshakeMessage &W) { Signing.Service->WriteCertificateVerifyMessage(W, *Certificate); },
                  TNvHandshakeType::htCertificateVerify);
      // Bytes 4 and 5 follow the header and hold the scheme, 08 04 for RSA-PSS with SHA-256.
      // Looking at them through Fragment() leaves the read position alone, so
      // VerifyCertificateMessage still starts at the scheme.
      EXPECT_EQ(TCipherSuites::ToSignatureScheme(static_cast<Word>((M.Fragment()[4] << 8) | M.Fragment()[5])),
                C.Scheme);
      auto Remote = Peer(C.Key);
      const auto [Code, Alert] = Checking.Alert([&] { Checking.Service->VerifyCertificateMessage(M, Remote.get()); });
      EXPECT_EQ(Code, E::seSuccess);
      EXPECT_EQ(Alert, -1);
    }
  }
}

// CertificateVerifyBody: scheme code, then the signature with its 16-bit length.
THandshakeMessage CertificateVerifyBody(Word Scheme, const TBytes &Signature) {
  // Going through Written gives the message lengths that fit the damaged parts. An empty signature
  // leaves a body of 4 bytes, the scheme and a length of zero, so the refusal is about the
  // signature and not the framing.
  return Written(
      [&](THandshakeMessage &W) {
        W.WriteInt16(Scheme);
        W.WriteBuf16(Signature);
      },
      TNvHandshakeType::htCertificateVerify);
}

TEST_F(Tls13CertificateVerify, AWrongSchemeOrSignatureIsRefused) {
  struct TCase {
    const char *Name;
    const char *Key;
    // Gets both parts by reference and may change either; the message is rebuilt from them
    // afterwards.
    std::function<void(Word &Scheme, TBytes &Signature)> Damage;
    // The side that verifies. The server always signs, so a server here tests the signature
    // against the wrong context string.
    CE Checker;
    E Code;
    AD Alert;
  };
  // Makes a damage that replaces the scheme and leaves the signature intact. Code is captured by
  // value because the inner lambda outlives this call.
  const auto Scheme = [](Word Code) { return [Code](Word &S, TBytes &) { S = Code; }; };
  // The expected alert depends on the reason: SHA-1 schemes give insufficient_security, a scheme
  // barred from TLS 1.3 illegal_parameter, one that does not fit the key decrypt_error. For the
  // changed ECDSA byte, a 70-byte signature with two 32-byte integers has index 35 as the last
  // byte of the first one, so the DER stays readable and only the number changes.
  const TCase Cases[] = {
      {"rsa_pkcs1_sha1", "rsa", Scheme(0x0201), CE::ceClient, E::seInvalidHashAlgorithm, AD::adInsufficientSecurity},
      {"ecdsa_sha1", "ec", Scheme(0x0203), CE::ceClient, E::seInvalidHashAlgorithm, AD::adInsufficientSecurity},
      {"rsa_pkcs1_sha256, which TLS 1.3 does not sign with", "rsa", Scheme(0x0401), CE::ceClient,
       E::seInvalidSignatureSchemeAlgorithm, AD::adIllegalParameter},
      {"the scheme of another curve", "ec", Scheme(0x0503), CE::ceClient,
       E::seCertificateNotCorrespondToRequiredSignatureAlgorithms, AD::adDecryptError},
      {"Ed25519 named for an EC key", "ec", Scheme(0x0807), CE::ceClient,
       E::seCertificateNotCorrespondToRequiredSignatureAlgorithms, AD::adDecryptError},
      {"ECDSA named for an Ed25519 key", "ed", Scheme(0x0403), CE::ceClient,
       E::seCertificateNotCorrespondToRequiredSignatureAlgorithms, AD::adDecryptError},
      {"an unknown scheme", "rsa", Scheme(0xFEFE), CE::ceClient, E::seInvalidSignatureSchemeAlgorithm,
       AD::adDecryptError},
      {"a changed signature byte", "ec", [](Word &, TBytes &S) { S[S.size() / 2] ^= 0x10; }, CE::ceClient,
       E::seHashVerificationNotCorrespond, AD::adDecryptError},
      {"a changed Ed25519 signature byte", "ed", [](Word &, TBytes &S) { S[3] ^= 0x01; }, CE::ceClient,
       E::seHashVerificationNotCorrespond, AD::adDecryptError},
      {"an empty signature", "rsa", [](Word &, TBytes &S) { S.clear(); }, CE::ceClient, E::seInvalidMessage,
       AD::adDecodeError},
      {"the server's signature taken as the client's", "rsa", [](Word &, TBytes &) {}, CE::ceServer,
       E::seHashVerificationNotCorrespond, AD::adDecryptError},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TEnd Server(CE::ceServer);
    TEnd Checking(C.Checker);
    // Both ends share one transcript, so the signed content agrees and the damage or the checker's
    // role is the sole cause of a refusal.
    ThroughHandshakeSecrets(Server, Checking);
    auto Certificate = Own(C.Key);
    THandshakeMessage M =
        Written([&](THandshakeMessage &W) { Server.Service->WriteCertificateVerifyMessage(W, *Certificate); },
                TNvHandshakeType::htCertificateVerify);
    Word Code = M.ReadInt16();
    // The inner ReadInt16 takes the signature length that follows the scheme, the outer Read that
    // many bytes.
    TBytes Signature = M.Read(M.ReadInt16());
    C.Damage(Code, Signature);
    THandshakeMessage Damaged = CertificateVerifyBody(Code, Signature);
    auto Remote = Peer(C.Key);
    const auto [Error, Alert] =
        Checking.Alert([&] { Checking.Service->VerifyCertificateMessage(Damaged, Remote.get()); });
    EXPECT_EQ(Error, C.Code);
    EXPECT_EQ(Alert, static_cast<int>(C.Alert));
  }
}

TEST(Tls13HandshakeProtocol, CertificateCarriesTheRequestContext) {
  // The client answers a CertificateRequest with its context; the server takes only that.
  TEnd Client(CE::ceClient);
  TEnd Server(CE::ceServer);
  // Making the request also leaves the random context in the server's service, against which it
  // later checks the answer. The null argument gives no names of authorities.
  THandshakeMessage Request =
      Written([&](THandshakeMessage &W) { Server.Service->MakeCertificateRequestMessage(W, nullptr); },
              TNvHandshakeType::htCertificateRequest);
  // Byte 4 is the length of the context and the context starts at byte 5.
  const TBytes Context(Request.Fragment() + 5, Request.Fragment() + 5 + Request.Fragment()[4]);
  EXPECT_EQ(Context.size(), 16u);
  // Parsing keeps the context in the client's service, and WriteCertificateMessage then repeats it
  // in the answer. Without this step the server would refuse the answer.
  auto Names = Client.Service->ParseCertificateRequestMessage(Request);
  ASSERT_NE(Names, nullptr);  // an empty list still asks the application for a certificate
  EXPECT_EQ(Names->Count(), 0u);
  // Each entry is a five-byte DER sequence holding one small integer. These are no certificates,
  // but the message code hands the bytes through without decoding them.
  const std::vector<TBytes> Chain = {test::Hex("3003020101"), test::Hex("3003020102")};
  THandshakeMessage Answer = Written([&](THandshakeMessage &W) { Client.Service->WriteCertificateMessage(W, &Chain); },
                                     TNvHandshakeType::htCertificate);
  // Reading moves a message's position, so a copy is read and Answer stays as written for the
  // damages below.
  THandshakeMessage Copy(Answer.ToBytes(), 0);
  EXPECT_EQ(Server.Service->ReadCertificateMessage(Copy), Chain);

  struct TCase {
    const char *Name;
    std::function<void(TBytes &Wire)> Damage;  // the wire form: header, context, list
  };
  // Offsets in the wire form: header 0 to 3, context length 4, context 5 to 20, list length 21 to
  // 23, first entry's length 24 to 26. Removing the context therefore erases 17 bytes (4 to 20)
  // and puts back a single zero length. The last case turns the entry length from 5 into 0x40 =
  // 64.
  const TCase Cases[] = {
      {"another context", [](TBytes &W) { W[5] ^= 1; }},
      {"no context",
       [](TBytes &W) {
         W.erase(W.begin() + 4, W.begin() + 21);
         W.insert(W.begin() + 4, 0);
       }},
      {"list longer than the body", [](TBytes &W) { W[23] = static_cast<uint8_t>(W[23] + 1); }},
      {"entry longer than the list", [](TBytes &W) { W[26] = 0x40; }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBytes Wire = Answer.ToBytes();
    C.Damage(Wire);
    // The header length is set again after the damage, as a body without context is 16 bytes
    // shorter. Otherwise the framing could be refused before the damaged field is looked at.
    const size_t Body = Wire.size() - 4;
    Wire[1] = static_cast<uint8_t>(Body >> 16);
    Wire[2] = static_cast<uint8_t>(Body >> 8);
    Wire[3] = static_cast<uint8_t>(Body);
    THandshakeMessage Damaged(Wire, 0);
    // The same server is used throughout, so its context has to survive both the accepted answer
    // and the refused ones; Alert clears the earlier alert from the pipe.
    const auto [Error, Alert] = Server.Alert([&] { Server.Service->ReadCertificateMessage(Damaged); });
    EXPECT_EQ(Error, E::seInvalidMessage);
    EXPECT_EQ(Alert, static_cast<int>(AD::adDecodeError));
  }
}

TEST(Tls13HandshakeProtocol, TicketsAreKeptWithTheResumptionSecret) {
  TEnd Client(CE::ceClient);
  TEnd Server(CE::ceServer);
  ThroughHandshakeSecrets(Client, Server);
  for (TEnd *End : {&Client, &Server}) {
    // The order matters: the resumption secret is derived from the master secret, which the key
    // schedule reaches with the application traffic secrets.
    End->Service->MakeApplicationTrafficSecret();
    End->Service->MakeResumptionMasterSecret();
  }
  // Writes a NewSessionTicket: lifetime, age_add, nonce with an 8-bit length, ticket with a 16-bit
  // length. Tail is the extension block including its own length, added raw so that a case can
  // make it malformed.
  const auto Ticket = [](uint32_t Lifetime, const TBytes &Tail) {
    return Written(
        [&](THandshakeMessage &W) {
          W.WriteInt32(Lifetime);
          W.WriteInt32(0x01020304);
          W.WriteBuf8(test::Hex("00"));
          W.WriteBuf16(test::Hex("aabbccdd"));
          W.WriteBuf0(Tail);
        },
        TNvHandshakeType::htNewSessionTicket);
  };
  TNvSSLSessionInfo Session;
  THandshakeMessage Week = Ticket(3600, test::Hex("0000"));
  Client.Service->ParseNewSessionTicketMessage(Week, Session);
  // RFC 8446 section 4.6.1: a ticket is never kept for longer than seven days.
  THandshakeMessage Month = Ticket(30 * 86400, test::Hex("0004002a0000"));
  // This ticket's tail is a 4-byte block with one extension, type 0x002a (early_data) and length
  // 0.
  Client.Service->ParseNewSessionTicketMessage(Month, Session);
  ASSERT_EQ(Session.NewSessionTickets().Count(), 2);
  EXPECT_EQ(Session.NewSessionTickets().NewSessionTicket(0).Lifetime, 3600u);
  // 30 days are 2592000 seconds; what is kept is 7 * 86400 = 604800. The first ticket's 3600 is
  // below the limit and stays.
  EXPECT_EQ(Session.NewSessionTickets().NewSessionTicket(1).Lifetime, 604800u);
  EXPECT_EQ(Session.NewSessionTickets().NewSessionTicket(1).AgeAdd, 0x01020304u);
  EXPECT_TRUE(Session.Initialized());
  // The session's master secret is the resumption secret, from which a later handshake derives the
  // ticket's PSK.
  EXPECT_EQ(Session.MasterSecret(), Client.Service->Schedule().ResumptionMasterSecret());
  // Both ends agree on the resumption secret, so the ticket's PSK is the same on both.
  EXPECT_EQ(Client.Service->Schedule().ResumptionMasterSecret(), Server.Service->Schedule().ResumptionMasterSecret());

  // A server that sends ticket after ticket does not make the session grow without end.
  for (int I = 0; I < 20; ++I) {
    THandshakeMessage More = Ticket(3600, test::Hex("0000"));
    Client.Service->ParseNewSessionTicketMessage(More, Session);
  }
  // 22 tickets have been parsed into this session by now, and it holds no more than 8.
  EXPECT_EQ(Session.NewSessionTickets().Count(), 8);

  // Three broken extension blocks: no length at all, half of the 16-bit length, and a length of 5
  // with 4 bytes behind it.
  for (const TBytes &Tail : {TBytes{}, test::Hex("00"), test::Hex("0005002a0000")}) {
    SCOPED_TRACE(Tail.size());
    THandshakeMessage Broken = Ticket(3600, Tail);
    // A new session for each case, so a count of zero proves that the refused ticket was not
    // stored.
    TNvSSLSessionInfo Other;
    const auto [Error, Alert] = Client.Alert([&] { Client.Service->ParseNewSessionTicketMessage(Broken, Other); });
    EXPECT_EQ(Error, E::seInvalidMessage);
    EXPECT_EQ(Alert, static_cast<int>(AD::adDecodeError));
    EXPECT_EQ(Other.NewSessionTickets().Count(), 0);
  }
}

TEST(Tls13HandshakeProtocol, AWarningAlertEndsATls13Connection) {
  struct TCase {
    TNvSSLProtocol Protocol;
    uint8_t Description;
    E Result;
  };
  // Under TLS 1.3 the level is ignored and an error alert ends the connection even as a warning;
  // user_canceled is the exception. Under TLS 1.2 the same handshake_failure warning is let
  // through.
  const TCase Cases[] = {
      {TNvSSLProtocol::spTls13, static_cast<uint8_t>(AD::adHandshakeFailure), E::seFailureAlert},
      {TNvSSLProtocol::spTls13, static_cast<uint8_t>(AD::adBadCertificate), E::seFailureAlert},
      {TNvSSLProtocol::spTls13, static_cast<uint8_t>(AD::adUserCanceled), E::seSuccess},
      {TNvSSLProtocol::spTls12, static_cast<uint8_t>(AD::adHandshakeFailure), E::seSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Description));
    TNvSecurityOptions Options;
    // No hello is processed, so the single enabled version is what tells the record layer which
    // rule to follow.
    Options.Protocols = TNvSSLProtocols{C.Protocol};
    TRecordLayer Layer(Options, test::TestLayerClass());
    TRecordMessage In;
    TReceiveBuffer Out(1 << 12);
    // A complete plaintext record: type 21, version 3.3, length 2, then level and description. TLS
    // 1.3 records also carry 3.3, so both versions can use the same bytes.
    const TBytes Warning = {21, 3, 3, 0, 2, kAlertLevelWarning, C.Description};
    EXPECT_EQ(test::ErrorOf([&] { test::Feed(Layer, In, Out, Warning); }), C.Result);
  }
}

TEST(Tls13HandshakeProtocol, RecordKeysOfOneSideAreTheOtherSidesPeerKeys) {
  TEnd Client(CE::ceClient, CA::caCHACHA20_POLY1305_SHA256);
  TEnd Server(CE::ceServer, CA::caCHACHA20_POLY1305_SHA256);
  ThroughHandshakeSecrets(Client, Server);
  const TCipherDefinition &Definition = CipherDefinition(CA::caCHACHA20_POLY1305_SHA256);
  // At this point the handshake secrets are the latest, so these keys come from them. cpBoth
  // prepares the sending and the receiving direction together.
  auto C = Client.Service->InitializeCipherSuite(Definition, TCipherPart::cpBoth);
  auto S = Server.Service->InitializeCipherSuite(Definition, TCipherPart::cpBoth);
  EXPECT_EQ(C->LocalIV, S->RemoteIV);
  EXPECT_EQ(C->RemoteIV, S->LocalIV);
  // Each direction has its own secret; equal values here would let the checks above pass even with
  // the directions mixed up.
  EXPECT_NE(C->LocalIV, C->RemoteIV);
  EXPECT_EQ(C->LocalIV.size(), 12u);
  // One direction only, after a key update of that direction.
  Client.Service->MakeApplicationTrafficSecret();
  Server.Service->MakeApplicationTrafficSecret();
  // Taken before the update, since the IV is derived from the secret in force at the time of the
  // call.
  auto Before = Client.Service->InitializeCipherSuite(Definition, TCipherPart::cpRemote);
  // The server's secret protects what the client receives, hence cpRemote at the client and
  // cpLocal at the server. Both ends must take the step, or the server would write with keys the
  // client does not have.
  Client.Service->UpdateServerApplicationTrafficSecret();
  Server.Service->UpdateServerApplicationTrafficSecret();
  auto After = Client.Service->InitializeCipherSuite(Definition, TCipherPart::cpRemote);
  auto ServerAfter = Server.Service->InitializeCipherSuite(Definition, TCipherPart::cpLocal);
  // With cpRemote alone the sending half is not built, so a key update in one direction brings no
  // new encryptor for the other.
  EXPECT_EQ(After->Encryptor, nullptr);
  EXPECT_NE(Before->RemoteIV, After->RemoteIV);
  EXPECT_EQ(After->RemoteIV, ServerAfter->LocalIV);
  // A suite that is not AEAD has no TLS 1.3 keys.
  EXPECT_EQ(test::ErrorOf([&] {
              Client.Service->InitializeCipherSuite(CipherDefinition(CA::caECDHE_RSA_AES_128_CBC_SHA),
                                                    TCipherPart::cpBoth);
            }),
            E::seInvalidInputArgs);
}

}  // namespace
}  // namespace qn
