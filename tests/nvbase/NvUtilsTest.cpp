// Collections as comma-separated text, value-object lists, stream lines, text splitting,
// the clock functions and byte conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "nvbase/NvUtils.h"
#include "platform/TimeZone.h"

namespace qn {
namespace {

// The text form is the stored name unchanged, so any trimming or splitting seen in the tests is
// the work of the collection.
class TNameItem : public TNvCollectionItem {
 public:
  String GetAsString() const override { return Name; }
  void SetAsString(const String &Value) override { Name = Value; }
  String Name;
};

TNvCollection::TItemFactory NameItems() {
  return [] { return std::make_unique<TNameItem>(); };
}

TEST(NvCollection, AsStringSplitsTrimsAndJoins) {
  struct TCase {
    const char16_t *Set;
    const char16_t *Get;
    Integer Count;
  };
  // Cutting the first text at its commas gives four pieces: " aes128 ", "\tchacha20\r\n", "" and "
  // sha256 ". The empty one is dropped and the other three are trimmed.
  const TCase Cases[] = {
      {u" aes128 ,\tchacha20\r\n,, sha256 ", u"aes128,chacha20,sha256", 3},
      {u"one", u"one", 1},
      {u"", u"", 0},
      {u" , ,", u"", 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Set));
    TNvCollection List(nullptr, NameItems());
    // The list must hold something first. Setting the text it already has notifies nobody, so the
    // cases that end up empty would otherwise count no change. The handler goes in afterwards, so
    // this call is not counted.
    List.SetAsString(u"placeholder");
    Integer Changes = 0;
    List.SetOnChanged([&](TNvCollection &) { ++Changes; });
    List.SetAsString(C.Set);
    EXPECT_EQ(List.AsString(), C.Get);
    EXPECT_EQ(List.Count(), C.Count);
    // One notification for the whole rebuild.
    EXPECT_EQ(Changes, 1);
  }
}

TEST(NvCollection, SettingTheCurrentTextChangesNothing) {
  TNvCollection List(nullptr, NameItems());
  List.SetAsString(u"a, b");
  // A rebuild would make new items. The list joins "a, b" as "a,b", so the second call sets equal
  // text, and the unchanged address shows that the old item was kept.
  TNvCollectionItem *First = &List.Item(0);
  Integer Changes = 0;
  List.SetOnChanged([&](TNvCollection &) { ++Changes; });
  List.SetAsString(u"a,b");
  EXPECT_EQ(Changes, 0);
  EXPECT_EQ(&List.Item(0), First);
}

class TValue : public TNvPersistent {
 public:
  explicit TValue(Integer V = 0) : Value(V) {}
  std::unique_ptr<TNvPersistent> Clone() const override {
    auto C = std::make_unique<TValue>();
    C->Assign(this);
    return C;
  }
  void Assign(const TNvPersistent *Source) override {
    // The cast yields null for a null source as well as for an unrelated class, so both end in
    // RaiseAssignError. That call must not return, because S is dereferenced right after. A
    // TNarrowValue passes, being derived from TValue.
    const auto *S = dynamic_cast<const TValue *>(Source);
    if (S == nullptr) {
      RaiseAssignError(Source);
    }
    Value = S->Value;
  }
  Integer Value;
};

class TNarrowValue : public TValue {
 public:
  using TValue::TValue;
  // The inherited Clone would build a plain TValue and the copy would lose its class. Assign needs
  // no override, since this class adds no fields.
  std::unique_ptr<TNvPersistent> Clone() const override {
    auto C = std::make_unique<TNarrowValue>();
    C->Assign(this);
    return C;
  }
};

class TOtherValue : public TNvPersistent {
 public:
  std::unique_ptr<TNvPersistent> Clone() const override { return std::make_unique<TOtherValue>(); }
  void Assign(const TNvPersistent *Source) override {
    // There is no data to copy, so only the class is checked.
    if (dynamic_cast<const TOtherValue *>(Source) == nullptr) {
      RaiseAssignError(Source);
    }
  }
};

using TValueList = TNvTypedPersistentList<TValue>;

TEST(NvPersistentList, ItemCheckAssignAndClone) {
  TValueList List;
  EXPECT_EQ(List.Add(std::make_unique<TValue>(1)), 0);
  EXPECT_EQ(List.Add(std::make_unique<TNarrowValue>(2)), 1);
  // Inserting at the front shifts the others up. The values are then 0, 1, 2, each equal to its
  // index, which the copy loop below relies on.
  List.Insert(0, std::make_unique<TValue>(0));
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Item(2).Value, 2);
  try {
    List.Add(std::make_unique<TOtherValue>());
    FAIL() << "an unrelated class was accepted";
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seInvalidObjectClass);
    EXPECT_EQ(E.Message(), u"Invalid object class: TValue expected instead of TOtherValue");
  }
  EXPECT_EQ(List.Count(), 3);

  TValueList Copy;
  // With this item already there, a count of 3 after Assign shows that the old content is
  // replaced; appending would give 4.
  Copy.Add(std::make_unique<TValue>(99));
  Copy.Assign(&List);
  ASSERT_EQ(Copy.Count(), 3);
  for (Integer I = 0; I < 3; ++I) {
    EXPECT_EQ(Copy.Item(I).Value, I);
    // Different addresses show that the items were cloned and not shared between the two lists.
    EXPECT_NE(&Copy.Item(I), &List.Item(I));
  }
  // The narrower item stays of its class in the copy.
  EXPECT_TRUE(typeid(Copy.Item(2)) == typeid(TNarrowValue));
  // Assigning a list to itself must keep its items; clearing the target first would also empty the
  // source.
  Copy.Assign(&Copy);
  EXPECT_EQ(Copy.Count(), 3);
  try {
    Copy.Assign(nullptr);
    FAIL();
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seInvalidInputArgs);
  }
  // Remove returns the index the item had.
  EXPECT_EQ(Copy.Remove(&Copy.Item(1)), 1);
  EXPECT_EQ(Copy.Count(), 2);
  // Both lists hold an item of value 0, yet the lookup fails, because IndexOf compares identity
  // and not value.
  EXPECT_EQ(Copy.IndexOf(&List.Item(0)), -1);
}

