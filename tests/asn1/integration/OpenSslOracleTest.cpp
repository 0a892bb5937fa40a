// Certificates, revocation lists, PKCS #12 files and CMS messages made by the openssl tool,
// read back field by field and compared with what the tool prints about them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "asn1/Asn1Compiler.h"
#include "asn1/X509Extensions.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// The command runs through the system shell with stderr merged into the returned text. In a
// pipeline the added 2>&1 binds to the last command only. Rc gets the exit code, or -1 when the
// command did not exit normally. If popen fails, Rc is left untouched, so a caller that tests it
// must set it to a failure value first.
std::string Shell(const std::string &Cmd, int *Rc = nullptr) {
  std::string Out;
  FILE *P = popen((Cmd + " 2>&1").c_str(), "r");
  if (P == nullptr) {
    return Out;
  }
  std::array<char, 4096> Buf;
  size_t N;
  // Only the N bytes just read are appended, so output with zero bytes or a short last block stays
  // exact.
  while ((N = fread(Buf.data(), 1, Buf.size(), P)) > 0) {
    Out.append(Buf.data(), N);
  }
  // pclose waits for the child and returns a wait status, not an exit code, hence the WIFEXITED
  // and WEXITSTATUS macros below.
  int Status = pclose(P);
  if (Rc != nullptr) {
    *Rc = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  return Out;
}

// A file that cannot be opened gives an empty array rather than an error, so a failed tool command
// shows up later as a failed Parse or comparison.
TBytes ReadFile(const fs::path &P) {
  std::ifstream F(P, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
}

std::string Utf8(const String &S) { return StringToUtf8(S); }

// Cuts blanks at both ends and a carriage return at the end. An all-blank string gives an empty
// one, since substr must not be called with npos as its start.
std::string Trim(const std::string &S) {
  size_t B = S.find_first_not_of(" \t");
  size_t E = S.find_last_not_of(" \t\r");
  return B == std::string::npos ? std::string() : S.substr(B, E - B + 1);
}

// Empty lines inside the text are kept, so an index into the result is a line position in the
// tool's output. A final newline adds no extra empty element.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) {
    Out.push_back(L);
  }
  return Out;
}

// A line that is empty or holds only spaces gives npos, the largest size_t. Field therefore sees
// it as deeper than its key line and does not end the block there.
size_t Indent(const std::string &L) { return L.find_first_not_of(' '); }

// The trimmed text after "Key:" on the first line holding it, or the following deeper
// lines joined by "\n" when nothing follows on the same line.
std::string Field(const std::string &Text, const std::string &Key, size_t From = 0) {
  std::vector<std::string> Ls = Lines(Text);
  // From is a line index as counted by Lines, not a character offset. The revocation list test
  // passes an entry's own line to read the fields below it.
  for (size_t I = From; I < Ls.size(); ++I) {
    size_t Pos = Ls[I].find(Key);
    // The key must open the trimmed line, not just occur in it: "Algorithm:" does not match the
    // line "Signature Algorithm: ecdsa-with-SHA384".
    if (Pos == std::string::npos || Trim(Ls[I]).rfind(Key, 0) != 0) {
      continue;
    }
    std::string Rest = Trim(Ls[I].substr(Pos + Key.size()));
    // The tool puts "critical" after an extension's heading and the value on the next line.
    // "X509v3 Basic Constraints: critical" followed by a deeper "CA:TRUE, pathlen:0" therefore
    // gives "CA:TRUE, pathlen:0".
    if (!Rest.empty() && Rest != "critical") {
      return Rest;
    }
    std::string Joined;
    // The block ends at the first line that is indented no deeper than the key line, which is
    // where the next field or extension starts.
    for (size_t K = I + 1; K < Ls.size() && Indent(Ls[K]) > Indent(Ls[I]); ++K) {
      Joined += (Joined.empty() ? "" : "\n") + Trim(Ls[K]);
    }
    return Joined;
  }
  // The marker equals no expected value, and it puts the absent key into the message of the failed
  // comparison.
  return "<missing " + Key + ">";
}

// The first line that opens with Key decides; later ones are not looked at. A missing key counts
// as not critical.
bool IsCritical(const std::string &Text, const std::string &Key) {
  for (const std::string &L : Lines(Text)) {
    if (Trim(L).rfind(Key, 0) == 0) {
      return L.find("critical") != std::string::npos;
    }
  }
  return false;
}

// Hexadecimal digits upper case, without separators, new lines and leading zero bytes.
std::string HexDigits(const std::string &S) {
  std::string Out;
  // Each character that is a hexadecimal digit is kept, wherever it stands, so callers must cut
  // labels and decimal forms first: the letters e, a and b of "Serial Number:" would otherwise end
  // up in the result.
  for (char C : S) {
    if (std::isxdigit(static_cast<unsigned char>(C))) {
      Out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(C))));
    }
  }
  // Zeros go in pairs, so the digits stay aligned to bytes, and the last pair is kept: "007F01"
  // becomes "7F01" and "00" stays "00".
  while (Out.size() > 2 && Out.compare(0, 2, "00") == 0) {
    Out.erase(0, 2);
  }
  return Out;
}

// HexDumpLines: only the lines of colon-separated byte pairs (the tool puts the PSS
// parameters in front of the signature bytes).
std::string HexDumpLines(const std::string &Text) {
  std::string Out;
  for (const std::string &L : Lines(Text)) {
    bool Dump = !L.empty();
    for (size_t I = 0; I < L.size(); ++I) {
      char C = L[I];
      // In "30:65:02:" each third character is a colon and the others are digits. A last line
      // without the closing colon passes as well, while "Hash Algorithm: sha256" fails at its
      // first letter.
      bool Ok = (I % 3 == 2) ? C == ':' : std::isxdigit(static_cast<unsigned char>(C)) != 0;
      Dump = Dump && Ok;
    }
    if (Dump) {
      Out += L;
    }
  }
  return Out;
}

// Unlike HexDigits this keeps leading zero bytes, so {0x00, 0x7F} gives "007F".
std::string Hex(std::span<const uint8_t> B) {
  std::string Out;
  char Buf[3];
  for (uint8_t C : B) {
    std::snprintf(Buf, sizeof(Buf), "%02X", C);
    Out += Buf;
  }
  return Out;
}

