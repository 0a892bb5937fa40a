/*
 * Runs one input through the import, the field readers and both exports of a revocation list, and
 * returns a text for the first rule broken. A failed import ends the check early.
 */
#include "keys/support/CRLFuzz.h"

#include "keys/CRL.h"
#include "nvbase/NvConsts.h"

namespace qn::test {

std::string CheckCRLInput(const uint8_t *Data, size_t Size) {
  TNvCRL CRL;
  try {
    CRL.ImportFrom(std::span<const uint8_t>(Data, Size));
  } catch (const ENvError &) {
    return CRL.Ready() ? "a failed import left the list ready" : "";
  } catch (...) {
    return "the import raised an error without a code";
  }
  // A coded error from a reader is accepted and ends the reading; an exception of another type is
  // reported.
  try {
    (void)CRL.IssuerName().ToString();
    (void)CRL.ThisUpdate();
    (void)CRL.NextUpdate();
    (void)CRL.Version();
    (void)CRL.Extensions().Count();
    const TBytes Der = CRL.ExportTo(false);
    if (Der != CRL.RawData()) {
      return "the DER export differs from the bytes read";
    }
    (void)CRL.ExportTo(true);
    for (const TNvRevokedCertificate &E : CRL.RevokedCertificates()) {
      (void)E.SerialNumber.size();
    }
  } catch (const ENvError &) {
  } catch (...) {
    return "a reader raised an error without a code";
  }
  return "";
}

}  // namespace qn::test
