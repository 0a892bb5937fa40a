// The handshake layer base: reassembly and ordering of handshake messages, ChangeCipherSpec
// and KeyUpdate, version switches, the transcript, and the shared message bodies.
#include <gtest/gtest.h>

#include "asn1/X509Names.h"
#include "crypto/Hashes.h"
#include "tls/HandshakeLayer.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using E = TNvErrorCode;
using HT = TNvHandshakeType;
using P = TNvSSLProtocol;
using CA = TNvSSLCipherAlgorithm;

// One end of a connection without a socket: bytes go in through Feed and what the layer writes
// comes out through Drain. Options stands before Layer because members are destroyed in reverse
// order and the layer still reads the options after it is built, as the Finished test shows.
struct TPeer {
  TNvSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  TReceiveBuffer Out{16384};

  explicit TPeer(TNvSSLProtocols Protocols = TNvSSLProtocols{P::spTls12},
                 TNvSSLConnectionEnd Entity = TNvSSLConnectionEnd::ceClient) {
    // The protocols and the side must be set before the record layer is created, since its
    // constructor already works with the options.
    Options.Protocols = Protocols;
    Options.Entity = Entity;
    Layer = std::make_unique<TRecordLayer>(Options, test::TestLayerClass());
  }
  test::TTestHandshakeLayer &H() { return test::TestLayer(*Layer); }
  Integer Feed(const TBytes &B) { return test::Feed(*Layer, In, Out, B); }
  TBytes Drain() { return test::DrainPipe(*Layer); }
};

// Record: a plaintext record of Type holding Hex.
TBytes Record(uint8_t Type, const TBytes &Body) {
  // The header is the content type, the version bytes 3 3 and a 16-bit length, so Record(20, {1})
  // gives 14 0303 0001 01. The version is the same for peers set up for TLS 1.0 or 1.3.
  TBytes R = {Type, 3, 3, static_cast<uint8_t>(Body.size() >> 8), static_cast<uint8_t>(Body.size())};
  R.insert(R.end(), Body.begin(), Body.end());
  return R;
}
TBytes Handshake(const TBytes &Body) { return Record(22, Body); }

TBytes Message(HT Type, size_t BodyLength, uint8_t Fill = 0xAB) {
  // The result is four bytes longer than BodyLength. A certificate of 1000 gives 0b 0003e8 and
  // 1004 bytes in total, which the lengths in the tests below rely on.
  TBytes M = {static_cast<uint8_t>(Type), static_cast<uint8_t>(BodyLength >> 16), static_cast<uint8_t>(BodyLength >> 8),
              static_cast<uint8_t>(BodyLength)};
  M.insert(M.end(), BodyLength, Fill);
  return M;
}

TBytes Cat(std::initializer_list<TBytes> Parts) {
  TBytes R;
  for (const TBytes &P : Parts) {
    R.insert(R.end(), P.begin(), P.end());
  }
  return R;
}

TBytes Slice(const TBytes &B, size_t From, size_t To) {
  // The range is half open, so two slices that share a boundary join without a gap. From and To
  // must lie within B, as nothing checks them.
  return TBytes(B.begin() + static_cast<std::ptrdiff_t>(From), B.begin() + static_cast<std::ptrdiff_t>(To));
}

