// The TLS 1.3 key schedule against the published example handshakes of RFC 8448: the simple
// 1-RTT handshake (section 3) and the resumed handshake (section 4), every value typed in from
// the trace; HKDF against RFC 5869; the transcript's HelloRetryRequest substitution; and the
// section 3 records replayed byte for byte through the record layer and the TLS 1.3 service.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "keys/Key.h"
#include "nvbase/NvConsts.h"
#include "tls/Tls13HandshakeProtocol.h"
#include "tls/Tls13KeySchedule.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

// ---- RFC 8448 section 3 ------------------------------------------------------------------

const char *kClientHello1Rtt =
    "010000c00303cb34ecb1e78163ba1c38c6dacb196a6dffa21a8d9912ec18a2ef6283024dece7000006130113031302010000910000000b"
    "0009000006736572766572ff01000100000a00140012001d0017001800190100010101020103010400230000003300260024001d002099"
    "381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c002b0003020304000d0020001e040305030603020308040805"
    "080604010501060102010402050206020202002d00020101001c00024001";
const char *kServerHello1Rtt =
    "020000560303a6af06a4121860dc5e6e60249cd34c95930c8ac5cb1434dac155772ed3e2692800130100002e00330024001d0020c98288"
    "76112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f002b00020304";
// These hex strings are compared as text with the output of ToHex, so they have to stay in
// lowercase. The private keys are loaded as X25519 keys, and the public ones are checked against
// the points that come out of them.
const char *kClientPrivate = "49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005";
const char *kClientPublic = "99381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c";
const char *kServerPrivate = "b1580eeadf6dd589b8ef4f2d5652578cc810e9980191ec8d058308cea216a21e";
const char *kServerPublic = "c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f";
// Links two tests: the X25519 test has to arrive at this value, and the schedule tests take it as
// given input to the handshake stage.
const char *kSharedSecret = "8bd9d4e44b70e354a3942f8208004029a4efab25ea5b33ea3e6e0fd2087652f8";
// Hash of ClientHello and ServerHello, the context of both handshake traffic secrets.
const char *kHashHelloPair = "860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8";
// Hash from ClientHello through the server's Finished. It serves twice: as the input of the
// client's Finished and as the context of the application traffic secrets.
const char *kHashToServerFinished = "9608102a0f1ccc6db6250b7b7e417b1a000eaada3daae4777a7686c9ff83df13";
// One message further than the hash above: it includes the client's Finished, which the resumption
// master secret covers and the application secrets do not.
const char *kHashToClientFinished = "209145a96ee8e2a122ff810047cc952684658d6049e86429426db87c54ad143d";
const char *kResumptionMaster = "7df235f2031d2a051287d02b0241b0bfdaf86cc856231f2d5aba46c434ec196c";

// One row of a table of secrets: which getter to call and the hex it must give. Name goes into the
// failure message, since the loop that runs the rows reports the same source line for each of
// them.
struct TSecretCase {
  const char *Name;
  // A pointer to a getter, not a stored value, so the secret is read when the row is checked and
  // shows the state after the stage that has just run.
  const TBytes &(TTls13KeySchedule::*Get)() const;
  const char *Expected;
};

