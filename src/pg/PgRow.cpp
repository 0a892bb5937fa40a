/*
 * Keeps one PostgreSQL composite value in a raw block: the attribute slots first, at the offsets
 * the row type gives, then one null byte per attribute. Buffer makes the block on first need, and
 * FreeBuffer releases it with the strings and object references it owns. Named access goes through
 * Locate, which walks a path into nested rows and returns the innermost row with the attribute to
 * work on. SetAsString parses the text form of a row into the slots and AsString writes it back.
 * The row type must be set before attributes are used, and changing it drops the values.
 */
#include "pg/PgRow.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/RkFunctions.h"
#include "gis/PgGisGeometry.h"
#include "pg/PgGeometric.h"
#include "pg/PgInterval.h"
#include "pg/PgLargeObject.h"
#include "pg/PgMemoryProvider.h"
#include "pg/PgNumeric.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgTextConverter.h"
#include "pg/PgTimeStamp.h"
#include "rowstore/Blob.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemData.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Marks an attribute as null in the bytes after the slots, where 0 means it has a value. A zeroed
// block would therefore read as fully set, which is why Buffer fills these bytes separately.
constexpr Byte NullByte = 255;
constexpr const char16_t *UnitName = u"Ulmo\\PostgreSQL\\Source\\PgObjects";

// The noreturn mark lets functions with a result, such as ValueAt, end in this call.
[[noreturn]] void CannotConvert() { throw EConvertError(u"Cannot convert type"); }
[[noreturn]] void InvalidRow() { throw EConvertError(u"Invalid ROW string"); }
[[noreturn]] void NotFound(StringView Name) { throw Exception(Format(u"Attribute %s not found", {Name})); }

// IsTextSlotKind: the kinds whose slot starts with a 16-bit length (a uuid is kept as its
// text, as the row store keeps it).
bool IsTextSlotKind(Word DataType) noexcept {
  // After the length, the dtExt kinds hold a pointer to characters on the heap and the others hold
  // the characters themselves. The length counts bytes in the narrow kinds and UTF-16 units in the
  // wide ones, without the terminator.
  return DataType == dtAStr || DataType == dtWStr || DataType == dtExtAStr || DataType == dtExtWStr ||
         DataType == dtGuid;
}

bool IsExtKind(Word DataType) noexcept { return DataType == dtExtAStr || DataType == dtExtWStr; }

bool IsObjectKind(Word DataType) noexcept { return TPgSQLDataClass::Instance().IsSharedObjectDataType(DataType); }

bool IsBlobKind(Word DataType) noexcept { return TPgSQLDataClass::Instance().IsBlobDataType(DataType); }

bool IsTextVariant(TVarType T) noexcept { return T == varString || T == varUString || T == varOleStr; }

bool NeedsQuotes(StringView Text) noexcept {
  // An empty string has to be written as a pair of quotes, because SetAsString takes nothing
  // between two commas for null.
  if (Text.empty()) {
    return true;
  }
  for (WideChar C : Text) {
    // The reader takes a single quote as a quote too, so a value holding one is quoted.
    if (C == u' ' || C == u'"' || C == u'\'' || C == u'(' || C == u')' || C == u',' || C == u'\\') {
      return true;
    }
  }
  return false;
}

// ObjectIn: the value object a slot holds (null when none).
TSharedObject *ObjectIn(const uint8_t *Slot) noexcept {
  return static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot));
}

// Trimmed: the text without the blanks a server's number input ignores around it.
AnsiString Trimmed(const String &Text) { return StringToUtf8(Trim(Text)); }

// TextToInteger: decimal digits with an optional sign, within [Min, Max].
Int64 TextToInteger(const String &Text, Int64 Min, Int64 Max) {
  const AnsiString T = Trimmed(Text);
  size_t I = !T.empty() && (T[0] == '-' || T[0] == '+') ? 1 : 0;
  // Starts false when nothing follows the sign, so "", "+" and "-" are refused along with texts
  // such as "12a". The range test comes after the parse: "200" for a signed byte is a valid
  // integer but out of range.
  bool Digits = I < T.size();
  for (size_t J = I; J < T.size(); ++J) {
    Digits = Digits && T[J] >= '0' && T[J] <= '9';
  }
  Int64 V = 0;
  if (!Digits || !TryStrToInt64(T, V)) {
    throw EConvertError(Format(u"'%s' is not a valid integer value", {Text}));
  }
  if (V < Min || V > Max) {
    throw EConvertError(Format(u"%s is out of range", {Text}));
  }
  return V;
}

// TextToFloat: a float as the server reads one: the special values in any case, the
// infinity also as "inf".
double TextToFloat(const String &Text) {
  const AnsiString T = Trimmed(Text);
  // The special words are compared in lower case before the number parser is tried, so they do not
  // depend on what that parser accepts.
  const String L = LowerCase(Utf8ToString(T));
  if (L == u"nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  for (const char16_t *Inf : {u"infinity", u"+infinity", u"inf", u"+inf"}) {
    if (L == Inf) {
      return std::numeric_limits<double>::infinity();
    }
  }
  if (L == u"-infinity" || L == u"-inf") {
    return -std::numeric_limits<double>::infinity();
  }
  double V = 0;
  if (!TryStrToFloat(T, V)) {
    throw EConvertError(Format(u"'%s' is not a valid floating point value", {Text}));
  }
  return V;
}

// TextToBoolean: the words the server takes for a Boolean.
bool TextToBoolean(const String &Text) {
  // Whole words are compared after trimming and lowering, so " Yes " is true, while a shortened
  // form such as "tr" matches nothing and throws.
  const String T = LowerCase(Trim(Text));
  for (const char16_t *W : {u"t", u"true", u"y", u"yes", u"on", u"1"}) {
    if (T == W) {
      return true;
    }
  }
  for (const char16_t *W : {u"f", u"false", u"n", u"no", u"off", u"0"}) {
    if (T == W) {
      return false;
    }
  }
  throw EConvertError(Format(u"'%s' is not a valid boolean value", {Text}));
}

