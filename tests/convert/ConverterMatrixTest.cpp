// Every common converter pair, called both ways with a representative value of its kinds:
// each converter exists, returns a defined status, and a get followed by a put gives the
// value back wherever the pair loses nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "convert/CommonConverterPairs.h"
#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "runtime/FMTBcd.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using test::KindName;

constexpr Integer Capacity = 200;  // units of a text or byte destination

// TValueCell: one value of any of the common kinds, laid out as a record field holds it
// (unaligned, slots for the kinds that reference an object or a heap buffer), with the
// length word the record keeps beside text and bytes.
class TValueCell {
 public:
  TValueCell(Word Kind, TStringHeap &Heap) : FKind(Kind), FHeap(Heap) {
    std::memset(FStore, 0, sizeof(FStore));
    if (Kind == dtBlob || Kind == dtMemo || Kind == dtWideMemo) {
      FBlob = new TBlob(Kind == dtWideMemo);
      SetSlot(FBlob);
    } else if (Kind == dtVariant) {
      FVariant = new TVariantObject;
      SetSlot(FVariant);
    }
  }
  ~TValueCell() {
    if (IsHeapKind()) {
      FHeap.DisposeBuf(Slot());
    }
    ReleaseObject(FBlob);
    ReleaseObject(FVariant);
  }
  TValueCell(const TValueCell &) = delete;
  TValueCell &operator=(const TValueCell &) = delete;

  void *Address() noexcept { return FStore + 1; }
  Word Kind() const noexcept { return FKind; }
  Integer Length() const noexcept { return FLength; }
  void SetLength(Integer L) noexcept { FLength = L; }

  // DestLen for a write into this cell: the room of text and byte kinds, no limit for
  // blobs, the precision (none) for the decimals.
  Integer DestLen() const noexcept {
    switch (FKind) {
      case dtBlob:
      case dtMemo:
      case dtWideMemo:
      case dtBCD:
      case dtFMTBCD:
        return 0;
      case dtGuid:
        return 38;
      default:
        return Capacity;
    }
  }
  bool CarriesLength() const noexcept {
    switch (FKind) {
      case dtAStr:
      case dtExtAStr:
      case dtWStr:
      case dtExtWStr:
      case dtBytes:
      case dtExtBytes:
      case dtGuid:
        return true;
      default:
        return false;
    }
  }

  // SetRepresentative: 42 for the numbers, true, a day and a time of day of 2021-07-04,
  // "42" for text and bytes, a GUID, the integer 42 in a variant.
  void SetRepresentative() {
    switch (FKind) {
      case dtBool:
        Put<SmallInt>(-1);
        break;
      case dtInt8:
        Put<ShortInt>(42);
        break;
      case dtUInt8:
        Put<Byte>(42);
        break;
      case dtInt16:
        Put<SmallInt>(42);
        break;
      case dtUInt16:
        Put<Word>(42);
        break;
      case dtInt32:
        Put<Integer>(42);
        break;
      case dtUInt32:
        Put<Cardinal>(42);
        break;
      case dtInt64:
        Put<Int64>(42);
        break;
      case dtUInt64:
        Put<UInt64>(42);
        break;
      case dtSingle:
        Put<float>(42);
        break;
      case dtFloat:
      case dtCurrency:
      case dtExtended:
        Put<double>(42);
        break;
      case dtBCD:
        Put<Int64>(420000);
        break;
      case dtFMTBCD:
        Put(StrToBcd(u"42"));
        break;
      case dtDate:
        Put<Integer>(Day);
        break;
      case dtTime:
        Put<Integer>(TimeOfDay);
        break;
      case dtDateTime:
        Put<double>(static_cast<double>(Day) * 86400000.0 + TimeOfDay);
        break;
      case dtSQLTimeStamp:
        Put(TSQLTimeStamp{2021, 7, 4, 12, 34, 56, 0});
        break;
      case dtSQLTimeStampOffset:
        Put(TSQLTimeStampOffset{2021, 7, 4, 12, 34, 56, 0, 0, 0});
        break;
      case dtAStr:
        std::memcpy(Address(), "42", 3);
        FLength = 2;
        break;
      case dtGuid:
        std::memcpy(Address(), Guid, 39);
        FLength = 38;
        break;
      case dtWStr:
        std::memcpy(Address(), u"42", 6);
        FLength = 2;
        break;
      case dtExtAStr:
        SetHeap("42", 3);
        FLength = 2;
        break;
      case dtExtWStr:
        SetHeap(u"42", 6);
        FLength = 2;
        break;
      case dtBytes:
        std::memcpy(Address(), "42", 2);
        FLength = 2;
        break;
      case dtVarBytes:
        std::memcpy(Address(),
                    "\x02\x00"
                    "42",
                    4);
        break;
      case dtExtBytes:
        SetHeap("42", 2);
        FLength = 2;
        break;
      case dtExtVarBytes:
        SetHeap(
            "\x02\x00"
            "42",
            4);
        break;
      case dtBlob:
      case dtMemo:
        FBlob->Write(0, 2, "42");
        break;
      case dtWideMemo:
        FBlob->Write(0, 4, u"42");
        break;
      case dtVariant:
        FVariant->SetValue(Variant(Integer{42}));
        break;
      default:
        FAIL() << "no value for " << KindName(FKind);
    }
  }

