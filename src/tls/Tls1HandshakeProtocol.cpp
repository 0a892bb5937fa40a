/*
 * Derives key material for TLS 1.0 to 1.2 handshakes, and signs or checks the messages that need
 * it. TExpansionDeriveBytes is the HMAC stream underneath; the two PRF classes wrap it, and
 * GetPRFClass picks one by version, so the code for the master secret, key block and Finished data
 * is shared in TTlsCustomHandshakeProtocol. A master secret must be in place before
 * InitializeCipherSuite or VerifyData runs, as both derive from FMasterSecret. The TLS 1.2 service
 * adds signatures: it settles a scheme, tests it against the key, then hashes the covered bytes.
 * Failures leave through Owner().SendAlert or as an ENvError.
 */
#include "tls/Tls1HandshakeProtocol.h"

#include <algorithm>
#include <cstdio>

#include "crypto/Hashes.h"
#include "keys/AlgorithmFactory.h"
#include "keys/SecretBytes.h"
#include "runtime/SysUtils.h"
#include "tls/MD5SHA1.h"
#include "tls/NvSSLExtensions.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;

constexpr Integer kMasterSecretLength = 48;
constexpr Integer kVerifyDataLength = 12;
// The schemes a CertificateRequest offers: every scheme but the two SHA-1 ones.
constexpr int kOfferedSchemeCount = 13;

TBytes Concat(const TBytes &A, const TBytes &B) {
  TBytes Out = A;
  Out.insert(Out.end(), B.begin(), B.end());
  return Out;
}

// There is no bounds check: Offset + Count must not pass From.size(), or the iterators run off the
// buffer. Slice(Randoms, 32, 32) needs at least 64 bytes.
TBytes Slice(const TBytes &From, size_t Offset, size_t Count) {
  return TBytes(From.begin() + static_cast<std::ptrdiff_t>(Offset),
                From.begin() + static_cast<std::ptrdiff_t>(Offset + Count));
}

// Rests on the order of TNvSSLSignatureScheme: ordinal 12 passes and 13 does not.
// WriteSignatureAndHash counts through the same ordinals, so reordering the enum would change both
// what is offered and what is accepted.
bool IsOfferedScheme(TNvSSLSignatureScheme Scheme) { return static_cast<int>(Scheme) < kOfferedSchemeCount; }

// IsSha1Scheme: a scheme that hashes with SHA-1, which no TLS 1.2 handshake signature may use
// (RFC 9155 section 2).
bool IsSha1Scheme(TNvSSLSignatureScheme Scheme) {
  return Scheme == TNvSSLSignatureScheme::ssRSA_PKCS1_SHA1 || Scheme == TNvSSLSignatureScheme::ssECDSA_SHA1;
}

// Gives the scheme as text for an error message, such as "rsa_pkcs1_sha1 (0x0201)", or "scheme
// 0x0804" for one that has no name here.
String SchemeText(uint16_t Code, TNvSSLSignatureScheme Scheme) {
  const char *Name = nullptr;
  switch (Scheme) {
    case TNvSSLSignatureScheme::ssRSA_PKCS1_SHA1:
      Name = "rsa_pkcs1_sha1";
      break;
    case TNvSSLSignatureScheme::ssECDSA_SHA1:
      Name = "ecdsa_sha1";
      break;
    default:
      break;
  }
  // Code has 16 bits, so the text is at most "0x", four digits and the terminating null: 7 of the
  // 8 bytes.
  char Hex[8];
  std::snprintf(Hex, sizeof Hex, "0x%04X", Code);
  return Utf8ToString(Name != nullptr ? std::string(Name) + " (" + Hex + ")" : std::string("scheme ") + Hex);
}

