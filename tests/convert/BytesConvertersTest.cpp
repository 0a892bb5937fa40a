/*
 * Checks the converters whose source is a byte string in one of four layouts: plain or with a
 * length word in front, each either inline or on the string heap. TByteValue lays out the source
 * for a chosen TForm, and its Info method ties that source, its length and its heap to a
 * destination. A test then sets offsets, runs the converter for that form and compares the status,
 * the returned lengths and the stored bytes. Fixed-size targets take the raw bytes if the length
 * matches, while text, byte and blob targets accept other lengths within the destination's room.
 * Source and heap destination share one heap, because an info carries a single heap pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "convert/support/ConverterTestSupport.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using test::TBlobCell;
using test::TDestBuffer;
using test::THeapCell;
using test::TVariantCell;
using Bytes = std::vector<Byte>;

constexpr auto OK = TConvertStatus::csSuccess;
constexpr auto BadLength = TConvertStatus::csInvalidBinaryValue;
// Stands in the expected byte lists for a position the converter must leave alone; at the end of a
// list it shows that nothing was written past the value.
constexpr Byte M = TDestBuffer::Marker;

// The order matters: the values index the name table in FormName and the arrays of converters in
// the tests below, so those have to change along with it.
enum class TForm : uint8_t { Plain, Var, Ext, ExtVar };

// TByteValue: bytes held as one of the four byte kinds, the plain ones one byte into an
// aligned buffer as in a packed record.
class TByteValue {
 public:
  TByteValue(TForm Form, const Bytes &Data) : FForm(Form), FCell(FHeap) {
    Bytes Image;
    if (Form == TForm::Var || Form == TForm::ExtVar) {
      // The length word counts the data without itself and is stored low byte first, so three
      // bytes of data start with 03 00.
      const auto N = static_cast<Word>(Data.size());
      Image = {static_cast<Byte>(N & 0xFF), static_cast<Byte>(N >> 8)};
    }
    Image.insert(Image.end(), Data.begin(), Data.end());
    if (Form == TForm::Ext || Form == TForm::ExtVar) {
      FCell.SetBytes(Image.data(), Image.size());
    } else if (!Image.empty()) {
      // Data and length word together must fit in the 299 bytes behind the first byte of FStore.
      // An empty image is skipped, since the data pointer of an empty vector may be null.
      std::memcpy(FStore + 1, Image.data(), Image.size());
    }
    FLen = static_cast<Integer>(Data.size());
  }
  // The result points into this object and its heap, so the TByteValue has to outlive it.
  // Converters may change the info, which is why the tests ask for a new one before reusing a
  // source.
  TConvertInfo Info(void *Dest, Integer DestLen, bool Ignore) {
    TConvertInfo C = test::Info(Source(), Dest, DestLen, Ignore);
    C.SourceLen = FForm == TForm::Plain || FForm == TForm::Ext ? FLen : -99;  // ignored by the variable kinds
    C.StringHeap = &FHeap;
    return C;
  }
  // For the heap forms this is the address of the slot that holds the buffer pointer, not the
  // buffer itself.
  void *Source() { return FForm == TForm::Ext || FForm == TForm::ExtVar ? FCell.Slot() : FStore + 1; }
  const Byte *Buffer() const { return FCell.Buffer(); }
  // Heap destinations are built on this heap as well, because the converter reaches both sides
  // through the one StringHeap in the info.
  TStringHeap &Heap() { return FHeap; }

 private:
  TForm FForm;
  // Has to stay declared before FCell: members are built in this order and destroyed in reverse,
  // so the heap exists for as long as the cell that uses it.
  TStringHeap FHeap;
  THeapCell FCell;
  Integer FLen;
  alignas(8) Byte FStore[300] = {};
};

const char *FormName(TForm F) {
  static const char *const Names[] = {"Bytes", "VarBytes", "ExtBytes", "ExtVarBytes"};
  return Names[static_cast<int>(F)];
}

TEST(BytesConverters, FixedSizeTargetsTakeTheStoredBytes) {
  struct Case {
    TConvertProcedure Converter;
    TForm Form;
    Bytes Source;
    bool Ignore;
    TConvertStatus Status;
    Bytes Dest;  // the first bytes of the destination afterwards
  };
  // A wrong length without Ignore leaves the numeric targets untouched. With Ignore the bytes that
  // fit are copied: three source bytes leave the fourth marker in place, and five are cut to four.
  // A negative date behaves differently, as it is stored even without Ignore and replaced by the
  // default with it.
  const Case Cases[] = {
      {&TDataConverters::BytesToInt32, TForm::Plain, {1, 2, 3, 4}, false, OK, {1, 2, 3, 4, M}},
      {&TDataConverters::BytesToInt32, TForm::Plain, {1, 2, 3}, false, BadLength, {M, M, M, M}},
      {&TDataConverters::BytesToInt32, TForm::Plain, {1, 2, 3}, true, BadLength, {1, 2, 3, M}},
      {&TDataConverters::BytesToInt32, TForm::Plain, {1, 2, 3, 4, 5}, true, BadLength, {1, 2, 3, 4, M}},
      {&TDataConverters::BytesToInt32, TForm::Plain, {}, true, BadLength, {M, M, M, M}},
      {&TDataConverters::VarBytesToUInt16, TForm::Var, {7, 8}, false, OK, {7, 8, M}},
      {&TDataConverters::ExtBytesToInt8, TForm::Ext, {9}, false, OK, {9, M}},
      {&TDataConverters::ExtVarBytesToFloat,
       TForm::ExtVar,
       {1, 2, 3, 4, 5, 6, 7, 8},
       false,
       OK,
       {1, 2, 3, 4, 5, 6, 7, 8, M}},
      {&TDataConverters::ExtVarBytesToFloat, TForm::ExtVar, {1, 2}, false, BadLength, {M, M}},
      // Bool: written on every path; false for a rejected length without Ignore.
      {&TDataConverters::BytesToBool, TForm::Plain, {0, 1}, false, OK, {0xFF, 0xFF, M}},
      {&TDataConverters::BytesToBool, TForm::Plain, {0, 0}, false, OK, {0, 0, M}},
      {&TDataConverters::BytesToBool, TForm::Plain, {7}, false, BadLength, {0, 0, M}},
      {&TDataConverters::VarBytesToBool, TForm::Var, {7}, true, BadLength, {0xFF, 0xFF, M}},
      // Dates and times: only the sign is checked.
      {&TDataConverters::BytesToDate,
       TForm::Plain,
       {0xFF, 0xFF, 0xFF, 0xFF},
       false,
       TConvertStatus::csInvalidDateTimeValue,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {&TDataConverters::BytesToDate,
       TForm::Plain,
       {0xFF, 0xFF, 0xFF, 0xFF},
       true,
       TConvertStatus::csInvalidDateTimeValue,
       {0x5A, 0x95, 0x0A, 0x00}},  // 693594
      {&TDataConverters::BytesToDate, TForm::Plain, {0, 0, 0, 0}, false, OK, {0, 0, 0, 0}},
      {&TDataConverters::VarBytesToTime,
       TForm::Var,
       {0xFF, 0xFF, 0xFF, 0xFF},
       true,
       TConvertStatus::csInvalidDateTimeValue,
       {0, 0, 0, 0}},
      {&TDataConverters::BytesToTime, TForm::Plain, {1, 2, 3}, false, BadLength, {M, M, M, M}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << FormName(C.Form) << " of " << C.Source.size() << " bytes, ignore " << C.Ignore);
    TByteValue Source(C.Form, C.Source);
    TDestBuffer Dest;
    // The 99 is a value no fixed-size target needs. Finding it unchanged afterwards shows that
    // these converters do not report a length through DestLen.
    TConvertInfo Info = Source.Info(Dest.Bytes, 99, C.Ignore);
    const TConvertInfo Before = Info;
    EXPECT_EQ(C.Converter(Info), C.Status);
    EXPECT_EQ(Bytes(Dest.Bytes, Dest.Bytes + C.Dest.size()), C.Dest);
    EXPECT_EQ(Info.SourceLen, Before.SourceLen);
    EXPECT_EQ(Info.DestLen, 99);
  }
}

TEST(BytesConverters, DateTimesAndTimeStampsAreChecked) {
  const auto DoubleBytes = [](double V) {
    Bytes B(8);
    std::memcpy(B.data(), &V, 8);
    return B;
  };
  const auto StampBytes = [](const TSQLTimeStamp &S) {
    Bytes B(sizeof(S));
    std::memcpy(B.data(), &S, sizeof(S));
    return B;
  };
  // This is the default date 693594 from the table above, multiplied by the 86400000 milliseconds
  // of a day.
  const double Default = 59926521600000.0;
  struct Case {
    TConvertProcedure Converter;
    Bytes Source;
    bool Ignore;
    TConvertStatus Status;
  };
  // dtDateTime: a negative value is refused; with Ignore any failure leaves the default.
  {
    const Case Cases[] = {
        {&TDataConverters::BytesToDateTime, DoubleBytes(Default + 1000), false, OK},
        {&TDataConverters::BytesToDateTime, DoubleBytes(-1.0), false, TConvertStatus::csInvalidDateTimeValue},
        {&TDataConverters::BytesToDateTime, DoubleBytes(-1.0), true, TConvertStatus::csInvalidDateTimeValue},
        {&TDataConverters::BytesToDateTime, Bytes(7, 1), true, BadLength},
    };
    for (const auto &C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Source.size() << " " << C.Ignore);
      TByteValue Source(TForm::Plain, C.Source);
      TDestBuffer Dest;
      TConvertInfo Info = Source.Info(Dest.Bytes, 0, C.Ignore);
      EXPECT_EQ(C.Converter(Info), C.Status);
      // The -1.0 fits because the one failing row without Ignore has that source, and a refused
      // negative value is still stored. A row with a wrong length and no Ignore would need another
      // expectation.
      const double Expected = C.Status == OK ? Default + 1000 : (C.Ignore ? Default : -1.0);
      EXPECT_EQ(Dest.As<double>(), Expected);
    }
  }
  // Time stamps: invalid records are not written without Ignore, replaced by
  // 1899-12-30 with it; a wrong length reports itself either way.
  const TSQLTimeStamp April31 = {2021, 4, 31, 0, 0, 0, 0};
  // Differs from the stamp above in its day: April has no 31st, although 31 is within the general
  // range for days.
  const TSQLTimeStamp Valid = {2021, 4, 30, 23, 59, 59, 5};
  const TSQLTimeStamp Substitute = {1899, 12, 30, 0, 0, 0, 0};
  struct StampCase {
    TForm Form;
    Bytes Source;
    bool Ignore;
    TConvertStatus Status;
    const TSQLTimeStamp *Written;  // null: nothing written
  };
  const StampCase Stamps[] = {
      {TForm::Plain, Bytes(16, 0), false, OK, nullptr},
      {TForm::Plain, StampBytes(Valid), false, OK, &Valid},
      {TForm::Plain, StampBytes(April31), false, TConvertStatus::csInvalidSQLTimeStampValue, nullptr},
      {TForm::Plain, StampBytes(April31), true, TConvertStatus::csInvalidSQLTimeStampValue, &Substitute},
      {TForm::Var, StampBytes(April31), false, TConvertStatus::csInvalidSQLTimeStampValue, nullptr},
      {TForm::Ext, Bytes(15, 0), false, BadLength, nullptr},
      {TForm::ExtVar, Bytes(15, 0), true, BadLength, nullptr},
  };
  for (const auto &C : Stamps) {
    SCOPED_TRACE(testing::Message() << FormName(C.Form) << " " << C.Source.size() << " " << C.Ignore);
    TByteValue Source(C.Form, C.Source);
    TDestBuffer Dest;
    TConvertInfo Info = Source.Info(Dest.Bytes, 0, C.Ignore);
    const TConvertProcedure Converters[] = {
        &TDataConverters::BytesToSQLTimeStamp, &TDataConverters::VarBytesToSQLTimeStamp,
        &TDataConverters::ExtBytesToSQLTimeStamp, &TDataConverters::ExtVarBytesToSQLTimeStamp};
    EXPECT_EQ(Converters[static_cast<int>(C.Form)](Info), C.Status);
    // This test has to come first. The row of 16 zero bytes also has a null Written, yet its
    // record is stored, so the later branches would judge it wrongly.
    if (C.Source == Bytes(16, 0)) {
      EXPECT_EQ(Dest.As<TSQLTimeStamp>(), TSQLTimeStamp{});
    } else if (C.Written != nullptr) {
      EXPECT_EQ(Dest.As<TSQLTimeStamp>(), *C.Written);
    } else if (C.Ignore) {
      // 15 zero bytes: the zero record passes the check and is written.
      EXPECT_EQ(Dest.As<TSQLTimeStamp>(), TSQLTimeStamp{});
    } else {
      EXPECT_TRUE(Dest.Untouched(0, 16));
    }
  }
  // The offset form checks the zone minute too.
  TSQLTimeStampOffset Zoned = {2021, 4, 30, 1, 2, 3, 0, 2, 75};
  // The offset record is the 16-byte time stamp followed by a zone hour and a zone minute, 20
  // bytes in all. Here the date and time are valid and the minute 75 alone is out of range.
  Bytes ZonedBytes(20);
  std::memcpy(ZonedBytes.data(), &Zoned, 20);
  TByteValue Source(TForm::Plain, ZonedBytes);
  TDestBuffer Dest;
  TConvertInfo Info = Source.Info(Dest.Bytes, 0, true);
  EXPECT_EQ(TDataConverters::BytesToSQLTimeStampOffset(Info), TConvertStatus::csInvalidSQLTimeStampValue);
  // With Ignore just the zone minute is reset to 0. The date, the time and the zone hour 2 stay,
  // unlike the plain time stamp, which is replaced as a whole.
  Zoned.TimeZoneMinute = 0;
  EXPECT_EQ(Dest.As<TSQLTimeStampOffset>(), Zoned);
}

TEST(BytesConverters, ExtSourcesOfDatesLeaveTheBufferInSource) {
  TByteValue Source(TForm::Ext, {1, 0, 0, 0});
  TDestBuffer Dest;
  TConvertInfo Info = Source.Info(Dest.Bytes, 0, false);
  EXPECT_EQ(TDataConverters::ExtBytesToDate(Info), OK);
  // The converter has moved Source from the slot to the heap buffer. Such an info no longer
  // describes the original source, so a new one is made before the next call.
  EXPECT_EQ(Info.Source, Source.Buffer());
  EXPECT_EQ(Dest.As<Integer>(), 1);

  TByteValue VarSource(TForm::ExtVar, {2, 0, 0, 0});
  Info = VarSource.Info(Dest.Bytes, 0, false);
  EXPECT_EQ(TDataConverters::ExtVarBytesToTime(Info), OK);
  // For the variable form this is the start of the buffer, where the length word lies, not the
  // first data byte.
  EXPECT_EQ(Info.Source, VarSource.Buffer());
  EXPECT_EQ(Dest.As<Integer>(), 2);

  Info = Source.Info(Dest.Bytes, 0, false);
  EXPECT_EQ(TDataConverters::ExtBytesToInt32(Info), OK);
  // The integer converter leaves Source at the slot, so the change above belongs to the date and
  // time targets.
  EXPECT_EQ(Info.Source, Source.Source());
}

TEST(BytesConverters, TextTargetsTakeTheBytesAsCharacters) {
  struct Case {
    TConvertProcedure Converter;
    TForm Form;
    Bytes Source;
    // Both count characters of the target. In the last row the wide offset 1 skips the two bytes
    // 0x41 0x04, leaving "x" and "y": SourceLen comes back as 2, and the room of 1 keeps just "x".
    Integer SourceOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    const char16_t *Text;  // null: nothing written
    Integer SourceLen, DestLen_;
  };
  // Zeros are dropped from the end of plain and heap bytes alone, so 'A', 0, 'B', 0 keeps its
  // inner zero and gives three characters. With an odd byte count the last wide character gets a
  // zero high byte: 'A', 0, 'B' becomes "AB". The variable kinds keep a trailing zero pair as a
  // character of its own.
  const Case Cases[] = {
      // dtBytes drops trailing zeros; the variable kinds keep every byte.
      {&TDataConverters::BytesToAStr, TForm::Plain, {'A', 'B', 0, 0}, 0, 10, false, OK, u"AB", 2, 2},
      {&TDataConverters::VarBytesToAStr, TForm::Var, {'A', 'B', 0, 0}, 0, 10, false, OK, u"AB\0\0", 4, 4},
      {&TDataConverters::ExtBytesToExtAStr, TForm::Ext, {'A', 0, 'B', 0}, 0, 10, false, OK, u"A\0B", 3, 3},
      {&TDataConverters::BytesToAStr, TForm::Plain, {0, 0}, 0, 10, false, OK, u"", 0, 0},
      // From SourceOffset, cut to the room.
      {&TDataConverters::BytesToAStr,
       TForm::Plain,
       {'a', 'b', 'c', 'd', 'e'},
       1,
       3,
       false,
       TConvertStatus::csStringTruncated,
       nullptr,
       4,
       3},
      {&TDataConverters::ExtVarBytesToAStr,
       TForm::ExtVar,
       {'a', 'b', 'c', 'd', 'e'},
       1,
       3,
       true,
       TConvertStatus::csStringTruncated,
       u"bcd",
       4,
       3},
      // UTF-16: byte pairs, low byte first.
      {&TDataConverters::BytesToWStr, TForm::Plain, {'A', 0, 'B'}, 0, 10, false, OK, u"AB", 2, 2},
      {&TDataConverters::BytesToWStr, TForm::Plain, {'A', 0, 0}, 0, 10, false, OK, u"A", 1, 1},
      {&TDataConverters::BytesToExtWStr, TForm::Plain, {'A', 0, 0, 0}, 0, 10, false, OK, u"A", 1, 1},
      {&TDataConverters::BytesToWStr, TForm::Plain, {0}, 0, 10, false, OK, u"", 0, 0},
      {&TDataConverters::VarBytesToWStr, TForm::Var, {'A', 0, 0, 0}, 0, 10, false, OK, u"A\0", 2, 2},
      {&TDataConverters::ExtVarBytesToExtWStr, TForm::ExtVar, {'A', 0, 'B'}, 0, 10, false, OK, u"AB", 2, 2},
      {&TDataConverters::ExtBytesToWStr,
       TForm::Ext,
       {0x41, 0x04, 'x', 0, 'y', 0},
       1,
       1,
       true,
       TConvertStatus::csStringTruncated,
       u"x",
       2,
       1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << FormName(C.Form) << " " << C.Source.size() << " offset " << C.SourceOffset);
    // Character width is worked out from the converter, not stored in the row. A new row with
    // another wide converter must be added to this list, or its output is compared as single
    // bytes; the same goes for the heap targets in Ext below.
    const bool Wide = C.Converter == &TDataConverters::BytesToWStr || C.Converter == &TDataConverters::BytesToExtWStr ||
                      C.Converter == &TDataConverters::VarBytesToWStr ||
                      C.Converter == &TDataConverters::ExtVarBytesToExtWStr ||
                      C.Converter == &TDataConverters::ExtBytesToWStr;
    const bool Ext = C.Converter == &TDataConverters::ExtBytesToExtAStr ||
                     C.Converter == &TDataConverters::BytesToExtWStr ||
                     C.Converter == &TDataConverters::ExtVarBytesToExtWStr;
    TByteValue Source(C.Form, C.Source);
    TDestBuffer Dest;
    THeapCell Heap(Source.Heap());
    TConvertInfo Info = Source.Info(Ext ? Heap.Slot() : Dest.Bytes, C.DestLen, C.Ignore);
    Info.SourceOffset = C.SourceOffset;
    EXPECT_EQ(C.Converter(Info), C.Status);
    EXPECT_EQ(Info.SourceLen, C.SourceLen);
    EXPECT_EQ(Info.DestLen, C.DestLen_);
    if (C.Text == nullptr) {
      EXPECT_TRUE(Dest.Untouched());
      continue;
    }
    // The explicit length keeps zero characters inside the text, which building from the pointer
    // alone would cut off.
    const String Expected(C.Text, static_cast<size_t>(C.DestLen_));
    const Byte *Out = Ext ? Heap.Buffer() : Dest.Bytes;
    ASSERT_NE(Out, nullptr);
    if (Wide) {
      // One unit longer than the text, so that the copy includes the terminator and the comparison
      // checks it too.
      String Got(Expected.size() + 1, u'?');
      std::memcpy(Got.data(), Out, 2 * Got.size());
      EXPECT_EQ(Got, Expected + u'\0');
    } else {
      AnsiString Got(reinterpret_cast<const char *>(Out), Expected.size() + 1);
      EXPECT_EQ(Got, StringToUtf8(Expected) + '\0');
    }
  }
}

TEST(BytesConverters, ByteTargets) {
  // Too long: nothing written without Ignore, the part that fits with it.
  for (const bool Ignore : {false, true}) {
    TByteValue Source(TForm::Plain, {1, 2, 3, 4, 5, 6});
    TDestBuffer Dest;
    TConvertInfo Info = Source.Info(Dest.Bytes, 4, Ignore);
    EXPECT_EQ(TDataConverters::BytesToBytes(Info), TConvertStatus::csBinaryTruncated);
    // SourceLen reports all six bytes even when four or none were stored, so a caller can see how
    // much there was.
    EXPECT_EQ(Info.SourceLen, 6);
    EXPECT_EQ(Info.DestLen, 4);
    EXPECT_EQ(Bytes(Dest.Bytes, Dest.Bytes + 5), Ignore ? Bytes({1, 2, 3, 4, M}) : Bytes({M, M, M, M, M}));
  }
  // A length word of DestOffset + count; the data behind DestOffset.
  {
    TByteValue Source(TForm::Var, {7, 8, 9});
    TDestBuffer Dest;
    TConvertInfo Info = Source.Info(Dest.Bytes, 10, false);
    Info.DestOffset = 2;
    EXPECT_EQ(TDataConverters::VarBytesToVarBytes(Info), OK);
    EXPECT_EQ(Dest.As<Word>(), 5);
    // The two markers are the gap left by DestOffset: the converter does not write it, yet it
    // counts in the length word, 2 + 3 = 5.
    EXPECT_EQ(Bytes(Dest.Bytes + 2, Dest.Bytes + 8), Bytes({M, M, 7, 8, 9, M}));
    EXPECT_EQ(Info.SourceLen, 3);
    EXPECT_EQ(Info.DestLen, 5);
  }
  // A heap destination is replaced, keeping the old buffer's first DestOffset data bytes.
  {
    TByteValue Source(TForm::Plain, {7, 8, 9});
    THeapCell Cell(Source.Heap());
    // A heap image with its length word of 4 in front. The write keeps "ab" and adds 8 and 9, as
    // SourceOffset skips the 7; the new length is 2 + 2, so it happens to be 4 again.
    const Byte Old[] = {4, 0, 'a', 'b', 'c', 'd'};
    Cell.SetBytes(Old, sizeof(Old));
    TConvertInfo Info = Source.Info(Cell.Slot(), 10, false);
    Info.DestOffset = 2;
    Info.SourceOffset = 1;
    EXPECT_EQ(TDataConverters::BytesToExtVarBytes(Info), OK);
    EXPECT_EQ(Bytes(Cell.Buffer(), Cell.Buffer() + 6), Bytes({4, 0, 'a', 'b', 8, 9}));
    EXPECT_EQ(Info.DestLen, 4);
    EXPECT_EQ(Info.SourceLen, 2);
  }
  {
    TByteValue Source(TForm::ExtVar, {7, 8, 9});
    THeapCell Cell(Source.Heap());
    TConvertInfo Info = Source.Info(Cell.Slot(), 10, false);
    EXPECT_EQ(TDataConverters::ExtVarBytesToExtBytes(Info), OK);
    // The source's length word is not carried over: the data starts at the first byte of the new
    // buffer.
    EXPECT_EQ(Bytes(Cell.Buffer(), Cell.Buffer() + 3), Bytes({7, 8, 9}));
    EXPECT_EQ(Info.DestLen, 3);
  }
}

TEST(BytesConverters, VariantBlobAndGuidTargets) {
  for (const TForm Form : {TForm::Plain, TForm::Var, TForm::Ext, TForm::ExtVar}) {
    SCOPED_TRACE(FormName(Form));
    // The three arrays are indexed by the form, so their order has to follow TForm.
    const TConvertProcedure ToVariant[] = {&TDataConverters::BytesToVariant, &TDataConverters::VarBytesToVariant,
                                           &TDataConverters::ExtBytesToVariant, &TDataConverters::ExtVarBytesToVariant};
    const TConvertProcedure ToBlob[] = {&TDataConverters::BytesToBlob, &TDataConverters::VarBytesToBlob,
                                        &TDataConverters::ExtBytesToBlob, &TDataConverters::ExtVarBytesToBlob};
    const TConvertProcedure ToGuid[] = {&TDataConverters::BytesToGuid, &TDataConverters::VarBytesToGuid,
                                        &TDataConverters::ExtBytesToGuid, &TDataConverters::ExtVarBytesToGuid};
    const int F = static_cast<int>(Form);
    TByteValue Source(Form,
                      {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});

    TVariantCell Var;
    TConvertInfo Info = Source.Info(Var.Slot(), 0, false);
    // Three of the sixteen bytes remain, which gives a zero-based array with the high bound 2.
    Info.SourceOffset = 13;
    EXPECT_EQ(ToVariant[F](Info), OK);
    EXPECT_EQ(Info.SourceLen, 3);
    ASSERT_EQ(Var.Value().VarType(), varArray | varByte);
    EXPECT_EQ(VarArrayHighBound(Var.Value(), 1), 2);
    EXPECT_EQ(Var.Value().Array()->Bytes, Bytes({0xDD, 0xEE, 0xFF}));
    Info = Source.Info(Var.Slot(), 0, false);
    // An offset at the very end still produces an array, an empty one with the high bound -1, and
    // counts as success.
    Info.SourceOffset = 16;
    EXPECT_EQ(ToVariant[F](Info), OK);
    EXPECT_EQ(VarArrayHighBound(Var.Value(), 1), -1);

    // A blob is cleared by a write at 0; a DestLen of 0 sets no limit.
    TBlobCell Blob;
    Blob.Blob().Write(0, 20, "xxxxxxxxxxxxxxxxxxxx");
    Info = Source.Info(Blob.Slot(), 0, false);
    Info.SourceOffset = 14;
    EXPECT_EQ(ToBlob[F](Info), OK);
    EXPECT_EQ(Blob.Bytes(), "\xEE\xFF");
    EXPECT_EQ(Info.DestLen, 2);
    // A new info is needed because the call before set DestLen to 2. The limit of 3 now applies,
    // and sixteen bytes do not fit.
    Info = Source.Info(Blob.Slot(), 3, false);
    EXPECT_EQ(ToBlob[F](Info), TConvertStatus::csBinaryTruncated);

    // The bytes in their stored order, no group swapped.
    TDestBuffer Dest;
    // The text has 38 characters: 32 hex digits, four dashes and two braces. The comparison takes
    // 39 to include the terminator behind DestLen.
    Info = Source.Info(Dest.Bytes, 38, false);
    EXPECT_EQ(ToGuid[F](Info), OK);
    EXPECT_EQ(Dest.Ansi(0, 39), AnsiString("{00112233-4455-6677-8899-AABBCCDDEEFF}", 39));
    EXPECT_EQ(Info.SourceLen, 38);
    EXPECT_EQ(Info.DestLen, 38);
  }
  TByteValue Short(TForm::Var, Bytes(15, 1));
  TDestBuffer Dest;
  TConvertInfo Info = Short.Info(Dest.Bytes, 38, false);
  EXPECT_EQ(TDataConverters::VarBytesToGuid(Info), TConvertStatus::csInvalidGUIDValue);
  EXPECT_TRUE(Dest.Untouched());
  // The variable form ignored the -99 put in by Info and reported the length read from the length
  // word.
  EXPECT_EQ(Info.SourceLen, 15);
  Info = Short.Info(Dest.Bytes, 38, true);
  // With Ignore a wrong length counts as success here, unlike the fixed-size targets, which still
  // report it. The result is the all-zero GUID, with none of the 15 source bytes used.
  EXPECT_EQ(TDataConverters::VarBytesToGuid(Info), OK);
  EXPECT_EQ(Dest.Ansi(0, 38), "{00000000-0000-0000-0000-000000000000}");
}

}  // namespace
}  // namespace qn