// Runs the stages in their fixed order: early, handshake, application, resumption. Each stage
// starts from what the one before left behind, and some getters change their value from stage to
// stage, so the checks stand directly after the stage they belong to.
TEST(Tls13KeyScheduleRfc8448, SimpleHandshakeSecretsByteForByte) {
  TTls13KeySchedule S;
  // Set before the first stage, because the checks below read back secrets such as the early and
  // handshake secrets, which a running connection has no need of once the next stage is made.
  S.KeepIntermediates = true;
  // An empty PSK means a full handshake. TLS 1.3 then extracts from a string of zeros as long as
  // the hash, here 32 bytes, so this early secret is the same for any SHA-256 handshake without a
  // PSK.
  S.MakeEarlySecret({});
  EXPECT_EQ(ToHex(S.EarlySecret()), "33ab8fdebe2bde2377d006321373a2e8941cd3ed2b2017eee1d84434338dfa86");
  // The salt of the next extract. The handshake stage replaces it, as the "derived" row below
  // shows with a different value, so it has to be checked here.
  EXPECT_EQ(ToHex(S.DerivedSecret()), "6f2cff1269cdcfe8b6f36d5e1f6f04d775e2b218d78de32e7e4bff857618b673");
  EXPECT_TRUE(S.ResBinderKey().empty());  // no PSK, no binder key

  // The schedule takes the finished transcript hash, not the messages, so this test needs no
  // transcript and a mistake in hashing the hellos cannot hide one in the key derivation.
  S.MakeHandshakeTrafficSecret(Hex(kSharedSecret), Hex(kHashHelloPair));
  const TSecretCase HandshakeStage[] = {
      {"handshake secret", &TTls13KeySchedule::HandshakeSecret,
       "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac"},
      {"c hs traffic", &TTls13KeySchedule::ClientHandshakeTrafficSecret,
       "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21"},
      {"s hs traffic", &TTls13KeySchedule::ServerHandshakeTrafficSecret,
       "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38"},
      {"derived", &TTls13KeySchedule::DerivedSecret,
       "43de77e0c77713859a944db9db2590b53190a65b3ee2e4f12dd7a0bb7ce254b4"},
  };
  for (const auto &C : HandshakeStage) {
    EXPECT_EQ(ToHex((S.*C.Get)()), C.Expected) << C.Name;
  }
  // ClientTrafficSecret and ServerTrafficSecret give the secrets now in force. After this stage
  // they are the handshake ones; after the application stage the same getters give the application
  // ones.
  EXPECT_EQ(S.ClientTrafficSecret(), S.ClientHandshakeTrafficSecret());
  EXPECT_EQ(S.ServerTrafficSecret(), S.ServerHandshakeTrafficSecret());

  // The 16 is the key length of AES-128 in bytes. The IV length is not asked for: it comes out as
  // 12 bytes, the nonce size of the TLS 1.3 suites.
  const TTls13TrafficKeys ServerHs = S.TrafficKeys(S.ServerHandshakeTrafficSecret(), 16);
  EXPECT_EQ(ToHex(ServerHs.Key), "3fce516009c21727d0f2e4e86ee403bc");
  EXPECT_EQ(ToHex(ServerHs.IV), "5d313eb2671276ee13000b30");
  const TTls13TrafficKeys ClientHs = S.TrafficKeys(S.ClientHandshakeTrafficSecret(), 16);
  EXPECT_EQ(ToHex(ClientHs.Key), "dbfaa693d1762c5b666af5d950258d01");
  EXPECT_EQ(ToHex(ClientHs.IV), "5bd3c71b836e0b76bb73265f");

  // The client's Finished covers the messages up to the server's Finished.
  EXPECT_EQ(ToHex(S.FinishedVerifyData(S.ClientHandshakeTrafficSecret(), Hex(kHashToServerFinished))),
            "a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61");

  S.MakeApplicationTrafficSecret(Hex(kHashToServerFinished));
  EXPECT_EQ(ToHex(S.MasterSecret()), "18db1a5f662e4b5596f1c8aa5c2255d93cab033c884b66108ec42da368962069");
  EXPECT_EQ(ToHex(S.ServerApplicationTrafficSecret()),
            "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");
  // Read through the getter of the current secret on purpose: the expected key comes out only if
  // the application stage has moved it on from the handshake secret.
  const TTls13TrafficKeys ServerAp = S.TrafficKeys(S.ServerTrafficSecret(), 16);
  EXPECT_EQ(ToHex(ServerAp.Key), "9f02283b6c9c07efc26bb9f2ac92e356");
  EXPECT_EQ(ToHex(ServerAp.IV), "cf782b88dd83549aadf1e984");
  const TTls13TrafficKeys ClientAp = S.TrafficKeys(S.ClientTrafficSecret(), 16);
  EXPECT_EQ(ToHex(ClientAp.Key), "17422dda596ed5d9acd890e3c63f5051");
  EXPECT_EQ(ToHex(ClientAp.IV), "5b78923dee08579033e523d9");

  // The last stage, made from the master secret and the transcript with the client's Finished in
  // it. It has to follow the application stage, which creates the master secret.
  S.MakeResumptionMasterSecret(Hex(kHashToClientFinished));
  EXPECT_EQ(ToHex(S.ResumptionMasterSecret()), kResumptionMaster);
  // The master secret is gone after this stage even with KeepIntermediates set, so it has to be
  // read before, as above.
  EXPECT_TRUE(S.MasterSecret().empty());
}

// Checks the transcript apart from the key derivation. What goes in are whole handshake messages
// with their four-byte header but without the record header, as TLS 1.3 hashes them.
TEST(Tls13KeyScheduleRfc8448, TranscriptOfTheHelloPair) {
  TTls13Transcript T(TTls13KeySchedule().HashClass());
  T.Add(Hex(kClientHello1Rtt));
  T.Add(Hex(kServerHello1Rtt));
  EXPECT_EQ(ToHex(T.Hash()), kHashHelloPair);
}

TEST(Tls13KeyScheduleRfc8448, X25519SharedSecretFromTheTraceKeys) {
  // Loading the private key alone must also yield the public point. The shared secret is then
  // computed from both ends, which catches a mistake that affects just one key.
  TNvKey Client;
  Client.Load25519(Hex(kClientPrivate), true, false);
  EXPECT_EQ(ToHex(Client.ECData().PublicPoint), kClientPublic);
  TNvKey Server;
  Server.Load25519(Hex(kServerPrivate), true, false);
  EXPECT_EQ(ToHex(Server.ECData().PublicPoint), kServerPublic);
  EXPECT_EQ(ToHex(Client.CalcSharedSecret(Hex(kServerPublic)).Bytes()), kSharedSecret);
  EXPECT_EQ(ToHex(Server.CalcSharedSecret(Hex(kClientPublic)).Bytes()), kSharedSecret);
}

