/*
 * Converts numeric, timestamp and PostGIS geometry values to and from the row store's field kinds,
 * with the value's text form as the common ground. A record slot refers to a value object, which
 * ObjectInSlot fetches: converters that write a field take its AsString, and those that read one
 * build a String and hand it to SetAsString of the object already in the destination slot. Narrow
 * text is UTF-8 and wide text UTF-16, so lengths count bytes in one and 16-bit units in the other.
 * Numerics and timestamps are written by PutText, geometries by the shared copy and blob helpers,
 * which also receive offsets or the whole TConvertInfo.
 */
#include "pg/PgDataConverters.h"

#include <cstring>

#include "convert/ConverterRules.h"
#include "gis/PgGisGeometry.h"
#include "pg/PgNumeric.h"
#include "pg/PgTimeStamp.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// ObjectInSlot: the value object of the kind T that a record slot refers to. An empty
// slot or one of another class is a programming error.
template <class T>
T &ObjectInSlot(const void *Slot) {
  // The pointer is copied out with memcpy because a slot need not be aligned for one. No reference
  // is taken here, so the result is good only while the slot's object lives.
  TSharedObject *Obj;
  std::memcpy(&Obj, Slot, sizeof(Obj));
  // The cast gives null both for a null pointer and for an unrelated class, so one assertion
  // covers both. Descendants of T pass.
  T *Typed = dynamic_cast<T *>(Obj);
  QN_ASSERT(Typed != nullptr, u"The slot holds no value object of the field's kind");
  return *Typed;
}

// PutText writes Count units of Text at unit DestOffset of Dest by the common rule of the
// text writers.
template <class TChar>
TConvertStatus PutText(TConvertInfo &CI, const TChar *Text, Integer Count) {
  // The full length is reported even when the text is cut or refused, so the caller can tell how
  // much there was.
  CI.SourceLen = Count;
  // DestLen comes in as the end of the usable units, counted from the start of Dest, and goes out
  // as the end of the text. With DestLen 10, DestOffset 4 and 8 units of text, Room is 6. The call
  // then returns csStringTruncated with Dest untouched, or, with IgnoreConvertErrors, writes units
  // 4 to 9 and leaves DestLen at 10.
  const Integer Room = CI.DestLen > CI.DestOffset ? CI.DestLen - CI.DestOffset : 0;
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer N = Count;
  if (Count > Room) {
    Status = TConvertStatus::csStringTruncated;
    if (!CI.IgnoreConvertErrors) {
      return Status;
    }
    N = Room;
  }
  auto *Dest = static_cast<Byte *>(CI.Dest) + static_cast<size_t>(CI.DestOffset) * sizeof(TChar);
  if (N > 0) {
    std::memcpy(Dest, Text, static_cast<size_t>(N) * sizeof(TChar));
  }
  // The terminator is not counted in Room: a text that fills the room puts it at index DestLen, so
  // the buffer needs one unit more than DestLen says. It is copied bytewise, as Dest may be
  // unaligned for TChar.
  const TChar Zero = 0;
  std::memcpy(Dest + static_cast<size_t>(N) * sizeof(TChar), &Zero, sizeof(TChar));
  CI.DestLen = CI.DestOffset + N;
  return Status;
}

// The length is taken after the conversion to UTF-8, where one character can need several bytes:
// "é" counts 2 here and 1 in PutWide.
TConvertStatus PutAnsi(TConvertInfo &CI, const String &Text) {
  const AnsiString A = StringToUtf8(Text);
  return PutText(CI, A.data(), static_cast<Integer>(A.size()));
}

TConvertStatus PutWide(TConvertInfo &CI, const String &Text) {
  return PutText(CI, Text.data(), static_cast<Integer>(Text.size()));
}

String AnsiSource(const TConvertInfo &CI) {
  const char *Source = static_cast<const char *>(CI.Source);
  // A negative length marks zero-terminated text; a length of 0 is an empty string and reads
  // nothing.
  const size_t Len = CI.SourceLen < 0 ? std::strlen(Source) : static_cast<size_t>(CI.SourceLen);
  return Utf8ToString(AnsiStringView(Source, Len));
}

