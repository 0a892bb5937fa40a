/*
 * Reads arbitrary bytes as a binary composite value and checks that the resulting row survives a
 * trip through its text form and through a copy. TTypes supplies the row type for both the checks
 * and the seeds' layout, and TBuilder assembles seeds field by field in the order of its
 * attributes. A change to the attributes of TTypes therefore needs the same change in
 * PgRowBinarySeeds, counts included.
 */
#include "pg/support/PgRowBinaryFuzz.h"

#include <cstring>
#include <exception>

#include "pg/PgBinaryConverter.h"
#include "pg/PgError.h"
#include "pg/PgMemoryProvider.h"
#include "pg/PgRow.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"

namespace qn::test {

namespace {

// The row type takes ownership of the attribute. Attributes are added before LayOut is called on
// the type.
void Add(TPgRowType &T, const char16_t *Name, Word Kind, Word Length = 0, TObjectType *Object = nullptr,
         Word SubKind = 0) {
  auto A = std::make_unique<TPgAttribute>();
  A->SetName(Name);
  A->SetDataType(Kind);
  A->SetSubDataType(SubKind);
  A->SetLength(Length);
  A->SetObjectType(Object);
  T.AddAttribute(std::move(A));
}

// TTypes: the row type the bytes are read as, and its nested row type.
struct TTypes {
  // The pointers' initialisers run before this body, so both types exist here. Inner is laid out
  // before Outer uses it as a column type.
  TTypes() {
    Add(*Inner, u"n", dtInt32);
    Add(*Inner, u"s", dtWStr, 4);
    Inner->LayOut();
    Add(*Outer, u"i2", dtInt16);
    Add(*Outer, u"i8", dtInt64);
    Add(*Outer, u"f", dtFloat);
    Add(*Outer, u"b", dtBool);
    Add(*Outer, u"d", dtDate);
    Add(*Outer, u"ts", dtDateTime);
    Add(*Outer, u"w", dtWStr, 8);
    Add(*Outer, u"xw", dtExtWStr, 40);
    Add(*Outer, u"a", dtAStr, 6);
    Add(*Outer, u"memo", dtWideMemo);
    Add(*Outer, u"bytes", dtBlob);
    // Numerics and intervals are left out: their value objects write some values the
    // binary form can carry in a text they do not read back the same (their own fuzz
    // target reads them).
    Add(*Outer, u"r", dtObject, 0, Inner);
    Outer->LayOut();
  }
  ~TTypes() {
    Outer->Release();
    Inner->Release();
  }
  // Copying is disabled because two owners would each release the same pair of types.
  TTypes(const TTypes &) = delete;
  TTypes &operator=(const TTypes &) = delete;
  TPgRowType *Inner = new TPgRowType(1);
  TPgRowType *Outer = new TPgRowType(2);
};

// Writes the field count, then for each field a four-byte 0, a length and the bytes, all
// big-endian. The count is not checked against the fields added, so the caller keeps them equal.
class TBuilder {
 public:
  explicit TBuilder(Integer Count) { Int(Count, 4); }
  // A null is length -1 with no bytes, which differs from an empty value of length 0.
  TBuilder &Null() {
    Int(0, 4);
    Int(-1, 4);
    return *this;
  }
  TBuilder &Value(const TBytes &V) {
    Int(0, 4);
    Int(static_cast<Int64>(V.size()), 4);
    B.insert(B.end(), V.begin(), V.end());
    return *this;
  }
  // Emits the low Width bytes, highest first: -2 in two bytes gives FF FE. The shift is done
  // unsigned so that negative numbers keep their bit pattern.
  static TBytes Be(Int64 V, int Width) {
    TBytes Out;
    for (int I = Width - 1; I >= 0; --I) {
      Out.push_back(static_cast<Byte>(static_cast<UInt64>(V) >> (8 * I)));
    }
    return Out;
  }
  // The length comes from strlen, so a text with a zero byte inside would be cut there.
  static TBytes Text(const char *S) { return TBytes(S, S + std::strlen(S)); }
  TBytes Bytes() const { return B; }

