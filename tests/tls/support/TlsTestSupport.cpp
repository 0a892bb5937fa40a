/*
 * Lets tests drive a record layer without the real client or server handshake, and derives the
 * keys such a session needs on its own. The test handshake layer builds test protocol services
 * through the factory it passes to its base, stores each incoming message and then gives it to an
 * optional hook. Key derivation runs from the pseudo-random function to a key block, whose halves
 * are turned into cipher and MAC objects and installed per direction. The remaining helpers push
 * received bytes in, collect output and turn exceptions into error codes.
 */
#include "tls/support/TlsTestSupport.h"

#include <stdexcept>

#include "crypto/HMAC.h"
#include "crypto/Hashes.h"
#include "keys/AlgorithmFactory.h"
#include "tls/CipherSuites.h"

namespace qn::test {

// Static, so one maker serves every service in the process and stays set until a test replaces it.
std::function<std::unique_ptr<TCipherSuite>()> TTestService::SuiteMaker;

std::unique_ptr<TCipherSuite> TTestService::InitializeCipherSuite(const TCipherDefinition &, TCipherPart) {
  // With no maker set, asking for a suite fails with an ordinary ENvError, which ErrorOf can
  // report.
  if (!SuiteMaker) {
    throw ENvError(TNvErrorCode::seInvalidCipherAlgorithm);
  }
  return SuiteMaker();
}

std::unique_ptr<THashAlgorithm> TTestService::CreateHMACHash() { return std::make_unique<THash_SHA2_256>(); }

TTestHandshakeLayer::TTestHandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options)
    : THandshakeLayer(RecordLayer, Options,
                      [](THandshakeLayer &Owner, TNvSSLProtocol Protocol, THandshakeProtocolService *Clone,
                         TNvSSLConnectionEnd Entity) -> std::unique_ptr<THandshakeProtocolService> {
                        // A given service is cloned through the other constructor; otherwise the
                        // new service is tied to the layer itself.
                        if (Clone != nullptr) {
                          return std::make_unique<TTestService>(Clone, Protocol, Entity);
                        }
                        return std::make_unique<TTestService>(Owner, Protocol, Entity);
                      }) {}

void TTestHandshakeLayer::StartHandshake() {
  FSendMessage.Init(TNvHandshakeType::htClientHello);
  // The body is only a version, 0x0303 for TLS 1.2, and 32 bytes of room where the random would
  // be, so it is not a full ClientHello.
  FSendMessage.WriteInt16(0x0303);
  FSendMessage.SkipWrite(32);
  SendHandshakeMessage(FSendMessage);
}

void TTestHandshakeLayer::ProcessHandshakeMessage(THandshakeMessage &Message) {
  // The message is stored before the hook runs, so a hook that throws still leaves it in Received.
  Received.push_back({Message.HandshakeType(), Message.ToBytes()});
  if (OnMessage) {
    OnMessage(*this, Message);
  }
}

void TTestHandshakeLayer::ReplyToMessage(TNvHandshakeType) {}

THandshakeLayerClass TestLayerClass() {
  return [](TRecordLayer &R, TNvSecurityOptions &O) -> std::unique_ptr<THandshakeLayer> {
    return std::make_unique<TTestHandshakeLayer>(R, O);
  };
}

TTestHandshakeLayer &TestLayer(TRecordLayer &Layer) {
  // The cast is unchecked: the layer must have been created with TestLayerClass.
  return static_cast<TTestHandshakeLayer &>(Layer.HandshakeLayer());
}

std::unique_ptr<TSymmetricAlgorithm> MakeCipher(TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys) {
  const TCipherDefinition &D = CipherDefinition(Suite);
  auto C = D.CipherAlgorithmClass->Create();
  C->SetMode(D.CipherMode);
  C->SetKey(Keys.Key);
  // Only CBC takes its IV here, and only when the key block kept one. For GCM the IV reaches the
  // record layer as the separate argument of ChangeLocalState or ChangeRemoteState.
  if (D.CipherMode == TCipherMode::cmCBC && !Keys.IV.empty()) {
    C->SetIV(Keys.IV, 0, Keys.IV.size());
  }
  return C;
}

