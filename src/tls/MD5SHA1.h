// The 36-byte MD5 and SHA-1 combined hash that TLS 1.0 and 1.1 sign (RFC 4346 section 7.4.3)
// and SSL 3.0 finishes through its handshake MAC.
#pragma once

#include <memory>

#include "crypto/HashAlgorithm.h"
#include "tls/NvSSLTypes.h"

namespace qn {

// TMD5SHA1CryptoServiceProvider: the MD5 digest followed by the SHA-1 digest of the same input.
// With Protocol spSsl3 each half is finished through the SSL 3.0 handshake MAC keyed with
// MasterKey (which must then be set). The master key is wiped when replaced or freed.
class TMD5SHA1CryptoServiceProvider final : public THashAlgorithm {
 public:
  TMD5SHA1CryptoServiceProvider();
  ~TMD5SHA1CryptoServiceProvider() override;

  void Initialize() override;
  Integer HashSize() const override { return 36; }

  TNvSSLProtocol Protocol() const { return FProtocol; }
  void SetProtocol(TNvSSLProtocol Value) { FProtocol = Value; }
  const TBytes &MasterKey() const { return FMasterKey; }
  void SetMasterKey(const TBytes &Value);

 protected:
  void HashCore(const uint8_t *Data, size_t Count) override;
  TBytes HashFinal() override;

 private:
  std::unique_ptr<THashAlgorithm> FMD5;
  std::unique_ptr<THashAlgorithm> FSHA1;
  TNvSSLProtocol FProtocol = TNvSSLProtocol::spTls1;
  TBytes FMasterKey;
};

}  // namespace qn
