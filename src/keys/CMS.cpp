/*
 * Opens two kinds of CMS message: signed data, checked against a given certificate, and enveloped
 * data, decrypted with a given certificate's private key. In both classes Decode parses the input,
 * checks its content type and keeps a copy of the encoding; the later call parses that copy again,
 * so Decode has to come first. Both then search the signer or recipient entries with
 * IdentifiesCertificate for the one that names the certificate. Failures leave as ENvError with a
 * code chosen for the step that failed.
 */
#include "keys/CMS.h"

#include "asn1/Asn1Compiler.h"
#include "asn1/Der.h"
#include "crypto/Ciphers.h"
#include "keys/AlgorithmFactory.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

constexpr const char *kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char *kOidEnvelopedData = "1.2.840.113549.1.7.3";
constexpr const char *kOidContentType = "1.2.840.113549.1.9.3";
constexpr const char *kOidMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char *kOidRSA = "1.2.840.113549.1.1.1";
constexpr const char *kOidECPublicKey = "1.2.840.10045.2.1";

[[noreturn]] void Fail(TNvErrorCode Code) { throw ENvError(Code); }

TNvASN1Compiler Compile(const TNvASN1Desc &Desc, std::span<const uint8_t> Der, TNvErrorCode Code) {
  TNvASN1Compiler C;
  if (!C.Parse(Desc, Der)) {
    Fail(Code);
  }
  return C;
}

// An absent element and a null one are treated alike, both raising the caller's Code. The result
// belongs to the parse tree under Parent, so the compiler object must outlive its use.
const TNvLexemInfo &Get(const TNvLexemInfo &Parent, AnsiStringView Name, TNvErrorCode Code) {
  const TNvLexemInfo *L = Parent.GetValueByName(Name);
  if (L == nullptr || L->IsNull()) {
    Fail(Code);
  }
  return *L;
}

String Hex(std::span<const uint8_t> B) {
  // Upper-case digits, two per byte, so 0A FF gives 0AFF. The key identifier comparison below is
  // exact and depends on this form.
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  String S;
  for (uint8_t V : B) {
    S += Digits[V >> 4];
    S += Digits[V & 15];
  }
  return S;
}

// IdentifiesCertificate: a SignerIdentifier or RecipientIdentifier (RFC 5652 5.3, 6.2.1):
// issuer and serial number, or [0] subject key identifier.
bool IdentifiesCertificate(std::span<const uint8_t> Id, TNvCertificate &Cert) {
  TDerReader R(Id);
  TDerElement E;
  // Trailing bytes after the single element make the identifier invalid. Every malformed form
  // returns false, so the callers treat it as an entry for some other certificate and go on
  // searching.
  if (!R.Element(E) || !R.Empty()) {
    return false;
  }
  if (E.Tag == asn1::Context(0, false)) {
    return Cert.SubjectKeyIdentifier() == Hex(E.Contents);
  }
  if (E.Tag != asn1::SequenceTag) {
    return false;
  }
  TDerReader S(E.Contents);
  TDerElement Issuer, Serial;
  if (!S.Expect(asn1::SequenceTag, Issuer) || !S.Expect(asn1::Universal(asn1::Integer), Serial) || !S.Empty()) {
    return false;
  }
  const TNvLexemInfo *CertIssuer = Cert.Element("Issuer");
  const TNvLexemInfo *CertSerial = Cert.Element("SerialNumber");
  if (CertIssuer == nullptr || CertSerial == nullptr) {
    return false;
  }
  TNvDistinguishedName Name;
  if (!Name.TryDecode(Issuer.Encoded)) {
    return false;
  }
  const auto Own = CertSerial->BytesView();
  // Names are compared decoded, but serial numbers as raw content bytes, so a differing leading
  // zero byte counts as a different number.
  return Name.Equals(Cert.IssuerName()) &&
         TBytes(Serial.Contents.begin(), Serial.Contents.end()) == TBytes(Own.begin(), Own.end());
}