std::unique_ptr<TKeyedHashAlgorithm> MakeMac(TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys) {
  const TCipherDefinition &D = CipherDefinition(Suite);
  // GCM authenticates with its own tag, so there is no separate MAC object.
  if (D.CipherMode == TCipherMode::cmGCM) {
    return nullptr;
  }
  return std::make_unique<THMAC>(CipherFactory::HashClass(D.HashAlgorithm), Keys.MacKey);
}

void InstallLocal(TRecordLayer &Layer, TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys) {
  Layer.ChangeLocalState(MakeCipher(Suite, Keys), Keys.IV, MakeMac(Suite, Keys));
}

void InstallRemote(TRecordLayer &Layer, TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys) {
  Layer.ChangeRemoteState(MakeCipher(Suite, Keys), Keys.IV, MakeMac(Suite, Keys));
}

namespace {

// PHash: P_hash of RFC 5246 section 5.
TBytes PHash(THashAlgorithmClass Hash, const TBytes &Secret, const TBytes &Seed, size_t Length) {
  THMAC Mac(Hash, Secret);
  TBytes A = Seed;
  TBytes Out;
  while (Out.size() < Length) {
    // A is a chain, each value being the HMAC of the one before, starting from the seed. Each
    // output block is the HMAC of the current A followed by the seed.
    A = Mac.ComputeHash(A);
    TBytes Input = A;
    Input.insert(Input.end(), Seed.begin(), Seed.end());
    const TBytes Block = Mac.ComputeHash(Input);
    Out.insert(Out.end(), Block.begin(), Block.end());
  }
  // Whole blocks are produced, then cut: 104 bytes from a 32-byte hash take four blocks, 128
  // bytes, of which the last 24 are dropped.
  Out.resize(Length);
  return Out;
}

}  // namespace

TBytes TlsPrf(TNvHashAlgorithm HashAlg, const TBytes &Secret, std::string_view Label, const TBytes &Seed,
              size_t Length) {
  TBytes LabelSeed(Label.begin(), Label.end());
  LabelSeed.insert(LabelSeed.end(), Seed.begin(), Seed.end());
  if (HashAlg != TNvHashAlgorithm::haNone) {
    return PHash(CipherFactory::HashClass(HashAlg), Secret, LabelSeed, Length);
  }
  // RFC 2246 section 5: the secret's halves (overlapping by one byte when odd) under MD5 and SHA-1.
  const size_t Half = (Secret.size() + 1) / 2;
  // A 48-byte secret gives two separate 24-byte halves; a 5-byte one gives bytes 0 to 2 and 2 to
  // 4.
  const TBytes S1(Secret.begin(), Secret.begin() + static_cast<std::ptrdiff_t>(Half));
  const TBytes S2(Secret.end() - static_cast<std::ptrdiff_t>(Half), Secret.end());
  TBytes Out = PHash(THash_MD5::ClassType(), S1, LabelSeed, Length);
  const TBytes Other = PHash(THash_SHA1::ClassType(), S2, LabelSeed, Length);
  for (size_t I = 0; I < Length; ++I) {
    Out[I] ^= Other[I];
  }
  return Out;
}