String WideSource(const TConvertInfo &CI) {
  const Byte *Source = static_cast<const Byte *>(CI.Source);
  size_t Len = static_cast<size_t>(CI.SourceLen);
  if (CI.SourceLen < 0) {
    Len = 0;
    // Units are fetched with memcpy because Source may lie at an odd address. The starting value
    // of C is overwritten before it is tested; for "ab" and a zero the loop stops with Len 2.
    for (WideChar C = 1;; ++Len) {
      std::memcpy(&C, Source + Len * sizeof(WideChar), sizeof(WideChar));
      if (C == 0) {
        break;
      }
    }
  }
  String Text(Len, u'\0');
  if (Len > 0) {
    std::memcpy(Text.data(), Source, Len * sizeof(WideChar));
  }
  return Text;
}

TPgGisGeometry &Geometry(const void *Slot) { return ObjectInSlot<TPgGisGeometry>(Slot); }

AnsiString GeometryAnsi(const TConvertInfo &CI) { return StringToUtf8(Geometry(CI.Source).AsString()); }

// BytesSource: Count bytes at Bytes as 8-bit text, without the zero bytes that end it.
String BytesSource(const void *Bytes, Integer Count) {
  const auto *B = static_cast<const char *>(Bytes);
  // A null address or a count of zero or less gives an empty text; unlike in AnsiSource, a
  // negative count does not mean zero-terminated. Only zeros at the end are dropped: "POINT" in a
  // field of 8 bytes is read as 5, while a zero inside the text stays.
  size_t Len = Count > 0 && B != nullptr ? static_cast<size_t>(Count) : 0;
  while (Len > 0 && B[Len - 1] == '\0') {
    --Len;
  }
  return Utf8ToString(AnsiStringView(B, Len));
}

// VarBytesSource: the bytes after the 16-bit length at Buffer.
String VarBytesSource(const void *Buffer) {
  if (Buffer == nullptr) {
    return String();
  }
  // The length word is read in the machine's own byte order and counts the bytes after itself, at
  // most 65535. Zeros at the end are kept here.
  Word Len = 0;
  std::memcpy(&Len, Buffer, sizeof Len);
  return Utf8ToString(AnsiStringView(static_cast<const char *>(Buffer) + sizeof Len, Len));
}

// InSlot: the source converter info with the address a slot holds as the source.
TConvertInfo InSlot(const TConvertInfo &CI) {
  // Works on a copy, so the caller's Source still names the slot. SourceLen is carried over and
  // applies to the text at the loaded address.
  TConvertInfo Inner = CI;
  Inner.Source = LoadSlotPointer(CI.Source);
  return Inner;
}

}  // namespace

