/*
 * Implements Variant as a type tag (FType) over a scalar union (FScalar) and an owned payload
 * (FHeap) for text, BCD, timestamps and arrays. The tag decides which member may be read, so they
 * have to change together. Readers first turn a by-reference variant into a plain one through
 * Resolve, then switch on the tag. VarAsType, comparison and arithmetic are built on those readers
 * and share their rounding and range rules. Conversion failures surface as a cast error (no
 * reading in the target type) or an overflow error (a reading that does not fit), usually
 * relabelled with the type the caller asked for.
 */
#include "runtime/Variants.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/DateUtils.h"

namespace qn {

namespace {

// Being noreturn, this and the helpers below can end a switch branch or a non-void function
// without a return after them.
[[noreturn]] void CastError(TVarType From, TVarType To) {
  throw EVariantTypeCastError(Format(SysConst::SVarTypeCouldNotConvert, VarTypeAsText(From), VarTypeAsText(To)));
}

[[noreturn]] void OverflowError(TVarType From, TVarType To) {
  throw EVariantOverflowError(Format(SysConst::SVarTypeConvertOverflow, VarTypeAsText(From), VarTypeAsText(To)));
}

[[noreturn]] void NotArray() { throw EVariantError(String(SysConst::SVarNotArray)); }
[[noreturn]] void BadIndex() { throw EVariantBadIndexError(String(SysConst::SVarArrayBounds)); }

// varBoolean is left out on purpose of the set: callers that let Booleans act as numbers test for
// it separately.
bool IsIntegerKind(TVarType T) noexcept {
  switch (T) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

bool IsTextKind(TVarType T) noexcept { return T == varOleStr || T == varUString || T == varString; }

// Rounds to the nearest integer, halves to even; false outside [Lo, Hi] or NaN.
bool RoundToInt64(double V, Int64 &Out) noexcept {
  // NaN and infinities have no integer value and must not reach the cast below.
  if (!std::isfinite(V)) {
    return false;
  }
  // nearbyint follows the current floating-point rounding mode; in the default mode 2.5 gives 2
  // and 3.5 gives 4.
  double R = std::nearbyint(V);
  // The upper limit is 2^63 itself and is excluded, because INT64_MAX has no exact double. Casting
  // a double outside this range to Int64 would be undefined behaviour.
  if (R < -9223372036854775808.0 || R >= 9223372036854775808.0) {
    return false;
  }
  Out = static_cast<Int64>(R);
  return true;
}

// Currency amount rounded to an integer, halves to even.
Int64 RoundCurrency(Int64 Scaled) noexcept {
  // The amount is scaled by 10000, so the remainder holds the four decimals and carries the sign
  // of Scaled. 25000 (2.5) gives Q = 2, R = 5000 and stays 2; 35000 gives Q = 3, which is odd, and
  // becomes 4; -15000 gives Q = -1 and becomes -2.
  Int64 Q = Scaled / 10000, R = Scaled % 10000;
  Int64 AbsR = R < 0 ? -R : R;
  if (AbsR > 5000 || (AbsR == 5000 && (Q & 1) != 0)) {
    Q += R < 0 ? -1 : 1;
  }
  return Q;
}

String CurrencyText(Int64 Scaled, WideChar Separator) {
  // The magnitude is taken in unsigned arithmetic because negating the lowest Int64 would
  // overflow. For -12500, M is 12500, the whole part is 1 and F is 2500, so the text is "-1.25".
  UInt64 M = Scaled < 0 ? UInt64(0) - static_cast<UInt64>(Scaled) : static_cast<UInt64>(Scaled);
  String Out = Scaled < 0 ? u"-" : u"";
  Out += UIntToStr(M / 10000);
  auto F = static_cast<unsigned>(M % 10000);
  if (F != 0) {
    char16_t D[4];
    // Digits are filled from the right so that leading zeros of the fraction survive: F = 5 gives
    // "0005".
    for (int I = 3; I >= 0; --I) {
      D[I] = static_cast<char16_t>(u'0' + F % 10);
      F /= 10;
    }
    size_t N = 4;
    // F is not zero here, so at least one digit differs from '0' and the loop stops before N
    // reaches 0.
    while (D[N - 1] == u'0') {
      --N;
    }
    Out.push_back(Separator);
    Out.append(D, N);
  }
  return Out;
}

// The decimal separator comes from DefaultFormatSettings, so which texts count as numbers depends
// on that setting.
bool TextToDouble(StringView S, double &V) { return TryStrToFloat(S, V, DefaultFormatSettings()); }

// Boolean text: a number (non-zero is true) or "True"/"False" in any letter case.
bool TextToBool(StringView S, bool &B) {
  // The number is tried first; only text that is not a number is compared with the two names,
  // after trimming.
  double V;
  if (TextToDouble(S, V)) {
    B = V != 0;
    return true;
  }
  StringView T = TrimView(S);
  if (AnsiSameText(T, u"True")) {
    B = true;
    return true;
  }
  if (AnsiSameText(T, u"False")) {
    B = false;
    return true;
  }
  return false;
}

// Relies on an Empty variant reading as 0, "" or False in the readers. Throws an EVariantError for
// a type VarAsType cannot produce, which VarArrayCreate uses to reject element types.
Variant ZeroOf(TVarType T) {
  if (T == varVariant) {
    return Variant();
  }
  return VarAsType(Variant(), T);
}

}  // namespace

// ---- Construction ------------------------------------------------------------

Variant::TArrayBox::TArrayBox(const TArrayBox &O) : Ptr(O.Ptr ? std::make_unique<TVarArray>(*O.Ptr) : nullptr) {}

// Copies the whole array, so two variants never share one TVarArray through assignment and a write
// to one does not show in the other.
Variant::TArrayBox &Variant::TArrayBox::operator=(const TArrayBox &O) {
  if (this != &O) {
    Ptr = O.Ptr ? std::make_unique<TVarArray>(*O.Ptr) : nullptr;
  }
  return *this;
}

Variant::Variant(const Variant &Other) = default;
// The source is reset to Empty; otherwise its tag would still promise a payload that has been
// moved away, and a later reader would look for it.
Variant::Variant(Variant &&Other) noexcept : FType(Other.FType), FScalar(Other.FScalar), FHeap(std::move(Other.FHeap)) {
  Other.Clear();
}
Variant &Variant::operator=(const Variant &Other) {
  if (this != &Other) {
    // The copy is finished before this variant changes. If copying throws, the old value stays,
    // and Other may even be an element of the array this variant owns, since it is read before
    // that array is released.
    Variant Copy(Other);
    *this = std::move(Copy);
  }
  return *this;
}
Variant &Variant::operator=(Variant &&Other) noexcept {
  if (this != &Other) {
    FType = Other.FType;
    FScalar = Other.FScalar;
    FHeap = std::move(Other.FHeap);
    Other.Clear();
  }
  return *this;
}
Variant::~Variant() = default;

// Builds a one-dimensional array with low bound 0. Byte arrays keep their data in Bytes and leave
// Items unused; the array functions below depend on that split.
Variant::Variant(const TBytes &V) : FType(varArray | varByte) {
  auto A = std::make_unique<TVarArray>();
  A->ElementType = varByte;
  A->Bounds.push_back({0, static_cast<Integer>(V.size())});
  A->Bytes = V;
  FHeap = TArrayBox(std::move(A));
}

// Assigning monostate releases the text or array. What a by-reference variant points at is left
// untouched, since it is not owned.
void Variant::Clear() noexcept {
  FType = varEmpty;
  FScalar.I = 0;
  FHeap = std::monostate();
}

Variant Variant::Null() noexcept {
  Variant V;
  V.FType = varNull;
  return V;
}

Variant Variant::FromDate(TDateTime D) noexcept {
  Variant V;
  V.FType = varDate;
  V.FScalar.D = D;
  return V;
}

// Scaled is the amount times 10000, so 1.25 is passed as 12500. No scaling or range check takes
// place here.
Variant Variant::FromCurrency(Int64 Scaled) noexcept {
  Variant V;
  V.FType = varCurrency;
  V.FScalar.I = Scaled;
  return V;
}

// The payload is the same UTF-16 String as for varUString; only the tag differs.
Variant Variant::FromOleStr(StringView S) {
  Variant V(S);
  V.FType = varOleStr;
  return V;
}

// Gives the bare varByRef tag with no value type. The address can be read back with AsPointer, but
// the value readers raise a cast error because they cannot know what it points at.
Variant Variant::FromPointer(void *Address) noexcept {
  Variant V;
  V.FType = varByRef;
  V.FScalar.P = Address;
  return V;
}

// Address must point at an object of the C++ type that Resolve reads for Type and must outlive the
// variant, which neither owns nor copies it. A null address is accepted here and raises a cast
// error when the value is read.
Variant Variant::ByRef(TVarType Type, void *Address) {
  switch (Type) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varOleStr:
    case varUString:
    case varString:
    case varVariant:
    case varFMTBcd:
    case varSQLTimeStamp:
    case varSQLTimeStampOffset:
      break;
    default:
      throw EVariantError(String(SysConst::SVarBadType));
  }
  Variant V;
  V.FType = static_cast<TVarType>(varByRef | Type);
  V.FScalar.P = Address;
  return V;
}

void *Variant::AsPointer() const noexcept { return (FType & varByRef) ? FScalar.P : nullptr; }

// Returns null when the value is not an array. Follows variant references to their end first, so a
// reference to an array variant gives that array.
const TVarArray *Variant::Array() const noexcept {
  const Variant &V = Deref();
  const auto *Box = std::get_if<TArrayBox>(&V.FHeap);
  return Box ? Box->Ptr.get() : nullptr;
}

// The mutable form looks in this variant and then in the one it refers to directly. Writes through
// the pointer therefore change the referenced array itself, not a copy.
TVarArray *Variant::Array() noexcept {
  auto *Box = std::get_if<TArrayBox>(&FHeap);
  if (Box == nullptr && FType == (varByRef | varVariant) && FScalar.P != nullptr) {
    Box = std::get_if<TArrayBox>(&static_cast<Variant *>(FScalar.P)->FHeap);
  }
  return Box ? Box->Ptr.get() : nullptr;
}

// Follows only references to other variants. Typed references such as varByRef | varInteger are
// returned as they are, as is a variant reference whose address is null.
const Variant &Variant::Deref() const noexcept {
  const Variant *V = this;
  while (V->FType == (varByRef | varVariant) && V->FScalar.P != nullptr) {
    V = static_cast<const Variant *>(V->FScalar.P);
  }
  return *V;
}

namespace {

// The value a by-reference variant points at, as a plain variant.
Variant Resolve(const Variant &V) {
  // Deref has already followed the variant references, so what remains is a plain value, a bare
  // pointer, a typed reference, or a variant reference with a null address.
  const Variant &D = V.Deref();
  TVarType T = D.VarType();
  // A plain value is copied. A bare pointer is also passed through, so callers still have to check
  // for the tag varByRef alone.
  if ((T & varByRef) == 0 || T == varByRef) {
    return D;
  }
  void *P = D.AsPointer();
  if (P == nullptr) {
    CastError(T, T & ~varByRef);
  }
  switch (T & ~varByRef) {
    case varSmallint:
      return Variant(*static_cast<const int16_t *>(P));
    case varInteger:
      return Variant(*static_cast<const int32_t *>(P));
    case varSingle:
      return Variant(*static_cast<const float *>(P));
    case varDouble:
      return Variant(*static_cast<const double *>(P));
    case varCurrency:
      return Variant::FromCurrency(*static_cast<const Int64 *>(P));
    case varDate:
      return Variant::FromDate(*static_cast<const double *>(P));
    case varBoolean:
      // The Boolean pointed at is 16 bits wide and any non-zero pattern counts as True, so both 1
      // and -1 do.
      return Variant(*static_cast<const int16_t *>(P) != 0);
    case varShortInt:
      return Variant(*static_cast<const int8_t *>(P));
    case varByte:
      return Variant(*static_cast<const uint8_t *>(P));
    case varWord:
      return Variant(*static_cast<const uint16_t *>(P));
    case varLongWord:
      return Variant(*static_cast<const uint32_t *>(P));
    case varInt64:
      return Variant(*static_cast<const int64_t *>(P));
    case varUInt64:
      return Variant(*static_cast<const uint64_t *>(P));
    case varOleStr:
      // The address is read as a pointer to a String object, not to raw characters; the same holds
      // for the two text cases below.
      return Variant::FromOleStr(*static_cast<const String *>(P));
    case varUString:
      return Variant(*static_cast<const String *>(P));
    case varString:
      return Variant(*static_cast<const AnsiString *>(P));
    case varFMTBcd:
      return Variant(*static_cast<const TBcd *>(P));
    case varSQLTimeStamp:
      return Variant(*static_cast<const TSQLTimeStamp *>(P));
    case varSQLTimeStampOffset:
      return Variant(*static_cast<const TSQLTimeStampOffset *>(P));
    default:
      CastError(T, T & ~varByRef);
  }
}

// Only for plain text variants: 8-bit text is decoded as UTF-8, everything else is taken from the
// UTF-16 payload.
String TextOf(const Variant &V) { return V.VarType() == varString ? Utf8ToString(V.AStr()) : V.UStr(); }

}  // namespace

// ---- Readers -----------------------------------------------------------------

Int64 Variant::AsInt64() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varInt64);
    }
    // Resolve yields a plain value or a bare pointer, so this recursion goes one level deep: the
    // second call either reads the value or stops at the check above. The other readers use the
    // same pattern.
    return Resolve(*this).AsInt64();
  }
  switch (FType) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
      // Signed types and Boolean share the signed member of the union, and the unsigned types
      // below share U, so the width of the original type no longer matters.
      return FScalar.I;
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      return static_cast<Int64>(FScalar.U);  // the bit pattern of a large unsigned value
    case varSingle:
    case varDouble:
    case varDate: {
      Int64 R;
      if (!RoundToInt64(FType == varSingle ? FScalar.F : FScalar.D, R)) {
        OverflowError(FType, varInt64);
      }
      return R;
    }
    case varCurrency:
      return RoundCurrency(FScalar.I);
    case varOleStr:
    case varUString:
    case varString: {
      String S = TextOf(*this);
      Int64 I;
      // The integer form goes first because it keeps all 64 bits and reads hexadecimal:
      // "9007199254740993" would lose its last digit as a double. Text such as "2.5" comes next
      // and rounds to 2. "9223372036854775808" fails as an integer, parses as a double and ends as
      // an overflow instead of a cast error.
      if (TryStrToInt64(S, I)) {
        return I;
      }
      double D;
      if (TextToDouble(S, D)) {
        if (!RoundToInt64(D, I)) {
          OverflowError(FType, varInt64);
        }
        return I;
      }
      bool B;
      // Numbers have been dealt with above, so only "True" and "False" can still match here.
      if (TextToBool(S, B)) {
        return B ? 1 : 0;
      }
      CastError(FType, varInt64);
    }
    case varFMTBcd:
    case varSQLTimeStamp:
    case varSQLTimeStampOffset: {
      Int64 R;
      // These types have no direct integer reading; they pass through double, so a timestamp gives
      // its rounded day count.
      if (!RoundToInt64(AsDouble(), R)) {
        OverflowError(FType, varInt64);
      }
      return R;
    }
    default:
      // Null, arrays and other tags without a numeric reading end here.
      CastError(FType, varInt64);
  }
}

