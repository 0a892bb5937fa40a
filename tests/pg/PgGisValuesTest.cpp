// PostGIS values in the PostgreSQL client: the registry's converters between a geometry and
// each kind it is read as and written from, the variant adapter, the text and binary
// codecs, and geometries as attributes of composite rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "convert/ConverterManager.h"
#include "gis/PgGisGeometry.h"
#include "pg/PgBinaryConverter.h"
#include "pg/PgClasses.h"
#include "pg/PgDataConverters.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgRow.h"
#include "pg/PgTextConverter.h"
#include "pg/support/MemoryVio.h"
#include "rowstore/Blob.h"
#include "rowstore/StringHeap.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Takes PostGIS geometries through the places where the PostgreSQL client handles them. The
// registry's converters move a geometry to and from text, bytes, blobs and variants; the adapter
// turns a variant into a geometry; the text and binary codecs read and write it on a connection;
// and composite rows store it as an attribute. One line string, given here as EWKT and below in
// hexadecimal, serves as input in some tests and as expected answer in others. Geometries are
// reference counted, and much of the checking concerns who releases them.
constexpr const char *Line = "SRID=4326;LINESTRING(0 0,1.5 2)";
// The same geometry as Line in hexadecimal EWKB, the form in which the server sends a column as
// text.
constexpr const char16_t *LineHex =
    u"0102000020E61000000200000000000000000000000000000000000000000000000000F83F0000000000000040";

// TSlot: a record slot holding the handle of a shared object, released at the end.
struct TSlot {
  // Takes over the one reference that comes with a new object, so a test that builds a slot must
  // not release the object itself. As in a record, the slot's bytes are the pointer, and
  // converters receive the address of those bytes.
  explicit TSlot(TSharedObject *Obj) : Object(Obj) { std::memcpy(Bytes, &Obj, sizeof(Obj)); }
  ~TSlot() { Object->Release(); }
  TSlot(const TSlot &) = delete;
  TSlot &operator=(const TSlot &) = delete;
  TSharedObject *Object;
  Byte Bytes[sizeof(void *)];
};

// Returns an empty string when nothing was raised, so comparing with a message also fails if the
// expected error did not come.
std::string Caught(const std::function<void()> &Run) {
  try {
    Run();
  } catch (const Exception &E) {
    return StringToUtf8(E.Message());
  }
  return "";
}

const TOnDemandConverter &Converter(Word From, Word To) {
  const TOnDemandConverter *C = PgConverterManager().DetectOnDemandConverter(From, To);
  EXPECT_NE(C, nullptr) << From << " -> " << To;
  static const TOnDemandConverter *None = nullptr;
  return C != nullptr ? *C : *None;
}

TEST(PgGisConverters, EveryKindHasBothDirectionsOneAgainstTheOther) {
  for (const Word Kind : {dtAStr, dtExtAStr, dtWStr, dtExtWStr, dtBytes, dtExtBytes, dtVarBytes, dtExtVarBytes,
                          dtVariant, dtMemo, dtWideMemo, dtBlob}) {
    SCOPED_TRACE(Kind);
    const TOnDemandConverter &Out = Converter(dtPgGis, Kind);
    const TOnDemandConverter &In = Converter(Kind, dtPgGis);
    // The two entries mirror each other: reading a geometry as a kind is the same function as
    // writing that kind from a geometry. Changing one side of a pair therefore means changing the
    // other.
    EXPECT_EQ(Out.GetDataConverter(), In.PutDataConverter());
    EXPECT_EQ(Out.PutDataConverter(), In.GetDataConverter());
    // The eight string and byte kinds carry a function that works out their length; variants,
    // memos and blobs have none.
    const bool Sized = Kind != dtVariant && Kind != dtMemo && Kind != dtWideMemo && Kind != dtBlob;
    EXPECT_EQ(Out.CalcLength() != nullptr, Sized);
  }
}