TEST(NvPersistent, AssignErrorNamesBothClasses) {
  TValue V;
  TOtherValue O;
  struct TCase {
    const TNvPersistent *Source;
    const char16_t *Message;
  };
  // The message names the source class first and the target second, with "nil" in place of a class
  // for a null source.
  const TCase Cases[] = {{&O, u"Cannot assign a TOtherValue to a TValue"},
                         {nullptr, u"Cannot assign a nil to a TValue"}};
  for (const TCase &C : Cases) {
    try {
      V.Assign(C.Source);
      FAIL();
    } catch (const ENvError &E) {
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seAssignError);
    }
  }
}

TEST(NvStreamInfo, AssignCopiesTheWindow) {
  TNvBytesStream S;
  // The stream is empty, so this window lies beyond its end. Assign copies stream, position and
  // count without checking them against the data.
  TNvStreamInfo A(&S, 5, 10);
  TNvStreamInfo B;
  B.Assign(&A);
  EXPECT_EQ(B.Stream(), &S);
  EXPECT_EQ(B.Position(), 5);
  EXPECT_EQ(B.Count(), 10);
  B.Assign(TNvStreamInfoRec{nullptr, 1, 2});
  EXPECT_EQ(B.Stream(), nullptr);
  EXPECT_EQ(B.Count(), 2);
  // The cast names the pointer overload, as opposed to the one taking a record.
  EXPECT_THROW(B.Assign(static_cast<const TNvStreamInfo *>(nullptr)), ENvError);
}

// A stream whose reads answer at most Limit bytes, as a pipe or socket would.
class TShortReadStream : public TNvBytesStream {
 public:
  TShortReadStream(AnsiStringView Text, Integer Limit) : TNvBytesStream(Text), FLimit(Limit) {}
  // Capping the count makes ReadLine meet line ends at the edge of a read, which a plain memory
  // stream would hardly show.
  Integer Read(void *Buffer, Integer Count) override { return TNvBytesStream::Read(Buffer, std::min(Count, FLimit)); }

 private:
  Integer FLimit;
};

