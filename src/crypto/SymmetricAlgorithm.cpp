/*
 * Encrypts and decrypts with libcrypto ciphers while keeping the chaining state in
 * TSymmetricAlgorithm itself. A key must be set before data; Process then sends GCM to
 * ProcessAead, which treats each call as a whole message, and everything else to a TCipherChannel
 * kept per direction. Both directions share the register FFeedback, and the counter FGeneration
 * tells a channel when its own copy is out of date. CreateEncryptor and CreateDecryptor hand out
 * separate channels that start from the current register and then go their own way.
 */
#include "crypto/SymmetricAlgorithm.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/internal.h"

namespace qn {

using namespace crypto_detail;

namespace {

// Largest piece handed to one EVP call (whole blocks of every block size).
constexpr size_t kMaxPiece = size_t{1} << 30;

std::string ModeName(TCipherMode Mode) {
  switch (Mode) {
    case TCipherMode::cmECB:
      return "ECB";
    case TCipherMode::cmCBC:
      return "CBC";
    case TCipherMode::cmCTR:
      return "CTR";
    case TCipherMode::cmGCM:
      return "GCM";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

[[noreturn]] void RaiseModeUnsupported(const char *ClassName, TCipherMode Mode) {
  throw Exception(std::string(ClassName) + " does not support the " + ModeName(Mode) + " mode");
}

// NewKeyedCtx: a context of Cipher with Key; KeyBits, when not 0, sets RC2's effective key bits.
TCipherCtxPtr NewKeyedCtx(const EVP_CIPHER *Cipher, const TBytes &Key, bool Encrypt, int KeyBits = 0) {
  TCipherCtxPtr Ctx(EVP_CIPHER_CTX_new());
  if (!Ctx) {
    throw EOutOfMemory("Out of memory");
  }
  int Enc = Encrypt ? 1 : 0;
  // The cipher is bound first without a key, because the key length and the RC2 key bits must be
  // in place before the key schedule runs.
  if (EVP_CipherInit_ex2(Ctx.get(), Cipher, nullptr, nullptr, Enc, nullptr) != 1) {
    RaiseError("Cipher initialisation");
  }
  // The length is set only when it differs from the cipher's default; a cipher of fixed key length
  // refuses the change and ends in the exception.
  if (EVP_CIPHER_CTX_get_key_length(Ctx.get()) != static_cast<int>(Key.size()) &&
      EVP_CIPHER_CTX_set_key_length(Ctx.get(), static_cast<int>(Key.size())) != 1) {
    RaiseError("Setting the key length");
  }
  if (KeyBits != 0 && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, KeyBits, nullptr) != 1) {
    RaiseError("Setting the effective key bits");
  }
  if (EVP_CipherInit_ex2(Ctx.get(), nullptr, Key.data(), nullptr, Enc, nullptr) != 1) {
    RaiseError("Key schedule");
  }
  // Without padding the output is as long as the input, which Update relies on and which lets data
  // be processed in place.
  EVP_CIPHER_CTX_set_padding(Ctx.get(), 0);
  return Ctx;
}

// Update: runs the context over Count bytes in place; Count is whole blocks for block modes.
void Update(EVP_CIPHER_CTX *Ctx, uint8_t *Data, size_t Count) {
  while (Count != 0) {
    // The EVP length is an int, so large data goes in pieces of at most 2^30 bytes. That is a
    // multiple of 8 and of 16, so a split never falls inside a block of those sizes.
    size_t Piece = std::min(Count, kMaxPiece);
    int Out = 0;
    // In a block mode an incomplete block would be held back in the context, giving fewer bytes
    // out than in; this is treated as an error.
    if (EVP_CipherUpdate(Ctx, Data, &Out, Data, static_cast<int>(Piece)) != 1 || static_cast<size_t>(Out) != Piece) {
      RaiseError("Encryption");
    }
    Data += Piece;
    Count -= Piece;
  }
}

void Xor(uint8_t *Data, const uint8_t *Mask, size_t Count) {
  for (size_t I = 0; I < Count; ++I) {
    Data[I] ^= Mask[I];
  }
}

// IncrementBE: adds one to a big-endian counter of Count bytes.
void IncrementBE(uint8_t *Counter, size_t Count) {
  // Stops at the first byte that does not wrap: 00 FF becomes 01 00. A counter of all FF bytes
  // returns to zero.
  for (size_t I = Count; I-- > 0;) {
    if (++Counter[I] != 0) {
      break;
    }
  }
}

}  // namespace

namespace crypto_detail {

// TCipherChannel: one direction of one non-AEAD mode with its own chaining state.
class TCipherChannel {
 public:
  // Builds the contexts the mode needs. A CBC context has no IV yet, so Reset must be called
  // before the first Process.
  TCipherChannel(const TSymmetricAlgorithm &Alg, bool Encrypt)
      : FMode(Alg.FMode), FBlock(static_cast<size_t>(Alg.BlockSize())), FEncrypt(Encrypt),
        FStream(Alg.IsStreamCipher()) {
    if (FStream) {
      // A stream cipher is fetched through the ECB slot whatever FMode says, and set up to encrypt
      // for both directions, since applying the same key stream again undoes it.
      FCtx = NewKeyedCtx(Alg.EvpCipher(TCipherMode::cmECB), Alg.FKey, true, Alg.EffectiveKeyBits());
      return;
    }
    // Required by all three block modes here, since CBC tails and CTR are built on single-block
    // encryption.
    const EVP_CIPHER *Ecb = Alg.EvpCipher(TCipherMode::cmECB);
    if (Ecb == nullptr) {
      RaiseModeUnsupported(Alg.ClassName(), FMode);
    }
    switch (FMode) {
      case TCipherMode::cmECB:
        FCtx = NewKeyedCtx(Ecb, Alg.FKey, Encrypt, Alg.EffectiveKeyBits());
        break;
      case TCipherMode::cmCBC: {
        const EVP_CIPHER *Cbc = Alg.EvpCipher(TCipherMode::cmCBC);
        if (Cbc == nullptr) {
          RaiseModeUnsupported(Alg.ClassName(), FMode);
        }
        FCtx = NewKeyedCtx(Cbc, Alg.FKey, Encrypt, Alg.EffectiveKeyBits());
        // Set to encrypt even in a decrypting channel: the tail mask is an encrypted register in
        // both directions.
        FBlockEncrypt = NewKeyedCtx(Ecb, Alg.FKey, true, Alg.EffectiveKeyBits());
        break;
      }
      case TCipherMode::cmCTR:
        FBlockEncrypt = NewKeyedCtx(Ecb, Alg.FKey, true, Alg.EffectiveKeyBits());
        break;
      case TCipherMode::cmGCM:
        RaiseModeUnsupported(Alg.ClassName(), FMode);
    }
  }

