// The SSL 3.0 half of a handshake checked against the constructions of RFC 6101 written out
// here step by step: the derivation stream and its order of randoms, the key block of an RC4
// and a 3DES suite, and the Finished values with their senders.
#include <gtest/gtest.h>

#include "crypto/Ciphers.h"
#include "crypto/Hashes.h"
#include "tls/Ssl3HandshakeProtocol.h"
#include "tls/Ssl3Mac.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using E = TNvErrorCode;
using CA = TNvSSLCipherAlgorithm;

TBytes Cat(std::initializer_list<TBytes> Parts) {
  TBytes R;
  for (const TBytes &Part : Parts) {
    R.insert(R.end(), Part.begin(), Part.end());
  }
  return R;
}
TBytes Md5(const TBytes &B) { return THash_MD5().ComputeHash(B); }
TBytes Sha1(const TBytes &B) { return THash_SHA1().ComputeHash(B); }

// Block: MD5(secret, SHA-1(salt, secret, seed)) with the salt of block I (RFC 6101 section 6.1).
TBytes Block(int I, const TBytes &Secret, const TBytes &Seed) {
  return Md5(
      Cat({Secret, Sha1(Cat({TBytes(static_cast<size_t>(I), static_cast<uint8_t>('A' + I - 1)), Secret, Seed}))}));
}

const TBytes kClientRandom(32, 0xC1);
const TBytes kServerRandom(32, 0x5E);
const TBytes kPremaster = [] {
  TBytes P(48, 0x77);
  P[0] = 3;
  P[1] = 0;
  return P;
}();

TEST(Ssl3DeriveBytes, StreamBlocksAndTheOrderOfRandoms) {
  const TBytes Randoms = Cat({kClientRandom, kServerRandom});
  TSsl3DeriveBytes Master(kPremaster, Randoms, true);
  // The master secret: the blocks "A", "BB", "CCC" over client random then server random.
  const TBytes Seed = Randoms;
  EXPECT_EQ(Master.GetBytes(48),
            Cat({Block(1, kPremaster, Seed), Block(2, kPremaster, Seed), Block(3, kPremaster, Seed)}));
  // The key block: server random first; pieces drawn in steps join up.
  TSsl3DeriveBytes Keys(kPremaster, Randoms, false);
  const TBytes Swapped = Cat({kServerRandom, kClientRandom});
  const TBytes First = Keys.GetBytes(5);
  const TBytes Rest = Keys.GetBytes(27);
  EXPECT_EQ(Cat({First, Rest}), Cat({Block(1, kPremaster, Swapped), Block(2, kPremaster, Swapped)}));

  TSsl3DeriveBytes Long(kPremaster, Randoms, true);
  EXPECT_EQ(Long.GetBytes(416).size(), 416u);
  EXPECT_EQ(test::ErrorOf([&] { Long.GetBytes(1); }), E::seSsl3PseudoRandomError);
  Long.Reset();
  EXPECT_EQ(Long.GetBytes(16), Block(1, kPremaster, Seed));
  EXPECT_EQ(test::ErrorOf([&] { Long.GetBytes(-1); }), E::seInvalidInputArgs);
  EXPECT_EQ(test::ErrorOf([&] { TSsl3DeriveBytes(kPremaster, TBytes(63, 1), true); }), E::seInvalidInputArgs);
}

// TServicePair: an SSL 3.0 service of each side over a test layer holding the randoms.
struct TServicePair {
  TNvSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  std::unique_ptr<TSsl3HandshakeProtocol> Client, Server;
  TServicePair() {
    Options.Protocols = TNvSSLProtocols{TNvSSLProtocol::spTls12};
    Layer = std::make_unique<TRecordLayer>(Options, test::TestLayerClass());
    THandshakeLayer &Owner = Layer->HandshakeLayer();
    const TBytes Randoms = Cat({kClientRandom, kServerRandom});
    std::copy(Randoms.begin(), Randoms.end(), Owner.ClientServerRandom().begin());
    Client = std::make_unique<TSsl3HandshakeProtocol>(Owner, TNvSSLConnectionEnd::ceClient);
    Server = std::make_unique<TSsl3HandshakeProtocol>(Owner, TNvSSLConnectionEnd::ceServer);
    for (TSsl3HandshakeProtocol *S : {Client.get(), Server.get()}) {
      S->MakeMasterSecret(kPremaster, Randoms, "unused");
    }
  }
};

