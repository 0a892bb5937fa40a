// A row store for the TData tests: fields from a list of field descriptions, one stored row
// behind the record hooks, counters for the lifecycle hooks and switches to make them fail.
#pragma once

#include <cstring>
#include <stdexcept>
#include <vector>

#include "rowstore/Data.h"
#include "runtime/SysUtils.h"

namespace qn::test {

struct TFieldSpec {
  const char16_t *Name;
  Word DataType;
  Word Length = 0;
  TFieldDescKind Kind = TFieldDescKind::fdkData;
  bool Fixed = false;
  Word Scale = 0;
};

class TTestData : public TData {
 public:
  explicit TTestData(std::vector<TFieldSpec> Specs = {}) : FSpecs(std::move(Specs)) {}
  ~TTestData() override { Close(); }

  // Ready: the fields built and laid out, as a record set does when it opens.
  TTestData &Ready() {
    InitFields();
    return *this;
  }
  TFieldDesc &F(Integer Index) const { return *Fields()[Index]; }
  void SetSpecs(std::vector<TFieldSpec> Specs) { FSpecs = std::move(Specs); }
  void SetRequireEmptyStrToNull(bool Value) { FRequireEmptyStrToNull = Value; }
  void SetNeedEOL(bool Value) { FNeedEOL = Value; }
  // MarkActive: open without a source, as a row store is once bound to one.
  void MarkActive() { FActive = true; }
  bool NeedConvertEOL() override { return FNeedEOL; }

  // The one stored row.
  std::vector<uint8_t> Stored;
  void GetRecord(void *RecBuf) override { std::memcpy(RecBuf, Stored.data(), Stored.size()); }
  void PutRecord(void *RecBuf) override { Store(RecBuf); }
  void AppendRecord(void *RecBuf) override { Store(RecBuf); }
  void UpdateRecord(void *RecBuf) override { Store(RecBuf); }

  int OpenCalls = 0, CloseCalls = 0, PrepareCalls = 0, UnPrepareCalls = 0, FreeDataCalls = 0, CancelCalls = 0;
  bool FailOpen = false;
  void CancelUpdates() override { ++CancelCalls; }

 protected:
  void CreateFieldDescs() override {
    for (const TFieldSpec &S : FSpecs) {
      std::unique_ptr<TFieldDesc> F = CreateFieldDesc();
      F->SetName(S.Name);
      F->SetActualName(S.Name);
      F->SetDataType(S.DataType);
      F->SetLength(S.Length);
      F->SetScale(S.Scale);
      F->SetFixed(S.Fixed);
      F->SetFieldDescKind(S.Kind);
      F->SetSize(GetBufferSize(S.DataType, S.Length));
      F->SetFieldNo(static_cast<Word>(Fields().Count() + 1));
      Fields().Add(std::move(F));
    }
  }
  void InternalOpen(bool DisableInitFields) override {
    ++OpenCalls;
    if (!DisableInitFields) {
      InitFields();
    }
    if (FailOpen) {
      throw Exception("open failed");
    }
  }
  void InternalClose() override { ++CloseCalls; }
  void InternalPrepare() override { ++PrepareCalls; }
  void InternalUnPrepare() override { ++UnPrepareCalls; }
  void FreeData() override {
    ++FreeDataCalls;
    TData::FreeData();
  }

 private:
  void Store(const void *RecBuf) {
    const auto *B = static_cast<const uint8_t *>(RecBuf);
    Stored.assign(B, B + RecordSize());
  }

  std::vector<TFieldSpec> FSpecs;
  bool FNeedEOL = false;
};

// TRec: a record buffer of Data, initialised with its outside values created; freeing
// it releases them.
class TRec {
 public:
  explicit TRec(TData &Data, bool WithComplex = true) : FData(Data), FBuf(Data.AllocRecBuf()), FComplex(WithComplex) {
    std::memset(FBuf, 0xCC, size_t(Data.RecordSize()));
    Data.InitRecord(FBuf);
    if (FComplex) {
      Data.CreateComplexFields(FBuf, true);
    }
  }
  ~TRec() {
    if (FComplex) {
      FData.FreeComplexFields(FBuf, true);
    }
    TData::FreeRecBuf(FBuf);
  }
  TRec(const TRec &) = delete;
  TRec &operator=(const TRec &) = delete;

  void *Buf() const noexcept { return FBuf; }
  uint8_t *Bytes() const noexcept { return static_cast<uint8_t *>(FBuf); }
  operator void *() const noexcept { return FBuf; }  // NOLINT(google-explicit-constructor)

 private:
  TData &FData;
  void *FBuf;
  bool FComplex;
};

// PutText / PutWide: a text value through PutField.
inline void PutText(TData &D, TFieldDesc &F, void *RecBuf, AnsiStringView S) {
  D.PutField(F, RecBuf, const_cast<char *>(S.data()), static_cast<Word>(S.size()), false);
}
inline void PutWide(TData &D, TFieldDesc &F, void *RecBuf, StringView S) {
  D.PutField(F, RecBuf, const_cast<char16_t *>(S.data()), static_cast<Word>(S.size()), false);
}
template <class T>
void PutValue(TData &D, TFieldDesc &F, void *RecBuf, T V) {
  D.PutField(F, RecBuf, &V, sizeof(T), false);
}

// ReadText: the 8-bit text GetField delivers (empty for NULL).
inline AnsiString ReadText(TData &D, TFieldDesc &F, void *RecBuf) {
  std::vector<char> Buf(size_t(F.Length()) * 2 + 8, '\x7F');
  Word Len = 0;
  bool Blank = false;
  D.GetField(F, RecBuf, Buf.data(), Len, false, Blank);
  return Blank ? AnsiString() : AnsiString(Buf.data(), Len);
}

}  // namespace qn::test