 private:
  void Int(Int64 V, int Width) {
    const TBytes X = Be(V, Width);
    B.insert(B.end(), X.begin(), X.end());
  }
  TBytes B;
};

}  // namespace

std::vector<TBytes> PgRowBinarySeeds() {
  // This comes to 26 bytes: 4 for the count, 12 for the integer field and 10 for "ab".
  const TBytes Inner = TBuilder(2).Value(TBuilder::Be(7, 4)).Value(TBuilder::Text("ab")).Bytes();
  double Half = 0.5;
  UInt64 HalfBits = 0;
  // Be takes an integer, so the bits of the double are copied over unchanged; a cast would turn
  // 0.5 into 0.
  std::memcpy(&HalfBits, &Half, 8);
  // The texts carry quotes, commas, parentheses, a backslash and a non-ASCII letter, characters
  // that put the quoting of the row text to work.
  const TBytes Full = TBuilder(12)
                          .Value(TBuilder::Be(-2, 2))
                          .Value(TBuilder::Be(1LL << 40, 8))
                          .Value(TBuilder::Be(static_cast<Int64>(HalfBits), 8))
                          .Value({1})
                          .Value(TBuilder::Be(8825, 4))
                          .Value(TBuilder::Be(762500000000LL, 8))
                          .Value(TBuilder::Text("w (x),\"y"))
                          .Value(TBuilder::Text("\xc3\xa9 kept aside \\ here"))
                          .Value(TBuilder::Text("a'b"))
                          .Value(TBuilder::Text("memo ()"))
                          .Value({0x00, 0x5C, 0x78, 0xFF})
                          .Value(Inner)
                          .Bytes();
  TBuilder Nulls(12);
  for (int I = 0; I < 12; ++I) {
    Nulls.Null();
  }
  TBuilder Mixed(12);
  for (int I = 0; I < 11; ++I) {
    Mixed.Null();
  }
  // The nested row holds a null next to an empty string, two values the row text must keep apart.
  Mixed.Value(TBuilder(2).Null().Value(TBuilder::Text("")).Bytes());
  return {Full, Nulls.Bytes(), Mixed.Bytes()};
}

std::string CheckPgRowBinary(const uint8_t *Data, size_t Size) {
  // Declared outside the try block so that the types outlive every row built on them.
  TTypes T;
  std::string Broken;
  try {
    TPgRow Row(T.Outer);
    bool Read = true;
    // Only a refusal while reading the bytes is accepted. The writing and rereading below lie
    // outside this inner block, so even a conversion error there reaches the outer handler and
    // counts as a broken rule.
    try {
      TPgMemoryBufferProvider Source(std::span<const Byte>(Data, Size), nullptr, "fuzz");
      uint8_t Slot[sizeof(void *)];
      // For an object column the slot holds a handle to the row rather than the value, and
      // ReadValue fills the row behind it.
      Marshal::WriteIntPtr(Slot, Row.GCHandle());
      Integer Len = static_cast<Integer>(Size);
      TPgBinaryConverter::ReadValue(Source, Len, Slot, dtObject, 0, false, TPgWireSettings());
    } catch (const EPgError &) {
      Read = false;
    } catch (const EConvertError &) {
      Read = false;
    }
    if (Read) {
      const String Written = Row.AsString();
      TPgRow Again(T.Outer);
      Again.SetAsString(Written);
      // Text is compared with text, not with the input bytes, so the first writing is the
      // reference for both the reread row and the copy.
      if (Again.AsString() != Written) {
        Broken = "the row text of a binary value reads back differently: " + StringToUtf8(Written);
      }
      TPgRow Copy(T.Outer);
      Copy.Assign(Row);
      // The test for empty keeps the first fault from being overwritten by this one.
      if (Broken.empty() && Copy.AsString() != Written) {
        Broken = "a copy writes another row text";
      }
    }
  } catch (const Exception &E) {
    Broken = "unexpected error: " + StringToUtf8(E.Message());
  } catch (const std::exception &E) {
    Broken = std::string("foreign exception: ") + E.what();
  }
  return Broken;
}

}  // namespace qn::test