Integer Variant::AsInteger() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varInteger);
    }
    return Resolve(*this).AsInteger();
  }
  Int64 V;
  switch (FType) {
    case varOleStr:
    case varUString:
    case varString: {
      String S = TextOf(*this);
      double D;
      // Unlike AsInt64, the float form goes first, which is exact for every 32-bit integer.
      // "3000000000" therefore reaches the range check at the end and reports an overflow rather
      // than a cast error. TryStrToInt is left with hexadecimal text: "$FFFFFFFF" gives -1.
      if (TextToDouble(S, D)) {
        if (!RoundToInt64(D, V)) {
          OverflowError(FType, varInteger);
        }
        break;
      }
      Integer I;
      if (TryStrToInt(S, I)) {
        return I;
      }
      bool B;
      if (TextToBool(S, B)) {
        return B ? 1 : 0;
      }
      CastError(FType, varInteger);
    }
    case varUInt64:
      // Checked in unsigned form, because AsInt64 returns the bit pattern of a large value:
      // 18446744073709551615 would arrive as -1 and pass the 32-bit range check.
      if (FScalar.U > static_cast<UInt64>(INT32_MAX)) {
        OverflowError(FType, varInteger);
      }
      return static_cast<Integer>(FScalar.U);
    default:
      // Errors from AsInt64 name varInt64 as the target, so they are raised again with the type
      // asked for here.
      try {
        V = AsInt64();
      } catch (const EVariantOverflowError &) {
        OverflowError(FType, varInteger);
      } catch (const EVariantTypeCastError &) {
        CastError(FType, varInteger);
      }
  }
  if (V < INT32_MIN || V > INT32_MAX) {
    OverflowError(FType, varInteger);
  }
  return static_cast<Integer>(V);
}