// RFC 8448 section 4: the resumed ClientHello, which offers the ticket of section 3 (and
// early data, which our client never sends), the binder last.
const char *kClientHelloResumed =
    "010001fc03031bc3ceb6bbe39cff938355b5a50adb6db21b7a6af649d7b4bc419d7876487d95000006130113031302010001cd0000000b00"
    "09000006736572766572ff01000100000a00140012001d00170018001901000101010201030104003300260024001d0020e4ffb68ac05f8d"
    "96c99da26698346c6be16482badddafe051a66b4f18d668f0b002a0000002b0003020304000d0020001e0403050306030203080408050806"
    "04010501060102010402050206020202002d00020101001c0002400100150057000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000002900dd00b800b22c035d829359ee5ff7af4ec900000000262a6494dc486d2c8a34cb33fa90bf1b0070ad3c498883c936"
    "7c09a2be785abc55cd226097a3a982117283f82a03a143efd3ff5dd36d64e861be7fd61d2827db279cce145077d454a3664d4e6da4d29ee0"
    "3725a6a4dafcd0fc67d2aea70529513e3da2677fa5906c5b3f7d8f92f228bda40dda721470f9fbf297b5aea617646fac5c03272e970727c6"
    "21a79141ef5f7de6505e5bfbc388e93343694093934ae4d357fad6aacb0021203add4fb2d8fdf822a0ca3cf7678ef5e88dae990141c5924d"
    "57bb6fa31b9e5f9d";
// The private half of the key share in the resumed hello; the replay test derives the public point
// from it and compares.
const char *kResumedClientPrivate = "bff91188283846dd6a2134ef7180ca2b0b14fb10dce707b5098c0dddc813b2df";
// Hash of the resumed hello without its binder list, which is the last 35 bytes: a two-byte list
// length, a one-byte binder length and 32 bytes of binder.
const char *kResumedTruncatedHelloHash = "63224b2e4573f2d3454ca84b9d009a04f6be9e05711a8396473aefa01e924a14";
const char *kResumedBinder = "3add4fb2d8fdf822a0ca3cf7678ef5e88dae990141c5924d57bb6fa31b9e5f9d";

// ---- RFC 8448 section 3, record by record ------------------------------------------------

// The server's encrypted flight: EncryptedExtensions, Certificate, CertificateVerify and
// Finished in one record under the server's handshake key.
const char *kServerFlightRecord =
    "17030302a2d1ff334a56f5bff6594a07cc87b580233f500f45e489e7f33af35edf7869fcf40aa40aa2b8ea73f848a7ca07612ef9f945cb96"
    "0b4068905123ea78b111b429ba9191cd05d2a389280f526134aadc7fc78c4b729df828b5ecf7b13bd9aefb0e57f271585b8ea9bb355c7c79"
    "020716cfb9b1183ef3ab20e37d57a6b9d7477609aee6e122a4cf51427325250c7d0e509289444c9b3a648f1d71035d2ed65b0e3cdd0cbae8"
    "bf2d0b227812cbb360987255cc744110c453baa4fcd610928d809810e4b7ed1a8fd991f06aa6248204797e36a6a73b70a2559c09ead68694"
    "5ba246ab66e5edd8044b4c6de3fcf2a89441ac66272fd8fb330ef8190579b3684596c960bd596eea520a56a8d650f563aad27409960dca63"
    "d3e688611ea5e22f4415cf9538d51a200c27034272968a264ed6540c84838d89f72c24461aad6d26f59ecaba9acbbb317b66d902f4f292a3"
    "6ac1b639c637ce343117b659622245317b49eeda0c6258f100d7d961ffb138647e92ea330faeea6dfa31c7a84dc3bd7e1b7a6c7178af3687"
    "9018e3f252107f243d243dc7339d5684c8b0378bf30244da8c87c843f5e56eb4c5e8280a2b48052cf93b16499a66db7cca71e4599426f7d4"
    "61e66f99882bd89fc50800becca62d6c74116dbd2972fda1fa80f85df881edbe5a37668936b335583b599186dc5c6918a396fa48a181d6b6"
    "fa4f9d62d513afbb992f2b992f67f8afe67f76913fa388cb5630c8ca01e0c65d11c66a1e2ac4c85977b7c7a6999bbf10dc35ae69f5515614"
    "636c0b9b68c19ed2e31c0b3b66763038ebba42f3b38edc0399f3a9f23faa63978c317fc9fa66a73f60f0504de93b5b845e275592c12335ee"
    "340bbc4fddd502784016e4b3be7ef04dda49f4b440a30cb5d2af939828fd4ae3794e44f94df5a631ede42c1719bfdabf0253fe5175be898e"
    "750edc53370d2b";
// The record length 0x35 is 53 bytes: 4 of handshake header, 32 of verify data, 1 of inner content
// type and 16 of authentication tag.
const char *kClientFinishedRecord =
    "170303003575ec4dc238cce60b298044a71e219c56cc77b0517fe9b93c7a4bfc44d87f38f80338ac98fc46deb384bd1caeacab6867d726c4"
    "0546";
// The server's NewSessionTicket, then 50 bytes 00 to 31 each way under the application keys.
const char *kTicketRecord =
    "17030300de3a6b8f90414a97d6959c3487680de5134a2b240e6cffac116e95d41d6af8f6b580dcf3d11d63c758db289a015940252f55713e"
    "061dc13e078891a38efbcf5753ad8ef170ad3c7353d16d9da773b9ca7f2b9fa1b6c0d4a3d03f75e09c30ba1e62972ac46f75f7b981be6343"
    "9b2999ce13064615139891d5e4c5b406f16e3fc181a77ca475840025db2f0a77f81b5ab05b94c01346755f69232c86519d86cbeeac87aac3"
    "47d143f9605d64f650db4d023e70e952ca49fe5137121c74bc2697687e248746d6df353005f3bce18696129c8153556b3b6c6779b37bf159"
    "85684f";