// "Dec 27 21:07:20 2026 GMT" as date and time fields.
std::string OpenSslTime(TDateTime V) {
  static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Word Y, Mo, D, Hh, Mi, S, Ms;
  DecodeDateTime(V, Y, Mo, D, Hh, Mi, S, Ms);
  char Buf[64];
  // The day is padded with a space and not a zero, as the tool does it: the fifth of January reads
  // "Jan  5". Months count from 1, so the table index is Mo - 1.
  std::snprintf(Buf, sizeof(Buf), "%s %2u %02u:%02u:%02u %u GMT", Months[Mo - 1], unsigned(D), unsigned(Hh),
                unsigned(Mi), unsigned(S), unsigned(Y));
  return Buf;
}

std::string NormalizeIP(const std::string &S) {
  unsigned char Buf[16];
  char Out[64];
  if (inet_pton(AF_INET6, S.c_str(), Buf) == 1) {
    inet_ntop(AF_INET6, Buf, Out, sizeof(Out));
    return Out;
  }
  return S;
}

// The openssl tool's way of printing one general name.
std::string OpenSslGeneralName(const TNvGeneralName &G) {
  switch (G.Kind) {
    case TNvGeneralNameKind::DNSName:
      return "DNS:" + Utf8(G.Value);
    case TNvGeneralNameKind::RFC822Name:
      return "email:" + Utf8(G.Value);
    case TNvGeneralNameKind::URI:
      return "URI:" + Utf8(G.Value);
    case TNvGeneralNameKind::IPAddress:
      return "IP Address:" + NormalizeIP(Utf8(G.Value));
    // Kinds without a case above are labelled with their own FName, which need not be the tool's
    // wording. A test certificate with such a name may need a case here.
    default:
      return Utf8(G.FName) + ":" + Utf8(G.Value);
  }
}

std::string Join(const std::vector<std::string> &Parts, const std::string &Sep) {
  std::string Out;
  for (const std::string &P : Parts) {
    Out += (Out.empty() ? "" : Sep) + P;
  }
  return Out;
}

// The keys are spelled exactly as the tool prints them. A test certificate with another algorithm,
// key purpose or access method needs its entry here, or OidOf returns the printed name and the
// comparison with the OID fails.
const std::map<std::string, std::string> &OidNames() {
  static const std::map<std::string, std::string> Names = {
      {"sha256WithRSAEncryption", "1.2.840.113549.1.1.11"},
      {"ecdsa-with-SHA256", "1.2.840.10045.4.3.2"},
      {"ecdsa-with-SHA384", "1.2.840.10045.4.3.3"},
      {"rsaEncryption", "1.2.840.113549.1.1.1"},
      {"id-ecPublicKey", "1.2.840.10045.2.1"},
      {"rsassaPss", "1.2.840.113549.1.1.10"},
      {"TLS Web Server Authentication", "1.3.6.1.5.5.7.3.1"},
      {"TLS Web Client Authentication", "1.3.6.1.5.5.7.3.2"},
      {"OCSP", "1.3.6.1.5.5.7.48.1"},
      {"CA Issuers", "1.3.6.1.5.5.7.48.2"},
  };
  return Names;
}

// OidOf: the OID of a name the tool prints; the name itself when the table lacks it.
std::string OidOf(const std::string &Name) {
  auto It = OidNames().find(Name);
  return It == OidNames().end() ? Name : It->second;
}

// Indexed by the numeric value of TNvKeyUsageFlag, so the order must follow that enum. The loop in
// CompareCertificate runs over exactly these nine entries.
const char *const KeyUsageNames[] = {"Digital Signature", "Non Repudiation", "Key Encipherment",
                                     "Data Encipherment", "Key Agreement",   "Certificate Sign",
                                     "CRL Sign",          "Encipher Only",   "Decipher Only"};

