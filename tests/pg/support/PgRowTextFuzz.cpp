/*
 * Parses arbitrary text as a row with a nested row, writes it out, parses that and writes it
 * again; the two writings must match. The input itself is not compared, so it may be spelled
 * differently from what the row writes.
 */
#include "pg/support/PgRowTextFuzz.h"

#include "pg/PgRow.h"
#include "rowstore/MemData.h"

namespace qn::test {

namespace {

void Add(TPgRowType &T, const char16_t *Name, Word Kind, Word Length, TObjectType *Object) {
  auto A = std::make_unique<TPgAttribute>();
  A->SetName(Name);
  A->SetDataType(Kind);
  A->SetLength(Length);
  A->SetObjectType(Object);
  T.AddAttribute(std::move(A));
}

}  // namespace

std::string CheckPgRowText(const uint8_t *Data, size_t Size) {
  TPgRowType *Inner = new TPgRowType(1);
  TPgRowType *Outer = new TPgRowType(2);
  Add(*Inner, u"x", dtInt32, 0, nullptr);
  Add(*Inner, u"t", dtWStr, 8, nullptr);
  Add(*Outer, u"n", dtInt64, 0, nullptr);
  Add(*Outer, u"s", dtWideMemo, 0, nullptr);
  Add(*Outer, u"r", dtObject, 0, Inner);
  Add(*Outer, u"b", dtBool, 0, nullptr);
  Inner->LayOut();
  Outer->LayOut();
  std::string Broken;
  try {
    // Decoding happens outside the inner try, so an error raised here would be reported as
    // unexpected rather than as refused text.
    const String Text = Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(Data), Size));
    TPgRow Row(Outer);
    bool Read = true;
    // Only this first parse may fail with a conversion error; the same error on text the row wrote
    // itself is a fault.
    try {
      Row.SetAsString(Text);
    } catch (const EConvertError &) {
      Read = false;
    }
    if (Read) {
      const String Written = Row.AsString();
      TPgRow Again(Outer);
      Again.SetAsString(Written);
      if (Again.AsString() != Written) {
        Broken = "a written row text reads back differently";
      }
    }
  } catch (const Exception &E) {
    Broken = "unexpected error: " + StringToUtf8(E.Message());
  } catch (const std::exception &E) {
    Broken = std::string("foreign exception: ") + E.what();
  }
  // The rows lived inside the try block and are gone by now, so the types can be released, Outer
  // before the Inner it refers to.
  Outer->Release();
  Inner->Release();
  return Broken;
}

}  // namespace qn::test