// SetPssParams: RSASSA-PSS with the scheme's hash for the message and MGF1 and a salt as long
// as the hash (RFC 8446 section 4.2.3, which TLS 1.2 uses too).
void SetPssParams(TNvKey &Key, const TNvSignatureSchemeParams &Params) {
  // Other paddings return early and leave the PSS settings of the key as they were.
  if (Params.SignaturePadding != TNvPaddingMode::pmPSS) {
    return;
  }
  Key.PSSParams().HashAlgorithm = Params.Hash;
  Key.PSSParams().MaskGenHashAlgorithm = Params.Hash;
  Key.PSSParams().SaltLength = CipherFactory::GetHashSize(Params.Hash);
}

// The PSS settings are written to the key itself, so checking a signature can change Key. Only an
// ENvError from VerifyHashSign turns into false, which lets callers answer a malformed signature
// and a wrong one with the same alert; HashData stands outside the try, and its errors pass
// through.
bool VerifyWith(TNvKey &Key, const TNvSignatureSchemeParams &Params, const uint8_t *Data, size_t Count,
                const TBytes &Signature) {
  SetPssParams(Key, Params);
  const TBytes Digest = HashData(Params.Hash, std::span<const uint8_t>(Data, Count));
  try {
    return Key.VerifyHashSign(Digest, Signature, Params.Hash, Params.SignaturePadding);
  } catch (const ENvError &) {
    return false;
  }
}

// GetPRFClass returns a plain function pointer, and a constructor has no address, so this function
// and MakePrf12 wrap the constructors.
std::unique_ptr<TPseudoRandomDeriveBytes> MakePrf1(const TBytes &Secret, AnsiStringView Label, const TBytes &Seed,
                                                   TNvHashAlgorithm Hash) {
  return std::make_unique<TPseudoRandomDeriveBytes1>(Secret, Label, Seed, Hash);
}

std::unique_ptr<TPseudoRandomDeriveBytes> MakePrf12(const TBytes &Secret, AnsiStringView Label, const TBytes &Seed,
                                                    TNvHashAlgorithm Hash) {
  return std::make_unique<TPseudoRandomDeriveBytes12>(Secret, Label, Seed, Hash);
}

}  // namespace

// ---- P_hash -----------------------------------------------------------------------------

TExpansionDeriveBytes::TExpansionDeriveBytes(THashAlgorithmClass HashAlgorithm, const TBytes &Secret,
                                             const TBytes &Seed) {
  if (HashAlgorithm == nullptr || Seed.empty()) {
    throw ENvError(E::seInvalidInputArgs);
  }
  // FHMAC and FSeed must be set before Reset, which computes the first block at once. A new object
  // therefore already holds output ready to read.
  FHMAC = std::make_unique<THMAC>(HashAlgorithm, Secret);
  FHashSize = FHMAC->HashSize();
  FSeed = Seed;
  Reset();
}

TExpansionDeriveBytes::~TExpansionDeriveBytes() {
  WipeBytes(FSeed);
  WipeBytes(FNextBytes);
  WipeBytes(FAi);
}

// A(1) is the HMAC of the seed. NextBlock then makes block 1 from it, moves FAi on to A(2) and
// zeroes FReadCount, so reading restarts at byte 0.
void TExpansionDeriveBytes::Reset() {
  WipeBytes(FAi);
  FAi = FHMAC->ComputeHash(FSeed);  // A(1)
  NextBlock();
}

// Block i is the HMAC of A(i) followed by the seed. FAi may move on only after that, because the
// block and A(i+1) are both made from A(i). Unread bytes of the old block are lost, so this is for
// a used-up block or a restart.
void TExpansionDeriveBytes::NextBlock() {
  TBytes Input = Concat(FAi, FSeed);
  WipeBytes(FNextBytes);
  FNextBytes = FHMAC->ComputeHash(Input);
  WipeBytes(Input);
  TBytes Next = FHMAC->ComputeHash(FAi);  // A(i+1)
  WipeBytes(FAi);
  FAi = std::move(Next);
  FReadCount = 0;
}