// Runs the openssl tool once for the whole suite to fill a temporary directory, which the tests
// then only extend with converted copies. SetUp looks at Ready and SetupError before each test:
// Ready lets it run, an empty SetupError without Ready means no command of the list was tried, and
// a filled one fails the test with the command's output.
class OpenSslOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int Rc = -1;
    Shell("openssl version", &Rc);
    if (Rc != 0) {
      return;
    }
    char Tmpl[] = "/tmp/qn-asn1-XXXXXX";
    // mkdtemp replaces the X characters in place, so Tmpl has to be a writable array.
    if (mkdtemp(Tmpl) == nullptr) {
      return;
    }
    Dir = Tmpl;
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before a command reads it. The [ca] and [leaf] sections choose the
    // extensions that CompareCertificate later finds, so a new extension there needs a comparison
    // block too.
    std::ofstream(Dir / "ca.cnf") << "[req]\ndistinguished_name=dn\n[dn]\n[ca]\n"
                                     "basicConstraints=critical,CA:TRUE,pathlen:0\n"
                                     "keyUsage=critical,keyCertSign,cRLSign\n"
                                     "subjectKeyIdentifier=hash\n"
                                     "nameConstraints=permitted;DNS:.example.com,permitted;IP:10.0.0.0/255.0.0.0,"
                                     "excluded;email:.bad.example\n"
                                     "certificatePolicies=1.2.3.4,1.3.6.1.4.1.99999.1\n"
                                     "[leaf]\n"
                                     "basicConstraints=CA:FALSE\n"
                                     "keyUsage=digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage=serverAuth,clientAuth\n"
                                     "subjectKeyIdentifier=hash\n"
                                     "authorityKeyIdentifier=keyid,issuer\n"
                                     "subjectAltName=DNS:db.example.com,IP:10.1.2.3,IP:::1,"
                                     "email:ops@example.com,URI:https://example.com/x\n"
                                     "crlDistributionPoints=URI:http://crl.example.com/ca.crl\n"
                                     "authorityInfoAccess=OCSP;URI:http://ocsp.example.com/,"
                                     "caIssuers;URI:http://example.com/ca.cer\n";
    // Two settings here are expected values of the revocation list test: default_md gives the
    // SHA-384 signature, and crl_ext adds the authority key identifier as the second extension
    // next to the list number.
    std::ofstream(Dir / "ca-db.cnf") << "[ca]\ndefault_ca=qn\n[qn]\n"
                                        "database="
                                     << (Dir / "index.txt").string()
                                     << "\n"
                                        "crlnumber="
                                     << (Dir / "crlnumber").string()
                                     << "\n"
                                        "default_md=sha384\ndefault_crl_days=30\n"
                                        "[crl_ext]\nauthorityKeyIdentifier=keyid:always\n";
    // The openssl ca command needs its database file to exist; an empty one means that nothing has
    // been issued or revoked yet.
    std::ofstream(Dir / "index.txt");
    // The number is hexadecimal, so the first list gets 0x1000, which the tool prints as 4096.
    std::ofstream(Dir / "crlnumber") << "1000\n";
    std::ofstream(Dir / "msg.txt") << "signed and sealed\n";
    std::string D = Dir.string() + "/";
    // The order matters, as each command reads files of earlier ones: the CA before the leaf it
    // signs, both revocations before the list is generated. The leaf's serial is 20 bytes long and
    // starts with 0x8A, so its DER integer needs a leading zero byte to stay positive. The PSS
    // salt length of 32, the names and the message digests come back as expected values in the
    // tests.
    const std::string Steps[] = {
        "openssl ecparam -name secp384r1 -genkey -noout -out " + D + "ca.key",
        "openssl req -utf8 -new -x509 -key " + D +
            "ca.key -subj '/C=US/O=Acme, Inc./CN=Zo\u00EB CA' -days 30 "
            "-set_serial 0x7F01 -config " +
            D + "ca.cnf -extensions ca -out " + D + "ca.pem",
        "openssl genrsa -out " + D + "leaf.key 2048",
        "openssl req -utf8 -new -key " + D +
            "leaf.key -subj '/C=US/ST=Zone + One/O=R&D; Lab/OU=db/CN=db.example.com' "
            "-config " +
            D + "ca.cnf -out " + D + "leaf.csr",
        "openssl x509 -req -in " + D + "leaf.csr -CA " + D + "ca.pem -CAkey " + D +
            "ca.key -days 20 "
            "-set_serial 0x8A0B0C0D0E0F101112131415161718191A1B1C1D -extfile " +
            D + "ca.cnf -extensions leaf -out " + D + "leaf.pem",
        "openssl x509 -in " + D + "leaf.pem -outform DER -out " + D + "leaf.der",
        "openssl x509 -in " + D + "ca.pem -outform DER -out " + D + "ca.der",
        "openssl req -utf8 -new -x509 -newkey rsa:2048 -nodes -keyout " + D +
            "pss.key -subj '/CN=pss' -days 5 "
            "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sha256 -config " +
            D + "ca.cnf -out " + D + "pss.pem",
        "openssl ca -config " + D + "ca-db.cnf -cert " + D + "ca.pem -keyfile " + D + "ca.key -revoke " + D +
            "leaf.pem -crl_reason keyCompromise",
        "openssl ca -config " + D + "ca-db.cnf -cert " + D + "ca.pem -keyfile " + D + "ca.key -revoke " + D +
            "pss.pem -crl_reason superseded",
        "openssl ca -config " + D + "ca-db.cnf -cert " + D + "ca.pem -keyfile " + D +
            "ca.key -gencrl -crlexts crl_ext "
            "-out " +
            D + "ca.crl",
        "openssl crl -in " + D + "ca.crl -outform DER -out " + D + "ca.crl.der",
        "openssl pkcs12 -export -in " + D + "leaf.pem -inkey " + D + "leaf.key -certfile " + D +
            "ca.pem "
            "-name friendly -passout pass:secret -out " +
            D + "enc.p12",
        "openssl pkcs12 -export -in " + D + "leaf.pem -inkey " + D +
            "leaf.key -name plain -certpbe NONE "
            "-keypbe NONE -passout pass:secret -out " +
            D + "plain.p12",
        "openssl pkcs8 -topk8 -nocrypt -in " + D + "leaf.key -outform DER -out " + D + "leaf.p8",
        "openssl cms -sign -nodetach -binary -in " + D + "msg.txt -signer " + D + "leaf.pem -inkey " + D +
            "leaf.key -md sha256 -outform DER -out " + D + "signed.der",
        "openssl cms -encrypt -binary -aes256 -in " + D + "msg.txt -recip " + D + "leaf.pem -outform DER -out " + D +
            "enveloped.der",
    };
    // The first failure ends the setup, because later commands would only fail for want of its
    // output. The command and what it printed become the message SetUp shows.
    for (const std::string &S : Steps) {
      std::string Out = Shell(S, &Rc);
      if (Rc != 0) {
        SetupError = S + "\n" + Out;
        return;
      }
    }
    Ready = true;
  }

  static void TearDownTestSuite() {
    // Dir stays empty when no directory was created. After a failed command it is set, so the
    // half-filled directory is removed as well. The error_code overload keeps a failed removal
    // from throwing.
    if (!Dir.empty()) {
      std::error_code Ec;
      fs::remove_all(Dir, Ec);
    }
  }

  void SetUp() override {
    if (!Ready && SetupError.empty()) {
      // A skipped test does not fail a run, so under CI=true the absence of the tool is turned
      // into a failure. The variable is tested for null before a string is built from it.
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
        FAIL() << "the openssl tool is missing (Debian package openssl)";
      }
      GTEST_SKIP() << "the openssl tool is missing; install the Debian package openssl";
    }
    ASSERT_TRUE(Ready) << SetupError;
  }

  static std::string Text(const std::string &Cmd, const std::string &File) {
    return Shell(Cmd + " -noout -text -nameopt RFC2253,-esc_msb -in " + (Dir / File).string());
  }

  // Every field of a certificate against the tool's text.
  static void CompareCertificate(const std::string &File) {
    SCOPED_TRACE(File);
    TBytes Der = ReadFile(Dir / File);
    std::string T = Text("openssl x509 -inform DER", File);
    TNvASN1Compiler C;
    // A failed ASSERT leaves only this function, so the calling test still goes on with its next
    // certificate.
    ASSERT_TRUE(C.Parse(asn1_CERTIFICATE_DESC(), Der));
    // The version is stored counting from zero: a v3 certificate holds 2 and the tool prints "3
    // (0x2)", of which the first character is compared.
    EXPECT_EQ(std::to_string(C.GetValueByName("Version")->AsInteger() + 1), Field(T, "Version:").substr(0, 1));
    std::string Serial = Field(T, "Serial Number:");
    // A short serial is printed as "32513 (0x7f01)" on the heading's line, a long one as
    // colon-separated bytes on the next. Only the first form has a decimal part to cut off; left
    // in, its digits would run into the hexadecimal ones.
    if (Serial.find("(0x") != std::string::npos) {
      Serial = Serial.substr(Serial.find("(0x") + 3);
    }
    EXPECT_EQ(HexDigits(Utf8(C.GetValueByName("SerialNumber")->AsString())), HexDigits(Serial));
    TNvSignatureAlgorithmIdentifier Sig;
    TNvASNUtils::Parse(*C.GetValueByName("Signature"), Sig);
    // The tool prints this heading twice for a certificate. Field returns the first, which belongs
    // to the signed part, as does the "Signature" element.
    EXPECT_EQ(Sig.Algorithm, OidOf(Field(T, "Signature Algorithm:")));
    TNvDistinguishedName Issuer, Subject;
    TNvASNUtils::Parse(*C.GetValueByName("Issuer"), Issuer);
    TNvASNUtils::Parse(*C.GetValueByName("Subject"), Subject);
    EXPECT_EQ(Utf8(Issuer.ToString()), Field(T, "Issuer:"));
    EXPECT_EQ(Utf8(Subject.ToString()), Field(T, "Subject:"));
    EXPECT_EQ(OpenSslTime(C.GetValueByName("NotBefore")->AsUtcDateTime()), Field(T, "Not Before:"));
    // The space before the colon belongs to the tool's label; without it Field finds no such line.
    EXPECT_EQ(OpenSslTime(C.GetValueByName("NotAfter")->AsUtcDateTime()), Field(T, "Not After :"));
    const TNvLexemInfo *Spki = C.GetValueByName("SubjectPublicKeyInfo");
    EXPECT_EQ(Spki->GetValueByName("Algorithm")->GetValueByName("Algorithm")->AsOID(),
              OidOf(Field(T, "Public Key Algorithm:")));
    // The tool extracts the key as PEM and writes it out again as DER, which gives an independent
    // encoding to hold against the bytes found inside the certificate.
    Shell("openssl x509 -inform DER -in " + (Dir / File).string() +
          " -pubkey -noout | openssl pkey -pubin -outform DER -out " + (Dir / (File + ".spki")).string());
    EXPECT_EQ(Spki->EncodedData(), ReadFile(Dir / (File + ".spki")));
    // Field yields the dump as several lines. Both sides pass through HexDigits, so colons, letter
    // case and a leading zero byte make no difference.
    EXPECT_EQ(HexDigits(Hex(C.GetValueByName("SignatureValue")->BytesView())),
              HexDigits(HexDumpLines(Field(T, "Signature Value:"))));

    TNvExtensions X;
    TNvASNUtils::Parse(*C.GetValueByName("Extensions"), X);
    // Counts the extension headings, leaving out the "X509v3 extensions:" line above them.
    // Authority Information Access is printed without the X509v3 prefix and needs its own branch.
    // The leaf asks for eight extensions: seven prefixed headings plus that one.
    size_t Printed = 0;
    for (const std::string &L : Lines(T)) {
      if (Trim(L).rfind("X509v3 ", 0) == 0 && Trim(L).rfind("X509v3 extensions", 0) != 0) {
        ++Printed;
      } else if (Trim(L).rfind("Authority Information Access:", 0) == 0) {
        ++Printed;
      }
    }
    EXPECT_EQ(X.Count(), Printed);
    // From here on each block runs only for an extension the certificate has, since the CA, the
    // leaf and the PSS certificate carry different sets.
    if (auto *E = X.FindExtensionByClass<TNvCertBasicConstraintsExtension>()) {
      std::string Want = E->CertificateAuthority ? "CA:TRUE" : "CA:FALSE";
      // The path length is optional, and zero is a real value: the CA gives "CA:TRUE, pathlen:0",
      // the leaf just "CA:FALSE".
      if (E->PathLenConstraint) {
        Want += ", pathlen:" + std::to_string(*E->PathLenConstraint);
      }
      EXPECT_EQ(Want, Field(T, "X509v3 Basic Constraints:"));
      EXPECT_EQ(E->Critical, IsCritical(T, "X509v3 Basic Constraints:"));
    }
    if (auto *E = X.FindExtensionByClass<TNvCertKeyUsageExtension>()) {
      std::vector<std::string> Names;
      // Going through the flags in ascending order gives the tool's order. For the CA, flags 5 and
      // 6 are set and the text is "Certificate Sign, CRL Sign".
      for (int I = 0; I < 9; ++I) {
        if (E->KeyUsage.Contains(static_cast<TNvKeyUsageFlag>(I))) {
          Names.push_back(KeyUsageNames[I]);
        }
      }
      EXPECT_EQ(Join(Names, ", "), Field(T, "X509v3 Key Usage:"));
      EXPECT_EQ(E->Critical, IsCritical(T, "X509v3 Key Usage:"));
    }
    if (auto *E = X.FindExtensionByClass<TNvCertExtendedKeyUsageExtension>()) {
      std::vector<std::string> Names;
      std::stringstream S(Field(T, "X509v3 Extended Key Usage:"));
      // The tool prints names where the extension holds OIDs, so each name is translated before
      // the lists are compared, order included.
      for (std::string N; std::getline(S, N, ',');) {
        Names.push_back(OidOf(Trim(N)));
      }
      EXPECT_EQ(E->FExtendedKeyUsages, Names);
    }
    if (auto *E = X.FindExtensionByClass<TNvCertSubjectAltNameExtension>()) {
      std::vector<std::string> Mine, Theirs;
      for (size_t I = 0; I < E->Names.Count(); ++I) {
        Mine.push_back(OpenSslGeneralName(E->Names.GetGeneralName(I)));
      }
      std::stringstream S(Field(T, "X509v3 Subject Alternative Name:"));
      // Splitting at commas works as long as no alternative name contains one; the names in the
      // [leaf] section do not.
      for (std::string N; std::getline(S, N, ',');) {
        N = Trim(N);
        if (N.rfind("IP Address:", 0) == 0) {
          // The label "IP Address:" is 11 characters long. Only the address after it is
          // normalized, as OpenSslGeneralName does for the parsed side.
          N = "IP Address:" + NormalizeIP(N.substr(11));
        }
        Theirs.push_back(N);
      }
      EXPECT_EQ(Mine, Theirs);
    }
    if (auto *E = X.FindExtensionByClass<TNvCertSubjectKeyIdExtension>()) {
      EXPECT_EQ(Utf8(E->KeyIdentifier), HexDigits(Field(T, "X509v3 Subject Key Identifier:")));
    }
    if (auto *E = X.FindExtensionByClass<TNvCertAuthorityKeyIdExtension>()) {
      std::string A = Field(T, "X509v3 Authority Key Identifier:");
      std::vector<std::string> Ls = Lines(A);
      // The bytes are accepted with or without the "keyid:" label in front of them.
      std::string KeyId = Ls[0].rfind("keyid:", 0) == 0 ? Ls[0].substr(6) : Ls[0];
      EXPECT_EQ(Utf8(E->KeyIdentifier), HexDigits(KeyId));
      for (const std::string &L : Ls) {
        if (L.rfind("serial:", 0) == 0) {
          EXPECT_EQ(HexDigits(Utf8(E->CertSerialNumber)), HexDigits(L.substr(7)));
        }
        if (L.rfind("DirName:", 0) == 0) {
          ASSERT_EQ(E->CertIssuers.Count(), 1u);
          // The extension names the issuer of the issuing certificate. That equals this
          // certificate's own issuer here because the CA is self-signed.
          EXPECT_TRUE(E->CertIssuers.HasEqual(Issuer)) << L;
        }
      }
    }
    if (auto *E = X.FindExtensionByClass<TNvCertCRLDistributionPointsExtension>()) {
      std::vector<std::string> Mine;
      for (const TNvDistributionPoint &P : E->Points) {
        for (size_t I = 0; I < P.DistributionPointName.Count(); ++I) {
          Mine.push_back(OpenSslGeneralName(P.DistributionPointName.GetGeneralName(I)));
        }
      }
      std::vector<std::string> Theirs;
      // Field has already trimmed the lines, so a URI line starts at position 0. Headings such as
      // "Full Name:" are dropped.
      for (const std::string &L : Lines(Field(T, "X509v3 CRL Distribution Points:"))) {
        if (L.rfind("URI:", 0) == 0) {
          Theirs.push_back(L);
        }
      }
      EXPECT_EQ(Mine, Theirs);
    }
    if (auto *E = X.FindExtensionByClass<TNvCertAuthorityInfoAccessExtension>()) {
      std::vector<std::string> Mine, Theirs;
      for (const TNvAccessDescription &D : E->Descriptions) {
        Mine.push_back(D.AccessMethod + " " + OpenSslGeneralName(D.AccessLocation));
      }
      for (const std::string &L : Lines(Field(T, "Authority Information Access:"))) {
        size_t Dash = L.find(" - ");
        Theirs.push_back(OidOf(L.substr(0, Dash)) + " " + L.substr(Dash + 3));
      }
      EXPECT_EQ(Mine, Theirs);
    }
    if (auto *E = X.FindExtensionByClass<TNvCertNameConstraintsExtension>()) {
      std::vector<std::string> Mine, Theirs;
      // A heading is added only for a list that has entries, as the tool prints it. The order of
      // the two calls below fixes Permitted before Excluded.
      auto Add = [&Mine](const char *Head, const std::vector<TNvGeneralSubtree> &Trees) {
        if (!Trees.empty()) {
          Mine.push_back(Head);
        }
        for (const TNvGeneralSubtree &S : Trees) {
          std::string N = OpenSslGeneralName(S.Base);
          Mine.push_back(N.rfind("IP Address:", 0) == 0 ? "IP:" + N.substr(11) : N);
        }
      };
      Add("Permitted:", E->Permitted);
      Add("Excluded:", E->Excluded);
      EXPECT_EQ(Join(Mine, "\n"), Field(T, "X509v3 Name Constraints:"));
    }
    if (auto *E = X.FindExtensionByClass<TNvCertPoliciesExtension>()) {
      std::vector<std::string> Mine;
      for (const TNvCertPolicy &P : E->Policies) {
        Mine.push_back("Policy: " + P.Identifier);
      }
      EXPECT_EQ(Join(Mine, "\n"), Field(T, "X509v3 Certificate Policies:"));
    }
  }

  // GoogleTest creates a new fixture object for each test, so what the suite setup leaves behind
  // has to be static. Dir is non-empty exactly when the directory was created.
  static inline fs::path Dir;
  // Set as the last act of the setup, so it is true only if all commands succeeded.
  static inline bool Ready = false;
  static inline std::string SetupError;
};

