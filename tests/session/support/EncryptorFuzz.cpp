/*
 * Turns an arbitrary byte string into one encryptor setup plus a value, and returns the first rule
 * the encryptor breaks as text. The value is decrypted in a flat buffer, then, where the two forms
 * are comparable, again from a blob, and last it is encrypted and decrypted back. One TRkEncryptor
 * with the same settings serves all three steps. Attempt sorts exceptions into refusals, kept in a
 * TOutcome for comparison, and unexpected failures, which end the check.
 */
#include "session/support/EncryptorFuzz.h"

#include <cstring>
#include <memory>
#include <vector>

#include "rowstore/Blob.h"
#include "rowstore/MemData.h"
#include "session/RkEncryptor.h"

namespace qn::test {

namespace {

// Eight entries, so the low three bits of the first byte index it without a range check; Blowfish
// stands twice because there are seven distinct ciphers.
const TRkEncryptionAlgorithm kCiphers[] = {
    TRkEncryptionAlgorithm::eaTripleDES, TRkEncryptionAlgorithm::eaBlowfish, TRkEncryptionAlgorithm::eaAES128,
    TRkEncryptionAlgorithm::eaCast128,   TRkEncryptionAlgorithm::eaRC4,      TRkEncryptionAlgorithm::eaAES256,
    TRkEncryptionAlgorithm::eaAES192,    TRkEncryptionAlgorithm::eaBlowfish,
};
const TRkHashAlgorithm kHashes[] = {TRkHashAlgorithm::haSHA1, TRkHashAlgorithm::haMD5, TRkHashAlgorithm::haSHA2_256,
                                    TRkHashAlgorithm::haSHA2_512};

struct TOutcome {
  bool Refused = false;
  std::string Why;
  TBytes Value;
  TRkDecryptedDataType Status = TRkDecryptedDataType::ddtNonEncrypted;
};

// Decrypt: one attempt; only the encryptor's own refusals count as refusals.
template <class TCall>
std::string Attempt(TCall &&Call, TOutcome &Out) {
  try {
    Call();
  } catch (const EInvalidEncData &E) {
    Out.Refused = true;
    Out.Why = E.what();
  } catch (const EInvalidHash &E) {
    Out.Refused = true;
    Out.Why = E.what();
  } catch (const Exception &E) {
    // This refusal has no class of its own here and is known only by its text, so a reworded
    // message would be reported as an unexpected failure.
    const std::string Text = E.what();
    if (Text != "Invalid encrypted data size") {
      return "unexpected failure: " + Text;
    }
    Out.Refused = true;
    Out.Why = Text;
  }
  return std::string();
}

}  // namespace

std::string CheckEncryptedValue(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return std::string();
  }
  const uint8_t Pick = Data[0];
  const uint8_t *Value = Data + 1;
  const size_t Length = Size - 1;
  TRkEncryptor E;
  // Example: 0xA9 gives index 1, Blowfish, then (0xA9 >> 3) & 3 = 1, MD5; bit 0x20 is set, so
  // ehTag; 0x40 is clear, so ihFail; 0x80 is set, so the value is decrypted as dtMemo.
  E.SetEncryptionAlgorithm(kCiphers[Pick & 7]);
  E.SetHashAlgorithm(kHashes[(Pick >> 3) & 3]);
  E.SetDataHeader((Pick & 0x20) != 0 ? TRkEncDataHeader::ehTag : TRkEncDataHeader::ehTagAndHash);
  E.SetInvalidHashAction((Pick & 0x40) != 0 ? TRkInvalidHashAction::ihSkipData : TRkInvalidHashAction::ihFail);
  const uint8_t Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  E.SetKey(Key, sizeof(Key));

  // As bytes, in place.
  TOutcome Flat;
  TBytes Buffer(Value, Value + Length);
  Buffer.push_back(0);  // a terminator past the value, never part of it
  Cardinal FlatLength = static_cast<Cardinal>(Length);
  const bool AsText = (Pick & 0x80) != 0;
  std::string Broken =
      Attempt([&] { E.DecryptValue(Buffer.data(), AsText ? dtMemo : dtBytes, FlatLength, Flat.Status); }, Flat);
  if (!Broken.empty()) {
    return Broken;
  }
  if (!Flat.Refused) {
    // Must come first: the comparison and the copy below rely on FlatLength staying within the
    // buffer.
    if (FlatLength > Length) {
      return "decryption grew the value";
    }
    if (Flat.Status == TRkDecryptedDataType::ddtNonEncrypted &&
        (FlatLength != Length || std::memcmp(Buffer.data(), Value, Length) != 0)) {
      return "a value that is not encrypted was changed";
    }
    // This byte was zero before the call, so any other value here proves a write past the end.
    if (Buffer[Length] != 0) {
      return "decryption wrote past the value";
    }
    Flat.Value.assign(Buffer.begin(), Buffer.begin() + FlatLength);
  }

  // As a blob over pieces of 7 bytes: the same outcome, unless a zero at the end made the
  // flat form take it for a fixed-length field's fill.
  if (!AsText && Length != 0 && Value[Length - 1] != 0) {
    TBlob *Blob = new TBlob(false);
    TOutcome Pieces;
    // Starts at 0 because the blob carries its own length; after the call it has to equal
    // FlatLength.
    Cardinal BlobLength = 0;
    Broken = Attempt(
        [&] {
          for (size_t Pos = 0; Pos < Length; Pos += 7) {
            // A value of 16 bytes is written as pieces of 7, 7 and 2, so headers and cipher blocks
            // straddle piece borders.
            const size_t N = std::min<size_t>(7, Length - Pos);
            Blob->Write(static_cast<Cardinal>(Pos), static_cast<Cardinal>(N), Value + Pos);
          }
          E.DecryptValue(Blob, dtBlob, BlobLength, Pieces.Status);
          Pieces.Value = Blob->AsBytes();
        },
        Pieces);
    // Attempt turns the exceptions it catches into results, so this release runs before any of the
    // returns below.
    Blob->Release();
    if (!Broken.empty()) {
      return Broken;
    }
    if (Pieces.Refused != Flat.Refused) {
      return "the blob and the flat value disagree: " + Pieces.Why + " / " + Flat.Why;
    }
    if (!Flat.Refused && (Pieces.Status != Flat.Status || BlobLength != FlatLength ||
                          (Flat.Status == TRkDecryptedDataType::ddtDecrypted && Pieces.Value != Flat.Value))) {
      return "the blob and the flat value decrypt differently";
    }
  }

  // The rest as a plaintext.
  Cardinal Sealed = static_cast<Cardinal>(Length);
  // Sealed goes in as the plain length and comes out as the encrypted one; the decryption then
  // sets it back. Neither call goes through Attempt, so a refusal of the encryptor's own output
  // leaves as an exception.
  TBytes Encrypted = E.EncryptBytes(Length != 0 ? Value : nullptr, Sealed);
  TRkDecryptedDataType Status = TRkDecryptedDataType::ddtNonEncrypted;
  E.DecryptValue(Encrypted.data(), dtBytes, Sealed, Status);
  if (Status != TRkDecryptedDataType::ddtDecrypted || Sealed != Length ||
      (Length != 0 && std::memcmp(Encrypted.data(), Value, Length) != 0)) {
    return "a value did not decrypt back to itself";
  }
  return std::string();
}

}  // namespace qn::test