TBytes TExpansionDeriveBytes::GetBytes(Integer Count) {
  if (Count < 0) {
    throw ENvError(E::seInvalidInputArgs);
  }
  TBytes Out;
  Out.reserve(static_cast<size_t>(Count));
  // With a 32-byte hash, a first GetBytes(48) takes 32 bytes from block 1 and 16 from block 2, and
  // the next call goes on at byte 16 of block 2. A count of 0 returns an empty array and leaves
  // the position alone.
  while (static_cast<Integer>(Out.size()) < Count) {
    if (FReadCount >= FHashSize) {
      NextBlock();
    }
    const Integer Take = std::min(Count - static_cast<Integer>(Out.size()), FHashSize - FReadCount);
    Out.insert(Out.end(), FNextBytes.begin() + FReadCount, FNextBytes.begin() + FReadCount + Take);
    FReadCount += Take;
  }
  return Out;
}

// ---- PRFs -------------------------------------------------------------------------------

TBytes TPseudoRandomDeriveBytes::LabelAndSeed(AnsiStringView Label, const TBytes &Seed) {
  // Since a label is required, the joined bytes are not empty even when Seed is, which satisfies
  // the empty-seed check in TExpansionDeriveBytes.
  if (Label.empty()) {
    throw ENvError(E::seInvalidInputArgs);
  }
  TBytes Out(Label.begin(), Label.end());
  Out.insert(Out.end(), Seed.begin(), Seed.end());
  return Out;
}

// HashAlgorithm is only handed to the base class; the two hashes of this PRF are fixed, whatever
// the cipher suite says.
TPseudoRandomDeriveBytes1::TPseudoRandomDeriveBytes1(const TBytes &Secret, AnsiStringView Label, const TBytes &Seed,
                                                     TNvHashAlgorithm HashAlgorithm)
    : TPseudoRandomDeriveBytes(HashAlgorithm) {
  TBytes Working = LabelAndSeed(Label, Seed);
  // RFC 2246 section 5: S1 and S2 overlap by one byte when the secret's length is odd.
  const size_t Half = (Secret.size() + 1) / 2;
  // A 48-byte secret splits into bytes 0 to 23 and 24 to 47. A 47-byte secret has Half = 24 and
  // splits into 0 to 23 and 23 to 46.
  TBytes S1 = Slice(Secret, 0, Half);
  TBytes S2 = Slice(Secret, Secret.size() - Half, Half);
  FMD5 = std::make_unique<TExpansionDeriveBytes>(THash_MD5::ClassType(), S1, Working);
  FSHA1 = std::make_unique<TExpansionDeriveBytes>(THash_SHA1::ClassType(), S2, Working);
  WipeBytes(S1);
  WipeBytes(S2);
  WipeBytes(Working);
}

// Both streams are asked for the same count, so they stay in step although their blocks differ in
// size: 48 bytes use three 16-byte MD5 blocks, but two whole 20-byte SHA-1 blocks and 8 bytes of a
// third.
TBytes TPseudoRandomDeriveBytes1::GetBytes(Integer Count) {
  TBytes Out = FMD5->GetBytes(Count);
  TBytes Other = FSHA1->GetBytes(Count);
  for (size_t I = 0; I < Out.size(); ++I) {
    Out[I] ^= Other[I];
  }
  WipeBytes(Other);
  return Out;
}

TPseudoRandomDeriveBytes12::TPseudoRandomDeriveBytes12(const TBytes &Secret, AnsiStringView Label, const TBytes &Seed,
                                                       TNvHashAlgorithm HashAlgorithm)
    : TPseudoRandomDeriveBytes(HashAlgorithm) {
  TBytes Working = LabelAndSeed(Label, Seed);
  // Any hash other than SHA-384 falls back to SHA-256, so a suite that names SHA-1 for its MAC
  // still gets the SHA-256 PRF.
  const THashAlgorithmClass Hash =
      HashAlgorithm == TNvHashAlgorithm::haSHA384 ? THash_SHA2_384::ClassType() : THash_SHA2_256::ClassType();
  FHMAC = std::make_unique<TExpansionDeriveBytes>(Hash, Secret, Working);
  WipeBytes(Working);
}