// First compares three certificates field by field, then parses them again, as CompareCertificate
// keeps its results to itself, to check what links them and what the text comparison leaves out.
TEST_F(OpenSslOracle, CertificatesReadAsTheToolPrintsThem) {
  CompareCertificate("ca.der");
  CompareCertificate("leaf.der");
  // The setup leaves this certificate as PEM only, while CompareCertificate reads DER, so the
  // conversion has to come before the call.
  Shell("openssl x509 -in " + (Dir / "pss.pem").string() + " -outform DER -out " + (Dir / "pss.der").string());
  CompareCertificate("pss.der");

  // The leaf's issuer is the CA's subject; the RSASSA-PSS parameters come through.
  TNvASN1Compiler Ca, Leaf, Pss;
  ASSERT_TRUE(Ca.Parse(asn1_CERTIFICATE_DESC(), ReadFile(Dir / "ca.der")));
  ASSERT_TRUE(Leaf.Parse(asn1_CERTIFICATE_DESC(), ReadFile(Dir / "leaf.der")));
  ASSERT_TRUE(Pss.Parse(asn1_CERTIFICATE_DESC(), ReadFile(Dir / "pss.der")));
  TNvDistinguishedName CaSubject, LeafIssuer;
  TNvASNUtils::Parse(*Ca.GetValueByName("Subject"), CaSubject);
  TNvASNUtils::Parse(*Leaf.GetValueByName("Issuer"), LeafIssuer);
  EXPECT_TRUE(CaSubject.Equals(LeafIssuer));
  EXPECT_EQ(CaSubject.GetValue("2.5.4.3"), u"Zo\u00EB CA");
  TNvSignatureAlgorithmIdentifier Sig;
  TNvASNUtils::Parse(*Pss.GetValueByName("SignatureAlgorithm"), Sig);
  EXPECT_EQ(Sig.PaddingMode, TNvPaddingMode::pmPSS);
  EXPECT_EQ(Sig.PSSParams.HashAlgorithm, TNvHashAlgorithm::haSHA256);
  EXPECT_EQ(Sig.PSSParams.MaskGenHashAlgorithm, TNvHashAlgorithm::haSHA256);
  EXPECT_EQ(Sig.PSSParams.SaltLength, 32);
  std::string T = Text("openssl x509", "pss.pem");
  // 0x20 is the salt length of 32 checked above, this time as the tool prints it.
  EXPECT_NE(T.find("Salt Length: 0x20"), std::string::npos) << T;
}

