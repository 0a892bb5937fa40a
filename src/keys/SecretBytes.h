// Bytes that hold secrets: wiped when released, compared in constant time.
#pragma once

#include <span>

#include "runtime/System.h"

namespace qn {

// WipeBytes: overwrites Data with zeros (not optimised away) and empties it.
void WipeBytes(TBytes &Data) noexcept;
// ConstantTimeEquals: equal lengths and contents; the time taken depends only on the length,
// so a MAC or signature check does not tell how many leading bytes matched.
bool ConstantTimeEquals(std::span<const uint8_t> A, std::span<const uint8_t> B) noexcept;

// TSecretBytes: an owned secret value, wiped on assignment and destruction.
class TSecretBytes {
 public:
  TSecretBytes() = default;
  explicit TSecretBytes(TBytes Value) noexcept : FData(std::move(Value)) {}
  TSecretBytes(const uint8_t *Data, size_t Count) : FData(Data, Data + Count) {}
  TSecretBytes(const TSecretBytes &Other) : FData(Other.FData) {}
  TSecretBytes(TSecretBytes &&Other) noexcept : FData(std::move(Other.FData)) { Other.FData.clear(); }
  TSecretBytes &operator=(const TSecretBytes &Other) {
    if (this != &Other) {
      TBytes Copy(Other.FData);
      WipeBytes(FData);
      FData = std::move(Copy);
    }
    return *this;
  }
  TSecretBytes &operator=(TSecretBytes &&Other) noexcept {
    if (this != &Other) {
      WipeBytes(FData);
      FData = std::move(Other.FData);
      Other.FData.clear();
    }
    return *this;
  }
  ~TSecretBytes() { WipeBytes(FData); }

  const TBytes &Bytes() const noexcept { return FData; }
  const uint8_t *data() const noexcept { return FData.data(); }
  size_t size() const noexcept { return FData.size(); }
  bool empty() const noexcept { return FData.empty(); }
  void Clear() noexcept { WipeBytes(FData); }

 private:
  TBytes FData;
};

}  // namespace qn