UInt64 Variant::AsUInt64() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varUInt64);
    }
    return Resolve(*this).AsUInt64();
  }
  // Read from the union directly, since the route through Int64 would turn the upper half of the
  // varUInt64 range into negative numbers.
  if (FType == varUInt64 || FType == varBoolean) {
    return FScalar.U;
  }
  Int64 V;
  try {
    V = AsInt64();
  } catch (const EVariantOverflowError &) {
    OverflowError(FType, varUInt64);
  } catch (const EVariantTypeCastError &) {
    CastError(FType, varUInt64);
  }
  // Other sources arrive as Int64, so the values accepted on this path are 0 to INT64_MAX.
  if (V < 0) {
    OverflowError(FType, varUInt64);
  }
  return static_cast<UInt64>(V);
}

double Variant::AsDouble() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varDouble);
    }
    return Resolve(*this).AsDouble();
  }
  switch (FType) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
      // A double holds integers exactly only up to 2^53; larger ones are rounded to a neighbour.
      return static_cast<double>(FScalar.I);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      return static_cast<double>(FScalar.U);
    case varSingle:
      return FScalar.F;
    case varDouble:
    case varDate:
      return FScalar.D;
    case varCurrency:
      return static_cast<double>(FScalar.I) / 10000.0;
    case varOleStr:
    case varUString:
    case varString: {
      double D;
      // Stricter than the integer readers: "True" and "$FF" are cast errors here.
      if (!TextToDouble(TextOf(*this), D)) {
        CastError(FType, varDouble);
      }
      return D;
    }
    case varFMTBcd:
      return BcdToDouble(std::get<TBcd>(FHeap));
    case varSQLTimeStamp:
    case varSQLTimeStampOffset:
      // AsDateTime falls back to AsDouble for types without a case of their own. Both timestamp
      // types have one there, so the two readers do not call each other endlessly.
      return AsDateTime();
    default:
      CastError(FType, varDouble);
  }
}