  ~TCipherChannel() {
    Wipe(FFeedback.data(), FFeedback.size());
    Wipe(FLogical.data(), FLogical.size());
    Wipe(FKeyStream.data(), FKeyStream.size());
  }

  // Reset: continues from a new feedback register (chaining value or counter).
  void Reset(const uint8_t *Feedback) {
    std::memcpy(FFeedback.data(), Feedback, FBlock);
    // Key stream left from the old counter must not be applied after the register changes.
    FKeyStreamPos = FKeyStreamLen = 0;
    // Only CBC keeps chaining inside the libcrypto context, so only there must the register be
    // loaded into it. A stream cipher's position is not moved by a reset.
    if (!FStream && FMode == TCipherMode::cmCBC &&
        EVP_CipherInit_ex2(FCtx.get(), nullptr, nullptr, FFeedback.data(), FEncrypt ? 1 : 0, nullptr) != 1) {
      RaiseError("Setting the initialisation vector");
    }
  }

  // Feedback: the register as a block-at-a-time implementation would hold it; in CTR mode the
  // counter of the next block not yet (even partly) used.
  const uint8_t *Feedback() {
    if (FStream || FMode != TCipherMode::cmCTR) {
      return FFeedback.data();
    }
    std::memcpy(FLogical.data(), FFeedback.data(), FBlock);
    // FFeedback is already past every block generated, so whole blocks not yet touched are
    // subtracted again. A partly used block counts as used.
    size_t Unused = (FKeyStreamLen - FKeyStreamPos) / FBlock;
    for (size_t I = FBlock; I-- > 0 && Unused != 0;) {
      size_t Digit = FLogical[I];
      // Big-endian subtraction with a borrow. Taking 1 from 01 00 gives FF in the low byte and a
      // borrow, then 00 in the next, so 00 FF.
      FLogical[I] = static_cast<uint8_t>(Digit - (Unused & 0xFF));
      Unused = (Unused >> 8) + (Digit < (Unused & 0xFF) ? 1 : 0);
    }
    return FLogical.data();
  }