TEST(PgGisConverters, TextAndBytesComeFromTheOffsetWithTheTruncationRule) {
  TSlot Slot(new TPgGisGeometry(Utf8ToString(Line)));
  const std::string Text = Line;
  const auto Len = static_cast<Integer>(Text.size());
  // The text has 31 characters. From source offset 20 there remain 11, and written at offset 3
  // they end at 3 + 11 = 14, the result length. From source offset 10 with destination offset 2
  // and length 12, ten bytes fit while 21 remain. Byte kinds report csBinaryTruncated where text
  // kinds report csStringTruncated.
  const struct {
    Word Kind;
    Integer SourceOffset, DestOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    std::string Written;  // from DestOffset on
    Integer ResultLen, Remaining;
  } Cases[] = {
      {dtAStr, 0, 0, 40, false, TConvertStatus::csSuccess, Text, Len, Len},
      {dtAStr, 0, 0, 10, false, TConvertStatus::csStringTruncated, "", 10, Len},
      {dtAStr, 0, 0, 10, true, TConvertStatus::csStringTruncated, Text.substr(0, 10), 10, Len},
      {dtAStr, 10, 0, 10, true, TConvertStatus::csStringTruncated, Text.substr(10, 10), 10, Len - 10},
      {dtAStr, 20, 3, 40, false, TConvertStatus::csSuccess, Text.substr(20), 3 + Len - 20, Len - 20},
      {dtWStr, 0, 0, 40, false, TConvertStatus::csSuccess, Text, Len, Len},
      {dtWStr, 25, 0, 4, true, TConvertStatus::csStringTruncated, Text.substr(25, 4), 4, Len - 25},
      {dtBytes, 0, 0, 40, false, TConvertStatus::csSuccess, Text, Len, Len},
      {dtBytes, 0, 0, 8, false, TConvertStatus::csBinaryTruncated, "", 8, Len},
      {dtBytes, 10, 2, 12, true, TConvertStatus::csBinaryTruncated, Text.substr(10, 10), 12, Len - 10},
      {dtVarBytes, 5, 0, 40, false, TConvertStatus::csSuccess, Text.substr(5), Len - 5, Len - 5},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Kind << " from " << C.SourceOffset << " at " << C.DestOffset << " in "
                                    << C.DestLen);
    Byte Dest[128];
    // The marks show later whether anything was written behind the end of the data.
    std::memset(Dest, '#', sizeof Dest);
    TConvertInfo CI;
    CI.Source = Slot.Bytes;
    CI.SourceOffset = C.SourceOffset;
    CI.Dest = Dest;
    CI.DestOffset = C.DestOffset;
    CI.DestLen = C.DestLen;
    CI.IgnoreConvertErrors = C.Ignore;
    EXPECT_EQ(Converter(dtPgGis, C.Kind).GetDataConverter()(CI), C.Status);
    // SourceLen returns what is left of the text from the source offset, not the number of
    // characters written.
    EXPECT_EQ(CI.SourceLen, C.Remaining);
    EXPECT_EQ(CI.DestLen, C.ResultLen);
    // A truncation that is not ignored gives no content to compare, so the row ends with its
    // status and lengths.
    if (C.Status != TConvertStatus::csSuccess && !C.Ignore) {
      continue;
    }
    std::string Got;
    switch (C.Kind) {
      case dtAStr:
        Got = reinterpret_cast<const char *>(Dest) + C.DestOffset;
        break;
      case dtWStr:
        // For wide text the offsets and lengths count characters, not bytes, so the offset is
        // added after the cast.
        Got = StringToUtf8(reinterpret_cast<const WideChar *>(Dest) + C.DestOffset);
        break;
      case dtBytes:
        // DestLen includes the offset, so the number of bytes written is the difference of the
        // two.
        Got.assign(reinterpret_cast<const char *>(Dest) + C.DestOffset, static_cast<size_t>(CI.DestLen - C.DestOffset));
        EXPECT_EQ(Dest[CI.DestLen], '#') << "no terminator behind bytes";
        break;
      default: {
        // A variable byte value starts with its length in a Word, and the data follow from the
        // third byte. DestLen leaves this prefix out: from source offset 5 both it and the prefix
        // are 31 - 5 = 26.
        Word Length = 0;
        std::memcpy(&Length, Dest, sizeof Length);
        EXPECT_EQ(Length, static_cast<Word>(CI.DestLen));
        Got.assign(reinterpret_cast<const char *>(Dest) + 2, Length);
        break;
      }
    }
    EXPECT_EQ(Got, C.Written);
  }
}

