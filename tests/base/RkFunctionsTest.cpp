#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/RkFunctions.h"
#include "runtime/SyncObjs.h"

namespace qn {
namespace {

String Units(std::initializer_list<char16_t> L) { return String(L); }

TEST(HashString, MatchesPublishedLookup3Vectors) {
  // The state starts at 0xdeadbeef + 4 * bytes + InitVal, the published hash adds bytes once:
  // an InitVal of -3 * bytes gives the published function, whose test vectors are known.
  const char *Text = "Four score and seven years ago";  // 30 bytes
  String S;
  for (size_t I = 0; I < 30; I += 2) {
    S.push_back(static_cast<char16_t>(uint8_t(Text[I]) | uint8_t(Text[I + 1]) << 8));
  }
  EXPECT_EQ(HashString(S, 0u - 90u), 0x17770551u);
  EXPECT_EQ(HashString(S, 1u - 90u), 0xcd628161u);
  EXPECT_EQ(HashString(u"", 0), 0xdeadbeefu);
  EXPECT_EQ(HashString(u"", 0xdeadbeef), 0xbd5b7ddeu);
}

TEST(HashString, AgreesWithAnIndependentImplementation) {
  // Values from a separate byte-wise implementation of the same definition (UTF-16LE bytes,
  // state 0xdeadbeef + 4 * bytes + InitVal); 6 and 7 code units end at and past a block.
  struct Case {
    String S;
    Cardinal Init;
    Cardinal Hash;
  } Cases[] = {
      {u"a", 0, 0xcb4ea349u},
      {u"password", 0, 0xae5ca827u},
      {u"abcdef", 7, 0x3aa74a67u},
      {u"abcdefg", 7, 0x3fe01f31u},
      {u"\u00E9\U0001F600", 0, 0xa27108f1u},
      {u"Quillonar secret 0123456789", 12345, 0xe419197cu},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.S));
    EXPECT_EQ(HashString(C.S, C.Init), C.Hash);
  }
}

TEST(Utf8Buffers, DropTheLastWholeCharacterWhenTheTextFillsTheBuffer) {
  struct Case {
    const char *Name;
    String Source;
    Cardinal Max;
    Cardinal Result;
    AnsiString Written;  // up to and without the terminator
  } Cases[] = {
      {"fits with room", u"ab", 3, 3, "ab"},
      {"a and e-acute fill 3 bytes", u"a\u00E9", 3, 2, "a"},
      {"ascii fills", u"abc", 3, 3, "ab"},
      {"euro fills", u"x\u20AC", 4, 2, "x"},
      {"too small", u"abcd", 3, 0, ""},
      {"empty", u"", 1, 1, ""},
      {"lone surrogate", Units({0xD800}), 4, 4, "\xEF\xBF\xBD"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    char Buf[16];
    std::memset(Buf, 0x7F, sizeof Buf);
    Cardinal R = UnicodeToUtf8Buf(Buf, C.Max, C.Source.data(), static_cast<Cardinal>(C.Source.size()));
    EXPECT_EQ(R, C.Result);
    if (R > 0) {
      EXPECT_EQ(AnsiString(Buf, R - 1), C.Written);
      EXPECT_EQ(Buf[R - 1], '\0');
    }
  }
  const String Pair = u"a\U0001F600";
  EXPECT_EQ(UnicodeToUtf8Buf(nullptr, 0, Pair.data(), 3), 5u);  // size only
  EXPECT_EQ(UnicodeToUtf8Buf(nullptr, 0, nullptr, 3), 0u);
}

TEST(Utf8Buffers, Utf16SideDropsAWholeSurrogatePair) {
  WideChar Buf[8];
  const AnsiString Smile = "a\xF0\x9F\x98\x80";  // a + one pair
  EXPECT_EQ(Utf8ToUnicodeBuf(Buf, 4, Smile.data(), 5), 4u);
  EXPECT_EQ(String(Buf, 3), u"a\U0001F600");
  EXPECT_EQ(Utf8ToUnicodeBuf(Buf, 3, Smile.data(), 5), 2u);  // fills exactly: the pair goes
  EXPECT_EQ(Buf[0], u'a');
  EXPECT_EQ(Buf[1], 0);
  EXPECT_EQ(Utf8ToUnicodeBuf(Buf, 2, Smile.data(), 5), 0u);
  EXPECT_EQ(Utf8ToUnicodeBuf(Buf, 0, Smile.data(), 5), 3u);
  EXPECT_EQ(Utf8ToUnicodeBuf(nullptr, 9, Smile.data(), 5), 3u);
  EXPECT_EQ(Utf8ToUnicodeBuf(Buf, 8, "ab", 2), 3u);
  EXPECT_EQ(Utf8ToUnicodeBuf(Buf, 2, "ab", 2), 2u);  // "b" dropped
  EXPECT_EQ(Buf[1], 0);
  EXPECT_EQ(Utf8ToUnicodeBuf(Buf, 8, "\xC3\x28", 2), 3u);
  EXPECT_EQ(String(Buf, 2), u"\uFFFD(");
}

// A character-at-a-time UTF-8 form of UTF-16 text (an unpaired surrogate is U+FFFD).
std::string ReferenceUtf8(const String &S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    char32_t C = S[I];
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] < 0xE000) {
      C = 0x10000 + ((C - 0xD800) << 10) + (S[++I] - 0xDC00);
    } else if (C >= 0xD800 && C < 0xE000) {
      C = 0xFFFD;
    }
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

