/*
 * Checks how a parameter descriptor keeps a scalar or an array of rows, tracks null, counts
 * references to the objects in its slots and runs values through an encryptor, and how descriptor
 * lists find names and copy placeholder records. The tests build their own descriptors, change
 * them through the setters and read the effect back through the getters, so no state passes
 * between tests. The order of setters matters: the data type comes before CheckObject, the
 * encryptor before the values it should see, and a later change of type or array size drops what
 * was stored.
 */
#include <gtest/gtest.h>

#include <memory>

#include "rowstore/Blob.h"
#include "rowstore/MemData.h"
#include "runtime/RangeError.h"
#include "session/ParamDesc.h"

namespace qn {
namespace {

// ADD_FAILURE records the missing error without throwing, so the catch does not mistake it for a
// range error. An exception of another type leaves the helper and fails the calling test.
void ExpectOutOfRange(TParamDesc &P, Integer Index) {
  SCOPED_TRACE(Index);
  try {
    P.GetItemPtr(Index);
    ADD_FAILURE() << "no range error";
  } catch (const ERangeError &E) {
    EXPECT_EQ(E.Message(), u"Array index out of range");
  }
}

TEST(ParamDesc, NewDescriptorIsANullBoundScalar) {
  TParamDesc P;
  EXPECT_TRUE(P.GetNull());
  EXPECT_TRUE(P.GetIsBound());
  EXPECT_EQ(P.GetArraySize(), 1);
  EXPECT_EQ(P.GetDataType(), 0);
  EXPECT_EQ(P.GetParamType(), TParamDirection::pdUnknown);
  EXPECT_TRUE(P.GetValue().IsEmpty());

  // Row 0 of a scalar is its value.
  *P.GetItemPtr(0) = Variant(7);
  // The 7 was written through the pointer alone, so GetItemPtr(0) must address the storage
  // GetValue reads rather than a copy of it.
  EXPECT_EQ(P.GetValue().AsInteger(), 7);
  ExpectOutOfRange(P, 1);
  ExpectOutOfRange(P, -1);
}

TEST(ParamDesc, ScalarValueAndNullState) {
  struct TCase {
    const char *Name;
    Variant Value;
    bool Null;
  };
  // Null and unassigned both count as null yet stay different kinds of variant, which is why the
  // loop also compares VarType. Empty text is a value, not a null.
  const TCase Cases[] = {
      {"null", Variant::Null(), true},
      {"unassigned", Variant(), true},
      {"integer", Variant(5), false},
      {"empty text", Variant(u""), false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TParamDesc P;
    P.SetValue(C.Value);
    EXPECT_EQ(P.GetNull(), C.Null);
    EXPECT_EQ(P.GetValue().VarType(), C.Value.VarType());
    EXPECT_EQ(P.GetItemNull(0), C.Null);
  }

  TParamDesc P;
  P.SetValue(Variant(u"x"));
  // Setting null discards the text. Clearing it again does not bring "x" back: the value becomes
  // unassigned while GetNull says false, so the flag is kept apart from the value.
  P.SetNull(true);
  EXPECT_TRUE(P.GetValue().IsNull());
  P.SetNull(false);
  EXPECT_FALSE(P.GetNull());
  EXPECT_TRUE(P.GetValue().IsEmpty());

  P.SetItemValue(0, Variant(3));
  EXPECT_FALSE(P.GetNull());
  P.SetItemNull(0, false);  // changes nothing
  EXPECT_EQ(P.GetValue().AsInteger(), 3);
  P.SetItemNull(0, true);
  EXPECT_TRUE(P.GetNull());
  EXPECT_TRUE(P.GetValue().IsNull());
}

TEST(ParamDesc, ArrayRowsLiveUntilTheShapeChanges) {
  TParamDesc P;
  P.SetDataType(dtInt32);
  P.SetArraySize(5);
  EXPECT_EQ(P.GetArraySize(), 5);
  for (Integer I = 0; I < 5; ++I) {
    EXPECT_TRUE(P.GetItemValue(I).IsEmpty());
    EXPECT_TRUE(P.GetItemNull(I));
  }
  ExpectOutOfRange(P, 5);

  P.SetItemValue(2, Variant(42));
  P.SetItemValue(4, Variant::Null());
  EXPECT_FALSE(P.GetItemNull(2));
  EXPECT_TRUE(P.GetItemNull(4));
  EXPECT_TRUE(P.GetNull());  // the rows do not touch the scalar state
  // Clearing null on a row that already holds a value must leave that value alone.
  P.SetItemNull(2, false);
  EXPECT_EQ(P.GetItemValue(2).AsInteger(), 42);

  P.SetArraySize(5);  // same size: rows kept
  EXPECT_EQ(P.GetItemValue(2).AsInteger(), 42);
  P.SetSize(10);  // a new size rebuilds an array's storage
  EXPECT_TRUE(P.GetItemValue(2).IsEmpty());

  // The size change above emptied the rows, so one is filled again to give the type change
  // something to drop.
  P.SetItemValue(1, Variant(1));
  P.SetDataType(dtInt64);  // a new type drops the rows, same count
  EXPECT_EQ(P.GetArraySize(), 5);
  EXPECT_TRUE(P.GetItemNull(1));

  P.SetItemValue(3, Variant(3));
  // A nulled array row reads back as unassigned, whereas row 0 of a scalar, in the test before
  // this one, reads back as Null. Code that tells the two apart has to allow for both.
  P.SetItemNull(3, true);
  EXPECT_TRUE(P.GetItemValue(3).IsEmpty());

  P.SetItemValue(0, Variant(9));
  // Shrinking from 5 to 3 rebuilds the storage instead of cutting it: row 0 lies inside the new
  // range and still loses its 9.
  P.SetArraySize(3);
  EXPECT_TRUE(P.GetItemValue(0).IsEmpty());
  ExpectOutOfRange(P, 3);

  P.Clear();  // back to a scalar
  EXPECT_EQ(P.GetArraySize(), 1);
  ExpectOutOfRange(P, 1);
}

// The counterpart of the array case above, where a new size emptied the rows: a scalar has no row
// storage to rebuild, so its text survives.
TEST(ParamDesc, ScalarSizeChangeKeepsTheValue) {
  TParamDesc P;
  P.SetValue(Variant(u"abc"));
  P.SetSize(20);
  EXPECT_EQ(P.GetSize(), 20);
  EXPECT_EQ(P.GetValue().AsString(), u"abc");
}

TEST(ParamDesc, ValueArraysTakenFromTheCaller) {
  TParamDesc P;
  auto Rows = std::make_unique<TVariantArray>();
  Rows->push_back(Variant(1));
  Rows->push_back(Variant::Null());
  Rows->push_back(Variant(u"three"));
  // Ownership moves to the descriptor and the array size follows from the row count, here 3,
  // without a call to SetArraySize.
  P.SetValueArr(std::move(Rows));
  EXPECT_EQ(P.GetArraySize(), 3);
  // A new descriptor is null, so taking the array has cleared the flag. The flag does not reflect
  // the rows, since row 1 is null.
  EXPECT_FALSE(P.GetNull());
  EXPECT_EQ(P.GetItemValue(0).AsInteger(), 1);
  EXPECT_TRUE(P.GetItemNull(1));
  EXPECT_EQ(P.GetItemValue(2).AsString(), u"three");

  // One row is a scalar value; no rows leave only row 0 addressable.
  auto One = std::make_unique<TVariantArray>(1, Variant(8));
  P.SetObjectArr(std::move(One));
  EXPECT_EQ(P.GetArraySize(), 1);
  EXPECT_EQ(P.GetValue().AsInteger(), 8);
  EXPECT_EQ(P.GetItemValue(0).AsInteger(), 8);

  P.SetValueArr(std::make_unique<TVariantArray>());
  EXPECT_EQ(P.GetArraySize(), 0);
  EXPECT_FALSE(P.GetNull());
  EXPECT_NO_THROW(P.GetItemPtr(0));
  ExpectOutOfRange(P, 1);
}

TEST(ParamDesc, AssignCopiesTheDescriptionNotTheValue) {
  TParamDesc Source;
  Source.SetName(u"id");
  Source.SetDataType(dtWStr);
  Source.SetSubDataType(7);
  Source.SetParamType(TParamDirection::pdInputOutput);
  Source.SetSize(40);
  Source.SetPrecision(12);
  Source.SetScale(3);
  Source.SetIsBound(false);
  Source.SetConvertEOL(true);
  Source.SetNational(true);
  Source.SetValue(Variant(u"v"));
  // Makes the source an array, so that the copy's size of 1 shows the row count staying behind
  // along with the value.
  Source.SetArraySize(4);

  TParamDesc Dest;
  Dest.Assign(Source);
  EXPECT_EQ(Dest.GetName(), u"id");
  EXPECT_EQ(Dest.GetDataType(), dtWStr);
  EXPECT_EQ(Dest.GetSubDataType(), 7);
  EXPECT_EQ(Dest.GetParamType(), TParamDirection::pdInputOutput);
  EXPECT_EQ(Dest.GetSize(), 40);
  // The null flag is copied although the value is not, so the copy reports not null while its
  // value is unassigned.
  EXPECT_FALSE(Dest.GetNull());
  EXPECT_FALSE(Dest.GetIsBound());
  EXPECT_TRUE(Dest.GetConvertEOL());
  EXPECT_TRUE(Dest.GetNational());
  EXPECT_EQ(Dest.GetPrecision(), 0);
  EXPECT_EQ(Dest.GetScale(), 0);
  EXPECT_EQ(Dest.GetArraySize(), 1);
  EXPECT_TRUE(Dest.GetValue().IsEmpty());
}

TEST(ParamDesc, CheckObjectCreatesBlobsOfTheType) {
  struct TCase {
    Word DataType;
    bool Object;
    bool Unicode;
  };
  const TCase Cases[] = {
      {dtWideMemo, true, true}, {dtMemo, true, false}, {dtBlob, true, false}, {dtInt32, false, false}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.DataType);
    TParamDesc P;
    P.SetDataType(C.DataType);
    EXPECT_EQ(P.IsObjectValue(), C.Object);
    P.CheckObject();
    auto *Blob = dynamic_cast<TBlob *>(P.GetObject());
    // Comparing the two booleans checks both directions: the blob types must get an object and
    // dtInt32 must not.
    ASSERT_EQ(Blob != nullptr, C.Object);
    if (Blob != nullptr) {
      EXPECT_EQ(Blob->IsUnicode(), C.Unicode);
      P.CheckObject();  // already there
      EXPECT_EQ(P.GetObject(), Blob);
    }
  }
}

TEST(ParamDesc, FreeingTheOwnBlobClearsTheValue) {
  TParamDesc P;
  P.SetDataType(dtBlob);
  P.CheckObject();
  ASSERT_NE(P.GetObject(), nullptr);
  P.SetDataType(dtMemo);  // frees the blob of the old type
  // The slot is cleared together with the free; otherwise GetObject would hand out a pointer to a
  // deleted blob. The next CheckObject then fills it with a new one.
  EXPECT_EQ(P.GetObject(), nullptr);
  P.CheckObject();
  EXPECT_NE(P.GetObject(), nullptr);
}

TEST(ParamDesc, ArrayItemsOwnOneReferenceToTheirObjects) {
  TParamDesc P;
  P.SetDataType(dtBlob);
  P.SetArraySize(3);
  P.CheckObject();
  for (Integer I = 0; I < 3; ++I) {
    auto *Blob = dynamic_cast<TBlob *>(P.GetItemObject(I));
    ASSERT_NE(Blob, nullptr);
    EXPECT_EQ(Blob->RefCount(), 1);
    EXPECT_TRUE(P.GetItemNull(I));  // an empty blob is null
  }
  // The bytes go straight into the blob and no descriptor setter runs, yet the row stops being
  // null: for object rows the state is read from the object.
  static_cast<TBlob *>(P.GetItemObject(1))->SetAsBytes(TBytes{1, 2});
  EXPECT_FALSE(P.GetItemNull(1));
  P.SetItemNull(1, true);
  EXPECT_TRUE(P.GetItemNull(1));

  auto *Mine = new TBlob();
  Mine->SetAsBytes(TBytes{9});
  P.SetItemObject(0, Mine);
  // The count goes from 1, held by the test since new, to 2 when the row takes its reference.
  // Storing the same object again keeps 2, and replacing it with nullptr gives the row's reference
  // back, leaving 1.
  EXPECT_EQ(Mine->RefCount(), 2);
  EXPECT_EQ(P.GetItemObject(0), Mine);
  P.SetItemObject(0, Mine);  // the same object: no second reference
  EXPECT_EQ(Mine->RefCount(), 2);
  P.SetItemObject(0, nullptr);
  EXPECT_EQ(Mine->RefCount(), 1);
  EXPECT_TRUE(P.GetItemNull(0));

  P.SetItemObject(2, Mine);
  P.SetArraySize(1);  // dropping the rows releases their objects
  EXPECT_EQ(Mine->RefCount(), 1);
  // Gives back the reference the test has held since new.
  Mine->Release();
}

TEST(ParamDesc, ScalarSlotReferenceCounting) {
  auto *Mine = new TBlob();
  {
    TParamDesc P;
    P.SetDataType(dtBlob);
    P.CheckObject();
    // Remembered so that it can be put back below. This relies on the descriptor keeping its blob
    // alive while another object sits in the slot.
    TSharedObject *Own = P.GetObject();
    ASSERT_NE(Own, nullptr);
    // Row 0 of a scalar takes a reference; the descriptor's own blob stays its own.
    P.SetItemObject(0, Mine);
    EXPECT_EQ(Mine->RefCount(), 2);
    EXPECT_EQ(P.GetObject(), Mine);
    P.SetObject(Own);  // not counted
    // Putting the own blob back releases the reference that row 0 had taken on Mine, 2 down to 1.
    EXPECT_EQ(Mine->RefCount(), 1);
    P.SetObject(Mine);
    EXPECT_EQ(Mine->RefCount(), 1);
  }
  // The descriptor still pointed at Mine when it was destroyed. As SetObject had not counted it,
  // the destructor must not release it, or the count would have fallen to zero here.
  EXPECT_EQ(Mine->RefCount(), 1);
  Mine->Release();
}

// An encryptor that reverses the bytes and notes what it was given.
struct TReverser {
  Word Kind = 0;
  Cardinal LengthIn = 0;
  bool Decline = false;
  // The returned function captures this, so the reverser has to outlive the calls made through it;
  // the tests declare it before the descriptor.
  TEncryptionMethod Method() {
    return [this](const void *Data, Word DataType, Cardinal &Length) -> Variant {
      Kind = DataType;
      LengthIn = Length;
      // An unassigned result with length 0 means that nothing was encrypted, and the descriptor
      // then stores the plain value.
      if (Decline) {
        Length = 0;
        return Variant();
      }
      const auto *B = static_cast<const uint8_t *>(Data);
      // Length counts bytes, not characters. Reversing keeps the size, so Length is left as it
      // came in.
      TBytes R(B, B + Length);
      std::reverse(R.begin(), R.end());
      return Variant(R);
    };
  }
};

TEST(ParamDesc, ValuesAreEncryptedByDataType) {
  struct TCase {
    Word DataType;
    Variant Value;
    Word Kind;
    Cardinal Length;
  };
  // Kind and Length are what the encryptor must receive. Wide text counts two bytes a character,
  // so u"abc" gives 6, while u"ab" for a narrow type is converted first and gives 2. The extended
  // string types are reported as their base type, and dtVarBytes and dtMemo as dtBytes.
  const TCase Cases[] = {
      {dtAStr, Variant("abc"), dtAStr, 3},
      {dtExtAStr, Variant(u"ab"), dtAStr, 2},
      {dtWStr, Variant(u"abc"), dtWStr, 6},
      {dtExtWStr, Variant(u"a"), dtWStr, 2},
      {dtBytes, Variant(TBytes{1, 2, 3, 4}), dtBytes, 4},
      {dtVarBytes, Variant("xy"), dtBytes, 2},
      {dtMemo, Variant("memo"), dtBytes, 4},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.DataType);
    TReverser R;
    TParamDesc P;
    P.SetDataType(C.DataType);
    P.SetEncryptor(R.Method());
    P.SetValue(C.Value);
    EXPECT_EQ(R.Kind, C.Kind);
    EXPECT_EQ(R.LengthIn, C.Length);
    EXPECT_TRUE(VarIsArray(P.GetValue()));
    EXPECT_FALSE(P.GetNull());
  }
}

TEST(ParamDesc, EncryptionEdges) {
  TReverser R;
  TParamDesc P;
  P.SetDataType(dtInt32);
  // Stored before the encryptor is installed, so it stays plain and can show that the refused 5
  // did not replace it.
  P.SetValue(Variant(1));
  P.SetEncryptor(R.Method());
  try {
    P.SetValue(Variant(5));
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Data type can't be encrypted: 9");
  }
  EXPECT_EQ(P.GetValue().AsInteger(), 1);  // not stored
  P.SetValue(Variant::Null());             // null passes unchanged
  EXPECT_TRUE(P.GetNull());

  TParamDesc Q;
  Q.SetDataType(dtAStr);
  Q.SetEncryptor(R.Method());
  R.Decline = true;
  Q.SetValue(Variant("plain"));
  EXPECT_EQ(Q.GetValue().AsString(), u"plain");
  R.Decline = false;
  Q.SetArraySize(2);
  // Rows of an array go through the encryptor just as a scalar does.
  Q.SetItemValue(1, Variant("ab"));
  EXPECT_TRUE(VarIsArray(Q.GetItemValue(1)));
}

TEST(ParamDesc, EncryptedObjectIsACopy) {
  struct TCase {
    Word DataType;
    Word Kind;
  };
  // A memo held as an object keeps its own type for the encryptor, unlike the dtMemo text value
  // above, which was passed as dtBytes.
  const TCase Cases[] = {{dtBlob, dtBytes}, {dtMemo, dtMemo}, {dtWideMemo, dtWideMemo}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.DataType);
    TReverser R;
    auto *Plain = new TBlob(C.DataType == dtWideMemo);
    Plain->SetAsBytes(TBytes{1, 2, 3});
    {
      TParamDesc P;
      P.SetDataType(C.DataType);
      P.SetEncryptor(R.Method());
      P.SetObject(Plain);
      EXPECT_EQ(R.Kind, C.Kind);
      auto *Stored = dynamic_cast<TBlob *>(P.GetObject());
      ASSERT_NE(Stored, nullptr);
      EXPECT_NE(Stored, Plain);
      EXPECT_EQ(Stored->AsBytes(), (TBytes{3, 2, 1}));
      EXPECT_EQ(Plain->AsBytes(), (TBytes{1, 2, 3}));  // the caller's blob stays plain
      P.SetObject(Plain);                              // replaces the earlier copy
      EXPECT_EQ(dynamic_cast<TBlob *>(P.GetObject())->AsBytes(), (TBytes{3, 2, 1}));
      P.SetObject(nullptr);
      EXPECT_EQ(P.GetObject(), nullptr);
    }
    EXPECT_EQ(Plain->RefCount(), 1);
    Plain->Release();
  }