  // Canonical: the value as text, equal for equal values of the kind.
  std::string Canonical() {
    const Byte *P = static_cast<const Byte *>(Address());
    switch (FKind) {
      case dtAStr:
      case dtGuid:
        return Hex(P, FLength);
      case dtWStr:
        return Hex(P, 2 * FLength);
      case dtExtAStr:
      case dtExtBytes:
        return Slot() != nullptr ? Hex(static_cast<const Byte *>(Slot()), FLength) : "";
      case dtExtWStr:
        return Slot() != nullptr ? Hex(static_cast<const Byte *>(Slot()), 2 * FLength) : "";
      case dtBytes:
        return Hex(P, FLength);
      case dtVarBytes:
        return Hex(P + 2, Get<Word>());
      case dtExtVarBytes: {
        const auto *B = static_cast<const Byte *>(Slot());
        Word N;
        std::memcpy(&N, B, 2);
        return Hex(B + 2, N);
      }
      case dtBlob:
      case dtMemo:
      case dtWideMemo: {
        auto *Blob = static_cast<TBlob *>(Slot());
        std::vector<Byte> Data(Blob->GetSize());
        Blob->Read(0, static_cast<Cardinal>(Data.size()), Data.data());
        return Hex(Data.data(), static_cast<Integer>(Data.size()));
      }
      case dtVariant: {
        const Variant &V = static_cast<TVariantObject *>(Slot())->Value();
        if (VarIsArray(V)) {
          const TVarArray *A = V.Array();
          return "array " + Hex(A->Bytes.data(), static_cast<Integer>(A->Bytes.size()));
        }
        return StringToUtf8(VarToStr(V));
      }
      case dtFMTBCD:
        return StringToUtf8(BcdToStr(Get<TBcd>()));
      case dtBool:
        return Get<SmallInt>() != 0 ? "true" : "false";
      default:
        return Hex(P, FixedSize());
    }
  }

 private:
  static constexpr Integer Day = 738000;
  static constexpr Integer TimeOfDay = 45296000;  // 12:34:56
  static constexpr char Guid[] = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

  Integer FixedSize() const {
    switch (FKind) {
      case dtInt8:
      case dtUInt8:
        return 1;
      case dtInt16:
      case dtUInt16:
      case dtBool:
        return 2;
      case dtInt32:
      case dtUInt32:
      case dtSingle:
      case dtDate:
      case dtTime:
        return 4;
      case dtSQLTimeStamp:
        return 16;
      case dtSQLTimeStampOffset:
        return 20;
      default:
        return 8;
    }
  }
  bool IsHeapKind() const {
    return FKind == dtExtAStr || FKind == dtExtWStr || FKind == dtExtBytes || FKind == dtExtVarBytes;
  }
  template <class T>
  void Put(const T &V) {
    std::memcpy(Address(), &V, sizeof(T));
  }
  template <class T>
  T Get() {
    T V;
    std::memcpy(&V, Address(), sizeof(T));
    return V;
  }
  void *Slot() {
    void *P;
    std::memcpy(&P, Address(), sizeof(P));
    return P;
  }
  void SetSlot(void *P) { std::memcpy(Address(), &P, sizeof(P)); }
  void SetHeap(const void *Data, Integer Size) {
    void *B = FHeap.NewBuf(Size);
    std::memcpy(B, Data, static_cast<size_t>(Size));
    SetSlot(B);
  }
  static std::string Hex(const Byte *P, Integer N) {
    static const char Digits[] = "0123456789abcdef";
    std::string S;
    for (Integer I = 0; I < N; ++I) {
      S += Digits[P[I] >> 4];
      S += Digits[P[I] & 15];
    }
    return S;
  }