TBytes TPseudoRandomDeriveBytes12::GetBytes(Integer Count) { return FHMAC->GetBytes(Count); }

// ---- shared TLS service -----------------------------------------------------------------

TNvHashAlgorithm TTlsCustomHandshakeProtocol::SuiteHash() const {
  return CipherDefinition(GetCipherAlgorithm()).HashAlgorithm;
}

// Random is used as the PRF seed just as given, so the caller's choice of Label and Random decides
// whether the plain or the extended master secret results.
void TTlsCustomHandshakeProtocol::MakeMasterSecret(const TBytes &Premaster, const TBytes &Random,
                                                   const AnsiString &Label) {
  auto Prf = GetPRFClass()(Premaster, Label, Random, SuiteHash());
  SetMasterSecret(Prf->GetBytes(kMasterSecretLength));
}

std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::InitializeCipherSuite(const TCipherDefinition &Definition,
                                                                                 TCipherPart /*CipherPart*/) {
  if (Definition.CipherAlgorithmClass == nullptr) {
    throw ENvError(E::seInvalidCipherAlgorithm);
  }
  const TBytes &Randoms = Owner().ClientServerRandom();
  // The two 32-byte halves are swapped: the key block is seeded with the server random first,
  // while ClientServerRandom holds the client's first. Without the swap the keys would not match
  // the peer's.
  TBytes Seed = Concat(Slice(Randoms, 32, 32), Slice(Randoms, 0, 32));
  auto Prf = GetPRFClass()(FMasterSecret, "key expansion", Seed, Definition.HashAlgorithm);
  WipeBytes(Seed);
  const bool Aead = Definition.CipherMode == TCipherMode::cmGCM;
  // GCM authenticates by itself and needs no MAC keys. GetBytes(0) takes nothing from the stream,
  // so the keys then start at byte 0.
  const Integer MacLength = Aead ? 0 : CipherFactory::GetHashSize(Definition.HashAlgorithm);
  // These six reads cut up one continuous stream, so their order is the key block layout and must
  // stay. With 20-byte MAC keys, 16-byte keys and 16-byte IVs, the client MAC key is bytes 0 to
  // 19, the server's 20 to 39, the client key 40 to 55, and the server IV ends at byte 103.
  TBytes ClientMac = Prf->GetBytes(MacLength);
  TBytes ServerMac = Prf->GetBytes(MacLength);
  TBytes ClientKey = Prf->GetBytes(Definition.KeyMaterialLength);
  TBytes ServerKey = Prf->GetBytes(Definition.KeyMaterialLength);
  TBytes ClientIV = Prf->GetBytes(Definition.IVMaterialLength);
  TBytes ServerIV = Prf->GetBytes(Definition.IVMaterialLength);
  // Runs on success and in the catch, so the derived keys do not linger in these buffers when a
  // cipher throws. On success it must come last, after the IVs and MAC keys have been handed to
  // the suite.
  auto Wipe = [&] {
    for (TBytes *B : {&ClientMac, &ServerMac, &ClientKey, &ServerKey, &ClientIV, &ServerIV}) {
      WipeBytes(*B);
    }
  };
  try {
    auto Suite = std::make_unique<TCipherSuite>();
    auto Client = Definition.CipherAlgorithmClass->Create();
    auto Server = Definition.CipherAlgorithmClass->Create();
    Client->SetMode(Definition.CipherMode);
    Server->SetMode(Definition.CipherMode);
    Client->SetKey(ClientKey);
    Server->SetKey(ServerKey);
    // A GCM cipher gets no IV here; its IV material goes into LocalIV and RemoteIV below. An IV
    // length of 0 is skipped as well.
    if (!Aead && !ClientIV.empty()) {
      Client->SetIV(ClientIV, 0, ClientIV.size());
      Server->SetIV(ServerIV, 0, ServerIV.size());
    }
    const bool IsClient = FEntity == TNvSSLConnectionEnd::ceClient;
    // Client and Server name the side that sends with the key. A client encrypts with Client and
    // decrypts with Server, and a server does the reverse. Only the chosen branch is moved from,
    // so each pointer is handed over once.
    Suite->Encryptor = IsClient ? std::move(Client) : std::move(Server);
    Suite->Decryptor = IsClient ? std::move(Server) : std::move(Client);
    if (Aead) {
      Suite->LocalIV = IsClient ? ClientIV : ServerIV;
      Suite->RemoteIV = IsClient ? ServerIV : ClientIV;
    } else {
      const THashAlgorithmClass Hash = CipherFactory::HashClass(Definition.HashAlgorithm);
      Suite->LocalHasher = std::make_unique<THMAC>(Hash, IsClient ? ClientMac : ServerMac);
      Suite->RemoteHasher = std::make_unique<THMAC>(Hash, IsClient ? ServerMac : ClientMac);
    }
    Wipe();
    return Suite;
  } catch (...) {
    Wipe();
    throw;
  }
}