// Checks the header of the list, then its extensions, then walks the printed entries and the
// parsed ones side by side.
TEST_F(OpenSslOracle, RevocationListReadsAsTheToolPrintsIt) {
  TBytes Der = ReadFile(Dir / "ca.crl.der");
  std::string T = Text("openssl crl -inform DER", "ca.crl.der");
  TNvASN1Compiler C;
  ASSERT_TRUE(C.Parse(asn1_CERTIFICATE_LIST_DESC(), Der));
  // The key has no colon because the tool prints "Version 2 (0x1)" for a list. The stored value is
  // again one less than the printed one.
  EXPECT_EQ(std::to_string(C.GetValueByName("Version")->AsInteger() + 1), Field(T, "Version").substr(0, 1));
  TNvSignatureAlgorithmIdentifier Sig;
  TNvASNUtils::Parse(*C.GetValueByName("Signature"), Sig);
  EXPECT_EQ(Sig.Algorithm, OidOf(Field(T, "Signature Algorithm:")));
  EXPECT_EQ(Sig.HashAlgorithm, TNvHashAlgorithm::haSHA384);
  TNvDistinguishedName Issuer;
  TNvASNUtils::Parse(*C.GetValueByName("Issuer"), Issuer);
  EXPECT_EQ(Utf8(Issuer.ToString()), Field(T, "Issuer:"));
  // "Last Update:" is the tool's label for the thisUpdate field.
  EXPECT_EQ(OpenSslTime(C.GetValueByName("ThisUpdate")->AsUtcDateTime()), Field(T, "Last Update:"));
  EXPECT_EQ(OpenSslTime(C.GetValueByName("NextUpdate")->AsUtcDateTime()), Field(T, "Next Update:"));

  TNvExtensions X;
  TNvASNUtils::Parse(*C.GetValueByName("CrlExtensions"), X);
  // The list number from the crlnumber file and the authority key identifier from crl_ext.
  ASSERT_EQ(X.Count(), 2u);
  auto *Number = X.FindExtensionByClass<TNvCRLNumberExtension>();
  ASSERT_NE(Number, nullptr);
  std::string Printed = Field(T, "X509v3 CRL Number:");
  // The parsed number is hexadecimal text and the tool prints decimal: "1000" read in base 16 and
  // "4096" read in base 10 are equal.
  EXPECT_EQ(std::stoll(Utf8(Number->Number), nullptr, 16), std::stoll(Printed));
  EXPECT_EQ(HexDigits(Utf8(Number->Number)), "1000") << "the crlnumber file of the test CA";
  auto *Aki = X.FindExtensionByClass<TNvCertAuthorityKeyIdExtension>();
  ASSERT_NE(Aki, nullptr);
  std::string KeyId = Lines(Field(T, "X509v3 Authority Key Identifier:"))[0];
  // Every byte of the key identifier counts, a leading zero byte too (one key in 256 has one).
  std::string KeyIdBytes;
  for (char Ch : KeyId.rfind("keyid:", 0) == 0 ? KeyId.substr(6) : KeyId) {
    if (std::isxdigit(static_cast<unsigned char>(Ch))) {
      KeyIdBytes.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(Ch))));
    }
  }
  EXPECT_EQ(Utf8(Aki->KeyIdentifier), KeyIdBytes);

  // The revoked entries in the tool's order, with their reasons.
  const std::map<std::string, TNvCRLReason> Reasons = {{"Key Compromise", TNvCRLReason::crKeyCompromise},
                                                       {"Superseded", TNvCRLReason::crSuperseded}};
  const TNvLexemInfo *Entries = C.GetValueByName("RevokedCertificates");
  ASSERT_NE(Entries, nullptr);
  std::vector<std::string> Ls = Lines(T);
  size_t Seen = 0;
  for (size_t I = 0; I < Ls.size(); ++I) {
    // Each "Serial Number:" line opens one printed entry, and Seen moves to the next parsed entry
    // in step with it.
    if (Trim(Ls[I]).rfind("Serial Number:", 0) != 0) {
      continue;
    }
    // Checked before GetValue, so that a parsed list with too few entries fails here and is not
    // read past its end.
    ASSERT_LT(Seen, Entries->ValueCount());
    const TNvLexemInfo &E = Entries->GetValue(Seen++);
    SCOPED_TRACE(Ls[I]);
    // The label "Serial Number:" is 14 characters long and must be cut, as some of its letters
    // would count as hexadecimal digits.
    EXPECT_EQ(HexDigits(Utf8(E.GetValueByName("UserCertificate")->AsString())), HexDigits(Trim(Ls[I]).substr(14)));
    EXPECT_EQ(OpenSslTime(E.GetValueByName("RevocationDate")->AsUtcDateTime()), Field(T, "Revocation Date:", I));
    TNvASN1Compiler Ext;
    // The encoded extensions of the entry are parsed again with their own description, and the
    // root of that result is what TNvASNUtils reads.
    ASSERT_TRUE(Ext.Parse(asn1_EXTENSIONS_DESC(), E.GetValueByName("CrlEntryExtensions")->EncodedData()));
    TNvExtensions EX;
    TNvASNUtils::Parse(Ext.Root(), EX);
    auto *Reason = EX.FindExtensionByClass<TNvCRLReasonCodeExtension>();
    ASSERT_NE(Reason, nullptr);
    // A reason text that is not in the table makes at() throw, which GoogleTest reports as a
    // failure of this test.
    EXPECT_EQ(Reason->Reason, Reasons.at(Field(T, "X509v3 CRL Reason Code:", I)));
  }
  EXPECT_EQ(Seen, 2u);
  // With both counts equal, the parsed list has no entry that the tool did not print.
  EXPECT_EQ(Entries->ValueCount(), Seen);

  TNvASN1Compiler Partial;
  // The partial description must still delimit the signed part exactly, since the encoded bytes of
  // TBSCertList are compared in full.
  ASSERT_TRUE(Partial.Parse(asn1_PARTIAL_CERTIFICATE_LIST_DESC(), Der));
  EXPECT_EQ(Partial.GetValueByName("TBSCertList")->EncodedData(), C.GetValueByName("TBSCertList")->EncodedData());
}