TEST(HandshakeLayer, ATls13FinishedMaySpanRecordsButMustEndOne) {
  struct TCase {
    const char *Name;
    std::vector<TBytes> Records;
    E Expected;
    size_t Processed;
  };
  const TBytes Cert = Message(HT::htCertificate, 20);
  const TBytes Finished = Message(HT::htFinished, 32);
  const TBytes KeyUpdate = Message(HT::htKeyUpdate, 1, 0);
  // Under TLS 1.3 the keys change after these messages, so nothing may follow them in the same
  // record. The refusal comes before the message is handed on, hence 0 processed. In the split row
  // the first record ends with 6 bytes of the Finished, its header and two more, and the remaining
  // 30 arrive alone.
  const TCase Cases[] = {
      {"a Finished after carried bytes",
       {Slice(Cert, 0, 5), Cat({Slice(Cert, 5, Cert.size()), Finished})},
       E::seSuccess,
       2},
      {"a Finished split over two records",
       {Cat({Cert, Slice(Finished, 0, 6)}), Slice(Finished, 6, Finished.size())},
       E::seSuccess,
       2},
      {"a Finished with a message after it", {Cat({Finished, Cert})}, E::seUnexpectedPacketType, 0},
      {"a KeyUpdate with a message after it", {Cat({KeyUpdate, Cert})}, E::seUnexpectedPacketType, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPeer Peer(TNvSSLProtocols{P::spTls13});
    // The peer has to be switched to TLS 1.3 before it is fed, because the bytes of the first row
    // are refused under TLS 1.2 in the next order test.
    Peer.H().SelectProtocol(P::spTls13);
    ASSERT_EQ(Peer.H().GetProtocol(), P::spTls13);
    TNvErrorCode Got = E::seSuccess;
    for (const TBytes &R : C.Records) {
      Got = test::ErrorOf([&] { Peer.Feed(Handshake(R)); });
      // Feeding stops at the first error so that a later record can't overwrite Got with a
      // success.
      if (Got != E::seSuccess) {
        break;
      }
    }
    EXPECT_EQ(Got, C.Expected);
    EXPECT_EQ(Peer.H().Received.size(), C.Processed);
  }
}

TEST(HandshakeLayer, AMessageSplitOverThreeRecordsIsReassembled) {
  TPeer C;
  const TBytes Cert = Message(HT::htCertificate, 1000);
  // Two bytes are less than a message header, so the layer doesn't yet know the length it is
  // waiting for and can only keep them.
  EXPECT_EQ(C.Feed(Handshake(Slice(Cert, 0, 2))), kRecordsHandled);
  EXPECT_EQ(C.H().CarriedOverCount(), 2);
  C.Feed(Handshake(Slice(Cert, 2, 600)));
  // The carried count is the total so far, 2 + 598, and not the size of the last piece.
  EXPECT_EQ(C.H().CarriedOverCount(), 600);
  EXPECT_TRUE(C.H().Received.empty());
  C.Feed(Handshake(Slice(Cert, 600, Cert.size())));
  ASSERT_EQ(C.H().Received.size(), 1u);
  EXPECT_EQ(C.H().Received[0].Wire, Cert);
  EXPECT_EQ(C.H().CarriedOverCount(), 0);
  EXPECT_EQ(C.H().State(), HT::htCertificate);
  // The transcript takes in the whole message with its header, 1004 bytes, and none of the record
  // headers that split it.
  EXPECT_EQ(C.H().Service().TranscriptLength(), static_cast<Integer>(Cert.size()));
}

TEST(HandshakeLayer, MessageOrderWithinRecords) {
  struct TCase {
    const char *Name;
    std::vector<TBytes> Records;
    E Expected;
    size_t Processed;
  };
  const TBytes Cert = Message(HT::htCertificate, 20);
  const TBytes Done = Message(HT::htServerHelloDone, 0);
  const TBytes Hello = Message(HT::htServerHello, 40);
  const TBytes Finished = Message(HT::htFinished, 12);
  // Under TLS 1.2 a ServerHello must be the first thing in its record and a Finished must have a
  // record to itself up to its own end. Processed counts the messages accepted before the
  // offending one: a Finished followed by a ServerHello gives 1, since the Finished came first and
  // was fine.
  const TCase Cases[] = {
      {"two certificates in one record", {Cat({Cert, Cert, Done})}, E::seSuccess, 3},
      {"a ServerHello first in its record", {Cat({Hello, Cert})}, E::seSuccess, 2},
      {"a Finished followed by a ServerHello", {Cat({Finished, Hello})}, E::seUnexpectedPacketType, 1},
      {"a ServerHello in the middle of a record", {Cat({Cert, Hello})}, E::seUnexpectedPacketType, 1},
      {"a ServerHello that completes carried bytes",
       {Slice(Hello, 0, 10), Slice(Hello, 10, Hello.size())},
       E::seUnexpectedPacketType,
       0},
      {"a Finished after carried bytes",
       {Slice(Cert, 0, 5), Cat({Slice(Cert, 5, Cert.size()), Finished})},
       E::seUnexpectedPacketType,
       1},
      {"a Finished of its own record", {Cert, Finished}, E::seSuccess, 2},
      {"a KeyUpdate after another message",
       {Cat({Cert, Message(HT::htKeyUpdate, 1, 0)})},
       E::seUnexpectedPacketType,
       1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPeer Peer;
    TNvErrorCode Got = E::seSuccess;
    for (const TBytes &R : C.Records) {
      Got = test::ErrorOf([&] { Peer.Feed(Handshake(R)); });
      if (Got != E::seSuccess) {
        break;
      }
    }
    EXPECT_EQ(Got, C.Expected);
    EXPECT_EQ(Peer.H().Received.size(), C.Processed);
    if (C.Expected != E::seSuccess) {
      // This is a plaintext alert record: type 21, version 0303, length 2, then level 2 (fatal)
      // and 0a, unexpected_message. The alert is queued for the peer as well as the error being
      // raised.
      EXPECT_EQ(ToHex(Peer.Drain()), "1503030002020a");
    }
  }
}

TEST(HandshakeLayer, MalformedRecordsForTheHandshakeLayer) {
  struct TCase {
    const char *Name;
    TBytes Record;
    E Expected;
    const char *Alert;
  };
  // The alerts end in 32, which is decode_error, or in 0a when a well-formed ChangeCipherSpec
  // comes at the wrong time. The last row announces ffffff = 16777215 bytes and is refused on its
  // header, with no waiting for the rest.
  const TCase Cases[] = {
      {"an empty handshake record", Handshake({}), E::seInvalidMessage, "15030300020232"},
      {"a ChangeCipherSpec of two bytes", Record(20, {1, 1}), E::seInvalidMessage, "15030300020232"},
      {"a ChangeCipherSpec byte 2", Record(20, {2}), E::seInvalidMessage, "15030300020232"},
      {"a ChangeCipherSpec before the server's hello is done", Record(20, {1}), E::seUnexpectedPacketType,
       "1503030002020a"},
      {"a message announcing 16 MiB", Handshake(Hex("0bffffff00")), E::seInvalidMessageLength, "15030300020232"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPeer Peer;
    EXPECT_EQ(test::ErrorOf([&] { Peer.Feed(C.Record); }), C.Expected);
    EXPECT_EQ(ToHex(Peer.Drain()), C.Alert);
  }
}

test::TDirectionKeys GcmKeys() { return {{}, Hex("000102030405060708090a0b0c0d0e0f"), Hex("a0a1a2a3")}; }

// Both directions use the same key and IV. A record sealed by one test peer can therefore be
// opened by another without any key exchange.
std::unique_ptr<TCipherSuite> GcmSuite() {
  auto S = std::make_unique<TCipherSuite>();
  S->Encryptor = test::MakeCipher(CA::caRSA_AES_128_GCM_SHA256, GcmKeys());
  S->Decryptor = test::MakeCipher(CA::caRSA_AES_128_GCM_SHA256, GcmKeys());
  S->LocalIV = GcmKeys().IV;
  S->RemoteIV = GcmKeys().IV;
  return S;
}

TEST(HandshakeLayer, ChangeCipherSpecInstallsThePeersKeysAtTheRightState) {
  struct TCase {
    const char *Name;
    TNvSSLConnectionEnd Entity;
    bool Resumption;
    HT State;
    bool Accepted;
  };
  using CE = TNvSSLConnectionEnd;
  const TCase Cases[] = {
      {"client after ServerHelloDone", CE::ceClient, false, HT::htServerHelloDone, true},
      {"client after NewSessionTicket", CE::ceClient, false, HT::htNewSessionTicket, true},
      {"client after ServerHello, full handshake", CE::ceClient, false, HT::htServerHello, false},
      {"client after ServerHello, resuming", CE::ceClient, true, HT::htServerHello, true},
      {"client after Certificate", CE::ceClient, false, HT::htCertificate, false},
      {"server after ClientKeyExchange", CE::ceServer, false, HT::htClientKeyExchange, true},
      {"server after ClientHello, resuming", CE::ceServer, true, HT::htClientHello, true},
      {"server after ClientHello, full handshake", CE::ceServer, false, HT::htClientHello, false},
  };
  // SuiteMaker is static and so shared by all the test services. It must be reset at the end of
  // the test, or later tests would get these suites as well.
  test::TTestService::SuiteMaker = GcmSuite;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPeer Peer(TNvSSLProtocols{P::spTls12}, C.Entity);
    // No hello has been exchanged, so the cipher, the state and the resumption flag that a
    // handshake would have produced are put in by hand.
    Peer.H().SessionInfo().CipherAlgorithm = CA::caRSA_AES_128_GCM_SHA256;
    Peer.H().SetState(C.State);
    Peer.H().SetResumption(C.Resumption);
    // An accepted ChangeCipherSpec returns kRecordsIncomplete. For a refused one Feed throws, so
    // the inner check isn't reached and only the error code counts.
    const TNvErrorCode Got = test::ErrorOf([&] { EXPECT_EQ(Peer.Feed(Record(20, {1})), kRecordsIncomplete); });
    EXPECT_EQ(Got, C.Accepted ? E::seSuccess : E::seUnexpectedPacketType);
    EXPECT_EQ(Peer.Layer->Decryptor() != nullptr, C.Accepted);
    if (C.Accepted) {
      EXPECT_EQ(Peer.H().State(), HT::htChangeCipherSpec);
      // What follows is read with the new keys.
      TPeer Sender;
      // A second peer seals the next record with the same keys. Its sequence number starts at
      // zero, as does that of the newly installed decryptor, and the two must agree for the record
      // to open.
      test::InstallLocal(*Sender.Layer, CA::caRSA_AES_128_GCM_SHA256, GcmKeys());
      const TBytes Fin = Message(HT::htFinished, 12, 0x77);
      Sender.Layer->EncryptAndStore(Fin.data(), static_cast<Integer>(Fin.size()), TNvContentType::ctHandshake);
      Peer.Feed(Sender.Drain());
      // The one message received is the Finished: the ChangeCipherSpec is not a handshake message
      // and isn't recorded here, although it does set the state.
      ASSERT_EQ(Peer.H().Received.size(), 1u);
      EXPECT_EQ(Peer.H().Received[0].Wire, Fin);
    }
  }
  // Under TLS 1.3 the compatibility ChangeCipherSpec is ignored around the hellos only.
  for (HT State : {HT::htServerHello, HT::htFinished}) {
    TPeer Peer(TNvSSLProtocols{P::spTls13});
    Peer.H().SetState(State);
    EXPECT_EQ(test::ErrorOf([&] { Peer.Feed(Record(20, {1})); }),
              State == HT::htServerHello ? E::seSuccess : E::seUnexpectedPacketType);
    EXPECT_EQ(Peer.Layer->Decryptor(), nullptr);
  }
  test::TTestService::SuiteMaker = nullptr;
}

TEST(HandshakeLayer, SendingChangeCipherSpecSwitchesTheLocalKeysOncePerFlight) {
  test::TTestService::SuiteMaker = GcmSuite;
  TPeer Peer;
  Peer.H().SessionInfo().CipherAlgorithm = CA::caRSA_AES_128_GCM_SHA256;
  // The second call must add nothing. One record comes out, 14 0303 0001 01, and the sequence
  // number stays at 0 because nothing has yet been sealed with the new keys.
  Peer.H().SendChangeCipherSpec();
  Peer.H().SendChangeCipherSpec();
  EXPECT_EQ(ToHex(Peer.Drain()), "140303000101");
  EXPECT_NE(Peer.Layer->Encryptor(), nullptr);
  EXPECT_EQ(Peer.Layer->OutputSequenceNumber(), 0);
  test::TTestService::SuiteMaker = nullptr;
}

TEST(HandshakeLayer, KeyUpdate) {
  struct TCase {
    const char *Body;
    E Expected;
    const char *Alert;
  };
  const TCase Cases[] = {
      {"00", E::seSuccess, ""},
      {"01", E::seSuccess, ""},
      {"02", E::seInvalidMessage, "1503030002022f"},    // illegal_parameter
      {"0000", E::seInvalidMessage, "15030300020232"},  // decode_error
  };
  test::TTestService::SuiteMaker = GcmSuite;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Body);
    TPeer Peer(TNvSSLProtocols{P::spTls13});
    Peer.H().SessionInfo().CipherAlgorithm = CA::caAES_128_GCM_SHA256;
    // The test layer only hands messages to this hook, so the hook has to pass a KeyUpdate on for
    // its body to be checked and the read keys to be replaced.
    Peer.H().OnMessage = [](test::TTestHandshakeLayer &L, THandshakeMessage &M) {
      if (M.HandshakeType() == HT::htKeyUpdate) {
        L.ProcessKeyUpdate(M);
      }
    };
    const TBytes Body = Hex(C.Body);
    TBytes Msg = {24, 0, 0, static_cast<uint8_t>(Body.size())};
    Msg.insert(Msg.end(), Body.begin(), Body.end());
    EXPECT_EQ(test::ErrorOf([&] { Peer.Feed(Handshake(Msg)); }), C.Expected);
    // For 01, where the peer asks for an update in return, nothing is sent at this point either.
    // The request is just remembered in LastKeyUpdateRequest.
    EXPECT_EQ(ToHex(Peer.Drain()), C.Alert);
    if (C.Expected == E::seSuccess) {
      EXPECT_EQ(static_cast<int>(Peer.H().LastKeyUpdateRequest()), Body[0]);
      EXPECT_NE(Peer.Layer->Decryptor(), nullptr);
      // KeyUpdate does not enter the transcript.
      EXPECT_EQ(Peer.H().Service().TranscriptLength(), 0);
    }
  }
  test::TTestService::SuiteMaker = nullptr;
}