bool Variant::AsBoolean() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varBoolean);
    }
    return Resolve(*this).AsBoolean();
  }
  switch (FType) {
    case varEmpty:
      return false;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
    case varCurrency:
      // Testing the signed member also serves the unsigned types, as only the all-zero pattern is
      // False. Currency is tested in scaled form, so 0.0001 is True.
      return FScalar.I != 0;
    case varSingle:
      return FScalar.F != 0;
    case varDouble:
    case varDate:
      return FScalar.D != 0;
    case varOleStr:
    case varUString:
    case varString: {
      bool B;
      if (!TextToBool(TextOf(*this), B)) {
        CastError(FType, varBoolean);
      }
      return B;
    }
    case varFMTBcd:
      return !BcdIsZero(std::get<TBcd>(FHeap));
    default:
      CastError(FType, varBoolean);
  }
}

String Variant::AsString() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varUString);
    }
    return Resolve(*this).AsString();
  }
  switch (FType) {
    case varEmpty:
      return String();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
      return IntToStr(FScalar.I);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      return UIntToStr(FScalar.U);
    case varSingle:
      // The value is widened to double and printed with 15 digits, so a Single set to 0.1 reads
      // "0.100000001490116".
      return FloatToStr(FScalar.F);
    case varDouble:
      return FloatToStr(FScalar.D);
    case varDate:
      return DateTimeToStr(FScalar.D);
    case varCurrency:
      return CurrencyText(FScalar.I, DefaultFormatSettings().DecimalSeparator);
    case varBoolean:
      return FScalar.I != 0 ? u"True" : u"False";
    case varOleStr:
    case varUString:
      return std::get<String>(FHeap);
    case varString:
      return Utf8ToString(std::get<AnsiString>(FHeap));
    case varFMTBcd:
      return BcdToStr(std::get<TBcd>(FHeap));
    case varSQLTimeStamp:
      return SQLTimeStampToStr(std::get<TSQLTimeStamp>(FHeap));
    case varSQLTimeStampOffset:
      return SQLTimeStampOffsetToStr(std::get<TSQLTimeStampOffset>(FHeap));
    default:
      // Null has no text here and raises a cast error; VarToStr is the form that maps it to an
      // empty string.
      CastError(FType, varUString);
  }
}

AnsiString Variant::AsAnsiString() const {
  const Variant &D = Deref();
  // 8-bit text is returned byte for byte, directly or through a reference. The detour over UTF-16
  // below would replace invalid UTF-8 sequences with U+FFFD.
  if (D.FType == varString) {
    return std::get<AnsiString>(D.FHeap);
  }
  if (D.FType == (varByRef | varString) && D.FScalar.P != nullptr) {
    return *static_cast<const AnsiString *>(D.FScalar.P);
  }
  try {
    return StringToUtf8(D.AsString());
  } catch (const EVariantTypeCastError &) {
    CastError(D.FType, varString);
  }
}

Int64 Variant::AsCurrency() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varCurrency);
    }
    return Resolve(*this).AsCurrency();
  }
  switch (FType) {
    case varCurrency:
      return FScalar.I;
    case varEmpty:
      return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: {
      Int64 V = AsInt64();
      Int64 R;
      // Two separate overflows: a varUInt64 above INT64_MAX, which AsInt64 has already turned into
      // a negative number, and the scaling by 10000. An ordinary 3 becomes 30000.
      if ((FType == varUInt64 && FScalar.U > static_cast<UInt64>(INT64_MAX)) || __builtin_mul_overflow(V, 10000, &R)) {
        OverflowError(FType, varCurrency);
      }
      return R;
    }
    // Floats, dates, text, BCD and timestamps go through double and are rounded to four decimals;
    // 1.5 becomes 15000. Null and arrays fail inside AsDouble.
    default: {
      double D;
      try {
        D = AsDouble();
      } catch (const EVariantTypeCastError &) {
        CastError(FType, varCurrency);
      }
      Int64 R;
      if (!RoundToInt64(D * 10000.0, R)) {
        OverflowError(FType, varCurrency);
      }
      return R;
    }
  }
}

TDateTime Variant::AsDateTime() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varDate);
    }
    return Resolve(*this).AsDateTime();
  }
  switch (FType) {
    case varDate:
      return FScalar.D;
    case varOleStr:
    case varUString:
    case varString: {
      TDateTime D;
      // Text has to parse as a date or time; there is no second attempt to read it as a day count.
      if (!TryStrToDateTime(TextOf(*this), D)) {
        CastError(FType, varDate);
      }
      return D;
    }
    case varSQLTimeStamp: {
      TDateTime D;
      if (!TrySQLTimeStampToDateTime(std::get<TSQLTimeStamp>(FHeap), D)) {
        CastError(FType, varDate);
      }
      return D;
    }
    case varSQLTimeStampOffset: {
      TDateTime D;
      if (!TrySQLTimeStampToDateTime(SQLTimeStampOffsetToSQLTimeStamp(std::get<TSQLTimeStampOffset>(FHeap)), D)) {
        CastError(FType, varDate);
      }
      return D;
    }
    default:
      // Other types are read as a number of days since 1899-12-30, so 1.5 means 1899-12-31 at
      // noon.
      try {
        return AsDouble();
      } catch (const EVariantTypeCastError &) {
        CastError(FType, varDate);
      }
  }
}

