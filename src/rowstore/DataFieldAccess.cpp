// TData: reading and writing one field value, raw or as a Variant.
#include <cmath>
#include <cstring>

#include "base/RkFunctions.h"
#include "base/RkNumeric.h"
#include "rowstore/Blob.h"
#include "rowstore/Data.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemUtils.h"
#include "rowstore/StringHeap.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Offset counts bytes from the start of the record, whatever type is stored there.
uint8_t *At(void *RecBuf, Integer Offset) noexcept { return static_cast<uint8_t *>(RecBuf) + Offset; }

// For these kinds the record slot holds a pointer to a buffer of FStringHeap instead of the value
// itself, so readers need one more dereference and writers must release the old buffer.
bool IsHeapKind(Word DataType) noexcept {
  return DataType == dtExtAStr || DataType == dtExtWStr || DataType == dtExtVarBytes;
}

// Relies on the declared order of the constants: a kind numbered between dtAStr and dtExtWStr
// counts as text, and PutField then reads its length word.
bool IsTextKind(Word DataType) noexcept { return DataType >= dtAStr && DataType <= dtExtWStr; }

// The slot holds a TSharedObject pointer, so the cast goes from void * to that base first and only
// then down to the derived class; casting straight to the derived type would skip any pointer
// adjustment. A null slot gives null.
TVariantObject *VariantObjectAt(const void *Slot) noexcept {
  return static_cast<TVariantObject *>(static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot)));
}

TBlob *BlobAt(const void *Slot) noexcept {
  return static_cast<TBlob *>(static_cast<TSharedObject *>(Marshal::ReadIntPtr(Slot)));
}

// TOwnedValue: frees a value buffer that did not come from the record.
class TOwnedValue {
 public:
  // Create the guard right after the call that yields Ptr and Native, so that the buffer is freed
  // on early returns and when a later conversion throws. Native means that the pointer lies in
  // memory owned elsewhere and must not be freed.
  TOwnedValue(void *Ptr, bool Native) noexcept : FPtr(Ptr), FNative(Native) {}
  ~TOwnedValue() {
    if (!FNative) {
      Marshal::FreeHGlobal(FPtr);
    }
  }
  // A copy would free the same buffer a second time.
  TOwnedValue(const TOwnedValue &) = delete;
  TOwnedValue &operator=(const TOwnedValue &) = delete;

 private:
  void *FPtr;
  bool FNative;
};

// ConvertEOL: copies Src (Len characters, stopping at a zero) to Dest turning every line
// feed not preceded by a carriage return into CR LF, never writing more than Capacity
// characters; writes a terminator after them and returns their number.
template <class TChar>
Word ConvertEOL(const TChar *Src, Integer Len, TChar *Dest, Integer Capacity) noexcept {
  // Dest needs room for Capacity + 1 characters because of the terminator. For example "a\nb" with
  // Capacity 4 becomes a, CR, LF, b and returns 4.
  Integer Out = 0;
  for (Integer I = 0; I < Len && Src[I] != 0; ++I) {
    if (Src[I] == TChar('\n') && (I == 0 || Src[I - 1] != TChar('\r'))) {
      // An inserted pair is written whole or not at all: with Capacity 2, "a\nb" stops before the
      // line feed and returns 1, so no lone inserted CR ends the result.
      if (Out + 2 > Capacity) {
        break;
      }
      Dest[Out++] = TChar('\r');
    } else if (Out + 1 > Capacity) {
      break;
    }
    Dest[Out++] = Src[I];
  }
  Dest[Out] = 0;
  return static_cast<Word>(Out);
}

// RoundToScale: halves away from zero at Scale decimals; zero, denormal, non-finite and
// large values (2^50 and above), and values without digits past Scale, stay as they are.
double RoundToScale(double X, Integer Scale) noexcept {
  // From 2^50 on, neighbouring doubles are at least 0.25 apart, so there are hardly any decimals
  // left to round.
  if (Scale <= 0 || !std::isnormal(X) || std::fabs(X) >= 0x1p50) {
    return X;
  }
  const double M = Power10(static_cast<Cardinal>(Scale));
  const double XM = X * M;
  // Returns X itself instead of XM / M, since multiplying and dividing back could change its last
  // bit. A product that overflowed to infinity also passes this test and leaves X untouched.
  if (XM == std::trunc(XM)) {
    return X;
  }
  // Adding half a unit with the sign of X and then truncating moves halves away from zero: at
  // Scale 2, 1.125 gives 112.5, then 113, then 1.13, and -1.125 gives -1.13.
  return X >= 0 ? std::trunc(XM + 0.5) / M : std::trunc(XM - 0.5) / M;
}

[[noreturn]] void CannotConvert() { throw EConvertError("Cannot convert type"); }

// Two separate ranges of type codes count as numeric. varBoolean is tested on its own, ahead of
// this flag, wherever PutDataAsVariant accepts it.
bool IsNumericVarType(TVarType T) noexcept {
  return (T >= varSmallint && T <= varCurrency) || (T >= varShortInt && T <= varUInt64);
}
bool IsTextVarType(TVarType T) noexcept { return T == varOleStr || T == varString || T == varUString; }

// DataLenPtr is null for kinds without a length word and for values of child fields, in which case
// the length is simply not recorded. The word is 16 bits wide and counts characters for wide text,
// not bytes.
void WriteLenWord(void *DataLenPtr, Integer Len) noexcept {
  if (DataLenPtr != nullptr) {
    Marshal::WriteUInt16(DataLenPtr, static_cast<Word>(Len));
  }
}