TEST_F(OpenSslOracle, Pkcs12StructureMatchesTheToolsInfo) {
  // Encrypted certificates and a shrouded key, with a MAC.
  TBytes Pfx = ReadFile(Dir / "enc.p12");
  // The tool writes the -info lines to stderr; they are in Info because Shell merges both streams.
  std::string Info = Shell("openssl pkcs12 -info -nokeys -passin pass:secret -in " + (Dir / "enc.p12").string());
  TNvASN1Compiler C;
  ASSERT_TRUE(C.Parse(asn1_PFX_DESC(), Pfx));
  // Here the stored number is the version itself, not one less as in a certificate.
  EXPECT_EQ(C.GetValueByName("Version")->AsInteger(), 3);
  const TNvLexemInfo *Auth = C.GetValueByName("AuthSafe");
  EXPECT_EQ(Auth->GetValueByName("ContentType")->AsOID(), "1.2.840.113549.1.7.1");
  const TNvLexemInfo *Mac = C.GetValueByName("MacData");
  ASSERT_FALSE(Mac->IsNull());
  // "MAC: sha256, Iteration 2048" and "MAC length: 32, salt length: 8".
  EXPECT_EQ(OidToHashAlgorithm(Mac->GetValueByName("DigestAlgorithm")->GetValueByName("Algorithm")->AsOID()),
            TNvHashAlgorithm::haSHA256);
  EXPECT_NE(Info.find("MAC: sha256, Iteration " + std::to_string(Mac->GetValueByName("Iters")->AsInteger())),
            std::string::npos)
      << Info;
  EXPECT_NE(Info.find("MAC length: " + std::to_string(Mac->GetValueByName("Digest")->AsBytes().size()) +
                      ", salt length: " + std::to_string(Mac->GetValueByName("MacSalt")->AsBytes().size())),
            std::string::npos)
      << Info;

  TNvASN1Compiler Safes;
  // The content is an octet string that holds a DER structure of its own, so each level needs
  // another Parse on the bytes of the one above.
  ASSERT_TRUE(Safes.Parse(asn1_AUTH_SAFE_DESC_EX(), Auth->GetValueByName("Content")->AsBytes()));
  const TNvLexemInfo &List = Safes.Root();
  std::vector<std::string> Kinds;
  for (size_t I = 0; I < List.ValueCount(); ++I) {
    AnsiString Type = List.GetValue(I).GetValueByName("ContentType")->AsOID();
    // The two known content types are turned into the tool's words for the comparison with Theirs;
    // another type stays an OID and makes that comparison fail.
    Kinds.push_back(Type == "1.2.840.113549.1.7.6"   ? "PKCS7 Encrypted data"
                    : Type == "1.2.840.113549.1.7.1" ? "PKCS7 Data"
                                                     : Type);
    // Nothing is decrypted here: for the encrypted part only the algorithm and the presence of
    // ciphertext are checked.
    if (Type == "1.2.840.113549.1.7.6") {
      TNvASN1Compiler Enc;
      ASSERT_TRUE(Enc.Parse(asn1_ENCRYPTED_DATA_DESC(), List.GetValue(I).GetValueByName("Content")->AsBytes()));
      TNvASN1AlgorithmIdentifier Alg;
      TNvASNUtils::Parse(*Enc.GetValueByName("ContentEncryptionAlgorithm"), Alg);
      EXPECT_EQ(Alg.Algorithm, "1.2.840.113549.1.5.13") << "PBES2";
      EXPECT_NE(Info.find("PKCS7 Encrypted data: PBES2"), std::string::npos);
      EXPECT_FALSE(Enc.GetValueByName("EncryptedContent")->AsBytes().empty());
    } else {
      TNvASN1Compiler Bags;
      ASSERT_TRUE(Bags.Parse(asn1_SAFE_CONTENTS_DESC_EX(), List.GetValue(I).GetValueByName("Content")->AsBytes()));
      ASSERT_EQ(Bags.Root().ValueCount(), 1u);
      const TNvLexemInfo &Bag = Bags.Root().GetValue(0);
      EXPECT_EQ(Bag.GetValueByName("BagID")->AsOID(), "1.2.840.113549.1.12.10.1.2") << "shrouded key bag";
      const TNvLexemInfo *Attrs = Bag.GetValueByName("BagAttributes");
      std::map<AnsiString, const TNvLexemInfo *> ById;
      for (size_t K = 0; K < Attrs->ValueCount(); ++K) {
        // Attributes are looked up by OID, so their order in the set does not matter. A missing
        // one makes at() throw below.
        ById[Attrs->GetValue(K).GetValueByName("AttrId")->AsOID()] = Attrs->GetValue(K).GetValueByName("AttrValue");
      }
      EXPECT_EQ(ById.at("1.2.840.113549.1.9.20")->AsString(), u"friendly");
      // A second listing with -nocerts is needed: the certificate has a localKeyID line of its
      // own, and this way the line found belongs to the key.
      std::string Keys =
          Shell("openssl pkcs12 -info -nocerts -nodes -passin pass:secret -in " + (Dir / "enc.p12").string());
      EXPECT_EQ(Hex(ById.at("1.2.840.113549.1.9.21")->BytesView()), HexDigits(Field(Keys, "localKeyID:")));
    }
  }
  std::vector<std::string> Theirs;
  for (const std::string &L : Lines(Info)) {
    if (L.rfind("PKCS7 ", 0) == 0) {
      // "PKCS7 Encrypted data: PBES2, ..." is cut at the colon. "PKCS7 Data" has none, find gives
      // npos and the whole line is kept.
      Theirs.push_back(L.substr(0, L.find(':')));
    }
  }
  EXPECT_EQ(Kinds, Theirs);

  // Without encryption the bags hold the certificate and the PKCS #8 key as they are.
  TNvASN1Compiler P;
  ASSERT_TRUE(P.Parse(asn1_PFX_DESC(), ReadFile(Dir / "plain.p12")));
  // Safes now takes the second file, so List, which refers to its root from the first, must not be
  // used from here on.
  ASSERT_TRUE(
      Safes.Parse(asn1_AUTH_SAFE_DESC_EX(), P.GetValueByName("AuthSafe")->GetValueByName("Content")->AsBytes()));
  // Bags are gathered from all parts of the file and sorted by type, so the test does not depend
  // on how the tool spreads them.
  std::vector<TBytes> Certs, Keys;
  for (size_t I = 0; I < Safes.Root().ValueCount(); ++I) {
    TNvASN1Compiler Bags;
    ASSERT_TRUE(
        Bags.Parse(asn1_SAFE_CONTENTS_DESC_EX(), Safes.Root().GetValue(I).GetValueByName("Content")->AsBytes()));
    for (size_t K = 0; K < Bags.Root().ValueCount(); ++K) {
      const TNvLexemInfo &Bag = Bags.Root().GetValue(K);
      AnsiString Id = Bag.GetValueByName("BagID")->AsOID();
      if (Id == "1.2.840.113549.1.12.10.1.3") {
        TNvASN1Compiler Value;
        // A certificate bag wraps its content once more in a type and a value, whereas the key bag
        // below holds the PKCS #8 structure directly.
        ASSERT_TRUE(Value.Parse(asn1_SAFE_BAG_VALUE_DESC(), Bag.GetValueByName("BagValue")->AsBytes()));
        EXPECT_EQ(Value.GetValueByName("TypeID")->AsOID(), "1.2.840.113549.1.9.22.1");
        Certs.push_back(Value.GetValueByName("Value")->AsBytes());
      } else if (Id == "1.2.840.113549.1.12.10.1.1") {
        Keys.push_back(Bag.GetValueByName("BagValue")->AsBytes());
      }
    }
  }
  // Comparing whole lists also checks the count: a second certificate or key would fail just like
  // a wrong one. The key can match byte for byte because leaf.p8 was written with -nocrypt.
  EXPECT_EQ(Certs, std::vector<TBytes>{ReadFile(Dir / "leaf.der")});
  EXPECT_EQ(Keys, std::vector<TBytes>{ReadFile(Dir / "leaf.p8")});
}

