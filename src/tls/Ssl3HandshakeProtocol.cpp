/*
 * Carries out the SSL 3.0 key derivation and handshake proofs on top of the shared handshake
 * service. One TSsl3DeriveBytes stream turns the premaster and the randoms into the master secret;
 * another, keyed with that master secret and fed the randoms with their halves exchanged, yields
 * the key block that InitializeCipherSuite cuts into MAC secrets, keys and IVs. Finished and
 * CertificateVerify both rest on HandshakeMac, which hashes the transcript as it stands together
 * with FMasterSecret, so the master secret has to be set before any of them. The factory at the
 * end puts this service in front of those for other versions.
 */
#include "tls/Ssl3HandshakeProtocol.h"

#include <algorithm>

#include "keys/AlgorithmFactory.h"
#include "keys/SecretBytes.h"
#include "tls/MD5SHA1.h"
#include "tls/Ssl3Mac.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;

constexpr Integer kMasterSecretLength = 48;
constexpr size_t kRandomsLength = 64;
constexpr size_t kMD5Length = 16;

// Gathers the differences of all byte pairs in Diff and tests it after the loop, so the loop does
// not stop at the first mismatch and its length tells nothing about where that was.
bool SameBytes(const TBytes &A, const uint8_t *B, size_t Count) {
  if (A.size() != Count) {
    return false;
  }
  uint8_t Diff = 0;
  for (size_t I = 0; I < Count; ++I) {
    Diff = static_cast<uint8_t>(Diff | (A[I] ^ B[I]));
  }
  return Diff == 0;
}

}  // namespace

// ---- TSsl3DeriveBytes -------------------------------------------------------------------

TSsl3DeriveBytes::TSsl3DeriveBytes(const TBytes &Secret, const TBytes &Random, bool ClientServer) {
  if (Random.size() != kRandomsLength) {
    throw ENvError(E::seInvalidInputArgs);
  }
  FSecret = Secret;
  if (ClientServer) {
    FRandom = Random;
  } else {
    // The key block takes the server random first and the master secret the client random first,
    // so bytes 32 to 63 move in front of bytes 0 to 31.
    FRandom.assign(Random.begin() + 32, Random.end());
    FRandom.insert(FRandom.end(), Random.begin(), Random.begin() + 32);
  }
  Reset();
}

TSsl3DeriveBytes::~TSsl3DeriveBytes() {
  WipeBytes(FSecret);
  WipeBytes(FNextBytes);
  WipeBytes(FRandom);
}

// Makes block 1 at once, so GetBytes finds 16 bytes waiting and FIteration already stands at 2.
void TSsl3DeriveBytes::Reset() {
  FIteration = 1;
  NextBlock();
  FReadCount = 0;
}

void TSsl3DeriveBytes::NextBlock() {
  // Block 26, a salt of 26 bytes of value 90 ('Z'), is the last one allowed; a 27th would leave
  // the alphabet.
  if (FIteration > kMaxBlocks) {
    throw ENvError(E::seSsl3PseudoRandomError);
  }
  const TBytes Salt(static_cast<size_t>(FIteration), static_cast<uint8_t>(64 + FIteration));
  FSHA1.Initialize();
  FSHA1.TransformBlock(Salt, 0, Salt.size());
  FSHA1.TransformBlock(FSecret, 0, FSecret.size());
  FSHA1.TransformFinalBlock(FRandom, 0, FRandom.size());
  TBytes Inner = FSHA1.Hash();
  FMD5.Initialize();
  FMD5.TransformBlock(FSecret, 0, FSecret.size());
  FMD5.TransformFinalBlock(Inner, 0, Inner.size());
  WipeBytes(Inner);
  WipeBytes(FNextBytes);
  FNextBytes = FMD5.Hash();
  FReadCount = 0;
  ++FIteration;
}

// Calls continue where the last one stopped. Two calls for 20 bytes show it: the first takes block
// 1 and 4 bytes of block 2, the second the other 12 bytes of block 2 and 8 of block 3. A count of
// 0 returns an empty result and moves nothing.
TBytes TSsl3DeriveBytes::GetBytes(Integer Count) {
  if (Count < 0) {
    throw ENvError(E::seInvalidInputArgs);
  }
  TBytes Out;
  Out.reserve(static_cast<size_t>(Count));
  while (static_cast<Integer>(Out.size()) < Count) {
    if (FReadCount >= static_cast<Integer>(FNextBytes.size())) {
      NextBlock();
    }
    const size_t Take =
        std::min(static_cast<size_t>(Count) - Out.size(), FNextBytes.size() - static_cast<size_t>(FReadCount));
    Out.insert(Out.end(), FNextBytes.begin() + FReadCount,
               FNextBytes.begin() + FReadCount + static_cast<Integer>(Take));
    FReadCount += static_cast<Integer>(Take);
  }
  return Out;
}

