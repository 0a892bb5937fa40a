/*
 * Support code for the converter tests: cells that own heap strings and blobs, a pinned time zone,
 * a lookup from a pair of field kinds to its converter, and a source and runner for text
 * conversions. TTextSource holds one text in the layout its kind calls for. RunTextTarget supplies
 * a matching target, runs the converter and brings the result back as UTF-8 with both lengths, so
 * different target kinds can be compared with each other.
 */
#include "convert/support/ConvertCells.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "convert/ConverterManager.h"
#include "platform/TimeZone.h"
#include "runtime/SysUtils.h"

namespace qn::test {

// The old buffer is released before the copy, so Data must not point into this cell. Size 0 still
// allocates one byte, which keeps an empty value distinct from a slot without a buffer.
void THeapCell::SetBytes(const void *Data, size_t Size) {
  FHeap.DisposeBuf(FCell.Get());
  void *Buf = FHeap.NewBuf(static_cast<Integer>(Size > 0 ? Size : 1));
  if (Size > 0) {
    std::memcpy(Buf, Data, Size);
  }
  FCell.Set(Buf);
}

// A view need not end in a zero, so the text is copied into a string first and its terminator is
// stored with it.
void THeapCell::SetAnsi(AnsiStringView Text) {
  AnsiString Copy(Text);
  SetBytes(Copy.c_str(), Copy.size() + 1);
}

void THeapCell::SetWide(StringView Text) {
  String Copy(Text);
  SetBytes(Copy.c_str(), (Copy.size() + 1) * 2);
}

// Len counts units and must stay within the buffer; pass one more than the text length to see the
// terminator.
String THeapCell::Wide(size_t Len) const {
  String Result(Len, u'\0');
  std::memcpy(Result.data(), Buffer(), Len * 2);
  return Result;
}

AnsiString TBlobCell::Bytes() {
  AnsiString Result(FBlob->Size(), '\0');
  if (!Result.empty()) {
    FBlob->Read(0, static_cast<Cardinal>(Result.size()), Result.data());
  }
  return Result;
}

TPinnedUtcOffset::TPinnedUtcOffset(Integer MinutesEast) {
  TTimeZoneInformation Info;
  // A bias is what must be added to local time to reach UTC, so the sign is turned: -330 minutes
  // east is a bias of 330.
  Info.Bias = -MinutesEast;
  SetTimeZoneProvider(std::make_shared<TFixedTimeZoneProvider>(Info, TTimeZoneId::Standard));
}

// Removes the provider and does not bring back an earlier one, so the lifetimes of two pins should
// not overlap.
TPinnedUtcOffset::~TPinnedUtcOffset() { SetTimeZoneProvider(nullptr); }

// Looks the pair up as given and takes its Get converter, then looks up the swapped pair and takes
// its Put converter. The result is null when neither is registered.
TConvertProcedure ConverterFor(Word Source, Word Dest) {
  static const TConverterManager Manager;
  if (const TOnDemandConverter *C = Manager.DetectOnDemandConverter(Source, Dest)) {
    return C->GetDataConverter();
  }
  if (const TOnDemandConverter *C = Manager.DetectOnDemandConverter(Dest, Source)) {
    return C->PutDataConverter();
  }
  return nullptr;
}

// FLen leaves out the terminator and counts bytes for 8-bit text and units for wide text. The heap
// kinds get a copy with the terminator but without the byte in front: "ab" makes 7 bytes here and
// 6 in the cell.
TTextSource::TTextSource(Word Kind, StringView Text) : FKind(Kind) {
  if (Kind == dtAStr || Kind == dtExtAStr) {
    const AnsiString Ansi = StringToUtf8(Text);
    FLen = static_cast<Integer>(Ansi.size());
    FBytes.assign(Ansi.begin(), Ansi.end());
    FBytes.push_back(0);
  } else {
    FLen = static_cast<Integer>(Text.size());
    FBytes.assign(1 + (Text.size() + 1) * 2, 0);  // one byte in front: unaligned units
    std::memcpy(FBytes.data() + 1, Text.data(), Text.size() * 2);
  }
  if (Kind == dtExtAStr) {
    FCell.SetBytes(FBytes.data(), FBytes.size());
  } else if (Kind == dtExtWStr) {
    FCell.SetBytes(FBytes.data() + 1, FBytes.size() - 1);
  }
}

void *TTextSource::Source() noexcept {
  switch (FKind) {
    case dtAStr:
      return FBytes.data();
    case dtWStr:
      return FBytes.data() + 1;
    default:
      return FCell.Slot();
  }
}

// Info is taken by value, so the caller's copy keeps its lengths and can be used for the next
// target. Dest, DestOffset and StringHeap are replaced here.
TTextResult RunTextTarget(TConvertProcedure Converter, TConvertInfo Info, Word DestKind) {
  constexpr Byte Fill = 0xCC;
  TTextResult R{};
  TStringHeap Heap;
  Info.StringHeap = &Heap;
  Info.DestOffset = 0;
  // Room for DestLen units and the terminator, so a converter that fills the target to its limit
  // still ends within the buffer.
  const size_t Units = Info.DestLen > 0 ? static_cast<size_t>(Info.DestLen) + 1 : 1;
  switch (DestKind) {
    case dtAStr:
    case dtWStr: {
      const size_t Unit = DestKind == dtAStr ? 1 : 2;
      std::vector<Byte> Buffer(Units * Unit + 1, Fill);
      Info.Dest = Buffer.data() + 1;  // unaligned, as in a packed record
      R.Status = Converter(Info);
      // The text runs up to the first zero unit, which must lie within the buffer.
      for (size_t I = 0; I < Units; ++I) {
        const Byte *P = Buffer.data() + 1 + I * Unit;
        if (P[0] == 0 && (Unit == 1 || P[1] == 0)) {
          if (Unit == 1) {
            R.Text = AnsiString(reinterpret_cast<const char *>(Buffer.data() + 1), I);
          } else {
            String W(I, u'\0');
            std::memcpy(W.data(), Buffer.data() + 1, I * 2);
            R.Text = StringToUtf8(W);
          }
          break;
        }
        // The fill byte is still in place, so the search ends and the result text stays empty.
        if (P[0] == Fill) {
          break;  // nothing written
        }
      }
      break;
    }
    case dtExtAStr:
    case dtExtWStr: {
      THeapCell Cell(Heap);
      Info.Dest = Cell.Slot();
      R.Status = Converter(Info);
      if (Cell.Buffer() != nullptr) {
        // Read after the call, when it holds the length of the text written. The terminator is
        // expected right behind it.
        const Integer Len = Info.DestLen;
        if (DestKind == dtExtAStr) {
          R.Text = Cell.Ansi(static_cast<size_t>(Len));
          EXPECT_EQ(Cell.Buffer()[Len], 0) << "terminator";
        } else {
          const String W = Cell.Wide(static_cast<size_t>(Len) + 1);
          EXPECT_EQ(W.back(), u'\0') << "terminator";
          R.Text = StringToUtf8(StringView(W).substr(0, static_cast<size_t>(Len)));
        }
      }
      break;
    }
    default: {
      // Any other kind is run as a blob, created in the text mode that fits the target. The
      // converter must leave that mode as it is.
      TBlobCell Cell(DestKind == dtWideMemo);
      Info.Dest = Cell.Slot();
      R.Status = Converter(Info);
      EXPECT_EQ(Cell.Blob().IsUnicode(), DestKind == dtWideMemo);
      R.Text = DestKind == dtWideMemo ? StringToUtf8(Cell.Blob().AsWideString()) : Cell.Bytes();
      break;
    }
  }
  R.SourceLen = Info.SourceLen;
  R.DestLen = Info.DestLen;
  return R;
}

}  // namespace qn::test