TEST(HandshakeLayer, VersionSwitches) {
  {
    SCOPED_TRACE("to an enabled version: the transcript moves over");
    // A peer with a range of versions starts at the lowest one, TLS 1.0. The 14 bytes checked
    // below are a 10-byte body with its header, fed before the switch.
    TPeer Peer(TNvSSLProtocols::Range(P::spTls1, P::spTls12));
    EXPECT_EQ(Peer.H().GetProtocol(), P::spTls1);
    Peer.Feed(Handshake(Message(HT::htCertificate, 10)));
    Peer.H().SelectProtocol(P::spTls12);
    EXPECT_EQ(Peer.H().GetProtocol(), P::spTls12);
    EXPECT_EQ(Peer.H().SessionInfo().Protocol, P::spTls12);
    EXPECT_EQ(Peer.H().Service().TranscriptLength(), 14);
  }
  {
    SCOPED_TRACE("to a version not enabled");
    TPeer Peer(TNvSSLProtocols::Range(P::spTls1, P::spTls12));
    EXPECT_EQ(test::ErrorOf([&] { Peer.H().SelectProtocol(P::spTls13); }), E::seNotAgreeOnProtocol);
    // The alert carries version 0301 because the failed switch left the peer at TLS 1.0. 46 is
    // protocol_version.
    EXPECT_EQ(ToHex(Peer.Drain()), "15030100020246");
  }
  {
    SCOPED_TRACE("after the version was fixed");
    TPeer Peer(TNvSSLProtocols::Range(P::spTls1, P::spTls12));
    // Once the layer is initialized the version can't change, even to another enabled one.
    // Selecting the current version again does nothing and must not fail.
    Peer.H().SetInitialized(true);
    EXPECT_EQ(test::ErrorOf([&] { Peer.H().SelectProtocol(P::spTls12); }), E::seNotAgreeOnProtocol);
    Peer.H().SelectProtocol(P::spTls1);  // the same one is fine
  }
}

