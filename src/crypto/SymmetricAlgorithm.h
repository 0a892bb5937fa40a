// Symmetric cipher base class: modes, IV registers, in-place buffer encryption, the AEAD
// inputs and outputs, and independent stream transforms.
#pragma once

#include <array>
#include <memory>

#include "runtime/SysUtils.h"
#include "runtime/System.h"

struct evp_cipher_st;
struct evp_cipher_ctx_st;

namespace qn {

enum class TCipherMode { cmECB, cmCBC, cmCTR, cmGCM };

class TSymmetricAlgorithm;

// TSymmetricAlgorithmClassRec: what a cipher class tells without an instance; a
// TSymmetricAlgorithmClass points to one static record per class.
struct TSymmetricAlgorithmClassRec {
  const char *ClassName;
  Integer KeySize;  // default (largest) key length in bytes
  Integer BlockSize;
  std::unique_ptr<TSymmetricAlgorithm> (*Create)();
};
using TSymmetricAlgorithmClass = const TSymmetricAlgorithmClassRec *;

// ICryptoTransform: an encryptor or decryptor that keeps its own chaining or counter state.
class ICryptoTransform {
 public:
  virtual ~ICryptoTransform() = default;
  // TransformBlock: enciphers or deciphers Count bytes of Data from Offset in place, without
  // padding, continuing the state of earlier calls.
  virtual void TransformBlock(uint8_t *Data, size_t Offset, size_t Count) = 0;
  void TransformBlock(TBytes &Data, size_t Offset, size_t Count);
  // BlockSize: the cipher's block size in bytes.
  virtual Integer BlockSize() const = 0;
};

namespace crypto_detail {
class TCipherChannel;
}

// TSymmetricAlgorithm: base of the ciphers. The mode starts as CBC and the registers as zero.
//
// Registers: the vector register (SetIV), the feedback register (CBC chaining value or CTR
// counter, loaded from the vector register by SetIV and advanced by every call) and the tag
// register (received tag before decoding, computed tag after encoding).
//
// Mode rules (EncodeBuffer, DecodeBuffer and the transforms):
//   ECB  whole blocks only (a stream cipher takes any length);
//   CBC  whole blocks are chained; a last part shorter than a block is combined by exclusive or
//        with the encipherment of the feedback register, the same in both directions;
//   CTR  the feedback register is a big-endian counter over the whole block; any length, and a
//        partly used key-stream block carries over to the next call;
//   GCM  each call is one authenticated message: the vector register (its first SetIV Count
//        bytes) is the nonce, FAAD the additional data; encoding leaves the 16-byte tag in
//        AEADTag, decoding checks the tag given by SetReceivedTag and throws Exception
//        "Encrypted data is corrupt" (with the destination wiped) when it does not match.
// Encoding or decoding before a key is set throws Exception "<class> is not initialized. Set Key
// first". The source is first copied to the destination when they differ. Key bytes are wiped
// when replaced or freed.
class TSymmetricAlgorithm {
 public:
  TSymmetricAlgorithm(const TSymmetricAlgorithm &) = delete;
  TSymmetricAlgorithm &operator=(const TSymmetricAlgorithm &) = delete;
  virtual ~TSymmetricAlgorithm();

  TSymmetricAlgorithmClass GetClass() const { return FClass; }
  const char *ClassName() const { return FClass->ClassName; }

  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode Value);

  const TBytes &Key() const { return FKey; }
  // SetKey: sets the key and its length and runs the key schedule. Throws EArgumentException for
  // a length the cipher does not take, Exception when libcrypto lacks the cipher.
  void SetKey(const TBytes &Value);
  void SetKey(const TBytes &Value, size_t Offset, size_t Count);
  bool Initialized() const { return FInitialized; }
  // KeySize: the key length in bytes; before a key is set, the largest legal one.
  Integer KeySize() const;
  Integer BlockSize() const { return FClass->BlockSize; }