TEST(StreamUtils, ReadLineCases) {
  // A false Result does not by itself mean the end of the data: an empty line gives it too.
  // PositionAfter tells the two apart, since an empty line still consumes its terminator.
  struct TStep {
    bool Result;
    const char16_t *Line;
    Int64 PositionAfter;
  };
  struct TCase {
    const char *Name;
    AnsiString Data;
    Integer ReadLimit;
    Integer MaxLineLength;
    std::vector<TStep> Steps;
  };
  // With a read limit of 3, "ab\r\ncd" arrives as "ab\r" first. The CR ends the line at position
  // 3, and the LF then opens the next read and counts as an empty line, at 4. With a maximum of 3,
  // "abcde\n" gives "abc" and then "de", whose LF is consumed too, at 6.
  const TCase Cases[] = {
      {"CR LF then a last line without terminator",
       "first\r\nsecond",
       1 << 20,
       -1,
       {{true, u"first", 7}, {true, u"second", 13}, {false, u"", 13}}},
      {"empty line", "\nnext\n", 1 << 20, -1, {{false, u"", 1}, {true, u"next", 6}, {false, u"", 6}}},
      {"lone CR and lone LF", "a\rb\nc", 1 << 20, -1, {{true, u"a", 2}, {true, u"b", 4}, {true, u"c", 5}}},
      {"CR ends one read, LF is an empty line",
       "ab\r\ncd",
       3,
       -1,
       {{true, u"ab", 3}, {false, u"", 4}, {true, u"cd", 6}}},
      {"cut at the maximum length", "abcde\nx", 1 << 20, 3, {{true, u"abc", 3}, {true, u"de", 6}, {true, u"x", 7}}},
      {"UTF-8 text",
       "gr\xC3\xBC\xC3\x9F"
       "e\n",
       1 << 20,
       -1,
       {{true, u"gr\u00FC\u00DFe", 8}}},
      {"empty stream", "", 1 << 20, -1, {{false, u"", 0}}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TShortReadStream S(C.Data, C.ReadLimit);
    TStreamUtils U;
    for (const TStep &Step : C.Steps) {
      // The old content must be gone even when ReadLine returns false.
      String Line = u"junk";
      EXPECT_EQ(U.ReadLine(S, Line, C.MaxLineLength), Step.Result);
      EXPECT_EQ(Line, Step.Line);
      // One read may fetch the whole stream, so bytes past the terminator have to be given back:
      // after "first\r\n" the position is 7, not 13.
      EXPECT_EQ(S.Position(), Step.PositionAfter);
    }
  }
}

TEST(StreamUtils, ReadLineLongerThanOneReadChunk) {
  AnsiString Data(40000, 'x');
  Data += "\r\ntail";
  TNvBytesStream S(Data);
  TStreamUtils U;
  String Line;
  ASSERT_TRUE(U.ReadLine(S, Line));
  EXPECT_EQ(Line.size(), 40000u);
  // Getting just "tail" shows that both CR and LF after the long line were consumed.
  ASSERT_TRUE(U.ReadLine(S, Line));
  EXPECT_EQ(Line, u"tail");
}

TEST(StreamUtils, WriteLineWritesTextAndOneLf) {
  // The text goes out as UTF-8, so U+00FC becomes two bytes. An empty text still writes its LF.
  const std::pair<const char16_t *, const char *> Cases[] = {
      {u"", "\n"}, {u"-----BEGIN CERTIFICATE-----", "-----BEGIN CERTIFICATE-----\n"}, {u"\u00FC", "\xC3\xBC\n"}};
  for (const auto &[Text, Bytes] : Cases) {
    TNvBytesStream S;
    TStreamUtils::WriteLine(S, Text);
    EXPECT_EQ(S.Text(), Bytes);
  }
}

TEST(SplitToStrings, Cases) {
  struct TCase {
    const char16_t *Value;
    WideChar Delimiter;
    bool Trim;
    std::vector<String> Pieces;
  };
  // Empty pieces are dropped with and without trimming. Trim only decides whether " b " keeps its
  // blanks and whether a piece of pure white space counts as empty.
  const TCase Cases[] = {
      {u"a, b ,,c", u',', true, {u"a", u"b", u"c"}},
      {u"a, b ,,c", u',', false, {u"a", u" b ", u"c"}},
      {u" \t\r\n ", u',', true, {}},
      {u"", u',', true, {}},
      {u"x;y", u',', true, {u"x;y"}},
      {u";x;", u';', false, {u"x"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Value));
    // The old entry must vanish even where the result has no pieces, so the list is replaced and
    // not extended.
    std::vector<String> List = {u"old"};
    SplitToStrings(&List, C.Value, C.Delimiter, C.Trim);
    EXPECT_EQ(List, C.Pieces);
  }
  try {
    SplitToStrings(nullptr, u"", u',', true);
    FAIL();
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seInvalidInputArgs);
  }
}

