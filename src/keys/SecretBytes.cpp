/*
 * Wipes secret byte buffers through OpenSSL before emptying them, and compares buffers of equal
 * length without stopping at the first difference.
 */
#include "keys/SecretBytes.h"

#include <openssl/crypto.h>

namespace qn {

void WipeBytes(TBytes &Data) noexcept {
  if (!Data.empty())
    OPENSSL_cleanse(Data.data(), Data.size());
  Data.clear();
}

bool ConstantTimeEquals(std::span<const uint8_t> A, std::span<const uint8_t> B) noexcept {
  if (A.size() != B.size())
    return false;
  if (A.empty())
    return true;
  return CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

}  // namespace qn