// Attribute: the first value of the attribute Oid in a SET OF Attribute's contents.
bool FindAttribute(std::span<const uint8_t> SetContents, AnsiStringView Oid, TDerElement &Value) {
  TDerReader R(SetContents);
  // The search ends at the first attribute with the wanted Oid. A malformed attribute ahead of it
  // ends the search with false, as does a match whose value set is empty.
  while (!R.Empty()) {
    TDerReader Attr, Values;
    AnsiString Id;
    if (!R.Expect(asn1::SequenceTag, Attr) || !Attr.ReadOID(Id) || !Attr.Expect(asn1::SetTag, Values)) {
      return false;
    }
    if (Id == Oid) {
      return Values.Element(Value);
    }
  }
  return false;
}

}  // namespace

void TNvCMSSignedData::Decode(std::span<const uint8_t> Der) {
  TNvASN1Compiler C = Compile(asn1_CMS_SIGNED_DATA_DESC(), Der, TNvErrorCode::seNotSignedData);
  if (C.Root().GetValueByName("ContentType")->AsOID() != kOidSignedData) {
    Fail(TNvErrorCode::seNotSignedData);
  }
  // The whole encoding is kept because CheckSignature reads the signer infos from it again; only
  // the content and its type are stored decoded.
  FDer.assign(Der.begin(), Der.end());
  FContentType = Get(C.Root(), "EContentType", TNvErrorCode::seNotSignedData).AsOID();
  const TNvLexemInfo *Content = C.Root().GetValueByName("EContent");
  // Detached content also leaves FContent empty, so this flag, and not the size of FContent, tells
  // whether content was present.
  FHasContent = Content != nullptr && !Content->IsNull();
  FContent = FHasContent ? Content->AsBytes() : TBytes();
}

const TBytes &TNvCMSSignedData::GetContentData() const {
  if (!FHasContent) {
    Fail(TNvErrorCode::seContentDataNotFound);
  }
  return FContent;
}

// Returning normally means the signature verified; every other outcome throws. The first signer
// info that names Certificate decides, and a failure there is final even if a later entry names it
// too.
void TNvCMSSignedData::CheckSignature(TNvCertificate &Certificate) const {
  TNvASN1Compiler C = Compile(asn1_CMS_SIGNED_DATA_DESC(), FDer, TNvErrorCode::seNotSignedData);
  const TNvLexemInfo &Signers = Get(C.Root(), "SignerInfos", TNvErrorCode::seSignatureNotFound);
  for (size_t I = 0; I < Signers.ValueCount(); ++I) {
    const TNvLexemInfo &Signer = Signers.GetValue(I);
    if (!IdentifiesCertificate(Get(Signer, "Sid", TNvErrorCode::seSignatureNotFound).EncodedView(), Certificate)) {
      continue;
    }
    TNvASN1AlgorithmIdentifier DigestAlg;
    TNvASNUtils::Parse(Get(Signer, "DigestAlgorithm", TNvErrorCode::seInvalidSignature), DigestAlg);
    const TNvHashAlgorithm Hash = OidToHashAlgorithm(DigestAlg.Algorithm);
    TNvSignatureAlgorithmIdentifier SigAlg;
    TNvASNUtils::Parse(Get(Signer, "SignatureAlgorithm", TNvErrorCode::seInvalidSignature), SigAlg);
    TNvPaddingMode Padding = SigAlg.PaddingMode;
    TNvHashAlgorithm SigHash = SigAlg.HashAlgorithm;
    // Three cases settle the hash and padding: a bare key algorithm takes the hash from
    // DigestAlgorithm, PSS takes it from its own parameters, and a combined algorithm already
    // carries both.
    if (SigAlg.PublicKeyAlgorithm == TNvAsymmetricAlgorithm::aaNone) {
      // a bare key algorithm names the signature with the digest algorithm (RFC 5754 2, 3)
      if (SigAlg.Algorithm == kOidRSA) {
        Padding = TNvPaddingMode::pmPKCS1;
      } else if (SigAlg.Algorithm != kOidECPublicKey) {
        Fail(TNvErrorCode::seUnknownSignatureAlgorithm);
      }
      SigHash = Hash;
    } else if (Padding == TNvPaddingMode::pmPSS) {
      SigHash = SigAlg.PSSParams.HashAlgorithm;
      // The parameters must be in the key before VerifySign runs below. This changes the caller's
      // certificate object, and the values stay there afterwards.
      Certificate.Key().PSSParams() = SigAlg.PSSParams;
    }
    TBytes Signed;
    const TNvLexemInfo *Attrs = Signer.GetValueByName("SignedAttrs");
    // With signed attributes the signature covers only the attributes, and the content is bound to
    // it through the digest stored among them. Both links must hold: the content must match the
    // digest here, and the signature must match the attributes below.
    if (Attrs != nullptr && !Attrs->IsNull()) {
      TDerElement Digest, Type;
      TAsn1Tag Tag;
      size_t HeaderLen = 0, ContentLen = 0;
      const auto Encoded = Attrs->EncodedView();
      if (!DerHeader(Encoded, Tag, HeaderLen, ContentLen)) {
        Fail(TNvErrorCode::seInvalidSignature);
      }
      // Skipping the header leaves the bare run of attributes that FindAttribute expects.
      const auto Contents = Encoded.subspan(HeaderLen);
      // Detached content fails here as seInvalidMessageDigest, since there is nothing to hash;
      // without signed attributes it fails as seContentDataNotFound.
      if (!FindAttribute(Contents, kOidMessageDigest, Digest) || Digest.Tag != asn1::Universal(asn1::OctetString) ||
          !FHasContent || !ConstantTimeEquals(Digest.Contents, HashData(Hash, FContent))) {
        Fail(TNvErrorCode::seInvalidMessageDigest);
      }
      AnsiString TypeOid;
      if (!FindAttribute(Contents, kOidContentType, Type) || !DerOIDToText(Type.Contents, TypeOid) ||
          TypeOid != FContentType) {
        Fail(TNvErrorCode::seInvalidSignature);
      }
      // the signature covers the attributes with their SET OF tag, not the implicit [0]
      // (RFC 5652 5.4)
      Signed.assign(Encoded.begin(), Encoded.end());
      // Only the tag byte differs between the two forms; the length and contents stay as they were
      // signed. 0x31 is the DER tag of a SET.
      Signed[0] = 0x31;
    } else {
      if (!FHasContent) {
        Fail(TNvErrorCode::seContentDataNotFound);
      }
      Signed = FContent;
    }
    const auto Signature = Get(Signer, "SignatureValue", TNvErrorCode::seInvalidSignature).BytesView();
    if (!Certificate.Key().VerifySign(Signed, Signature, SigHash, Padding)) {
      Fail(TNvErrorCode::seInvalidSignature);
    }
    return;
  }
  Fail(TNvErrorCode::seSignatureNotFound);
}

