// A row store for the TMemData tests: fields from a list of field descriptions, opened without
// a source, with helpers to build, add and read records.
#pragma once

#include <cstring>
#include <vector>

#include "rowstore/MemDataStore.h"
#include "runtime/SysUtils.h"

namespace qn::test {

struct TMemFieldSpec {
  const char16_t *Name;
  Word DataType;
  Word Length = 0;
};

class TTestMemData : public TMemData {
 public:
  explicit TTestMemData(std::vector<TMemFieldSpec> Specs) : FSpecs(std::move(Specs)) {}
  ~TTestMemData() override { Close(); }

  TFieldDesc &F(Integer Index) const { return *Fields()[Index]; }

  // Row: a record with the given integer in field 0 and, when the store has one, Text in
  // field 1 (8-bit text); added with Add (AppendRecord) or InsertRecord.
  void FillRecord(void *Rec, Integer Id, AnsiStringView Text = {}) {
    InitRecord(Rec);
    CreateComplexFields(Rec, true);
    PutField(F(0), Rec, &Id, sizeof(Id), false);
    if (Fields().Count() > 1 && !Text.empty()) {
      PutField(F(1), Rec, const_cast<char *>(Text.data()), static_cast<Word>(Text.size()), false);
    }
  }
  void Append(Integer Id, AnsiStringView Text = {}) {
    std::vector<uint8_t> Rec(static_cast<size_t>(RecordSize()));
    FillRecord(Rec.data(), Id, Text);
    AppendRecord(Rec.data());
  }
  void Insert(Integer Id, AnsiStringView Text = {}) {
    std::vector<uint8_t> Rec(static_cast<size_t>(RecordSize()));
    FillRecord(Rec.data(), Id, Text);
    InsertRecord(Rec.data());
  }
  // Update: the current row with a new Id (the old outside values are released).
  void Update(Integer Id, AnsiStringView Text = {}) {
    std::vector<uint8_t> Rec(static_cast<size_t>(RecordSize()));
    FillRecord(Rec.data(), Id, Text);
    // As a post does: the row's old outside values are the caller's to release.
    std::vector<uint8_t> Old(GetCurrentItem()->RecordData(), GetCurrentItem()->RecordData() + RecordSize());
    UpdateRecord(Rec.data());
    FreeComplexFields(Old.data(), true);
  }
  Integer IdOf(PItemHeader Item) {
    Integer V = 0;
    std::memcpy(&V, Item->RecordData() + F(0).DataOffset(), sizeof(V));
    return V;
  }
  Integer CurrentId() { return IdOf(GetCurrentItem()); }
  // VisibleIds: the ids met walking forward from BOF.
  std::vector<Integer> VisibleIds() {
    std::vector<Integer> Ids;
    SetToBegin();
    for (GetNextRecord(nullptr); !Eof(); GetNextRecord(nullptr)) {
      Ids.push_back(CurrentId());
    }
    return Ids;
  }

  Integer FreeComplexCalls = 0;
  void FreeComplexField(void *RecBuf, TFieldDesc &Field) override {
    ++FreeComplexCalls;
    TMemData::FreeComplexField(RecBuf, Field);
  }

  Integer FetchCalls = 0;
  std::vector<Integer> MoreRows;  // rows Fetch adds, one per call
  bool Fetch(bool) override {
    ++FetchCalls;
    if (MoreRows.empty()) {
      return false;
    }
    PItemHeader Saved = GetCurrentItem();
    Append(MoreRows.front());
    MoreRows.erase(MoreRows.begin());
    if (Saved != nullptr) {
      SetToItem(Saved);
    }
    return true;
  }

 protected:
  void CreateFieldDescs() override {
    for (const TMemFieldSpec &S : FSpecs) {
      std::unique_ptr<TFieldDesc> Fd = CreateFieldDesc();
      Fd->SetName(S.Name);
      Fd->SetActualName(S.Name);
      Fd->SetDataType(S.DataType);
      Fd->SetLength(S.Length);
      Fd->SetSize(GetBufferSize(S.DataType, S.Length));
      Fd->SetFieldNo(static_cast<Word>(Fields().Count() + 1));
      Fields().Add(std::move(Fd));
    }
  }
  void InternalOpen(bool DisableInitFields) override {
    if (!DisableInitFields) {
      InitFields();
    }
  }

 private:
  std::vector<TMemFieldSpec> FSpecs;
};

}  // namespace qn::test