TEST_F(OpenSslOracle, CmsSignedAndEnvelopedData) {
  TNvASN1Compiler S;
  ASSERT_TRUE(S.Parse(asn1_CMS_SIGNED_DATA_DESC(), ReadFile(Dir / "signed.der")));
  EXPECT_EQ(S.GetValueByName("ContentType")->AsOID(), "1.2.840.113549.1.7.2");
  EXPECT_EQ(S.GetValueByName("EContentType")->AsOID(), "1.2.840.113549.1.7.1");
  // The content is embedded because of -nodetach, and -binary keeps the tool from converting line
  // ends, so the bytes equal those of the file.
  EXPECT_EQ(S.GetValueByName("EContent")->AsBytes(), ReadFile(Dir / "msg.txt"));
  const TNvLexemInfo *Certs = S.GetValueByName("Certificates");
  ASSERT_EQ(Certs->ValueCount(), 1u);
  EXPECT_EQ(Certs->GetValue(0).EncodedData(), ReadFile(Dir / "leaf.der"));
  const TNvLexemInfo *Signers = S.GetValueByName("SignerInfos");
  ASSERT_EQ(Signers->ValueCount(), 1u);
  TNvASN1AlgorithmIdentifier Digest;
  TNvASNUtils::Parse(*Signers->GetValue(0).GetValueByName("DigestAlgorithm"), Digest);
  EXPECT_EQ(OidToHashAlgorithm(Digest.Algorithm), TNvHashAlgorithm::haSHA256);
  // The leaf has a 2048-bit RSA key, and an RSA signature is as long as the modulus: 2048 / 8 =
  // 256 bytes.
  EXPECT_EQ(Signers->GetValue(0).GetValueByName("SignatureValue")->AsBytes().size(), 256u);

  TNvASN1Compiler E;
  ASSERT_TRUE(E.Parse(asn1_CMS_ENVELOPED_DATA_DESC(), ReadFile(Dir / "enveloped.der")));
  EXPECT_EQ(E.GetValueByName("ContentType")->AsOID(), "1.2.840.113549.1.7.3");
  // One recipient, as the command names a single -recip certificate.
  EXPECT_EQ(E.GetValueByName("RecipientInfos")->ValueCount(), 1u);
  TNvASN1AlgorithmIdentifier Cipher;
  TNvASNUtils::Parse(*E.GetValueByName("ContentEncryptionAlgorithm"), Cipher);
  EXPECT_EQ(Cipher.Algorithm, "2.16.840.1.101.3.4.1.42") << "AES-256-CBC";
  // CBC output is padded to whole 16-byte blocks: the 18 bytes of msg.txt become 32.
  EXPECT_EQ(E.GetValueByName("EncryptedContent")->AsBytes().size() % 16, 0u);
}

}  // namespace
}  // namespace qn