  void Process(uint8_t *Data, size_t Count) {
    if (Count == 0) {
      return;
    }
    if (FStream) {
      Update(FCtx.get(), Data, Count);
      return;
    }
    switch (FMode) {
      case TCipherMode::cmECB:
        // Only ECB insists on whole blocks; CBC masks a short tail and CTR takes any length.
        if (Count % FBlock != 0) {
          throw Exception("ECB data must be a whole number of blocks");
        }
        Update(FCtx.get(), Data, Count);
        break;
      case TCipherMode::cmCBC:
        ProcessCbc(Data, Count);
        break;
      case TCipherMode::cmCTR:
        ProcessCtr(Data, Count);
        break;
      // Not reached, because the constructor throws for GCM.
      case TCipherMode::cmGCM:
        break;
    }
  }

 private:
  static constexpr size_t kBatchBytes = 512;

  void ProcessCbc(uint8_t *Data, size_t Count) {
    // With 16-byte blocks, 40 bytes split into 32 for CBC proper and a tail of 8.
    size_t Full = Count - Count % FBlock;
    if (Full != 0) {
      std::array<uint8_t, 32> LastCipher{};
      if (!FEncrypt) {
        // Decryption works in place and overwrites the ciphertext, so the last cipher block is
        // saved beforehand. When encrypting it can be read from the output afterwards.
        std::memcpy(LastCipher.data(), Data + Full - FBlock, FBlock);
      }
      Update(FCtx.get(), Data, Full);
      std::memcpy(FFeedback.data(), FEncrypt ? Data + Full - FBlock : LastCipher.data(), FBlock);
    }
    if (Full != Count) {
      // A short last part: exclusive or with the encipherment of the feedback register.
      std::array<uint8_t, 32> Mask{};
      // The mask is the same in both directions, so one exclusive or both hides and restores the
      // tail. The tail does not move the register.
      std::memcpy(Mask.data(), FFeedback.data(), FBlock);
      Update(FBlockEncrypt.get(), Mask.data(), FBlock);
      Xor(Data + Full, Mask.data(), Count - Full);
      Wipe(Mask.data(), Mask.size());
    }
  }

  // SP 800-38A section 6.5 with the standard incrementing function over the whole block
  // (also the SSH counter mode of RFC 4344).
  void ProcessCtr(uint8_t *Data, size_t Count) {
    while (Count != 0) {
      if (FKeyStreamPos == FKeyStreamLen) {
        // Rounds up to the blocks the data needs, within one batch. With 16-byte blocks, 40 bytes
        // need 3 blocks and a batch holds at most 512 / 16 = 32.
        size_t Blocks = std::min((Count + FBlock - 1) / FBlock, kBatchBytes / FBlock);
        for (size_t B = 0; B < Blocks; ++B) {
          std::memcpy(FKeyStream.data() + B * FBlock, FFeedback.data(), FBlock);
          IncrementBE(FFeedback.data(), FBlock);
        }
        FKeyStreamLen = Blocks * FBlock;
        FKeyStreamPos = 0;
        // The buffer holds consecutive counter values at this point; encrypting them all in one
        // call turns them into key stream.
        Update(FBlockEncrypt.get(), FKeyStream.data(), FKeyStreamLen);
      }
      size_t Take = std::min(Count, FKeyStreamLen - FKeyStreamPos);
      Xor(Data, FKeyStream.data() + FKeyStreamPos, Take);
      // Unused bytes stay for the next call: after 40 bytes out of 48, the last 8 are applied
      // first next time. Splitting the data differently thus gives the same output.
      FKeyStreamPos += Take;
      Data += Take;
      Count -= Take;
    }
  }

  TCipherMode FMode;
  size_t FBlock;
  bool FEncrypt;
  bool FStream;
  TCipherCtxPtr FCtx;           // the mode's own context (ECB, CBC or the stream cipher)
  TCipherCtxPtr FBlockEncrypt;  // single-block encipherment for CBC tails and CTR
  // Feedback register, of which the first FBlock bytes are used; a block may therefore be at most
  // 32 bytes.
  std::array<uint8_t, 32> FFeedback{};
  std::array<uint8_t, 32> FLogical{};
  std::array<uint8_t, kBatchBytes> FKeyStream{};
  size_t FKeyStreamPos = 0;
  size_t FKeyStreamLen = 0;
};

}  // namespace crypto_detail

namespace {

// Owns its channel, which keeps no reference to the algorithm that made it, so a later change of
// key, mode or IV there does not affect a transform already handed out.
class TCipherTransform final : public ICryptoTransform {
 public:
  TCipherTransform(std::unique_ptr<TCipherChannel> Channel, Integer BlockSize)
      : FChannel(std::move(Channel)), FBlockSize(BlockSize) {}
  void TransformBlock(uint8_t *Data, size_t Offset, size_t Count) override { FChannel->Process(Data + Offset, Count); }
  Integer BlockSize() const override { return FBlockSize; }