TEST(PgGisConverters, KindsKeptOutsideTheRecordAndTextBlobs) {
  TSlot Slot(new TPgGisGeometry(Utf8ToString(Line)));
  const std::string Text = Line;
  TStringHeap Heap;
  for (const Word Kind : {dtExtAStr, dtExtWStr, dtExtBytes, dtExtVarBytes}) {
    SCOPED_TRACE(Kind);
    // For these kinds the record holds only a pointer. Dest is the address of this variable, and
    // the converter stores there the address of a buffer it takes from the string heap.
    void *Buffer = nullptr;
    TConvertInfo CI;
    CI.StringHeap = &Heap;
    CI.Source = Slot.Bytes;
    // Skips "SRID", so the text in the buffer must begin with "=4326;".
    CI.SourceOffset = 4;
    CI.Dest = &Buffer;
    CI.DestLen = 100;
    EXPECT_EQ(Converter(dtPgGis, Kind).GetDataConverter()(CI), TConvertStatus::csSuccess);
    ASSERT_NE(Buffer, nullptr);
    const auto *Bytes = static_cast<const char *>(Buffer);
    std::string Got;
    if (Kind == dtExtWStr) {
      Got = StringToUtf8(static_cast<const WideChar *>(Buffer));
    } else if (Kind == dtExtVarBytes) {
      Word Length = 0;
      std::memcpy(&Length, Bytes, sizeof Length);
      Got.assign(Bytes + 2, Length);
    } else {
      // Narrow text and plain bytes are both measured by the DestLen handed back, here 31 - 4 =
      // 27.
      Got.assign(Bytes, static_cast<size_t>(CI.DestLen));
    }
    EXPECT_EQ(Got, Text.substr(4));
    // The buffer belongs to the heap and is given back to it in each round, before Buffer starts
    // again from null.
    Heap.DisposeBuf(Buffer);
  }

  for (const bool Wide : {false, true}) {
    SCOPED_TRACE(Wide);
    // The flag chooses a wide or a narrow blob and has to agree with the memo kind used below.
    TBlob *Blob = new TBlob(Wide);
    TSlot BlobSlot(Blob);
    TConvertInfo CI;
    CI.Source = Slot.Bytes;
    CI.Dest = BlobSlot.Bytes;
    EXPECT_EQ(Converter(dtPgGis, Wide ? dtWideMemo : dtMemo).GetDataConverter()(CI), TConvertStatus::csSuccess);
    EXPECT_EQ(StringToUtf8(Blob->AsWideString()), Text);
    // And back: the blob's text into a new geometry.
    TSlot Back(new TPgGisGeometry());
    // The first conversion leaves its lengths in the structure, so it is reset before it is used
    // the other way round.
    CI = TConvertInfo();
    CI.Source = BlobSlot.Bytes;
    CI.Dest = Back.Bytes;
    EXPECT_EQ(Converter(Wide ? dtWideMemo : dtMemo, dtPgGis).GetDataConverter()(CI), TConvertStatus::csSuccess);
    EXPECT_EQ(StringToUtf8(static_cast<TPgGisGeometry *>(Back.Object)->AsString()), Text);
  }

  // A variant in a record is held by a TVariantObject, so the slot takes that object and the text
  // is read from its value.
  auto *Holder = new TVariantObject();
  TSlot VariantSlot(Holder);
  TConvertInfo CI;
  CI.Source = Slot.Bytes;
  CI.Dest = VariantSlot.Bytes;
  EXPECT_EQ(Converter(dtPgGis, dtVariant).GetDataConverter()(CI), TConvertStatus::csSuccess);
  EXPECT_EQ(StringToUtf8(Holder->Value().AsString()), Text);
}

