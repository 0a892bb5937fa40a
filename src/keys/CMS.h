// The part of CMS (RFC 5652) that PKCS #12 needs: checking a signed-data content with the
// signer's certificate, and opening an enveloped-data content with the recipient's
// certificate and private key.
#pragma once

#include <span>

#include "keys/Certificate.h"

namespace qn {

class TNvCMSSignedData {
 public:
  // Decode: a ContentInfo holding SignedData; ENvError(seNotSignedData) otherwise.
  void Decode(std::span<const uint8_t> Der);
  // CheckSignature: a signer info for Certificate (by issuer and serial number or by subject
  // key identifier) whose signature Certificate's key verifies; with signed attributes their
  // message digest must be that of the content and their content type the content's.
  // ENvError seSignatureNotFound (no signer info for the certificate), seInvalidMessageDigest,
  // seInvalidSignature.
  void CheckSignature(TNvCertificate &Certificate) const;
  // GetContentData: the encapsulated content; ENvError(seContentDataNotFound) when detached.
  const TBytes &GetContentData() const;

 private:
  TBytes FDer;
  AnsiString FContentType;
  TBytes FContent;
  bool FHasContent = false;
};

class TNvCMSEnvelopedData {
 public:
  // Decode: a ContentInfo holding EnvelopedData; ENvError(seNotEnvelopedData) otherwise.
  void Decode(std::span<const uint8_t> Der);
  // Decrypt: the content, opened with the content key that Certificate's private RSA key
  // takes out of the key-transport recipient info for it. ENvError
  // seRecipientInfoNotFound, seRecipientInfoNotSupported (other recipient kinds or key
  // encryption), seCertificateMustBePrivate, seInvalidEncData (content that does not
  // decipher), seDataNotEncrypted (no encrypted content).
  TSecretBytes Decrypt(TNvCertificate &Certificate) const;

 private:
  TBytes FDer;
};

}  // namespace qn