// ReadByteArray: the bytes of a one-dimensional byte array Variant.
const TVarArray &ByteArrayOf(const Variant &Value) {
  const TVarArray *A = Value.Array();
  QN_ASSERT(Value.VarType() == (varArray | varByte) && A != nullptr && A->Bounds.size() == 1, u"Invalid VType");
  return *A;
}

}  // namespace

// ---- Buffers of a field ----------------------------------------------------------------

void *TData::GetDataBuf(void *RecBuf, const TFieldDesc &Field, void *&DataLenPtr) noexcept {
  DataLenPtr = Field.HasValueLen() ? At(RecBuf, Field.Offset()) : nullptr;
  return At(RecBuf, Field.DataOffset());
}

// Returns a pointer even when the field is blank, so the caller has to look at IsBlank before
// using the data. When NativeBuffer comes back false, the buffer belongs to the caller, who must
// free it.
void *TData::GetFieldBuf(void *RecBuf, TFieldDesc &Field, Word &DataLen, bool &IsBlank, bool &NativeBuffer) {
  if (Field.HasParent()) {
    void *Ptr = nullptr;
    GetChildField(Field, RecBuf, Ptr, DataLen, IsBlank, NativeBuffer);
    return Ptr;
  }
  IsBlank = GetNull(Field, RecBuf);
  DataLen = Field.HasValueLen() ? Marshal::ReadUInt16(RecBuf, Field.Offset()) : 0;
  NativeBuffer = true;
  return At(RecBuf, Field.DataOffset());
}

// Hands the stored value back as it is and leaves every reference argument alone, so callers must
// fill in length, type and flags, NativeBuffer above all, before the call.
void *TData::GetMappedDataBuf(TFieldDesc &, void *DataBuf, Word &, Word &, bool &, bool &, bool &) { return DataBuf; }

void *TData::GetMappedFieldBuf(void *RecBuf, TFieldDesc &Field, Word &DataLen, Word &DataType, bool &HasParent,
                               bool &IsFixed, bool &IsBlank, bool &NativeBuffer) {
  DataType = Field.DataType();
  HasParent = Field.HasParent();
  IsFixed = Field.Fixed();
  // A child value comes straight from GetChildField and does not pass through GetMappedDataBuf, so
  // DataType keeps the field's own type.
  if (Field.HasParent()) {
    void *Ptr = nullptr;
    GetChildField(Field, RecBuf, Ptr, DataLen, IsBlank, NativeBuffer);
    return Ptr;
  }
  DataLen = 0;
  NativeBuffer = true;
  IsBlank = GetNull(Field, RecBuf);
  // Blank simple and string heap fields give null. Other complex kinds go on, so the caller still
  // gets their slot and must check IsBlank as well as the pointer.
  if (IsBlank && (!Field.IsComplex() || IsHeapKind(Field.DataType()))) {
    return nullptr;
  }
  if (Field.HasValueLen()) {
    DataLen = Marshal::ReadUInt16(RecBuf, Field.Offset());
  }
  return GetMappedDataBuf(Field, At(RecBuf, Field.DataOffset()), DataLen, DataType, HasParent, IsFixed, NativeBuffer);
}

// ---- Raw values ------------------------------------------------------------------------

void TData::GetField(TFieldDesc &Field, void *RecBuf, void *Dest, Word &DestLen, bool NeedConvert, bool &IsBlank) {
  // DestLen and IsBlank are set before any early return. Passing a null Dest is therefore a way to
  // ask only whether the field is null.
  DestLen = 0;
  IsBlank = GetNull(Field, RecBuf);
  if (Dest == nullptr) {
    return;
  }
  // Nothing is copied for a null value of these kinds, and Dest keeps its old content. The
  // remaining complex kinds are copied even when null, so the caller receives what their slot
  // holds.
  if (IsBlank && (!Field.IsComplex() || IsHeapKind(Field.DataType()) || Field.DataType() == dtVariant)) {
    return;
  }
  if (Field.HasParent()) {
    void *Ptr = nullptr;
    bool ChildBlank = false;
    bool Native = true;
    GetChildField(Field, RecBuf, Ptr, DestLen, ChildBlank, Native);
    // Ptr may be a temporary made for this call; the guard frees it after GetFieldData has copied
    // the value out.
    TOwnedValue Owned(Ptr, Native);
    if (Ptr == nullptr) {
      DestLen = 0;
      return;
    }
    GetFieldData(Field, Ptr, DestLen, Dest, NeedConvert);
  } else {
    if (Field.HasValueLen()) {
      DestLen = Marshal::ReadUInt16(RecBuf, Field.Offset());
    }
    GetFieldData(Field, At(RecBuf, Field.DataOffset()), DestLen, Dest, NeedConvert);
  }
  // Trimming works on the copy in Dest, so the record keeps its trailing characters. The choice
  // between narrow and wide follows MapDataType(), not DataType(), and DestLen shrinks to the
  // trimmed length.
  if (!IsBlank && DestLen != 0 && TrimOptionFor(Field.Fixed())) {
    const Word Map = Field.MapDataType();
    if (Map == dtAStr || Map == dtExtAStr) {
      DestLen = static_cast<Word>(RightTrimBuffer(static_cast<AnsiChar *>(Dest), DestLen));
    } else if (Map == dtWStr || Map == dtExtWStr) {
      DestLen = static_cast<Word>(RightTrimBufferW(static_cast<WideChar *>(Dest), DestLen));
    }
  }
}