TEST(PgGisConverters, EveryKindOfTextBecomesTheGeometry) {
  TSlot Slot(new TPgGisGeometry());
  auto &Geometry = static_cast<TPgGisGeometry &>(*Slot.Object);
  const std::string Ansi = "POINT(1 2)xyz";
  const String Wide = u"MULTIPOINT((0 0),(1 1))";
  // Three zero bytes behind the text, as a byte field of fixed length would be padded; they must
  // not count as part of the geometry.
  const std::string Padded = std::string("POINT(3 4)") + std::string(3, '\0');
  // The prefix is the length 10, low byte first, which covers "POINT(5 6)" and leaves "trailing"
  // unread. Its second byte is zero, so the string is built with an explicit length of 2.
  const std::string Var = std::string("\x0a\x00", 2) + "POINT(5 6)trailing";
  const std::string Hex = StringToUtf8(LineHex);
  // Kinds kept outside the record are read through a pointer in it, so their rows pass the address
  // of this variable and not the text itself.
  void *AnsiAt = const_cast<char *>(Ansi.c_str());
  void *WideAt = const_cast<WideChar *>(Wide.c_str());
  auto *HexVariant = new TVariantObject();
  HexVariant->SetValue(Variant(String(LineHex)));
  TSlot VariantSlot(HexVariant);
  // A SourceLen of 10 ends "POINT(1 2)xyz" in front of "xyz", and -1 reads up to the terminator.
  // The dtVarBytes and dtVariant rows pass 0, because their length comes from the value itself.
  const struct {
    Word Kind;
    const void *Source;
    Integer SourceLen;
    const char *Text;
  } Cases[] = {
      {dtAStr, Ansi.data(), 10, "POINT(1 2)"},
      {dtAStr, Hex.c_str(), -1, Line},
      {dtExtAStr, &AnsiAt, 10, "POINT(1 2)"},
      {dtWStr, Wide.data(), -1, "MULTIPOINT((0 0),(1 1))"},
      {dtExtWStr, &WideAt, static_cast<Integer>(Wide.size()), "MULTIPOINT((0 0),(1 1))"},
      {dtBytes, Padded.data(), static_cast<Integer>(Padded.size()), "POINT(3 4)"},
      {dtVarBytes, Var.data(), 0, "POINT(5 6)"},
      {dtVariant, VariantSlot.Bytes, 0, Line},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Kind);
    TConvertInfo CI;
    CI.Source = const_cast<void *>(C.Source);
    CI.SourceLen = C.SourceLen;
    // All rows write into the same geometry, so each conversion must replace the previous value
    // completely.
    CI.Dest = Slot.Bytes;
    EXPECT_EQ(Converter(C.Kind, dtPgGis).GetDataConverter()(CI), TConvertStatus::csSuccess);
    EXPECT_EQ(StringToUtf8(Geometry.AsString()), C.Text);
  }
  // Text no geometry reads raises the geometry's own error.
  TConvertInfo CI;
  CI.Source = const_cast<char *>("POINT(1 2");
  CI.SourceLen = -1;
  CI.Dest = Slot.Bytes;
  EXPECT_EQ(Caught([&] { TPgDataConverters::AStringToPgGis(CI); }), "Invalid count of bracket");
  // After a failed read the geometry is null; it does not keep the value from the last row.
  EXPECT_TRUE(Geometry.IsNull());
}

