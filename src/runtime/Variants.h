// Variant: a tagged value with the COM/run-time variant type codes, conversions
// between kinds, comparison and arithmetic.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "runtime/FMTBcd.h"
#include "runtime/SqlTimSt.h"
#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

using TVarType = Word;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;  // Int64 holding the amount * 10000
constexpr TVarType varDate = 0x0007;      // TDateTime
constexpr TVarType varOleStr = 0x0008;    // UTF-16 (the system wide string)
constexpr TVarType varDispatch = 0x0009;  // type code only: no interfaces here
constexpr TVarType varError = 0x000A;     // type code only
constexpr TVarType varBoolean = 0x000B;   // 16 bits, -1 for true
constexpr TVarType varVariant = 0x000C;   // array element type / by-reference target
constexpr TVarType varUnknown = 0x000D;   // type code only
constexpr TVarType varDecimal = 0x000E;   // type code only: decimals are varFMTBcd
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;   // 8-bit text (UTF-8)
constexpr TVarType varUString = 0x0102;  // UTF-16
// Custom kinds of this run time, with fixed codes:
constexpr TVarType varSQLTimeStamp = 0x010F;        // TSQLTimeStamp
constexpr TVarType varSQLTimeStampOffset = 0x0110;  // TSQLTimeStampOffset
constexpr TVarType varFMTBcd = 0x0111;              // TBcd
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

enum class TVariantRelationship : uint8_t { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

struct TVarArrayBound {
  Integer LowBound = 0;
  Integer ElementCount = 0;
};

class Variant;

// TVarArray: the payload of an array variant. Byte elements are kept as one
// contiguous block (Bytes); every other element type as variants (Items) that hold
// values of that type (any type for varVariant).
struct TVarArray {
  TVarType ElementType = varVariant;
  std::vector<TVarArrayBound> Bounds;
  TBytes Bytes;
  std::vector<Variant> Items;
};

// Variant. Value semantics: copying copies strings and arrays. A by-reference
// variant (varByRef | type) points at a value it does not own; reading it reads
// through the pointer. varByRef alone holds a plain address (FromPointer).
//
// Readers (throw on failure):
//   EVariantTypeCastError "Could not convert variant of type (%s) into type (%s)" for
//   Null, unreadable text and kinds without a conversion;
//   EVariantOverflowError "Overflow while converting variant of type (%s) into type (%s)"
//   for values outside the target's range (NaN included).
class Variant {
 public:
  Variant() noexcept = default;
  Variant(const Variant &Other);
  Variant(Variant &&Other) noexcept;
  Variant &operator=(const Variant &Other);
  Variant &operator=(Variant &&Other) noexcept;
  ~Variant();

  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>) Variant(T V)
  noexcept {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      FType = sizeof(T) == 1 ? varShortInt : sizeof(T) == 2 ? varSmallint : sizeof(T) == 4 ? varInteger : varInt64;
      FScalar.I = static_cast<Int64>(V);
    } else {
      FType = sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : sizeof(T) == 4 ? varLongWord : varUInt64;
      FScalar.U = static_cast<UInt64>(V);
    }
  }
  Variant(bool V) noexcept : FType(varBoolean) { FScalar.I = V ? -1 : 0; }           // NOLINT
  Variant(float V) noexcept : FType(varSingle) { FScalar.F = V; }                    // NOLINT
  Variant(double V) noexcept : FType(varDouble) { FScalar.D = V; }                   // NOLINT
  Variant(StringView V) : FType(varUString), FHeap(String(V)) {}                     // NOLINT
  Variant(const String &V) : FType(varUString), FHeap(V) {}                          // NOLINT
  Variant(String &&V) noexcept : FType(varUString), FHeap(std::move(V)) {}           // NOLINT
  Variant(const char16_t *V) : Variant(StringView(V)) {}                             // NOLINT
  Variant(AnsiStringView V) : FType(varString), FHeap(AnsiString(V)) {}              // NOLINT
  Variant(const AnsiString &V) : FType(varString), FHeap(V) {}                       // NOLINT
  Variant(const char *V) : Variant(AnsiStringView(V)) {}                             // NOLINT
  Variant(const TBytes &V);                                                          // NOLINT: array of bytes 0..n-1
  Variant(const TSQLTimeStamp &V) : FType(varSQLTimeStamp), FHeap(V) {}              // NOLINT
  Variant(const TSQLTimeStampOffset &V) : FType(varSQLTimeStampOffset), FHeap(V) {}  // NOLINT
  Variant(const TBcd &V) : FType(varFMTBcd), FHeap(V) {}                             // NOLINT

  static Variant Null() noexcept;
  static Variant FromDate(TDateTime V) noexcept;
  // FromCurrency: Scaled is the amount * 10000.
  static Variant FromCurrency(Int64 Scaled) noexcept;
  static Variant FromOleStr(StringView V);
  // FromPointer: type varByRef holding Address (not owned).
  static Variant FromPointer(void *Address) noexcept;
  // ByRef: type varByRef | Type reading the value at Address (not owned); Type is a
  // scalar kind, a text kind, varVariant or varFMTBcd/varSQLTimeStamp(Offset).
  static Variant ByRef(TVarType Type, void *Address);

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  void Clear() noexcept;

  // Readers.
  Integer AsInteger() const;
  Int64 AsInt64() const;
  UInt64 AsUInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  // AsString: the text of the value; Null throws (VarToStr gives "" instead).
  String AsString() const;
  AnsiString AsAnsiString() const;
  // AsCurrency: the amount * 10000, rounded to nearest (halves to even).
  Int64 AsCurrency() const;
  // AsDateTime: dates and numbers as they stand; text read as date-time text.
  TDateTime AsDateTime() const;
  TBcd AsBcd() const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  TSQLTimeStampOffset AsSQLTimeStampOffset() const;
  // AsPointer: the address of a varByRef variant (nullptr for others).
  void *AsPointer() const noexcept;

  // Raw access for the kinds that hold them (undefined for others; check VarType):
  // ScalarData points at the value (little-endian, its natural width at the start).
  const void *ScalarData() const noexcept { return &FScalar; }
  const String &UStr() const { return std::get<String>(FHeap); }
  const AnsiString &AStr() const { return std::get<AnsiString>(FHeap); }
  const TVarArray *Array() const noexcept;
  TVarArray *Array() noexcept;

  // The variant that a by-reference varVariant points at, or this one.
  const Variant &Deref() const noexcept;

 private:
  friend Variant VarArrayCreate(std::initializer_list<Integer> Bounds, TVarType ElementType);

  union TScalar {
    Int64 I;
    UInt64 U;
    double D;
    float F;
    void *P;
  };
  struct TArrayBox {
    std::unique_ptr<TVarArray> Ptr;
    TArrayBox() = default;
    explicit TArrayBox(std::unique_ptr<TVarArray> P) : Ptr(std::move(P)) {}
    TArrayBox(const TArrayBox &O);
    TArrayBox(TArrayBox &&) noexcept = default;
    TArrayBox &operator=(const TArrayBox &O);
    TArrayBox &operator=(TArrayBox &&) noexcept = default;
  };

  TVarType FType = varEmpty;
  TScalar FScalar{0};
  std::variant<std::monostate, String, AnsiString, TArrayBox, TBcd, TSQLTimeStamp, TSQLTimeStampOffset> FHeap;
};