TEST(Ssl3HandshakeProtocol, KeyBlockOfAStreamAndABlockCipherSuite) {
  TServicePair Pair;
  const TBytes Master = Pair.Client->MasterSecret();
  ASSERT_EQ(Master.size(), 48u);
  TSsl3DeriveBytes Stream(Master, Cat({kClientRandom, kServerRandom}), false);
  const TBytes Block = Stream.GetBytes(128);
  const auto Part = [&](size_t From, size_t Count) {
    return TBytes(Block.begin() + static_cast<std::ptrdiff_t>(From),
                  Block.begin() + static_cast<std::ptrdiff_t>(From + Count));
  };
  const TBytes Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  // RC4 with MD5: two 16-byte MAC secrets, two 16-byte keys, no IVs.
  auto Rc4 = Pair.Client->InitializeCipherSuite(CipherDefinition(CA::caRSA_RC4_128_MD5), TCipherPart::cpBoth);
  EXPECT_EQ(Rc4->LocalHasher->ComputeHash(Data),
            TSsl3RecordMAC(TNvHashAlgorithm::haMD5, Part(0, 16)).ComputeHash(Data));
  EXPECT_EQ(Rc4->RemoteHasher->ComputeHash(Data),
            TSsl3RecordMAC(TNvHashAlgorithm::haMD5, Part(16, 16)).ComputeHash(Data));
  TCipher_RC4 ClientRc4;
  ClientRc4.SetMode(TCipherMode::cmECB);
  ClientRc4.SetKey(Part(32, 16));
  TBytes Expected(16), Got(16);
  ClientRc4.EncodeBuffer(Data, 0, Data.size(), Expected, 0);
  Rc4->Encryptor->EncodeBuffer(Data, 0, Data.size(), Got, 0);
  EXPECT_EQ(Got, Expected);
  EXPECT_TRUE(Rc4->LocalIV.empty());

  // 3DES with SHA-1: two 20-byte MAC secrets, two 24-byte keys, then two 8-byte IVs; the
  // server encrypts with the server's key and IV.
  auto Des = Pair.Server->InitializeCipherSuite(CipherDefinition(CA::caRSA_3DES_168_CBC_SHA), TCipherPart::cpBoth);
  EXPECT_EQ(Des->LocalHasher->ComputeHash(Data),
            TSsl3RecordMAC(TNvHashAlgorithm::haSHA1, Part(20, 20)).ComputeHash(Data));
  TCipher_3DES ServerDes;
  ServerDes.SetMode(TCipherMode::cmCBC);
  ServerDes.SetKey(Part(64, 24));
  const TBytes ServerIV = Part(96, 8);
  ServerDes.SetIV(ServerIV, 0, 8);
  ServerDes.EncodeBuffer(Data, 0, Data.size(), Expected, 0);
  Des->Encryptor->EncodeBuffer(Data, 0, Data.size(), Got, 0);
  EXPECT_EQ(Got, Expected);

  EXPECT_EQ(test::ErrorOf([&] {
              Pair.Client->InitializeCipherSuite(CipherDefinition(CA::caRSA_AES_128_CBC_SHA256), TCipherPart::cpBoth);
            }),
            E::seInvalidCipherAlgorithm);
}

TEST(Ssl3HandshakeProtocol, FinishedCarriesTheSendersMacsAndIsChecked) {
  TServicePair Pair;
  const TBytes Transcript = {0x01, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0x02, 0x00, 0x00, 0x01, 0xCC};
  for (TSsl3HandshakeProtocol *S : {Pair.Client.get(), Pair.Server.get()}) {
    S->StoreNegotiationData(Transcript.data(), static_cast<Integer>(Transcript.size()));
  }
  const TBytes Master = Pair.Client->MasterSecret();
  const auto Mac = [&](const char *Sender) {
    const TBytes S(Sender, Sender + 4);
    const TBytes InnerMd5 = Md5(Cat({Transcript, S, Master, TBytes(48, 0x36)}));
    const TBytes InnerSha = Sha1(Cat({Transcript, S, Master, TBytes(40, 0x36)}));
    return Cat({Md5(Cat({Master, TBytes(48, 0x5C), InnerMd5})), Sha1(Cat({Master, TBytes(40, 0x5C), InnerSha}))});
  };
  THandshakeMessage Message;
  Message.Init(TNvHandshakeType::htFinished);
  Pair.Client->WriteFinishedMessage(Message);
  const TBytes ClientFinished(Message.Fragment() + Message.DataOffset(), Message.Fragment() + Message.WriteOffset());
  EXPECT_EQ(ClientFinished, Mac("CLNT"));
  Message.Init(TNvHandshakeType::htFinished);
  Pair.Server->WriteFinishedMessage(Message);
  EXPECT_EQ(TBytes(Message.Fragment() + Message.DataOffset(), Message.Fragment() + Message.WriteOffset()), Mac("SRVR"));

  // The server checks the client's value with the client's sender.
  EXPECT_EQ(test::ErrorOf([&] { Pair.Server->VerifyFinishedMessage(ClientFinished, 0, 36); }), E::seSuccess);
  TBytes Changed = ClientFinished;
  Changed[35] ^= 1;
  EXPECT_EQ(test::ErrorOf([&] { Pair.Server->VerifyFinishedMessage(Changed, 0, 36); }),
            E::seHashVerificationNotCorrespond);
  EXPECT_EQ(test::ErrorOf([&] { Pair.Server->VerifyFinishedMessage(ClientFinished, 0, 12); }), E::seInvalidMessage);
  EXPECT_EQ(test::ErrorOf([&] { Pair.Client->VerifyFinishedMessage(ClientFinished, 0, 36); }),
            E::seHashVerificationNotCorrespond);
}

}  // namespace
}  // namespace qn
