/*
 * Checks what the bytes of a record mean: where fields and null flags lie, how outside values are
 * referenced, and how blobs convert between encodings. Building the fields with Ready fixes the
 * offsets, and the tests then read the raw buffer beside the accessor methods to see that both
 * agree. Strings, variants and blobs live outside the record under reference counts, so copying,
 * sharing and freeing must keep those counts balanced. Child fields of object types have no bytes
 * of their own and are reached through the object by a path.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "rowstore/Blob.h"
#include "rowstore/DBObject.h"
#include "rowstore/Data.h"
#include "rowstore/Marshal.h"
#include "rowstore/StringHeap.h"
#include "rowstore/support/TestData.h"

namespace qn {
namespace {

using test::TFieldSpec;
using test::TRec;
using test::TTestData;

// Reads the 16-bit count kept with a string heap buffer. Buf must be a live buffer of the heap:
// after the heap is cleared this would read freed memory.
Word HeapRefs(const void *Buf) { return Marshal::ReadUInt16(Buf, StringHeapLayout::RefCountOffset); }

TEST(DataRecordTest, LayoutExamples) {
  struct Case {
    std::vector<TFieldSpec> Fields;
    std::vector<Integer> Offsets, DataOffsets;
    Integer DataSize, RecordSize, CalcRecordSize;
  };
  const auto Calc = TFieldDescKind::fdkCalculated;
  // First row: A takes byte 0, and B moves from the odd offset 1 to 2. Its length word puts the
  // text at 4, and three characters plus the terminator take 8 bytes, so C starts at 12 and the
  // data ends at 16. Three null flags make 19, rounded up to the even 20.
  static const Case Cases[] = {
      {{{u"A", dtInt8}, {u"B", dtWStr, 3}, {u"C", dtInt32}}, {0, 2, 12}, {0, 4, 12}, 16, 20, 0},
      {{{u"A", dtAStr, 4}, {u"B", dtWStr, 2}}, {0, 8}, {2, 10}, 16, 18, 0},
      // Two data fields and a calculated one: three null flags; the calculated value
      // follows the record, its flag after the calculated values.
      {{{u"A", dtInt32}, {u"B", dtInt16}, {u"C", dtInt32, 0, Calc}}, {0, 4, 10}, {0, 4, 10}, 6, 10, 6},
      // A calculated text at an odd offset moves to the next even one.
      {{{u"A", dtInt8}, {u"S", dtAStr, 2, Calc}, {u"W", dtWStr, 1, Calc}}, {0, 6, 12}, {0, 8, 14}, 2, 6, 14},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.DataSize);
    TTestData D(C.Fields);
    D.Ready();
    for (size_t I = 0; I < C.Offsets.size(); ++I) {
      EXPECT_EQ(D.F(Integer(I)).Offset(), C.Offsets[I]) << I;
      EXPECT_EQ(D.F(Integer(I)).DataOffset(), C.DataOffsets[I]) << I;
    }
    EXPECT_EQ(D.DataSize(), C.DataSize);
    EXPECT_EQ(D.RecordSize(), C.RecordSize);
    EXPECT_EQ(D.CalcRecordSize(), C.CalcRecordSize);
  }
}

TEST(DataRecordTest, NullFlagsOfDataAndCalculatedFields) {
  TTestData D({{u"A", dtInt32}, {u"B", dtInt16}, {u"C", dtInt32, 0, TFieldDescKind::fdkCalculated}});
  D.Ready();
  // Calculated fields are numbered on their own, so C is number 1 although it is third in the
  // list. That number selects its flag after the calculated values.
  EXPECT_EQ(D.F(2).ActualFieldNo(), 1);
  // 10 bytes for the record and 6 for the calculated part. The filler 0xCC shows which bytes
  // InitRecord writes.
  std::vector<uint8_t> Buf(size_t(D.RecordSize() + D.CalcRecordSize()), 0xCC);
  D.InitRecord(Buf.data());
  // No complex fields: the data bytes stay, every top-level data flag is NULL; the
  // calculated part is not touched.
  EXPECT_EQ(Buf[0], 0xCC);
  EXPECT_EQ(Buf[6], 1);
  EXPECT_EQ(Buf[7], 1);
  // Byte 8 is the calculated field's place among the three record flags; it keeps the filler too.
  EXPECT_EQ(Buf[8], 0xCC);
  EXPECT_TRUE(D.GetNull(D.F(0), Buf.data()));
  D.SetNull(D.F(0), Buf.data(), false);
  EXPECT_EQ(Buf[6], 0);
  EXPECT_FALSE(D.GetNull(D.F(0), Buf.data()));
  D.SetNull(D.F(2), Buf.data(), true);
  // The calculated value takes bytes 10 to 13, so its flag is byte 14.
  EXPECT_EQ(Buf[size_t(D.RecordSize() + 4)], 1);  // after the calculated value
  D.SetNull(D.F(2), Buf.data(), false);
  EXPECT_FALSE(D.GetNull(D.F(2), Buf.data()));
}

TEST(DataRecordTest, InitRecordClearsOutsideReferences) {
  TTestData D({{u"A", dtInt32}, {u"S", dtExtAStr, 10}});
  D.Ready();
  EXPECT_TRUE(D.HasComplexFields());
  EXPECT_FALSE(D.HasBlobFields());
  std::vector<uint8_t> Buf(size_t(D.RecordSize()), 0xCC);
  D.InitRecord(Buf.data());
  // Unlike the record without complex fields above, the whole data area is zeroed here, the plain
  // integer included. Leftover bytes would otherwise be taken for a reference.
  for (Integer I = 0; I < D.DataSize(); ++I) {
    EXPECT_EQ(Buf[size_t(I)], 0) << I;
  }
}

TEST(DataRecordTest, BlobNullFlagFollowsTheBlob) {
  TTestData D({{u"B", dtBlob}});
  D.Ready();
  TRec R(D);
  TFieldDesc &F = D.F(0);
  TBlob *Blob = D.GetBlob(F, R);
  EXPECT_TRUE(Blob->RollbackEnabled());
  EXPECT_TRUE(D.GetNull(F, R));
  Blob->Write(0, 3, "abc");
  // Writing straight into the blob does not touch the record, so the flag byte is out of date
  // until GetNull looks at the blob and corrects it. This check must therefore come before the
  // GetNull call.
  EXPECT_EQ(R.Bytes()[D.DataSize()], 1);
  EXPECT_FALSE(D.GetNull(F, R));  // data in the blob: not NULL, and the flag follows
  EXPECT_EQ(R.Bytes()[D.DataSize()], 0);
  D.SetNull(F, R, true);
  EXPECT_EQ(D.GetBlob(F, R), Blob);  // emptied, kept
  EXPECT_EQ(Blob->Size(), 0u);
  EXPECT_TRUE(D.GetNull(F, R));
}

// Fills record A, copies it to B, then adds one reference to each value in A and releases them
// again step by step, watching the counts and the references in the record.
TEST(DataRecordTest, ComplexValuesAreCreatedCountedCopiedAndReleased) {
  TTestData D(
      {{u"S", dtExtAStr, 20}, {u"W", dtExtWStr, 20}, {u"V", dtVariant}, {u"M", dtWideMemo}, {u"X", dtExtVarBytes, 20}});
  D.Ready();
  TRec A(D);
  TFieldDesc &S = D.F(0);
  TFieldDesc &W = D.F(1);
  TFieldDesc &V = D.F(2);
  TFieldDesc &M = D.F(3);
  TFieldDesc &X = D.F(4);
  // A string gets its heap buffer only when a value is put, while the blob object exists from the
  // start.
  EXPECT_EQ(Marshal::ReadIntPtr(A.Bytes() + S.DataOffset()), nullptr);
  EXPECT_TRUE(D.GetBlob(M, A)->IsUnicode());
  test::PutText(D, S, A, "hello");
  test::PutWide(D, W, A, u"wide");
  // The value begins with its own length as a two-byte word, 3, followed by the three data bytes.
  // That is why 5 is passed as the length and the later comparison skips two bytes.
  const uint8_t Bytes[] = {3, 0, 1, 2, 3};
  D.PutField(X, A, const_cast<uint8_t *>(Bytes), 5, false);
  Variant Val = 42;
  D.PutField(V, A, &Val, 0, false);

  // A second record takes copies of everything but the blob.
  TRec B(D);
  D.CopyComplexFields(A, B, false);
  void *SA = Marshal::ReadIntPtr(A.Bytes() + S.DataOffset());
  void *SB = Marshal::ReadIntPtr(B.Bytes() + S.DataOffset());
  ASSERT_NE(SB, nullptr);
  // Different addresses with equal text prove a real copy, so freeing one record's value cannot
  // harm the other.
  EXPECT_NE(SA, SB);
  EXPECT_STREQ(static_cast<char *>(SB), "hello");
  // The word at Offset holds the text length, 5 for "hello"; the reference itself lies at
  // DataOffset.
  EXPECT_EQ(Marshal::ReadUInt16(B.Bytes(), S.Offset()), 5);
  EXPECT_EQ(String(static_cast<char16_t *>(Marshal::ReadIntPtr(B.Bytes() + W.DataOffset()))), u"wide");
  EXPECT_EQ(std::memcmp(Marshal::ReadIntPtr(B.Bytes() + X.DataOffset()), Bytes + 2, 3), 0);
  Variant Out;
  Word Len = 0;
  bool Blank = false;
  D.SetNull(V, B, false);  // the flags are not part of the copy
  D.GetField(V, B, &Out, Len, false, Blank);
  EXPECT_EQ(Out.AsInteger(), 42);
  EXPECT_NE(D.GetBlob(M, A), D.GetBlob(M, B));

  // A shared buffer loses one reference and stays in the record that still holds it.
  D.AddRefComplexFields(A, false);
  EXPECT_EQ(HeapRefs(SA), StringHeapLayout::RefCountOwned + 1);
  TBlob *Blob = D.GetBlob(M, A);
  EXPECT_EQ(Blob->RefCount(), 2);
  D.FreeComplexField(A, S);
  EXPECT_EQ(HeapRefs(SA), StringHeapLayout::RefCountOwned);
  EXPECT_EQ(Marshal::ReadIntPtr(A.Bytes() + S.DataOffset()), SA);
  D.FreeComplexField(A, M);
  EXPECT_EQ(Blob->RefCount(), 1);
  EXPECT_EQ(D.GetBlob(M, A), Blob);
  // The last holder lets go: the reference becomes nil.
  D.FreeComplexField(A, S);
  EXPECT_EQ(Marshal::ReadIntPtr(A.Bytes() + S.DataOffset()), nullptr);
  // The variant object was counted twice too.
  D.FreeComplexField(A, V);
  // One of its two references is gone, so the object stays and the record still points at it.
  EXPECT_NE(Marshal::ReadIntPtr(A.Bytes() + V.DataOffset()), nullptr);
  // W and X were counted once more by AddRefComplexFields: give those back.
  D.FreeComplexField(A, W);
  D.FreeComplexField(A, X);
}

TEST(DataRecordTest, CopyOfANilReferenceIsNilWithLengthZero) {
  TTestData D({{u"S", dtExtAStr, 20}});
  D.Ready();
  TRec A(D);
  TRec B(D);
  // Plants a stale length in B, so that the copy has to reset it and not merely set the reference
  // to nil.
  Marshal::WriteUInt16(B.Bytes(), 0, 7);
  D.CopyComplexFields(A, B, true);
  // The string is the only field: its length word takes bytes 0 and 1, and the reference starts at
  // 2.
  EXPECT_EQ(Marshal::ReadIntPtr(B.Bytes() + 2), nullptr);
  EXPECT_EQ(Marshal::ReadUInt16(B.Bytes(), 0), 0);
}

TEST(DataRecordTest, HeapReferencesAreLeftAloneOnceTheHeapWasEmptied) {
  TTestData D({{u"S", dtExtAStr, 20}});
  D.Ready();
  TRec A(D);
  test::PutText(D, D.F(0), A, "gone");
  void *Buf = Marshal::ReadIntPtr(A.Bytes() + D.F(0).DataOffset());
  EXPECT_NE(Buf, nullptr);
  // Frees all buffers at once, whatever their counts, so the reference left in the record now
  // points at released memory.
  D.StringHeap().Clear();
  D.FreeComplexField(A, D.F(0));  // must not touch the freed page
  // The reference is neither followed nor set to nil, which shows that the release was skipped
  // altogether.
  EXPECT_EQ(Marshal::ReadIntPtr(A.Bytes() + D.F(0).DataOffset()), Buf);
}

// ---- Object fields ---------------------------------------------------------------------

TObjectType *NewType(Word Kind, Integer Size = 0) {
  // The caller owns the new type and gives it back with Release. Using it in an attribute does not
  // take that reference over.
  auto *T = new TObjectType;
  T->SetDataType(Kind);
  T->SetSize(Size);
  return T;
}

void AddAttr(TObjectType &T, const String &Name, Word DataType, TObjectType *ObjType = nullptr, Word Length = 0) {
  auto A = std::make_unique<TAttribute>();
  A->SetName(Name);
  A->SetDataType(DataType);
  A->SetLength(Length);
  // The size is derived from type and length, so callers state only the length, and only for types
  // that need one.
  A->SetSize(TDataClass::Instance().GetBufferSize(DataType, Length));
  A->SetObjectType(ObjType);
  T.AddAttribute(std::move(A));
}

// A row value that answers attribute reads from a table of paths.
class TRowObject : public TDBObject {
 public:
  bool GetIsNull() const override { return false; }
  // Hands out the address of Value instead of a copy, so the pointer is good only as long as this
  // object lives.
  void GetAttributeValue(const String &Path, void *&ValuePtr, Word &ValueLen, bool &IsBlank,
                         bool &NativeBuffer) override {
    LastPath = Path;
    ValuePtr = &Value;
    ValueLen = 4;
    IsBlank = false;
    NativeBuffer = true;
  }
  // A null pointer leaves Value as it was; otherwise four bytes are copied whatever length was
  // passed, so callers must supply an Integer.
  void PutAttributeValue(const String &Path, const void *ValuePtr, Word) override {
    LastPath = Path;
    if (ValuePtr != nullptr) {
      std::memcpy(&Value, ValuePtr, 4);
    }
  }
  bool GetAttributeIsNull(const String &Path) override {
    LastPath = Path;
    return false;
  }
  // The last path asked for, which lets a test check how the data addressed the attribute.
  String LastPath;
  Integer Value = 7;
};

class TObjectData : public TTestData {
 public:
  // Keeps a plain pointer without taking a reference, so the type must stay alive while fields are
  // built from it.
  explicit TObjectData(TObjectType *Type) : FType(Type) {}

 protected:
  void CreateFieldDescs() override {
    std::unique_ptr<TFieldDesc> P = CreateFieldDesc();
    P->SetName(u"P");
    P->SetActualName(u"P");
    P->SetDataType(dtObject);
    P->SetSize(8);
    P->SetFieldNo(1);
    P->SetObjectType(FType);
    P->SetReadOnly(true);
    // Taken before the move below, which empties P. The list then owns the descriptor and the
    // pointer stays valid for the children.
    TFieldDesc *Top = P.get();
    Fields().Add(std::move(P));
    // Adds the children behind their parent. It needs the parent in the list already, since the
    // field numbers run on from it.
    InitObjectFields(FType, Top);
  }

 private:
  TObjectType *FType;
};

TEST(DataRecordTest, ChildDescriptorsOfCompositeAndArrayTypes) {
  // Builds a row type with a text A and an array B of three integers. A full list has six fields:
  // P, A, B and three elements. With sparse arrays only element [0] stands for the array, leaving
  // four.
  TObjectType *Elem = NewType(dtArray, 3);
  AddAttr(*Elem, u"ELEMENT", dtInt32);
  TObjectType *Row = NewType(dtObject);
  AddAttr(*Row, u"A", dtAStr, nullptr, 5);
  AddAttr(*Row, u"B", dtArray, Elem);

  struct Case {
    bool Sparse;
    std::vector<const char16_t *> Names, ActualNames;
  };
  static const Case Cases[] = {
      {false, {u"P", u"A", u"B", u"[0]", u"[1]", u"[2]"}, {u"P", u"P.A", u"P.B", u"P.B[0]", u"P.B[1]", u"P.B[2]"}},
      {true, {u"P", u"A", u"B", u"[0]"}, {u"P", u"P.A", u"P.B", u"P.B[0]"}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Sparse);
    TObjectData D(Row);
    D.SetSparseArrays(C.Sparse);
    D.Ready();
    ASSERT_EQ(D.Fields().Count(), Integer(C.Names.size()));
    for (Integer I = 0; I < D.Fields().Count(); ++I) {
      EXPECT_EQ(D.F(I).Name(), C.Names[size_t(I)]);
      EXPECT_EQ(D.F(I).ActualName(), C.ActualNames[size_t(I)]);
      EXPECT_EQ(D.F(I).FieldNo(), I + 1);
    }
    EXPECT_EQ(D.F(1).ParentField(), &D.F(0));
    EXPECT_EQ(D.F(3).ParentField(), &D.F(2));
    EXPECT_EQ(D.F(3).DataType(), dtInt32);
    EXPECT_EQ(D.F(1).Length(), 5);
    EXPECT_TRUE(D.F(3).ReadOnly());
    EXPECT_EQ(D.F(2).ObjectType(), Elem);
    // Child fields have no place in the record: only the object reference.
    EXPECT_EQ(D.DataSize(), 8);
    // P.B[1] is the fifth field, index 4, in the full list; the sparse list has no descriptor for
    // it.
    EXPECT_EQ(D.FindField(u"P.B[1]"), C.Sparse ? nullptr : &D.F(4));
  }
  Row->Release();
  Elem->Release();
}

TEST(DataRecordTest, LargeArraysGetAtMostOneHundredElements) {
  TObjectType *Arr = NewType(dtArray, 500);
  AddAttr(*Arr, u"ELEMENT", dtInt16);
  TObjectData D(Arr);
  D.Ready();
  // One field for the array itself and 100 of its 500 elements, so the last one is [99].
  EXPECT_EQ(D.Fields().Count(), 101);
  EXPECT_EQ(D.F(100).Name(), u"[99]");
  EXPECT_EQ(D.F(100).ActualName(), u"P[99]");
  Arr->Release();
}

TEST(DataRecordTest, ChildValuesComeFromTheObjectByPath) {
  // P: row with A (array of rows with B).
  TObjectType *Inner = NewType(dtObject);
  AddAttr(*Inner, u"B", dtInt32);
  TObjectType *Arr = NewType(dtArray, 3);
  AddAttr(*Arr, u"ELEMENT", dtObject, Inner);
  TObjectType *Row = NewType(dtObject);
  AddAttr(*Row, u"A", dtArray, Arr);
  TObjectData D(Row);
  D.Ready();
  TFieldDesc *B2 = D.FindField(u"P.A[2].B");
  ASSERT_NE(B2, nullptr);
  TFieldDesc *Top = nullptr;
  // The path starts below the top field: "P." is dropped, and P comes back through Top, because
  // its object is the one that resolves the rest.
  EXPECT_EQ(TData::GetChildFieldPath(*B2, Top), u"A[2].B");
  EXPECT_EQ(Top, &D.F(0));

  TRec R(D);
  Marshal::WriteIntPtr(R.Bytes() + D.F(0).DataOffset(), nullptr);
  // Without an object value a child is blank and NULL.
  EXPECT_TRUE(D.GetNull(*B2, R));
  Variant V;
  D.GetFieldAsVariant(*B2, R, V);
  EXPECT_TRUE(V.IsNull());

  auto *Obj = new TRowObject;
  // The record stores the object's handle, not its address, and child access goes from this
  // reference to the object.
  Marshal::WriteIntPtr(R.Bytes() + D.F(0).DataOffset(), Obj->GCHandle());
  EXPECT_FALSE(D.GetNull(*B2, R));
  Integer Out = 0;
  Word Len = 0;
  bool Blank = true;
  D.GetField(*B2, R, &Out, Len, false, Blank);
  EXPECT_FALSE(Blank);
  EXPECT_EQ(Out, 7);
  // The whole remaining path arrives in one call; the data does not walk through the levels
  // itself.
  EXPECT_EQ(Obj->LastPath, u"A[2].B");
  Integer In = 99;
  D.PutField(*B2, R, &In, 4, false);
  EXPECT_EQ(Obj->Value, 99);
  D.GetFieldAsVariant(*B2, R, V);
  EXPECT_EQ(V.AsInteger(), 99);
  Obj->Release();
  // Clears the reference to the object just released, so that nothing can follow it when the
  // record is destroyed.
  Marshal::WriteIntPtr(R.Bytes() + D.F(0).DataOffset(), nullptr);
  Row->Release();
  Arr->Release();
  Inner->Release();
}

// ---- Blobs -----------------------------------------------------------------------------

TEST(DataRecordTest, BlobAccessErrors) {
  TTestData D({{u"I", dtInt32}, {u"B", dtMemo}});
  D.Ready();
  // The second argument leaves out creating the outside values, so the record has no blob and the
  // missing-object error can be provoked.
  TRec R(D, false);
  try {
    D.GetBlob(D.F(0), R);
    FAIL();
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Field is not BLOB");
  }
  EXPECT_THROW(D.SetBlob(D.F(0), R, nullptr), Exception);
  Marshal::WriteIntPtr(R.Bytes() + D.F(1).DataOffset(), nullptr);
  try {
    D.GetBlob(D.F(1), R);
    FAIL();
  } catch (const EAssertionFailed &E) {
    // Only the start of the message is compared; more text may follow it.
    EXPECT_EQ(E.Message().find(u"Object for field B (1) = nil"), 0u);
  }
}

TEST(DataRecordTest, BlobsReadAndWriteInTheCallersEncoding) {
  TTestData D({{u"M", dtMemo}, {u"W", dtWideMemo}});
  D.Ready();
  TRec R(D);
  TFieldDesc &M = D.F(0);
  TFieldDesc &W = D.F(1);
  // "añb" in UTF-8 is 4 bytes, in UTF-16 6 bytes.
  const char Utf8[] =
      "a\xC3\xB1"
      "b";
  D.WriteBlob(M, R, 0, 4, Utf8, false);
  EXPECT_FALSE(D.GetNull(M, R));
  // One stored text, two sizes: 1 + 2 + 1 bytes in UTF-8, but three characters of two bytes each
  // in UTF-16.
  EXPECT_EQ(D.GetBlobSize(M, R, false, false), 4u);
  EXPECT_EQ(D.GetBlobSize(M, R, false, true), 6u);
  char16_t Wide[8] = {};
  // A count of 0 reads everything from the position to the end, here all 6 bytes.
  EXPECT_EQ(D.ReadBlob(M, R, 0, 0, Wide, false, true), 6u);
  EXPECT_EQ(String(Wide, 3), u"a\u00F1b");
  char16_t Tail[4] = {};
  EXPECT_EQ(D.ReadBlob(M, R, 2, 2, Tail, false, true), 2u);  // the second character only
  EXPECT_EQ(Tail[0], u'\u00F1');
  // Position 6 is exactly the end in the caller's encoding, so nothing is read and no error is
  // raised.
  EXPECT_EQ(D.ReadBlob(M, R, 6, 2, Tail, false, true), 0u);

  // UTF-16 text written into the 8-bit blob lands there as UTF-8.
  const char16_t More[] = u"\u00E9";
  // The position counts in the caller's UTF-16 bytes: 6 is behind the third character, which is
  // byte 4 of the stored UTF-8, so the text is appended.
  D.WriteBlob(M, R, 6, 2, More, true);
  EXPECT_EQ(D.GetBlob(M, R)->AsAnsiString(),
            "a\xC3\xB1"
            "b\xC3\xA9");

  // 8-bit text into the UTF-16 blob.
  D.WriteBlob(W, R, 0, 4, Utf8, false);
  EXPECT_EQ(D.GetBlob(W, R)->AsWideString(), u"a\u00F1b");
  EXPECT_EQ(D.GetBlobSize(W, R, false, false), 4u);
  char Ansi[8] = {};
  // Position 1 and count 2 are 8-bit bytes, which pick out the second character. In the blob
  // itself it lies at byte 2.
  EXPECT_EQ(D.ReadBlob(W, R, 1, 2, Ansi, false, false), 2u);
  EXPECT_EQ(AnsiString(Ansi, 2), "\xC3\xB1");

  // Sizes in the caller's encoding.
  D.SetBlobSize(W, R, 1, false, false);  // one 8-bit byte: the first character
  EXPECT_EQ(D.GetBlob(W, R)->AsWideString(), u"a");
  D.SetBlobSize(W, R, 3, false, false);  // grows by two 8-bit bytes: two UTF-16 bytes each
  // The first character keeps its 2 bytes and growing by two adds 4, which makes 6.
  EXPECT_EQ(D.GetBlob(W, R)->Size(), 6u);
  // Two UTF-16 bytes are one character, and the result is the size left in the blob's own
  // encoding: 1.
  EXPECT_EQ(D.TruncateBlob(M, R, 2, true), 1u);
  EXPECT_EQ(D.GetBlob(M, R)->AsAnsiString(), "a");
  EXPECT_EQ(D.TruncateBlob(M, R, 0, false), 0u);
  EXPECT_TRUE(D.GetNull(M, R));
  EXPECT_EQ(D.GetBlobSize(M, R, false, false), 0u);
}

TEST(DataRecordTest, BlobReadsFromItsRollbackCopyOnRequest) {
  TTestData D({{u"B", dtBlob}});
  D.Ready();
  TRec R(D);
  TBlob *Blob = D.GetBlob(D.F(0), R);
  Blob->Write(0, 3, "old");
  // The commit makes "old" the state to return to; the write below then leaves it in the rollback
  // copy.
  Blob->Commit();
  D.WriteBlob(D.F(0), R, 0, 3, "new", false);
  char Buf[4] = {};
  EXPECT_EQ(D.ReadBlob(D.F(0), R, 0, 0, Buf, true, false), 3u);
  EXPECT_STREQ(Buf, "old");
  // Reading the old contents switches the blob over only for that call, so the next read sees
  // "new" again.
  EXPECT_FALSE(Blob->UseRollback());
  EXPECT_EQ(D.ReadBlob(D.F(0), R, 0, 0, Buf, false, false), 3u);
  EXPECT_STREQ(Buf, "new");
}

}  // namespace
}  // namespace qn