TKeyBlock KeyBlock(TNvSSLCipherAlgorithm Suite, TNvSSLProtocol Protocol, const TBytes &MasterSecret,
                   const TBytes &ClientRandom, const TBytes &ServerRandom) {
  const TCipherDefinition &D = CipherDefinition(Suite);
  const bool Aead = D.CipherMode == TCipherMode::cmGCM;
  const size_t MacLength = Aead ? 0 : static_cast<size_t>(CipherFactory::GetHashSize(D.HashAlgorithm));
  const size_t KeyLength = static_cast<size_t>(D.KeyMaterialLength);
  const size_t IVLength = static_cast<size_t>(D.IVMaterialLength);
  // Key expansion puts the server random first, the reverse of the order used for the master
  // secret; swapping them would give keys the peer does not share.
  TBytes Seed = ServerRandom;
  Seed.insert(Seed.end(), ClientRandom.begin(), ClientRandom.end());
  TNvHashAlgorithm PrfHash = TNvHashAlgorithm::haNone;
  // TLS 1.2 uses SHA-256 here even for suites whose MAC is SHA-1, and SHA-384 only for suites
  // defined with it. Earlier versions keep haNone, which selects the MD5 and SHA-1 construction.
  if (Protocol == TNvSSLProtocol::spTls12) {
    PrfHash = D.HashAlgorithm == TNvHashAlgorithm::haSHA384 ? TNvHashAlgorithm::haSHA384 : TNvHashAlgorithm::haSHA256;
  }
  // Both directions are cut from one block: 20-byte MAC keys, 16-byte keys and 16-byte IVs need 2
  // * 52 = 104 bytes.
  const TBytes Block = TlsPrf(PrfHash, MasterSecret, "key expansion", Seed, 2 * (MacLength + KeyLength + IVLength));
  size_t Pos = 0;
  auto Take = [&](size_t N) {
    TBytes Part(Block.begin() + static_cast<std::ptrdiff_t>(Pos), Block.begin() + static_cast<std::ptrdiff_t>(Pos + N));
    Pos += N;
    return Part;
  };
  TKeyBlock K;
  // Take moves Pos forward, so the order of these calls is the wire-defined layout: MAC keys,
  // keys, then IVs, client before server each time.
  K.Client.MacKey = Take(MacLength);
  K.Server.MacKey = Take(MacLength);
  K.Client.Key = Take(KeyLength);
  K.Server.Key = Take(KeyLength);
  K.Client.IV = Take(IVLength);
  K.Server.IV = Take(IVLength);
  if (!Aead && Protocol != TNvSSLProtocol::spTls1 && Protocol != TNvSSLProtocol::spSsl3) {
    // TLS 1.1 and 1.2 carry the CBC IV in each record.
    K.Client.IV.clear();
    K.Server.IV.clear();
  }
  return K;
}

TBytes DrainPipe(TRecordLayer &Layer) {
  TBytes Out;
  TNvPipeReader &Reader = Layer.Pipe().Reader();
  TNvReadResult R;
  while (Reader.TryRead(R)) {
    if (!R.Buffer) {
      Reader.AdvanceTo(TNvSequencePosition());
      break;
    }
    const TBytes Part = R.Buffer->ToArray();
    Out.insert(Out.end(), Part.begin(), Part.end());
    // Advancing to the end of the buffer marks it consumed, so the next TryRead does not return
    // the same bytes.
    Reader.AdvanceTo(R.Buffer->EndPos());
  }
  return Out;
}

Integer Feed(TRecordLayer &Layer, TRecordMessage &Message, TReceiveBuffer &Out, const TBytes &Bytes, Integer *Missing) {
  Message.Append(Bytes.data(), static_cast<Integer>(Bytes.size()));
  Integer M = 0;
  const Integer Status = Layer.ProcessRecords(Message, Out, M);
  if (Missing != nullptr) {
    *Missing = M;
  }
  return Status;
}

TBytes ReadAll(TReceiveBuffer &Out) {
  TBytes B(static_cast<size_t>(Out.DataLength()));
  // An empty buffer is returned without calling Read.
  if (!B.empty()) {
    Out.Read(B.data(), 0, static_cast<Integer>(B.size()));
  }
  return B;
}

// Exceptions other than ENvError pass through to the caller, so an unexpected kind fails the test
// instead of looking like success.
TNvErrorCode ErrorOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const ENvError &E) {
    return E.ErrorCode();
  }
  return TNvErrorCode::seSuccess;
}

}  // namespace qn::test
