// PKCS #12 (RFC 7292): the reader that checks a PFX file's MAC, deciphers its contents and
// sorts its bags into keys, certificates, revocation lists and secrets; and the password an
// SSO auto-login wallet keeps in front of its PKCS #12 content.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "keys/Certificate.h"
#include "keys/Key.h"

namespace qn {

// TNvPKCS12Bag: one safe bag. Item is the key, certificate or revocation list built from it
// (nil for secret bags). Revocation-list and secret bags keep their value in RawData with its
// type in TypeID.
class TNvPKCS12Bag {
 public:
  TNvStorageItem *Item() const { return FItem.get(); }
  // ReleaseItem: the item, which the caller owns from then on.
  std::unique_ptr<TNvStorageItem> ReleaseItem() { return std::move(FItem); }
  const String &FriendlyName() const { return FFriendlyName; }
  const TBytes &LocalKeyID() const { return FLocalKeyID; }
  const AnsiString &TypeID() const { return FTypeID; }
  const TBytes &RawData() const { return FRawData; }

 private:
  friend class TNvPKCS12Processor;
  std::unique_ptr<TNvStorageItem> FItem;
  String FFriendlyName;
  TBytes FLocalKeyID;
  AnsiString FTypeID;
  TBytes FRawData;
};

using TNvPKCS12BagList = std::vector<std::unique_ptr<TNvPKCS12Bag>>;

// TNvPKCS12Processor. Errors: ENvError seWrongPKCS12Context for what is not a PFX of version 3
// or uses a content type, value type or cipher this reader lacks; sePKCS12DataBroken for a
// MAC that does not match (a wrong password or a damaged file) or contents that do not
// decipher; seCertificateSignNotSet / seCertificateEncNotSet for a signed or enveloped
// content without the certificate set; seBrokenKey for a key bag that yields no key;
// seCertKeyCannotBeChanged for a paired key that does not match its certificate;
// seWrongCRLContext for a revocation-list bag whose value is not a list. After a
// failure the bags read so far stay in the lists until the next import or Clear.
class TNvPKCS12Processor {
 public:
  TNvPKCS12Processor() = default;
  TNvPKCS12Processor(const TNvPKCS12Processor &) = delete;
  TNvPKCS12Processor &operator=(const TNvPKCS12Processor &) = delete;

  void Clear();
  // ImportFrom: the PFX that starts at Position of Data (at its start when Position is at
  // the end); the lists are cleared first.
  void ImportFrom(std::span<const uint8_t> Data, size_t Position, StringView Password);
  void ImportFrom(std::span<const uint8_t> Data, StringView Password) { ImportFrom(Data, 0, Password); }
  // ImportFromFile: EFOpenError when the file cannot be read.
  void ImportFromFile(const String &FileName, StringView Password);

  // ImportPasswordFromSSO: the password of the SSO wallet whose header starts at Position of
  // Data; Position moves to the PKCS #12 content. ENvError(sePKCS12DataBroken) for a header,
  // size or padding the wallet form does not allow, or no content after the password.
  static String ImportPasswordFromSSO(std::span<const uint8_t> Data, size_t &Position);
  // SSOAesIV: the fixed initial vector of the AES kind of wallet password.
  static const uint8_t (&SSOAesIV())[16];

  // The bags in file order, depth first through nested safe contents.
  TNvPKCS12BagList &KeyList() { return FKeyList; }
  TNvPKCS12BagList &CertList() { return FCertList; }
  TNvPKCS12BagList &CRLList() { return FCRLList; }
  TNvPKCS12BagList &CustomList() { return FCustomList; }

  // Limits: the largest work factors a file may ask for (iteration counts of the MAC and the
  // ciphers); more is refused as a malformed file.
  TNvKeyImportLimits &Limits() { return FLimits; }

  // CertificateEnc: deciphers enveloped contents (needs its private key); CertificateSign:
  // checks a signed authenticated safe. Neither is owned.
  TNvCertificate *CertificateEnc() const { return FCertificateEnc; }
  void SetCertificateEnc(TNvCertificate *Value) { FCertificateEnc = Value; }
  TNvCertificate *CertificateSign() const { return FCertificateSign; }
  void SetCertificateSign(TNvCertificate *Value) { FCertificateSign = Value; }

 private:
  void ReadContents(const TNvLexemInfo &AuthSafes, StringView Password, const TNvKeyImportLimits &Options);
  void ReadSafeContents(std::span<const uint8_t> Data, StringView Password, const TNvKeyImportLimits &Options,
                        int Depth);
  void ReadBag(const TNvLexemInfo &Bag, StringView Password, const TNvKeyImportLimits &Options, int Depth);
  void PairKeys();

  TNvPKCS12BagList FKeyList;
  TNvPKCS12BagList FCertList;
  TNvPKCS12BagList FCRLList;
  TNvPKCS12BagList FCustomList;
  TNvCertificate *FCertificateEnc = nullptr;
  TNvCertificate *FCertificateSign = nullptr;
  TNvKeyImportLimits FLimits;
};

}  // namespace qn