TEST(PgGisValues, TheAdapterSharesAHeldGeometryAndReadsTextAndBlobs) {
  auto *Held = new TPgGisGeometry(u"POINT(1 2)");
  TSlot Keep(Held);
  TPgGisGeometry *Got = nullptr;
  // Starts with the opposite of the expected answer, so the adapter must set the flag itself.
  bool NeedFree = true;
  TPgBufferConverter::VarToPgGis(Held->ToVariant(), Got, NeedFree);
  // The adapter hands out the very object the variant holds. NeedFree is then false and the caller
  // must not release it, for the slot still owns that reference.
  EXPECT_EQ(Got, Held);
  EXPECT_FALSE(NeedFree);

  TPgBufferConverter::VarToPgGis(Variant(String(LineHex)), Got, NeedFree);
  EXPECT_TRUE(NeedFree);
  EXPECT_EQ(StringToUtf8(Got->AsString()), Line);
  // Here the geometry was made for the call, so NeedFree is true and the caller releases it.
  Got->Release();

  TBlob *Blob = new TBlob(false);
  TSlot BlobKeep(Blob);
  Blob->SetAsAnsiString("TRIANGLE((0 0,0 1,1 0,0 0))");
  TPgBufferConverter::VarToPgGis(Blob->ToVariant(), Got, NeedFree);
  EXPECT_TRUE(NeedFree);
  EXPECT_EQ(StringToUtf8(Got->AsString()), "TRIANGLE((0 0,0 1,1 0,0 0))");
  Got->Release();

  EXPECT_EQ(Caught([&] { TPgBufferConverter::VarToPgGis(Variant(Int64(1)), Got, NeedFree); }), "Cannot convert type");
  TVariantObject *Other = new TVariantObject();
  TSlot OtherKeep(Other);
  // Holding a shared object is not enough: one that is neither a geometry nor a blob is refused
  // just like a number.
  EXPECT_EQ(Caught([&] { TPgBufferConverter::VarToPgGis(Other->ToVariant(), Got, NeedFree); }), "Cannot convert type");
  EXPECT_EQ(Caught([&] { TPgBufferConverter::VarToPgGis(Variant(String(u"POINT(")), Got, NeedFree); }),
            "Invalid count of bracket");
}

// TSource: a buffer provider over fixed bytes.
struct TSource {
  // Declared before the provider, which refers to it: members are built in this order and
  // destroyed in reverse, so the connection is there for the provider's whole life.
  TPgSQLNet Net;
  TPgNetBufferProvider Provider{Net};
  explicit TSource(const std::string &Bytes) {
    auto Vio = std::make_unique<test::TMemoryVio>();
    // The bytes go in before the move, since Vio no longer owns the stream after it.
    Vio->Feed(Bytes);
    Net.SetVio(std::move(Vio));
  }
};

TEST(PgGisValues, TheCodecsReadTheServersFormsAndWriteEwktAndHexadecimal) {
  // Text: the server's hexadecimal EWKB picks the class.
  {
    TSlot Slot(new TPgGisGeometry());
    const std::string Column = StringToUtf8(LineHex);
    TSource Src(Column);
    // The reader is told how many bytes the column takes, and the source provides exactly that
    // many.
    Integer Size = static_cast<Integer>(Column.size());
    TPgTextConverter::ReadValue(Src.Provider, Size, Slot.Bytes, dtPgGis, 0, false, TPgWireSettings());
    const auto &G = static_cast<TPgGisGeometry &>(*Slot.Object);
    // The slot started with an empty geometry, so the class found here was chosen by the data. The
    // pointer form of the cast gives null for another class instead of raising.
    EXPECT_NE(dynamic_cast<const TPgGisLineString *>(&G.Value()), nullptr);
    EXPECT_EQ(StringToUtf8(G.AsString()), Line);
  }
  // Binary: the EWKB bytes themselves.
  {
    TSlot Slot(new TPgGisGeometry());
    // The bytes contain zeros, so the length of 21 is given explicitly; otherwise the string would
    // end at the first of them.
    const std::string Bytes("\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf0\x3f\x00\x00\x00\x00\x00\x00\x00\x40", 21);
    TSource Src(Bytes);
    Integer Size = static_cast<Integer>(Bytes.size());
    TPgBinaryConverter::ReadValue(Src.Provider, Size, Slot.Bytes, dtPgGis, 0, false, TPgWireSettings());
    EXPECT_EQ(StringToUtf8(static_cast<TPgGisGeometry &>(*Slot.Object).AsString()), "POINT(1 2)");
  }
  // Literal text: the EWKT, quoted; the parameter's text form: the hexadecimal EWKB.
  TSlot Value(new TPgGisGeometry(Utf8ToString(Line)));
  EXPECT_EQ(StringToUtf8(TPgTextConverter::ValueToText(Value.Object->ToVariant(), dtPgGis, 0, true, true, true, false,
                                                       true, false, nullptr)),
            std::string("'") + Line + "'");
  TPgSQLNet Net;
  // Although the binary codec does the writing, a geometry parameter goes out as hexadecimal text.
  // The bytes are inspected in the write buffer.
  TPgBinaryConverter::WriteValue(Value.Object->ToVariant(), Net, dtPgGis, 0, TPgWireSettings(), false);
  const auto &B = Net.WriteBuffer();
  // Stops the test if the buffer is too short, because the next line starts four bytes into it.
  ASSERT_GE(B.size(), 4u);
  // The first four bytes are the length that precedes a parameter value in the protocol, so the
  // comparison begins behind them.
  EXPECT_EQ(std::string(B.begin() + 4, B.end()), StringToUtf8(LineHex));
}