// ReadServerText: Text read into Dest as the server's text form of DataType, by the text
// wire reader. A text the reader refuses is a conversion error here.
void ReadServerText(const String &Text, void *Dest, Word DataType, Word SubDataType, bool ByteaAsHex) {
  // The provider is given a view of these bytes, not of Text, so they have to live until the read
  // is done.
  const AnsiString Bytes = StringToUtf8(Text);
  TPgMemoryBufferProvider Source(std::span<const Byte>(reinterpret_cast<const Byte *>(Bytes.data()), Bytes.size()),
                                 nullptr, "attribute");
  TPgWireSettings Settings;
  Settings.ByteaOutputAsHex = ByteaAsHex;
  Integer Size = static_cast<Integer>(Bytes.size());
  try {
    TPgTextConverter::ReadValue(Source, Size, Dest, DataType, SubDataType, false, Settings);
  } catch (const EPgError &E) {
    // Callers that assign text then see the same exception type as for a bad integer or Boolean.
    throw EConvertError(E.Message());
  }
}

// CapWide: how many of the Count units of S stay for at most MaxChars characters in at
// most MaxUnits units, without splitting a surrogate pair.
size_t CapWide(const WideChar *S, size_t Count, size_t MaxChars, size_t MaxUnits) noexcept {
  // Characters and units are counted apart because a surrogate pair is one character in two units.
  // For D83D DE00 0061 with MaxChars 1 the result is 2; with MaxUnits 1 the pair does not fit and
  // the result is 0.
  size_t Units = 0;
  size_t Chars = 0;
  while (Units < Count && Chars < MaxChars) {
    const bool Pair = S[Units] >= 0xD800 && S[Units] <= 0xDBFF && Units + 1 < Count && S[Units + 1] >= 0xDC00 &&
                      S[Units + 1] <= 0xDFFF;
    const size_t Step = Pair ? 2 : 1;
    if (Units + Step > MaxUnits) {
      break;
    }
    Units += Step;
    ++Chars;
  }
  return Units;
}