TEST(HandshakeLayer, TranscriptGrowsByHalvesAndHashesEverythingStored) {
  TPeer Peer;
  TBytes All;
  for (int I = 0; I < 60; ++I) {
    // The fill byte differs from message to message, so a block lost or moved while the buffer
    // grows would change the hash.
    const TBytes M = Message(HT::htCertificate, 300, static_cast<uint8_t>(I));
    Peer.Feed(Handshake(M));
    All.insert(All.end(), M.begin(), M.end());
  }
  Peer.Feed(Handshake(Message(HT::htHelloRequest, 0)));  // not part of the transcript
  THandshakeProtocolService &S = Peer.H().Service();
  EXPECT_EQ(S.TranscriptLength(), 60 * 304);
  // 60 messages of 304 bytes make 18240, which no longer fits in 16384. Growing that by half gives
  // 24576.
  EXPECT_EQ(S.TranscriptCapacity(), 24576);
  THash_SHA2_256 Sha;
  EXPECT_EQ(S.TranscriptHash(), Sha.ComputeHash(All));
  S.Clear();
  EXPECT_EQ(S.TranscriptLength(), 0);
  EXPECT_EQ(S.TranscriptHash(), Sha.ComputeHash(TBytes()));
}

TEST(HandshakeLayer, MasterSecretInputs) {
  for (bool Extended : {false, true}) {
    SCOPED_TRACE(Extended);
    TPeer Peer;
    // A message is fed first so that the transcript isn't empty when its hash is compared.
    Peer.Feed(Handshake(Message(HT::htServerHello, 70)));
    Peer.H().SetUseExtendedMasterSecret(Extended);
    std::fill(Peer.H().ClientServerRandom().begin(), Peer.H().ClientServerRandom().end(), 0x42);
    Peer.H().Service().MakeMasterSecret(Hex("0303aabb"));
    auto &S = static_cast<test::TTestService &>(Peer.H().Service());
    EXPECT_EQ(S.LastLabel, Extended ? "extended master secret" : "master secret");
    // The extended form is bound to the transcript hash. The plain form uses the client and server
    // randoms, 32 bytes each, filled with 0x42 above.
    EXPECT_EQ(S.LastRandom, Extended ? S.TranscriptHash() : TBytes(64, 0x42));
    // Without a session id or ticket there is no session to keep the secret for.
    EXPECT_TRUE(Peer.H().SessionInfo().MasterSecret().empty());
  }
}