void TNvCMSEnvelopedData::Decode(std::span<const uint8_t> Der) {
  TNvASN1Compiler C = Compile(asn1_CMS_ENVELOPED_DATA_DESC(), Der, TNvErrorCode::seNotEnvelopedData);
  if (C.Root().GetValueByName("ContentType")->AsOID() != kOidEnvelopedData) {
    Fail(TNvErrorCode::seNotEnvelopedData);
  }
  // Stored only after both checks, so a rejected input leaves the message decoded earlier in
  // place.
  FDer.assign(Der.begin(), Der.end());
}

TSecretBytes TNvCMSEnvelopedData::Decrypt(TNvCertificate &Certificate) const {
  TNvASN1Compiler C = Compile(asn1_CMS_ENVELOPED_DATA_DESC(), FDer, TNvErrorCode::seNotEnvelopedData);
  const TNvLexemInfo &Infos = Get(C.Root(), "RecipientInfos", TNvErrorCode::seRecipientInfoNotFound);
  TSecretBytes ContentKey;
  bool Found = false;
  // The first entry that names the certificate supplies the content key and ends the loop. Entries
  // of other kinds or for other recipients are passed over, but a malformed key-transport entry
  // stops the whole operation, even when a later one would fit.
  for (size_t I = 0; I < Infos.ValueCount() && !Found; ++I) {
    // KeyTransRecipientInfo (RFC 5652 6.2.1); the other kinds carry context tags
    TDerReader R(Infos.GetValue(I).EncodedView()), Ktri, KeyAlg;
    TDerElement Rid, EncryptedKey;
    int64_t Version = 0;
    AnsiString KeyAlgOid;
    if (!R.Expect(asn1::SequenceTag, Ktri)) {
      continue;
    }
    if (!Ktri.ReadInteger(Version) || !Ktri.Element(Rid) || !Ktri.Expect(asn1::SequenceTag, KeyAlg) ||
        !KeyAlg.ReadOID(KeyAlgOid) || !Ktri.Expect(asn1::Universal(asn1::OctetString), EncryptedKey)) {
      Fail(TNvErrorCode::seInvalidRecipientInfo);
    }
    if (!IdentifiesCertificate(Rid.Encoded, Certificate)) {
      continue;
    }
    // Key algorithm and private key are tested only once the entry is known to be for this
    // certificate, so other recipients may use algorithms this code does not handle.
    if (KeyAlgOid != kOidRSA) {
      Fail(TNvErrorCode::seRecipientInfoNotSupported);
    }
    if (!Certificate.Key().IsPrivate()) {
      Fail(TNvErrorCode::seCertificateMustBePrivate);
    }
    ContentKey = Certificate.Key().Decrypt(EncryptedKey.Contents, TNvPaddingMode::pmPKCS2);
    Found = true;
  }
  if (!Found) {
    Fail(TNvErrorCode::seRecipientInfoNotFound);
  }
  TNvASN1AlgorithmIdentifier Alg;
  TNvASNUtils::Parse(Get(C.Root(), "ContentEncryptionAlgorithm", TNvErrorCode::seDataNotEncrypted), Alg);
  const TNvLexemInfo &Encrypted = Get(C.Root(), "EncryptedContent", TNvErrorCode::seDataNotEncrypted);
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  size_t KeyLen = 0;
  if (Alg.Algorithm == "2.16.840.1.101.3.4.1.2" || Alg.Algorithm == "2.16.840.1.101.3.4.1.22" ||
      Alg.Algorithm == "2.16.840.1.101.3.4.1.42") {
    Cipher = std::make_unique<TCipher_Rijndael>();
    // The dot in the suffix keeps the cases apart: an identifier ending in .22 or .42 does not end
    // in .2. The lengths are 16, 24 and 32 bytes for AES-128, AES-192 and AES-256.
    KeyLen = Alg.Algorithm.ends_with(".2") ? 16 : Alg.Algorithm.ends_with(".22") ? 24 : 32;
  } else if (Alg.Algorithm == "1.2.840.113549.3.7") {
    Cipher = std::make_unique<TCipher_3DES>();
    KeyLen = 24;
  } else {
    Fail(TNvErrorCode::seRecipientInfoNotSupported);
  }
  TDerReader P(Alg.Parameters);
  std::span<const uint8_t> IV;
  // The unwrapped key must have exactly the length the content cipher calls for, and the
  // parameters must be one octet string of one block: 16 bytes for AES, 8 for triple DES.
  if (ContentKey.size() != KeyLen || !P.ReadOctetString(IV) || !P.Empty() ||
      IV.size() != static_cast<size_t>(Cipher->BlockSize())) {
    Fail(TNvErrorCode::seInvalidEncData);
  }
  Cipher->SetMode(TCipherMode::cmCBC);
  Cipher->SetKey(ContentKey.Bytes());
  Cipher->SetIV(IV.data(), 0, IV.size());
  TBytes Data = Encrypted.AsBytes();
  const size_t Block = static_cast<size_t>(Cipher->BlockSize());
  // CBC works on whole blocks. Refusing empty data here also guarantees that the padding check
  // below has a last byte to read.
  if (Data.empty() || Data.size() % Block != 0) {
    Fail(TNvErrorCode::seInvalidEncData);
  }
  Cipher->DecodeBuffer(Data, 0, Data.size(), Data, 0);
  // the padding of RFC 5652 section 6.3
  TSecretBytes Plain(std::move(Data));
  const uint8_t Pad = Plain.Bytes().back();
  // The last byte gives the padding length, and every padding byte must hold that value. With
  // 16-byte blocks, 13 bytes of content end in 03 03 03 and Pad is 3; 16 bytes of content are
  // followed by a full block of 16s. As Pad is at most Block and the data holds at least one
  // block, the index below cannot run under zero.
  bool Ok = Pad >= 1 && Pad <= Block;
  for (size_t I = 0; Ok && I < Pad; ++I) {
    Ok = Plain.Bytes()[Plain.size() - 1 - I] == Pad;
  }
  if (!Ok) {
    Fail(TNvErrorCode::seInvalidEncData);
  }
  return TSecretBytes(Plain.data(), Plain.size() - Pad);
}

}  // namespace qn