 private:
  std::unique_ptr<TCipherChannel> FChannel;
  Integer FBlockSize;
};

}  // namespace

void ICryptoTransform::TransformBlock(TBytes &Data, size_t Offset, size_t Count) {
  CheckRange(Data.size(), Offset, Count);
  TransformBlock(Data.data(), Offset, Count);
}

TSymmetricAlgorithm::TSymmetricAlgorithm(TSymmetricAlgorithmClass Class) : FClass(Class) {}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  DropState();
  Wipe(FKey.data(), FKey.size());
  Wipe(FVector.data(), FVector.size());
  Wipe(FFeedback.data(), FFeedback.size());
}

// Frees every context made with the old key or mode, so that they are rebuilt on next use. The
// register is left alone, and raising FGeneration puts both directions out of date.
void TSymmetricAlgorithm::DropState() {
  for (auto &C : FChannels) {
    C.reset();
  }
  for (auto &A : FAead) {
    EVP_CIPHER_CTX_free(A);
    A = nullptr;
  }
  ++FGeneration;
}

void TSymmetricAlgorithm::SetMode(TCipherMode Value) {
  // Setting the mode already in force does nothing, so a running chain is not disturbed.
  if (Value != FMode) {
    FMode = Value;
    DropState();
  }
}

void TSymmetricAlgorithm::SetKey(const TBytes &Value) { SetKey(Value, 0, Value.size()); }

void TSymmetricAlgorithm::SetKey(const TBytes &Value, size_t Offset, size_t Count) {
  CheckRange(Value.size(), Offset, Count);
  // Range and length are checked before anything is dropped, so a refused key leaves the previous
  // one working.
  if (!IsValidKeyLength(Count)) {
    throw EArgumentException(std::string("Invalid key length for ") + ClassName());
  }
  DropState();
  Wipe(FKey.data(), FKey.size());
  FKey.assign(Value.begin() + static_cast<std::ptrdiff_t>(Offset),
              Value.begin() + static_cast<std::ptrdiff_t>(Offset + Count));
  // Stays false if the key schedule below throws, and CheckInitialized then refuses data.
  FInitialized = false;
  // Run the key schedule now, so a missing algorithm shows at once.
  const EVP_CIPHER *Probe = EvpCipher(TCipherMode::cmECB);
  if (Probe == nullptr) {
    // For a cipher that offers no ECB form, GCM is used for the trial. The context made below is
    // discarded at once; only its success matters.
    Probe = EvpCipher(TCipherMode::cmGCM);
  }
  NewKeyedCtx(Probe, FKey, true, EffectiveKeyBits());
  FInitialized = true;
}

Integer TSymmetricAlgorithm::KeySize() const {
  // Before a key is set this is the default of the class, afterwards the length of the actual key.
  return FInitialized ? static_cast<Integer>(FKey.size()) : FClass->KeySize;
}

void TSymmetricAlgorithm::SetIV(const TBytes &Value, size_t Offset, size_t Count) {
  CheckRange(Value.size(), Offset, Count);
  SetIV(Value.data(), Offset, Count);
}

void TSymmetricAlgorithm::SetIV(const uint8_t *Value, size_t Offset, size_t Count) {
  size_t Block = static_cast<size_t>(BlockSize());
  // A stream cipher has no IV: an empty one is accepted (and ignored, like any other).
  if (Count > Block || (Count == 0 && !IsStreamCipher())) {
    throw Exception("Invalid Initialization Vector");
  }
  if (Count != 0) {
    std::memcpy(FVector.data(), Value + Offset, Count);
  }
  // The register restarts from the IV, and the new generation makes both channels load it on their
  // next use.
  FFeedback = FVector;
  // ProcessAead uses this as the nonce length, so a 12-byte nonce works although the buffer holds
  // a full block.
  FIVLength = Count;
  ++FGeneration;
}

void TSymmetricAlgorithm::ClearIV() {
  FVector.fill(0);
  FFeedback.fill(0);
  FTag.fill(0);
  ++FGeneration;
}

void TSymmetricAlgorithm::SetReceivedTag(const TBytes &Value, size_t Offset, size_t Count) {
  CheckRange(Value.size(), Offset, Count);
  SetReceivedTag(Value.data(), Offset, Count);
}

void TSymmetricAlgorithm::SetReceivedTag(const uint8_t *Value, size_t Offset, size_t Count) {
  // The received tag must be set before decrypting in GCM mode. Its length is kept because only
  // that many bytes are compared; a later encryption replaces both tag and length.
  if (Count == 0 || Count > kTagSize) {
    throw EArgumentException("Invalid authentication tag length");
  }
  std::memcpy(FTag.data(), Value + Offset, Count);
  FTagLength = Count;
}

TBytes TSymmetricAlgorithm::AEADTag() const { return TBytes(FTag.begin(), FTag.end()); }

void TSymmetricAlgorithm::CheckInitialized() const {
  if (!FInitialized) {
    throw Exception(std::string(ClassName()) + " is not initialized. Set Key first");
  }
}

void TSymmetricAlgorithm::EncodeBuffer(const uint8_t *Source, size_t SrcOffset, size_t DataSize, uint8_t *Dest,
                                       size_t DstOffset) {
  CheckInitialized();
  uint8_t *D = Dest + DstOffset;
  const uint8_t *S = Source + SrcOffset;
  if (D != S && DataSize != 0) {
    // The cipher always works in place on the destination, so the source is copied there first.
    // With memmove the two may overlap.
    std::memmove(D, S, DataSize);
  }
  Process(true, D, DataSize);
}

void TSymmetricAlgorithm::EncodeBuffer(const TBytes &Source, size_t SrcOffset, size_t DataSize, TBytes &Dest,
                                       size_t DstOffset) {
  CheckRange(Source.size(), SrcOffset, DataSize);
  CheckRange(Dest.size(), DstOffset, DataSize);
  EncodeBuffer(Source.data(), SrcOffset, DataSize, Dest.data(), DstOffset);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t *Source, uint8_t *Dest, size_t DataSize) {
  DecodeBuffer(Source, 0, DataSize, Dest, 0);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t *Source, size_t SrcOffset, size_t DataSize, uint8_t *Dest,
                                       size_t DstOffset) {
  CheckInitialized();
  uint8_t *D = Dest + DstOffset;
  const uint8_t *S = Source + SrcOffset;
  if (D != S && DataSize != 0) {
    std::memmove(D, S, DataSize);
  }
  // In GCM mode a failed tag check wipes the destination, which is also the source when both are
  // the same buffer.
  Process(false, D, DataSize);
}

void TSymmetricAlgorithm::DecodeBuffer(const TBytes &Source, size_t SrcOffset, size_t DataSize, TBytes &Dest,
                                       size_t DstOffset) {
  CheckRange(Source.size(), SrcOffset, DataSize);
  CheckRange(Dest.size(), DstOffset, DataSize);
  DecodeBuffer(Source.data(), SrcOffset, DataSize, Dest.data(), DstOffset);
}

std::unique_ptr<TCipherChannel> TSymmetricAlgorithm::NewChannel(bool Encrypt) const {
  return std::make_unique<TCipherChannel>(*this, Encrypt);
}

void TSymmetricAlgorithm::Process(bool Encrypt, uint8_t *Data, size_t Count) {
  // A stream cipher ignores the mode, so it goes through a channel even when GCM is set.
  if (FMode == TCipherMode::cmGCM && !IsStreamCipher()) {
    ProcessAead(Encrypt, Data, Count);
    return;
  }
  size_t Dir = Encrypt ? 0 : 1;
  if (!FChannels[Dir]) {
    FChannels[Dir] = NewChannel(Encrypt);
    // SetKey has raised FGeneration by now, so 0 marks the new channel as out of date and forces
    // the Reset below.
    FSynced[Dir] = 0;
  }
  TCipherChannel &Channel = *FChannels[Dir];
  // At generation 5 an encryption stores 6 for its direction, so the next encryption continues
  // without a reload. A decryption in between finds its own stamp differs, reloads from FFeedback
  // and stores 7, after which encryption must reload in turn.
  if (FSynced[Dir] != FGeneration) {
    Channel.Reset(FFeedback.data());
  }
  Channel.Process(Data, Count);
  // Written back after each call so that the other direction, or a transform created later,
  // continues from here.
  std::memcpy(FFeedback.data(), Channel.Feedback(), static_cast<size_t>(BlockSize()));
  FSynced[Dir] = ++FGeneration;
}

// Handles one complete message per call. The nonce comes from FVector, which is not advanced, so a
// new message under the same key needs a new SetIV.
void TSymmetricAlgorithm::ProcessAead(bool Encrypt, uint8_t *Data, size_t Count) {
  size_t Dir = Encrypt ? 0 : 1;
  if (FAead[Dir] == nullptr) {
    const EVP_CIPHER *Cipher = EvpCipher(TCipherMode::cmGCM);
    if (Cipher == nullptr) {
      RaiseModeUnsupported(ClassName(), FMode);
    }
    // The keyed context is kept for later messages, which then only need a new nonce. Ownership
    // passes to the plain pointer in FAead, which DropState frees.
    FAead[Dir] = NewKeyedCtx(Cipher, FKey, Encrypt).release();
  }
  EVP_CIPHER_CTX *Ctx = FAead[Dir];
  int Enc = Encrypt ? 1 : 0;
  // With no IV set, the usual GCM nonce length of 12 bytes is assumed.
  size_t IVLength = FIVLength != 0 ? FIVLength : 12;
  OSSL_PARAM Params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &IVLength), OSSL_PARAM_END};
  // The length must be set before the nonce, since the initialisation reads that many bytes from
  // FVector.
  if (EVP_CIPHER_CTX_set_params(Ctx, Params) != 1 ||
      EVP_CipherInit_ex2(Ctx, nullptr, nullptr, FVector.data(), Enc, nullptr) != 1) {
    RaiseError("Setting the nonce");
  }
  int Out = 0;
  for (size_t Pos = 0; Pos < FAAD.size();) {
    size_t Piece = std::min(FAAD.size() - Pos, kMaxPiece);
    // A null output marks the bytes as additional data: authenticated, not encrypted. They must
    // all go in before the message itself.
    if (EVP_CipherUpdate(Ctx, nullptr, &Out, FAAD.data() + Pos, static_cast<int>(Piece)) != 1) {
      RaiseError("Authenticating additional data");
    }
    Pos += Piece;
  }
  Update(Ctx, Data, Count);
  // The expected tag has to be in the context before the final call, which does the comparison.
  if (!Encrypt && EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(FTagLength), FTag.data()) != 1) {
    RaiseError("Setting the tag");
  }
  uint8_t Final[32];
  if (EVP_CipherFinal_ex(Ctx, Final, &Out) != 1) {
    ERR_clear_error();
    if (!Encrypt) {
      // Never hand out plaintext that failed authentication.
      Wipe(Data, Count);
      throw Exception("Encrypted data is corrupt");
    }
    RaiseError("Encryption");
  }
  if (Encrypt) {
    // The tag exists only after the final call has succeeded.
    if (EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), FTag.data()) != 1) {
      RaiseError("Reading the tag");
    }
    FTagLength = kTagSize;
  }
}

std::unique_ptr<ICryptoTransform> TSymmetricAlgorithm::CreateEncryptor() const {
  CheckInitialized();
  if (FMode == TCipherMode::cmGCM && !IsStreamCipher()) {
    // A transform has no way to pass a tag or additional data, which GCM needs.
    throw EInvalidOperation("A transform is not available in GCM mode");
  }
  auto Channel = NewChannel(true);
  // Starts from the current register without moving it, so two encryptors made in a row begin at
  // the same point.
  Channel->Reset(FFeedback.data());
  return std::make_unique<TCipherTransform>(std::move(Channel), BlockSize());
}

std::unique_ptr<ICryptoTransform> TSymmetricAlgorithm::CreateDecryptor() const {
  CheckInitialized();
  if (FMode == TCipherMode::cmGCM && !IsStreamCipher()) {
    throw EInvalidOperation("A transform is not available in GCM mode");
  }
  auto Channel = NewChannel(false);
  // Needed before the first use, as a fresh CBC channel has no IV loaded.
  Channel->Reset(FFeedback.data());
  return std::make_unique<TCipherTransform>(std::move(Channel), BlockSize());
}

}  // namespace qn