TEST(Utf8Runs, AsciiRunsOfEveryLengthAroundOtherCharacters) {
  // The ASCII runs are taken several units at a time: a character that is not ASCII at
  // every place of texts of every length up to past two blocks must come out as alone.
  const std::vector<String> Others = {Units({0x7F}),           Units({0x80}),   Units({0xE9}),  Units({0x20AC}),
                                      Units({0xD83D, 0xDE00}), Units({0xD800}), Units({0xDC00})};
  for (size_t Len = 0; Len <= 19; ++Len) {
    for (const String &Other : Others) {
      for (size_t At = 0; At <= Len; ++At) {
        String S;
        for (size_t I = 0; I < Len; ++I) {
          S += static_cast<char16_t>(u'a' + I % 26);
        }
        S.insert(At, Other);
        const std::string Expected = ReferenceUtf8(S);
        SCOPED_TRACE(testing::Message() << "length " << Len << " at " << At << " unit " << int(Other[0]));
        ASSERT_EQ(Utf8ByteCount(S.data(), S.size()), Expected.size());
        std::string Bytes(Expected.size(), '\0');
        ASSERT_EQ(Utf8Encode(S.data(), S.size(), reinterpret_cast<uint8_t *>(Bytes.data())), Expected.size());
        ASSERT_EQ(Bytes, Expected);
        // Back: the units of the well-formed text (an unpaired surrogate came out as U+FFFD).
        const auto *B = reinterpret_cast<const uint8_t *>(Expected.data());
        String Back(Expected.size(), u'\0');
        Back.resize(Utf8Decode(B, Expected.size(), Back.data()));
        ASSERT_EQ(Utf16UnitCount(B, Expected.size()), Back.size());
        ASSERT_EQ(ReferenceUtf8(Back), Expected);
        if (Other[0] < 0xD800 || Other.size() == 2) {
          ASSERT_EQ(Back, S);
        }
      }
    }
  }
  // Bytes that are not UTF-8 inside and after ASCII runs count as one replacement each.
  const std::string Broken = std::string(9, 'x') + "\xFF" + std::string(8, 'y') + "\xC3";
  EXPECT_EQ(Utf16UnitCount(reinterpret_cast<const uint8_t *>(Broken.data()), Broken.size()), 19u);
}

TEST(Utf8Strings, ReplaceInvalidInput) {
  EXPECT_EQ(Utf8ToWideStr("\xEF\xBB\xBFx\xE2\x82"), u"\uFEFFx\uFFFD");
  EXPECT_EQ(UnicodeToUtf8Str(Units({u'a', 0xDC00, 0xD83D, 0xDE00})), "a\xEF\xBF\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(AnsiToUtf8Str("ok\xFF"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToAnsiStr("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(Utf8ToWideStr(""), u"");
}

TEST(Utf8TailLength, CountsAnIncompleteLastSequence) {
  struct Case {
    AnsiString Bytes;
    Integer Tail;
  } Cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\xE2\x82", 2},
      {"a\xE2\x82\xAC", 0},
      {"\xE2", 1},
      {"\xF0\x9F\x98", 3},
      {"\xF0\x9F\x98\x80", 0},
      {"\xC3", 1},
      {"\x80\x80\x80", 0},               // only continuation bytes
      {"\xFC\x80\x80\x80\x80", 5},       // a six-byte lead, one short
      {"a\x80\x80\x80\x80\x80\x80", 0},  // the search stops after six bytes
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(BytesToHex(TBytes(C.Bytes.begin(), C.Bytes.end())).size());
    EXPECT_EQ(GetUtf8TailLength(C.Bytes.data(), static_cast<Integer>(C.Bytes.size())), C.Tail);
  }
}

