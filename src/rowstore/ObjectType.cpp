/*
 * Resolves attribute paths through nested object types and manages the references that tie those
 * types together. ResolvePath parses a path and builds a doubly linked chain of TAttributeChain
 * links; FindAttribute takes the last attribute from it and frees it, while GetAttributeChain
 * hands the whole chain to the caller. TAttribute and TDBObject each hold a counted reference to a
 * TObjectType, whereas an attribute's owner pointer is not counted. The TDBObject accessors here
 * are defaults that report every attribute as null.
 */
#include "rowstore/ObjectType.h"

#include "rowstore/DBObject.h"
#include "runtime/SysUtils.h"

namespace qn {

// ---- TAttribute ------------------------------------------------------------------------

TAttribute::~TAttribute() { ReleaseObject(FObjectType); }

void TAttribute::SetObjectType(TObjectType *Value) {
  if (Value == FObjectType) {
    return;
  }
  // The new type is referenced before the old one is released, because releasing the old type may
  // destroy attributes that hold the last other reference to Value.
  if (Value != nullptr) {
    Value->AddRef();
  }
  TObjectType *Old = FObjectType;
  FObjectType = Value;
  ReleaseObject(Old);
}

// ---- TAttributeChain -------------------------------------------------------------------

TAttributeChain::TAttributeChain(TAttribute *Attribute, TAttributeChain *Prev, Integer Index)
    : FAttribute(Attribute), FIndex(Index), FPrev(Prev) {
  // Prev should be the end of its chain: a link that already followed it would no longer be
  // reachable from it.
  if (Prev != nullptr) {
    Prev->FNext = this;
  }
}

TAttributeChain::~TAttributeChain() {
  // Each neighbour is unlinked first so that it does not come back to this link.
  if (FPrev != nullptr) {
    TAttributeChain *P = FPrev;
    FPrev = nullptr;
    P->FNext = nullptr;
    delete P;
  }
  if (FNext != nullptr) {
    TAttributeChain *N = FNext;
    FNext = nullptr;
    N->FPrev = nullptr;
    delete N;
  }
}

TAttributeChain *TAttributeChain::First() noexcept {
  TAttributeChain *L = this;
  while (L->FPrev != nullptr) {
    L = L->FPrev;
  }
  return L;
}

TAttributeChain *TAttributeChain::Last() noexcept {
  TAttributeChain *L = this;
  while (L->FNext != nullptr) {
    L = L->FNext;
  }
  return L;
}

// Starting at the third link of ADDRESS.LINES[2].TEXT, the result is "[2].TEXT".
String TAttributeChain::AsString() const {
  String Result;
  for (const TAttributeChain *L = this; L != nullptr; L = L->FNext) {
    if (L->FIndex >= 0) {
      Result += u'[';
      Result += IntToStr(L->FIndex);
      Result += u']';
    } else {
      if (!Result.empty()) {
        Result += u'.';
      }
      Result += L->FAttribute->Name();
    }
  }
  return Result;
}

// ---- TObjectType -----------------------------------------------------------------------

TObjectType::~TObjectType() { ClearAttributes(); }

TAttribute *TObjectType::AddAttribute(std::unique_ptr<TAttribute> Attribute) {
  // Taken before the move empties Attribute. The returned pointer is valid until ClearAttributes
  // or the end of this type.
  TAttribute *A = Attribute.get();
  A->SetOwner(this);
  FAttributes.Add(std::move(Attribute));
  return A;
}

// Each pass takes one part off Rest, looks it up in Type and appends a link. ADDRESS.LINES[2]
// takes three passes: ADDRESS, LINES, then ELEMENT with index 2.
TAttributeChain *TObjectType::ResolvePath(StringView Name) const {
  // Rest is a view into Path, so Path has to live as long as the loop.
  const String Path = AnsiUpperCase(Name);
  StringView Rest = Path;
  const TObjectType *Type = this;
  TAttributeChain *Last = nullptr;
  // Deleting the last link frees the whole chain built so far; with no link yet, deleting null
  // does nothing.
  auto Fail = [&Last]() -> TAttributeChain * {
    delete Last;
    return nullptr;
  };
  for (;;) {
    while (!Rest.empty() && Rest.front() == u' ') {
      Rest.remove_prefix(1);
    }
    const size_t Dot = Rest.find(u'.');
    const size_t Bracket = Rest.find(u'[');
    const bool DotFound = Dot != StringView::npos;
    String AttrName;
    Integer Index = -1;
    if (!Rest.empty() && Rest.front() == u'[') {
      const size_t Close = Rest.find(u']');
      if (Close == StringView::npos || !TryStrToInt(Rest.substr(1, Close - 1), Index)) {
        return Fail();
      }
      // An index step is looked up as the attribute ELEMENT of the array type.
      AttrName = u"ELEMENT";
      size_t Next = Close + 1;
      // The dot after "]" is removed too, so "[2].TEXT" leaves "TEXT" for the next pass.
      if (Next < Rest.size() && Rest[Next] == u'.') {
        ++Next;
      }
      Rest.remove_prefix(Next);
    } else if (DotFound && (Bracket == StringView::npos || Dot < Bracket)) {
      AttrName = String(Rest.substr(0, Dot));
      Rest.remove_prefix(Dot + 1);
    } else if (Bracket == StringView::npos) {
      AttrName = String(Rest);
      Rest = StringView();
    } else {
      AttrName = String(Rest.substr(0, Bracket));
      // The bracket stays in Rest, so the next pass handles the index as a step of its own.
      Rest.remove_prefix(Bracket);
    }

    TAttribute *Found = nullptr;
    // Type is null when the previous attribute has no object type; the lookup then fails.
    if (Type != nullptr) {
      for (Integer I = 0; I < Type->AttributeCount(); ++I) {
        TAttribute *A = Type->Attributes(I);
        if (AnsiUpperCase(A->Name()) == AttrName) {
          Found = A;
          break;
        }
      }
    }
    if (Found == nullptr) {
      return Fail();
    }
    Last = new TAttributeChain(Found, Last, Index);
    // A dot means that further parts follow, which only a composite attribute can have. The new
    // link is already in the chain, so Fail frees it as well.
    if (DotFound && !IsCompositeDataType(Found->DataType())) {
      return Fail();
    }
    Type = Found->ObjectType();
    // DotFound dates from before this part was removed. After LINES in LINES[2] there is no dot,
    // but the bracket left in Rest keeps the loop going.
    if (!DotFound && Rest.find(u'[') == StringView::npos) {
      return Last;
    }
  }
}

TAttribute *TObjectType::FindAttribute(StringView Name) const {
  TAttributeChain *Last = ResolvePath(Name);
  if (Last == nullptr) {
    return nullptr;
  }
  // Read before the chain is freed. The attribute itself belongs to its type and survives.
  TAttribute *Result = Last->Attribute();
  delete Last;
  return Result;
}

TAttribute *TObjectType::GetAttribute(StringView Name) const {
  // A virtual call, so an override of FindAttribute also changes this result; GetAttributeChain
  // goes straight to ResolvePath.
  TAttribute *Result = FindAttribute(Name);
  if (Result == nullptr) {
    throw Exception(Format(u"Attribute %s not found", {Name}));
  }
  return Result;
}

std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(StringView Name) const {
  TAttributeChain *Last = ResolvePath(Name);
  if (Last == nullptr) {
    throw Exception(Format(u"Attribute %s not found", {Name}));
  }
  // ResolvePath returns the last link, so step back to the first. Destroying that one link frees
  // the entire chain.
  return std::unique_ptr<TAttributeChain>(Last->First());
}

// ---- TDBObject -------------------------------------------------------------------------

TDBObject::~TDBObject() { ReleaseObject(FObjectType); }

void TDBObject::SetObjectType(TObjectType *Value) {
  if (Value == FObjectType) {
    return;
  }
  // Same order as in TAttribute::SetObjectType: reference first, release afterwards.
  if (Value != nullptr) {
    Value->AddRef();
  }
  TObjectType *Old = FObjectType;
  FObjectType = Value;
  ReleaseObject(Old);
}

// Gives the blank answer for any name and leaves the Word argument as the caller set it.
void TDBObject::GetAttributeValue(const String &, void *&ValuePtr, Word &, bool &IsBlank, bool &NativeBuffer) {
  ValuePtr = nullptr;
  IsBlank = true;
  NativeBuffer = true;
}

// Discards the value without an error.
void TDBObject::PutAttributeValue(const String &, const void *, Word) {}

bool TDBObject::GetAttributeIsNull(const String &) { return true; }

}  // namespace qn