TConvertStatus TPgDataConverters::PgNumericToAString(TConvertInfo &ConvertInfo) {
  return PutAnsi(ConvertInfo, ObjectInSlot<TPgNumeric>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::PgNumericToWString(TConvertInfo &ConvertInfo) {
  return PutWide(ConvertInfo, ObjectInSlot<TPgNumeric>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::PgTimeStampToAString(TConvertInfo &ConvertInfo) {
  // The cast asks for TCustomPgTimeStamp, so one converter serves any class derived from it.
  return PutAnsi(ConvertInfo, ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::PgTimeStampToWString(TConvertInfo &ConvertInfo) {
  return PutWide(ConvertInfo, ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Source).AsString());
}

TConvertStatus TPgDataConverters::AStringToPgNumeric(TConvertInfo &ConvertInfo) {
  // The slot must already hold a TPgNumeric; it is changed in place, so whatever else refers to
  // the same object sees the new value.
  ObjectInSlot<TPgNumeric>(ConvertInfo.Dest).SetAsString(AnsiSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::WStringToPgNumeric(TConvertInfo &ConvertInfo) {
  ObjectInSlot<TPgNumeric>(ConvertInfo.Dest).SetAsString(WideSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::AStringToPgTimeStamp(TConvertInfo &ConvertInfo) {
  ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Dest).SetAsString(AnsiSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::WStringToPgTimeStamp(TConvertInfo &ConvertInfo) {
  ObjectInSlot<TCustomPgTimeStamp>(ConvertInfo.Dest).SetAsString(WideSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

// ---- PostGIS geometries ---------------------------------------------------------------

TConvertStatus TPgDataConverters::PgGisToAString(TConvertInfo &ConvertInfo) {
  const AnsiString Text = GeometryAnsi(ConvertInfo);
  // SourceOffset is passed on to the copy, which the numeric and timestamp writers do not do. The
  // Ext form below differs only in the last argument.
  return CopyAnsiText(ConvertInfo, Text.data(), static_cast<Integer>(Text.size()), ConvertInfo.SourceOffset, false);
}

TConvertStatus TPgDataConverters::PgGisToExtAString(TConvertInfo &ConvertInfo) {
  const AnsiString Text = GeometryAnsi(ConvertInfo);
  return CopyAnsiText(ConvertInfo, Text.data(), static_cast<Integer>(Text.size()), ConvertInfo.SourceOffset, true);
}

TConvertStatus TPgDataConverters::PgGisToWString(TConvertInfo &ConvertInfo) {
  const String Text = Geometry(ConvertInfo.Source).AsString();
  // The text stays UTF-16, so the size and offset passed on are in 16-bit units, not bytes as in
  // the narrow forms.
  return CopyWideText(ConvertInfo, Text.data(), static_cast<Integer>(Text.size()), ConvertInfo.SourceOffset, false);
}

TConvertStatus TPgDataConverters::PgGisToExtWString(TConvertInfo &ConvertInfo) {
  const String Text = Geometry(ConvertInfo.Source).AsString();
  return CopyWideText(ConvertInfo, Text.data(), static_cast<Integer>(Text.size()), ConvertInfo.SourceOffset, true);
}

TConvertStatus TPgDataConverters::PgGisToBytes(TConvertInfo &ConvertInfo) {
  const AnsiString Text = GeometryAnsi(ConvertInfo);
  TConvertInfo &CI = ConvertInfo;
  // SourceLen must be set before the call, because it is passed on as the length of the text; what
  // came in is replaced by the UTF-8 size.
  CI.SourceLen = static_cast<Integer>(Text.size());
  return BufferToBytes(Text.data(), CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen,
                       CI.IgnoreConvertErrors);
}

TConvertStatus TPgDataConverters::PgGisToExtBytes(TConvertInfo &ConvertInfo) {
  const AnsiString Text = GeometryAnsi(ConvertInfo);
  TConvertInfo &CI = ConvertInfo;
  // The Ext forms need a StringHeap from the caller, and this is checked before SourceLen or the
  // destination is touched.
  QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
  CI.SourceLen = static_cast<Integer>(Text.size());
  return BufferToExtBytes(*CI.StringHeap, Text.data(), CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset,
                          CI.DestLen, CI.IgnoreConvertErrors);
}

TConvertStatus TPgDataConverters::PgGisToVarBytes(TConvertInfo &ConvertInfo) {
  const AnsiString Text = GeometryAnsi(ConvertInfo);
  TConvertInfo &CI = ConvertInfo;
  CI.SourceLen = static_cast<Integer>(Text.size());
  return BufferToVarBytes(Text.data(), CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset, CI.DestLen,
                          CI.IgnoreConvertErrors);
}

TConvertStatus TPgDataConverters::PgGisToExtVarBytes(TConvertInfo &ConvertInfo) {
  // The layout of the kind (a length word before the bytes), as every writer of it keeps.
  const AnsiString Text = GeometryAnsi(ConvertInfo);
  TConvertInfo &CI = ConvertInfo;
  QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
  CI.SourceLen = static_cast<Integer>(Text.size());
  return BufferToExtVarBytes(*CI.StringHeap, Text.data(), CI.SourceOffset, CI.SourceLen, CI.Dest, CI.DestOffset,
                             CI.DestLen, CI.IgnoreConvertErrors);
}

TConvertStatus TPgDataConverters::PgGisToVariant(TConvertInfo &ConvertInfo) {
  // The text goes into the variant object that the destination slot refers to, in its UTF-16 form.
  VariantInSlot(ConvertInfo.Dest).SetValue(Variant(Geometry(ConvertInfo.Source).AsString()));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::PgGisToMemo(TConvertInfo &ConvertInfo) {
  const AnsiString Text = GeometryAnsi(ConvertInfo);
  // The memo gets UTF-8 with a length in bytes, the wide memo below UTF-16 with a length in units;
  // the TBlobText value must match the text passed.
  return WriteBlobText(ConvertInfo, TBlobText::Memo, Text.data(), static_cast<Integer>(Text.size()));
}

TConvertStatus TPgDataConverters::PgGisToWideMemo(TConvertInfo &ConvertInfo) {
  const String Text = Geometry(ConvertInfo.Source).AsString();
  return WriteBlobText(ConvertInfo, TBlobText::WideMemo, Text.data(), static_cast<Integer>(Text.size()));
}

TConvertStatus TPgDataConverters::AStringToPgGis(TConvertInfo &ConvertInfo) {
  Geometry(ConvertInfo.Dest).SetAsString(AnsiSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::ExtAStringToPgGis(TConvertInfo &ConvertInfo) {
  const TConvertInfo Inner = InSlot(ConvertInfo);
  // A slot with a null address gives the geometry an empty text. Without the test, a negative
  // SourceLen would send AnsiSource into strlen on a null pointer.
  Geometry(ConvertInfo.Dest).SetAsString(Inner.Source == nullptr ? String() : AnsiSource(Inner));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::WStringToPgGis(TConvertInfo &ConvertInfo) {
  Geometry(ConvertInfo.Dest).SetAsString(WideSource(ConvertInfo));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::ExtWStringToPgGis(TConvertInfo &ConvertInfo) {
  const TConvertInfo Inner = InSlot(ConvertInfo);
  // The null test matters here too, as WideSource would read from the address to look for the
  // terminator.
  Geometry(ConvertInfo.Dest).SetAsString(Inner.Source == nullptr ? String() : WideSource(Inner));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::BytesToPgGis(TConvertInfo &ConvertInfo) {
  // SourceLen is the size of the field, so the zeros that fill it up are removed before the text
  // is parsed.
  Geometry(ConvertInfo.Dest).SetAsString(BytesSource(ConvertInfo.Source, ConvertInfo.SourceLen));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::ExtBytesToPgGis(TConvertInfo &ConvertInfo) {
  // The slot holds the address of the bytes; BytesSource itself turns a null address into an empty
  // text.
  Geometry(ConvertInfo.Dest).SetAsString(BytesSource(LoadSlotPointer(ConvertInfo.Source), ConvertInfo.SourceLen));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::VarBytesToPgGis(TConvertInfo &ConvertInfo) {
  // The length comes from the word in the buffer, so SourceLen plays no part.
  Geometry(ConvertInfo.Dest).SetAsString(VarBytesSource(ConvertInfo.Source));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::ExtVarBytesToPgGis(TConvertInfo &ConvertInfo) {
  Geometry(ConvertInfo.Dest).SetAsString(VarBytesSource(LoadSlotPointer(ConvertInfo.Source)));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::VariantToPgGis(TConvertInfo &ConvertInfo) {
  // The cast only lets the const source pass to VariantInSlot; the variant's value is read, not
  // set.
  Geometry(ConvertInfo.Dest).SetAsString(VariantInSlot(const_cast<void *>(ConvertInfo.Source)).Value().AsString());
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::MemoToPgGis(TConvertInfo &ConvertInfo) {
  TConvertInfo &CI = ConvertInfo;
  AnsiString Text;
  // Offset and Len are copies, so the blob reader cannot change the caller's SourceOffset and
  // SourceLen through them. A DestLen of zero or less is handed on as -1.
  Integer Offset = CI.SourceOffset;
  Integer Len = CI.SourceLen;
  (void)ReadBlobAnsiRange(CI.Source, Offset, Len, CI.DestOffset, CI.DestLen > 0 ? CI.DestLen : -1, Text);
  // The memo's bytes are taken as UTF-8 and widened, since SetAsString takes a String.
  Geometry(CI.Dest).SetAsString(Utf8ToString(Text));
  return TConvertStatus::csSuccess;
}

TConvertStatus TPgDataConverters::WideMemoToPgGis(TConvertInfo &ConvertInfo) {
  TConvertInfo &CI = ConvertInfo;
  String Text;
  Integer Offset = CI.SourceOffset;
  Integer Len = CI.SourceLen;
  (void)ReadBlobWideRange(CI.Source, Offset, Len, CI.DestOffset, CI.DestLen > 0 ? CI.DestLen : -1, Text, false);
  // The text was read as UTF-16 and goes to the geometry without a conversion.
  Geometry(CI.Dest).SetAsString(Text);
  return TConvertStatus::csSuccess;
}

}  // namespace qn