TEST(HandshakeLayer, FinishedFeedsTheRenegotiationExtension) {
  TPeer Peer;
  TTLSHelloExtensions Client;
  auto &Reneg = Client.FindOrCreate<TTLSRenegotiationIndicationExtension>();
  // The pointer is set after the record layer was built and SendFinished still finds the list, so
  // the layer looks at Peer.Options itself and not at a copy from its construction.
  Peer.Options.ClientHelloExtensions = &Client;
  // Sending the Finished stores its verify data in the renegotiation extension as the client's
  // half. Renegotiate comes afterwards, and the extension then writes those 12 bytes back.
  Peer.H().SendFinished();
  Reneg.Renegotiate();
  THandshakeMessage M;
  M.Init(HT::htClientHello);
  Reneg.Entity = TNvSSLConnectionEnd::ceClient;
  Reneg.EncodeData(M);
  EXPECT_EQ(ToHex(M.ToBytes()).substr(8),
            "0c"
            "f1f1f1f1f1f1f1f1f1f1f1f1");
  EXPECT_EQ(ToHex(Peer.Drain()),
            "1603030010"
            "1400000c"
            "f1f1f1f1f1f1f1f1f1f1f1f1");
}

TEST(HandshakeLayer, CertificateListsAndRequests) {
  TPeer Peer;
  THandshakeProtocolService &S = Peer.H().Service();
  // The empty entry in the middle is left out when writing. The list length 000011 is 17: 3 + 5
  // for the first certificate and 3 + 6 for the last, with nothing for the empty one.
  const std::vector<TBytes> Certs = {Hex("3003020101"), {}, Hex("300402020102")};
  THandshakeMessage M;
  M.Init(HT::htCertificate);
  S.WriteCertificateMessage(M, &Certs);
  EXPECT_EQ(ToHex(M.ToBytes()).substr(8),
            "000011"
            "000005"
            "3003020101"
            "000006"
            "300402020102");
  M.Complete();
  THandshakeMessage In(M.ToBytes(), 0);
  EXPECT_EQ(S.ReadCertificateMessage(In), (std::vector<TBytes>{Hex("3003020101"), Hex("300402020102")}));
  // The first list claims 15 bytes where 9 follow. In the second a certificate of 9 bytes does fit
  // in the message but not in its list of 8, so the list's own end has to be checked too.
  for (const char *Bad : {"00000f000005300302010100", "000008000009300302010100000000"}) {
    SCOPED_TRACE(Bad);
    TBytes W = Hex("0b000000");
    const TBytes B = Hex(Bad);
    // The header must match the body's real size, so that the error comes from the lengths inside
    // the list and not from a short message.
    W[3] = static_cast<uint8_t>(B.size());
    W.insert(W.end(), B.begin(), B.end());
    THandshakeMessage Broken(W, 0);
    EXPECT_EQ(test::ErrorOf([&] { S.ReadCertificateMessage(Broken); }), E::seInvalidMessage);
    EXPECT_EQ(ToHex(Peer.Drain()), "15030300020232");
  }

  TNvDistinguishedNameList Names;
  auto Name = std::make_unique<TNvDistinguishedName>();
  ASSERT_TRUE(Name->Add("2.5.4.3", u"Quillonar Test CA"));
  Names.Add(std::move(Name));
  THandshakeMessage Req;
  Req.Init(HT::htCertificateRequest);
  S.MakeCertificateRequestMessage(Req, &Names);
  Req.Complete();
  THandshakeMessage ReqIn(Req.ToBytes(), 0);
  auto Parsed = S.ParseCertificateRequestMessage(ReqIn);
  ASSERT_NE(Parsed, nullptr);
  ASSERT_EQ(Parsed->Count(), 1u);
  EXPECT_EQ(Parsed->GetName(0).GetValue("2.5.4.3"), u"Quillonar Test CA");
  // Only DSS types offered: no certificate to send.
  THandshakeMessage Dss(Hex("0d000005 0102 000000"), 0);
  EXPECT_EQ(S.ParseCertificateRequestMessage(Dss), nullptr);
  THandshakeMessage Garbage(Hex("0d000009 0101 0005 0003 414243"), 0);
  EXPECT_EQ(test::ErrorOf([&] { S.ParseCertificateRequestMessage(Garbage); }), E::seInvalidMessage);
}

TEST(HandshakeLayer, TicketLifetimeIsCappedAtSevenDays) {
  TNvSecurityOptions O;
  O.Protocols = TNvSSLProtocols{P::spTls12};
  O.NewSessionTicketLifetime = 700000;
  // Building the record layer is enough to cap the value, and it does so in the caller's own
  // options: 700000 becomes 7 * 86400 = 604800.
  TRecordLayer R(O, test::TestLayerClass());
  EXPECT_EQ(O.NewSessionTicketLifetime, 604800);
}

}  // namespace
}  // namespace qn
