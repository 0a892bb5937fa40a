/*
 * Builds a small tree of object types and checks how attribute paths are resolved, turned into
 * chains of links and printed back. Types are reference counted: an attribute or a row that points
 * to a type holds a reference, and the creator releases its own. Chains are owned as a whole, so
 * deleting one link ends the others too. Leaks and double frees show up under a memory checker
 * rather than in the expectations.
 */
#include <gtest/gtest.h>

#include "rowstore/DBObject.h"
#include "rowstore/ObjectType.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

TAttribute *AddAttr(TObjectType &T, const String &Name, Word DataType, TObjectType *ObjType = nullptr) {
  auto A = std::make_unique<TAttribute>();
  A->SetName(Name);
  A->SetDataType(DataType);
  // Numbers start at 1, so the count is read before the attribute is added.
  A->SetAttributeNo(static_cast<Word>(T.AttributeCount() + 1));
  A->SetObjectType(ObjType);
  // The type takes ownership; the returned pointer is only borrowed.
  return T.AddAttribute(std::move(A));
}

// NAME (composite) with attribute ITEMS (array of 3 composite elements with TEXT) and
// an integer attribute A.
struct TTypes {
  TObjectType *Item = new TObjectType;
  TObjectType *Items = new TObjectType;
  TObjectType *Name = new TObjectType;
  TObjectType *Root = new TObjectType;
  TTypes() {
    Item->SetDataType(dtObject);
    AddAttr(*Item, u"TEXT", dtAStr);
    Items->SetDataType(dtArray);
    Items->SetSize(3);
    AddAttr(*Items, u"ELEMENT", dtObject, Item);
    Name->SetDataType(dtObject);
    AddAttr(*Name, u"ITEMS", dtArray, Items);
    Root->SetDataType(dtObject);
    AddAttr(*Root, u"NAME", dtObject, Name);
    AddAttr(*Root, u"A", dtInt32);
  }
  ~TTypes() {
    // These calls give back only the references from creation. Item, for example, also has one
    // held by the ELEMENT attribute, which ends with its attribute.
    Root->Release();
    Name->Release();
    Items->Release();
    Item->Release();
  }
};

TEST(ObjectTypeTest, PathsResolveToAttributes) {
  TTypes T;
  struct Case {
    const char16_t *Path;
    const char16_t *Attribute;  // nullptr: the path does not resolve
  };
  // Names match without regard to case and leading blanks are skipped. An index selects the
  // array's ELEMENT attribute, through which the path goes on to TEXT.
  static const Case Cases[] = {
      {u"A", u"A"},
      {u"  name", u"NAME"},
      {u"name.items", u"ITEMS"},
      {u"NAME.ITEMS[2].TEXT", u"TEXT"},
      {u"Name.Items[2]", u"ELEMENT"},
      {u"name.items[x]", nullptr},  // index is not an integer
      {u"name.items[2", nullptr},   // no closing bracket
      {u"a.b", nullptr},            // A is not composite
      {u"A[1]", nullptr},           // A has no element type
      {u"nope", nullptr},
      {u"name.nope", nullptr},
      {u"name.", nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Path));
    TAttribute *A = T.Root->FindAttribute(C.Path);
    if (C.Attribute == nullptr) {
      EXPECT_EQ(A, nullptr);
      // FindAttribute reports a bad path with nullptr, while the Get methods throw.
      EXPECT_THROW(T.Root->GetAttributeChain(C.Path), Exception);
    } else {
      ASSERT_NE(A, nullptr);
      EXPECT_EQ(A->Name(), C.Attribute);
      EXPECT_EQ(T.Root->GetAttribute(C.Path), A);
    }
  }
  try {
    T.Root->GetAttribute(u"b[x]");
    FAIL();
  } catch (const Exception &E) {
    // The message repeats the whole path as it was given, not just the part that failed.
    EXPECT_EQ(E.Message(), u"Attribute b[x] not found");
  }
}

TEST(ObjectTypeTest, ChainGivesThePathBack) {
  TTypes T;
  std::unique_ptr<TAttributeChain> Chain = T.Root->GetAttributeChain(u"name.items[2].text");
  ASSERT_NE(Chain, nullptr);
  EXPECT_EQ(Chain->Prev(), nullptr);
  EXPECT_EQ(Chain->AsString(), u"NAME.ITEMS[2].TEXT");
  EXPECT_EQ(Chain->Index(), -1);
  EXPECT_EQ(Chain->Last()->Attribute()->Name(), u"TEXT");
  // The links are NAME, ITEMS, ELEMENT and TEXT. The index sits on ELEMENT, which prints as [2]
  // instead of its name; links without an index hold -1.
  EXPECT_EQ(Chain->Next()->Next()->Index(), 2);
  EXPECT_EQ(Chain->Last()->First(), Chain.get());
}

TEST(ObjectTypeTest, DestroyingAnyLinkFreesTheWholeChain) {
  TAttribute A;
  A.SetName(u"X");
  // Under AddressSanitizer a link left behind shows up as a leak.
  auto *First = new TAttributeChain(&A, nullptr, -1);
  auto *Middle = new TAttributeChain(&A, First, 1);
  // The constructor hooks the link onto Middle, so the pointer need not be kept: the chain owns
  // it.
  new TAttributeChain(&A, Middle, -1);
  EXPECT_EQ(First->AsString(), u"X[1].X");
  // First and the last link go as well, so none of the three may be used after this. The attribute
  // they share is on the stack and is not theirs to free.
  delete Middle;
}

TEST(ObjectTypeTest, AttributesAndValuesCountTheirTypes) {
  auto *T = new TObjectType;
  {
    TAttribute A;
    A.SetObjectType(T);
    EXPECT_EQ(T->RefCount(), 2);
  }
  EXPECT_EQ(T->RefCount(), 1);

  class TRow : public TDBObject {
   public:
    bool GetIsNull() const override { return false; }
  };
  auto *Row = new TRow;
  Row->SetObjectType(T);
  EXPECT_EQ(T->RefCount(), 2);
  int Sentinel = 0;
  // Starts non-null so that the nullptr below proves a write. Len is left at 7, as the base class
  // answers blank without setting a length.
  void *Ptr = &Sentinel;
  Word Len = 7;
  bool Blank = false, Native = false;
  Row->GetAttributeValue(u"X", Ptr, Len, Blank, Native);
  EXPECT_EQ(Ptr, nullptr);
  EXPECT_EQ(Len, 7);
  EXPECT_TRUE(Blank);
  EXPECT_TRUE(Native);
  // The row itself is not null, yet an attribute the base class cannot supply is.
  EXPECT_TRUE(Row->GetAttributeIsNull(u"X"));
  Row->Release();
  EXPECT_EQ(T->RefCount(), 1);
  T->Release();
}

}  // namespace
}  // namespace qn