bool operator==(const Variant &A, const Variant &B);
bool operator<(const Variant &A, const Variant &B);
bool operator>(const Variant &A, const Variant &B);
bool operator<=(const Variant &A, const Variant &B);
bool operator>=(const Variant &A, const Variant &B);
// Arithmetic: Null gives Null; two texts add by concatenation; integer kinds stay
// integers (Integer, else Int64, else double when even that overflows); currency
// with integers stays currency; a date plus or minus a number stays a date; anything
// else is computed in double (text read as a number).
Variant operator+(const Variant &A, const Variant &B);
Variant operator-(const Variant &A, const Variant &B);
Variant operator*(const Variant &A, const Variant &B);

inline TVarType VarType(const Variant &V) noexcept { return V.VarType(); }
inline bool VarIsEmpty(const Variant &V) noexcept { return V.VarType() == varEmpty; }
inline bool VarIsNull(const Variant &V) noexcept { return V.VarType() == varNull; }
// VarIsClear: Empty (no value at all).
inline bool VarIsClear(const Variant &V) noexcept { return V.VarType() == varEmpty; }
bool VarIsStr(const Variant &V) noexcept;
bool VarIsOrdinal(const Variant &V) noexcept;  // integer kinds and Boolean
bool VarIsFloat(const Variant &V) noexcept;    // single, double, currency, FMTBcd
bool VarIsNumeric(const Variant &V) noexcept;  // ordinal or float
bool VarIsArray(const Variant &V) noexcept;
bool VarIsByRef(const Variant &V) noexcept;
// VarTypeAsText: "Integer", "UnicodeString", "Array Byte", "ByRef Integer", ...
String VarTypeAsText(TVarType Type);

// VarToStr: the text of the value; Empty and Null give "".
String VarToStr(const Variant &V);
String VarToStrDef(const Variant &V, StringView Default);
// VarAsType: V converted to Type (a scalar, text or custom kind); throws as the readers
// do, and EVariantError "Invalid variant type conversion" for other target types.
Variant VarAsType(const Variant &V, TVarType Type);
// VarCompareValue: the run time's ordering (Null equals Null and sorts first; Empty
// counts as the other side's zero; text against text ordinal; text against a number
// is read as a number; NaN gives vrNotEqual). Arrays throw EVariantTypeCastError.
TVariantRelationship VarCompareValue(const Variant &A, const Variant &B);
bool VarSameValue(const Variant &A, const Variant &B);

// Arrays. Bounds are pairs of (low, high) per dimension; high < low - 1 throws
// EVariantArrayCreateError "Error creating variant or safe array".
Variant VarArrayCreate(std::initializer_list<Integer> Bounds, TVarType ElementType);
// VarArrayOf: a one-dimensional array 0..n-1 of varVariant elements.
Variant VarArrayOf(std::initializer_list<Variant> Values);
Variant VarArrayOf(std::span<const Variant> Values);
// Bounds and elements; Dim is 1-based. A non-array throws EVariantError "Variant is
// not an array"; a bad dimension or index EVariantBadIndexError "Variant or safe array
// index out of bounds".
Integer VarArrayDimCount(const Variant &V) noexcept;  // 0 for a non-array
Integer VarArrayLowBound(const Variant &V, Integer Dim);
Integer VarArrayHighBound(const Variant &V, Integer Dim);
Variant VarArrayGet(const Variant &V, std::initializer_list<Integer> Indices);
// VarArrayPut: stores Value converted to the element type.
void VarArrayPut(Variant &V, const Variant &Value, std::initializer_list<Integer> Indices);
// VarArrayRedim: new high bound of the last dimension; kept elements keep their values.
void VarArrayRedim(Variant &V, Integer HighBound);

}  // namespace qn