TEST(GetUtf32Char, DecodesPairsAndRejectsBrokenOnes) {
  Integer Len = 0;
  const String S = u"a\U0001F600";
  EXPECT_EQ(GetUtf32Char(S, 1, Len), 'a');
  EXPECT_EQ(Len, 1);
  EXPECT_EQ(GetUtf32Char(S, 2, Len), 0x1F600);
  EXPECT_EQ(Len, 2);
  struct Case {
    String S;
    Integer Index;
    const char *Message;
  } Cases[] = {
      {u"ab", 0, "String index out of range (0).  Must be >= 1 and <= 2"},
      {u"ab", 3, "String index out of range (3).  Must be >= 1 and <= 2"},
      {Units({0xD800}), 1,
       "High surrogate char without a following low surrogate char at index: 1. Check that the string is "
       "encoded properly"},
      {Units({u'x', 0xD800, u'y'}), 2,
       "High surrogate char without a following low surrogate char at index: 2. Check that the string is "
       "encoded properly"},
      {Units({0xDE00}), 1,
       "Low surrogate char without a preceding high surrogate char at index: 1. Check that the string is "
       "encoded properly"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Message);
    try {
      GetUtf32Char(C.S, C.Index, Len);
      ADD_FAILURE() << "no error";
    } catch (const EArgumentOutOfRangeException &E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
}

TEST(SwapBytes16, SwapsUnitsAndLeavesAnOddByte) {
  uint8_t B[5] = {1, 2, 3, 4, 5};
  SwapBytes16(B, 5);
  EXPECT_EQ(TBytes(B, B + 5), (TBytes{2, 1, 4, 3, 5}));
  uint8_t D[5] = {};
  CopySwapBytes16(B, D, 5);
  EXPECT_EQ(TBytes(D, D + 5), (TBytes{1, 2, 3, 4, 5}));
}

TEST(Hex, ConvertsBothWays) {
  EXPECT_EQ(BytesToHex({0x00, 0xAB, 0x7F, 0xFF}), u"00ab7fff");
  EXPECT_EQ(BytesToHex({}), u"");
  EXPECT_EQ(BytesToHexDelimited({0xAA, 0xBB}, u":-"), u"aa:bb");
  EXPECT_EQ(BytesToHexDelimited({}, u":"), u"");
  try {
    BytesToHexDelimited({1}, u"");
    ADD_FAILURE();
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "Invalid input arguments");
  }
  struct Case {
    String Text;
    TBytes Bytes;
  } Cases[] = {
      {u"abc", {0x0A, 0xBC}},
      {u"a1zz33", {0xA1, 0x00, 0x00}},
      {u"G1", {0x01}},
      {u"00FFfe", {0x00, 0xFF, 0xFE}},
      {u"z12", {0x00, 0x00}},  // an odd first character outside the range stops at once
      {u"", {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(HexToBytes(C.Text), C.Bytes);
  }
}

TEST(StrToUInt64, ParsesTheRunTimeIntegerForms) {
  struct Case {
    String Text;
    bool Ok;
    UInt64 Value;
  } Cases[] = {
      {u"0", true, 0},
      {u"  42", true, 42},
      {u"+7", true, 7},
      {u"-0", true, 0},
      {u"-1", false, 0},
      {u"18446744073709551615", true, UINT64_MAX},
      {u"18446744073709551616", false, 0},
      {u"$ff", true, 255},
      {u"x1F", true, 31},
      {u"0XfF", true, 255},
      {u"$FFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {u"$10000000000000000", false, 0},
      {u"", false, 0},
      {u"0x", false, 0},
      {u"12 ", false, 0},
      {u"1a", false, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    UInt64 V = 99;
    EXPECT_EQ(TryStrToUInt64(C.Text, V), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(V, C.Value);
      EXPECT_EQ(StrToUInt64(C.Text), C.Value);
    }
  }
  try {
    StrToUInt64(u"1a");
    ADD_FAILURE();
  } catch (const EConvertError &E) {
    EXPECT_STREQ(E.what(), "''1a'' is not a valid integer value");
  }
  EXPECT_EQ(CompareUInt64(UINT64_MAX, 1), 1);
  EXPECT_EQ(CompareUInt64(1, UINT64_MAX), -1);
  EXPECT_EQ(CompareUInt64(5, 5), 0);
}

TEST(SmallHelpers, DivisorsTicksPowersAndTokens) {
  EXPECT_EQ(GetMaxDivisor(100, 30), 25);
  EXPECT_EQ(GetMaxDivisor(100, 25), 25);
  EXPECT_EQ(GetMaxDivisor(7, 5), 1);
  EXPECT_EQ(GetMaxDivisor(1000, 1000), 1000);
  EXPECT_EQ(GetMaxDivisor(42, 100), 42);
  EXPECT_EQ(GetTickInterval(0xFFFFFFFFu - 15, 16), 32u);
  EXPECT_EQ(Power10(0), 1.0);
  EXPECT_EQ(Power10(18), 1e18);
  EXPECT_DOUBLE_EQ(Power10(40), 1e40);
  EXPECT_EQ(TwoDigitText(7), u"07");
  EXPECT_EQ(TwoDigitText(42), u"42");
  String S = u"key=value=more";
  EXPECT_EQ(CutFirstToken(S, u"="), u"key");
  EXPECT_EQ(S, u"value=more");
  EXPECT_EQ(GetFirstToken(S, u"="), u"value");
  EXPECT_EQ(CutFirstToken(S, u";"), u"value=more");
  EXPECT_EQ(S, u"");
}

TEST(ModulePath, NamesTheFileHoldingThisCode) {
  String Folder = GetModuleFolder();
  ASSERT_FALSE(Folder.empty());
  EXPECT_EQ(Folder.back(), u'/');
  EXPECT_EQ(GetModuleFileNameOnly(), u"base_unit_tests");
}

TEST(Guid, ParsesTheBracedFormOnly) {
  TGUID G;
  ASSERT_TRUE(TryStrToGuid(u"{00112233-4455-6677-8899-AaBbCcDdEeFf}", G));
  EXPECT_EQ(G.D1, 0x00112233u);
  EXPECT_EQ(G.D2, 0x4455);
  EXPECT_EQ(G.D3, 0x6677);
  EXPECT_EQ(TBytes(G.D4, G.D4 + 8), (TBytes{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  TGUID Same = G;
  EXPECT_TRUE(IsEqualGuid(G, Same));
  Same.D4[7] ^= 1;
  EXPECT_FALSE(IsEqualGuid(G, Same));
  for (const char16_t *Bad :
       {u"00112233-4455-6677-8899-AABBCCDDEEFF", u"{00112233-4455-6677-8899-AABBCCDDEEF}",
        u"{00112233-4455-6677-8899-AABBCCDDEEFG}", u"{00112233+4455-6677-8899-AABBCCDDEEFF}", u""}) {
    SCOPED_TRACE(StringToUtf8(Bad));
    EXPECT_FALSE(TryStrToGuid(Bad, G));
    EXPECT_TRUE(IsEqualGuid(G, TGUID{}));
  }
}

TEST(CreateSyncEvent, MakesAManualResetEvent) {
  std::unique_ptr<TEvent> Set = CreateSyncEvent(true);
  EXPECT_EQ(Set->WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(Set->WaitFor(0), TWaitResult::wrSignaled);  // manual reset: stays signalled
  Set->ResetEvent();
  EXPECT_EQ(Set->WaitFor(0), TWaitResult::wrTimeout);

  std::unique_ptr<TEvent> Clear = CreateSyncEvent(false);
  EXPECT_EQ(Clear->WaitFor(0), TWaitResult::wrTimeout);
  std::thread Setter([&] { Clear->SetEvent(); });
  EXPECT_EQ(Clear->WaitFor(10000), TWaitResult::wrSignaled);
  Setter.join();
}

}  // namespace
}  // namespace qn