TEST(PgGisValues, CompositeRowsHoldGeometries) {
  // The test holds a reference to the row type and gives it up at the end, after the inner block
  // has destroyed the rows that use it.
  auto *Type = new TPgRowType(1);
  for (const auto &[Name, Kind] : {std::pair{u"id", dtInt32}, std::pair{u"shape", dtPgGis}}) {
    auto A = std::make_unique<TPgAttribute>();
    A->SetName(Name);
    A->SetDataType(Kind);
    // Numbered from the count before the attribute is added, so "id" gets 1 and "shape" gets 2.
    A->SetAttributeNo(static_cast<Word>(Type->AttributeCount() + 1));
    Type->AddAttribute(std::move(A));
  }
  // The layout depends on the complete list of attributes, so it is made after the last one is
  // added and before a row is created.
  Type->LayOut();
  {
    TPgRow Row(Type);
    // The server's row text carries the hexadecimal form; the row writes the EWKT.
    Row.SetAsString(u"(7," + String(LineHex) + u")");
    TPgGisGeometry *Shape = Row.GetAsPgGis(u"shape");
    ASSERT_NE(Shape, nullptr);
    EXPECT_EQ(StringToUtf8(Shape->AsString()), Line);
    // The shape is written in double quotes because its text contains a comma and parentheses,
    // which would otherwise be taken for the row's own. The attribute read alone has no quotes.
    EXPECT_EQ(StringToUtf8(Row.AsString()), std::string("(7,\"") + Line + "\")");
    EXPECT_EQ(StringToUtf8(Row.GetAttrAsString(u"shape")), Line);

    // Another row takes a copy; a geometry given is kept by the row.
    TPgRow Copy(Type);
    Copy.Assign(Row);
    Row.SetAttrValue(u"shape", Variant(String(u"POINT(1 2)")));
    // The shape of Row has just been replaced, so finding the old text here proves that Copy does
    // not share the geometry.
    EXPECT_EQ(StringToUtf8(Copy.GetAttrAsString(u"shape")), Line);
    auto *Given = new TPgGisGeometry(u"MULTIPOINT((1 1))");
    Copy.SetAsPgGis(u"shape", Given);
    EXPECT_EQ(Copy.GetAsPgGis(u"shape"), Given);
    // Gives up the test's own reference. The row took one of its own when the geometry was set, so
    // the value can still be read afterwards.
    Given->Release();
    EXPECT_EQ(StringToUtf8(Copy.GetAttrAsString(u"shape")), "MULTIPOINT((1 1))");
    // An integer attribute is not converted to a geometry; the typed read raises an error.
    EXPECT_EQ(Caught([&] { (void)Row.GetAsPgGis(u"id"); }), "Cannot convert type");
  }
  Type->Release();
}

}  // namespace
}  // namespace qn
