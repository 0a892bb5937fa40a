/*
 * Checks the compiler that matches DER bytes against a description and gives a tree of named
 * elements. The tests build or fetch DER, call Parse, look elements up by name and read them
 * through typed accessors or hand them to TNvASNUtils::Parse for names, algorithms and extensions.
 * Parse has to succeed before the tree is used: after a failure lookups give nullptr and Root
 * raises. An optional element that is absent is different, since its node exists and reports
 * IsNull. Certificates and revocation lists come from small writer helpers, so the expected values
 * can be traced to the bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "asn1/Asn1Compiler.h"
#include "asn1/X509Extensions.h"
#include "asn1/support/Asn1Fuzz.h"
#include "nvbase/NvConsts.h"
#include "runtime/DateUtils.h"

namespace qn {
namespace {

TEST(Asn1Compiler, ReadsEveryCertificateField) {
  TBytes Der = test::SeedCertificate();
  TNvASN1Compiler C;
  ASSERT_TRUE(C.Parse(asn1_CERTIFICATE_DESC(), Der));
  // The encoded number is one below the version's name, so 2 stands for an X.509 v3 certificate.
  EXPECT_EQ(C.GetValueByName("Version")->AsInteger(), 2);
  // The text is the hex of the content octets. The leading 00 stays because C1 has its top bit set
  // and would otherwise make the number negative.
  EXPECT_EQ(C.GetValueByName("SerialNumber")->AsString(), u"00C1A2");
  // The outer header takes 4 bytes, so this element starts at offset 4. Its own header is 4 bytes
  // and its contents 0x1A5 = 421, which makes 425 bytes, header included.
  const TNvLexemInfo *Tbs = C.GetValueByName("TBSCertificate");
  ASSERT_NE(Tbs, nullptr);
  // The signed part is the whole first element inside the outer SEQUENCE.
  EXPECT_EQ(Tbs->EncodedData(), TBytes(Der.begin() + 4, Der.begin() + 4 + 4 + 0x1A5));
  TNvDistinguishedName Issuer;
  TNvDistinguishedName Subject;
  TNvASNUtils::Parse(*C.GetValueByName("Issuer"), Issuer);
  TNvASNUtils::Parse(*C.GetValueByName("Subject"), Subject);
  // The text runs from the last attribute to the first: the encoding holds C, O, CN, which is why
  // O has index 1 below.
  EXPECT_EQ(Issuer.ToString(), u"CN=seed.example,O=Quillonar Test,C=DE");
  EXPECT_TRUE(Issuer.Equals(Subject));
  EXPECT_EQ(Subject.GetValue("2.5.4.3"), u"seed.example");
  EXPECT_EQ(Subject.IndexOfOId("2.5.4.10"), 1);
  EXPECT_EQ(Subject.IndexOfOId("2.5.4.11"), -1);

  Word Y, Mo, D, Hh, Mi, S, Ms;
  DecodeDateTime(C.GetValueByName("NotBefore")->AsUtcDateTime(), Y, Mo, D, Hh, Mi, S, Ms);
  EXPECT_EQ((std::vector<int>{Y, Mo, D, Hh, Mi, S}), (std::vector<int>{2026, 12, 27, 21, 0, 51}));
  EXPECT_EQ(C.GetValueByName("NotAfter")->AsString(), u"2036-12-24 21:00:51");

  const TNvLexemInfo *Spki = C.GetValueByName("SubjectPublicKeyInfo");
  ASSERT_NE(Spki, nullptr);
  // Lookups start at the element they are called on. The algorithm identifier and the OID inside
  // it share the name "Algorithm", so the second lookup has to go through KeyAlg.
  const TNvLexemInfo *KeyAlg = Spki->GetValueByName("Algorithm");
  ASSERT_NE(KeyAlg, nullptr);
  // These OIDs are id-ecPublicKey and, as its parameter, the curve P-256. An uncompressed point on
  // it is 0x04 followed by two 32-byte coordinates, 65 bytes together.
  EXPECT_EQ(KeyAlg->GetValueByName("Algorithm")->AsOID(), "1.2.840.10045.2.1");
  EXPECT_EQ(KeyAlg->GetValueByName("Parameters")->AsOID(), "1.2.840.10045.3.1.7");
  TBytes Point = Spki->GetValueByName("SubjectPublicKey")->AsBytes();
  ASSERT_EQ(Point.size(), 65u);
  EXPECT_EQ(Point[0], 0x04);

  TNvSignatureAlgorithmIdentifier Sig;
  TNvASNUtils::Parse(*C.GetValueByName("Signature"), Sig);
  // ecdsa-with-SHA256 names both the key type and the hash, and it is encoded with no parameters
  // at all, not with a NULL.
  EXPECT_EQ(Sig.Algorithm, "1.2.840.10045.4.3.2");
  EXPECT_EQ(Sig.PublicKeyAlgorithm, TNvAsymmetricAlgorithm::aaEC);
  EXPECT_EQ(Sig.HashAlgorithm, TNvHashAlgorithm::haSHA256);
  EXPECT_TRUE(Sig.Parameters.empty());
  EXPECT_FALSE(C.GetValueByName("SignatureValue")->AsBytes().empty());
  // An absent optional element still has a node, so the pointer can be used and IsNull tells that
  // nothing was there.
  EXPECT_TRUE(C.GetValueByName("IssuerUniqueID")->IsNull());

  TNvExtensions X;
  TNvASNUtils::Parse(*C.GetValueByName("Extensions"), X);
  ASSERT_EQ(X.Count(), 5u);
  auto *Ski = X.FindExtensionByClass<TNvCertSubjectKeyIdExtension>();
  ASSERT_NE(Ski, nullptr);
  EXPECT_EQ(Ski->KeyIdentifier, u"3771D1EF84D19912700A46910A0859DBD7125760");
  auto *Aki = X.FindExtensionByClass<TNvCertAuthorityKeyIdExtension>();
  ASSERT_NE(Aki, nullptr);
  // Issuer and subject are the same name here, and both identifiers name the same key.
  EXPECT_EQ(Aki->KeyIdentifier, Ski->KeyIdentifier);
  auto *San = X.FindExtensionByClass<TNvCertSubjectAltNameExtension>();
  ASSERT_NE(San, nullptr);
  ASSERT_EQ(San->Names.Count(), 3u);
  EXPECT_EQ(San->Names.GetGeneralName(0).FName, u"DNSName");
  EXPECT_EQ(San->Names.GetGeneralName(0).Value, u"seed.example");
  EXPECT_EQ(San->Names.GetGeneralName(1).FName, u"IPAddress");
  EXPECT_EQ(San->Names.GetGeneralName(1).Value, u"127.0.0.1");
  EXPECT_EQ(San->Names.GetGeneralName(2).FName, u"RFC822Name");
  auto *Bc = X.FindExtensionByClass<TNvCertBasicConstraintsExtension>();
  ASSERT_NE(Bc, nullptr);
  EXPECT_TRUE(Bc->Critical);
  EXPECT_TRUE(Bc->CertificateAuthority);
  EXPECT_EQ(Bc->PathLenConstraint, 1);
  auto *Ku = X.FindExtensionByClass<TNvCertKeyUsageExtension>();
  ASSERT_NE(Ku, nullptr);
  // Comparing the whole bit set also catches a flag that is set but should not be, which testing
  // single flags would miss.
  EXPECT_EQ(Ku->KeyUsage.Bits(), TNvKeyUsageFlags({TNvKeyUsageFlag::kfDigitalSignature, TNvKeyUsageFlag::kfKeyCertSign,
                                                   TNvKeyUsageFlag::kfCRLSign})
                                     .Bits());
  EXPECT_EQ(X.FindExtensionByClass<TNvCertNameConstraintsExtension>(), nullptr);
}

TEST(Asn1Compiler, DamagedCertificatesFailCleanly) {
  TBytes Der = test::SeedCertificate();
  // Every truncation fails to compile.
  for (size_t N = 0; N < Der.size(); ++N) {
    // A new compiler for each length means the lookup below cannot find an element left by an
    // earlier parse.
    TNvASN1Compiler C;
    ASSERT_FALSE(C.Parse(asn1_CERTIFICATE_DESC(), std::span<const uint8_t>(Der).first(N))) << N;
    EXPECT_EQ(C.GetValueByName("Version"), nullptr);
  }
  // Trailing bytes after the element are refused.
  TBytes Longer = Der;
  Longer.push_back(0);
  TNvASN1Compiler C;
  EXPECT_FALSE(C.Parse(asn1_CERTIFICATE_DESC(), Longer));
  EXPECT_THROW((void)C.Root(), ENvError);
  // Any single changed byte gives a clean answer; every check holds on what compiles.
  for (size_t I = 0; I < Der.size(); ++I) {
    // The masks change the lowest bit, the top bit and all eight bits, which hits tags, lengths
    // and contents in different ways. CheckDer answers with an empty text when its rules hold,
    // whether or not the bytes compile.
    for (uint8_t Flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      TBytes Bad = Der;
      Bad[I] ^= Flip;
      std::string Broken = test::CheckDer(Bad.data(), Bad.size());
      ASSERT_EQ(Broken, "") << "byte " << I << " ^ " << int(Flip);
    }
  }
}

// A version 1 certificate: no Version element, no extensions.
TBytes V1Certificate() {
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  // The first inner SEQUENCE is the signed part. It starts directly with the serial number,
  // because version 1 is the default and DER leaves defaults out.
  W.Begin(asn1::SequenceTag);
  W.AddInteger(7);
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.113549.1.1.11");
  W.AddNull();
  W.End();
  TNvDistinguishedName N;
  EXPECT_TRUE(N.Add("2.5.4.3", u"v1", asn1::PrintableString));
  W.AddEncoded(N.Encode());
  W.Begin(asn1::SequenceTag);
  // The two dates fall on both sides of 2050, so the writer uses UTCTime for the first and
  // GeneralizedTime for the second, and the certificate covers both forms.
  W.AddTime(EncodeDateTime(2020, 1, 1, 0, 0, 0, 0));
  W.AddTime(EncodeDateTime(2060, 1, 1, 0, 0, 0, 0));
  W.End();
  W.AddEncoded(N.Encode());
  W.Begin(asn1::SequenceTag);
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.3.101.112");
  W.End();
  W.AddBitString(TBytes(32, 1));
  W.End();
  W.End();
  // The signed part is closed by now; the signature algorithm is written again outside it,
  // followed by the signature bits.
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.113549.1.1.11");
  W.AddNull();
  W.End();
  W.AddBitString(TBytes(4, 9));
  W.End();
  TBytes Out;
  EXPECT_TRUE(W.Finish(Out));
  return Out;
}

TEST(Asn1Compiler, AbsentOptionalElementsAreNull) {
  TNvASN1Compiler C;
  ASSERT_TRUE(C.Parse(asn1_CERTIFICATE_DESC(), V1Certificate()));
  const TNvLexemInfo *Version = C.GetValueByName("Version");
  ASSERT_NE(Version, nullptr);
  EXPECT_TRUE(Version->IsNull());
  // A null element reads as 0 or as no bytes instead of raising, and 0 is the number of version 1.
  EXPECT_EQ(Version->AsInteger(), 0);
  EXPECT_TRUE(Version->AsBytes().empty());
  EXPECT_EQ(C.GetValueByName("SerialNumber")->AsInteger(), 7);
  EXPECT_EQ(C.GetValueByName("NotAfter")->AsString(), u"2060-01-01 00:00:00");
  TNvExtensions X;
  TNvASNUtils::Parse(*C.GetValueByName("Extensions"), X);
  EXPECT_EQ(X.Count(), 0u);
  TNvASN1AlgorithmIdentifier A;
  TNvASNUtils::Parse(*C.GetValueByName("SignatureAlgorithm"), A);
  // Parameters keeps the whole encoded element, here NULL with its header, so that Encode can give
  // back the same bytes.
  EXPECT_EQ(A.Parameters, (TBytes{0x05, 0x00}));
  EXPECT_EQ(A.Encode(), C.GetValueByName("SignatureAlgorithm")->EncodedData());
  // Asking an element for a type it does not hold raises. The root has three children, 0 to 2, so
  // index 3 raises too.
  EXPECT_THROW((void)C.GetValueByName("Issuer")->AsOID(), ENvError);
  EXPECT_THROW((void)C.GetValueByName("SerialNumber")->AsDateTime(), ENvError);
  EXPECT_THROW((void)C.Root().GetValue(3), ENvError);
}

TBytes ReasonExtensions(int Reason) {
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.Begin(asn1::SequenceTag);
  W.AddOID("2.5.29.21");
  // The ENUMERATED is written by hand with one content octet, so Reason must lie in 0 to 127.
  TBytes Enumerated = {0x0A, 0x01, static_cast<uint8_t>(Reason)};
  W.AddOctetString(Enumerated);
  W.End();
  W.End();
  TBytes Out;
  EXPECT_TRUE(W.Finish(Out));
  return Out;
}

TBytes SmallCrl() {
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.Begin(asn1::SequenceTag);
  // Version 2 of a revocation list is encoded as 1.
  W.AddInteger(1);
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.10045.4.3.2");
  W.End();
  TNvDistinguishedName N;
  EXPECT_TRUE(N.Add("2.5.4.3", u"CA"));
  W.AddEncoded(N.Encode());
  W.AddTime(EncodeDateTime(2026, 1, 1, 0, 0, 0, 0));
  W.AddTime(EncodeDateTime(2026, 2, 1, 0, 0, 0, 0));
  W.Begin(asn1::SequenceTag);
  // Entry 0 is serial 0x1000, revoked on 1 December with reason 1; entry 1 is serial 0x1001,
  // revoked on 2 December with reason 4 (superseded).
  for (int I = 0; I < 2; ++I) {
    W.Begin(asn1::SequenceTag);
    W.AddInteger(0x1000 + I);
    W.AddTime(EncodeDateTime(2025, 12, 1 + I, 0, 0, 0, 0));
    W.AddEncoded(ReasonExtensions(I == 0 ? 1 : 4));
    W.End();
  }
  W.End();
  W.End();
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.10045.4.3.2");
  W.End();
  W.AddBitString(TBytes(8, 3));
  W.End();
  TBytes Out;
  EXPECT_TRUE(W.Finish(Out));
  return Out;
}

TEST(Asn1Compiler, PartialListKeepsTheEntriesUndecoded) {
  TBytes Crl = SmallCrl();
  TNvASN1Compiler Partial;
  ASSERT_TRUE(Partial.Parse(asn1_PARTIAL_CERTIFICATE_LIST_DESC(), Crl));
  const TNvLexemInfo *Entries = Partial.GetValueByName("RevokedCertificates");
  ASSERT_NE(Entries, nullptr);
  EXPECT_FALSE(Entries->IsNull());
  // The list is present but has no children, so names that live inside an entry are unknown here
  // and give nullptr, not a null element.
  EXPECT_EQ(Entries->ValueCount(), 0u);
  EXPECT_EQ(Partial.GetValueByName("UserCertificate"), nullptr);
  EXPECT_TRUE(Partial.GetValueByName("CrlExtensions")->IsNull());

  TNvASN1Compiler Full;
  ASSERT_TRUE(Full.Parse(asn1_CERTIFICATE_LIST_DESC(), Crl));
  Entries = Full.GetValueByName("RevokedCertificates");
  ASSERT_EQ(Entries->ValueCount(), 2u);
  const TNvLexemInfo &Second = Entries->GetValue(1);
  // Serial numbers read as hex text, so 0x1001 gives "1001".
  EXPECT_EQ(Second.GetValueByName("UserCertificate")->AsString(), u"1001");
  EXPECT_EQ(Second.GetValueByName("RevocationDate")->AsString(), u"2025-12-02 00:00:00");
  TNvASN1Compiler Ext;
  ASSERT_TRUE(Ext.Parse(asn1_EXTENSIONS_DESC(), Second.GetValueByName("CrlEntryExtensions")->EncodedData()));
  TNvExtensions X;
  TNvASNUtils::Parse(Ext.Root(), X);
  auto *Reason = X.FindExtensionByClass<TNvCRLReasonCodeExtension>();
  ASSERT_NE(Reason, nullptr);
  EXPECT_EQ(Reason->Reason, TNvCRLReason::crSuperseded);

  // A damaged entry is only noticed by the full description.
  TBytes Bad = Crl;
  TBytes Reason4 = {0x0A, 0x01, 0x04};
  // The first entry carries 0A 01 01, so the first match is the reason in the second entry.
  auto Pos = std::search(Bad.begin(), Bad.end(), Reason4.begin(), Reason4.end());
  ASSERT_NE(Pos, Bad.end());
  size_t At = static_cast<size_t>(Pos - Bad.begin());
  // Going back from the reason: 2 bytes of OCTET STRING header, 5 of OID, 4 of two SEQUENCE
  // headers and 15 of UTCTime make 26. Only the tag changes, so the lengths stay right and just
  // the type is wrong.
  ASSERT_EQ(Bad[At - 26], 0x17);
  Bad[At - 26] = 0x0C;  // the second entry's UTCTime tag becomes UTF8String
  EXPECT_TRUE(Partial.Parse(asn1_PARTIAL_CERTIFICATE_LIST_DESC(), Bad));
  EXPECT_FALSE(Full.Parse(asn1_CERTIFICATE_LIST_DESC(), Bad));
}

TEST(Asn1Compiler, RootLabelAndBreadthFirstLookup) {
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  for (int I = 0; I < 2; ++I) {
    W.Begin(asn1::SequenceTag);
    W.AddOID("1.2.840.113549.1.7.1");
    W.Begin(asn1::Context(0, true));
    // The two items differ only in this byte, 'a' or 'b', which shows below which of them a lookup
    // found.
    TBytes Body = {uint8_t('a' + I)};
    W.AddOctetString(Body);
    W.End();
    W.End();
  }
  W.End();
  TBytes Der;
  ASSERT_TRUE(W.Finish(Der));
  TNvASN1Compiler C;
  ASSERT_TRUE(C.Parse(asn1_AUTH_SAFE_DESC_EX(), Der));
  const TNvLexemInfo *Safes = C.GetValueByName("AuthSafes");
  // The label of the description names the root itself, so the lookup returns the root and not a
  // child.
  ASSERT_EQ(Safes, &C.Root());
  EXPECT_EQ(Safes->EncodedData(), Der);
  ASSERT_EQ(Safes->ValueCount(), 2u);
  EXPECT_EQ(std::string(Safes->GetValue(1).Name()), "AuthSafei");
  EXPECT_EQ(Safes->GetValue(1).GetValueByName("Content")->AsBytes(), TBytes{'b'});
  // Both Content elements lie equally deep, so the one in the first item wins.
  EXPECT_EQ(C.GetValueByName("Content")->AsBytes(), TBytes{'a'}) << "the nearest one first";
  EXPECT_EQ(C.GetValueByName("ContentType")->AsOID(), "1.2.840.113549.1.7.1");
}

}  // namespace
}  // namespace qn
