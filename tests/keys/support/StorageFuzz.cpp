/*
 * Feeds one byte string to the certificate, PKCS #12, SSO wallet, user record, user container and
 * revocation-list readers in turn. Each stage runs inside Run, which turns a broken rule into
 * text, and the first non-empty text ends the check. A coded error just ends its stage, so input
 * that one reader refuses still reaches the next. Stages that read successfully may also write the
 * item back and compare the copy.
 */
#include "keys/support/StorageFuzz.h"

#include <functional>
#include <span>

#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "keys/PKCS12.h"
#include "keys/User.h"
#include "nvbase/NvConsts.h"

namespace qn::test {

namespace {

// Run: Fn may throw only ENvError; the text names what broke the rule.
std::string Run(const char *Name, const std::function<void()> &Fn) {
  // A coded error counts as a pass and gives an empty string. The checks inside Fn report a broken
  // rule by throwing std::runtime_error, which lands in the second handler and so carries the
  // "uncoded exception" prefix too.
  try {
    Fn();
  } catch (const ENvError &) {
  } catch (const std::exception &E) {
    return std::string(Name) + ": uncoded exception " + E.what();
  }
  return std::string();
}

}  // namespace

std::string CheckStorageInput(const uint8_t *Data, size_t Size) {
  const std::span<const uint8_t> In(Data, Size);
  std::string Broken;
  // a certificate that imports answers every field reader
  TNvCertificate Cert;
  Broken = Run("certificate", [&] {
    try {
      Cert.ImportFrom(In);
    } catch (const ENvError &) {
      if (Cert.Ready())
        throw std::runtime_error("a failed import left a ready certificate");
      // Rethrown so that the field readers below are skipped; Run then accepts the coded error.
      throw;
    }
    // Every reader gets its own try block, so a coded error in one field does not keep the later
    // ones from being exercised. Other exceptions pass through to Run.
    const auto Field = [](auto &&F) {
      try {
        F();
      } catch (const ENvError &) {
      }
    };
    Field([&] { (void)Cert.Version(); });
    Field([&] { (void)Cert.SerialNumber(); });
    Field([&] { (void)Cert.Subject(); });
    Field([&] { (void)Cert.Issuer(); });
    Field([&] { (void)Cert.NotBefore(); });
    Field([&] { (void)Cert.NotAfter(); });
    Field([&] { (void)Cert.Extensions(); });
    Field([&] { (void)Cert.SubjectKeyIdentifier(); });
    Field([&] { (void)Cert.SignatureAlgorithm(); });
    Field([&] { (void)Cert.Key(); });
    Field([&] { (void)Cert.IsSelfSigned(); });
    Field([&] { (void)Cert.GetFingerprintText(TNvHashAlgorithm::haSHA256); });
    // Outside Field on purpose of control flow: a coded error here ends the stage, and the
    // comparison below needs a finished export.
    const TBytes Pem = Cert.ExportTo(TNvCertificateEncoding::cfPEM);
    TNvCertificate Back;
    Back.ImportFrom(Pem);
    // Compares the raw data, not the PEM text, so the input may have come in another encoding.
    if (Back.GetRawData() != Cert.GetRawData())
      throw std::runtime_error("PEM export does not read back");
  });
  if (!Broken.empty())
    return Broken;
  // PKCS #12, with small work factors so that a hostile count cannot stall the check
  for (const char16_t *Password : {u"", u"pw"}) {
    // A new processor for each password keeps the first attempt's state out of the second.
    TNvPKCS12Processor P;
    P.Limits().MaxIterations = 4096;
    Broken = Run("PKCS #12", [&] { P.ImportFrom(In, 0, Password); });
    if (!Broken.empty())
      return Broken;
  }
  // the SSO wallet, then the content after its password
  Broken = Run("SSO wallet", [&] {
    size_t Pos = 0;
    const String Password = TNvPKCS12Processor::ImportPasswordFromSSO(In, Pos);
    // Accepted positions run from 14 to Size - 1, so at least one byte is left for the import that
    // starts at Pos. With Size 20, a Pos of 20 is reported.
    if (Pos <= 13 || Pos >= Size)
      throw std::runtime_error("password read leaves a bad position");
    TNvPKCS12Processor P;
    P.Limits().MaxIterations = 4096;
    P.ImportFrom(In, Pos, Password);
  });
  if (!Broken.empty())
    return Broken;
  // a user record and a user container, for the name "u"
  TNvUser User;
  // The name is set before decoding here and on the copy below, so both decode under the same user
  // name.
  User.SetUserName(u"u");
  Broken = Run("user record", [&] {
    try {
      User.DecodeUserRecord(In);
    } catch (const ENvError &) {
      if (User.Ready())
        throw std::runtime_error("a failed decode left a ready user");
      throw;
    }
    TNvUser Back;
    Back.SetUserName(u"u");
    Back.DecodeUserRecord(User.EncodeUserRecord(true, true));
    // Two decoded fields stand for the whole record; differences in other fields are not detected
    // here.
    if (Back.HomePath() != User.HomePath() || Back.HashPassword() != User.HashPassword())
      throw std::runtime_error("record does not read back");
  });
  if (!Broken.empty())
    return Broken;
  for (const char16_t *Password : {u"", u"pw"}) {
    TNvUser Contained;
    Contained.SetUserName(u"u");
    Broken = Run("user container",
                 [&] { TNvStorage::ReadItemFromStream(In, Contained, TNvSymmetricAlgorithm::saAES128_cbc, Password); });
    if (!Broken.empty())
      return Broken;
  }
  // a revocation-list file: what reads is written back as PEM that reads the same
  TNvCRL Listed;
  // A coded error from the first read leaves before anything is written, so the round trip covers
  // only lists that were read.
  Broken = Run("revocation-list file", [&] {
    TNvStorage::ReadItemFromStream(In, Listed, TNvSymmetricAlgorithm::saAES128_cbc, u"");
    TNvCRL Back;
    TNvStorage::ReadItemFromStream(TNvStorage::WriteItemToStream(Listed, TNvSymmetricAlgorithm::saAES128_cbc, u""),
                                   Back, TNvSymmetricAlgorithm::saAES128_cbc, u"");
    if (Back.RawData() != Listed.RawData())
      throw std::runtime_error("a stored list does not read back");
  });
  if (!Broken.empty())
    return Broken;
  return std::string();
}

}  // namespace qn::test