  TReverser R;
  TParamDesc P;
  P.SetDataType(dtObject);
  P.SetEncryptor(R.Method());
  auto *B = new TBlob();
  // The refused call does not take the blob over, so the test still has to release it.
  EXPECT_THROW(P.SetObject(B), Exception);
  B->Release();
}

TEST(ParamDescs, LookupByNameIgnoresCase) {
  TParamDescs List;
  for (const char16_t *Name : {u"id", u"Name", u"id"}) {
    auto P = std::make_unique<TParamDesc>();
    P->SetName(Name);
    List.Add(std::move(P));
  }
  EXPECT_EQ(List.IndexByName(u"ID"), 0);  // the first of two
  EXPECT_EQ(List.IndexByName(u"NAME"), 1);
  // Whole names are compared; a leading part such as "nam" does not match "Name".
  EXPECT_EQ(List.IndexByName(u"nam"), -1);
  EXPECT_EQ(List.FindParam(u"name"), List.GetItems(1));
  // FindParam answers a missing name with nullptr, while ParamByName treats it as an assertion
  // failure.
  EXPECT_EQ(List.FindParam(u"x"), nullptr);
  EXPECT_EQ(List.ParamByName(u"Id"), List.GetItems(0));
  EXPECT_THROW(List.ParamByName(u"x"), EAssertionFailed);
}