// DataLen goes in as the stored length and comes out as the length written to Dest, in characters
// for text. Text needs room for a terminator in Dest, so at least one character more than the
// length.
void TData::GetFieldData(TFieldDesc &Field, void *DataBuf, Word &DataLen, void *Dest, bool) {
  switch (Field.DataType()) {
    case dtAStr:
    case dtExtAStr: {
      const auto *Src =
          static_cast<const AnsiChar *>(Field.DataType() == dtExtAStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
      auto *D = static_cast<AnsiChar *>(Dest);
      // A heap text without a buffer reads as an empty, terminated string.
      if (Src == nullptr) {
        DataLen = 0;
        D[0] = 0;
      } else if (NeedConvertEOL()) {
        DataLen = ConvertEOL(Src, DataLen, D, Field.Length());
      } else {
        std::memcpy(D, Src, DataLen);
        D[DataLen] = 0;
      }
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const auto *Src =
          static_cast<const WideChar *>(Field.DataType() == dtExtWStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
      auto *D = static_cast<WideChar *>(Dest);
      if (Src == nullptr) {
        DataLen = 0;
        D[0] = 0;
      } else if (NeedConvertEOL()) {
        DataLen = ConvertEOL(Src, DataLen, D, Field.Length());
      } else {
        std::memcpy(D, Src, size_t(DataLen) * 2);
        D[DataLen] = 0;
      }
      break;
    }
    case dtUInt32:
      std::memcpy(Dest, DataBuf, 4);
      break;
    case dtFMTBCD:
      std::memcpy(Dest, DataBuf, sizeof(TBcd));
      break;
    // The format decides what lands in Dest. As GetDataAsVariant uses it, dfDate yields an Integer
    // day number, dfTime an Integer count of milliseconds and dfMSecs a double of milliseconds.
    case dtDate:
      GetDateFromBuf(DataBuf, Dest, Field.HasParent(), TDateFormat::dfDate);
      break;
    case dtTime:
      GetDateFromBuf(DataBuf, Dest, Field.HasParent(), TDateFormat::dfTime);
      break;
    case dtDateTime:
      GetDateFromBuf(DataBuf, Dest, Field.HasParent(), TDateFormat::dfMSecs);
      break;
    case dtBytes:
      std::memcpy(Dest, DataBuf, DataLen);
      break;
    // Dest receives a 16-bit length followed by the bytes, the same layout PutFieldData expects,
    // so three bytes take up five. DataLen itself does not count the prefix.
    case dtVarBytes:
    case dtExtVarBytes: {
      const void *Src = Field.DataType() == dtExtVarBytes ? Marshal::ReadIntPtr(DataBuf) : DataBuf;
      if (Src == nullptr) {
        DataLen = 0;
      }
      Marshal::WriteUInt16(Dest, DataLen);
      if (DataLen != 0) {
        std::memcpy(static_cast<uint8_t *>(Dest) + 2, Src, DataLen);
      }
      break;
    }
    // Dest must already be a constructed Variant, because it is assigned to and not built in
    // place. An empty slot gives an empty Variant.
    case dtVariant: {
      TVariantObject *Obj = VariantObjectAt(DataBuf);
      *static_cast<Variant *>(Dest) = Obj != nullptr ? Obj->Value() : Variant();
      break;
    }
    case dtGuid:
      std::memcpy(Dest, DataBuf, DataLen);
      static_cast<AnsiChar *>(Dest)[DataLen] = 0;
      break;
    default:
      // For a blob only the 8 bytes of the slot are copied, that is the reference to the object
      // and not its contents.
      std::memcpy(Dest, DataBuf, size_t(Field.IsBlob() ? 8 : Field.Size()));
      break;
  }
}

void TData::PutField(TFieldDesc &Field, void *RecBuf, void *ValuePtr, Word ValueLen, bool NeedConvert,
                     bool IsDatabaseValue) {
  // A null pointer means a null value. Only the flags change; the data bytes and any heap buffer
  // stay as they were.
  if (ValuePtr == nullptr) {
    SetNull(Field, RecBuf, true);
    SetChanged(Field, RecBuf, true);
    return;
  }
  // Child values are left entirely to PutChildField; the null and changed flags are not set here
  // for them.
  if (Field.HasParent()) {
    PutChildField(Field, RecBuf, ValuePtr, ValueLen);
    return;
  }
  void *LenPtr = nullptr;
  void *DataBuf = GetDataBuf(RecBuf, Field, LenPtr);
  // The data is written before the flags, so if this throws, the field keeps its former null and
  // changed state.
  PutFieldData(Field, DataBuf, LenPtr, ValuePtr, ValueLen, NeedConvert, IsDatabaseValue);
  bool Null = false;
  // Looks at the length actually stored, after clipping, so an empty string turns into null when
  // either option is on. Text fields must therefore have a length word, as LenPtr is read without
  // a test.
  if (IsTextKind(Field.DataType()) && (FSetEmptyStrToNull || FRequireEmptyStrToNull)) {
    Null = Marshal::ReadUInt16(LenPtr) == 0;
  }
  SetNull(Field, RecBuf, Null);
  SetChanged(Field, RecBuf, true);
}

// Text and bytes longer than the field are cut without an error: 12 characters for a Length of 10
// store 10, put the terminator at index 10 and record 10. Text buffers thus need space for Length
// + 1 characters.
void TData::PutFieldData(TFieldDesc &Field, void *DataBuf, void *DataLenPtr, void *ValuePtr, Word ValueLen, bool,
                         bool IsDatabaseValue) {
  const Word Length = Field.Length();
  switch (Field.DataType()) {
    case dtAStr: {
      const Word Len = std::min(ValueLen, Length);
      std::memcpy(DataBuf, ValuePtr, Len);
      static_cast<AnsiChar *>(DataBuf)[Len] = 0;
      WriteLenWord(DataLenPtr, Len);
      break;
    }
    case dtExtAStr: {
      const Word Len = std::min(ValueLen, Length);
      // The slot is cleared between release and allocation, so that a failing allocation leaves
      // null there and not a pointer to a freed buffer. ValuePtr must not point into the old
      // buffer, which is gone before the copy is made.
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(DataBuf));
      Marshal::WriteIntPtr(DataBuf, nullptr);
      Marshal::WriteIntPtr(DataBuf, FStringHeap->AllocStr(static_cast<const AnsiChar *>(ValuePtr), Len));
      WriteLenWord(DataLenPtr, Len);
      break;
    }
    case dtWStr: {
      const Word Len = std::min(ValueLen, Length);
      std::memcpy(DataBuf, ValuePtr, size_t(Len) * 2);
      // The middle argument is a byte offset, hence Len * 2: ten characters put the terminator at
      // byte 20.
      Marshal::WriteUInt16(DataBuf, Len * 2, 0);
      WriteLenWord(DataLenPtr, Len);
      break;
    }
    case dtExtWStr: {
      const Word Len = std::min(ValueLen, Length);
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(DataBuf));
      Marshal::WriteIntPtr(DataBuf, nullptr);
      Marshal::WriteIntPtr(DataBuf, FStringHeap->AllocWideStr(static_cast<const WideChar *>(ValuePtr), Len));
      WriteLenWord(DataLenPtr, Len);
      break;
    }
    case dtFloat: {
      double V = Marshal::ReadDouble(ValuePtr);
      // Only values from the application are rounded to the field's scale; those that come from
      // the database are stored exactly as received.
      if (!IsDatabaseValue) {
        V = RoundToScale(V, Field.Scale());
      }
      Marshal::WriteDouble(DataBuf, V);
      break;
    }
    case dtDate:
      PutDateToBuf(DataBuf, ValuePtr, Field.HasParent(), TDateFormat::dfDate);
      break;
    case dtTime:
      PutDateToBuf(DataBuf, ValuePtr, Field.HasParent(), TDateFormat::dfTime);
      break;
    case dtDateTime:
      PutDateToBuf(DataBuf, ValuePtr, Field.HasParent(), TDateFormat::dfMSecs);
      break;
    case dtBytes:
    case dtGuid: {
      const Word Len = std::min(ValueLen, Length);
      std::memcpy(DataBuf, ValuePtr, Len);
      if (Field.DataType() == dtGuid) {
        static_cast<AnsiChar *>(DataBuf)[Len] = 0;
      }
      WriteLenWord(DataLenPtr, Len);
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      Word Len = 0;
      if (ValuePtr != nullptr) {
        // The length comes from the 16-bit prefix in front of the bytes; ValueLen plays no part
        // for these kinds.
        Len = std::min(Marshal::ReadUInt16(ValuePtr), Length);
      }
      const auto *Bytes = static_cast<const uint8_t *>(ValuePtr) + 2;
      if (Field.DataType() == dtExtVarBytes) {
        FStringHeap->DisposeBuf(Marshal::ReadIntPtr(DataBuf));
        Marshal::WriteIntPtr(DataBuf, nullptr);
        void *Buf = ValuePtr != nullptr ? FStringHeap->NewBuf(Len) : nullptr;
        if (Buf != nullptr) {
          std::memcpy(Buf, Bytes, Len);
        }
        Marshal::WriteIntPtr(DataBuf, Buf);
      } else if (Len != 0) {
        std::memcpy(DataBuf, Bytes, Len);
      }
      WriteLenWord(DataLenPtr, Len);
      break;
    }
    case dtVariant: {
      // The slot must already hold its TVariantObject, since none is created here.
      TVariantObject *Obj = VariantObjectAt(DataBuf);
      QN_ASSERT(Obj != nullptr, u"Variant object of field " + Field.Name() + u" = nil");
      auto &Value = *static_cast<Variant *>(ValuePtr);
      // The value is moved out of the caller's Variant, which is then cleared so that it ends up
      // in a definite empty state. A caller that still needs the value has to keep its own copy.
      Obj->SetValue(std::move(Value));
      Value.Clear();
      break;
    }
    default:
      std::memcpy(DataBuf, ValuePtr, size_t(Field.IsBlob() ? 8 : Field.Size()));
      break;
  }
}