// CapAnsi: how many of the Count bytes of S stay within Max, without splitting a UTF-8
// sequence.
size_t CapAnsi(const uint8_t *S, size_t Count, size_t Max) noexcept {
  if (Count <= Max) {
    return Count;
  }
  size_t N = Max;
  // Looks at the first byte that would be cut off: a continuation byte there means the cut is
  // inside a sequence, so it moves back to the lead byte. For the bytes 61 C3 A9 and Max 2, the
  // byte at 2 is A9, so N drops to 1 and the whole character goes.
  while (N > 0 && (S[N] & 0xC0) == 0x80) {
    --N;
  }
  return N;
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------

TPgRow::TPgRow(TPgRowType *RowType) {
  SetRowType(RowType);
  if (RowType != nullptr) {
    Buffer();
  }
}

// The type is still set at this point, which FreeBuffer needs to find the owned strings and
// objects.
TPgRow::~TPgRow() { FreeBuffer(); }

void TPgRow::SetObjectType(TObjectType *Value) {
  if (Value == FObjectType) {
    return;
  }
  QN_ASSERT(Value == nullptr || dynamic_cast<TPgRowType *>(Value) != nullptr, UnitName);
  // Has to come before the type changes: FreeBuffer reads the slot offsets and kinds from the
  // current type, and under another type it would take other bytes for pointers.
  FreeBuffer();
  TDBObject::SetObjectType(Value);
}

void TPgRow::SetRowType(TPgRowType *Value) { SetObjectType(Value); }

void TPgRow::RequireRowType() const {
  if (FObjectType == nullptr) {
    throw Exception(u"Row type not set");
  }
}

// Returns null only when there is no row type. It is const although it may allocate, since reading
// calls reach it through SlotOf; test FBuffer directly where a row without a block must stay that
// way.
void *TPgRow::Buffer() const {
  TPgRowType *Type = RowType();
  if (FBuffer != nullptr || Type == nullptr) {
    return FBuffer;
  }
  const Integer Size = Type->BufferSize();
  auto *Buf = static_cast<uint8_t *>(Marshal::AllocHGlobal(std::max<Integer>(Size, 1)));
  // Zeroing matters for the pointers: if building the objects fails halfway, FreeBuffer finds null
  // instead of garbage in the slots not reached yet. The minimum of one byte covers a type without
  // attributes.
  std::memset(Buf, 0, static_cast<size_t>(std::max<Integer>(Size, 1)));
  std::memset(Buf + Type->Size(), NullByte, static_cast<size_t>(Type->AttributeCount()));
  // Stored before the objects are made so that the handler below can release a partly built block
  // through FreeBuffer.
  FBuffer = Buf;
  try {
    for (Integer I = 0; I < Type->AttributeCount(); ++I) {
      const TAttribute &A = *Type->Attributes(I);
      if (IsObjectKind(A.DataType())) {
        // Object slots get their object at once, while the attribute is still null. Later
        // assignments of text or values fill this object rather than create one, and fail when the
        // slot holds none.
        TPgSQLRecordSet::InternalCreateComplexField(Buf, nullptr, A.Offset(), A.DataType(), A.SubDataType(),
                                                    A.ObjectType(), true);
      }
    }
  } catch (...) {
    const_cast<TPgRow *>(this)->FreeBuffer();
    throw;
  }
  return FBuffer;
}

void TPgRow::FreeBuffer() noexcept {
  if (FBuffer == nullptr) {
    return;
  }
  const TPgRowType *Type = RowType();
  for (Integer I = 0; Type != nullptr && I < Type->AttributeCount(); ++I) {
    const TAttribute &A = *Type->Attributes(I);
    uint8_t *Slot = FBuffer + A.Offset();
    if (IsExtKind(A.DataType())) {
      // The pointer sits right after the 16-bit length, at byte 2 of the slot.
      Marshal::FreeHGlobal(Marshal::ReadIntPtr(Slot, 2));
    } else if (IsObjectKind(A.DataType())) {
      try {
        // The row gives up its own reference only; an object that others also hold lives on.
        ReleaseObject(ObjectIn(Slot));
      } catch (...) {  // NOLINT(bugprone-empty-catch): a count the row holds cannot be wrong
      }
    }
  }
  Marshal::FreeHGlobal(FBuffer);
  FBuffer = nullptr;
}

// ---- Paths and slots -------------------------------------------------------------------

TPgRow::TAttrRef TPgRow::Locate(StringView Name, std::vector<TAttrRef> *Parents) const {
  RequireRowType();
  const TPgRow *Row = this;
  StringView Rest = Name;
  for (;;) {
    while (!Rest.empty() && Rest.front() == u' ') {
      Rest.remove_prefix(1);
    }
    String Part;
    if (!Rest.empty() && Rest.front() == u'[') {
      // An array element: the attribute named ELEMENT.
      const size_t Close = Rest.find(u']');
      if (Close == StringView::npos) {
        NotFound(Name);
      }
      Part = u"ELEMENT";
      // The text between the brackets is dropped unread, so the index has no influence on which
      // attribute is found.
      Rest.remove_prefix(Close + 1);
      if (!Rest.empty() && Rest.front() == u'.') {
        Rest.remove_prefix(1);
      }
    } else {
      const size_t End = Rest.find_first_of(u".[");
      Part = String(Rest.substr(0, End));
      // A dot is consumed, but an opening bracket is kept, because the next round recognises an
      // element by it.
      Rest = End == StringView::npos ? StringView() : Rest.substr(End + (Rest[End] == u'.' ? 1 : 0));
    }
    const TPgRowType *Type = Row->RowType();
    TAttribute *Found = nullptr;
    for (Integer I = 0; Type != nullptr && I < Type->AttributeCount() && Found == nullptr; ++I) {
      if (SameText(Type->Attributes(I)->Name(), Part)) {
        Found = Type->Attributes(I);
      }
    }
    if (Found == nullptr) {
      NotFound(Name);
    }
    if (Rest.empty()) {
      return {const_cast<TPgRow *>(Row), Found};
    }
    if (!IsCompositeDataType(Found->DataType())) {
      NotFound(Name);
    }
    if (Found->DataType() != dtObject) {
      // Array values have no object in a row here: there is nothing to go into.
      CannotConvert();
    }
    // Going through SlotOf creates the outer row's block if it is missing, so descending may
    // allocate even for a read. The null flag of the nested row is not tested here; callers that
    // write rely on reaching into a null row.
    auto *Nested = dynamic_cast<TPgRow *>(ObjectIn(Row->SlotOf(*Found)));
    if (Nested == nullptr || Nested->RowType() == nullptr) {
      NotFound(Name);
    }
    if (Parents != nullptr) {
      Parents->push_back({const_cast<TPgRow *>(Row), Found});
    }
    Row = Nested;
  }
}

uint8_t *TPgRow::SlotOf(const TAttribute &Attr) const { return static_cast<uint8_t *>(Buffer()) + Attr.Offset(); }

bool TPgRow::IsNullAt(const TAttribute &Attr) const {
  // A row without a block counts as null throughout, and asking does not allocate one.
  if (FBuffer == nullptr) {
    return true;
  }
  // AttributeNo counts from 1, so the first attribute's flag is the first byte after the slots.
  return FBuffer[RowType()->Size() + Attr.AttributeNo() - 1] == NullByte;
}

void TPgRow::MarkNull(const TAttribute &Attr, bool Null) const {
  // Goes through Buffer, so it creates the block when there is none. It touches the flag alone and
  // leaves the slot's content as it was.
  static_cast<uint8_t *>(Buffer())[RowType()->Size() + Attr.AttributeNo() - 1] = Null ? NullByte : 0;
}

// Writes characters into a text slot, converting between UTF-8 and UTF-16 where the source and the
// slot differ, and cuts what does not fit without an error. Count is in bytes for narrow input and
// in units for wide input. The null flag is left to the caller.
void TPgRow::StoreText(const TAttribute &Attr, const void *Chars, size_t Count, bool Wide) const {
  uint8_t *Slot = SlotOf(Attr);
  const Word Kind = Attr.DataType();
  // A length of 0 means no declared limit, which leaves the 65535 that the 16-bit length field can
  // express.
  const size_t Length = Attr.Length() > 0 ? Attr.Length() : std::numeric_limits<Word>::max();
  if (Kind == dtAStr || Kind == dtExtAStr || Kind == dtGuid) {
    AnsiString Converted;
    const auto *Bytes = static_cast<const uint8_t *>(Chars);
    if (Wide) {
      Converted = StringToUtf8(StringView(static_cast<const WideChar *>(Chars), Count));
      Bytes = reinterpret_cast<const uint8_t *>(Converted.data());
      Count = Converted.size();
    }
    size_t Max = std::min<size_t>(Length, std::numeric_limits<Word>::max());
    if (Kind != dtExtAStr) {
      // Three bytes of an inline slot are not for text: two for the length and one for the
      // terminator. A slot of 13 bytes thus holds at most 10 bytes of text.
      Max = std::min<size_t>(Max, static_cast<size_t>(std::max<Integer>(Attr.Size() - 3, 0)));
    }
    const size_t N = CapAnsi(Bytes, Count, Max);
    if (Kind != dtExtAStr) {
      std::memcpy(Slot + 2, Bytes, N);
      Slot[2 + N] = 0;
    } else {
      Marshal::FreeHGlobal(Marshal::ReadIntPtr(Slot, 2));
      // Cleared before the allocation, so that a failure there does not leave a freed pointer in
      // the slot for FreeBuffer to free again.
      Marshal::WriteIntPtr(Slot, 2, nullptr);
      auto *Heap = static_cast<uint8_t *>(Marshal::AllocHGlobal(static_cast<NativeInt>(N + 1)));
      std::memcpy(Heap, Bytes, N);
      Heap[N] = 0;
      Marshal::WriteIntPtr(Slot, 2, Heap);
    }
    Marshal::WriteUInt16(Slot, static_cast<Word>(N));
    return;
  }
  String Converted;
  const auto *Units = static_cast<const WideChar *>(Chars);
  if (!Wide) {
    Converted = Utf8ToString(AnsiStringView(static_cast<const char *>(Chars), Count));
    Units = Converted.data();
    Count = Converted.size();
  }
  size_t MaxUnits = std::numeric_limits<Word>::max();
  if (Kind == dtWStr) {
    // Here the length and the terminator take two bytes each: a slot of 24 bytes leaves (24 - 4) /
    // 2 = 10 units. The declared length is a separate limit, counted in characters, so surrogate
    // pairs can reach the unit limit first.
    MaxUnits = static_cast<size_t>(std::max<Integer>(Attr.Size() - 4, 0)) / 2;
  }
  const size_t N = CapWide(Units, Count, Length, MaxUnits);
  const WideChar Zero = 0;
  if (Kind == dtWStr) {
    std::memcpy(Slot + 2, Units, N * sizeof(WideChar));
    std::memcpy(Slot + 2 + N * sizeof(WideChar), &Zero, sizeof Zero);
  } else {
    Marshal::FreeHGlobal(Marshal::ReadIntPtr(Slot, 2));
    Marshal::WriteIntPtr(Slot, 2, nullptr);
    auto *Heap = static_cast<uint8_t *>(Marshal::AllocHGlobal(static_cast<NativeInt>((N + 1) * sizeof(WideChar))));
    std::memcpy(Heap, Units, N * sizeof(WideChar));
    std::memcpy(Heap + N * sizeof(WideChar), &Zero, sizeof Zero);
    Marshal::WriteIntPtr(Slot, 2, Heap);
  }
  Marshal::WriteUInt16(Slot, static_cast<Word>(N));
}

// ---- Null state ------------------------------------------------------------------------

bool TPgRow::GetIsNull() const {
  const TPgRowType *Type = RowType();
  if (Type == nullptr || FBuffer == nullptr) {
    return true;
  }
  for (Integer I = 0; I < Type->AttributeCount(); ++I) {
    if (FBuffer[Type->Size() + I] != NullByte) {
      return false;
    }
  }
  return true;
}

bool TPgRow::GetAttrIsNull(StringView Name) const {
  if (FBuffer == nullptr) {
    // Without a block the name is not looked up, so an unknown name gives true here instead of an
    // exception.
    RequireRowType();
    return true;
  }
  const TAttrRef R = Locate(Name);
  return R.Row->IsNullAt(*R.Attr);
}

void TPgRow::SetAttrIsNull(StringView Name, bool Value) {
  // With no block the attributes are null already, and nothing is allocated to record it. Passing
  // false does not change that either: a value has to be stored first.
  if (FBuffer == nullptr) {
    RequireRowType();
    return;
  }
  const TAttrRef R = Locate(Name);
  if (R.Row->FBuffer == nullptr) {
    return;
  }
  if (Value) {
    R.Row->SetNullAt(*R.Attr);
  } else {
    // Makes the slot's present content visible again, whatever it is; no value is written.
    R.Row->MarkNull(*R.Attr, false);
  }
}

// Sets the flag but keeps the object in its slot, so that a later assignment still has one to
// fill. Blobs are emptied and nested rows drop their block; other value objects keep their old
// content behind the flag.
void TPgRow::SetNullAt(const TAttribute &A) {
  MarkNull(A, true);
  TSharedObject *Obj = IsObjectKind(A.DataType()) ? ObjectIn(SlotOf(A)) : nullptr;
  if (IsBlobKind(A.DataType())) {
    if (auto *Blob = dynamic_cast<TBlob *>(Obj)) {
      Blob->Clear();
    }
  } else if (auto *Nested = dynamic_cast<TPgRow *>(Obj)) {
    // A null row shows no values of its own through paths either.
    Nested->FreeBuffer();
  }
}

// Setting "a.b" has to make "a" non-null as well. Otherwise ValueAt on the outer row would see the
// flag of "a" and return null despite the new value inside.
void TPgRow::MarkPathSet(const std::vector<TAttrRef> &Parents) {
  for (const TAttrRef &P : Parents) {
    P.Row->MarkNull(*P.Attr, false);
  }
}

// ---- Raw attribute access (the row store's child fields) -------------------------------

void TPgRow::GetAttributeValue(const String &Path, void *&ValuePtr, Word &ValueLen, bool &IsBlank, bool &NativeBuffer) {
  NativeBuffer = true;
  if (FBuffer == nullptr) {
    IsBlank = true;
    ValuePtr = nullptr;
    return;
  }
  const TAttrRef R = Locate(Path);
  if (R.Row->FBuffer == nullptr) {
    IsBlank = true;
    ValuePtr = nullptr;
    return;
  }
  uint8_t *Slot = R.Row->SlotOf(*R.Attr);
  IsBlank = R.Row->IsNullAt(*R.Attr);
  if (IsTextSlotKind(R.Attr->DataType())) {
    ValueLen = Marshal::ReadUInt16(Slot);
    // For the dtExt kinds this is the address of the stored heap pointer, not of the characters,
    // so the reader has to follow it once more. ValueLen is in units for wide text.
    ValuePtr = Slot + 2;
  } else {
    ValueLen = static_cast<Word>(std::clamp<Integer>(R.Attr->Size(), 0, 0xFFFF));
    ValuePtr = Slot;
  }
}

// Stores a value in raw form. ValueLen counts for the text kinds only; plain kinds copy the
// attribute's full size, so ValuePtr must have that many bytes behind it.
void TPgRow::PutAttributeValue(const String &Path, const void *ValuePtr, Word ValueLen) {
  std::vector<TAttrRef> Parents;
  const TAttrRef R = Locate(Path, &Parents);
  const TAttribute &A = *R.Attr;
  const Word Kind = A.DataType();
  uint8_t *Slot = R.Row->SlotOf(A);
  if (ValuePtr == nullptr) {
    bool Null = true;
    if (Kind == dtBlob || Kind == dtMemo || Kind == dtWideMemo) {
      auto *Blob = dynamic_cast<TBlob *>(ObjectIn(Slot));
      // For blobs a null pointer does not simply mean null: the flag follows what the blob object
      // holds now, so content already written into it stays visible.
      Null = Blob == nullptr || Blob->Size() == 0;
    }
    R.Row->MarkNull(A, Null);
    return;
  }
  const TDataClass &Traits = TPgSQLDataClass::Instance();
  switch (Kind) {
    case dtAStr:
    case dtExtAStr:
      R.Row->StoreText(A, ValuePtr, ValueLen, false);
      break;
    case dtWStr:
    case dtExtWStr:
      R.Row->StoreText(A, ValuePtr, ValueLen, true);
      break;
    case dtDate:
      Traits.PutDateToBuf(Slot, ValuePtr, true, TDateFormat::dfDate);
      break;
    case dtTime:
      Traits.PutDateToBuf(Slot, ValuePtr, true, TDateFormat::dfTime);
      break;
    case dtDateTime:
      Traits.PutDateToBuf(Slot, ValuePtr, true, TDateFormat::dfMSecs);
      break;
    default:
      if (IsObjectKind(Kind)) {
        // The reference of another object: the row keeps that one instead of its own.
        auto *Given = static_cast<TSharedObject *>(Marshal::ReadIntPtr(ValuePtr));
        TSharedObject *Old = ObjectIn(Slot);
        if (Given != Old) {
          if (Given != nullptr) {
            // The new reference is taken before the old one is released. The row then shares the
            // object with the giver, and changes made through either side show in both.
            Given->AddRef();
          }
          Marshal::WriteIntPtr(Slot, Given);
          ReleaseObject(Old);
        }
      } else {
        std::memcpy(Slot, ValuePtr, static_cast<size_t>(std::max<Integer>(A.Size(), 0)));
      }
      break;
  }
  R.Row->MarkNull(A, false);
  MarkPathSet(Parents);
}

// ---- Values ----------------------------------------------------------------------------

Variant TPgRow::ValueAt(const TAttribute &A, bool AllowObject) const {
  if (IsNullAt(A)) {
    return Variant::Null();
  }
  const uint8_t *Slot = SlotOf(A);
  const Word Kind = A.DataType();
  switch (Kind) {
    case dtAStr:
    case dtGuid:
      return Variant(AnsiString(reinterpret_cast<const char *>(Slot + 2), Marshal::ReadUInt16(Slot)));
    case dtExtAStr: {
      const auto *P = static_cast<const char *>(Marshal::ReadIntPtr(Slot, 2));
      return Variant(P == nullptr ? AnsiString() : AnsiString(P, Marshal::ReadUInt16(Slot)));
    }
    case dtWStr:
    case dtExtWStr: {
      const uint8_t *P = Kind == dtWStr ? Slot + 2 : static_cast<const uint8_t *>(Marshal::ReadIntPtr(Slot, 2));
      // Sized first and then filled by memcpy, as the units in the slot may lie at an odd address
      // and should not be read through a wide pointer.
      String W(P == nullptr ? 0 : Marshal::ReadUInt16(Slot), u'\0');
      if (!W.empty()) {
        std::memcpy(W.data(), P, W.size() * sizeof(WideChar));
      }
      return Variant(std::move(W));
    }
    case dtInt8:
      return Variant(Marshal::ReadInt8(Slot));
    case dtUInt8:
      return Variant(Marshal::ReadByte(Slot));
    case dtInt16:
      return Variant(Marshal::ReadInt16(Slot));
    case dtUInt16:
      return Variant(Marshal::ReadUInt16(Slot));
    case dtInt32:
      return Variant(Marshal::ReadInt32(Slot));
    case dtUInt32:
      return Variant(Marshal::ReadUInt32(Slot));
    case dtInt64:
      return Variant(Marshal::ReadInt64(Slot));
    case dtSingle:
      return Variant(Marshal::Read<float>(Slot));
    case dtFloat:
      return Variant(Marshal::ReadDouble(Slot));
    case dtCurrency:
      // This slot holds a double, while the variant takes an integer scaled by 10000, so 12.34
      // becomes 123400. Rounding is needed because a product just under a whole number would lose
      // one unit in the cast.
      return Variant::FromCurrency(static_cast<Int64>(std::nearbyint(Marshal::ReadDouble(Slot) * 10000.0)));
    case dtBCD:
      // Unlike dtCurrency, this slot already holds the integer scaled by 10000, so it passes
      // through unchanged.
      return Variant::FromCurrency(Marshal::ReadInt64(Slot));
    case dtFMTBCD:
      return Variant(Marshal::Read<TBcd>(Slot));
    case dtDate:
    case dtTime:
    case dtDateTime:
      return Variant::FromDate(Marshal::ReadDouble(Slot));
    case dtBool:
      return Variant(Slot[0] != 0);
    default:
      break;
  }
  if (!IsObjectKind(Kind)) {
    CannotConvert();
  }
  TSharedObject *Obj = ObjectIn(Slot);
  if (Obj == nullptr) {
    CannotConvert();
  }
  if (AllowObject) {
    return Obj->ToVariant();
  }
  if (auto *Blob = dynamic_cast<TBlob *>(Obj)) {
    if (Blob->IsUnicode()) {
      return Variant(Blob->AsWideString());
    }
    return Variant(Blob->AsAnsiString());
  }
  if (auto *Row = dynamic_cast<TPgRow *>(Obj)) {
    return Variant(Row->AsString());
  }
  if (auto *Cursor = dynamic_cast<TPgRefCursor *>(Obj)) {
    return Variant(Cursor->CursorName());
  }
  if (auto *Value = dynamic_cast<TPgSharedObject *>(Obj)) {
    return Variant(Value->AsString());
  }
  if (auto *Geometry = dynamic_cast<TPgGisGeometry *>(Obj)) {
    return Variant(Geometry->AsString());
  }
  CannotConvert();
}

Variant TPgRow::AttrValueEx(StringView Name, bool AllowObject) const {
  const TAttrRef R = Locate(Name);
  return R.Row->ValueAt(*R.Attr, AllowObject);
}

String TPgRow::GetAttrAsString(StringView Name) const {
  const Variant V = AttrValueEx(Name, false);
  // Null and an empty text both come out as an empty string; GetAttrIsNull tells them apart.
  return V.IsNull() ? String() : V.AsString();
}

AnsiString TPgRow::GetAsAnsiString(StringView Name) const { return StringToUtf8(GetAttrAsString(Name)); }

void TPgRow::SetAttrValue(StringView Name, const Variant &Value) {
  std::vector<TAttrRef> Parents;
  const TAttrRef R = Locate(Name, &Parents);
  R.Row->SetValueAt(*R.Attr, Value);
  // Clearing an attribute inside a null nested row must not make that row non-null, so the path is
  // marked for real values only.
  if (!Value.IsNull() && !Value.IsEmpty()) {
    MarkPathSet(Parents);
  }
}

// Parses Text according to the attribute's kind and writes the slot. An empty text is a value for
// the text kinds, not a null. The flag is cleared at the end, so if parsing throws, an attribute
// that was null stays null.
void TPgRow::SetTextAt(const TAttribute &A, const String &Text) {
  const Word Kind = A.DataType();
  uint8_t *Slot = SlotOf(A);
  switch (Kind) {
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtGuid:
      StoreText(A, Text.data(), Text.size(), true);
      break;
    case dtInt8:
      Marshal::Write(Slot, 0, static_cast<ShortInt>(TextToInteger(Text, -128, 127)));
      break;
    case dtUInt8:
      Marshal::Write(Slot, 0, static_cast<Byte>(TextToInteger(Text, 0, 255)));
      break;
    case dtInt16:
      Marshal::Write(Slot, 0, static_cast<SmallInt>(TextToInteger(Text, -32768, 32767)));
      break;
    case dtUInt16:
      Marshal::Write(Slot, 0, static_cast<Word>(TextToInteger(Text, 0, 65535)));
      break;
    case dtInt32:
      Marshal::Write(Slot, 0,
                     static_cast<Integer>(TextToInteger(Text, std::numeric_limits<Integer>::min(),
                                                        std::numeric_limits<Integer>::max())));
      break;
    case dtUInt32:
      Marshal::Write(Slot, 0, static_cast<Cardinal>(TextToInteger(Text, 0, 0xFFFFFFFFLL)));
      break;
    case dtInt64:
      Marshal::Write(Slot, 0,
                     TextToInteger(Text, std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max()));
      break;
    case dtSingle:
      Marshal::Write(Slot, 0, static_cast<float>(TextToFloat(Text)));
      break;
    case dtFloat:
      Marshal::Write(Slot, 0, TextToFloat(Text));
      break;
    case dtBool:
      Marshal::Write(Slot, 0, static_cast<SmallInt>(TextToBoolean(Text) ? 1 : 0));
      break;
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD:
    case dtDate:
    case dtTime:
    case dtDateTime:
      ReadServerText(Text, Slot, Kind, A.SubDataType(), false);
      break;
    default: {
      TSharedObject *Obj = IsObjectKind(Kind) ? ObjectIn(Slot) : nullptr;
      if (Obj == nullptr) {
        CannotConvert();
      }
      if (Kind == dtBlob) {
        // bytea in its text form: hex after "\x", else the escape form.
        auto &Blob = dynamic_cast<TBlob &>(*Obj);
        Blob.Clear();
        // The reader gets the slot, which holds the reference to the blob, rather than the blob
        // itself. The old content is dropped before the parse, so a refused text does not leave it
        // in place.
        ReadServerText(Text, Slot, dtBlob, A.SubDataType(), Text.size() >= 2 && Text[0] == u'\\' && Text[1] == u'x');
      } else if (auto *Blob = dynamic_cast<TBlob *>(Obj)) {
        Blob->Clear();
        if (Blob->IsUnicode()) {
          Blob->SetAsWideString(Text);
        } else {
          Blob->SetAsAnsiString(StringToUtf8(Text));
        }
      } else if (auto *Row = dynamic_cast<TPgRow *>(Obj)) {
        Row->SetAsString(Text);
      } else if (auto *Cursor = dynamic_cast<TPgRefCursor *>(Obj)) {
        Cursor->Assign(Cursor->Connection(), Text);
      } else if (auto *Value = dynamic_cast<TPgSharedObject *>(Obj)) {
        Value->SetAsString(Text);
      } else if (auto *Geometry = dynamic_cast<TPgGisGeometry *>(Obj)) {
        Geometry->SetAsString(Text);
      } else {
        CannotConvert();
      }
      break;
    }
  }
  MarkNull(A, false);
}

// Stores a variant by converting it to the attribute's kind. Null and empty variants clear the
// attribute, and text goes to SetTextAt whatever the kind, so "5" can be assigned to an integer.
// An object's content is copied into the row's own object, whereas PutObjectAt makes the row share
// the given one.
void TPgRow::SetValueAt(const TAttribute &A, const Variant &Value) {
  if (Value.IsNull() || Value.IsEmpty()) {
    SetNullAt(A);
    return;
  }
  const TVarType T = Value.VarType();
  if (IsTextVariant(T)) {
    SetTextAt(A, Value.AsString());
    return;
  }
  const Word Kind = A.DataType();
  uint8_t *Slot = SlotOf(A);
  if (IsObjectKind(Kind)) {
    TSharedObject *Obj = ObjectIn(Slot);
    TSharedObject *Given = T == varObject ? TSharedObject::FromVariant(Value) : nullptr;
    // A variant without an object, such as a number, is tried in its text form.
    if (Given == nullptr) {
      SetTextAt(A, Value.AsString());
      return;
    }
    // Copying an object onto itself is pointless and could clear it first, so only the flag
    // changes.
    if (Given == Obj) {
      MarkNull(A, false);
      return;
    }
    if (auto *Row = dynamic_cast<TPgRow *>(Obj); Row != nullptr && dynamic_cast<TPgRow *>(Given) != nullptr) {
      auto &From = static_cast<TPgRow &>(*Given);
      // Assign needs the very same type object on both sides. Rows of different types are matched
      // by position through their text form instead.
      if (From.RowType() == Row->RowType()) {
        Row->Assign(From);
      } else {
        Row->SetAsString(From.AsString());
      }
    } else if (auto *Blob = dynamic_cast<TBlob *>(Obj); Blob != nullptr && dynamic_cast<TBlob *>(Given) != nullptr) {
      Blob->Assign(static_cast<TBlob &>(*Given));
    } else if (auto *Own = dynamic_cast<TPgSharedObject *>(Obj);
               Own != nullptr && dynamic_cast<TPgSharedObject *>(Given) != nullptr) {
      Own->Assign(static_cast<TPgSharedObject &>(*Given));
    } else if (auto *Geometry = dynamic_cast<TPgGisGeometry *>(Obj);
               Geometry != nullptr && dynamic_cast<TPgGisGeometry *>(Given) != nullptr) {
      Geometry->Assign(static_cast<TPgGisGeometry &>(*Given));
    } else {
      CannotConvert();
    }
    MarkNull(A, false);
    return;
  }
  switch (Kind) {
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtGuid:
      SetTextAt(A, Value.AsString());
      return;
    case dtInt8:
    case dtUInt8:
    case dtInt16:
    case dtUInt16:
    case dtInt32:
    case dtUInt32:
    case dtInt64:
      // Through the text, so that a value out of the kind's range is refused.
      SetTextAt(A, IntToStr(Value.AsInt64()));
      return;
    case dtSingle:
      Marshal::Write(Slot, 0, static_cast<float>(Value.AsDouble()));
      break;
    case dtFloat:
      Marshal::Write(Slot, 0, Value.AsDouble());
      break;
    case dtCurrency:
      // The reverse of ValueAt: the scaled integer 123400 is stored as the double 12.34.
      Marshal::Write(Slot, 0, static_cast<double>(Value.AsCurrency()) / 10000.0);
      break;
    case dtBCD:
      Marshal::Write(Slot, 0, Value.AsCurrency());
      break;
    case dtFMTBCD: {
      TBcd Bcd{};
      TPgBufferConverter::VarToFmtBcd(Value, Bcd);
      Marshal::Write(Slot, 0, Bcd);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
      Marshal::Write(Slot, 0, Value.AsDateTime());
      break;
    case dtBool:
      Marshal::Write(Slot, 0, static_cast<SmallInt>(Value.AsBoolean() ? 1 : 0));
      break;
    default:
      CannotConvert();
  }
  MarkNull(A, false);
}

// ---- Value objects ---------------------------------------------------------------------

template <class T>
T *TPgRow::ObjectAt(StringView Name, Word Kind) const {
  const TAttrRef R = Locate(Name);
  if (R.Attr->DataType() != Kind) {
    CannotConvert();
  }
  TSharedObject *Obj = ObjectIn(R.Row->SlotOf(*R.Attr));
  if (Obj == nullptr) {
    return nullptr;
  }
  auto *Typed = dynamic_cast<T *>(Obj);
  if (Typed == nullptr) {
    throw EInvalidCast(u"Invalid class typecast");
  }
  return Typed;
}

void TPgRow::PutObjectAt(StringView Name, Word Kind, TSharedObject *Value) {
  std::vector<TAttrRef> Parents;
  const TAttrRef R = Locate(Name, &Parents);
  if (R.Attr->DataType() != Kind) {
    CannotConvert();
  }
  if (Value == nullptr) {
    // Assigning null keeps the row's present object and sets the flag only. Its content is not
    // cleared, unlike in SetNullAt.
    R.Row->MarkNull(*R.Attr, true);
    return;
  }
  uint8_t *Slot = R.Row->SlotOf(*R.Attr);
  TSharedObject *Old = ObjectIn(Slot);
  if (Old != Value) {
    // The reference is added before the slot changes and the old object is let go, so the slot
    // never holds an object the row has no reference to.
    Value->AddRef();
    Marshal::WriteIntPtr(Slot, Value->GCHandle());
    ReleaseObject(Old);
  }
  R.Row->MarkNull(*R.Attr, false);
  MarkPathSet(Parents);
}

// The kind of an attribute decides the class its object must have.
#define QN_PG_ROW_ACCESSORS(Suffix, Class, Kind)                                                     \
  Class *TPgRow::GetAsPg##Suffix(StringView Name) const { return ObjectAt<Class>(Name, Kind); }      \
  void TPgRow::SetAsPg##Suffix(StringView Name, Class *Value) {                                      \
    if (Value != nullptr && dynamic_cast<Class *>(static_cast<TSharedObject *>(Value)) == nullptr) { \
      throw EInvalidCast(u"Invalid class typecast");                                                 \
    }                                                                                                \
    PutObjectAt(Name, Kind, Value);                                                                  \
  }

// Each line defines a getter and a setter, here GetAsPgDate and SetAsPgDate, on top of ObjectAt
// and PutObjectAt. The setter tests the run-time class first, so an object that is not of the
// named class never gets into a slot of that kind.
QN_PG_ROW_ACCESSORS(Date, TPgDate, dtPgDate)
QN_PG_ROW_ACCESSORS(Time, TPgTime, dtPgTime)
QN_PG_ROW_ACCESSORS(TimeStamp, TPgTimeStamp, dtPgTimeStamp)
QN_PG_ROW_ACCESSORS(Interval, TPgInterval, dtPgInterval)
QN_PG_ROW_ACCESSORS(LargeObject, TPgSQLLargeObject, dtPgLargeObject)
QN_PG_ROW_ACCESSORS(Point, TPgPoint, dtPgPoint)
QN_PG_ROW_ACCESSORS(LSeg, TPgLSeg, dtPgLSeg)
QN_PG_ROW_ACCESSORS(Box, TPgBox, dtPgBox)
QN_PG_ROW_ACCESSORS(Path, TPgPath, dtPgPath)
QN_PG_ROW_ACCESSORS(Polygon, TPgPolygon, dtPgPolygon)
QN_PG_ROW_ACCESSORS(Circle, TPgCircle, dtPgCircle)
QN_PG_ROW_ACCESSORS(Line, TPgLine, dtPgLine)
QN_PG_ROW_ACCESSORS(Cursor, TPgCursor, dtCursor)
QN_PG_ROW_ACCESSORS(Row, TPgRow, dtObject)
QN_PG_ROW_ACCESSORS(Gis, TPgGisGeometry, dtPgGis)

#undef QN_PG_ROW_ACCESSORS

// ---- Copy ------------------------------------------------------------------------------

void TPgRow::Assign(const TPgRow &Source) {
  // The copy works slot by slot with one set of offsets, so both rows must have the same type
  // object, not merely equal attributes.
  QN_ASSERT(Source.RowType() == RowType(), UnitName);
  if (&Source == this) {
    return;
  }
  if (Source.FBuffer == nullptr) {
    // A source without a block is a null row, and dropping this row's block gives the same state.
    FreeBuffer();
    return;
  }
  const TPgRowType &Type = *RowType();
  auto *Dest = static_cast<uint8_t *>(Buffer());
  // The flags are copied in one piece; the loop below then copies the slots of null attributes
  // too, so flags and contents stay in step.
  std::memcpy(Dest + Type.Size(), Source.FBuffer + Type.Size(), static_cast<size_t>(Type.AttributeCount()));
  for (Integer I = 0; I < Type.AttributeCount(); ++I) {
    const TAttribute &A = *Type.Attributes(I);
    const uint8_t *From = Source.FBuffer + A.Offset();
    uint8_t *To = Dest + A.Offset();
    const Word Kind = A.DataType();
    if (IsExtKind(Kind)) {
      Marshal::FreeHGlobal(Marshal::ReadIntPtr(To, 2));
      // As in StoreText, the slot is cleared before the allocation that may fail. Each row needs
      // its own copy of the characters, since each frees them in FreeBuffer.
      Marshal::WriteIntPtr(To, 2, nullptr);
      const auto *Heap = static_cast<const uint8_t *>(Marshal::ReadIntPtr(From, 2));
      const Word Len = Marshal::ReadUInt16(From);
      if (Heap != nullptr) {
        // The terminator is copied along: a length of 3 takes 4 bytes in narrow text and 8 in wide
        // text.
        const size_t Bytes = Kind == dtExtAStr ? Len + 1u : (Len + 1u) * sizeof(WideChar);
        void *Copy = Marshal::AllocHGlobal(static_cast<NativeInt>(Bytes));
        std::memcpy(Copy, Heap, Bytes);
        Marshal::WriteIntPtr(To, 2, Copy);
      }
      Marshal::WriteUInt16(To, Len);
      continue;
    }
    if (!IsObjectKind(Kind)) {
      std::memcpy(To, From, static_cast<size_t>(std::max<Integer>(A.Size(), 0)));
      continue;
    }
    TSharedObject *Src = ObjectIn(From);
    TSharedObject *Dst = ObjectIn(To);
    // Both slots can hold the same object after a PutObjectAt on each row; there is nothing to
    // copy then.
    if (Src == nullptr || Dst == nullptr || Src == Dst) {
      continue;
    }
    if (auto *Row = dynamic_cast<TPgRow *>(Dst)) {
      // Copies recursively into the nested row this row already has. The cast to a reference
      // throws if the source slot holds an object of another class.
      Row->Assign(dynamic_cast<TPgRow &>(*Src));
    } else if (auto *Blob = dynamic_cast<TBlob *>(Dst)) {
      Blob->Assign(dynamic_cast<TBlob &>(*Src));
    } else if (auto *Cursor = dynamic_cast<TPgRefCursor *>(Dst)) {
      const auto &From = dynamic_cast<TPgRefCursor &>(*Src);
      Cursor->Assign(From.Connection(), From.CursorName());
    } else if (auto *Value = dynamic_cast<TPgSharedObject *>(Dst)) {
      Value->Assign(dynamic_cast<TPgSharedObject &>(*Src));
    } else if (auto *Geometry = dynamic_cast<TPgGisGeometry *>(Dst)) {
      Geometry->Assign(dynamic_cast<TPgGisGeometry &>(*Src));
    }
  }
}

// ---- Row text --------------------------------------------------------------------------

String TPgRow::AsString() const {
  const TPgRowType *Type = RowType();
  if (Type == nullptr) {
    return String();
  }
  String Result;
  Result.reserve(1024);
  Result += u'(';
  for (Integer I = 0; I < Type->AttributeCount(); ++I) {
    if (I > 0) {
      Result += u',';
    }
    const TAttribute &A = *Type->Attributes(I);
    if (IsNullAt(A)) {
      continue;
    }
    const Word Kind = A.DataType();
    String Text;
    if (IsTextSlotKind(Kind)) {
      Text = ValueAt(A, false).AsString();
    } else if (Kind == dtObject || Kind == dtCursor) {
      // A nested row gives its own text form, whose parentheses then cause it to be quoted and
      // escaped as one value of the outer row.
      Text = ValueAt(A, false).AsString();
    } else {
      Text = TPgTextConverter::ValueToText(ValueAt(A, true), Kind, A.SubDataType(), true, true, false, false, false,
                                           false, Encoding::UTF8());
    }
    if (!NeedsQuotes(Text)) {
      Result += Text;
      continue;
    }
    Result += u'"';
    for (WideChar C : Text) {
      // Quotes and backslashes inside a quoted value get a backslash, which SetAsString removes
      // again.
      if (C == u'"' || C == u'\\') {
        Result += u'\\';
      }
      Result += C;
    }
    Result += u'"';
  }
  Result += u')';
  return Result;
}

// Parses a row text and assigns the fields by position as it goes. For three attributes,
// (1,"a,b",) gives 1, then a,b as one value, then null. Too many fields throw, while missing ones
// at the end become null. Fields stored before an error is found keep their new values.
void TPgRow::SetAsString(StringView Text) {
  if (Text.empty() && FObjectType == nullptr) {
    return;
  }
  RequireRowType();
  const TPgRowType &Type = *RowType();
  const Integer Count = Type.AttributeCount();
  if (Count == 0) {
    return;
  }
  const size_t N = Text.size();
  size_t I = 0;
  while (I < N && Text[I] == u' ') {
    ++I;
  }
  if (I >= N || Text[I] != u'(') {
    InvalidRow();
  }
  ++I;
  if (I >= N) {
    InvalidRow();
  }
  Integer Field = 0;
  bool Ended = false;
  while (!Ended) {
    // Reached after each comma, so one field too many is refused before its attribute would be
    // looked up.
    if (Field >= Count) {
      InvalidRow();
    }
    String Acc;
    const size_t FieldStart = I;
    // Start of the text not yet copied to Acc. Plain runs are appended whole when a quote, a
    // backslash or the end of the field interrupts them.
    size_t Chunk = I;
    // The character that opened the quoted section, 0 outside one: only the same
    // character closes it, so a quoted value may hold the other one.
    WideChar Quote = 0;
    for (;;) {
      if (I >= N) {
        InvalidRow();
      }
      const WideChar C = Text[I];
      if (C == u'"' || C == u'\'') {
        // A quote cannot be the last character, as the closing parenthesis must still follow. The
        // test also makes the look at the next character below valid.
        if (I + 1 >= N) {
          InvalidRow();
        }
        if (Quote == 0) {
          Acc.append(Text.substr(Chunk, I - Chunk));
          Quote = C;
          Chunk = ++I;
          continue;
        }
        if (C == Quote) {
          Acc.append(Text.substr(Chunk, I - Chunk));
          if (Text[I + 1] == Quote) {
            // A doubled quote inside a quoted section stands for one quote, so "a""b" yields a"b
            // and the section goes on.
            Acc += Quote;
            I += 2;
          } else {
            Quote = 0;
            ++I;
          }
          Chunk = I;
          continue;
        }
        // The other kind of quote inside a section is ordinary text and stays in the current run.
        ++I;
        continue;
      }
      if (C == u'\\') {
        Acc.append(Text.substr(Chunk, I - Chunk));
        if (I + 1 >= N) {
          InvalidRow();
        }
        Chunk = ++I;  // the next character is taken as it is
        ++I;
        continue;
      }
      if (Quote == 0 && (C == u',' || C == u')')) {
        Acc.append(Text.substr(Chunk, I - Chunk));
        const TAttribute &A = *Type.Attributes(Field);
        // Compares positions rather than testing Acc for emptiness: a pair of quotes also leaves
        // Acc empty but has moved I, and so gives an empty string instead of null.
        if (I == FieldStart) {
          SetValueAt(A, Variant::Null());
        } else {
          SetTextAt(A, Acc);
        }
        ++Field;
        ++I;
        Ended = C == u')';
        break;
      }
      ++I;
    }
  }
  while (I < N && Text[I] == u' ') {
    ++I;
  }
  // Blanks may follow the closing parenthesis, but nothing else. By now the parsed fields are
  // stored already.
  if (I < N) {
    InvalidRow();
  }
  for (; Field < Count; ++Field) {
    SetValueAt(*Type.Attributes(Field), Variant::Null());
  }
}

}  // namespace qn