// ---- TSsl3HandshakeProtocol -------------------------------------------------------------

void TSsl3HandshakeProtocol::MakeMasterSecret(const TBytes &Premaster, const TBytes &Random,
                                              const AnsiString & /*Label*/) {
  // The 48 bytes are exactly three MD5 blocks.
  TSsl3DeriveBytes Stream(Premaster, Random, true);
  SetMasterSecret(Stream.GetBytes(kMasterSecretLength));
}

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::InitializeCipherSuite(const TCipherDefinition &Definition,
                                                                            TCipherPart /*CipherPart*/) {
  if (Definition.CipherAlgorithmClass == nullptr || Definition.CipherMode == TCipherMode::cmGCM ||
      (Definition.HashAlgorithm != TNvHashAlgorithm::haMD5 && Definition.HashAlgorithm != TNvHashAlgorithm::haSHA1)) {
    throw ENvError(E::seInvalidCipherAlgorithm);
  }
  auto Client = Definition.CipherAlgorithmClass->Create();
  auto Server = Definition.CipherAlgorithmClass->Create();
  // With ECB the length is 0, so both IVs come out empty and the SetIV calls below are skipped.
  const Integer IVLength = Definition.CipherMode == TCipherMode::cmECB ? 0 : Client->BlockSize();
  TSsl3DeriveBytes Stream(FMasterSecret, Owner().ClientServerRandom(), false);
  const Integer MacLength = CipherFactory::GetHashSize(Definition.HashAlgorithm);
  // The order of these six reads is the layout of the key block, and both ends must cut it alike.
  // With SHA-1, 16-byte keys and a 16-byte cipher block it takes 20 + 20 + 16 + 16 + 16 + 16 = 104
  // bytes, so seven MD5 blocks are made.
  TBytes ClientMac = Stream.GetBytes(MacLength);
  TBytes ServerMac = Stream.GetBytes(MacLength);
  TBytes ClientKey = Stream.GetBytes(Definition.KeyMaterialLength);
  TBytes ServerKey = Stream.GetBytes(Definition.KeyMaterialLength);
  TBytes ClientIV = Stream.GetBytes(IVLength);
  TBytes ServerIV = Stream.GetBytes(IVLength);
  auto Wipe = [&] {
    for (TBytes *B : {&ClientMac, &ServerMac, &ClientKey, &ServerKey, &ClientIV, &ServerIV}) {
      WipeBytes(*B);
    }
  };
  try {
    auto Suite = std::make_unique<TCipherSuite>();
    Client->SetMode(Definition.CipherMode);
    Server->SetMode(Definition.CipherMode);
    Client->SetKey(ClientKey);
    Server->SetKey(ServerKey);
    if (IVLength > 0) {
      Client->SetIV(ClientIV, 0, ClientIV.size());
      Server->SetIV(ServerIV, 0, ServerIV.size());
    }
    // Both ends derive the same block, and the role decides which half is local: a client encrypts
    // with the client key, and a server decrypts with it.
    const bool IsClient = FEntity == TNvSSLConnectionEnd::ceClient;
    Suite->Encryptor = IsClient ? std::move(Client) : std::move(Server);
    Suite->Decryptor = IsClient ? std::move(Server) : std::move(Client);
    Suite->LocalHasher = std::make_unique<TSsl3RecordMAC>(Definition.HashAlgorithm, IsClient ? ClientMac : ServerMac);
    Suite->RemoteHasher = std::make_unique<TSsl3RecordMAC>(Definition.HashAlgorithm, IsClient ? ServerMac : ClientMac);
    Wipe();
    return Suite;
  } catch (...) {
    Wipe();
    throw;
  }
}

std::unique_ptr<THashAlgorithm> TSsl3HandshakeProtocol::CreateHMACHash() {
  auto Hash = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  Hash->SetProtocol(TNvSSLProtocol::spSsl3);
  Hash->SetMasterKey(FMasterSecret);
  return Hash;
}