TBcd Variant::AsBcd() const {
  if (FType & varByRef) {
    if (FType == varByRef) {
      CastError(FType, varFMTBcd);
    }
    return Resolve(*this).AsBcd();
  }
  switch (FType) {
    case varFMTBcd:
      return std::get<TBcd>(FHeap);
    case varEmpty:
      return Int64ToBcd(0);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64:
    case varBoolean:
      return Int64ToBcd(FScalar.I);
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64:
      // Goes through text because Int64ToBcd takes a signed value and could not receive the upper
      // half of the unsigned range.
      return StrToBcd(UIntToStr(FScalar.U));
    case varCurrency:
      // The text is written with '.' and read with fixed settings, so the separator in
      // DefaultFormatSettings has no influence on this exact conversion.
      return StrToBcd(CurrencyText(FScalar.I, u'.'), TFormatSettings::Invariant());
    case varSingle:
    case varDouble:
    case varDate: {
      double D = FType == varSingle ? FScalar.F : FScalar.D;
      // Infinity and NaN are reported as an overflow, the same as a finite value DoubleToBcd
      // rejects with EConvertError.
      if (!std::isfinite(D)) {
        OverflowError(FType, varFMTBcd);
      }
      try {
        return DoubleToBcd(D);
      } catch (const EConvertError &) {
        OverflowError(FType, varFMTBcd);
      }
    }
    case varOleStr:
    case varUString:
    case varString: {
      TBcd B{};
      if (!TryStrToBcd(TextOf(*this), B)) {
        CastError(FType, varFMTBcd);
      }
      return B;
    }
    default:
      CastError(FType, varFMTBcd);
  }
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  // Deref leaves typed references in place; those miss the two direct cases and are resolved
  // inside AsDateTime.
  const Variant &D = Deref();
  if (D.FType == varSQLTimeStamp) {
    return std::get<TSQLTimeStamp>(D.FHeap);
  }
  if (D.FType == varSQLTimeStampOffset) {
    return SQLTimeStampOffsetToSQLTimeStamp(std::get<TSQLTimeStampOffset>(D.FHeap));
  }
  TDateTime DT;
  try {
    DT = D.AsDateTime();
  } catch (const EVariantTypeCastError &) {
    CastError(D.FType, varSQLTimeStamp);
  }
  // A separate try block keeps the failures apart: a value that is no date is a cast error, while
  // a date the timestamp conversion rejects is an overflow.
  try {
    return DateTimeToSQLTimeStamp(DT);
  } catch (const EConvertError &) {
    OverflowError(D.FType, varSQLTimeStamp);
  }
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset() const {
  const Variant &D = Deref();
  if (D.FType == varSQLTimeStampOffset) {
    return std::get<TSQLTimeStampOffset>(D.FHeap);
  }
  try {
    // A value without an offset of its own is converted with zeros for it. Only cast errors are
    // relabelled; an overflow from AsSQLTimeStamp passes through and still names varSQLTimeStamp.
    return SQLTimeStampToSQLTimeStampOffset(D.AsSQLTimeStamp(), 0, 0);
  } catch (const EVariantTypeCastError &) {
    CastError(D.FType, varSQLTimeStampOffset);
  }
}

// ---- Type queries ------------------------------------------------------------

bool VarIsStr(const Variant &V) noexcept {
  // Masking varByRef lets a reference to text count as text. The varArray bit stays, so an array
  // of strings does not.
  TVarType T = V.Deref().VarType() & ~varByRef;
  return IsTextKind(T);
}

bool VarIsOrdinal(const Variant &V) noexcept {
  TVarType T = V.Deref().VarType() & ~varByRef;
  return IsIntegerKind(T) || T == varBoolean;
}

bool VarIsFloat(const Variant &V) noexcept {
  TVarType T = V.Deref().VarType() & ~varByRef;
  // varDate is not counted, although AsDouble can read it.
  return T == varSingle || T == varDouble || T == varCurrency || T == varFMTBcd;
}

bool VarIsNumeric(const Variant &V) noexcept { return VarIsOrdinal(V) || VarIsFloat(V); }
bool VarIsArray(const Variant &V) noexcept { return (V.Deref().VarType() & varArray) != 0; }
// Looks at V itself without Deref, which would step past the very reference being asked about.
bool VarIsByRef(const Variant &V) noexcept { return (V.VarType() & varByRef) != 0; }

String VarTypeAsText(TVarType Type) {
  // The position in the table is the type code, so entries must stay in order, and a code without
  // a name keeps a placeholder at index 15.
  static constexpr const char16_t *Names[] = {
      u"Empty",    u"Null",     u"Smallint", u"Integer",  u"Single",  u"Double",  u"Currency", u"Date",
      u"OleStr",   u"Dispatch", u"Error",    u"Boolean",  u"Variant", u"Unknown", u"Decimal",  u"$000F",
      u"ShortInt", u"Byte",     u"Word",     u"LongWord", u"Int64",   u"UInt64"};
  TVarType Base = Type & varTypeMask;
  String Name;
  if (Base < std::size(Names)) {
    Name = Names[Base];
  } else if (Base == varString) {
    Name = u"String";
  } else if (Base == varUString) {
    Name = u"UnicodeString";
  } else if (Base == 0x0101) {
    Name = u"Any";
  } else if (Base == varSQLTimeStamp) {
    Name = u"SQLTimeStamp";
  } else if (Base == varSQLTimeStampOffset) {
    Name = u"SQLTimeStampOffset";
  } else if (Base == varFMTBcd) {
    Name = u"FMTBcd";
  } else {
    // Codes without a name are shown in hexadecimal with at least four digits; 0x1F gives "$001F".
    Name = u"$" + IntToHex(Base, 4);
  }
  // The array prefix goes on first, so a type with both flags reads "ByRef Array Byte".
  if (Type & varArray) {
    Name = u"Array " + Name;
  }
  if (Type & varByRef) {
    Name = u"ByRef " + Name;
  }
  return Name;
}

String VarToStr(const Variant &V) {
  const Variant &D = V.Deref();
  if (D.VarType() == varNull) {
    return String();
  }
  return D.AsString();
}

String VarToStrDef(const Variant &V, StringView Default) {
  const Variant &D = V.Deref();
  // Empty also takes the default here, whereas VarToStr gives an empty string for it.
  if (D.VarType() == varNull || D.VarType() == varEmpty) {
    return String(Default);
  }
  return D.AsString();
}

Variant VarAsType(const Variant &Source, TVarType Type) {
  const Variant &V = Source.Deref();
  // Returns an unchanged copy. This is also how an array passes when Type carries the same array
  // flag and element type; there is no conversion between array types.
  if (V.VarType() == Type) {
    return V;
  }
  switch (Type) {
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varVariant:
      // Asking for varVariant only removes a reference; the value keeps its own type.
      return Resolve(V);
    default:
      break;
  }
  // Null converts only to the three targets handled above. Refusing it here gives the error the
  // requested type rather than one chosen by a reader.
  if (V.VarType() == varNull) {
    CastError(varNull, Type);
  }
  // Reads the value as Int64, with the rounding that implies, and checks it against the target's
  // limits before the narrowing cast. Converting 300 to varByte gives 300 > 255 and so an
  // overflow; 2.5 gives 2. Errors are relabelled with Type.
  auto Fit = [&](Int64 Lo, Int64 Hi) {
    Int64 I;
    try {
      I = V.AsInt64();
    } catch (const EVariantOverflowError &) {
      OverflowError(V.VarType(), Type);
    } catch (const EVariantTypeCastError &) {
      CastError(V.VarType(), Type);
    }
    if (I < Lo || I > Hi) {
      OverflowError(V.VarType(), Type);
    }
    return I;
  };
  switch (Type) {
    case varSmallint:
      return Variant(static_cast<int16_t>(Fit(INT16_MIN, INT16_MAX)));
    case varInteger:
      return Variant(V.AsInteger());
    case varShortInt:
      return Variant(static_cast<int8_t>(Fit(INT8_MIN, INT8_MAX)));
    case varByte:
      return Variant(static_cast<uint8_t>(Fit(0, UINT8_MAX)));
    case varWord:
      return Variant(static_cast<uint16_t>(Fit(0, UINT16_MAX)));
    case varLongWord:
      return Variant(static_cast<uint32_t>(Fit(0, UINT32_MAX)));
    case varInt64:
      return Variant(static_cast<int64_t>(V.AsInt64()));
    case varUInt64:
      return Variant(static_cast<uint64_t>(V.AsUInt64()));
    case varSingle: {
      double D = V.AsDouble();
      // Infinities and NaN exist in Single and pass through; a finite value beyond the Single
      // range is an overflow rather than being turned into infinity.
      if (std::isfinite(D) && std::fabs(D) > std::numeric_limits<float>::max()) {
        OverflowError(V.VarType(), Type);
      }
      return Variant(static_cast<float>(D));
    }
    case varDouble:
      return Variant(V.AsDouble());
    case varCurrency:
      return Variant::FromCurrency(V.AsCurrency());
    case varDate:
      return Variant::FromDate(V.AsDateTime());
    case varBoolean:
      return Variant(V.AsBoolean());
    case varOleStr:
      return Variant::FromOleStr(V.AsString());
    case varUString:
      return Variant(V.AsString());
    case varString:
      return Variant(V.AsAnsiString());
    case varFMTBcd:
      return Variant(V.AsBcd());
    case varSQLTimeStamp:
      return Variant(V.AsSQLTimeStamp());
    case varSQLTimeStampOffset:
      return Variant(V.AsSQLTimeStampOffset());
    default:
      throw EVariantError(String(SysConst::SInvalidVarCast));
  }
}

// ---- Comparison ----------------------------------------------------------------

namespace {

TVariantRelationship FromOrder(int C) {
  return C < 0 ? TVariantRelationship::vrLessThan
               : (C > 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual);
}

TVariantRelationship CompareDoubles(double A, double B) {
  // NaN has no order, so the result is vrNotEqual, which makes all five operators below return
  // false.
  if (std::isnan(A) || std::isnan(B)) {
    return TVariantRelationship::vrNotEqual;
  }
  return FromOrder(A < B ? -1 : (A > B ? 1 : 0));
}

}  // namespace

// Picks the narrowest exact comparison both types allow and falls back to double for the rest. The
// checks depend on their order: Null and Empty are settled before the type groups are tested.
TVariantRelationship VarCompareValue(const Variant &Left, const Variant &Right) {
  Variant A = Resolve(Left), B = Resolve(Right);
  TVarType TA = A.VarType(), TB = B.VarType();
  if ((TA & varArray) || (TB & varArray) || TA == varByRef || TB == varByRef) {
    CastError((TA & varArray) || TA == varByRef ? TA : TB, varDouble);
  }
  // Null equals only Null and sorts before every other value, Empty included, instead of raising
  // an error.
  if (TA == varNull || TB == varNull) {
    if (TA == TB) {
      return TVariantRelationship::vrEqual;
    }
    return TA == varNull ? TVariantRelationship::vrLessThan : TVariantRelationship::vrGreaterThan;
  }
  if (TA == varEmpty && TB == varEmpty) {
    return TVariantRelationship::vrEqual;
  }
  bool SA = IsTextKind(TA), SB = IsTextKind(TB);
  // Two texts compare by code unit, so "10" comes before "9". Empty counts as "" beside text and
  // as 0 beside a number.
  if ((SA || TA == varEmpty) && (SB || TB == varEmpty)) {
    return FromOrder(CompareStr(A.AsString(), B.AsString()));
  }
  if ((IsIntegerKind(TA) || TA == varBoolean || TA == varEmpty) &&
      (IsIntegerKind(TB) || TB == varBoolean || TB == varEmpty)) {
    // A varUInt64 above INT64_MAX would turn negative in AsInt64. If only one side is that large
    // it is the greater one; if both are, they compare as unsigned.
    bool BigA = TA == varUInt64 && A.AsUInt64() > static_cast<UInt64>(INT64_MAX);
    bool BigB = TB == varUInt64 && B.AsUInt64() > static_cast<UInt64>(INT64_MAX);
    if (BigA || BigB) {
      if (BigA && BigB) {
        UInt64 X = A.AsUInt64(), Y = B.AsUInt64();
        return FromOrder(X < Y ? -1 : (X > Y ? 1 : 0));
      }
      return BigA ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrLessThan;
    }
    Int64 X = A.AsInt64(), Y = B.AsInt64();
    return FromOrder(X < Y ? -1 : (X > Y ? 1 : 0));
  }
  if (TA == varCurrency && TB == varCurrency) {
    // Both sides carry the same scale of 10000, so comparing the raw integers is exact.
    Int64 X = A.AsCurrency(), Y = B.AsCurrency();
    return FromOrder(X < Y ? -1 : (X > Y ? 1 : 0));
  }
  if (TA == varFMTBcd && TB == varFMTBcd) {
    return FromOrder(BcdCompare(A.AsBcd(), B.AsBcd()));
  }
  // Mixed types meet here: 10 against the text "9" compares 10.0 with 9.0 and is greater. Text
  // that is not a number raises a cast error, so a comparison can throw.
  return CompareDoubles(A.AsDouble(), B.AsDouble());
}

bool VarSameValue(const Variant &A, const Variant &B) { return VarCompareValue(A, B) == TVariantRelationship::vrEqual; }

bool operator==(const Variant &A, const Variant &B) { return VarSameValue(A, B); }
bool operator<(const Variant &A, const Variant &B) { return VarCompareValue(A, B) == TVariantRelationship::vrLessThan; }
bool operator>(const Variant &A, const Variant &B) {
  return VarCompareValue(A, B) == TVariantRelationship::vrGreaterThan;
}
// Both accepted results are listed rather than negating the opposite operator, since a negation
// would make a comparison with NaN true.
bool operator<=(const Variant &A, const Variant &B) {
  auto R = VarCompareValue(A, B);
  return R == TVariantRelationship::vrLessThan || R == TVariantRelationship::vrEqual;
}
bool operator>=(const Variant &A, const Variant &B) {
  auto R = VarCompareValue(A, B);
  return R == TVariantRelationship::vrGreaterThan || R == TVariantRelationship::vrEqual;
}

// ---- Arithmetic ----------------------------------------------------------------

namespace {

enum class TOp : uint8_t { Add, Sub, Mul };

// Types whose values fit in 32 signed bits. varLongWord is missing because it reaches 4294967295.
bool IsSmallInt(TVarType T) {
  return T == varSmallint || T == varInteger || T == varShortInt || T == varByte || T == varWord || T == varBoolean ||
         T == varEmpty;
}

// Tries the exact forms first (text joining, Int64, currency) and lets a result that does not fit
// fall through to double, so an overflow changes the result type instead of raising an error.
Variant Arith(const Variant &Left, const Variant &Right, TOp Op) {
  Variant A = Resolve(Left), B = Resolve(Right);
  TVarType TA = A.VarType(), TB = B.VarType();
  if ((TA & varArray) || (TB & varArray) || TA == varByRef || TB == varByRef) {
    CastError((TA & varArray) || TA == varByRef ? TA : TB, varDouble);
  }
  // Null on either side makes the result Null, even when the other side is text that is not a
  // number.
  if (TA == varNull || TB == varNull) {
    return Variant::Null();
  }
  bool SA = IsTextKind(TA), SB = IsTextKind(TB);
  // Only "+" with text on both sides joins: "2" + "3" is "23". Text beside a number is read as a
  // double, so "2" + 3 is 5. The result stays 8-bit only if both sides are.
  if (Op == TOp::Add && SA && SB) {
    if (TA == varString && TB == varString) {
      return Variant(A.AsAnsiString() + B.AsAnsiString());
    }
    return Variant(A.AsString() + B.AsString());
  }
  auto IntLike = [](TVarType T) { return IsIntegerKind(T) || T == varBoolean || T == varEmpty; };
  if (IntLike(TA) && IntLike(TB)) {
    bool BigA = TA == varUInt64 && A.AsUInt64() > static_cast<UInt64>(INT64_MAX);
    bool BigB = TB == varUInt64 && B.AsUInt64() > static_cast<UInt64>(INT64_MAX);
    if (!BigA && !BigB) {
      Int64 X = A.AsInt64(), Y = B.AsInt64(), R;
      bool Over = Op == TOp::Add   ? __builtin_add_overflow(X, Y, &R)
                  : Op == TOp::Sub ? __builtin_sub_overflow(X, Y, &R)
                                   : __builtin_mul_overflow(X, Y, &R);
      if (!Over) {
        // The result stays Integer when both operands are small types and it fits: 2000000000 +
        // 2000000000 becomes Int64. A varLongWord or 64-bit operand gives Int64 even for 1 + 1.
        if (IsSmallInt(TA) && IsSmallInt(TB) && R >= INT32_MIN && R <= INT32_MAX) {
          return Variant(static_cast<int32_t>(R));
        }
        return Variant(static_cast<int64_t>(R));
      }
    }
  }
  // True for currency with currency, or currency with an integer, Boolean or Empty. A float, date
  // or text operand moves the calculation to double.
  bool CurrencyPair = (TA == varCurrency || TB == varCurrency) && (TA == varCurrency || IntLike(TA)) &&
                      (TB == varCurrency || IntLike(TB));
  Int64 X = 0, Y = 0;
  if (CurrencyPair) {
    try {
      X = A.AsCurrency();
      Y = B.AsCurrency();
    } catch (const EVariantOverflowError &) {
      CurrencyPair = false;  // an integer too large for currency: computed in double
    }
  }
  if (CurrencyPair) {
    Int64 R;
    bool Over;
    if (Op == TOp::Mul) {
      __extension__ using Int128 = __int128;
      // Both factors are scaled, so the product carries 10000 twice and is divided once: 1.5 * 2
      // is 15000 * 20000 / 10000 = 30000, which is 3. The 128-bit type holds the intermediate
      // product, and the division cuts off digits past the fourth decimal.
      Int128 P = static_cast<Int128>(X) * Y / 10000;
      Over = P < INT64_MIN || P > INT64_MAX;
      R = static_cast<Int64>(P);
    } else {
      Over = Op == TOp::Add ? __builtin_add_overflow(X, Y, &R) : __builtin_sub_overflow(X, Y, &R);
    }
    if (!Over) {
      return Variant::FromCurrency(R);
    }
  }
  double DX = A.AsDouble(), DY = B.AsDouble();
  double R = Op == TOp::Add ? DX + DY : Op == TOp::Sub ? DX - DY : DX * DY;
  // A date plus or minus a number stays a date, while date minus date is a plain count of days.
  // Products are plain numbers too, even with a date operand.
  if (Op != TOp::Mul && (TA == varDate) != (TB == varDate)) {
    return Variant::FromDate(R);
  }
  if (Op == TOp::Add && TA == varDate && TB == varDate) {
    return Variant::FromDate(R);
  }
  return Variant(R);
}

}  // namespace

Variant operator+(const Variant &A, const Variant &B) { return Arith(A, B, TOp::Add); }
Variant operator-(const Variant &A, const Variant &B) { return Arith(A, B, TOp::Sub); }
Variant operator*(const Variant &A, const Variant &B) { return Arith(A, B, TOp::Mul); }

// ---- Arrays --------------------------------------------------------------------

Variant VarArrayCreate(std::initializer_list<Integer> Bounds, TVarType ElementType) {
  // Bounds holds low and high pairs, one per dimension, so its length must be even and not zero.
  // Elements cannot themselves be typed as arrays or references.
  if (Bounds.size() == 0 || Bounds.size() % 2 != 0 || ElementType == varEmpty || ElementType == varNull ||
      (ElementType & (varArray | varByRef))) {
    throw EVariantArrayCreateError(String(SysConst::SVarArrayCreate));
  }
  auto A = std::make_unique<TVarArray>();
  A->ElementType = ElementType;
  size_t Total = 1;
  for (auto It = Bounds.begin(); It != Bounds.end(); It += 2) {
    // Computed in 64 bits because high minus low can exceed 32. {0, 9} gives 10 elements; a high
    // bound one below the low bound gives an empty dimension, which is allowed.
    Int64 Count = static_cast<Int64>(It[1]) - It[0] + 1;
    // The total is capped at 2^28 elements. It is checked per dimension, so the product stays
    // below 2^59 and cannot wrap before it is compared.
    if (Count < 0 || Count > INT32_MAX || Total * static_cast<size_t>(Count) > (size_t(1) << 28)) {
      throw EVariantArrayCreateError(String(SysConst::SVarArrayCreate));
    }
    A->Bounds.push_back({It[0], static_cast<Integer>(Count)});
    Total *= static_cast<size_t>(Count);
  }
  if (ElementType == varByte) {
    A->Bytes.assign(Total, 0);
  } else {
    Variant Zero;
    try {
      // The element is built once, then copied into all places. A type without a zero value is
      // reported as a failed creation.
      Zero = ZeroOf(ElementType);
    } catch (const EVariantError &) {
      throw EVariantArrayCreateError(String(SysConst::SVarArrayCreate));
    }
    A->Items.assign(Total, Zero);
  }
  Variant V;
  V.FType = static_cast<TVarType>(varArray | ElementType);
  V.FHeap = Variant::TArrayBox(std::move(A));
  return V;
}

Variant VarArrayOf(std::span<const Variant> Values) {
  // With no values the bounds are {0, -1}, which creates an array of length zero.
  Variant V = VarArrayCreate({0, static_cast<Integer>(Values.size()) - 1}, varVariant);
  TVarArray *A = V.Array();
  for (size_t I = 0; I < Values.size(); ++I) {
    A->Items[I] = Values[I];
  }
  return V;
}

Variant VarArrayOf(std::initializer_list<Variant> Values) {
  return VarArrayOf(std::span<const Variant>(Values.begin(), Values.size()));
}

namespace {

const TVarArray &ArrayOf(const Variant &V) {
  const TVarArray *A = V.Array();
  if (A == nullptr) {
    NotArray();
  }
  return *A;
}

// Turns one index per dimension into a position, the first index varying fastest. With dimensions
// of 3 and 4 elements from 0, indices {1, 2} give 1 + 2 * 3 = 7. VarArrayRedim depends on this
// layout.
size_t LinearIndex(const TVarArray &A, std::initializer_list<Integer> Indices) {
  if (Indices.size() != A.Bounds.size()) {
    BadIndex();
  }
  size_t Index = 0, Stride = 1;
  size_t D = 0;
  for (Integer I : Indices) {
    const TVarArrayBound &B = A.Bounds[D++];
    // Taken in 64 bits so that extreme indices and low bounds cannot overflow before the range
    // check.
    Int64 Off = static_cast<Int64>(I) - B.LowBound;
    if (Off < 0 || Off >= B.ElementCount) {
      BadIndex();
    }
    Index += static_cast<size_t>(Off) * Stride;
    Stride *= static_cast<size_t>(B.ElementCount);
  }
  return Index;
}

}  // namespace

Integer VarArrayDimCount(const Variant &V) noexcept {
  const TVarArray *A = V.Array();
  return A ? static_cast<Integer>(A->Bounds.size()) : 0;
}

Integer VarArrayLowBound(const Variant &V, Integer Dim) {
  const TVarArray &A = ArrayOf(V);
  // Dimensions are counted from 1.
  if (Dim < 1 || static_cast<size_t>(Dim) > A.Bounds.size()) {
    BadIndex();
  }
  return A.Bounds[static_cast<size_t>(Dim - 1)].LowBound;
}

Integer VarArrayHighBound(const Variant &V, Integer Dim) {
  const TVarArray &A = ArrayOf(V);
  if (Dim < 1 || static_cast<size_t>(Dim) > A.Bounds.size()) {
    BadIndex();
  }
  const TVarArrayBound &B = A.Bounds[static_cast<size_t>(Dim - 1)];
  // For an empty dimension this is one less than the low bound, so a loop from low to high does
  // not run.
  return B.LowBound + B.ElementCount - 1;
}

Variant VarArrayGet(const Variant &V, std::initializer_list<Integer> Indices) {
  const TVarArray &A = ArrayOf(V);
  size_t I = LinearIndex(A, Indices);
  if (A.ElementType == varByte) {
    return Variant(A.Bytes[I]);
  }
  return A.Items[I];
}

void VarArrayPut(Variant &V, const Variant &Value, std::initializer_list<Integer> Indices) {
  TVarArray *A = V.Array();
  if (A == nullptr) {
    NotArray();
  }
  size_t I = LinearIndex(*A, Indices);
  if (A->ElementType == varByte) {
    // VarAsType checks the 0 to 255 range before the cast, so 300 raises an overflow instead of
    // being stored as 44.
    A->Bytes[I] = static_cast<Byte>(VarAsType(Value, varByte).AsInteger());
  } else if (A->ElementType == varVariant) {
    // A varVariant array keeps the value with its own type; the branch below converts, so those
    // items all have the element type.
    A->Items[I] = Value;
  } else {
    A->Items[I] = VarAsType(Value, A->ElementType);
  }
}

// Changes only the last dimension. Its index has the largest stride, so elements are added or
// dropped at the end and the rest keep their positions: going from 3 by 4 to 3 by 6 grows the
// storage from 12 to 18 and leaves the first 12 alone.
void VarArrayRedim(Variant &V, Integer HighBound) {
  TVarArray *A = V.Array();
  if (A == nullptr) {
    NotArray();
  }
  TVarArrayBound &Last = A->Bounds.back();
  Int64 Count = static_cast<Int64>(HighBound) - Last.LowBound + 1;
  if (Count < 0 || Count > INT32_MAX) {
    BadIndex();
  }
  size_t Others = 1;
  for (size_t D = 0; D + 1 < A->Bounds.size(); ++D) {
    Others *= static_cast<size_t>(A->Bounds[D].ElementCount);
  }
  size_t Total = Others * static_cast<size_t>(Count);
  if (Total > (size_t(1) << 28)) {
    throw EVariantArrayCreateError(String(SysConst::SVarArrayCreate));
  }
  if (A->ElementType == varByte) {
    A->Bytes.resize(Total, 0);
  } else {
    A->Items.resize(Total, ZeroOf(A->ElementType));
  }
  // Updated after the resize, so if that throws, the bounds still match the old storage.
  Last.ElementCount = static_cast<Integer>(Count);
}

}  // namespace qn
