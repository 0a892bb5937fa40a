/*
 * Turns shared secrets and transcript hashes into the secrets and keys of a TLS 1.3 connection.
 * Every expansion goes through HkdfExpandLabel into an HMAC block stream. FDerivedSecret links the
 * stages: the early and handshake stages leave it for their successor, and the application stage
 * consumes it and leaves FMasterSecret for the resumption stage. An empty field means that its
 * stage has not run or that its secret is used up, so the stages test for that. The transcript
 * class is independent: it stores raw messages and supplies the hashes that callers pass in.
 */
#include "tls/Tls13KeySchedule.h"

#include <openssl/crypto.h>

#include "keys/AlgorithmFactory.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvUtils.h"

namespace qn {

namespace {

using E = TNvErrorCode;

[[noreturn]] void Raise(E Code) { throw ENvError(Code); }

constexpr std::string_view kLabelPrefix = "tls13 ";
constexpr Integer kMaxExpandBlocks = 255;

// Callers need the array to end up empty, not just zeroed: Reset must start with no previous
// block, and the stages detect a spent secret with empty().
void Wipe(TBytes &Data) noexcept { WipeBytes(Data); }

}  // namespace

// ---- THMACDeriveKeyBytes ---------------------------------------------------------------------

THMACDeriveKeyBytes::THMACDeriveKeyBytes(THashAlgorithmClass HashClass, const TBytes &Secret, const TBytes &Info) {
  if (HashClass == nullptr || Secret.empty()) {
    Raise(E::seInvalidInputArgs);
  }
  // The info gets one extra byte at its end for the block counter. Reset then computes T(1) at
  // once, so GetBytes has a block to read from the start.
  FHMAC = std::make_unique<THMAC>(HashClass, Secret);
  FInfo = Info;
  FInfo.push_back(0);
  Reset();
}

THMACDeriveKeyBytes::~THMACDeriveKeyBytes() {
  Wipe(FInfo);
  Wipe(FTi);
  Wipe(FNextBytes);
}

void THMACDeriveKeyBytes::Reset() {
  FInfo.back() = 0;
  Wipe(FTi);
  NextBlock();
}

void THMACDeriveKeyBytes::NextBlock() {
  // The counter is a single byte and would wrap to 0 after 255. With SHA-256 the stream therefore
  // ends after 255 * 32 = 8160 bytes, and needing one more byte raises.
  if (FInfo.back() == kMaxExpandBlocks) {
    Raise(E::seInvalidInputArgs);
  }
  ++FInfo.back();
  // T(n) = HMAC(secret, T(n-1) | info | n). For the first block FTi is empty, so the input is just
  // the info and the byte 1.
  TBytes Input = FTi;
  Input.insert(Input.end(), FInfo.begin(), FInfo.end());
  Wipe(FNextBytes);
  FNextBytes = FHMAC->ComputeHash(Input);
  Wipe(Input);
  FTi = FNextBytes;
  FReadCount = 0;
}

TBytes THMACDeriveKeyBytes::GetBytes(Integer Count) {
  if (Count < 0) {
    Raise(E::seInvalidInputArgs);
  }
  TBytes Result;
  Result.reserve(static_cast<size_t>(Count));
  while (static_cast<Integer>(Result.size()) < Count) {
    // A new block is made when a byte of it is needed, not when the old one runs out, so reading
    // exactly 255 blocks still succeeds.
    if (FReadCount == static_cast<Integer>(FNextBytes.size())) {
      NextBlock();
    }
    // With 32-byte blocks, two calls of GetBytes(20) go like this: the first takes 20 bytes of
    // T(1), the second takes the remaining 12 and then 8 of T(2), leaving FReadCount at 8.
    const Integer Take =
        std::min(Count - static_cast<Integer>(Result.size()), static_cast<Integer>(FNextBytes.size()) - FReadCount);
    Result.insert(Result.end(), FNextBytes.begin() + FReadCount, FNextBytes.begin() + FReadCount + Take);
    FReadCount += Take;
  }
  return Result;
}

// Declaring this destructor suppresses the implicit move operations, so handing the struct on by
// value copies the bytes, and each copy wipes its own.
TTls13TrafficKeys::~TTls13TrafficKeys() {
  Wipe(Key);
  Wipe(IV);
}

// ---- TTls13KeySchedule -----------------------------------------------------------------------

TTls13KeySchedule::TTls13KeySchedule(TNvHashAlgorithm Hash)
    : FHashClass(CipherFactory::HashClass(Hash == TNvHashAlgorithm::haSHA384 ? TNvHashAlgorithm::haSHA384
                                                                             : TNvHashAlgorithm::haSHA256)) {
  // The constructor parameter hides the method of the same name, hence the qualified call. The
  // result is the context for the "derived" and "res binder" labels, which cover no messages.
  FEmptyHash = TTls13KeySchedule::Hash(nullptr, 0);
}

TTls13KeySchedule::~TTls13KeySchedule() {
  // A new secret field must be added to this list, or its bytes outlive the schedule. FEmptyHash
  // is left out because it is not secret.
  for (TBytes *S :
       {&FEarlySecret, &FResBinderKey, &FFinishedBinderKey, &FDerivedSecret, &FHandshakeSecret, &FMasterSecret,
        &FClientHandshakeTrafficSecret, &FServerHandshakeTrafficSecret, &FClientApplicationTrafficSecret,
        &FServerApplicationTrafficSecret, &FClientTrafficSecret, &FServerTrafficSecret, &FResumptionMasterSecret}) {
    Wipe(*S);
  }
}

Integer TTls13KeySchedule::HashLength() const { return FHashClass->HashSize; }

TBytes TTls13KeySchedule::Hash(const uint8_t *Data, size_t Count) const {
  // Gives the hash a valid address when there is no data; with a count of 0 the byte is not part
  // of the input.
  static const uint8_t kNothing = 0;
  auto H = FHashClass->Create();
  return H->ComputeHash(Data != nullptr ? Data : &kNothing, 0, Count);
}

TBytes TTls13KeySchedule::HkdfExtract(const TBytes &Salt, const TBytes &IKM) const {
  THMAC Mac(FHashClass, Salt);
  return Mac.ComputeHash(IKM);
}

TBytes TTls13KeySchedule::HkdfExpand(const TBytes &PRK, const TBytes &Info, Integer Length) const {
  THMACDeriveKeyBytes Stream(FHashClass, PRK, Info);
  return Stream.GetBytes(Length);
}

TBytes TTls13KeySchedule::HkdfExpandLabel(const TBytes &Secret, std::string_view Label, const TBytes &Context,
                                          Integer Length) const {
  // The prefix takes 6 bytes, which leaves 249 for the label. A length that passes here can still
  // raise in the stream if it needs more than 255 blocks.
  if (Length < 0 || Length > 0xFFFF || kLabelPrefix.size() + Label.size() > 255 || Context.size() > 255) {
    Raise(E::seInvalidInputArgs);
  }
  TBytes Info;
  // The 4 fixed bytes are two for the output length and one each for the label and context
  // lengths. For the label "key", 16 bytes and no context, the info is 00 10, 09, "tls13 key", 00:
  // 13 bytes in all.
  Info.reserve(4 + kLabelPrefix.size() + Label.size() + Context.size());
  Info.push_back(static_cast<uint8_t>(Length >> 8));
  Info.push_back(static_cast<uint8_t>(Length));
  Info.push_back(static_cast<uint8_t>(kLabelPrefix.size() + Label.size()));
  Info.insert(Info.end(), kLabelPrefix.begin(), kLabelPrefix.end());
  Info.insert(Info.end(), Label.begin(), Label.end());
  Info.push_back(static_cast<uint8_t>(Context.size()));
  Info.insert(Info.end(), Context.begin(), Context.end());
  return HkdfExpand(Secret, Info, Length);
}

TBytes TTls13KeySchedule::DeriveSecret(const TBytes &Secret, std::string_view Label,
                                       const TBytes &TranscriptHash) const {
  return HkdfExpandLabel(Secret, Label, TranscriptHash, HashLength());
}

void TTls13KeySchedule::MakeEarlySecret(const TBytes &PreSharedKey) {
  const TBytes Zeros(static_cast<size_t>(HashLength()), 0);
  // The empty salt equals a salt of zeros, because HMAC pads a short key with zeros.
  TBytes Early = HkdfExtract({}, PreSharedKey.empty() ? Zeros : PreSharedKey);
  // Binder keys of an earlier PSK must not survive a run without one.
  Wipe(FResBinderKey);
  Wipe(FFinishedBinderKey);
  if (!PreSharedKey.empty()) {
    FResBinderKey = DeriveSecret(Early, "res binder", FEmptyHash);
    FFinishedBinderKey = HkdfExpandLabel(FResBinderKey, "finished", {}, HashLength());
  }
  Wipe(FDerivedSecret);
  FDerivedSecret = DeriveSecret(Early, "derived", FEmptyHash);
  Wipe(FEarlySecret);
  if (KeepIntermediates) {
    FEarlySecret = Early;
  }
  Wipe(Early);
}

// Call it once per early stage. Without an early stage it runs one with no PSK; a second call in a
// row would instead extract from the "derived" secret this stage itself left behind.
void TTls13KeySchedule::MakeHandshakeTrafficSecret(const TBytes &SharedSecret, const TBytes &TranscriptHash) {
  if (FDerivedSecret.empty()) {
    MakeEarlySecret({});
  }
  TBytes HS = HkdfExtract(FDerivedSecret, SharedSecret);
  Wipe(FClientHandshakeTrafficSecret);
  Wipe(FServerHandshakeTrafficSecret);
  FClientHandshakeTrafficSecret = DeriveSecret(HS, "c hs traffic", TranscriptHash);
  FServerHandshakeTrafficSecret = DeriveSecret(HS, "s hs traffic", TranscriptHash);
  // Both directions switch to the handshake secrets together. These are separate copies, so later
  // stages can replace them while the handshake secrets stay available for Finished.
  Wipe(FClientTrafficSecret);
  Wipe(FServerTrafficSecret);
  FClientTrafficSecret = FClientHandshakeTrafficSecret;
  FServerTrafficSecret = FServerHandshakeTrafficSecret;
  Wipe(FDerivedSecret);
  FDerivedSecret = DeriveSecret(HS, "derived", FEmptyHash);
  Wipe(FHandshakeSecret);
  if (KeepIntermediates) {
    FHandshakeSecret = HS;
  }
  Wipe(HS);
}

void TTls13KeySchedule::MakeApplicationTrafficSecret(const TBytes &TranscriptHash) {
  // The handshake stage must have run. The secret is wiped below, so a second call raises as well.
  if (FDerivedSecret.empty()) {
    Raise(E::seInvalidInputArgs);
  }
  const TBytes Zeros(static_cast<size_t>(HashLength()), 0);
  Wipe(FMasterSecret);
  // No new key material enters at this stage, so zeros of the hash length take its place. The
  // result stays in its field because the resumption stage derives from it later, over a longer
  // transcript.
  FMasterSecret = HkdfExtract(FDerivedSecret, Zeros);
  Wipe(FDerivedSecret);
  Wipe(FClientApplicationTrafficSecret);
  Wipe(FServerApplicationTrafficSecret);
  FClientApplicationTrafficSecret = DeriveSecret(FMasterSecret, "c ap traffic", TranscriptHash);
  FServerApplicationTrafficSecret = DeriveSecret(FMasterSecret, "s ap traffic", TranscriptHash);
  Wipe(FClientTrafficSecret);
  Wipe(FServerTrafficSecret);
  FClientTrafficSecret = FClientApplicationTrafficSecret;
  FServerTrafficSecret = FServerApplicationTrafficSecret;
}

void TTls13KeySchedule::MakeResumptionMasterSecret(const TBytes &TranscriptHash) {
  if (FMasterSecret.empty()) {
    Raise(E::seInvalidInputArgs);
  }
  Wipe(FResumptionMasterSecret);
  FResumptionMasterSecret = DeriveSecret(FMasterSecret, "res master", TranscriptHash);
  // This was the last use of the master secret; calling the method again without a new application
  // stage raises.
  Wipe(FMasterSecret);
}

// Moves one direction a generation forward and leaves the other alone, as the two sides update
// independently. The new secret comes from the old one, so each update must run exactly once or
// the peers' keys diverge.
void TTls13KeySchedule::UpdateClientApplicationTrafficSecret() {
  if (FClientApplicationTrafficSecret.empty()) {
    Raise(E::seInvalidInputArgs);
  }
  TBytes Next = HkdfExpandLabel(FClientApplicationTrafficSecret, "traffic upd", {}, HashLength());
  Wipe(FClientApplicationTrafficSecret);
  Wipe(FClientTrafficSecret);
  FClientApplicationTrafficSecret = Next;
  FClientTrafficSecret = std::move(Next);
}

void TTls13KeySchedule::UpdateServerApplicationTrafficSecret() {
  if (FServerApplicationTrafficSecret.empty()) {
    Raise(E::seInvalidInputArgs);
  }
  TBytes Next = HkdfExpandLabel(FServerApplicationTrafficSecret, "traffic upd", {}, HashLength());
  Wipe(FServerApplicationTrafficSecret);
  Wipe(FServerTrafficSecret);
  FServerApplicationTrafficSecret = Next;
  FServerTrafficSecret = std::move(Next);
}

// The current traffic secrets are copies and are not touched: before the application stage they
// still hold the handshake values.
void TTls13KeySchedule::ClearHandshakeTrafficSecrets() {
  Wipe(FClientHandshakeTrafficSecret);
  Wipe(FServerHandshakeTrafficSecret);
}

TTls13TrafficKeys TTls13KeySchedule::TrafficKeys(const TBytes &TrafficSecret, Integer KeyLength) const {
  TTls13TrafficKeys Keys;
  Keys.Key = HkdfExpandLabel(TrafficSecret, "key", {}, KeyLength);
  // 12 bytes is the nonce length of the TLS 1.3 AEAD suites, whatever the key length.
  Keys.IV = HkdfExpandLabel(TrafficSecret, "iv", {}, 12);
  return Keys;
}

TBytes TTls13KeySchedule::FinishedVerifyData(const TBytes &BaseKey, const TBytes &TranscriptHash) const {
  // BaseKey is the traffic secret of the side that sends the Finished; an empty one, such as a
  // cleared handshake secret, raises in the expansion.
  TBytes FinishedKey = HkdfExpandLabel(BaseKey, "finished", {}, HashLength());
  THMAC Mac(FHashClass, FinishedKey);
  Wipe(FinishedKey);
  return Mac.ComputeHash(TranscriptHash);
}

TBytes TTls13KeySchedule::ResumptionPsk(const TBytes &ResumptionMasterSecret, const TBytes &TicketNonce) const {
  return HkdfExpandLabel(ResumptionMasterSecret, "resumption", TicketNonce, HashLength());
}

TBytes TTls13KeySchedule::ComputeBinder(const uint8_t *TruncatedHello, size_t Count,
                                        const TBytes &ResumptionMasterSecret, const TBytes &TicketNonce,
                                        const TBytes &Transcript) {
  TBytes Psk = ResumptionPsk(ResumptionMasterSecret, TicketNonce);
  // This changes the schedule: FDerivedSecret now descends from this PSK, so a following handshake
  // stage continues with it.
  MakeEarlySecret(Psk);
  Wipe(Psk);
  // The early stage has already expanded this key with the "finished" label, so it goes into the
  // HMAC directly.
  THMAC Mac(FHashClass, FFinishedBinderKey);
  if (Transcript.empty()) {
    return Mac.ComputeHash(Hash(TruncatedHello, Count));
  }
  TBytes Covered = Transcript;
  Covered.insert(Covered.end(), TruncatedHello, TruncatedHello + Count);
  return Mac.ComputeHash(Hash(Covered));
}

void TTls13KeySchedule::WriteBinder(TBytes &ClientHello, const TBytes &ResumptionMasterSecret,
                                    const TBytes &TicketNonce, const TBytes &Transcript) {
  const size_t H = static_cast<size_t>(HashLength());
  // 4 bytes of handshake header, 2 of binder list length, 1 of binder length, then the binder.
  if (ClientHello.size() < 4 + 3 + H) {
    Raise(E::seInvalidInputArgs);
  }
  // The hash stops before the binder list, length bytes included. With SHA-256 a 300-byte hello is
  // hashed over its first 265 bytes and its last 32 are replaced. The length fields inside the
  // hashed part must already count the binder, since changing them later would invalidate it.
  const TBytes Binder =
      ComputeBinder(ClientHello.data(), ClientHello.size() - (3 + H), ResumptionMasterSecret, TicketNonce, Transcript);
  std::copy(Binder.begin(), Binder.end(), ClientHello.end() - static_cast<std::ptrdiff_t>(H));
}

bool TTls13KeySchedule::BinderMatches(const TBytes &ClientHello, Integer IdentityCount, const TBytes &ReceivedBinder,
                                      const TBytes &ResumptionMasterSecret, const TBytes &TicketNonce) {
  const size_t H = static_cast<size_t>(HashLength());
  if (IdentityCount < 1) {
    return false;
  }
  // The binder list is 2 length bytes plus H + 1 bytes per identity. Two identities under SHA-256
  // give 2 + 2 * 33 = 68 bytes to cut off.
  const size_t Tail = 2 + static_cast<size_t>(IdentityCount) * (H + 1);
  if (ClientHello.size() < 4 + Tail || ReceivedBinder.size() != H) {
    return false;
  }
  const TBytes Binder =
      ComputeBinder(ClientHello.data(), ClientHello.size() - Tail, ResumptionMasterSecret, TicketNonce);
  const bool Same = CRYPTO_memcmp(Binder.data(), ReceivedBinder.data(), H) == 0;
  if (!Same) {
    // ComputeBinder left the schedule on the rejected PSK. Wiping the link makes the next
    // handshake stage start again without a PSK; after a match it is kept, so the handshake
    // continues from the ticket.
    Wipe(FDerivedSecret);
  }
  return Same;
}

// ---- TTls13Transcript ------------------------------------------------------------------------

TTls13Transcript::TTls13Transcript(THashAlgorithmClass HashClass) : FHashClass(HashClass) {
  if (FHashClass == nullptr) {
    Raise(E::seInvalidInputArgs);
  }
}

// Messages are stored whole instead of being fed to a running hash, so Hash can be taken at any
// point and more messages added afterwards.
void TTls13Transcript::Add(const uint8_t *Message, size_t Count) {
  FMessages.insert(FMessages.end(), Message, Message + Count);
}

TBytes TTls13Transcript::Hash() const {
  static const uint8_t kNothing = 0;
  auto H = FHashClass->Create();
  return H->ComputeHash(FMessages.empty() ? &kNothing : FMessages.data(), 0, FMessages.size());
}

void TTls13Transcript::ReplaceWithMessageHash() {
  // The digest has to be taken before the messages are cleared.
  const TBytes Digest = Hash();
  FMessages.clear();
  FMessages.push_back(static_cast<uint8_t>(TNvHandshakeType::htMessageHash));
  // The body length is a 3-byte big-endian number, and a digest size fits in its last byte. With
  // SHA-256 the transcript becomes 254, 0, 0, 32 and the digest, 36 bytes.
  FMessages.push_back(0);
  FMessages.push_back(0);
  FMessages.push_back(static_cast<uint8_t>(Digest.size()));
  FMessages.insert(FMessages.end(), Digest.begin(), Digest.end());
}

}  // namespace qn
