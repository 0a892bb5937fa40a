// TMemData: index field names, record comparison and sorting by relinking items.
#include <cstring>

#include "rowstore/Marshal.h"
#include "rowstore/MemDataStore.h"
#include "runtime/SysUtils.h"
#include "sqltext/BoolParser.h"

namespace qn {

namespace {

// Keeps the rows in the order named by the index field text. InitIndexFields parses the text into
// sort columns, CompareRecords compares two record buffers column by column, and SortItems uses it
// to merge sort the linked list, or goes back to the saved order when there are no columns.
// MoveItemSorted shifts a single changed row instead of sorting again. Records stay where they are
// in memory; only the Prev and Next links, FirstItem and LastItem change.
[[noreturn]] void InvalidIndexFormat() { throw Exception(u"Invalid IndexFieldNames format!"); }

bool IsTextLexem(Integer Code) { return Code == lexIdent || Code == lexNumber || Code == lexString; }

}  // namespace

// Active data is parsed and sorted at once, prepared data is only parsed, and otherwise the text
// is just stored. An unchanged text returns early without a new sort.
void TMemData::SetIndexFieldNames(const String &Value) {
  if (Value == FIndexFieldNames) {
    return;
  }
  FIndexFieldNames = Value;
  if (FActive) {
    InitIndexFields();
    SortItems();
  } else if (FPrepared) {
    InitIndexFields();
  }
}

void TMemData::FreeCalcBuffers() noexcept {
  Marshal::FreeHGlobal(FCalcRecBuf);
  Marshal::FreeHGlobal(FCalcRecBuf2);
  FCalcRecBuf = nullptr;
  FCalcRecBuf2 = nullptr;
}

void TMemData::ClearIndexFields() {
  FreeCalcBuffers();
  if (FIndexFields != nullptr) {
    FIndexFields->Clear();
  }
}

// Reads entries such as "[Order No] DESC; Name CIS": a field name, then at most one direction and
// one comparison type in either order, with entries separated by semicolons or commas. A blank
// text leaves no sort columns.
void TMemData::InitIndexFields() {
  ClearIndexFields();
  if (Trim(FIndexFieldNames).empty()) {
    return;
  }
  CheckIndexFieldsAllowed();
  std::unique_ptr<TBoolParser> Parser = TParser::Create<TBoolParser>(FIndexFieldNames);
  Parser->SetQuotedString(true);
  // Keywords of the expression language mean nothing here: a field may be called DATE.
  Parser->SetOmitKeywords(true);

  Integer Code = Parser->GetNextToken();
  while (Code != lexEnd) {
    String Name;
    if (Code == BoolLex::LeftSquare) {
      // Inside brackets blanks and quotes belong to the name, so the lexems are joined as they
      // come until the closing bracket; both settings are switched back afterwards.
      Parser->SetOmitBlank(false);
      Parser->SetOmitStringQuote(true);
      Code = Parser->GetNextToken();
      while (Code != lexEnd && Code != BoolLex::RightSquare) {
        Name += Parser->Lexem();
        Code = Parser->GetNextToken();
      }
      Parser->SetOmitBlank(true);
      Parser->SetOmitStringQuote(false);
    } else if (IsTextLexem(Code)) {
      Name = Parser->Lexem();
    } else if (Code == lexSymbol) {
      if (Parser->Lexem() != u";" && Parser->Lexem() != u",") {
        InvalidIndexFormat();
      }
      Code = Parser->GetNextToken();
      continue;
    } else {
      InvalidIndexFormat();
    }

    TFieldDesc *Field = FindField(Name);
    // The name is first looked up as written, and only if that fails without its surrounding
    // quotes.
    if (Field == nullptr && Name.size() >= 2 &&
        ((Name.size() > 2 && Name.front() == u'\'' && Name.back() == u'\'') ||
         (Name.front() == u'"' && Name.back() == u'"'))) {
      Field = FindField(StringView(Name).substr(1, Name.size() - 2));
    }
    if (Field == nullptr) {
      throw Exception(u"Field " + Name + u" not found");
    }
    auto Column = std::make_unique<TSortColumn>();
    Column->FieldDesc = Field;
    InitSortColumn(*Column);
    // Stays valid after the move, because only the pointer changes hands and the column itself
    // stays where it is.
    TSortColumn &C = *Column;
    FIndexFields->Add(std::move(Column));

    bool OrderGiven = false;
    bool TypeGiven = false;
    Code = Parser->GetNextToken();
    // Stops at the separator without consuming it; the lexSymbol branch of the outer loop skips
    // it, and repeated separators with it.
    while (Code != lexEnd && !(Code == lexSymbol && (Parser->Lexem() == u";" || Parser->Lexem() == u","))) {
      if (Code != lexIdent) {
        InvalidIndexFormat();
      }
      const String Word = UpperCase(Parser->Lexem());
      if (Word == u"DESC" || Word == u"ASC") {
        if (OrderGiven) {
          InvalidIndexFormat();
        }
        OrderGiven = true;
        C.DescendingOrder = Word == u"DESC";
      } else if (Word == u"CIS" || Word == u"CS" || Word == u"BIN") {
        if (TypeGiven) {
          InvalidIndexFormat();
        }
        TypeGiven = true;
        C.SortType = Word == u"CIS"  ? TSortType::stCaseInsensitive
                     : Word == u"CS" ? TSortType::stCaseSensitive
                                     : TSortType::stBinary;
      } else {
        InvalidIndexFormat();
      }
      Code = Parser->GetNextToken();
    }
  }
}

Integer TMemData::CompareRecords(void *RecBuf1, void *RecBuf2) {
  bool CalcFilled = false;
  for (Integer I = 0; I < IndexFieldCount(); ++I) {
    const TSortColumn &Column = GetIndexField(I);
    TFieldDesc &Field = *Column.FieldDesc;
    const TCompareOptions Options = GetSortOptions(Column);
    void *Rec1 = RecBuf1;
    void *Rec2 = RecBuf2;
    if (Field.FieldDescKind() == TFieldDescKind::fdkCalculated) {
      const auto Size = static_cast<NativeInt>(FRecordSize + FCalcRecordSize);
      if (FCalcRecBuf == nullptr) {
        FCalcRecBuf = Marshal::AllocHGlobal(Size);
      }
      if (FCalcRecBuf2 == nullptr) {
        FCalcRecBuf2 = Marshal::AllocHGlobal(Size);
      }
      // Both scratch records are filled once per call, however many calculated columns there are.
      // The buffers are members kept for the next comparison, so two comparisons on the same store
      // must not overlap.
      if (!CalcFilled) {
        std::memcpy(FCalcRecBuf, RecBuf1, static_cast<size_t>(FRecordSize));
        std::memcpy(FCalcRecBuf2, RecBuf2, static_cast<size_t>(FRecordSize));
        if (FOnGetCachedBuffer) {
          FOnGetCachedBuffer(FCalcRecBuf, RecBuf1);
          FOnGetCachedBuffer(FCalcRecBuf2, RecBuf2);
        }
        CalcFilled = true;
      }
      Rec1 = FCalcRecBuf;
      Rec2 = FCalcRecBuf2;
    }

    void *Value = nullptr;
    Word ValueLen = 0;
    bool Null1 = false;
    bool Native = true;
    bool Null2 = false;
    if (Field.HasParent()) {
      // When Native comes back false, Value is a separate allocation that has to be freed here,
      // both after the comparison and when it throws.
      GetChildField(Field, Rec1, Value, ValueLen, Null1, Native);
      Null2 = GetChildFieldIsNull(Field, Rec2);
    } else {
      Null1 = GetNull(Field, Rec1);
      Null2 = GetNull(Field, Rec2);
      void *LenPtr = nullptr;
      Value = GetDataBuf(Rec1, Field, LenPtr);
      ValueLen = LenPtr != nullptr ? Marshal::ReadUInt16(LenPtr) : 0;
    }
    Integer Result = 0;
    try {
      const bool Inverted = Options.Contains(TCompareOption::coInvertNullOrder);
      // A null sorts before any value unless coInvertNullOrder is set, and two nulls tie, so the
      // next column decides. The sign is still flipped below for a descending column: a null in
      // the first record gives -1, which becomes 1 and puts it last.
      if (Null1 && !Null2) {
        Result = Inverted ? 1 : -1;
      } else if (!Null1 && Null2) {
        Result = Inverted ? -1 : 1;
      } else if (!Null1 && !Null2) {
        Result = CompareFieldValue(Value, ValueLen, Field.DataType(), Field, Rec2, Options, false);
      }
    } catch (...) {
      if (!Native) {
        Marshal::FreeHGlobal(Value);
      }
      throw;
    }
    if (!Native) {
      Marshal::FreeHGlobal(Value);
    }
    if (Result != 0) {
      return Column.DescendingOrder ? -Result : Result;
    }
  }
  return 0;
}

Integer TMemData::CompareItems(PItemHeader Item1, PItemHeader Item2) {
  return CompareRecords(Item1->RecordData(), Item2->RecordData());
}

// Sorts by rising saved order, with zero and negative numbers after the positive ones: for 0 and 5
// the result is 1, so the item with 0 goes behind.
Integer TMemData::CompareItemsBySavedOrder(PItemHeader Item1, PItemHeader Item2) noexcept {
  const Integer A = Item1->SavedOrder();
  const Integer B = Item2->SavedOrder();
  if (A == B) {
    return 0;
  }
  if (A < B) {
    return A > 0 ? -1 : 1;
  }
  return B > 0 ? 1 : -1;
}

void TMemData::ExchangeItems(PItemHeader A, PItemHeader B) noexcept {
  if (A == B) {
    return;
  }
  // Neighbours need their own case: the general exchange below would take A as the previous item
  // of B and link A to itself.
  if (A->Next() == B || B->Next() == A) {
    if (B->Next() == A) {
      std::swap(A, B);
    }
    // A directly before B.
    PItemHeader Before = A->Prev();
    PItemHeader After = B->Next();
    B->SetPrev(Before);
    B->SetNext(A);
    A->SetPrev(B);
    A->SetNext(After);
    if (Before != nullptr) {
      Before->SetNext(B);
    } else {
      FirstItem = B;
    }
    if (After != nullptr) {
      After->SetPrev(A);
    } else {
      LastItem = A;
    }
    return;
  }
  PItemHeader APrev = A->Prev();
  PItemHeader ANext = A->Next();
  PItemHeader BPrev = B->Prev();
  PItemHeader BNext = B->Next();
  A->SetPrev(BPrev);
  A->SetNext(BNext);
  B->SetPrev(APrev);
  B->SetNext(ANext);
  if (APrev != nullptr) {
    APrev->SetNext(B);
  } else {
    FirstItem = B;
  }
  if (ANext != nullptr) {
    ANext->SetPrev(B);
  } else {
    LastItem = B;
  }
  if (BPrev != nullptr) {
    BPrev->SetNext(A);
  } else {
    FirstItem = A;
  }
  if (BNext != nullptr) {
    BNext->SetPrev(A);
  } else {
    LastItem = A;
  }
}

// Expects the rest of the list to be in order already. Direction is the sign of the new values
// compared with the old ones. In 10, 20, 30 with the 30 changed to 15 it is negative, and the item
// passes 20 and stops behind 10. Equal items are not passed.
void TMemData::MoveItemSorted(PItemHeader Item, Integer Direction) {
  if (Item == nullptr || Direction == 0) {
    return;
  }
  if (Direction < 0) {
    while (Item->Prev() != nullptr && CompareItems(Item, Item->Prev()) < 0) {
      ExchangeItems(Item, Item->Prev());
    }
  } else {
    while (Item->Next() != nullptr && CompareItems(Item, Item->Next()) > 0) {
      ExchangeItems(Item, Item->Next());
    }
  }
}

// SortList: a merge sort of the whole list that only relinks items. It is stable: an item
// never passes one that compares equal to it.
template <class TCompare>
void TMemData::SortList(TCompare Compare) {
  if (FirstItem == nullptr || FirstItem == LastItem) {
    return;
  }
  // Merge runs of doubling width over the singly linked chain, then rebuild Prev links.
  PItemHeader Head = FirstItem;
  // Each pass merges neighbouring runs of Width items, and the pass that needs a single merge is
  // the last. Five items take three passes: three merges at width 1, two at width 2 and one at
  // width 4. Only the Next links hold during the passes.
  for (size_t Width = 1;; Width *= 2) {
    PItemHeader Rest = Head;
    PItemHeader NewHead = nullptr;
    PItemHeader Tail = nullptr;
    size_t Merges = 0;
    while (Rest != nullptr) {
      ++Merges;
      PItemHeader Left = Rest;
      size_t LeftLen = 0;
      PItemHeader Right = Rest;
      while (Right != nullptr && LeftLen < Width) {
        Right = Right->Next();
        ++LeftLen;
      }
      size_t RightLen = Width;
      while (LeftLen > 0 || (RightLen > 0 && Right != nullptr)) {
        PItemHeader Take;
        if (LeftLen == 0) {
          Take = Right;
          Right = Right->Next();
          --RightLen;
        } else if (RightLen == 0 || Right == nullptr || Compare(Left, Right) <= 0) {
          Take = Left;
          Left = Left->Next();
          --LeftLen;
        } else {
          Take = Right;
          Right = Right->Next();
          --RightLen;
        }
        if (Tail != nullptr) {
          Tail->SetNext(Take);
        } else {
          NewHead = Take;
        }
        Tail = Take;
      }
      Rest = Right;
    }
    // The last item taken may still point to one placed earlier, which would turn the chain into a
    // loop.
    Tail->SetNext(nullptr);
    Head = NewHead;
    if (Merges <= 1) {
      break;
    }
  }
  PItemHeader Prev = nullptr;
  for (PItemHeader I = Head; I != nullptr; I = I->Next()) {
    I->SetPrev(Prev);
    Prev = I;
  }
  FirstItem = Head;
  LastItem = Prev;
}

// Without index fields the list returns to its saved order, if there is one.
void TMemData::SortItems() {
  if ((IndexFieldCount() == 0 && !FOrderSaved) || FirstItem == nullptr) {
    return;
  }
  if (IndexFieldCount() > 0) {
    SortList([this](PItemHeader A, PItemHeader B) { return CompareItems(A, B); });
    ReorderItems(nullptr, TReorderMode::All);
  } else {
    SortList(&TMemData::CompareItemsBySavedOrder);
    FOrderSaved = true;
    ReorderItems(nullptr, TReorderMode::All);
    // The saved order is used up: another call without index fields returns at the top until the
    // flag is set again.
    FOrderSaved = false;
  }
}

}  // namespace qn
