/*
 * Checks the descriptors of columns and the list that holds them. Single descriptors are tested
 * for the flags that follow from their data type, for what assignment carries over and for the
 * counting of object type references. The list is tested for lookup by name and number and for the
 * renaming of duplicates. Names are compared without regard to case throughout, and child fields
 * are treated apart from top-level ones in both lookup and renaming.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rowstore/FieldDesc.h"
#include "rowstore/ObjectType.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// An empty ActualName falls back to Name. The returned pointer is for use only while the list
// lives.
TFieldDesc *AddField(TFieldDescs &List, const String &Name, TFieldDesc *Parent = nullptr,
                     const String &ActualName = String()) {
  auto *F = new TFieldDesc(&TDataClass::Instance());
  F->SetName(Name);
  F->SetActualName(ActualName.empty() ? Name : ActualName);
  F->SetParentField(Parent);
  // Count is read before the field is added, so numbering starts at 1.
  F->SetFieldNo(static_cast<Word>(List.Count() + 1));
  List.Add(F);
  return F;
}

TEST(FieldDescTest, CreationDefaultsAndDerivedFlags) {
  TFieldDesc F(&TDataClass::Instance());
  EXPECT_TRUE(F.Updateable());
  EXPECT_EQ(F.ActualFieldNo(), -1);
  EXPECT_EQ(F.DataType(), 0);
  EXPECT_FALSE(F.HasParent());

  F.SetDataType(dtWideMemo);
  EXPECT_TRUE(F.IsBlob());
  EXPECT_TRUE(F.IsSharedObject());
  EXPECT_TRUE(F.IsComplex());
  EXPECT_FALSE(F.IsObject());
  EXPECT_FALSE(F.HasValueLen());
  // Changing the type must also clear what the previous one set: the blob flag goes, and the value
  // length appears.
  F.SetDataType(dtExtWStr);
  EXPECT_FALSE(F.IsBlob());
  EXPECT_TRUE(F.IsComplex());
  EXPECT_TRUE(F.HasValueLen());
  EXPECT_EQ(F.MapDataType(), dtExtWStr);
}

// FieldNo is copied but ActualFieldNo is not, and the key, read-only, fixed and kind settings stay
// those of the target.
TEST(FieldDescTest, AssignCopiesTheColumnButNotItsPlaceInTheSource) {
  TFieldDesc Src(&TDataClass::Instance());
  Src.SetName(u"A");
  Src.SetActualName(u"T.A");
  Src.SetDataType(dtMemo);
  Src.SetSubDataType(7);
  Src.SetLength(10);
  Src.SetScale(2);
  Src.SetSize(8);
  Src.SetOffset(4);
  Src.SetDataOffset(4);
  Src.SetRequired(true);
  Src.SetFieldNo(3);
  Src.SetActualFieldNo(9);
  Src.SetIsKey(true);
  Src.SetReadOnly(true);
  Src.SetFixed(true);
  Src.SetFieldDescKind(TFieldDescKind::fdkCalculated);

  TFieldDesc Dst(&TDataClass::Instance());
  // The preset 5 differs from both the source's 9 and the default -1, so a copy or a reset would
  // show.
  Dst.SetActualFieldNo(5);
  Dst.Assign(Src);
  EXPECT_EQ(Dst.Name(), u"A");
  EXPECT_EQ(Dst.ActualName(), u"T.A");
  EXPECT_EQ(Dst.DataType(), dtMemo);
  EXPECT_TRUE(Dst.IsBlob());
  EXPECT_EQ(Dst.SubDataType(), 7);
  EXPECT_EQ(Dst.Length(), 10);
  EXPECT_EQ(Dst.Scale(), 2);
  EXPECT_EQ(Dst.Size(), 8);
  EXPECT_EQ(Dst.Offset(), 4);
  EXPECT_EQ(Dst.DataOffset(), 4);
  EXPECT_TRUE(Dst.Required());
  EXPECT_EQ(Dst.FieldNo(), 3);
  EXPECT_EQ(Dst.ActualFieldNo(), 5);
  EXPECT_FALSE(Dst.IsKey());
  EXPECT_FALSE(Dst.ReadOnly());
  EXPECT_FALSE(Dst.Fixed());
  EXPECT_EQ(Dst.FieldDescKind(), TFieldDescKind::fdkData);
}

TEST(FieldDescTest, ObjectTypeIsACountedReference) {
  auto *T = new TObjectType;
  {
    TFieldDesc F(&TDataClass::Instance());
    F.SetObjectType(T);
    EXPECT_EQ(T->RefCount(), 2);
    // Setting the same object again must not count twice; the count stays at 2, one for the
    // creator and one for the field.
    F.SetObjectType(T);
    EXPECT_EQ(T->RefCount(), 2);
  }
  EXPECT_EQ(T->RefCount(), 1);
  // The field gave up its reference when it was destroyed, so this releases the creator's, the
  // last one.
  T->Release();
}

TEST(FieldDescTest, FindFieldPrefersTopLevelNamesThenChildNamesAndActualNames) {
  TFieldDescs L;
  TFieldDesc *P = AddField(L, u"P");
  TFieldDesc *ChildA = AddField(L, u"A", P, u"P.A");
  // The lower-case name shows that being top-level outweighs both an exact-case match and an
  // earlier place in the list.
  TFieldDesc *TopA = AddField(L, u"a");
  TFieldDesc *ChildB = AddField(L, u"B", P, u"P.B");
  TFieldDesc *Renamed = AddField(L, u"X_1", nullptr, u"X");

  EXPECT_EQ(L.FindField(u"A"), TopA);  // the top-level field wins over the earlier child
  EXPECT_EQ(L.FindField(u"b"), ChildB);
  EXPECT_EQ(L.FindField(u"p.a"), ChildA);
  // No field is named X, so the lookup falls through to the actual name of X_1.
  EXPECT_EQ(L.FindField(u"X"), Renamed);
  EXPECT_EQ(L.FindField(u"nope"), nullptr);
  EXPECT_EQ(L.FieldByName(u"P"), P);
  try {
    L.FieldByName(u"Missing");
    FAIL();
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Field Missing not found");
  }
  Renamed->SetActualFieldNo(4);
  EXPECT_EQ(L.FieldByActualFieldNo(4), Renamed);
  EXPECT_EQ(L.FieldByActualFieldNo(7), nullptr);
}

TEST(FieldDescTest, DuplicateNamesBecomeUnique) {
  struct Case {
    std::vector<String> Names;
    std::vector<String> Expected;
  };
  // A suffix that another field already uses is skipped, even if that field comes later. In the
  // third case AMOUNT cannot take _1 because the fourth field has it, so it gets _2, and amount,
  // finding both taken, gets _3. Empty names count from _0, others from _1.
  static const Case Cases[] = {
      {{u"ID", u"ID", u"ID"}, {u"ID", u"ID_1", u"ID_2"}},
      {{u"Amount", u"AMOUNT", u"amount"}, {u"Amount", u"AMOUNT_1", u"amount_2"}},
      {{u"Amount", u"AMOUNT", u"amount", u"AMOUNT_1"}, {u"Amount", u"AMOUNT_2", u"amount_3", u"AMOUNT_1"}},
      {{u"", u"", u"X"}, {u"_0", u"_1", u"X"}},
      {{u"B", u"A", u"B", u"A", u"C"}, {u"B", u"A", u"B_1", u"A_1", u"C"}},
      {{u"x", u"y"}, {u"x", u"y"}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Names[0]));
    TFieldDescs L;
    for (const auto &N : C.Names) {
      AddField(L, N);
    }
    L.MakeNamesUnique();
    for (size_t I = 0; I < C.Expected.size(); ++I) {
      EXPECT_EQ(L[Integer(I)]->Name(), C.Expected[I]) << I;
    }
  }
}

// A child may share its parent's name without being renamed or marked. Of the duplicates Q and q
// both are marked Reserved, but only the later one changes its name.
TEST(FieldDescTest, UniqueNamesLeaveChildFieldsAndMarkDuplicates) {
  TFieldDescs L;
  TFieldDesc *P = AddField(L, u"P");
  TFieldDesc *Child = AddField(L, u"P", P, u"P.P");
  TFieldDesc *Other = AddField(L, u"Q");
  TFieldDesc *Q2 = AddField(L, u"q");
  L.MakeNamesUnique();
  EXPECT_EQ(P->Name(), u"P");
  EXPECT_EQ(Child->Name(), u"P");
  EXPECT_FALSE(P->Reserved());
  EXPECT_TRUE(Other->Reserved());
  EXPECT_TRUE(Q2->Reserved());
  EXPECT_EQ(Q2->Name(), u"q_1");
}

}  // namespace
}  // namespace qn