TEST(DAParamsInfo, AssignCopiesEveryField) {
  TParamDesc Param;
  WideStringBuilder SB;
  TDAParamsInfo Source;
  TDAParamInfo &Item = Source.Add();
  Item.Old = true;
  Item.ParamName = u"p";
  Item.ParamType = TParamDirection::pdOutput;
  Item.ParamRef = &Param;
  Item.SB = &SB;
  Item.StartPosition = 3;
  Item.EndPosition = 4;

  // The copy starts with two records, so the count of 1 afterwards proves that Assign replaces the
  // list instead of adding to it.
  TDAParamsInfo Copy;
  Copy.Add();
  Copy.Add();
  Copy.Assign(Source);
  ASSERT_EQ(Copy.Count(), 1);
  const TDAParamInfo &C = *Copy.GetItem(0);
  // The record is a new one, but ParamRef and SB are copied as plain pointers: both lists refer to
  // the same parameter and builder.
  EXPECT_NE(&C, &Item);
  EXPECT_TRUE(C.Old);
  EXPECT_EQ(C.ParamName, u"p");
  EXPECT_EQ(C.ParamType, TParamDirection::pdOutput);
  EXPECT_EQ(C.ParamRef, &Param);
  EXPECT_EQ(C.SB, &SB);
  EXPECT_EQ(C.StartPosition, 3);
  EXPECT_EQ(C.EndPosition, 4);
}

}  // namespace
}  // namespace qn
