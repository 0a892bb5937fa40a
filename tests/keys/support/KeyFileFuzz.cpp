#include "keys/support/KeyFileFuzz.h"

#include <span>

#include "keys/Key.h"
#include "nvbase/NvConsts.h"

namespace qn::test {

namespace {

using KF = TNvKeyFormat;

// Work small enough for a fuzzer: a file may ask for little more than the seeds do.
TNvKeyImportLimits SmallLimits() {
  TNvKeyImportLimits L;
  L.MaxIterations = 4096;
  L.MaxBcryptRounds = 4;
  L.MaxArgon2MemoryKiB = 512;
  L.MaxArgon2Passes = 3;
  L.MaxArgon2Parallelism = 4;
  return L;
}

std::string RoundTrips(const TNvKey &Key) {
  struct TForm {
    KF Format;
    bool PublicOnly;
  };
  const TForm Forms[] = {{KF::kfPKCS8, true},   {KF::kfPKCS8, false},   {KF::kfPKCS1, true}, {KF::kfPKCS1, false},
                         {KF::kfOpenSSH, true}, {KF::kfOpenSSH, false}, {KF::kfIETF, true},  {KF::kfIETF, false},
                         {KF::kfPuTTY, false},  {KF::kfPuTTY3, false}};
  for (const TForm &F : Forms) {
    if (!F.PublicOnly && !Key.IsPrivate())
      continue;
    TBytes Out;
    try {
      Out = Key.ExportTo(F.PublicOnly, {}, TNvSymmetricAlgorithm::saAES256_cbc, F.Format, {});
    } catch (const ENvError &) {
      continue;  // a form that cannot hold this key (no Ed25519 PKCS#1, no EC SSH2 private block)
    } catch (const std::exception &E) {
      return std::string("uncoded exception on export: ") + E.what();
    }
    TNvKey Back;
    try {
      Back.ImportFrom(Out, {});
    } catch (const std::exception &E) {
      return "form " + std::to_string(static_cast<int>(F.Format)) + " does not read back: " + E.what();
    }
    if (!Back.Equals(Key) || Back.IsPrivate() != !F.PublicOnly)
      return "form " + std::to_string(static_cast<int>(F.Format)) + " reads back as another key";
  }
  return std::string();
}

}  // namespace

std::string CheckKeyFile(const uint8_t *Data, size_t Size) {
  const std::span<const uint8_t> In(Data, Size);
  for (const char16_t *Password : {u"", u"pw"}) {
    TNvKey Key;
    // a ready key before the import, which a failed import must leave not ready
    Key.Load25519(TBytes(32, 7), true, true);
    try {
      Key.ImportFrom(In, Password, SmallLimits());
    } catch (const ENvError &) {
      if (Key.Ready())
        return "a failed import left a ready key";
      continue;
    } catch (const std::exception &E) {
      return std::string("uncoded exception: ") + E.what();
    }
    if (!Key.Ready())
      return "an import without error left the key not ready";
    std::string Broken = RoundTrips(Key);
    if (!Broken.empty())
      return Broken;
  }
  return std::string();
}

}  // namespace qn::test