// ---- Variant values --------------------------------------------------------------------

void TData::GetFieldAsVariant(TFieldDesc &Field, void *RecBuf, Variant &Value, bool UseRollback) {
  // Null fields are answered here, so GetDataAsVariant runs only for fields that hold a value.
  if (GetNull(Field, RecBuf)) {
    Value = Variant::Null();
    return;
  }
  Value.Clear();
  if (Field.HasParent()) {
    void *Ptr = nullptr;
    Word Len = 0;
    bool Blank = false;
    bool Native = true;
    GetChildField(Field, RecBuf, Ptr, Len, Blank, Native);
    TOwnedValue Owned(Ptr, Native);
    if (Ptr == nullptr) {
      Value = Variant::Null();
      return;
    }
    GetDataAsVariant(Ptr, Len, Field.DataType(), Field.SubDataType(), true, Field.Fixed(), Value, UseRollback);
    return;
  }
  const Word Len = Field.HasValueLen() ? Marshal::ReadUInt16(RecBuf, Field.Offset()) : 0;
  GetDataAsVariant(At(RecBuf, Field.DataOffset()), Len, Field.DataType(), Field.SubDataType(), false, Field.Fixed(),
                   Value, UseRollback);
}

// DataLen matters only for text, byte and dtGuid values, since the other kinds have a fixed width
// or live in an object. HasParent is used just for the date kinds, and the sub type is ignored.
void TData::GetDataAsVariant(void *DataBuf, Word DataLen, Word DataType, Word, bool HasParent, bool IsFixed,
                             Variant &Value, bool UseRollback) {
  const bool Trim = TrimOptionFor(IsFixed);
  switch (DataType) {
    case dtAStr:
    case dtExtAStr: {
      const auto *S = static_cast<const AnsiChar *>(DataType == dtExtAStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
      // A missing heap buffer gives an empty string, not Null; whether the field is null was for
      // the caller to decide.
      if (S == nullptr) {
        Value = AnsiString();
      } else {
        Value = Trim ? RightTrimmedAnsiCopy(S, DataLen) : AnsiString(S, DataLen);
      }
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const auto *S = static_cast<const WideChar *>(DataType == dtExtWStr ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
      String W;
      if (S != nullptr) {
        W = Trim ? RightTrimmedWideCopy(S, DataLen) : String(S, DataLen);
      }
      Value = Variant::FromOleStr(W);
      break;
    }
    case dtInt8:
      Value = Marshal::ReadInt8(DataBuf);
      break;
    case dtInt16:
      Value = Marshal::ReadInt16(DataBuf);
      break;
    case dtInt32:
      Value = Marshal::ReadInt32(DataBuf);
      break;
    case dtInt64:
      Value = Marshal::ReadInt64(DataBuf);
      break;
    case dtUInt8:
      Value = Marshal::ReadByte(DataBuf);
      break;
    case dtUInt16:
      Value = Marshal::ReadUInt16(DataBuf);
      break;
    case dtUInt32:
      Value = Marshal::ReadUInt32(DataBuf);
      break;
    case dtUInt64:
      Value = Marshal::ReadUInt64(DataBuf);
      break;
    case dtSingle:
      // Widening keeps the exact single value, so a stored 0.1 shows up as about 0.10000000149.
      Value = double(Marshal::Read<float>(DataBuf));
      break;
    // dtCurrency is stored as a double like the other two. The scaled currency integer belongs to
    // dtBCD below.
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      Value = Marshal::ReadDouble(DataBuf);
      break;
    case dtBCD:
      // The raw 64-bit integer is passed on unchanged, and PutDataAsVariant stores the result of
      // AsCurrency() in the same way, so both directions must agree on the scaling.
      Value = Variant::FromCurrency(Marshal::ReadInt64(DataBuf));
      break;
    case dtFMTBCD:
      Value = Marshal::Read<TBcd>(DataBuf);
      break;
    case dtDate: {
      Integer Day = 0;
      GetDateFromBuf(DataBuf, &Day, HasParent, TDateFormat::dfDate);
      // Subtracting DateDelta moves the day number to the origin of date Variants: a Day equal to
      // DateDelta becomes 0.
      Value = Variant::FromDate(double(Day - DateDelta));
      break;
    }
    case dtTime: {
      Integer MSec = 0;
      GetDateFromBuf(DataBuf, &MSec, HasParent, TDateFormat::dfTime);
      // A time of day is a fraction of a day: 43200000 milliseconds out of 86400000 give 0.5,
      // which is noon.
      Value = Variant::FromDate(double(MSec) / MSecsPerDay);
      break;
    }
    case dtDateTime: {
      double MSecs = 0;
      GetDateFromBuf(DataBuf, &MSecs, HasParent, TDateFormat::dfMSecs);
      // Fractions of a millisecond are rounded away before the time stamp is built.
      Value = Variant::FromDate(TimeStampToDateTime(MSecsToTimeStamp(std::round(MSecs))));
      break;
    }
    case dtSQLTimeStamp:
      Value = Marshal::Read<TSQLTimeStamp>(DataBuf);
      break;
    case dtSQLTimeStampOffset:
      Value = Marshal::Read<TSQLTimeStampOffset>(DataBuf);
      break;
    case dtBool:
      Value = Marshal::ReadUInt16(DataBuf) != 0;
      break;
    case dtBytes: {
      const auto *B = static_cast<const uint8_t *>(DataBuf);
      Value = TBytes(B, B + DataLen);
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      const auto *B = static_cast<const uint8_t *>(DataType == dtExtVarBytes ? Marshal::ReadIntPtr(DataBuf) : DataBuf);
      TBytes Bytes(DataLen);
      // With no buffer the copy is skipped, but the result still has DataLen elements.
      if (DataLen != 0 && B != nullptr) {
        std::memcpy(Bytes.data(), B, DataLen);
      }
      Value = Bytes;
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob *Blob = BlobAt(DataBuf);
      if (Blob == nullptr) {
        Value = Variant::Null();
        break;
      }
      // The blob is switched to its rollback content only for this read, and only if it is not in
      // that mode already. FromRollback remembers that the switch was made here, so a mode set by
      // someone else is left on.
      const bool FromRollback = UseRollback && !Blob->UseRollback() && Blob->CanRollback();
      if (FromRollback) {
        Blob->SetUseRollback(true);
      }
      try {
        // Asked after the switch, so the answer concerns the content about to be read.
        if (Blob->IsNull()) {
          Value = Variant::Null();
        } else if (DataType == dtBlob) {
          Value = Blob->AsBytes();
        } else if (DataType == dtMemo) {
          Value = Blob->AsString();
        } else {
          Value = Variant::FromOleStr(Blob->AsWideString());
        }
      } catch (...) {
        // The blob object outlives this call, so the mode has to be put back when reading throws
        // as well; otherwise later reads would still see the rollback content.
        if (FromRollback) {
          Blob->SetUseRollback(false);
        }
        throw;
      }
      if (FromRollback) {
        Blob->SetUseRollback(false);
      }
      break;
    }
    case dtVariant: {
      TVariantObject *Obj = VariantObjectAt(DataBuf);
      Value = Obj != nullptr ? Obj->Value() : Variant();
      break;
    }
    case dtGuid:
      // A GUID without stored text is returned as the all-zero GUID, so the result is a GUID
      // string either way.
      if (DataLen == 0) {
        Value = "{00000000-0000-0000-0000-000000000000}";
      } else {
        Value = AnsiString(static_cast<const AnsiChar *>(DataBuf), DataLen);
      }
      break;
    // The ODBC date structure is three 16-bit words, year, month and day, at byte offsets 0, 2 and
    // 4. A combination that is no valid date yields date 0 and raises no error.
    case dtODBCDate: {
      TDateTime D = 0;
      if (!TryEncodeDate(Marshal::ReadUInt16(DataBuf, 0), Marshal::ReadUInt16(DataBuf, 2),
                         Marshal::ReadUInt16(DataBuf, 4), D)) {
        D = 0;
      }
      Value = Variant::FromDate(D);
      break;
    }
    case dtODBCTime: {
      TDateTime T = 0;
      if (TryEncodeTime(Marshal::ReadUInt16(DataBuf, 0), Marshal::ReadUInt16(DataBuf, 2),
                        Marshal::ReadUInt16(DataBuf, 4), 0, T)) {
        Value = Variant::FromDate(T);
      } else {
        Value = Byte(0);
      }
      break;
    }
    case dtODBCNumeric:
    case dtODBCDecimal:
      Value = SqlNumericToBcd(Marshal::Read<TSQLNumericStruct>(DataBuf));
      break;
    // This kind holds the 16 raw bytes of the GUID and is returned as a byte array, whereas dtGuid
    // holds text.
    case dtODBCGuid: {
      const auto *B = static_cast<const uint8_t *>(DataBuf);
      Value = TBytes(B, B + 16);
      break;
    }
    case dtODBCBit:
      Value = Marshal::ReadByte(DataBuf);
      break;
    default:
      throw EConvertError(u"Cannot convert type " + IntToStr(DataType));
  }
}

void TData::GetMappedFieldAsVariant(TFieldDesc &Field, void *RecBuf, Variant &Value, bool UseRollback,
                                    bool FlatRecBuf) {
  Word Len = 0;
  Word Type = 0;
  bool HasParent = false;
  bool IsFixed = false;
  bool IsBlank = false;
  bool Native = true;
  void *Buf = GetMappedFieldBuf(RecBuf, Field, Len, Type, HasParent, IsFixed, IsBlank, Native);
  TOwnedValue Owned(Buf, Native);
  // Both tests are needed: blank blobs and Variants can come back with a pointer to their slot,
  // and a child value may have no buffer.
  if (IsBlank || Buf == nullptr) {
    Value = Variant::Null();
    return;
  }
  if (FlatRecBuf) {
    // In a flat record the characters or bytes stand in the buffer itself. Without this change of
    // type GetDataAsVariant would take the first bytes of the value for a pointer. It comes after
    // the mapping, which has Type by reference and could alter it.
    Type = Type == dtExtAStr ? dtAStr : Type == dtExtWStr ? dtWStr : Type == dtExtVarBytes ? dtVarBytes : Type;
  }
  GetDataAsVariant(Buf, Len, Type, Field.SubDataType(), HasParent, IsFixed, Value, UseRollback);
}

// Works on a bare value buffer and makes no null test, so the caller must have ruled out a null
// field beforehand.
void TData::GetMappedDataAsVariant(TFieldDesc &Field, void *DataBuf, Word DataLen, Variant &Value, bool UseRollback,
                                   bool FlatRecBuf) {
  Word Type = Field.DataType();
  bool HasParent = Field.HasParent();
  bool IsFixed = Field.Fixed();
  bool Native = true;
  void *Buf = GetMappedDataBuf(Field, DataBuf, DataLen, Type, HasParent, IsFixed, Native);
  TOwnedValue Owned(Buf, Native);
  if (FlatRecBuf) {
    Type = Type == dtExtAStr ? dtAStr : Type == dtExtWStr ? dtWStr : Type == dtExtVarBytes ? dtVarBytes : Type;
  }
  GetDataAsVariant(Buf, DataLen, Type, Field.SubDataType(), HasParent, IsFixed, Value, UseRollback);
}

void TData::PutFieldAsVariant(TFieldDesc &Field, void *RecBuf, const Variant &Value, bool IsDatabaseValue) {
  // Null and empty Variants both make the field null, leaving the stored data as it was.
  if (Value.IsNull() || Value.IsEmpty()) {
    SetNull(Field, RecBuf, true);
    SetChanged(Field, RecBuf, true);
    return;
  }
  if (Field.HasParent()) {
    void *Ptr = nullptr;
    Word Len = 0;
    bool Blank = false;
    bool Native = true;
    GetChildField(Field, RecBuf, Ptr, Len, Blank, Native);
    TOwnedValue Owned(Ptr, Native);
    if (Ptr != nullptr) {
      // No length pointer is passed for a child value, so only the data itself is written.
      PutDataAsVariant(Ptr, nullptr, Field.DataType(), Field.Length(), Field.Scale(), true, Value, IsDatabaseValue);
    }
  } else {
    void *LenPtr = nullptr;
    void *DataBuf = GetDataBuf(RecBuf, Field, LenPtr);
    // Len is the maximum length for kinds with a length word and the storage size for the others.
    // The 8-bit kinds rely on the latter to choose between one and two bytes.
    const Word Len = LenPtr != nullptr ? Field.Length() : static_cast<Word>(Field.Size());
    PutDataAsVariant(DataBuf, LenPtr, Field.DataType(), Len, Field.Scale(), false, Value, IsDatabaseValue);
  }
  SetNull(Field, RecBuf, false);
  SetChanged(Field, RecBuf, true);
}

void TData::PutDataAsVariant(void *DataBuf, void *DataLenPtr, Word DataType, Word Len, Word Scale, bool HasParent,
                             const Variant &Value, bool IsDatabaseValue) {
  const TVarType VT = Value.VarType();
  const bool Numeric = IsNumericVarType(VT);
  const bool Text = IsTextVarType(VT);
  // Shared by the floating-point kinds. Integer Variants skip the rounding as they have no
  // decimals, numbers in text form are parsed and then rounded, and every other Variant type is
  // refused. As in PutFieldData, database values are not rounded.
  auto FloatValue = [&]() -> double {
    if (VT == varSingle || VT == varDouble || VT == varCurrency) {
      const double V = Value.AsDouble();
      return IsDatabaseValue ? V : RoundToScale(V, Scale);
    }
    if (Numeric) {
      return Value.AsDouble();
    }
    if (Text) {
      const double V = StrToFloat(Value.AsString());
      return IsDatabaseValue ? V : RoundToScale(V, Scale);
    }
    CannotConvert();
  };

  switch (DataType) {
    case dtAStr:
    case dtExtAStr: {
      // The conversion comes before the old buffer is released, so if it throws, the field keeps
      // its value. Text beyond Len characters is cut off.
      const AnsiString S = Value.AsAnsiString();
      const Word N = static_cast<Word>(std::min<size_t>(S.size(), Len));
      if (DataType == dtAStr) {
        std::memcpy(DataBuf, S.data(), N);
        static_cast<AnsiChar *>(DataBuf)[N] = 0;
      } else {
        FStringHeap->DisposeBuf(Marshal::ReadIntPtr(DataBuf));
        Marshal::WriteIntPtr(DataBuf, nullptr);
        Marshal::WriteIntPtr(DataBuf, FStringHeap->AllocStr(S.data(), N));
      }
      WriteLenWord(DataLenPtr, N);
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const String S = Value.AsString();
      const Word N = static_cast<Word>(std::min<size_t>(S.size(), Len));
      if (DataType == dtWStr) {
        std::memcpy(DataBuf, S.data(), size_t(N) * 2);
        Marshal::WriteUInt16(DataBuf, N * 2, 0);
      } else {
        FStringHeap->DisposeBuf(Marshal::ReadIntPtr(DataBuf));
        Marshal::WriteIntPtr(DataBuf, nullptr);
        Marshal::WriteIntPtr(DataBuf, FStringHeap->AllocWideStr(S.data(), N));
      }
      WriteLenWord(DataLenPtr, N);
      break;
    }
    case dtInt8:
    case dtUInt8: {
      const Integer V = Value.AsInteger();
      // An 8-bit kind may occupy one or two bytes, and Len tells which. One byte keeps the low 8
      // bits, so 300 is stored as 44; two bytes keep the low 16.
      QN_ASSERT(Len == 1 || Len == 2, u"Invalid data size");
      if (Len == 1) {
        Marshal::WriteByte(DataBuf, static_cast<Byte>(V));
      } else {
        Marshal::WriteUInt16(DataBuf, static_cast<Word>(V));
      }
      break;
    }
    case dtInt16:
    // One write serves both signs, as only the low 16 bits count: -1 is stored as 0xFFFF, which
    // GetDataAsVariant reads as -1 for dtInt16 and as 65535 for dtUInt16.
    case dtUInt16:
      if (Numeric) {
        Marshal::WriteUInt16(DataBuf, static_cast<Word>(Value.AsInteger()));
      } else if (Text) {
        Marshal::WriteUInt16(DataBuf, static_cast<Word>(StrToInt(Value.AsString())));
      } else {
        CannotConvert();
      }
      break;
    case dtInt32:
      if (Numeric) {
        Marshal::WriteInt32(DataBuf, Value.AsInteger());
      } else if (Text) {
        Marshal::WriteInt32(DataBuf, StrToInt(Value.AsString()));
      } else {
        CannotConvert();
      }
      break;
    case dtInt64:
      if (Numeric) {
        Marshal::WriteInt64(DataBuf, Value.AsInt64());
      } else if (Text) {
        Marshal::WriteInt64(DataBuf, StrToInt64(Value.AsString()));
      } else {
        CannotConvert();
      }
      break;
    case dtUInt32:
      // These types fit a signed 32-bit integer. Wider ones and varLongWord take the 64-bit routes
      // below, because values above 2147483647 do not fit an Integer.
      if (VT == varSmallint || VT == varInteger || VT == varShortInt || VT == varByte || VT == varWord) {
        Marshal::WriteInt32(DataBuf, Value.AsInteger());
      } else if (VT == varUInt64) {
        Marshal::WriteUInt32(DataBuf, static_cast<Cardinal>(Value.AsUInt64()));
      } else if (Numeric) {
        Marshal::WriteUInt32(DataBuf, static_cast<Cardinal>(Value.AsInt64()));
      } else if (Text) {
        Marshal::WriteInt32(DataBuf, StrToInt(Value.AsString()));
      } else {
        CannotConvert();
      }
      break;
    case dtUInt64:
      // Kept apart from the other numeric types because values from 2^63 up do not fit the signed
      // Int64 used for those.
      if (VT == varUInt64) {
        Marshal::WriteUInt64(DataBuf, Value.AsUInt64());
      } else if (Numeric) {
        Marshal::WriteInt64(DataBuf, Value.AsInt64());
      } else if (Text) {
        Marshal::WriteInt64(DataBuf, StrToInt64(Value.AsString()));
      } else {
        CannotConvert();
      }
      break;
    case dtSingle:
      Marshal::Write(DataBuf, 0, static_cast<float>(FloatValue()));
      break;
    case dtFloat:
    case dtCurrency:
    case dtExtended:
      Marshal::WriteDouble(DataBuf, FloatValue());
      break;
    case dtBCD:
      Marshal::WriteInt64(DataBuf, Value.AsCurrency());
      break;
    case dtFMTBCD:
      // Goes through text, so any Variant whose string form StrToBcd can parse is accepted,
      // strings included.
      Marshal::Write(DataBuf, 0, StrToBcd(Value.AsString()));
      break;
    case dtDate:
    case dtTime:
    case dtDateTime: {
      const TDateTime D = Value.AsDateTime();
      // All three kinds pass a TDateTime, hence dfDateTime as the source format, unlike
      // PutFieldData, where each kind brings its own raw form.
      PutDateToBuf(DataBuf, &D, HasParent, TDateFormat::dfDateTime);
      break;
    }
    case dtSQLTimeStamp:
      Marshal::Write(DataBuf, 0, Value.AsSQLTimeStamp());
      break;
    case dtSQLTimeStampOffset:
      Marshal::Write(DataBuf, 0, Value.AsSQLTimeStampOffset());
      break;
    case dtBool:
      if (VT == varBoolean) {
        Marshal::WriteUInt16(DataBuf, Value.AsBoolean() ? 1 : 0);
      } else if (Numeric) {
        // A number is stored as it is and not reduced to 0 or 1, so 2 stays 2; readers must test
        // for non-zero, as GetDataAsVariant does.
        Marshal::WriteUInt16(DataBuf, static_cast<Word>(Value.AsInteger()));
      } else if (Text) {
        Marshal::WriteUInt16(DataBuf, Value.AsBoolean() ? 1 : 0);
      } else {
        CannotConvert();
      }
      break;
    case dtBytes:
    case dtVarBytes: {
      const TVarArray &A = ByteArrayOf(Value);
      const Integer N = A.Bounds[0].ElementCount;
      // Unlike text, a byte array that is too long is rejected and not cut. The bytes are stored
      // without a prefix, and their number goes to the length word.
      QN_ASSERT(N <= Len, u"Invalid data size");
      if (N > 0) {
        std::memcpy(DataBuf, A.Bytes.data(), size_t(N));
      }
      WriteLenWord(DataLenPtr, N);
      break;
    }
    case dtExtVarBytes: {
      // The Variant is checked before the old buffer is released, so one of the wrong type is
      // caught while the field's value is still there.
      const TVarArray &A = ByteArrayOf(Value);
      const Integer N = A.Bounds[0].ElementCount;
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(DataBuf));
      Marshal::WriteIntPtr(DataBuf, nullptr);
      void *Buf = FStringHeap->NewBuf(N);
      if (Buf != nullptr) {
        std::memcpy(Buf, A.Bytes.data(), size_t(N));
      }
      Marshal::WriteIntPtr(DataBuf, Buf);
      WriteLenWord(DataLenPtr, N);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob *Blob = BlobAt(DataBuf);
      // The blob object must already be in the slot; only its content is replaced here.
      QN_ASSERT(Blob != nullptr, u"Blob object = nil");
      if (DataType == dtWideMemo) {
        Blob->SetAsWideString(Value.AsString());
      } else {
        Blob->SetAsAnsiString(Value.AsAnsiString());
      }
      break;
    }
    case dtVariant: {
      TVariantObject *Obj = VariantObjectAt(DataBuf);
      QN_ASSERT(Obj != nullptr, u"Variant object = nil");
      // Value is const and is left intact, whereas PutFieldData empties the Variant it is given.
      Obj->SetValue(Value);
      break;
    }
    case dtGuid: {
      const AnsiString S = Value.AsAnsiString();
      const Word N = static_cast<Word>(std::min<size_t>(S.size(), Len));
      std::memcpy(DataBuf, S.data(), N);
      static_cast<AnsiChar *>(DataBuf)[N] = 0;
      WriteLenWord(DataLenPtr, N);
      break;
    }
    case dtODBCNumeric:
    case dtODBCDecimal: {
      // Starts zeroed, so bytes that the conversion does not set are stored as zeros.
      TSQLNumericStruct N{};
      BcdToSqlNumeric(N, StrToBcd(Value.AsString()));
      Marshal::Write(DataBuf, 0, N);
      break;
    }
    case dtODBCBit:
      // varBoolean needs its own branch as it is not among the numeric types; true is stored as 1.
      // A number keeps only its low 8 bits.
      if (VT == varBoolean) {
        Marshal::WriteByte(DataBuf, Value.AsBoolean() ? 1 : 0);
      } else if (Numeric) {
        Marshal::WriteByte(DataBuf, static_cast<Byte>(Value.AsInteger()));
      } else if (Text) {
        Marshal::WriteByte(DataBuf, static_cast<Byte>(StrToInt(Value.AsString())));
      } else {
        CannotConvert();
      }
      break;
    default:
      CannotConvert();
  }
}

}  // namespace qn
