// The SSL 3.0 MAC constructions (RFC 6101): the record MAC of section 5.2.3.1 and the
// handshake MAC of sections 5.6.8 and 5.6.9 that Finished and CertificateVerify use.
#pragma once

#include <memory>

#include "asn1/X509Extensions.h"
#include "crypto/HashAlgorithm.h"

namespace qn {

// TSsl3RecordMAC: MAC = H(key, pad2, H(key, pad1, data)) with H = MD5 (48-byte pads) or SHA-1
// (40-byte pads). An empty key raises ENvError(seInvalidInputArgs); another hash raises
// EAssertionFailed.
class TSsl3RecordMAC final : public TKeyedHashAlgorithm {
 public:
  TSsl3RecordMAC(TNvHashAlgorithm HashAlg, const TBytes &Key);
  void Initialize() override;
  Integer HashSize() const override;

 protected:
  void HashCore(const uint8_t *Data, size_t Count) override;
  TBytes HashFinal() override;

 private:
  std::unique_ptr<THashAlgorithm> FHashAlgorithm;
  bool FIsHashing = false;
  TBytes FPadding_36;
  TBytes FPadding_5C;
};

// TSsl3HandshakeMac: value = H(key, pad2, H(messages, key, pad1)) around a running hash that
// has already absorbed the messages; the hash is borrowed, not owned, and must outlive this
// object.
class TSsl3HandshakeMac final : public TKeyedHashAlgorithm {
 public:
  TSsl3HandshakeMac(TNvHashAlgorithm HashAlg, THashAlgorithm &Hash, const TBytes &Key);
  void Initialize() override;
  Integer HashSize() const override;

 protected:
  void HashCore(const uint8_t *Data, size_t Count) override;
  TBytes HashFinal() override;

 private:
  THashAlgorithm &FHashAlgorithm;
  TBytes FPadding_36;
  TBytes FPadding_5C;
};

}  // namespace qn