// TZone: runs the process in a time zone far from UTC for one test.
class TZone {
 public:
  explicit TZone(const char *Zone) {
    const char *Old = std::getenv("TZ");
    // An unset TZ differs from an empty one, so its presence is remembered apart from its text.
    FHad = Old != nullptr;
    if (FHad) {
      // The text is copied because setenv may invalidate the pointer that getenv returned.
      FOld = Old;
    }
    setenv("TZ", Zone, 1);
    // Makes the C library read the changed variable. TZ belongs to the whole process, so zones
    // must not be switched while other threads use local time.
    tzset();
  }
  ~TZone() {
    if (FHad) {
      setenv("TZ", FOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool FHad = false;
  std::string FOld;
};

TEST(Clock, UnixTimeIsUtcWhateverTheLocalZone) {
  // In POSIX notation the sign is reversed: "JST-9" lies nine hours east of Greenwich, "EST+5"
  // five hours west.
  for (const char *Zone : {"UTC0", "JST-9", "EST+5", "NZST-12"}) {
    SCOPED_TRACE(Zone);
    TZone Z(Zone);
    // The second may change between the calls, so the result is bracketed by two readings. Local
    // time taken for UTC would miss the bracket by hours.
    const auto Before = static_cast<Cardinal>(std::time(nullptr));
    const Cardinal Now = GetUnixTime();
    const auto After = static_cast<Cardinal>(std::time(nullptr));
    EXPECT_GE(Now, Before);
    EXPECT_LE(Now, After);
  }
}

TEST(Clock, UtcOffsetFromTheZoneRules) {
  struct TCase {
    Integer Bias;
    Integer DaylightBias;
    TTimeZoneId Id;
    double Minutes;  // east of Greenwich
  };
  // Bias is in minutes and counts westward. In daylight time DaylightBias is added: 300 - 60 =
  // 240, so the offset is -240. In standard time it is ignored, leaving -300.
  const TCase Cases[] = {
      {-540, 0, TTimeZoneId::Standard, 540},   {300, -60, TTimeZoneId::Daylight, -240},
      {300, -60, TTimeZoneId::Standard, -300}, {-330, 0, TTimeZoneId::Unknown, 330},
      {0, 0, TTimeZoneId::Standard, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Bias);
    TTimeZoneInformation Info;
    Info.Bias = C.Bias;
    Info.DaylightBias = C.DaylightBias;
    SetTimeZoneProvider(std::make_shared<TFixedTimeZoneProvider>(Info, C.Id));
    // The offset is a fraction of a day, 540 minutes being 0.375, hence the factor 1440. Values
    // such as 330/1440 are not exact in binary, so a tolerance is needed.
    EXPECT_NEAR(GetUTCOffset() * 1440.0, C.Minutes, 1e-9);
  }
  // The provider is global, so the fixed one must not stay behind for later tests.
  SetTimeZoneProvider(nullptr);
}

TEST(NvLogger, EventsRunUnderTheLockAndPropagate) {
  TNvLogger Log;
  std::vector<String> Seen;
  Log.LogDebug(u"nobody listens");
  Log.SetOnLogDebug([&](TNvLogger &, const String &M) { Seen.push_back(u"D:" + M); });
  Log.SetOnLogWarning([&](TNvLogger &, const String &) { throw ENvError(TNvErrorCode::seInvalidOperation); });
  Log.SetOnLogError([&](TNvLogger &, const String &M, const std::exception *E) {
    // E is dereferenced without a null check, so LogError must be given an exception here.
    Seen.push_back(u"E:" + M + u":" + Utf8ToString(E->what()));
  });
  Log.LogDebug(u"one");
  Log.LogInformation(u"unassigned");
  EXPECT_THROW(Log.LogWarning(u"w"), ENvError);
  const EConvertError Failure("bad");
  Log.LogError(u"two", &Failure);
  // The lock was released by the failing event.
  Log.LogDebug(u"three");
  // The messages logged without a handler leave no entry.
  EXPECT_EQ(Seen, (std::vector<String>{u"D:one", u"E:two:bad", u"D:three"}));
}

TEST(BitConverter, HostByteOrderRoundTrips) {
  EXPECT_TRUE(BitConverter::IsLittleEndian);
  EXPECT_EQ(BitConverter::GetBytes<Word>(0x1234), (TBytes{0x34, 0x12}));
  EXPECT_EQ(BitConverter::GetBytes<Cardinal>(0x01020304u), (TBytes{4, 3, 2, 1}));
  const TBytes D = BitConverter::GetBytes<double>(1.5);
  EXPECT_EQ(D.size(), 8u);
  EXPECT_EQ(BitConverter::ToDouble(D, 0), 1.5);
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(1.0), 0x3FF0000000000000LL);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(0x4000000000000000LL), 2.0);
  // Bytes are read lowest first. FF FE at 0 is 0xFEFF, that is 65279, or -257 when signed. FF FF
  // FF 7F at 2 is 0x7FFFFFFF, and 00 00 00 80 at 6 is 0x80000000. The eight bytes from 2 join
  // these two and end exactly at the last byte.
  const TBytes B = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80};
  EXPECT_EQ(BitConverter::ToInt16(B, 0), -257);
  EXPECT_EQ(BitConverter::ToUInt16(B, 0), 0xFEFF);
  EXPECT_EQ(BitConverter::ToInt32(B, 2), 0x7FFFFFFF);
  EXPECT_EQ(BitConverter::ToUInt32(B, 6), 0x80000000u);
  EXPECT_EQ(BitConverter::ToInt64(B.data(), 2), static_cast<Int64>(0x800000007FFFFFFFULL));
  EXPECT_EQ(BitConverter::ToSingle(BitConverter::GetBytes<float>(-2.25f), 0), -2.25f);
}

}  // namespace
}  // namespace qn