  Word FKind;
  TStringHeap &FHeap;
  TBlob *FBlob = nullptr;
  TVariantObject *FVariant = nullptr;
  Integer FLength = 0;
  alignas(8) Byte FStore[2 * (Capacity + 2) + 8];
};

bool Defined(TConvertStatus S) { return S <= TConvertStatus::csInvalidNumericValue; }

// Convert: one call of Converter from From into To, as the record set makes it.
TConvertStatus Convert(TConvertProcedure Converter, TValueCell &From, TValueCell &To, TStringHeap &Heap) {
  TConvertInfo CI;
  CI.StringHeap = &Heap;
  CI.Source = From.Address();
  CI.SourceLen = From.CarriesLength() ? From.Length() : 0;
  CI.Dest = To.Address();
  CI.DestLen = To.DestLen();
  CI.FormatSettingsPtr = &DefaultFormatSettings();
  const Integer Room = CI.DestLen;
  const TConvertStatus Status = Converter(CI);
  if (Status == TConvertStatus::csSuccess && To.CarriesLength()) {
    // A fixed-size value written as bytes leaves DestLen alone and reports its size in
    // SourceLen.
    To.SetLength(CI.DestLen == Room && To.Kind() == dtBytes ? CI.SourceLen : CI.DestLen);
  }
  return Status;
}

// Pairs whose get succeeds but cannot keep every value of the storage kind: a Boolean
// keeps only true or false; a date or time keeps one part of a time stamp; a value that
// goes into a variant as a date or as bytes comes back in that form.
bool Lossy(Word S, Word D) {
  const std::set<Word> Stamps = {dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset};
  const std::set<Word> DateKinds = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset};
  const std::set<Word> ByteKinds = {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes};
  if (D == dtBool && S != dtBool) {
    return true;
  }
  if ((D == dtDate || D == dtTime) && Stamps.count(S) != 0) {
    return true;
  }
  return S == dtVariant && (DateKinds.count(D) != 0 || ByteKinds.count(D) != 0);
}

TEST(ConverterMatrix, EveryPairHasBothConverters) {
  std::vector<std::string> Missing;
  for (const auto &P : CommonConverterPairs()) {
    if (P.GetDataConverter == nullptr) {
      Missing.push_back(std::string(KindName(P.SourceType)) + "->" + KindName(P.DestType) + " get");
    }
    if (P.PutDataConverter == nullptr) {
      Missing.push_back(std::string(KindName(P.SourceType)) + "->" + KindName(P.DestType) + " put");
    }
  }
  EXPECT_TRUE(Missing.empty()) << Missing.size() << " missing, first " << Missing.front();
}

TEST(ConverterMatrix, EveryPairConvertsAndRoundTrips) {
  const test::TPinnedUtcOffset Utc(0);
  TStringHeap Heap;
  int RoundTrips = 0;
  for (const auto &P : CommonConverterPairs()) {
    if (P.GetDataConverter == nullptr || P.PutDataConverter == nullptr) {
      continue;  // reported by the test above
    }
    SCOPED_TRACE(testing::Message() << KindName(P.SourceType) << " -> " << KindName(P.DestType));
    TValueCell Stored(P.SourceType, Heap);
    Stored.SetRepresentative();
    const std::string Before = Stored.Canonical();
    TValueCell Mapped(P.DestType, Heap);
    const TConvertStatus Got = Convert(P.GetDataConverter, Stored, Mapped, Heap);
    EXPECT_TRUE(Defined(Got)) << static_cast<int>(Got);
    EXPECT_EQ(Stored.Canonical(), Before) << "the get changed its source";

    // The put direction from a representative value of the mapped kind.
    TValueCell Incoming(P.DestType, Heap);
    Incoming.SetRepresentative();
    TValueCell Field(P.SourceType, Heap);
    const TConvertStatus Put = Convert(P.PutDataConverter, Incoming, Field, Heap);
    EXPECT_TRUE(Defined(Put)) << static_cast<int>(Put);

    if (Got != TConvertStatus::csSuccess || Lossy(P.SourceType, P.DestType)) {
      continue;
    }
    TValueCell Back(P.SourceType, Heap);
    if (Convert(P.PutDataConverter, Mapped, Back, Heap) == TConvertStatus::csSuccess) {
      EXPECT_EQ(Back.Canonical(), Before) << "mapped as " << Mapped.Canonical();
      ++RoundTrips;
    }
  }
  // Every pair whose get succeeds with these values and loses nothing comes back.
  EXPECT_GE(RoundTrips, 585);
}

}  // namespace
}  // namespace qn