  // SetIV: copies Count bytes (1 to BlockSize, else Exception "Invalid Initialization Vector")
  // into the start of the vector register and loads the whole register into the feedback
  // register.
  void SetIV(const uint8_t *Value, size_t Offset, size_t Count);
  void SetIV(const TBytes &Value, size_t Offset, size_t Count);
  // ClearIV: zeroes the vector, feedback and tag registers.
  void ClearIV();

  void EncodeBuffer(const uint8_t *Source, size_t SrcOffset, size_t DataSize, uint8_t *Dest, size_t DstOffset);
  void EncodeBuffer(const TBytes &Source, size_t SrcOffset, size_t DataSize, TBytes &Dest, size_t DstOffset);
  void DecodeBuffer(const uint8_t *Source, uint8_t *Dest, size_t DataSize);
  void DecodeBuffer(const uint8_t *Source, size_t SrcOffset, size_t DataSize, uint8_t *Dest, size_t DstOffset);
  void DecodeBuffer(const TBytes &Source, size_t SrcOffset, size_t DataSize, TBytes &Dest, size_t DstOffset);

  // FAAD: additional authenticated data of the next GCM call.
  TBytes FAAD;
  // SetReceivedTag: the tag the next GCM decoding must match (1 to 16 bytes, else
  // EArgumentException).
  void SetReceivedTag(const uint8_t *Value, size_t Offset, size_t Count);
  void SetReceivedTag(const TBytes &Value, size_t Offset, size_t Count);
  // AEADTag: the 16-byte tag of the last GCM encoding.
  TBytes AEADTag() const;

  // CreateEncryptor / CreateDecryptor: an independent transform with this cipher's key and mode,
  // starting from the current feedback register. Not available in GCM mode
  // (EInvalidOperation).
  std::unique_ptr<ICryptoTransform> CreateEncryptor() const;
  std::unique_ptr<ICryptoTransform> CreateDecryptor() const;

 protected:
  explicit TSymmetricAlgorithm(TSymmetricAlgorithmClass Class);

  // EvpCipher: libcrypto's cipher for the current key length in Mode (ECB, CBC or GCM; for a
  // stream cipher the cipher itself whatever the mode), or null when the cipher has no such form.
  virtual const evp_cipher_st *EvpCipher(TCipherMode Mode) const = 0;
  virtual bool IsValidKeyLength(size_t Length) const = 0;
  virtual bool IsStreamCipher() const { return false; }
  // EffectiveKeyBits: RC2's effective key length in bits (RFC 2268), 0 for other ciphers.
  virtual int EffectiveKeyBits() const { return 0; }

 private:
  friend class crypto_detail::TCipherChannel;

  static constexpr size_t kMaxBlock = 32;
  static constexpr size_t kTagSize = 16;

  void CheckInitialized() const;
  void Process(bool Encrypt, uint8_t *Data, size_t Count);
  void ProcessAead(bool Encrypt, uint8_t *Data, size_t Count);
  std::unique_ptr<crypto_detail::TCipherChannel> NewChannel(bool Encrypt) const;
  void DropState();

  TSymmetricAlgorithmClass FClass;
  TCipherMode FMode = TCipherMode::cmCBC;
  TBytes FKey;
  bool FInitialized = false;
  std::array<uint8_t, kMaxBlock> FVector{};
  std::array<uint8_t, kMaxBlock> FFeedback{};
  std::array<uint8_t, kTagSize> FTag{};
  size_t FIVLength = 0;  // bytes given to the last SetIV (the GCM nonce length)
  size_t FTagLength = kTagSize;
  // Encryptor and decryptor for the non-AEAD modes; each knows which feedback generation it
  // continues, so a change of IV or of direction reloads it from the feedback register.
  std::unique_ptr<crypto_detail::TCipherChannel> FChannels[2];
  uint64_t FSynced[2] = {0, 0};
  uint64_t FGeneration = 1;
  evp_cipher_ctx_st *FAead[2] = {nullptr, nullptr};
};

}  // namespace qn