// OfClient names the sender of the Finished message, not the local side. The transcript hash is
// taken at the moment of the call, so both ends get the same 12 bytes only if their transcripts
// hold the same messages by then.
TBytes TTlsCustomHandshakeProtocol::VerifyData(bool OfClient) {
  auto Prf =
      GetPRFClass()(FMasterSecret, OfClient ? "client finished" : "server finished", TranscriptHash(), SuiteHash());
  return Prf->GetBytes(kVerifyDataLength);
}

void TTlsCustomHandshakeProtocol::WriteFinishedMessage(THandshakeMessage &Message) {
  Message.WriteBuf0(VerifyData(FEntity == TNvSSLConnectionEnd::ceClient));
}

void TTlsCustomHandshakeProtocol::VerifyFinishedMessage(const TBytes &PeerFinished, Integer Offset, Integer Size) {
  // The sign of Offset is tested before the cast, which would turn a negative value into a huge
  // size_t. With Offset 4 the array needs at least 16 bytes.
  if (Size != kVerifyDataLength || Offset < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Size) > PeerFinished.size()) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  // The role is inverted compared with WriteFinishedMessage, because this data was made by the
  // other end.
  const TBytes Expected = VerifyData(FEntity != TNvSSLConnectionEnd::ceClient);
  // The comparison takes constant time so that its duration does not tell how many leading bytes
  // were right.
  if (!ConstantTimeEquals(Expected,
                          std::span<const uint8_t>(PeerFinished.data() + Offset, static_cast<size_t>(Size)))) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

// ---- TLS 1.0 and 1.1 --------------------------------------------------------------------

std::unique_ptr<THashAlgorithm> TTls10HandshakeProtocol::CreateHMACHash() {
  return std::make_unique<TMD5SHA1CryptoServiceProvider>();
}

TPseudoRandomDeriveBytesClass TTls10HandshakeProtocol::GetPRFClass() const { return &MakePrf1; }

// ---- TLS 1.2 ----------------------------------------------------------------------------

std::unique_ptr<THashAlgorithm> TTls12HandshakeProtocol::CreateHMACHash() {
  // Splits the hashes just as TPseudoRandomDeriveBytes12 does, so this hash and the PRF agree for
  // a given suite.
  if (SuiteHash() == TNvHashAlgorithm::haSHA384) {
    return std::make_unique<THash_SHA2_384>();
  }
  return std::make_unique<THash_SHA2_256>();
}

TPseudoRandomDeriveBytesClass TTls12HandshakeProtocol::GetPRFClass() const { return &MakePrf12; }