// The record length 0x43 is 67 bytes: the 50 bytes of data, 1 of inner content type and 16 of tag.
const char *kClientDataRecord =
    "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f5a6292a2"
    "977014bd1e3deae63aeebb21694915e4";
const char *kServerDataRecord =
    "17030300432e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a59a8fcc49c4bf2e5f0a2"
    "1c0047c2abf332540dd032e167c2955d";

// Here the test does the work of the handshake driver. The record layer decrypts and collects
// messages in Handshake.Received, the service keeps the transcript and the secrets, and the test
// decides when a message is checked, when it is stored and when keys change. These steps depend on
// one another, so their order matters.
TEST(Tls13Rfc8448Replay, SimpleHandshakeRecordsByteForByte) {
  // The client's side from the ServerHello on, with the trace's hellos and X25519 key.
  TNvSecurityOptions Options;
  Options.Entity = TNvSSLConnectionEnd::ceClient;
  Options.Protocols = TNvSSLProtocols{TNvSSLProtocol::spTls13};
  TRecordLayer Layer(Options, test::TestLayerClass());
  test::TTestHandshakeLayer &Handshake = test::TestLayer(Layer);
  // Set by hand, because the hellos are only added to the transcript here and no negotiation runs
  // that could choose the suite.
  Handshake.SessionInfo().CipherAlgorithm = TNvSSLCipherAlgorithm::caAES_128_GCM_SHA256;
  TTls13HandshakeProtocol Service(Handshake, TNvSSLConnectionEnd::ceClient);
  const TCipherDefinition &Suite = CipherDefinition(TNvSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  // Puts the keys of the service's current traffic secrets into both directions of the record
  // layer. It runs once after the handshake stage and once after the application stage. The
  // published bytes match only if record numbering starts again at zero with each change of keys,
  // as TLS 1.3 requires, because the number is part of the nonce.
  const auto Install = [&] {
    auto Keys = Service.InitializeCipherSuite(Suite, TCipherPart::cpBoth);
    Layer.ChangeLocalState(std::move(Keys->Encryptor), Keys->LocalIV, nullptr);
    Layer.ChangeRemoteState(std::move(Keys->Decryptor), Keys->RemoteIV, nullptr);
  };
  // Both hellos have to be stored before MakeHandshakeTrafficSecret: unlike the schedule's own
  // method, the service's takes no hash and uses its transcript.
  for (const char *Hello : {kClientHello1Rtt, kServerHello1Rtt}) {
    const TBytes Wire = Hex(Hello);
    Service.StoreNegotiationData(Wire.data(), static_cast<Integer>(Wire.size()));
  }
  TNvKey Share;
  Share.Load25519(Hex(kClientPrivate), true, false);
  Service.MakeEarlySecret({});
  Service.MakeHandshakeTrafficSecret(Share.CalcSharedSecret(Hex(kServerPublic)).Bytes());
  Install();

  TRecordMessage In;
  // Decrypted handshake messages are collected in Handshake.Received, while application data ends
  // up in Out, which is read at the end of the test.
  TReceiveBuffer Out(1 << 16);
  test::Feed(Layer, In, Out, Hex(kServerFlightRecord));
  // One record carries all four messages, so the layer has to split the decrypted bytes by
  // message. This is an ASSERT because the loop below indexes four entries.
  ASSERT_EQ(Handshake.Received.size(), 4u);
  const TNvHandshakeType Expected[] = {TNvHandshakeType::htEncryptedExtensions, TNvHandshakeType::htCertificate,
                                       TNvHandshakeType::htCertificateVerify, TNvHandshakeType::htFinished};
  // Lives outside the loop because one pass fills it and the next uses it: the Certificate message
  // brings the key that checks the CertificateVerify after it. The assertion on the type order
  // ensures that it is filled by then.
  std::unique_ptr<TTlsCertificate> ServerCertificate;
  for (size_t I = 0; I < 4; ++I) {
    const test::TReceivedMessage &Received = Handshake.Received[I];
    ASSERT_EQ(Received.Type, Expected[I]);
    THandshakeMessage Message(Received.Wire, 0);
    if (Received.Type == TNvHandshakeType::htCertificate) {
      const std::vector<TBytes> Chain = Service.ReadCertificateMessage(Message);
      ASSERT_EQ(Chain.size(), 1u);
      ServerCertificate = TTlsCertificate::FromDer(Chain.front());
    } else if (Received.Type == TNvHandshakeType::htCertificateVerify) {
      // rsa_pss_rsae_sha256 by the trace's RSA key over the transcript so far.
      Service.VerifyCertificateMessage(Message, ServerCertificate.get());
    } else if (Received.Type == TNvHandshakeType::htFinished) {
      // The whole body of a Finished message is verify data, with no length field in front; for
      // SHA-256 it is 32 bytes.
      const TBytes VerifyData = Message.Read(Message.RestCount());
      Service.VerifyFinishedMessage(VerifyData, 0, static_cast<Integer>(VerifyData.size()));
    }
    // Stored after its check, not before. The signature in CertificateVerify covers the transcript
    // through Certificate, and the server's Finished covers it through CertificateVerify, so a
    // message already in the transcript would fail its own check.
    Service.StoreNegotiationData(Received.Wire.data(), static_cast<Integer>(Received.Wire.size()));
  }
  EXPECT_EQ(ToHex(Service.TranscriptHash()), kHashToServerFinished);

  // The client's Finished goes out under the client's handshake key as the trace has it.
  Service.MakeApplicationTrafficSecret();
  // The application secrets had to be made before this message is stored, while the transcript
  // still ends at the server's Finished. Making them does not touch the record layer, which keeps
  // the handshake keys until Install runs again, so this Finished is still sent under those.
  THandshakeMessage Finished;
  Finished.Init(TNvHandshakeType::htFinished);
  Service.WriteFinishedMessage(Finished);
  // Completed before it is stored and sent, so that the transcript and the record see the same
  // bytes.
  Finished.Complete();
  Service.StoreNegotiationData(Finished);
  // Empties the pipe first, so that the comparison below sees the Finished record and nothing
  // written earlier.
  test::DrainPipe(Layer);
  Layer.EncryptAndStoreMessage(Finished);
  EXPECT_EQ(ToHex(test::DrainPipe(Layer)), kClientFinishedRecord);
  EXPECT_EQ(ToHex(Service.TranscriptHash()), kHashToClientFinished);
  // Has to follow the storing of the client's Finished, as the service takes the context from its
  // transcript.
  Service.MakeResumptionMasterSecret();
  EXPECT_EQ(ToHex(Service.Schedule().ResumptionMasterSecret()), kResumptionMaster);

  // The application keys: the ticket, then data both ways.
  Install();
  // The ticket is a message that comes after the handshake, so the layer is told that negotiation
  // is over before the record is fed.
  Handshake.SetIsNegotiating(false);
  test::Feed(Layer, In, Out, Hex(kTicketRecord));
  // Received keeps the four messages of the flight; the ticket is the fifth.
  ASSERT_EQ(Handshake.Received.size(), 5u);
  ASSERT_EQ(Handshake.Received.back().Type, TNvHandshakeType::htNewSessionTicket);
  TNvSSLSessionInfo Session;
  THandshakeMessage TicketMessage(Handshake.Received.back().Wire, 0);
  Service.ParseNewSessionTicketMessage(TicketMessage, Session);
  ASSERT_EQ(Session.NewSessionTickets().Count(), 1);
  // The cast is to a reference, so a ticket of another type throws std::bad_cast and fails the
  // test instead of giving a null pointer.
  const auto &Ticket = dynamic_cast<const TNvNewSessionTicketExt &>(Session.NewSessionTickets().NewSessionTicket(0));
  EXPECT_EQ(Ticket.Lifetime, 30u);
  EXPECT_EQ(Ticket.AgeAdd, 0xfad6aac5u);
  EXPECT_EQ(ToHex(Ticket.Nonce), "0000");
  EXPECT_EQ(Ticket.Ticket.size(), 178u);
  const auto *EarlyData = Ticket.Extensions.Find<TTLSEarlyDataExtension>();
  ASSERT_NE(EarlyData, nullptr);  // offered by the server; the client never sends early data
  EXPECT_EQ(EarlyData->MaxEarlyDataSize, 1024u);
  // The session's master secret holds the resumption master secret at this point: together with
  // the ticket's nonce it gives the same PSK that the section 4 test derives from
  // kResumptionMaster.
  EXPECT_EQ(ToHex(Service.Schedule().ResumptionPsk(Session.MasterSecret(), Ticket.Nonce)),
            "4ecd0eb6ec3b4d87f5d6028f922ca4c5851a277fd41311c9e62d2c9492e1c4f3");
  // It is the identity the resumed hello of section 4 offers.
  const TBytes Resumed = Hex(kClientHelloResumed);
  // Ties the two traces together: std::search returns the end iterator if the ticket's bytes do
  // not occur in the hello as one run.
  EXPECT_NE(std::search(Resumed.begin(), Resumed.end(), Ticket.Ticket.begin(), Ticket.Ticket.end()), Resumed.end());

  TBytes Data(50);
  for (size_t I = 0; I < Data.size(); ++I) {
    Data[I] = static_cast<uint8_t>(I);
  }
  // The first record under the client's application key. The pipe was emptied when the Finished
  // was compared, so the next drain gives this record alone.
  Layer.EncryptAndStore(Data.data(), static_cast<Integer>(Data.size()), TNvContentType::ctApplicationData);
  EXPECT_EQ(ToHex(test::DrainPipe(Layer)), kClientDataRecord);
  // The second record under the server's application key. It decrypts only because the ticket was
  // fed before it: the nonce depends on the record number, which is 1 here.
  test::Feed(Layer, In, Out, Hex(kServerDataRecord));
  EXPECT_EQ(test::ReadAll(Out), Data);
}

// ---- RFC 8448 section 4: the ticket of section 3 resumed ------------------------------------

TEST(Tls13KeyScheduleRfc8448, ResumptionPskAndBinder) {
  TTls13KeySchedule S;
  S.KeepIntermediates = true;
  // Needs no earlier stage: the PSK is derived from the two arguments, the resumption master
  // secret and the ticket's nonce.
  const TBytes Psk = S.ResumptionPsk(Hex(kResumptionMaster), Hex("0000"));
  EXPECT_EQ(ToHex(Psk), "4ecd0eb6ec3b4d87f5d6028f922ca4c5851a277fd41311c9e62d2c9492e1c4f3");
  // With a PSK the early stage also makes the binder keys, which stay empty in a full handshake.
  // The finished key is expanded from the binder key and then keys the HMAC below.
  S.MakeEarlySecret(Psk);
  EXPECT_EQ(ToHex(S.EarlySecret()), "9b2d1bbb3a21cf8ff566556df5332ec1fbe064a2343edb9e57a87a0061804d26");
  EXPECT_EQ(ToHex(S.ResBinderKey()), "69fe131a3bbad5d63c64eebcc30e395b9d8107726a13d074e389dbc8a4e47256");
  EXPECT_EQ(ToHex(S.FinishedBinderKey()), "5588673e72cb59c87d220caffe94f2dea9a3b1609f7d50e90a48227db9ed7eaa");
  // The binder over the published hash of the truncated ClientHello.
  THMAC Mac(S.HashClass(), S.FinishedBinderKey());
  EXPECT_EQ(ToHex(Mac.ComputeHash(Hex("63224b2e4573f2d3454ca84b9d009a04f6be9e05711a8396473aefa01e924a14"))),
            "3add4fb2d8fdf822a0ca3cf7678ef5e88dae990141c5924d57bb6fa31b9e5f9d");
}

// Checks the same published hello from both ends: the client must write the published binder into
// it, and the server must parse the offer and accept that binder.
TEST(Tls13Rfc8448Replay, ResumedClientHelloByteForByte) {
  const TBytes Published = Hex(kClientHelloResumed);
  ASSERT_EQ(Published.size(), 512u);
  const TBytes Rms = Hex(kResumptionMaster);

  // The client's side: the hello with its binder blanked gets the published binder back.
  TTls13KeySchedule Client;
  Client.KeepIntermediates = true;
  TBytes Written = Published;
  // The binder is the last 32 bytes of the message. Clearing it shows that WriteBinder puts it
  // back; the equality below also shows that no other byte changes.
  std::fill(Written.end() - 32, Written.end(), 0);
  Client.WriteBinder(Written, Rms, Hex("0000"));
  EXPECT_EQ(ToHex(Written), ToHex(Published));
  // 512 - 35 = 477 bytes are hashed. The binder list is left out because a binder cannot cover
  // itself.
  EXPECT_EQ(ToHex(Client.Hash(Published.data(), Published.size() - 35)), kResumedTruncatedHelloHash);
  // WriteBinder runs the early stage with the PSK as a side effect, so the client's schedule is
  // ready for the handshake stage afterwards.
  EXPECT_EQ(ToHex(Client.EarlySecret()), "9b2d1bbb3a21cf8ff566556df5332ec1fbe064a2343edb9e57a87a0061804d26");

  // The server's side: our extension parser reads the offer, the binder checks.
  THandshakeMessage Hello(Published, 0);
  // Steps over the version and the random. Reading starts at the body, past the message header.
  Hello.SkipRead(2 + 32);
  // Session id, cipher suites and compression methods each follow their own length, of one, two
  // and one bytes. The inner read runs first and moves past the length, then that many bytes are
  // skipped.
  Hello.SkipRead(Hello.ReadInt8());
  Hello.SkipRead(Hello.ReadInt16());
  Hello.SkipRead(Hello.ReadInt8());
  TTLSHelloExtensions Extensions;
  Extensions.Parse(Hello, TNvSSLConnectionEnd::ceServer);
  // The extensions must end exactly where the message ends, so a parser that stops early is caught
  // here.
  EXPECT_EQ(Hello.RestCount(), 0);
  const auto *Psk = Extensions.Find<TTLSPreSharedKeyExtension>();
  ASSERT_NE(Psk, nullptr);
  ASSERT_EQ(Psk->Count(), 1);
  const TNvNewSessionTicket &Offered = Psk->GetNewSessionTicket(0);
  EXPECT_EQ(Offered.Ticket.size(), 178u);
  // In an offered ticket Lifetime holds the ticket's age plus age_add, not a lifetime: 0xfad6aac5
  // + 6 = 0xfad6aacb.
  EXPECT_EQ(Offered.Lifetime - 0xfad6aac5u, 6u);  // the age, 6 ms, under section 3's age_add
  // For an offer, Hash holds the binder that belongs to this identity.
  EXPECT_EQ(ToHex(Offered.Hash), kResumedBinder);
  EXPECT_NE(Extensions.Find<TTLSEarlyDataExtension>(), nullptr);
  const auto *Modes = Extensions.Find<TTLSPskKeyExchangeModesExtension>();
  ASSERT_NE(Modes, nullptr);
  EXPECT_TRUE(Modes->Modes.Contains(TNvPskKeyExchangeMode::kemPskWithECDHE));
  const auto *Share = Extensions.Find<TTLSKeyShareExtension>();
  ASSERT_NE(Share, nullptr);
  ASSERT_EQ(Share->Count(), 1);
  EXPECT_EQ(Share->GetKExNamedGroup(0), TNvKExNamedGroupType::kex_x25519);
  TNvKey Key;
  Key.Load25519(Hex(kResumedClientPrivate), true, false);
  // Compares the parsed key share with the point derived from the trace's private key, so the
  // public key need not be typed in a second time.
  EXPECT_EQ(Share->GetPublicECPoint(0), Key.ECData().PublicPoint);

  TTls13KeySchedule Server;
  // The 1 is the number of binders in the hello, from which the length of the list to leave out
  // follows. The server gets the full message and the binder separately.
  EXPECT_TRUE(Server.BinderMatches(Published, 1, Offered.Hash, Rms, Hex("0000")));
  TBytes Changed = Published;
  // Byte 100 lies within the 477 hashed bytes, so one flipped bit changes the expected binder,
  // while the binder passed in stays as it was.
  Changed[100] ^= 1;
  EXPECT_FALSE(Server.BinderMatches(Changed, 1, Offered.Hash, Rms, Hex("0000")));
}

// A ClientHello shaped as the client writes it: body, then the pre-shared-key extension last
// with Count binders of H bytes each.
TBytes HelloWithBinders(Integer Count, size_t H) {
  // The length in the message header is left at zero and the 40 bytes after the version are plain
  // filler, so this hello suits the binder code but not a parser. The part in front of the binder
  // list is 6 + 40 = 46 bytes.
  TBytes M = Hex("01000000 0303");
  M.resize(M.size() + 40, 0x5A);
  M.push_back(0x00);
  M.push_back(static_cast<uint8_t>(2 + Count * (H + 1)));
  // Each binder is a length byte followed by H zero bytes, the space that WriteBinder fills in.
  for (Integer I = 0; I < Count; ++I) {
    M.push_back(static_cast<uint8_t>(H));
    M.resize(M.size() + H, 0);
  }
  return M;
}

TEST(Tls13KeySchedule, BinderWrittenByTheClientIsAcceptedOnlyForItsTicket) {
  const TBytes Rms = Hex(kResumptionMaster);
  // The two hashes give binders of 32 and 48 bytes, so a fixed length in the binder code would
  // fail in the second round.
  for (TNvHashAlgorithm Hash : {TNvHashAlgorithm::haSHA256, TNvHashAlgorithm::haSHA384}) {
    TTls13KeySchedule Client(Hash);
    const size_t H = static_cast<size_t>(Client.HashLength());
    TBytes Hello = HelloWithBinders(1, H);
    Client.WriteBinder(Hello, Rms, Hex("0000"));
    const TBytes Binder(Hello.end() - static_cast<std::ptrdiff_t>(H), Hello.end());
    // The space was zero before, so this shows that a binder was really written.
    EXPECT_NE(Binder, TBytes(H, 0));

    TTls13KeySchedule Server(Hash);
    EXPECT_TRUE(Server.BinderMatches(Hello, 1, Binder, Rms, Hex("0000")));
    // Accepting the binder leaves the server with the same derived secret as the client, so both
    // can go on to the handshake stage from the same PSK.
    EXPECT_EQ(Server.DerivedSecret(), Client.DerivedSecret());
    EXPECT_FALSE(Server.BinderMatches(Hello, 1, Binder, Rms, Hex("0001")));  // another ticket's nonce
    // A refused binder leaves no derived secret behind, although the call before had made one; the
    // rejected PSK cannot flow into a later stage.
    EXPECT_TRUE(Server.DerivedSecret().empty());
    TBytes Changed = Hello;
    // Byte 10 falls in the filler in front of the binder list, which the binder covers.
    Changed[10] ^= 1;
    EXPECT_FALSE(Server.BinderMatches(Changed, 1, Binder, Rms, Hex("0000")));
    TBytes Short = Binder;
    // A binder one byte too short gives false like a wrong one, not an error or a match on the
    // bytes that are there.
    Short.pop_back();
    EXPECT_FALSE(Server.BinderMatches(Hello, 1, Short, Rms, Hex("0000")));
  }
}

TEST(Tls13KeySchedule, KeyUpdateReplacesOneDirection) {
  TTls13KeySchedule S;
  S.MakeEarlySecret({});
  S.MakeHandshakeTrafficSecret(Hex(kSharedSecret), Hex(kHashHelloPair));
  S.MakeApplicationTrafficSecret(Hex(kHashToServerFinished));
  // Held by value, so the old secrets are still at hand after the updates replace them in the
  // schedule.
  const TBytes Client0 = S.ClientApplicationTrafficSecret();
  const TBytes Server0 = S.ServerApplicationTrafficSecret();
  S.UpdateClientApplicationTrafficSecret();
  // The next secret is expanded from the current one with an empty context, so an update needs
  // neither the transcript nor the master secret.
  EXPECT_EQ(S.ClientApplicationTrafficSecret(), S.HkdfExpandLabel(Client0, "traffic upd", {}, 32));
  EXPECT_EQ(S.ClientTrafficSecret(), S.ClientApplicationTrafficSecret());
  EXPECT_EQ(S.ServerApplicationTrafficSecret(), Server0);
  // Two updates in a row: the second starts from the result of the first, and the current secret
  // has to follow both times.
  S.UpdateServerApplicationTrafficSecret();
  S.UpdateServerApplicationTrafficSecret();
  EXPECT_NE(S.ServerTrafficSecret(), Server0);
  EXPECT_EQ(S.ServerTrafficSecret(), S.ServerApplicationTrafficSecret());
}

// ---- HKDF (RFC 5869 appendix A, SHA-256 cases 1 and 3) ------------------------------------

TEST(Tls13KeySchedule, HkdfAgainstRfc5869) {
  struct TCase {
    const char *Ikm, *Salt, *Info, *Prk, *Okm;
  } Cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  TTls13KeySchedule S;
  for (const auto &C : Cases) {
    const TBytes Prk = S.HkdfExtract(Hex(C.Salt), Hex(C.Ikm));
    EXPECT_EQ(ToHex(Prk), C.Prk);
    // 42 bytes take more than one SHA-256 block: 32 from the first and 10 from the second.
    EXPECT_EQ(ToHex(S.HkdfExpand(Prk, Hex(C.Info), 42)), C.Okm);
    // The stream handed out in pieces is the same stream.
    THMACDeriveKeyBytes Stream(S.HashClass(), Prk, Hex(C.Info));
    // The cut at 5 leaves 27 bytes of the first block, so the second read has to use those up
    // before it takes 10 from the next block. A stream that dropped the rest of a block between
    // reads would fail here.
    TBytes Pieces = Stream.GetBytes(5);
    const TBytes Rest = Stream.GetBytes(37);
    Pieces.insert(Pieces.end(), Rest.begin(), Rest.end());
    EXPECT_EQ(ToHex(Pieces), C.Okm);
  }
}

// Covers the limits of the derivation functions and the order of the stages. All these cases must
// end in the same error code.
TEST(Tls13KeySchedule, MisuseIsRefused) {
  TTls13KeySchedule S;
  const TBytes Secret(32, 1);
  struct TCase {
    const char *Name;
    // Kept as a callable so that the error is raised inside ErrorOf, which turns it into a code,
    // and not while the table is built.
    std::function<void()> F;
  } Cases[] = {
      {"context of 256 bytes", [&] { S.HkdfExpandLabel(Secret, "key", TBytes(256, 0), 16); }},
      {"empty secret", [&] { S.HkdfExpand({}, {}, 16); }},
      {"more than 255 blocks", [&] { S.HkdfExpand(Secret, {}, 255 * 32 + 1); }},
      {"negative count", [&] { THMACDeriveKeyBytes(S.HashClass(), Secret, {}).GetBytes(-1); }},
      {"application stage first",
       [&] {
         // A schedule of its own, on which no stage has run, so there is no derived secret to
         // start from.
         TTls13KeySchedule T;
         T.MakeApplicationTrafficSecret(Secret);
       }},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(test::ErrorOf(C.F), TNvErrorCode::seInvalidInputArgs) << C.Name;
  }
  // The other side of the limit: the context length is sent as one byte, so 255 bytes still fit
  // where 256 are refused. HKDF counts its blocks in one byte too, which makes 255 * 32 = 8160
  // bytes the most it can give and 8161 the first count refused above.
  EXPECT_EQ(S.HkdfExpandLabel(Secret, "key", TBytes(255, 0), 16).size(), 16u);
}

// ---- HelloRetryRequest: the first ClientHello becomes a message_hash ---------------------

TEST(Tls13KeySchedule, HelloRetryRequestReplacesTheFirstClientHello) {
  // The length byte of the message_hash header depends on the hash, 0x20 for SHA-256 and 0x30 for
  // SHA-384, so both are tried.
  for (TNvHashAlgorithm Hash : {TNvHashAlgorithm::haSHA256, TNvHashAlgorithm::haSHA384}) {
    TTls13KeySchedule S(Hash);
    TTls13Transcript T(S.HashClass());
    const TBytes Hello1 = Hex(kClientHello1Rtt);
    T.Add(Hello1);
    // Called when the first ClientHello is the only message in the transcript and before the next
    // one is added; what is added later is hashed as it stands.
    T.ReplaceWithMessageHash();
    T.Add(Hex(kServerHello1Rtt));
    // RFC 8446 section 4.4.1: Hash(message_hash || 00 00 Hash.length || Hash(ClientHello1) || ...).
    TBytes Expected = {0xFE, 0x00, 0x00, static_cast<uint8_t>(S.HashLength())};
    // The expected value is built by hand and hashed in one go, independently of the running
    // transcript it is compared with.
    const TBytes H1 = S.Hash(Hello1);
    Expected.insert(Expected.end(), H1.begin(), H1.end());
    const TBytes Hello2 = Hex(kServerHello1Rtt);
    Expected.insert(Expected.end(), Hello2.begin(), Hello2.end());
    EXPECT_EQ(ToHex(T.Hash()), ToHex(S.Hash(Expected)));
  }
}

}  // namespace
}  // namespace qn
