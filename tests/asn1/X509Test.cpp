/*
 * Checks the typed values built on top of DER: distinguished names, general names, certificate and
 * revocation list extensions, and algorithm identifiers. Each test decodes hand-written hex,
 * compares fields or text, and then feeds broken variants. The ways of failing differ and are part
 * of what is tested: TryDecode and the general name decoders return false, while Decode raises
 * ENvError, whose code is compared for names and extensions. Names underlie the rest, as a general
 * name can hold one and extensions hold general names, so a change to name comparison shows up in
 * several tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "asn1/X509Extensions.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

TBytes H(const std::string &Hex) {
  TBytes B;
  std::string S;
  // Spaces are removed before the digits are paired, so they may stand anywhere in the hex.
  for (char C : Hex) {
    if (C != ' ') {
      S.push_back(C);
    }
  }
  for (size_t I = 0; I + 1 < S.size(); I += 2) {
    B.push_back(static_cast<uint8_t>(std::stoi(S.substr(I, 2), nullptr, 16)));
  }
  return B;
}

TEST(DistinguishedName, TextFormEscapesAndOrders) {
  struct TCase {
    std::vector<std::pair<const char *, String>> Attrs;
    String Text;
  };
  // Attributes are given in encoding order and printed in reverse. A space is escaped at the start
  // or end only, and # stays bare when it is not the first character. An attribute type without a
  // short name prints as its OID and the hex of its encoded value: 0C 01 78 is the UTF8String "x".
  TCase Cases[] = {
      {{{"2.5.4.6", u"DE"}, {"2.5.4.10", u"Acme, Inc."}, {"2.5.4.3", u"host"}}, u"CN=host,O=Acme\\, Inc.,C=DE"},
      {{{"2.5.4.3", u" #lead and trail "}}, u"CN=\\ #lead and trail\\ "},
      {{{"2.5.4.3", u"a+b=c;d<e>f\"g\\h"}}, u"CN=a\\+b=c\\;d\\<e\\>f\\\"g\\\\h"},
      {{{"2.5.4.3", u"caf\u00E9"}}, u"CN=caf\u00E9"},
      {{{"0.9.2342.19200300.100.1.25", u"example"}, {"1.2.840.113549.1.9.1", u"a@b"}}, u"emailAddress=a@b,DC=example"},
      {{{"1.2.3.4", u"x"}}, u"1.2.3.4=#0C0178"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    TNvDistinguishedName N;
    for (const auto &[Oid, Value] : C.Attrs) {
      // The e-mail address is the one attribute added as IA5String; the string type goes into the
      // encoding and so into the round trip below.
      ASSERT_TRUE(N.Add(Oid, Value, std::string(Oid) == "1.2.840.113549.1.9.1" ? asn1::IA5String : asn1::UTF8String));
    }
    EXPECT_EQ(N.ToString(), C.Text);
    TNvDistinguishedName Back;
    TBytes Der = N.Encode();
    Back.Decode(Der, 0, Der.size());
    EXPECT_TRUE(Back.Equals(N));
    EXPECT_EQ(Back.ToString(), C.Text);
    // Equal names may differ in bytes, so the encoding is compared as well: decoding has to keep
    // the string types and the order.
    EXPECT_EQ(Back.Encode(), Der);
  }
}

TEST(DistinguishedName, EqualityFoldsCaseAndSpaceButKeepsOrder) {
  auto Make = [](std::vector<std::pair<const char *, String>> Attrs, uint32_t Type = asn1::UTF8String) {
    TNvDistinguishedName N;
    for (const auto &[Oid, Value] : Attrs) {
      EXPECT_TRUE(N.Add(Oid, Value, Type));
    }
    return N;
  };
  TNvDistinguishedName A = Make({{"2.5.4.10", u"Acme  Corp"}, {"2.5.4.3", u"Host"}});
  // The comparison ignores case, outer spaces and the length of inner runs of spaces. It also
  // works on text and not on bytes, since one side is UTF8String and the other PrintableString.
  EXPECT_TRUE(A.Equals(Make({{"2.5.4.10", u" acme corp "}, {"2.5.4.3", u"HOST"}}, asn1::PrintableString)));
  // The four unequal names differ in one respect each: the order, the number of attributes, a
  // value, and an attribute type.
  EXPECT_FALSE(A.Equals(Make({{"2.5.4.3", u"Host"}, {"2.5.4.10", u"Acme Corp"}})));
  EXPECT_FALSE(A.Equals(Make({{"2.5.4.10", u"Acme Corp"}})));
  EXPECT_FALSE(A.Equals(Make({{"2.5.4.10", u"Acme Corp"}, {"2.5.4.3", u"Host2"}})));
  EXPECT_FALSE(A.Equals(Make({{"2.5.4.11", u"Acme Corp"}, {"2.5.4.3", u"Host"}})));
  EXPECT_EQ(A.GetValueFromIndex(1), u"Host");
  EXPECT_THROW((void)A.GetValueFromIndex(2), ENvError);
  // Add refuses a value its string type cannot hold and says so by its result, without raising.
  EXPECT_FALSE(TNvDistinguishedName().Add("2.5.4.6", u"D\u00E9", asn1::PrintableString));
}

TEST(DistinguishedName, MultiValuedNamesAndBadEncodings) {
  // One RDN holding two attributes, written unsorted: the reader keeps the order it sees.
  TBytes Der = H("301E 311C 300C 0603550403 0C05686F737431 300C 060355040B 0C05756E697431");
  TNvDistinguishedName N;
  ASSERT_TRUE(N.TryDecode(Der));
  // Count is the number of attributes, RDNCount the number of relative names. Attributes of one
  // relative name are joined by + and are not reversed in the text.
  EXPECT_EQ(N.Count(), 2u);
  EXPECT_EQ(N.RDNCount(), 1u);
  EXPECT_EQ(N.ToString(), u"CN=host1+OU=unit1");
  struct TCase {
    const char *Name;
    const char *Hex;
  };
  TCase Bad[] = {
      {"empty relative name", "3002 3100"},
      {"attribute without value", "3009 3107 3005 0603550403"},
      {"value with bad characters", "300E 310C 300A 0603550403 1303 612A62"},
      {"set instead of sequence", "310E 310C 300A 0603550403 0C03616263"},
      {"trailing bytes", "300E 310C 300A 0603550403 0C03616263 00"},
      {"attribute with extra element", "3010 310E 300C 0603550403 0C0161 0500"},
  };
  for (const TCase &C : Bad) {
    SCOPED_TRACE(C.Name);
    TNvDistinguishedName X;
    TBytes B = H(C.Hex);
    // The same bytes go through both entry points: TryDecode returns false, and Decode turns that
    // into an error with a fixed code.
    EXPECT_FALSE(X.TryDecode(B));
    try {
      X.Decode(B, 0, B.size());
      ADD_FAILURE() << "no error";
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seWrongDataFormat);
    }
  }
  TNvDistinguishedName X;
  // Der has 32 bytes, so offset 4 with a count of 32 would end at 36.
  EXPECT_THROW(X.Decode(Der, 4, Der.size()), ENvError) << "a count beyond the buffer";
}

TEST(GeneralNames, EachKindHasItsText) {
  struct TCase {
    const char *Hex;
    const char16_t *Kind;
    String Value;
  };
  // The low bits of the first octet choose the kind, for example 82 for a DNS name and 87 for an
  // address. An address of 4 or 16 bytes is one host; 8 bytes are an IPv4 address and its mask. An
  // OtherName prints as its type OID, a colon and the hex of the value inside the wrapper.
  TCase Cases[] = {
      {"8203 612E62", u"DNSName", u"a.b"},
      {"8103 61406200", u"RFC822Name", u""},
      {"8612 687474703A2F2F782E6578616D706C652F63", u"URI", u"http://x.example/c"},
      {"8704 7F000001", u"IPAddress", u"127.0.0.1"},
      {"8710 00000000000000000000000000000001", u"IPAddress", u"::1"},
      {"8708 0A000000 FF000000", u"IPAddress", u"10.0.0.0/255.0.0.0"},
      {"8803 2A0304", u"RegisteredID", u"1.2.3.4"},
      {"A40E 300C 310A 3008 0603550403 0C0178", u"DirectoryName", u"CN=x"},
      {"A00A 06032A0304 A003 0C0161", u"OtherName", u"1.2.3.4:0C0161"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Hex);
    TBytes Der = H(C.Hex);
    if (std::u16string_view(C.Kind) == u"RFC822Name") {
      // This row decodes "a@b" in place of the table's hex, and its empty Value means only the
      // kind is compared.
      Der = H("8103 614062");
      // An IA5String cannot hold bytes above 0x7F.
      TBytes Bad = H("8103 6140E2");
      TDerReader R(Bad);
      TDerElement E;
      // The element is sound DER, so reading it succeeds and the refusal has to come from the
      // general name.
      ASSERT_TRUE(R.Element(E));
      TNvGeneralName G;
      EXPECT_FALSE(G.Decode(E));
    }
    TDerReader R(Der);
    TDerElement E;
    ASSERT_TRUE(R.Element(E));
    TNvGeneralName G;
    ASSERT_TRUE(G.Decode(E));
    EXPECT_EQ(G.FName, C.Kind);
    if (!C.Value.empty()) {
      EXPECT_EQ(G.Value, C.Value);
    }
  }
  // Wrong form (constructed DNS name, primitive directory name) and unknown tags.
  for (const char *Bad : {"A203 040161", "8403 010101", "8903 010101", "0403 010101"}) {
    SCOPED_TRACE(Bad);
    TBytes Der = H(Bad);
    TDerReader R(Der);
    TDerElement E;
    ASSERT_TRUE(R.Element(E));
    TNvGeneralName G;
    EXPECT_FALSE(G.Decode(E));
  }
  TNvGeneralNames Names;
  EXPECT_FALSE(Names.DecodeContents(TBytes())) << "GeneralNames needs one name";
  ASSERT_TRUE(Names.DecodeContents(H("8203 612E62 A40E 300C 310A 3008 0603550403 0C0178")));
  TNvDistinguishedName X;
  ASSERT_TRUE(X.Add("2.5.4.3", u"X", asn1::PrintableString));
  // The entry in the list is the UTF8String "x" and the name looked for the PrintableString "X",
  // so the match relies on the folding of names.
  EXPECT_TRUE(Names.HasEqual(X));
  TNvGeneralNames Same;
  // Here the DNS name is "A.B" and the directory name uses another string type, yet the lists
  // count as equal. The reversed list below does not, as position matters.
  ASSERT_TRUE(Same.DecodeContents(H("8203 412E42 A40E 300C 310A 3008 0603550403 130178")));
  EXPECT_TRUE(Names.Equals(Same));
  TNvGeneralNames Reversed;
  ASSERT_TRUE(Reversed.DecodeContents(H("A40E 300C 310A 3008 0603550403 0C0178 8203 612E62")));
  EXPECT_FALSE(Names.Equals(Reversed));
}

// Extensions with one extension of OID and value (hex), critical when asked.
TBytes OneExtension(const char *Oid, const std::string &ValueHex, bool Critical = false) {
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.Begin(asn1::SequenceTag);
  W.AddOID(Oid);
  // False is the default and DER leaves defaults out, so the flag is written only when true.
  if (Critical) {
    W.AddBoolean(true);
  }
  W.AddOctetString(H(ValueHex));
  W.End();
  W.End();
  TBytes Out;
  EXPECT_TRUE(W.Finish(Out));
  return Out;
}

TEST(Extensions, DecodeTheReadKinds) {
  struct TCase {
    const char *Name;
    const char *Oid;
    const char *Value;
    // An ASSERT inside a check leaves that lambda only, so the remaining rows still run.
    std::function<void(const TNvExtensions &)> Check;
  };
  TCase Cases[] = {
      {"basic constraints, end entity", "2.5.29.19", "3000",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertBasicConstraintsExtension>();
         ASSERT_NE(E, nullptr);
         // An empty SEQUENCE means the defaults: not an authority, and no path length, which is
         // not the same as a path length of 0.
         EXPECT_FALSE(E->CertificateAuthority);
         EXPECT_FALSE(E->PathLenConstraint.has_value());
       }},
      {"key usage, decipher only", "2.5.29.15", "0303 070080",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertKeyUsageExtension>();
         ASSERT_NE(E, nullptr);
         // Bits count from the top of the first octet. In 00 80 with 7 unused bits the one set bit
         // is number 8, decipherOnly, the only key usage that needs a second octet.
         EXPECT_TRUE(E->KeyUsage.Contains(TNvKeyUsageFlag::kfDecipherOnly));
         EXPECT_FALSE(E->KeyUsage.Contains(TNvKeyUsageFlag::kfDigitalSignature));
       }},
      {"extended key usage", "2.5.29.37", "3014 06082B06010505070301 06082B06010505070302",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertExtendedKeyUsageExtension>();
         ASSERT_NE(E, nullptr);
         EXPECT_EQ(E->FExtendedKeyUsages, (std::vector<AnsiString>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}));
       }},
      {"policies with a CPS", "2.5.29.32",
       "302430220603551D20301B301906082B06010505070201160D687474703A2F2F632E6578616D",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertPoliciesExtension>();
         ASSERT_NE(E, nullptr);
         ASSERT_EQ(E->Policies.size(), 1u);
         // The policy OID is followed by a qualifier of the CPS type, whose IA5String ends up in
         // CPSUris.
         EXPECT_EQ(E->Policies[0].Identifier, "2.5.29.32");
         EXPECT_EQ(E->Policies[0].CPSUris, std::vector<String>{u"http://c.exam"});
       }},
      {"authority key identifier with issuer and serial", "2.5.29.35",
       "3018 8002ABCD A10F A40D 300B 3109 3007 0603550403 0C00 8201 05",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertAuthorityKeyIdExtension>();
         ASSERT_NE(E, nullptr);
         // Key identifier and serial number are both kept as hex text of their content octets, so
         // the serial 5 reads "05".
         EXPECT_EQ(E->KeyIdentifier, u"ABCD");
         EXPECT_EQ(E->CertSerialNumber, u"05");
         ASSERT_EQ(E->CertIssuers.Count(), 1u);
         EXPECT_EQ(E->CertIssuers.GetGeneralName(0).FName, u"DirectoryName");
       }},
      {"distribution point with reasons and issuer", "2.5.29.31",
       "301B3019A00CA00A8608687474703A2F2F6381020560A2058203612E62",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertCRLDistributionPointsExtension>();
         ASSERT_NE(E, nullptr);
         ASSERT_EQ(E->Points.size(), 1u);
         EXPECT_EQ(E->Points[0].DistributionPointName.GetGeneralName(0).Value, u"http://c");
         // The reasons are 05 60: five unused bits, then 0110 0000, which sets bits 1 and 2. Bit n
         // of the encoding becomes 1 << n, so the flags equal 6.
         EXPECT_EQ(E->Points[0].Reasons, TNvReasonFlags((1 << 1) | (1 << 2)));
         EXPECT_EQ(E->Points[0].CRLIssuer.GetGeneralName(0).Value, u"a.b");
         EXPECT_EQ(X.FindExtensionByClass<TNvCertFreshestCRLExtension>(), nullptr);
       }},
      {"freshest CRL", "2.5.29.46", "300F 300D A00B A009 8607687474703A2F2F",
       [](const TNvExtensions &X) {
         EXPECT_NE(X.FindExtensionByClass<TNvCertFreshestCRLExtension>(), nullptr);
         // The freshest CRL extension is also found as a distribution points extension, but the
         // row above shows that the reverse does not hold. Code looking for plain distribution
         // points must allow for this.
         EXPECT_NE(X.FindExtensionByClass<TNvCertCRLDistributionPointsExtension>(), nullptr);
       }},
      {"issuing distribution point", "2.5.29.28", "3013A00BA0098607687474703A2F2F8101FF8401FF",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCRLIssuingDistributionPointExtension>();
         ASSERT_NE(E, nullptr);
         // 81 01 FF sets the user certificates flag and 84 01 FF the indirect flag; the two flags
         // that are absent read as false.
         EXPECT_TRUE(E->OnlyContainsUserCerts);
         EXPECT_FALSE(E->OnlyContainsCACerts);
         EXPECT_TRUE(E->IndirectCRL);
         EXPECT_FALSE(E->OnlyContainsAttributeCerts);
         EXPECT_EQ(E->DistributionPointName.Count(), 1u);
       }},
      {"reason code", "2.5.29.21", "0A0106",
       [](const TNvExtensions &X) {
         // 06 is certificateHold.
         EXPECT_EQ(X.FindExtensionByClass<TNvCRLReasonCodeExtension>()->Reason, TNvCRLReason::crCertificateHold);
       }},
      {"certificate issuer", "2.5.29.29", "3005 8203 612E62",
       [](const TNvExtensions &X) {
         EXPECT_EQ(X.FindExtensionByClass<TNvCRLCertificateIssuerExtension>()->Names.Count(), 1u);
         // Both kinds carry a list of names, yet a lookup by class keeps them apart.
         EXPECT_EQ(X.FindExtensionByClass<TNvCertSubjectAltNameExtension>(), nullptr);
       }},
      {"authority information access", "1.3.6.1.5.5.7.1.1", "3016301406082B060105050730018608687474703A2F2F6F",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertAuthorityInfoAccessExtension>();
         ASSERT_NE(E, nullptr);
         // The method is the OID for OCSP, and the location is a general name of kind URI.
         EXPECT_EQ(E->Descriptions[0].AccessMethod, "1.3.6.1.5.5.7.48.1");
         EXPECT_EQ(E->Descriptions[0].AccessLocation.Value, u"http://o");
       }},
      {"name constraints", "2.5.29.30", "301B A00B 3009 8204 2E612E62 8001 01 A10C 300A 8708 0A000000FF000000",
       [](const TNvExtensions &X) {
         auto *E = X.FindExtensionByClass<TNvCertNameConstraintsExtension>();
         ASSERT_NE(E, nullptr);
         ASSERT_EQ(E->Permitted.size(), 1u);
         EXPECT_EQ(E->Permitted[0].Base.Value, u".a.b");
         // 80 01 01 is the minimum written out. The base ".a.b" is kept with its leading dot.
         EXPECT_EQ(E->Permitted[0].Minimum, 1);
         ASSERT_EQ(E->Excluded.size(), 1u);
         EXPECT_EQ(E->Excluded[0].Base.FName, u"IPAddress");
       }},
      {"CRL number", "2.5.29.20", "020200FF",
       [](const TNvExtensions &X) { EXPECT_EQ(X.FindExtensionByClass<TNvCRLNumberExtension>()->Number, u"00FF"); }},
      {"unknown extension kept raw", "1.2.3.4", "DEADBEEF",
       [](const TNvExtensions &X) {
         ASSERT_EQ(X.Count(), 1u);
         // DE AD BE EF is not valid DER, which shows that the value of an unknown extension is
         // kept as it is and not parsed.
         EXPECT_EQ(X.GetExtension(0).Value, H("DEADBEEF"));
         EXPECT_NE(X.FindExtensionByOID("1.2.3.4"), nullptr);
       }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvExtensions X;
    try {
      // Extensions are marked critical here, the unknown one too: decoding records the flag and
      // does not refuse what it does not know.
      X.Decode(OneExtension(C.Oid, C.Value, true));
    } catch (const ENvError &E) {
      ADD_FAILURE() << E.what();
      continue;
    }
    ASSERT_EQ(X.Count(), 1u);
    EXPECT_TRUE(X.GetExtension(0).Critical);
    C.Check(X);
  }
}

TEST(Extensions, MalformedValuesAreWrongExtensionData) {
  struct TCase {
    const char *Name;
    TBytes Der;
  };
  TBytes Twice = OneExtension("2.5.29.19", "3000");
  TBytes Second = OneExtension("2.5.29.19", "3000");
  // Joins two copies in one outer SEQUENCE by doubling its length octet, 0B to 16 (11 to 22), and
  // appending the second copy without its 2-byte header. This works while the total stays below
  // 128.
  Twice[1] = static_cast<uint8_t>(Twice[1] * 2);
  Twice.insert(Twice.end(), Second.begin() + 2, Second.end());
  // Several rows are sound DER with a forbidden value: 020180 is the path length -128, 060040 sets
  // bit 9 where the last defined one is 8, and reason code 7 is not assigned. Others break the
  // frame around the value, such as the critical flag 01, which DER requires to be FF.
  TCase Cases[] = {
      {"basic constraints with a negative path length", OneExtension("2.5.29.19", "3003 020180")},
      {"basic constraints with bytes after it", OneExtension("2.5.29.19", "3000 00")},
      {"key usage that is not a bit string", OneExtension("2.5.29.15", "0401 80")},
      {"key usage with bits beyond decipherOnly", OneExtension("2.5.29.15", "0303 060040")},
      {"empty extended key usage", OneExtension("2.5.29.37", "3000")},
      {"alternative names without a name", OneExtension("2.5.29.17", "3000")},
      {"reason code 7", OneExtension("2.5.29.21", "0A0107")},
      {"reason code as integer", OneExtension("2.5.29.21", "020101")},
      {"name constraints with neither list", OneExtension("2.5.29.30", "3000")},
      {"distribution point name that is primitive", OneExtension("2.5.29.31", "3006 3004 8002 0101")},
      {"subject key identifier that is a sequence", OneExtension("2.5.29.14", "3000")},
      {"a length past the value", OneExtension("2.5.29.14", "0405 01")},
      {"extension without value", H("3007 3005 0603551D13")},
      {"critical flag not DER", H("300C 300A 0603551D13 010101 04023000")},
      {"the same extension twice", Twice},
      {"not a sequence", H("3100")},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvExtensions X;
    try {
      X.Decode(C.Der);
      ADD_FAILURE() << "no error";
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seWrongExtensionData);
    }
    // A failed decode leaves nothing behind. With the doubled extension the first copy is good by
    // itself and still must not remain.
    EXPECT_EQ(X.Count(), 0u);
  }
}

TEST(AlgorithmIdentifiers, SignatureAlgorithmsAndPssParameters) {
  // One object is decoded into again and again, so each Decode has to replace what the last one
  // stored.
  TNvSignatureAlgorithmIdentifier A;
  A.Decode(H("300D 06092A864886F70D01010B 0500"));
  EXPECT_EQ(A.PublicKeyAlgorithm, TNvAsymmetricAlgorithm::aaRSA);
  EXPECT_EQ(A.HashAlgorithm, TNvHashAlgorithm::haSHA256);
  EXPECT_EQ(A.PaddingMode, TNvPaddingMode::pmPKCS1);
  // The NULL stays in Parameters with its header, which Encode needs to give the same bytes.
  EXPECT_EQ(A.Parameters, H("0500"));
  EXPECT_EQ(A.Encode(), H("300D 06092A864886F70D01010B 0500"));

  // RSASSA-PSS with SHA-256, MGF1 with SHA-256, salt 32 (RFC 4055).
  A.Decode(
      H("3041 06092A864886F70D01010A 3034 A00F300D0609608648016503040201 0500 "
        "A11C301A06092A864886F70D010108300D0609608648016503040201 0500 A203020120"));
  EXPECT_EQ(A.PaddingMode, TNvPaddingMode::pmPSS);
  EXPECT_EQ(A.PSSParams.HashAlgorithm, TNvHashAlgorithm::haSHA256);
  EXPECT_EQ(A.PSSParams.MaskGenHashAlgorithm, TNvHashAlgorithm::haSHA256);
  // The salt length is the element A2 03 02 01 20, where 20 hex is 32. The trailer field is absent
  // and takes its default, 1.
  EXPECT_EQ(A.PSSParams.SaltLength, 32);
  EXPECT_EQ(A.PSSParams.TrailerField, 1);

  // Defaults when the parameters are an empty SEQUENCE.
  A.Decode(H("300D 06092A864886F70D01010A 3000"));
  // The preceding decode left SHA-256 and 32, so SHA-1 and 20 also show that the defaults are set
  // anew.
  EXPECT_EQ(A.PSSParams.HashAlgorithm, TNvHashAlgorithm::haSHA1);
  EXPECT_EQ(A.PSSParams.SaltLength, 20);

  A.Decode(H("3005 06032B6570"));
  EXPECT_EQ(A.PublicKeyAlgorithm, TNvAsymmetricAlgorithm::aaEd25519);
  A.Decode(H("3004 06022A03"));
  // 1.2.3 is a well-formed but unknown algorithm, which decodes to aaNone and does not raise.
  EXPECT_EQ(A.PublicKeyAlgorithm, TNvAsymmetricAlgorithm::aaNone);

  // In order: no OID, a stray byte after the element, a second parameter, a wrong outer tag, and
  // PSS parameters whose salt length is an INTEGER cut off before its content.
  for (const char *Bad : {"3000", "3004 06022A03 00", "3006 06022A03 0500 0500", "0403 06012A",
                          "3011 06092A864886F70D01010A 3004 A2020201"}) {
    SCOPED_TRACE(Bad);
    TNvSignatureAlgorithmIdentifier X;
    EXPECT_THROW(X.Decode(H(Bad)), ENvError);
  }
  // Unlike the decoder above, this lookup has no result for an unknown OID and raises with its own
  // error code.
  EXPECT_EQ(OidToHashAlgorithm("2.16.840.1.101.3.4.2.3"), TNvHashAlgorithm::haSHA512);
  EXPECT_EQ(OidToHashAlgorithm("1.3.14.3.2.26"), TNvHashAlgorithm::haSHA1);
  try {
    (void)OidToHashAlgorithm("1.2.3");
    ADD_FAILURE() << "no error";
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seUnknownHashAlgorithm);
  }
}

}  // namespace
}  // namespace qn
