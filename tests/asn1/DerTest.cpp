/*
 * Checks the DER layer from both sides: the reader that splits bytes into elements, the functions
 * that convert the contents of primitive types, and the writer that builds nested elements. Most
 * tests walk a table of good and bad inputs, and many good ones are converted back and compared
 * byte for byte, because DER allows one encoding per value. Reader and converters report failure
 * by returning false. The writer instead remembers a failure until Finish, so a chain of Begin,
 * Add and End calls needs a single check at its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "asn1/Der.h"
#include "runtime/DateUtils.h"

namespace qn {
namespace {

TBytes H(const std::string &Hex) {
  TBytes B;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    if (Hex[I] == ' ') {
      // Stepping back one before the loop adds two moves past a single space. In "0481 80" the
      // space at index 4 leads to index 5. Spaces may stand between byte pairs only, not inside
      // one.
      --I;
      continue;
    }
    B.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(I, 2), nullptr, 16)));
  }
  return B;
}

TBytes Ascii(const std::string &S) { return TBytes(S.begin(), S.end()); }

TEST(DerReader, HeadersFollowTheDistinguishedRules) {
  struct TCase {
    const char *Name;
    TBytes Data;
    bool Ok;
    TAsn1Tag Tag;
    size_t ContentLen;
  };
  TBytes Long128 = H("0481 80");
  // The header is 3 bytes, 04 81 80, and the filler brings the contents to the 128 bytes it
  // announces.
  Long128.resize(3 + 128, 0x41);
  TBytes Long256 = H("0482 0100");
  Long256.resize(4 + 256, 0x41);
  // 9F is the context class with the tag number in the following octets; 2A gives 42, then comes
  // length 1 and one content byte.
  TBytes HighTag = H("9F 2A 01 00");
  // The length is 128 written in two octets, 00 80. One octet would do, so DER forbids it.
  TBytes LeadingZero = H("04 82 0080");
  LeadingZero.resize(4 + 128, 0x41);
  // A length of 2^64 - 1 wraps a 64-bit size when the header is added, so a check of the form
  // position + length would let it pass.
  TBytes Overflow = H("04 88 FFFFFFFFFFFFFFFF 00");
  // The refused rows are of two kinds: encodings that plain BER would accept but DER does not,
  // such as 04 81 05 for a length below 128, and input that is cut short or breaks the basic
  // rules.
  TCase Cases[] = {
      {"short form", H("04 03 616263"), true, asn1::Universal(4), 3},
      {"empty contents", H("05 00"), true, asn1::Universal(5), 0},
      {"long form, one octet", Long128, true, asn1::Universal(4), 128},
      {"long form, two octets", Long256, true, asn1::Universal(4), 256},
      {"high tag number", HighTag, true, TAsn1Tag{TAsn1Class::Context, false, 42}, 1},
      {"constructed context tag", H("A3 00"), true, asn1::Context(3, true), 0},
      {"indefinite length", H("30 80 0000"), false, {}, 0},
      {"long form for a short length", H("04 81 05 0102030405"), false, {}, 0},
      {"length with a leading zero octet", LeadingZero, false, {}, 0},
      {"reserved length octet", H("04 FF"), false, {}, 0},
      {"contents longer than the data", H("04 05 616263"), false, {}, 0},
      {"length octets missing", H("04 82 01"), false, {}, 0},
      {"length that overflows", Overflow, false, {}, 0},
      {"no length at all", H("04"), false, {}, 0},
      {"high tag form for a low number", H("1F 05 00"), false, {}, 0},
      {"high tag with a leading zero group", H("1F 80 2A 00"), false, {}, 0},
      {"high tag never ending", H("1F 81 81"), false, {}, 0},
      {"nothing", TBytes(), false, {}, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TDerReader R(C.Data);
    TDerElement E;
    ASSERT_EQ(R.Element(E), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(E.Tag, C.Tag);
      EXPECT_EQ(E.Contents.size(), C.ContentLen);
      EXPECT_EQ(E.Encoded.size(), C.Data.size());
      EXPECT_TRUE(R.Empty());
    } else {
      // The position must stay where it was, so that a caller can try another reading of the same
      // bytes.
      EXPECT_EQ(R.Remaining(), C.Data.size()) << "a failed read must not move";
    }
  }
}

TEST(DerReader, ExpectAndOptionalLeaveOtherTagsAlone) {
  TBytes Data = H("02 01 05 30 03 01 01 FF");
  TDerReader R(Data);
  TDerElement E;
  bool Present = true;
  // Optional succeeds when the next element has another tag; only Present tells whether it was
  // read. Expect fails in that case. Neither moves, so the integer 5 can still be read afterwards.
  ASSERT_TRUE(R.Optional(asn1::Universal(asn1::Boolean), E, Present));
  EXPECT_FALSE(Present);
  EXPECT_FALSE(R.Expect(asn1::SequenceTag, E));
  int64_t V;
  ASSERT_TRUE(R.ReadInteger(V));
  EXPECT_EQ(V, 5);
  // This form of Expect gives a reader over the contents alone, while R moves past the whole
  // element. Both are therefore at their end after the Boolean.
  TDerReader Seq;
  ASSERT_TRUE(R.Expect(asn1::SequenceTag, Seq));
  bool B = false;
  ASSERT_TRUE(Seq.ReadBoolean(B));
  EXPECT_TRUE(B);
  EXPECT_TRUE(Seq.Empty());
  EXPECT_TRUE(R.Empty());
}

TEST(DerPrimitives, IntegersAreMinimalTwosComplement) {
  struct TCase {
    const char *Hex;
    bool Valid;
    // Valid means well-formed DER, Fits that the value also fits int64_t. 00 followed by eight FF
    // is a valid 2^64 - 1 that does not fit.
    bool Fits;
    int64_t Value;
  };
  // The shortest form is the only valid one: 128 needs its 00 because 80 alone is -128, while 0001
  // and FF80 carry a first octet that adds nothing.
  TCase Cases[] = {
      {"00", true, true, 0},
      {"7F", true, true, 127},
      {"0080", true, true, 128},
      {"FF", true, true, -1},
      {"80", true, true, -128},
      {"FF7F", true, true, -129},
      {"7FFFFFFFFFFFFFFF", true, true, INT64_MAX},
      {"8000000000000000", true, true, INT64_MIN},
      {"00FFFFFFFFFFFFFFFF", true, false, 0},
      {"0001", false, false, 0},
      {"FF80", false, false, 0},
      {"", false, false, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Hex);
    TBytes B = H(C.Hex);
    EXPECT_EQ(DerIntegerValid(B), C.Valid);
    int64_t V = 0;
    ASSERT_EQ(DerInteger(B, V), C.Fits);
    if (C.Fits) {
      EXPECT_EQ(V, C.Value);
      TDerWriter W;
      W.AddInteger(V);
      TBytes Out;
      ASSERT_TRUE(W.Finish(Out));
      TBytes Expected = H("02");
      // Values that fit have at most 8 content octets, so the length is a single byte.
      Expected.push_back(static_cast<uint8_t>(B.size()));
      Expected.insert(Expected.end(), B.begin(), B.end());
      EXPECT_EQ(Out, Expected);
    }
  }
  TDerWriter W;
  // Leading zeros are dropped and one is put back when the top bit is set: 00 00 C1 A2 becomes 00
  // C1 A2. Zero itself keeps one octet.
  W.AddUnsignedInteger(H("0000C1A2"));
  W.AddUnsignedInteger(H("00"));
  TBytes Out;
  ASSERT_TRUE(W.Finish(Out));
  EXPECT_EQ(Out, H("0203 00C1A2 0201 00"));
}

TEST(DerPrimitives, BooleansBitStringsAndNull) {
  bool B;
  EXPECT_TRUE(DerBoolean(H("FF"), B) && B);
  EXPECT_TRUE(DerBoolean(H("00"), B) && !B);
  // BER takes any nonzero octet as true; DER allows FF only.
  EXPECT_FALSE(DerBoolean(H("01"), B));
  EXPECT_FALSE(DerBoolean(H("0000"), B));
  EXPECT_FALSE(DerBoolean(TBytes(), B));

  struct TCase {
    const char *Hex;
    bool Ok;
    uint8_t Unused;
    // Counts the octets after the leading unused-bits octet, not single bits.
    size_t Bits;
  };
  // The first octet says how many low bits of the last one are unused, 0 to 7, and those must be
  // zero. 0380 passes, since the low three bits of 80 are clear; 0187 fails, since the lowest bit
  // of 87 is set. With no bits at all the count must be 0.
  TCase Cases[] = {
      {"00", true, 0, 0},    {"0086", true, 0, 1}, {"0187", false, 0, 0}, {"0380", true, 3, 1}, {"0784", false, 0, 0},
      {"08FF", false, 0, 0}, {"01", false, 0, 0},  {"", false, 0, 0},     {"01FE", true, 1, 1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Hex);
    uint8_t Unused;
    std::span<const uint8_t> Bits;
    TBytes Data = H(C.Hex);
    ASSERT_EQ(DerBitString(Data, Unused, Bits), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(Unused, C.Unused);
      EXPECT_EQ(Bits.size(), C.Bits);
    }
  }
  EXPECT_TRUE(DerNull(TBytes()));
  EXPECT_FALSE(DerNull(H("00")));
}

TEST(DerPrimitives, ObjectIdentifiersBothWays) {
  struct TCase {
    const char *Text;
    const char *Hex;
    // False for an arc of 2^64 or more: such an arc can be turned into text but is not accepted
    // back from text.
    bool Within64Bits = true;
  };
  // The first two arcs share one number, 40 * first + second. For 2.999 that is 1079 = 8 * 128 +
  // 55, written 88 37.
  TCase Cases[] = {
      {"1.2.840.113549.1.1.11", "2A864886F70D01010B"},
      {"2.5.29.19", "551D13"},
      {"0.9.2342.19200300.100.1.25", "0992268993F22C640119"},
      {"2.999.3", "883703"},
      {"1.3.6.1.4.1.311.21.7", "2B0601040182371507"},
      {"2.25.329800735698586629295641978511506172918", "6983F09DA7EBCFDEE0C7A1A7B2C0948CC8F9D776", false},
      {"2.100000000000000000000", "8AEBE3D7C5D698C08050", false},
      {"2.18446744073709551616", "82808080808080808050", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    AnsiString Text;
    ASSERT_TRUE(DerOIDToText(H(C.Hex), Text));
    EXPECT_EQ(Text, C.Text);
    if (C.Within64Bits) {
      TBytes Contents;
      ASSERT_TRUE(DerTextToOID(C.Text, Contents));
      EXPECT_EQ(Contents, H(C.Hex));
    }
  }
  // A group starting with 80 is padded with a leading zero, and 2A 86 ends while its last octet
  // still announces another.
  for (const char *Bad : {"80 01", "2A 86", "", "2A 80 01"}) {
    SCOPED_TRACE(Bad);
    AnsiString Text;
    EXPECT_FALSE(DerOIDToText(H(Bad), Text));
  }
  // Text needs at least two arcs, a first arc of 0 to 2, a second below 40 under 0 and 1, no empty
  // or zero-padded arc, and no arc past 64 bits.
  for (const char *Bad : {"1", "3.1", "1.40", "0.40", "1..2", "01.2", "1.2.", "1.x", "", "1.2.18446744073709551616"}) {
    SCOPED_TRACE(Bad);
    TBytes C;
    EXPECT_FALSE(DerTextToOID(Bad, C));
  }
}

TEST(DerPrimitives, TimesInBothForms) {
  struct TCase {
    bool Utc;
    const char *Text;
    bool Ok;
    Word Y = 0, Mo = 0, D = 0, Hh = 0, Mi = 0, S = 0, Ms = 0;
  };
  // Two-digit years 50 to 99 mean 19xx and 00 to 49 mean 20xx. Seconds and the final Z are
  // required, and the date must exist. A fraction may not end in 0 or be empty, so .5 gives 500 ms
  // and .50 is refused.
  TCase Cases[] = {
      {true, "261227210051Z", true, 2026, 12, 27, 21, 0, 51, 0},
      {true, "491231235959Z", true, 2049, 12, 31, 23, 59, 59, 0},
      {true, "500101000000Z", true, 1950, 1, 1, 0, 0, 0, 0},
      {true, "2612272100Z", false},
      {true, "261227210051", false},
      {true, "261227210051+0100", false},
      {true, "260230000000Z", false},
      {true, "261227240000Z", false},
      {true, "2612272100a1Z", false},
      {false, "20501231235959Z", true, 2050, 12, 31, 23, 59, 59, 0},
      {false, "19991231235959.5Z", true, 1999, 12, 31, 23, 59, 59, 500},
      {false, "20240229120000.125Z", true, 2024, 2, 29, 12, 0, 0, 125},
      {false, "20230229120000Z", false},
      {false, "20240101000000.50Z", false},
      {false, "20240101000000.Z", false},
      {false, "20240101000000,5Z", false},
      {false, "202401010000Z", false},
      {false, "20240101000000", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    TDateTime V;
    bool Ok = C.Utc ? DerUTCTime(Ascii(C.Text), V) : DerGeneralizedTime(Ascii(C.Text), V);
    ASSERT_EQ(Ok, C.Ok);
    if (Ok) {
      Word Y, Mo, D, Hh, Mi, S, Ms;
      DecodeDateTime(V, Y, Mo, D, Hh, Mi, S, Ms);
      EXPECT_EQ(Y, C.Y);
      EXPECT_EQ(Mo, C.Mo);
      EXPECT_EQ(D, C.D);
      EXPECT_EQ(Hh, C.Hh);
      EXPECT_EQ(Mi, C.Mi);
      EXPECT_EQ(S, C.S);
      EXPECT_EQ(Ms, C.Ms);
    }
  }
  // The writer picks UTCTime inside 1950..2049 and GeneralizedTime outside.
  TDerWriter W;
  W.AddTime(EncodeDateTime(2049, 12, 31, 23, 59, 59, 0));
  W.AddTime(EncodeDateTime(2050, 1, 1, 0, 0, 0, 0));
  W.AddTime(EncodeDateTime(1949, 6, 1, 0, 0, 0, 0));
  TBytes Out;
  ASSERT_TRUE(W.Finish(Out));
  // Tag 17 with 13 characters for the first date; the other two get tag 18 with 15 characters, as
  // they have four-digit years.
  TBytes Expected = H("170D");
  Expected.insert(Expected.end(), {'4', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'});
  for (const char *G : {"20500101000000Z", "19490601000000Z"}) {
    Expected.push_back(0x18);
    Expected.push_back(15);
    Expected.insert(Expected.end(), G, G + 15);
  }
  EXPECT_EQ(Out, Expected);
}

TEST(DerPrimitives, StringsKeepTheirCharacterSets) {
  struct TCase {
    uint32_t Type;
    TBytes Data;
    bool Ok;
    String Text;
  };
  // The refused UTF-8 rows are an overlong '/', a surrogate, a value above U+10FFFF and a cut
  // sequence. BMPString holds single 16-bit units, so a surrogate pair is refused there, while
  // UniversalString takes the same character as 0001F600. The TeletexString byte E9 reads as
  // U+00E9.
  TCase Cases[] = {
      {asn1::PrintableString, Ascii("Quillonar Test (1) +-.,/:=?'"), true, u"Quillonar Test (1) +-.,/:=?'"},
      {asn1::PrintableString, Ascii("a@b"), false, u""},
      {asn1::PrintableString, Ascii("a*b"), false, u""},
      {asn1::NumericString, Ascii("12 34"), true, u"12 34"},
      {asn1::NumericString, Ascii("12a"), false, u""},
      {asn1::IA5String, Ascii("a@b.example"), true, u"a@b.example"},
      {asn1::IA5String, H("61C3"), false, u""},
      {asn1::VisibleString, Ascii("abc~"), true, u"abc~"},
      {asn1::VisibleString, H("610A"), false, u""},
      {asn1::UTF8String, H("C3A9F09F9880"), true, u"\u00E9\U0001F600"},
      {asn1::UTF8String, H("C0AF"), false, u""},
      {asn1::UTF8String, H("EDA080"), false, u""},
      {asn1::UTF8String, H("F4908080"), false, u""},
      {asn1::UTF8String, H("E282"), false, u""},
      {asn1::BMPString, H("00E90041"), true, u"\u00E9A"},
      {asn1::BMPString, H("00E900"), false, u""},
      {asn1::BMPString, H("D83DDE00"), false, u""},
      {asn1::UniversalString, H("0001F600"), true, u"\U0001F600"},
      {asn1::UniversalString, H("00110000"), false, u""},
      {asn1::UniversalString, H("0000D800"), false, u""},
      {asn1::TeletexString, H("E9"), true, u"\u00E9"},
      {asn1::OctetString, Ascii("abc"), false, u""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Type) + " " + std::to_string(C.Data.size()));
    String Text;
    ASSERT_EQ(DerStringToText(C.Type, C.Data, Text), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(Text, C.Text);
      TBytes Back;
      // Text must turn back into the same bytes under the same type.
      ASSERT_TRUE(DerTextToString(C.Type, Text, Back));
      EXPECT_EQ(Back, C.Data);
    }
  }
  TBytes Out;
  EXPECT_FALSE(DerTextToString(asn1::PrintableString, u"a_b", Out));
  EXPECT_FALSE(DerTextToString(asn1::BMPString, u"\U0001F600", Out));
  EXPECT_FALSE(DerTextToString(asn1::UTF8String, String(1, char16_t(0xD800)), Out));
}

TEST(DerWriter, LengthsArePatchedInTheMinimalForm) {
  // The sizes sit on both sides of each step in the length form: one octet up to 127, 81 xx up to
  // 255, 82 xx xx up to 65535, then 83. Outer elements step earlier: an OCTET STRING of 127 bytes
  // takes 129 with its header, so the element around it already needs 81.
  for (size_t Len : {size_t(0), size_t(127), size_t(128), size_t(255), size_t(256), size_t(65535), size_t(65536)}) {
    SCOPED_TRACE(Len);
    TDerWriter W;
    W.Begin(asn1::SequenceTag);
    W.Begin(asn1::Context(0, true));
    W.AddOctetString(TBytes(Len, 0x5A));
    W.End();
    W.AddNull();
    W.End();
    TBytes Out;
    ASSERT_TRUE(W.Finish(Out));
    // Reading back is enough to prove the lengths minimal, because the reader refuses longer
    // forms.
    TDerReader R(Out);
    TDerReader Seq;
    TDerReader Inner;
    std::span<const uint8_t> Value;
    TDerElement Null;
    ASSERT_TRUE(R.Expect(asn1::SequenceTag, Seq));
    EXPECT_TRUE(R.Empty());
    ASSERT_TRUE(Seq.Expect(asn1::Context(0, true), Inner));
    ASSERT_TRUE(Inner.ReadOctetString(Value));
    EXPECT_EQ(Value.size(), Len);
    ASSERT_TRUE(Seq.Expect(asn1::Universal(asn1::Null), Null));
    EXPECT_TRUE(Seq.Empty());
  }
}

TEST(DerWriter, FailuresAreSticky) {
  {
    TDerWriter W;
    // An End without a Begin fails the writer, and the valid NULL after it must not clear the
    // failure.
    W.End();
    W.AddNull();
    TBytes Out;
    EXPECT_FALSE(W.Finish(Out));
  }
  {
    TDerWriter W;
    W.Begin(asn1::SequenceTag);
    TBytes Out;
    EXPECT_FALSE(W.Finish(Out)) << "an element left open";
  }
  {
    TDerWriter W;
    // Under first arc 1 the second must be below 40.
    W.AddOID("1.40.1");
    W.AddNull();
    TBytes Out;
    EXPECT_FALSE(W.Finish(Out));
  }
  {
    TDerWriter W;
    // The header promises 3 content bytes and 2 follow, so the element would swallow whatever is
    // written next.
    W.AddEncoded(H("0403 6162"));
    TBytes Out;
    EXPECT_FALSE(W.Finish(Out)) << "a truncated element";
  }
  {
    TDerWriter W;
    W.AddString(asn1::PrintableString, u"x@y");
    TBytes Out;
    EXPECT_FALSE(W.Finish(Out));
  }
  {
    TDerWriter W;
    // 81 is 1000 0001; with one unused bit the lowest bit has to be 0.
    W.AddBitString(H("81"), 1);
    TBytes Out;
    EXPECT_FALSE(W.Finish(Out)) << "unused bits set";
  }
}

}  // namespace
}  // namespace qn
