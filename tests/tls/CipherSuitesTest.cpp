/*
 * Checks the tables that tie cipher suites, signature schemes, curves and key exchange groups to
 * their wire codes, names and object identifiers. Loops over the enumerations convert a value to
 * its code or name, and for suites and schemes back again, so a duplicate or one-way entry shows
 * up. Fixed rows and the output of the openssl tool then compare entries with values that do not
 * come from the table, since a table can be consistent with itself and still be wrong. Expected
 * refusals go through CodeOf, which turns a thrown ENvError into a comparable code. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "crypto/Ciphers.h"
#include "nvbase/NvConsts.h"
#include "support/ToolPolicy.h"
#include "tls/CipherSuites.h"

namespace qn {
namespace {

using CA = TNvSSLCipherAlgorithm;

// Runs Fn and reports its outcome as a value: the code of a thrown ENvError, or seSuccess when it
// returns normally. An exception of another type is not caught here and fails the test through
// gtest.
template <typename F>
TNvErrorCode CodeOf(F &&Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    return E.ErrorCode();
  }
  return TNvErrorCode::seSuccess;
}

TEST(CipherSuites, CodesAreUniqueAndRoundTrip) {
  std::set<int> Seen;
  // Starts at 1, so the enumerator with value 0 is left out; the TableRows test looks at caNone
  // instead.
  for (int I = 1; I < kCipherAlgorithmCount; ++I) {
    const auto A = static_cast<CA>(I);
    // The two code bytes go to offset 1 of a four-byte buffer, so bytes 0 and 3 must still hold
    // 0xEE afterwards. A write that is too long or misplaced changes one of them.
    TBytes Buf(4, 0xEE);
    TCipherSuites::CipherAlgorithmToBuf(A, Buf, 1);
    // The high byte comes first: C0 2F gives (0xC0 << 8) | 0x2F = 0xC02F.
    const Word Code = static_cast<Word>((Buf[1] << 8) | Buf[2]);
    EXPECT_EQ(Buf[0], 0xEE);
    EXPECT_EQ(Buf[3], 0xEE);
    // insert() reports false for a value already in the set, so two suites sharing a code fail
    // here with the index of the later one.
    EXPECT_TRUE(Seen.insert(Code).second) << I;
    EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(Code), A) << I;
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(TCipherSuites::CipherAlgorithmToName(A)), A) << I;
  }
  // From offset 1 a two-byte buffer has room for one byte only, and a code needs two. The call has
  // to refuse that with an error instead of writing past the end.
  TBytes Short(2);
  EXPECT_EQ(CodeOf([&] { TCipherSuites::CipherAlgorithmToBuf(CA::caRSA_AES_128_CBC_SHA, Short, 1); }),
            TNvErrorCode::seInvalidInputArgs);
}

// Each suite's code against the registry name the openssl tool prints for it (suites the
// tool lacks are skipped); registry names that differ from the table text are refused.
TEST(CipherSuites, CodesMatchTheRegistryNamesOfTheOpensslTool) {
  if (!test::OpensslToolRuns()) {
    // On a CI machine a missing tool is a failure, because a skip there would let the comparison
    // disappear unnoticed. FAIL and GTEST_SKIP both return from the test, so nothing below runs
    // without the tool.
    if (test::RunningUnderCI()) {
      FAIL() << "the openssl tool is missing (Debian package openssl)";
    }
    GTEST_SKIP() << "the openssl tool is missing: install the Debian package openssl";
  }
  // ALL leaves out the suites without encryption, COMPLEMENTOFALL adds them, and security level 0
  // keeps weak suites in the list. The -V option prints the two code bytes and -stdname the
  // registry name.
  FILE *P = popen("openssl ciphers -V -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' 2>/dev/null", "r");
  ASSERT_NE(P, nullptr);
  char Line[512];
  int Matched = 0;
  while (fgets(Line, sizeof Line, P) != nullptr) {
    unsigned Hi = 0, Lo = 0;
    // One byte more than the 127 characters sscanf may store below, for the terminating zero; the
    // two sizes must change together.
    char Std[128] = {};
    // A usable line starts like "0xC0,0x2F - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", giving Hi =
    // 0xC0, Lo = 0x2F and the name. Lines that do not yield three fields are passed over.
    if (sscanf(Line, " 0x%x,0x%x - %127s", &Hi, &Lo, Std) != 3)
      continue;
    const CA A = TCipherSuites::ToCipherAlgorithm(static_cast<Word>((Hi << 8) | Lo));
    // A code the table does not have comes back as caNone, so suites known to the tool alone are
    // ignored.
    if (A == CA::caNone)
      continue;
    String Name = Utf8ToString(Std);
    // the tool names the anonymous suites DH_anon; the table calls them ANON
    if (const auto Pos = Name.find(u"DH_anon_"); Pos != String::npos)
      Name.replace(Pos, 8, u"ANON_");
    // The table writes 3DES_168 and DES_56 where the registry has 3DES_EDE and plain DES. These
    // registry names must therefore be refused, although their codes were found above; they do not
    // count as matched.
    if (Name.find(u"3DES_EDE") != String::npos || Name.find(u"_DES_CBC_") != String::npos) {
      EXPECT_EQ(CodeOf([&] { TCipherSuites::NameToCipherAlgorithm(Name); }), TNvErrorCode::seInvalidCipherAlgorithm)
          << Std;
      continue;
    }
    // The table's text for this suite is ECDHE_RSA_RC4_128_CBC_SHA, so the registry name would not
    // be found. NameConversion checks both spellings.
    if (Name.find(u"_RC4_128_SHA") != String::npos && Name.starts_with(u"TLS_ECDHE_RSA"))
      continue;
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(Name), A) << Std;
    ++Matched;
  }
  // The loop uses EXPECT and not ASSERT, so a mismatch does not leave the test before the pipe is
  // closed and the child process is waited for.
  pclose(P);
  // However many the machine's policy leaves the tool, each was compared above.
  if (Matched == 0 && !HasFailure()) {
    GTEST_SKIP() << "openssl names none of the table's suites: left out by this machine's crypto policy";
  }
}

// The finite-field DH suites against the registry (RFC 5246 appendix A.5, RFC 5288, RFC 7905)
// on every machine: a crypto policy may leave them out of the openssl tool above.
TEST(CipherSuites, DheCodesMatchTheRegistryNames) {
  const struct {
    Word Code;
    const char16_t *Registry;
    CA Suite;
  } Cases[] = {
      {0x0033, u"TLS_DHE_RSA_WITH_AES_128_CBC_SHA", CA::caDHE_RSA_AES_128_CBC_SHA},
      {0x0039, u"TLS_DHE_RSA_WITH_AES_256_CBC_SHA", CA::caDHE_RSA_AES_256_CBC_SHA},
      {0x0067, u"TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", CA::caDHE_RSA_AES_128_CBC_SHA256},
      {0x006B, u"TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", CA::caDHE_RSA_AES_256_CBC_SHA256},
      {0x009E, u"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", CA::caDHE_RSA_AES_128_GCM_SHA256},
      {0x009F, u"TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", CA::caDHE_RSA_AES_256_GCM_SHA384},
      {0xCCAA, u"TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", CA::caDHE_RSA_CHACHA20_POLY1305_SHA256},
  };
  for (const auto &C : Cases) {
    // Names the failing row, because the expectations in this loop print no label of their own.
    SCOPED_TRACE(StringToUtf8(C.Registry));
    EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(C.Code), C.Suite);
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(C.Registry), C.Suite);
  }
}

TEST(CipherSuites, TableRows) {
  struct TCase {
    CA A;
    Word Code;
    const char *Name;
    TSymmetricAlgorithmClass Class;
    TCipherMode Mode;
    // Sizes in bytes. Single DES takes 8 bytes for its 56 key bits, since parity bits are
    // included. AES-GCM derives only the 4-byte fixed part of its nonce, while ChaCha20-Poly1305
    // derives the full 12 bytes; the CBC rows use the block size, 8 or 16.
    Integer Key, IV;
    TNvHashAlgorithm Hash;
    // The raw bits of the protocol set, so reordering the protocol enumeration changes these
    // numbers.
    uint8_t Protocols;
  };
  using H = TNvHashAlgorithm;
  const TCase Cases[] = {
      {CA::caNone, 0x0000, "NONE", nullptr, TCipherMode::cmCBC, 0, 0, H::haSHA1, 0},
      {CA::caAnon_RC4_128_MD5, 0x0018, "ANON_RC4_128_MD5", TCipher_RC4::ClassType(), TCipherMode::cmECB, 16, 0,
       H::haMD5, 0x03},
      {CA::caRSA_DES_56_CBC_SHA, 0x0009, "RSA_DES_56_CBC_SHA", TCipher_1DES::ClassType(), TCipherMode::cmCBC, 8, 8,
       H::haSHA1, 0x07},
      {CA::caRSA_AES_256_GCM_SHA384, 0x009D, "RSA_AES_256_GCM_SHA384", TCipher_Rijndael::ClassType(),
       TCipherMode::cmGCM, 32, 4, H::haSHA384, 0x08},
      {CA::caDHE_RSA_CHACHA20_POLY1305_SHA256, 0xCCAA, "DHE_RSA_CHACHA20_POLY1305_SHA256",
       TCipher_Chacha20Poly1305::ClassType(), TCipherMode::cmGCM, 32, 12, H::haSHA256, 0x08},
      {CA::caECDHE_RSA_RC4_128_SHA, 0xC011, "ECDHE_RSA_RC4_128_CBC_SHA", TCipher_RC4::ClassType(), TCipherMode::cmECB,
       16, 0, H::haSHA1, 0x03},
      {CA::caECDHE_RSA_AES_256_CBC_SHA384, 0xC028, "ECDHE_RSA_AES_256_CBC_SHA384", TCipher_Rijndael::ClassType(),
       TCipherMode::cmCBC, 32, 16, H::haSHA384, 0x08},
      {CA::caECDHE_ECDSA_3DES_168_CBC_SHA, 0xC008, "ECDHE_ECDSA_3DES_168_CBC_SHA", TCipher_3DES::ClassType(),
       TCipherMode::cmCBC, 24, 8, H::haSHA1, 0x0F},
      {CA::caRSA_AES_128_CBC_SHA256, 0x003C, "RSA_AES_128_CBC_SHA256", TCipher_Rijndael::ClassType(),
       TCipherMode::cmCBC, 16, 16, H::haSHA256, 0x08},
      {CA::caCHACHA20_POLY1305_SHA256, 0x1303, "CHACHA20_POLY1305_SHA256", TCipher_Chacha20Poly1305::ClassType(),
       TCipherMode::cmGCM, 32, 12, H::haSHA256, 0x10},
  };
  for (const auto &C : Cases) {
    const auto &D = CipherDefinition(C.A);
    EXPECT_EQ(D.CipherAlgorithmClass, C.Class) << C.Name;
    EXPECT_EQ(D.CipherMode, C.Mode) << C.Name;
    EXPECT_EQ(D.KeyMaterialLength, C.Key) << C.Name;
    EXPECT_EQ(D.IVMaterialLength, C.IV) << C.Name;
    EXPECT_EQ(D.HashAlgorithm, C.Hash) << C.Name;
    EXPECT_EQ(D.SupportedProtocols.Value(), C.Protocols) << C.Name;
    EXPECT_EQ(StringToUtf8(TCipherSuites::CipherAlgorithmToName(C.A)), C.Name);
    // The NONE row is checked by definition and name only; its code 0x0000 is not looked up.
    if (C.A != CA::caNone) {
      EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(C.Code), C.A) << C.Name;
    }
  }
  // Pins the numeric value, so an enumerator inserted or removed before this one is noticed.
  EXPECT_EQ(static_cast<int>(CA::caCHACHA20_POLY1305_SHA256), 46);
}

TEST(CipherSuites, NameConversion) {
  EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(0xC02F), CA::caECDHE_RSA_AES_128_GCM_SHA256);
  // An unknown code gives caNone without an error, whereas an unknown name throws, as the loop at
  // the end shows.
  EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(0x1305), CA::caNone);
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(u"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
            CA::caECDHE_RSA_AES_128_GCM_SHA256);
  // Lower case and hyphens are accepted in place of capitals and underscores. The next line drops
  // both the TLS prefix and WITH and still finds the same suite.
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(u"tls-ecdhe-rsa-with-aes-128-gcm-sha256"),
            CA::caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(u"ECDHE_RSA_AES_128_GCM_SHA256"), CA::caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(u"TLS_AES_256_GCM_SHA384"), CA::caAES_256_GCM_SHA384);
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(u"NONE"), CA::caNone);
  EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(u"ECDHE_RSA_RC4_128_CBC_SHA"), CA::caECDHE_RSA_RC4_128_SHA);
  // Near misses must not be matched loosely: the first lacks the CBC of the table's text, the
  // second uses the registry's 3DES_EDE, and the last is empty.
  for (const char16_t *Bad : {u"ECDHE_RSA_RC4_128_SHA", u"TLS_RSA_WITH_3DES_EDE_CBC_SHA", u""})
    EXPECT_EQ(CodeOf([&] { TCipherSuites::NameToCipherAlgorithm(Bad); }), TNvErrorCode::seInvalidCipherAlgorithm);
}

TEST(CipherSuites, SignatureSchemes) {
  EXPECT_EQ(TCipherSuites::ToSignatureScheme(0x0807), TNvSSLSignatureScheme::ssEd25519);
  EXPECT_EQ(TCipherSuites::ToSignatureScheme(0x0808), kNoSignatureScheme);
  // The marker for an unknown scheme is 255, outside the range of real schemes, so the loop below
  // can start at 0.
  EXPECT_EQ(static_cast<int>(kNoSignatureScheme), 255);
  std::set<uint16_t> Seen;
  for (int I = 0; I < kSignatureSchemeCount; ++I) {
    const auto S = static_cast<TNvSSLSignatureScheme>(I);
    EXPECT_TRUE(Seen.insert(SignatureSchemeCode(S)).second);
    EXPECT_EQ(TCipherSuites::ToSignatureScheme(SignatureSchemeCode(S)), S);
  }
  EXPECT_EQ(SignatureSchemeCode(TNvSSLSignatureScheme::ssRSA_PSS_PSS_SHA512), 0x080B);
  EXPECT_EQ(SignatureSchemeCode(TNvSSLSignatureScheme::ssECDSA_SHA1), 0x0203);
}

TEST(CipherSuites, CurvesAndGroups) {
  EXPECT_EQ(TCipherSuites::ToEllipticCurve(29), TNvECName::x25519);
  EXPECT_EQ(TCipherSuites::ToEllipticCurve(23), TNvECName::secp256r1);
  EXPECT_EQ(TCipherSuites::ToEllipticCurve(13), TNvECName::sect571k1);
  // 0x0100 is a valid group code, ffDHE2048 as checked further down, but it is no elliptic curve,
  // so the curve lookup must throw.
  EXPECT_EQ(CodeOf([] { TCipherSuites::ToEllipticCurve(0x0100); }), TNvErrorCode::seInvalidEllipticCurveName);
  EXPECT_EQ(TCipherSuites::OidToECName(u"1.3.132.0.34"), TNvECName::secp384r1);
  EXPECT_EQ(TCipherSuites::ECNameToSshId(TNvECName::secp384r1), u"nistp384");
  // A curve without a nistp or nistt style name uses its object identifier as the SSH id, and
  // SshIdToECName accepts that form too.
  EXPECT_EQ(TCipherSuites::ECNameToSshId(TNvECName::secp256k1), u"1.3.132.0.10");
  // The lookup ignores case, and the ssh-ed25519 id maps to the x25519 enumerator.
  EXPECT_EQ(TCipherSuites::SshIdToECName(u"SSH-ED25519"), TNvECName::x25519);
  EXPECT_EQ(TCipherSuites::SshIdToECName(u"1.3.132.0.10"), TNvECName::secp256k1);
  EXPECT_EQ(TCipherSuites::SshIdToECName(u"nistt571"), TNvECName::sect571k1);
  EXPECT_EQ(CodeOf([] { TCipherSuites::SshIdToECName(u"nistp999"); }), TNvErrorCode::seUnknownEllipticCurveId);
  EXPECT_EQ(CodeOf([] { TCipherSuites::OidToECName(u"1.2.3"); }), TNvErrorCode::seUnknownEllipticCurveId);
  EXPECT_EQ(TCipherSuites::ECNameToOid(TNvECName::secp256r1), u"1.2.840.10045.3.1.7");
  // every named group's code, curves first, then RFC 7919's
  std::set<uint16_t> Seen;
  // Curves and finite-field groups share one code space on the wire, so codes must be unique
  // across both kinds.
  for (int I = 0; I < kNamedGroupCount; ++I)
    EXPECT_TRUE(Seen.insert(NamedGroupCode(static_cast<TNvKExNamedGroupType>(I))).second);
  EXPECT_EQ(NamedGroupCode(TNvKExNamedGroupType::kex_x25519), 29);
  EXPECT_EQ(NamedGroupCode(TNvKExNamedGroupType::kex_sect571k1), 13);
  EXPECT_EQ(NamedGroupCode(TNvKExNamedGroupType::kex_ffDHE2048), 0x0100);
  EXPECT_EQ(NamedGroupCode(TNvKExNamedGroupType::kex_ffDHE8192), 0x0104);
}

}  // namespace
}  // namespace qn