void TTls12HandshakeProtocol::WriteSignatureAndHash(THandshakeMessage &Message) {
  // The length field counts bytes, not schemes: 2 * 13 = 26.
  Message.WriteInt16(2 * kOfferedSchemeCount);
  for (int I = 0; I < kOfferedSchemeCount; ++I) {
    Message.WriteInt16(SignatureSchemeCode(static_cast<TNvSSLSignatureScheme>(I)));
  }
}

void TTls12HandshakeProtocol::ReadSignatureAndHash(THandshakeMessage &Message) {
  const Integer Length = Message.ReadInt16();
  // A length of 0 returns before the clear, so an earlier list stays as it was.
  if (Length == 0) {
    return;
  }
  FRemoteAllowedSignatureSchemes.clear();
  // Length is in bytes, two for each scheme. An unknown code is still read, to stay aligned with
  // the next one, but is not kept, so the list can end up empty.
  for (Integer I = 0; I < Length / 2; ++I) {
    const TNvSSLSignatureScheme Scheme = TCipherSuites::ToSignatureScheme(Message.ReadInt16());
    if (Scheme != kNoSignatureScheme) {
      FRemoteAllowedSignatureSchemes.push_back(Scheme);
    }
  }
}

void TTls12HandshakeProtocol::WriteCertificateVerifyMessage(THandshakeMessage &Message, TTlsCertificate &Certificate) {
  TNvKey &Key = Certificate.Key();
  // The key algorithm has to match, and so does the padding of the certificate's own signature,
  // unless the scheme has pmNone there and accepts any.
  const auto Fits = [&](TNvSSLSignatureScheme Scheme) {
    const TNvSignatureSchemeParams &P = SignatureSchemeParams(Scheme);
    return P.Key == Key.Algorithm() && !IsSha1Scheme(Scheme) &&
           (P.CertificatePadding == TNvPaddingMode::pmNone || P.CertificatePadding == Certificate.SignaturePadding());
  };
  const auto Found = std::find_if(FRemoteAllowedSignatureSchemes.begin(), FRemoteAllowedSignatureSchemes.end(), Fits);
  // The code below dereferences Found with no further test, so it relies on SendAlert not
  // returning.
  if (Found == FRemoteAllowedSignatureSchemes.end()) {
    Owner().SendAlert(AD::adUnsupportedCertificate, E::seCertificateNotCorrespondToCertificateRequest);
  }
  const TNvSignatureSchemeParams &Params = SignatureSchemeParams(*Found);
  SetPssParams(Key, Params);
  // The raw transcript is hashed afresh with the scheme's hash, which may differ from the suite's,
  // for example SHA-512 under a SHA-256 suite.
  const TBytes Digest =
      HashData(Params.Hash, std::span<const uint8_t>(Transcript(), static_cast<size_t>(TranscriptLength())));
  const TBytes Signature = Key.SignHash(Digest, Params.Hash, Params.SignaturePadding);
  Message.WriteInt16(SignatureSchemeCode(*Found));
  Message.WriteBuf16(Signature);
}

