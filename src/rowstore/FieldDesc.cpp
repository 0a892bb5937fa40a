/*
 * Keeps a column descriptor's type flags in step with its data-type code, and looks columns up by
 * name or number. FieldByName and MakeNamesUnique both go through FindField, so the lookup order
 * there also decides which generated names count as taken. MakeNamesUnique works on a sorted copy
 * of the pointers; the list's own order never changes.
 */
#include "rowstore/FieldDesc.h"

#include <algorithm>
#include <vector>

#include "rowstore/ObjectType.h"
#include "runtime/SysUtils.h"

namespace qn {

// ---- TFieldDesc ------------------------------------------------------------------------

TFieldDesc::TFieldDesc(TRecordSetClass RecordSetClass) : FRecordSetClass(RecordSetClass) {}

TFieldDesc::~TFieldDesc() { ReleaseObject(FObjectType); }

void TFieldDesc::SetDataType(Word Value) {
  FDataType = Value;
  FIsBlob = FRecordSetClass->IsBlobDataType(Value);
  FIsObject = FRecordSetClass->IsObjectDataType(Value);
  FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(Value);
  FIsComplex = FRecordSetClass->IsComplexDataType(Value);
  FHasValueLen = FRecordSetClass->HasValueLen(Value);
}

void TFieldDesc::SetSubDataType(Word Value) { FSubDataType = Value; }

void TFieldDesc::Assign(const TFieldDesc &Source) {
  FName = Source.FName;
  FGivenName = Source.FGivenName;
  FRenamed = Source.FRenamed;
  FActualName = Source.FActualName;
  SetDataType(Source.FDataType);
  SetSubDataType(Source.FSubDataType);
  FLength = Source.FLength;
  FScale = Source.FScale;
  FSize = Source.FSize;
  FOffset = Source.FOffset;
  FDataOffset = Source.FDataOffset;
  FRequired = Source.FRequired;
  FFieldNo = Source.FFieldNo;
  // Copied after SetDataType, so Source's classification wins even when the two descriptors have
  // different row-store classes.
  FIsBlob = Source.FIsBlob;
  FIsObject = Source.FIsObject;
  FIsSharedObject = Source.FIsSharedObject;
  FIsComplex = Source.FIsComplex;
  FHasValueLen = Source.FHasValueLen;
}

void TFieldDesc::SetObjectType(TObjectType *Value) {
  if (Value == FObjectType) {
    return;
  }
  // The new reference is taken and stored before the old one is released, so FObjectType never
  // points at a released object. Null just drops the reference.
  if (Value != nullptr) {
    Value->AddRef();
  }
  TObjectType *Old = FObjectType;
  FObjectType = Value;
  ReleaseObject(Old);
}

// ---- TFieldDescs -----------------------------------------------------------------------

TFieldDesc *TFieldDescs::FindField(StringView Name) const {
  // Two passes let a top-level name win over an earlier child or ActualName match: with a child ID
  // at index 0 and a top-level ID at 3, the result is 3.
  for (Integer I = 0; I < Count(); ++I) {
    TFieldDesc *F = Items(I);
    if (!F->HasParent() && AnsiSameText(F->Name(), Name)) {
      return F;
    }
  }
  for (Integer I = 0; I < Count(); ++I) {
    TFieldDesc *F = Items(I);
    if ((F->HasParent() && AnsiSameText(F->Name(), Name)) || AnsiSameText(F->ActualName(), Name)) {
      return F;
    }
  }
  return nullptr;
}

TFieldDesc *TFieldDescs::FieldByName(StringView Name) const {
  TFieldDesc *F = FindField(Name);
  if (F == nullptr) {
    throw Exception(Format(u"Field %s not found", {Name}));
  }
  return F;
}

TFieldDesc *TFieldDescs::FieldByActualFieldNo(Integer ActualFieldNo) const {
  for (Integer I = 0; I < Count(); ++I) {
    // Fields start at -1, so searching for -1 finds the first unnumbered field.
    if (Items(I)->ActualFieldNo() == ActualFieldNo) {
      return Items(I);
    }
  }
  return nullptr;
}

void TFieldDescs::MakeNamesUnique() {
  std::vector<TFieldDesc *> Sorted;
  for (Integer I = 0; I < Count(); ++I) {
    if (!Items(I)->HasParent()) {
      Sorted.push_back(Items(I));
    }
  }
  std::stable_sort(Sorted.begin(), Sorted.end(), [](const TFieldDesc *A, const TFieldDesc *B) {
    const int C = AnsiCompareText(A->Name(), B->Name());
    return C != 0 ? C < 0 : A->FieldNo() < B->FieldNo();
  });
  // Sorting made equal names neighbours, so comparing adjacent pairs finds every duplicate.
  for (size_t I = 1; I < Sorted.size(); ++I) {
    if (AnsiCompareText(Sorted[I - 1]->Name(), Sorted[I]->Name()) == 0) {
      Sorted[I - 1]->SetReserved(true);
      Sorted[I]->SetReserved(true);
    }
  }

  // J is the next suffix within a group. Three fields named ID: the first stays ID (J becomes 1),
  // the second becomes ID_1 (J 2), the third finds ID_1 before it, strips _1, matches ID and
  // becomes ID_2.
  Integer J = 0;
  for (size_t I = 0; I < Sorted.size(); ++I) {
    TFieldDesc *F = Sorted[I];
    if (!F->Reserved() && !F->Name().empty()) {
      J = 0;
      continue;
    }
    if (J > 1) {
      // Still the same group when the previous name is this name plus "_<j-1>".
      const String &Prev = Sorted[I - 1]->Name();
      const String Suffix = u"_" + IntToStr(J - 1);
      const StringView Base =
          Prev.size() >= Suffix.size() ? StringView(Prev).substr(0, Prev.size() - Suffix.size()) : StringView();
      if (!SameText(Base, F->Name())) {
        J = 0;
      }
    }
    if (J != 0 || F->Name().empty()) {
      String NewName = F->Name() + u"_" + IntToStr(J);
      // FindField also sees child and actual names, so a suffix used by any of them is skipped.
      while (FindField(NewName) != nullptr) {
        ++J;
        NewName = F->Name() + u"_" + IntToStr(J);
      }
      // Taken before SetName, which overwrites the name and clears FRenamed.
      String Given = F->GivenName();
      F->SetName(std::move(NewName));
      F->FGivenName = std::move(Given);
      F->FRenamed = true;
    }
    ++J;
  }
}

}  // namespace qn
