/*
 * Tests the encoding objects: which requests share one object, how text and bytes convert, and
 * which errors come out. Whole-value conversions are compared with literal bytes, while ranged
 * ones write into a prefilled array so that stray writes show. In the ranged calls character
 * positions start at 1 and byte positions at 0. Unicode, UTF-8, ASCII and the iconv code pages are
 * covered in turn, then Convert and the bare base class.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/Encoding.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

TBytes B(std::initializer_list<uint8_t> L) { return TBytes(L); }
// Builds text from raw UTF-16 units, which allows lone surrogates that a string literal cannot
// spell.
String Units(std::initializer_list<char16_t> L) { return String(L); }

// Compares pointers, not behaviour: asking for a code page by number must give the very object
// that the named accessor returns.
TEST(Encoding, SharedObjectsAndSpecialCodePages) {
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  // The process code page is UTF-8, so Default and ANSI are the UTF8 object.
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());
  EXPECT_EQ(Encoding::ANSI(), Encoding::Default());
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte());
  EXPECT_FALSE(Encoding::UTF8()->IsSingleByte());
  EXPECT_FALSE(Encoding::Unicode()->IsSingleByte());

  Encoding *Cp1252 = Encoding::GetEncoding(1252);
  ASSERT_NE(dynamic_cast<CodePageEncoding *>(Cp1252), nullptr);
  EXPECT_EQ(Encoding::GetEncoding(1252), Cp1252);
  EXPECT_TRUE(Cp1252->IsSingleByte());
  EXPECT_FALSE(Encoding::GetEncoding(932)->IsSingleByte());
}

TEST(Encoding, CodePageCacheIsSafeUnderConcurrentFirstRequests) {
  std::vector<Encoding *> Seen(16, nullptr);
  std::vector<std::thread> Threads;
  for (size_t I = 0; I < Seen.size(); ++I) {
    // Odd threads ask for 1251 and even ones for 866, so both first requests are raced. Each
    // thread writes only its own slot of a vector sized beforehand, so the results need no lock.
    Threads.emplace_back([&, I] { Seen[I] = Encoding::GetEncoding(I % 2 ? 1251 : 866); });
  }
  for (auto &T : Threads) {
    T.join();
  }
  for (size_t I = 0; I < Seen.size(); ++I) {
    // Slots 0 and 1 stand for the two code pages; every other slot must match the one of its
    // parity.
    EXPECT_EQ(Seen[I], Seen[I % 2]);
  }
  EXPECT_NE(Seen[0], Seen[1]);
}

TEST(Encoding, Utf16ByteOrders) {
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(u"AB"), B({0x00, 0x41, 0x00, 0x42}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideString(B({0x00, 0x41, 0x00, 0x42})), u"AB");
  EXPECT_EQ(Encoding::Unicode()->GetBytes(u"AB"), B({0x41, 0x00, 0x42, 0x00}));
  EXPECT_EQ(Encoding::Unicode()->GetWideString(B({0x41, 0x00, 0x42, 0x00, 0x43})), u"AB");  // odd byte ignored
  EXPECT_EQ(Encoding::Unicode()->GetWideString(B({0x41, 0x00}), 1, 0), u"");
  // 8-bit text is widened from UTF-8 first.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes("\xC3\xA9"), B({0x00, 0xE9}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetAnsiString(B({0x00, 0xE9})), "\xC3\xA9");
  // Five units need 10 bytes, while five bytes hold only 2 whole units.
  EXPECT_EQ(Encoding::Unicode()->GetMaxByteCount(5), 10);
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(5), 2);

  // Ranged forms write into the caller's array at ByteIndex, from 1-based CharIndex.
  TBytes Out(6, 0xEE);
  // Takes 'y' and 'z' and writes four bytes from index 1; the 0xEE at both ends proves that
  // nothing else was touched.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(u"xyz", 2, 2, Out, 1), 4);
  EXPECT_EQ(Out, B({0xEE, 0x00, 'y', 0x00, 'z', 0xEE}));
  EXPECT_EQ(Encoding::Unicode()->GetBytes(u"xyz", 1, 0, Out, 0), 0);
  // Position 3 with count 2 would need a fourth character.
  EXPECT_THROW(Encoding::Unicode()->GetBytes(u"xyz", 3, 2, Out, 0), EArgumentOutOfRangeException);
  // Three characters need 6 bytes, but only 5 remain from index 1.
  EXPECT_THROW(Encoding::Unicode()->GetBytes(u"xyz", 1, 3, Out, 1), Exception);  // no room
  EXPECT_THROW(Encoding::Unicode()->GetWideString(Out, 4, 4), EArgumentOutOfRangeException);
}

TEST(Encoding, Utf8ReplacesInvalidInputBothWays) {
  Encoding *U = Encoding::UTF8();
  // 0xC3 needs a continuation byte and 0x28 is not one, so only the first is replaced and the
  // parenthesis survives.
  EXPECT_EQ(U->GetWideString(B({0xC3, 0x28})), u"\uFFFD(");
  // An unpaired surrogate has no UTF-8 form, so U+FFFD is written in its place as three bytes.
  EXPECT_EQ(U->GetBytes(Units({0xD800})), B({0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(U->GetWideString(B({0xEF, 0xBB, 0xBF, 'a'})), u"\uFEFFa");  // a byte-order mark is a character
  EXPECT_EQ(U->GetAnsiString(B({'a', 0xFF})), "a\xEF\xBF\xBD");
  EXPECT_EQ(U->GetWideString(B({'a', 'b', 'c'}), 1, 2), u"bc");
  EXPECT_EQ(U->GetBytes("ok\xFF"), B({'o', 'k', 0xEF, 0xBF, 0xBD}));
  // Three bytes per unit is the worst case: a surrogate pair takes four bytes for two units.
  EXPECT_EQ(U->GetMaxByteCount(4), 12);

  TBytes One(1, 0);
  try {
    // The character needs two bytes and the array has one. The error must come before any write,
    // which the check on One below confirms.
    U->GetBytes(u"\u00E9", 1, 1, One, 0);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "Invalid buffer length");
  }
  EXPECT_EQ(One, B({0}));  // nothing written
  TBytes Room(4, 0);
  EXPECT_EQ(U->GetBytes(u"a\u00E9", 2, 1, Room, 1), 2);
  EXPECT_EQ(Room, B({0, 0xC3, 0xA9, 0}));
  // The text widens to two units, so position 2 is 'z' and not the second byte of the accented
  // letter.
  EXPECT_EQ(U->GetBytes("\xC3\xA9z", 2, 1, Room, 3), 1);  // positions count UTF-16 units of the widened text
  EXPECT_EQ(Room[3], 'z');
}

TEST(Encoding, EmptyTextGivesEmptyBytesEverywhere) {
  // 50220 is included because it uses shift sequences; empty text must not produce even those.
  for (Encoding *E : {Encoding::Default(), Encoding::ASCII(), Encoding::Unicode(), Encoding::BigEndianUnicode(),
                      Encoding::UTF8(), Encoding::GetEncoding(1252), Encoding::GetEncoding(50220)}) {
    EXPECT_TRUE(E->GetBytes(u"").empty());
    EXPECT_TRUE(E->GetBytes("").empty());
    EXPECT_EQ(E->GetWideString(TBytes()), u"");
    EXPECT_EQ(E->GetAnsiString(TBytes()), "");
  }
}

TEST(Encoding, AsciiConvertsAsTheProcessCodePage) {
  // Characters beyond 7 bits are not replaced: the bytes are taken as they are.
  EXPECT_EQ(Encoding::ASCII()->GetBytes("\xC3\xA9"), B({0xC3, 0xA9}));
  EXPECT_EQ(Encoding::ASCII()->GetWideString(B({0xC3, 0xA9})), u"\u00E9");
  EXPECT_EQ(Encoding::ASCII()->GetBytes(u"\u00E9"), B({0xC3, 0xA9}));
  TBytes Out(2, 0);
  EXPECT_EQ(Encoding::ASCII()->GetBytes("abc", 2, 2, Out, 0), 2);
  EXPECT_EQ(Out, B({'b', 'c'}));
}

// Each row is converted both ways. U+1F600 is a surrogate pair that becomes one four-byte sequence
// in 54936, and 932 covers a two-byte character.
TEST(Encoding, CodePagesThroughIconv) {
  struct Case {
    Cardinal CodePage;
    String Text;
    TBytes Bytes;
  } Cases[] = {
      {1252, u"\u20AC\u00E9", {0x80, 0xE9}},
      {1251, u"\u0416", {0xC6}},
      {866, u"\u0416", {0x86}},
      {28591, u"\u00FF", {0xFF}},
      {932, u"\u3042", {0x82, 0xA0}},
      {54936, u"\U0001F600", {0x94, 0x39, 0xFC, 0x36}},
      {50220, u"a\u3042", {'a', 0x1B, '$', 'B', 0x24, 0x22, 0x1B, '(', 'B'}},  // shift state closed
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.CodePage);
    Encoding *E = Encoding::GetEncoding(C.CodePage);
    EXPECT_EQ(E->GetBytes(C.Text), C.Bytes);
    EXPECT_EQ(E->GetWideString(C.Bytes), C.Text);
    // GetAnsiString yields UTF-8, whatever code page the bytes were in.
    EXPECT_EQ(E->GetAnsiString(C.Bytes), StringToUtf8(C.Text));
  }
  Encoding *Cp1252 = Encoding::GetEncoding(1252);
  // What the code page lacks becomes "?"; invalid bytes become U+FFFD.
  EXPECT_EQ(Cp1252->GetBytes(u"a\u0416\U0001F600b"), B({'a', '?', '?', 'b'}));
  EXPECT_EQ(Cp1252->GetBytes(Units({'x', 0xDC00})), B({'x', '?'}));
  // 0x82 is a lead byte cut off by the end of the input.
  EXPECT_EQ(Encoding::GetEncoding(932)->GetWideString(B({'a', 0x82})), u"a\uFFFD");
  // Decoding resumes right after the bad byte, so 'b' is kept.
  EXPECT_EQ(Encoding::GetEncoding(20932)->GetWideString(B({0xFF, 'b'})), u"\uFFFDb");
  // The three UTF-8 bytes are widened to the euro sign first, which is the single byte 0x80 here.
  EXPECT_EQ(Cp1252->GetBytes("\xE2\x82\xAC"), B({0x80}));

  TBytes Out(3, 0);
  EXPECT_EQ(Cp1252->GetBytes(u"x\u00E9y", 2, 2, Out, 1), 2);
  EXPECT_EQ(Out, B({0, 0xE9, 'y'}));
  // Four characters need four bytes and Out has three; here the failure is an EOSError, unlike the
  // UTF-16 case.
  EXPECT_THROW(Cp1252->GetBytes(u"abcd", 1, 4, Out, 0), EOSError);  // too little room
  EXPECT_EQ(Cp1252->GetBytes(u"abcd", 1, 0, Out, 0), 0);
}

TEST(Encoding, UnknownCodePageRaisesTheSystemError) {
  // An unknown number still yields an object. The error appears only when a conversion is tried,
  // and empty text still succeeds.
  Encoding *E = Encoding::GetEncoding(4242);
  EXPECT_THROW(E->GetBytes(u"a"), EOSError);
  EXPECT_THROW(E->GetWideString(B({'a'})), EOSError);
  EXPECT_TRUE(E->GetBytes(u"").empty());
}

TEST(Encoding, ConvertReencodesOrCopies) {
  TBytes Latin = {'x', 0xE9, 0x80};
  // Index 1 and count 2 skip the 'x'. In 1252 the remaining bytes are an accented e and the euro
  // sign, which take two and three bytes in UTF-8.
  EXPECT_EQ(Encoding::Convert(Encoding::GetEncoding(1252), Encoding::UTF8(), Latin, 1, 2),
            B({0xC3, 0xA9, 0xE2, 0x82, 0xAC}));
  // 0xE9 0x80 is not valid UTF-8, so a decode and re-encode would have put replacement characters
  // here.
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), Latin, 1, 2), B({0xE9, 0x80}));  // copied as is
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::BigEndianUnicode(), B({'h', 'i'})), B({0, 'h', 0, 'i'}));
}

// A subclass that provides none of the conversions.
class TBareEncoding : public Encoding {};

// The base class can be instantiated, so a missing conversion shows up as EAbstractError at run
// time and not when compiling. The size estimates do have a default, one byte per character.
TEST(Encoding, BaseConversionsAreAbstract) {
  TBareEncoding E;
  EXPECT_THROW(E.GetBytes(u"a"), EAbstractError);
  EXPECT_THROW(E.GetWideString(TBytes{1}), EAbstractError);
  EXPECT_EQ(E.GetMaxByteCount(3), 3);
  EXPECT_EQ(E.GetMaxCharCount(3), 3);
}

}  // namespace
}  // namespace qn
