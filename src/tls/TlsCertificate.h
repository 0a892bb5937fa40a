// A certificate as the TLS handshake uses it: the DER bytes of one entry of a Certificate
// message and the public key read from it (for this side's own certificate, with its private
// part), which signs or checks the handshake.
#pragma once

#include <memory>

#include "keys/Key.h"
#include "runtime/System.h"

namespace qn {

class TTlsCertificate {
 public:
  // FromDer: the certificate of Der (RFC 5280 section 4.1) with its subjectPublicKeyInfo
  // imported; bytes that are not one certificate, or a key we cannot read, raise
  // ENvError(seWrongCertContext).
  static std::unique_ptr<TTlsCertificate> FromDer(const TBytes &Der);
  // FromPem: the first CERTIFICATE block of Text; the same errors.
  static std::unique_ptr<TTlsCertificate> FromPem(AnsiStringView Text);

  const TBytes &Der() const { return FDer; }
  // Key: the certificate's key, owned by the certificate; it may be given its private part.
  TNvKey &Key() { return FKey; }
  // SignaturePadding: the padding of the signature the certificate itself carries (pmPSS for
  // RSASSA-PSS, pmPKCS1 for other RSA signatures, pmNone otherwise).
  TNvPaddingMode SignaturePadding() const { return FSignaturePadding; }

 private:
  TTlsCertificate() = default;
  TBytes FDer;
  TNvKey FKey;
  TNvPaddingMode FSignaturePadding = TNvPaddingMode::pmNone;
};

}  // namespace qn