// Starts a new hash on each call and leaves the transcript alone, so the value covers just the
// messages stored at that moment. The result is the 16-byte MD5 value followed by the 20-byte
// SHA-1 value. Sender must point to 4 bytes; null adds nothing.
TBytes TSsl3HandshakeProtocol::HandshakeMac(const uint8_t *Sender) {
  TMD5SHA1CryptoServiceProvider Hash;
  Hash.SetProtocol(TNvSSLProtocol::spSsl3);
  Hash.SetMasterKey(FMasterSecret);
  Hash.TransformBlock(Transcript(), 0, static_cast<size_t>(TranscriptLength()));
  Hash.TransformFinalBlock(Sender, 0, Sender != nullptr ? 4 : 0);
  return Hash.Hash();
}

void TSsl3HandshakeProtocol::WriteFinishedMessage(THandshakeMessage &Message) {
  Message.WriteBuf0(HandshakeMac(FEntity == TNvSSLConnectionEnd::ceClient ? kClientSender : kServerSender));
}

void TSsl3HandshakeProtocol::VerifyFinishedMessage(const TBytes &PeerFinished, Integer Offset, Integer Size) {
  // Offset has to be tested for a negative value before the casts: -1 as a size_t plus 36 wraps to
  // 35 and would pass the length test. The code after this check relies on SendAlert not
  // returning.
  if (Size != kFinishedLength || Offset < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Size) > PeerFinished.size()) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  // The peer made its value with its own sender bytes, so the choice is the reverse of the one in
  // WriteFinishedMessage.
  const TBytes Expected = HandshakeMac(FEntity == TNvSSLConnectionEnd::ceClient ? kServerSender : kClientSender);
  if (!SameBytes(Expected, PeerFinished.data() + Offset, static_cast<size_t>(Size))) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

void TSsl3HandshakeProtocol::WriteCertificateVerifyMessage(THandshakeMessage &Message, TTlsCertificate &Certificate) {
  TNvKey &Key = Certificate.Key();
  const TBytes Macs = HandshakeMac(nullptr);
  if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
    // Skips the 16 MD5 bytes, leaving the 20 bytes of SHA-1 that an EC key signs.
    const TBytes Sha1(Macs.begin() + kMD5Length, Macs.end());
    Message.WriteBuf16(Key.SignHash(Sha1, TNvHashAlgorithm::haSHA1, TNvPaddingMode::pmPKCS1));
  } else {
    // haNone because the 36 bytes are already digests and are signed as they are.
    Message.WriteBuf16(Key.SignHash(Macs, TNvHashAlgorithm::haNone, TNvPaddingMode::pmPKCS1));
  }
}

void TSsl3HandshakeProtocol::VerifyCertificateMessage(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) {
  if (RemoteCertificate == nullptr) {
    Owner().SendAlert(AD::adHandshakeFailure, E::sePeerCertificateNotReceived);
  }
  const TBytes Signature = Message.Read(Message.ReadInt16());
  TNvKey &Key = RemoteCertificate->Key();
  const TBytes Macs = HandshakeMac(nullptr);
  bool Valid = false;
  try {
    if (Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC) {
      Valid = Key.VerifyHashSign(TBytes(Macs.begin() + kMD5Length, Macs.end()), Signature, TNvHashAlgorithm::haSHA1,
                                 TNvPaddingMode::pmPKCS1);
    } else {
      Valid = Key.VerifyHashSign(Macs, Signature, TNvHashAlgorithm::haNone, TNvPaddingMode::pmPKCS1);
    }
  } catch (const ENvError &) {
    // A signature the key code rejects by throwing counts as a plain mismatch, so the peer gets
    // decrypt_error in both cases.
    Valid = false;
  }
  if (!Valid) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

TProtocolServiceFactory Ssl3ProtocolServiceFactory(TProtocolServiceFactory Next) {
  return [Next](THandshakeLayer &Owner, TNvSSLProtocol Protocol, THandshakeProtocolService *Clone,
                TNvSSLConnectionEnd Entity) -> std::unique_ptr<THandshakeProtocolService> {
    if (Protocol == TNvSSLProtocol::spSsl3) {
      return Clone != nullptr ? std::make_unique<TSsl3HandshakeProtocol>(Clone, Entity)
                              : std::make_unique<TSsl3HandshakeProtocol>(Owner, Entity);
    }
    // An empty Next is allowed and gives null for the other versions.
    return Next ? Next(Owner, Protocol, Clone, Entity) : nullptr;
  };
}

}  // namespace qn
