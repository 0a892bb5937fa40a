/*
 * Reads the parts of an X.509 certificate that the handshake needs: the public key and the padding
 * of the certificate's signature. FromPem strips the armour and hands the decoded bytes to
 * FromDer, which walks the fields in their fixed order. The signature itself is not verified, nor
 * are names or dates looked at. Structural errors raise seWrongCertContext.
 */
#include "tls/TlsCertificate.h"

#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

constexpr const char *kRsassaPssOid = "1.2.840.113549.1.1.10";
constexpr const char *kRsaOidPrefix = "1.2.840.113549.1.1.";

[[noreturn]] void Wrong() { throw ENvError(TNvErrorCode::seWrongCertContext); }

}  // namespace

std::unique_ptr<TTlsCertificate> TTlsCertificate::FromDer(const TBytes &Der) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
  TDerReader Top(Der);
  TDerReader Certificate;
  TDerReader Tbs;
  // Bytes after the outer SEQUENCE are refused, so Der must hold exactly one certificate.
  if (!Top.Expect(asn1::SequenceTag, Certificate) || !Top.Empty() || !Certificate.Expect(asn1::SequenceTag, Tbs)) {
    Wrong();
  }
  TDerElement Skipped;
  bool Present = false;
  // version [0] EXPLICIT, serialNumber, signature, issuer, validity, subject.
  if (!Tbs.Optional(asn1::Context(0, true), Skipped, Present) || !Tbs.Expect(asn1::Universal(asn1::Integer), Skipped)) {
    Wrong();
  }
  // The four skipped SEQUENCEs are signature, issuer, validity and subject.
  for (int I = 0; I < 4; ++I) {
    if (!Tbs.Expect(asn1::SequenceTag, Skipped)) {
      Wrong();
    }
  }
  TDerElement PublicKeyInfo;
  TDerReader SignatureAlgorithm;
  AnsiString SignatureOid;
  if (!Tbs.Expect(asn1::SequenceTag, PublicKeyInfo) || !Certificate.Expect(asn1::SequenceTag, SignatureAlgorithm) ||
      !SignatureAlgorithm.ReadOID(SignatureOid)) {
    Wrong();
  }
  std::unique_ptr<TTlsCertificate> Result(new TTlsCertificate());
  try {
    Result->FKey.ImportPublicKeyInfo(PublicKeyInfo.Encoded);
  } catch (const ENvError &) {
    Wrong();
  }
  Result->FDer = Der;
  // The PSS OID also begins with the RSA prefix, so it must be tested first. An OID outside that
  // family leaves the padding at its initial value.
  if (SignatureOid == kRsassaPssOid) {
    Result->FSignaturePadding = TNvPaddingMode::pmPSS;
  } else if (SignatureOid.rfind(kRsaOidPrefix, 0) == 0) {
    Result->FSignaturePadding = TNvPaddingMode::pmPKCS1;
  }
  return Result;
}

std::unique_ptr<TTlsCertificate> TTlsCertificate::FromPem(AnsiStringView Text) {
  constexpr AnsiStringView Begin = "-----BEGIN CERTIFICATE-----";
  constexpr AnsiStringView End = "-----END CERTIFICATE-----";
  const size_t From = Text.find(Begin);
  // A missing BEGIN carries npos into To, so one test covers both markers. Only the first
  // certificate in Text is read.
  const size_t To = From == AnsiStringView::npos ? From : Text.find(End, From);
  if (To == AnsiStringView::npos) {
    Wrong();
  }
  const AnsiStringView Body = Text.substr(From + Begin.size(), To - From - Begin.size());
  return FromDer(TBase64::Decode(TBytes(Body.begin(), Body.end())));
}

}  // namespace qn