void TTls12HandshakeProtocol::VerifyServerKeyExchange(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) {
  if (RemoteCertificate == nullptr) {
    throw ENvError(E::seServerCertificateNotReceived);
  }
  TBytes Signed = Owner().ClientServerRandom();
  // The signature covers both randoms and the parameters read so far, so the caller must have read
  // exactly up to the scheme code. This has to precede the ReadInt16 below, or the code would be
  // counted among the signed bytes.
  Signed.insert(Signed.end(), Message.Fragment() + Message.DataOffset(), Message.Fragment() + Message.ReadOffset());
  const uint16_t Code = static_cast<uint16_t>(Message.ReadInt16());
  const TNvSSLSignatureScheme Scheme = TCipherSuites::ToSignatureScheme(Code);
  if (Scheme == kNoSignatureScheme) {
    Owner().SendAlert(AD::adDecryptError, E::seInvalidSignatureSchemeAlgorithm);
  }
  // Stands before the test against the client's list, so a SHA-1 signature is answered with
  // insufficient_security and not illegal_parameter.
  if (IsSha1Scheme(Scheme)) {
    Owner().SendAlert(AD::adInsufficientSecurity, E::seInvalidHashAlgorithm,
                      NvErrorMessage(E::seInvalidHashAlgorithm) + u": the server signed its key exchange with " +
                          SchemeText(Code, Scheme) + u"; SHA-1 signatures are refused");
  }
  // RFC 5246 section 7.4.1.4.1: the server signs with a scheme the client listed.
  const TTLSHelloExtensions *Hello = Owner().Options().ClientHelloExtensions;
  // Without a signature_algorithms extension in the client hello there is no list to compare with,
  // and the test is skipped.
  if (const auto *Offered = Hello != nullptr ? Hello->Find<TTLSSignatureAlgorithmsExtension>() : nullptr) {
    bool Listed = false;
    for (Integer I = 0; I < Offered->Count() && !Listed; ++I) {
      Listed = Offered->GetSignatureScheme(I) == Scheme;
    }
    if (!Listed) {
      Owner().SendAlert(AD::adIllegalParameter, E::seInvalidSignatureSchemeAlgorithm,
                        NvErrorMessage(E::seInvalidSignatureSchemeAlgorithm) +
                            u": the server signed its key exchange with " + SchemeText(Code, Scheme) +
                            u", which the client did not offer");
    }
  }
  const TNvSignatureSchemeParams &Params = SignatureSchemeParams(Scheme);
  TNvKey &Key = RemoteCertificate->Key();
  // Keeps an RSA scheme from being tried with an EC key, or the reverse, before the signature is
  // even read.
  if (Params.Key != Key.Algorithm()) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
  const TBytes Signature = Message.Read(Message.ReadInt16());
  if (Params.Hash == TNvHashAlgorithm::haNone) {
    throw ENvError(E::seInvalidHashAlgorithm);
  }
  if (!VerifyWith(Key, Params, Signed.data(), Signed.size(), Signature)) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

void TTls12HandshakeProtocol::WriteServerKeyExchangeSignature(THandshakeMessage &Message,
                                                              TTlsCertificate &Certificate) {
  TNvKey &Key = Certificate.Key();
  const auto Fits = [&](TNvSSLSignatureScheme Scheme) {
    const TNvSignatureSchemeParams &P = SignatureSchemeParams(Scheme);
    return P.Key == Key.Algorithm() && P.Hash != TNvHashAlgorithm::haNone &&
           (P.CertificatePadding == TNvPaddingMode::pmNone || P.CertificatePadding == Certificate.SignaturePadding());
  };
  TNvSSLSignatureScheme Chosen = kNoSignatureScheme;
  const TTLSHelloExtensions *Client = Owner().Options().ClientHelloExtensions;
  const auto *Offered = Client != nullptr ? Client->Find<TTLSSignatureAlgorithmsExtension>() : nullptr;
  if (Offered == nullptr) {
    Chosen = Key.Algorithm() == TNvAsymmetricAlgorithm::aaEC ? TNvSSLSignatureScheme::ssECDSA_SHA1
                                                             : TNvSSLSignatureScheme::ssRSA_PKCS1_SHA1;
  } else {
    // The client's order decides: the loop stops at the first scheme that fits, even if a later
    // one would fit too.
    for (Integer I = 0; I < Offered->Count() && Chosen == kNoSignatureScheme; ++I) {
      if (Fits(Offered->GetSignatureScheme(I))) {
        Chosen = Offered->GetSignatureScheme(I);
      }
    }
  }
  // A scheme taken from the client's list has passed Fits already; the second test is for the
  // default chosen without a list. The first test comes first so that Fits is not asked about
  // kNoSignatureScheme.
  if (Chosen == kNoSignatureScheme || !Fits(Chosen)) {
    Owner().SendAlert(AD::adHandshakeFailure, E::seInvalidSignatureSchemeAlgorithm);
  }
  // The signed bytes end at WriteOffset, so they must be gathered before the scheme code is
  // written. Swapping the two would sign the code as well, and the range would no longer match the
  // one VerifyServerKeyExchange rebuilds.
  TBytes Signed = Owner().ClientServerRandom();
  Signed.insert(Signed.end(), Message.Fragment() + Message.DataOffset(), Message.Fragment() + Message.WriteOffset());
  const TNvSignatureSchemeParams &Params = SignatureSchemeParams(Chosen);
  SetPssParams(Key, Params);
  const TBytes Digest = HashData(Params.Hash, Signed);
  Message.WriteInt16(SignatureSchemeCode(Chosen));
  Message.WriteBuf16(Key.SignHash(Digest, Params.Hash, Params.SignaturePadding));
}

void TTls12HandshakeProtocol::VerifyCertificateMessage(THandshakeMessage &Message, TTlsCertificate *RemoteCertificate) {
  if (RemoteCertificate == nullptr) {
    throw ENvError(E::sePeerCertificateNotReceived);
  }
  const TNvSSLSignatureScheme Scheme = TCipherSuites::ToSignatureScheme(Message.ReadInt16());
  if (Scheme == kNoSignatureScheme) {
    Owner().SendAlert(AD::adDecryptError, E::seInvalidSignatureSchemeAlgorithm);
  }
  const TNvSignatureSchemeParams &Params = SignatureSchemeParams(Scheme);
  TNvKey &Key = RemoteCertificate->Key();
  if (Params.Key != Key.Algorithm()) {
    Owner().SendAlert(AD::adDecryptError, E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  }
  // Refuses ordinals from 13 up, which holds the peer to the schemes that WriteSignatureAndHash
  // lists.
  if (!IsOfferedScheme(Scheme)) {
    Owner().SendAlert(AD::adInsufficientSecurity, E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  }
  const Integer Length = Message.ReadInt16();
  if (Length == 0) {
    Owner().SendAlert(AD::adDecodeError, E::seInvalidMessage);
  }
  const TBytes Signature = Message.Read(Length);
  // A scheme without a hash has to stop here, since VerifyWith starts by hashing the data with
  // Params.Hash.
  if (Params.Hash == TNvHashAlgorithm::haNone) {
    throw ENvError(E::seInvalidHashAlgorithm);
  }
  // The transcript must still end before the message being checked, because the peer signed the
  // messages that came ahead of it.
  if (!VerifyWith(Key, Params, Transcript(), static_cast<size_t>(TranscriptLength()), Signature)) {
    Owner().SendAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  }
}

// ---- factory ----------------------------------------------------------------------------

TProtocolServiceFactory TlsProtocolServiceFactory() {
  // A non-null Clone takes precedence, and Owner is then not used. Callers must be ready for a
  // null result, which SSL 3 and TLS 1.3 give.
  return [](THandshakeLayer &Owner, TNvSSLProtocol Protocol, THandshakeProtocolService *Clone,
            TNvSSLConnectionEnd Entity) -> std::unique_ptr<THandshakeProtocolService> {
    switch (Protocol) {
      case TNvSSLProtocol::spTls1:
        return Clone != nullptr ? std::make_unique<TTls10HandshakeProtocol>(Clone, Entity)
                                : std::make_unique<TTls10HandshakeProtocol>(Owner, Entity);
      case TNvSSLProtocol::spTls11:
        return Clone != nullptr ? std::make_unique<TTls11HandshakeProtocol>(Clone, Entity)
                                : std::make_unique<TTls11HandshakeProtocol>(Owner, Entity);
      case TNvSSLProtocol::spTls12:
        return Clone != nullptr ? std::make_unique<TTls12HandshakeProtocol>(Clone, Entity)
                                : std::make_unique<TTls12HandshakeProtocol>(Owner, Entity);
      case TNvSSLProtocol::spSsl3:
      case TNvSSLProtocol::spTls13:
        return nullptr;
    }
    return nullptr;
  };
}

}  // namespace qn
