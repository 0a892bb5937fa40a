/*
 * Builds small certificate authorities by running openssl commands in the tool folder. Make
 * creates or copies a key, prepares the signer's database, writes the extension file, then
 * requests and signs the certificate. Revoke and MakeCRL work on the same database, so the issuer
 * must have been made first, and a revocation shows only in lists generated after it. The command
 * methods report a failed command as false.
 */
#include "keys/support/TestPki.h"

#include "keys/Certificate.h"

namespace qn::test {

const char *const kCaExt =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n";
const char *const kLeafExt =
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";

namespace {

// Makes one shell word of S. A single quote cannot stand inside single quotes, so it closes the
// word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quote(const std::string &S) {
  std::string Out = "'";
  for (char C : S) {
    if (C == '\'') {
      Out += "'\\''";
    } else {
      Out += C;
    }
  }
  return Out + "'";
}

}  // namespace

// ca.cnf is written last and serves as the mark of a finished folder. If the commands before it
// fail, the next call finds no ca.cnf and starts over.
bool TTestPki::EnsureCA(const std::string &Name) {
  const std::string D = Name + ".ca";
  if (FDir.Run("test -f " + D + "/ca.cnf")) {
    return true;
  }
  const std::string Abs = FDir.Path(D);
  // unique_subject = no lets one CA issue the same subject repeatedly, and copy_extensions = none
  // ignores extensions in the request, leaving those of the -extfile section. The policy requires
  // a common name, so a subject without CN is refused.
  const std::string Cnf = "[ca]\ndefault_ca = own\n[own]\ndir = " + Abs +
                          "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
                          "crlnumber = $dir/crlnumber\ndefault_md = sha256\npolicy = anything\n"
                          "unique_subject = no\ncopy_extensions = none\npreserve = yes\ndefault_days = 30\n"
                          "default_crl_days = 1\n"
                          "[anything]\ncountryName = optional\norganizationName = optional\n"
                          "organizationalUnitName = optional\ncommonName = supplied\n"
                          "[req]\ndistinguished_name = dn\n[dn]\n";
  // The serial starts at 8 random bytes, which makes equal serials from different CAs unlikely;
  // the list number starts at 01.
  if (!FDir.Run("mkdir -p " + D + " && touch " + D + "/index.txt && openssl rand -hex 8 > " + D +
                "/serial && echo 01 > " + D + "/crlnumber")) {
    return false;
  }
  FDir.Write(D + "/ca.cnf", Cnf);
  return true;
}

bool TTestPki::Make(const std::string &Name, const TCertPlan &Plan) {
  // Any KeyAlg other than "rsa" gives a P-256 key.
  const std::string Gen = Plan.KeyAlg == "rsa" ? "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048"
                                               : "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  const std::string KeyCmd =
      Plan.KeyFrom.empty() ? Gen + " -out " + Name + ".key" : "cp " + Plan.KeyFrom + ".key " + Name + ".key";
  if (!FDir.Run(KeyCmd)) {
    return false;
  }
  // A self-signed certificate is its own signer, so it gets a CA folder and is entered in its own
  // database.
  const std::string Signer = Plan.Issuer.empty() ? Name : Plan.Issuer;
  if (!EnsureCA(Signer)) {
    return false;
  }
  FDir.Write(Name + ".ext", "[ext]\n" + Plan.Extensions);
  // Only the subject is quoted. Names, digest and dates go into the command as they are and must
  // hold no spaces or shell characters.
  std::string Cmd = "openssl req -new -config " + Signer + ".ca/ca.cnf -key " + Name + ".key -subj " +
                    Quote(Plan.Subject) + " -out " + Name + ".csr && openssl ca -batch -notext -config " + Signer +
                    ".ca/ca.cnf -in " + Name + ".csr -out " + Name + ".pem -extfile " + Name +
                    ".ext -extensions ext -md " + Plan.Digest;
  // A self-signed certificate has no PEM file to name with -cert yet, so -selfsign takes its
  // place.
  Cmd += Plan.Issuer.empty() ? " -selfsign -keyfile " + Name + ".key"
                             : " -cert " + Plan.Issuer + ".pem -keyfile " + Plan.Issuer + ".key";
  if (!Plan.StartDate.empty()) {
    Cmd += " -startdate " + Plan.StartDate;
  }
  Cmd += Plan.EndDate.empty() ? " -days 30" : " -enddate " + Plan.EndDate;
  return FDir.Run(Cmd);
}

bool TTestPki::Revoke(const std::string &Issuer, const std::string &Cert, const std::string &Reason) {
  return FDir.Run("openssl ca -batch -config " + Issuer + ".ca/ca.cnf -cert " + Issuer + ".pem -keyfile " + Issuer +
                  ".key -revoke " + Cert + ".pem -crl_reason " + Reason);
}

bool TTestPki::MakeCRL(const std::string &Issuer, const std::string &Out, int Seconds, const std::string &Extensions) {
  // the list's extensions are a section of the configuration itself
  FDir.Write(Out + ".crlext", "[crlext]\n" + Extensions);
  // Works on a joined copy, so the CA's own configuration stays unchanged and lists of one issuer
  // can carry different extensions.
  if (!FDir.Run("cat " + Issuer + ".ca/ca.cnf " + Out + ".crlext > " + Out + ".cnf")) {
    return false;
  }
  std::string Cmd = "openssl ca -batch -gencrl -config " + Out + ".cnf -cert " + Issuer + ".pem -keyfile " + Issuer +
                    ".key -crlsec " + std::to_string(Seconds) + " -out " + Out + ".pem";
  if (!Extensions.empty()) {
    Cmd += " -crlexts crlext";
  }
  // openssl ca writes the list as PEM; the second command makes the DER file named Out, and
  // Out.pem stays beside it.
  return FDir.Run(Cmd + " && openssl crl -in " + Out + ".pem -outform DER -out " + Out);
}

std::unique_ptr<TNvCertificate> TTestPki::Load(const std::string &Name) const {
  auto C = std::make_unique<TNvCertificate>();
  C->ImportFrom(FDir.ReadBytes(Name + ".pem"));
  return C;
}

}  // namespace qn::test
