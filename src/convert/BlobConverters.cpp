// Converters from the large-object kinds: raw bytes (dtBlob), 8-bit text (dtMemo) and
// UTF-16 text (dtWideMemo), each a TBlob referenced from the record's slot. A dtBlob read
// as a fixed-size kind is the value's memory image; text blobs are read as text and then
// treated as text sources are. The targets that need no code-page conversion read only
// the part that fits, so a long value fetched piece by piece is read once.
#include <algorithm>
#include <cstring>

#include "base/SharedObject.h"
#include "convert/ConverterRules.h"
#include "rowstore/Blob.h"
#include "rowstore/StringHeap.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

// Converts a value held in a large object into the destination described by a TConvertInfo, whose
// offsets and lengths serve as both input and output. The converter methods at the end only choose
// a size, a kind or a flag and hand over to the helpers before them. Binary blobs go through a
// memory-image copy, a byte-array writer or a UTF-16 range read, while text blobs are either
// parsed from their text or copied as text. The range readers replace SourceOffset and SourceLen,
// so a helper has to read first and take the remaining length from CI afterwards.
constexpr auto OK = TConvertStatus::csSuccess;
// ReadImage gives this when the blob is neither empty nor exactly as long as the fixed-size kind
// asked for.
constexpr auto BadSize = TConvertStatus::csInvalidBlobValue;

// The protected readers, writers and checks of the converter class.
struct TRules : TConverterRules {
  using TDataConverters::ReadBlobAnsiRange;
  using TDataConverters::ReadBlobAsAnsiString;
  using TDataConverters::ReadBlobAsWideString;
  using TDataConverters::ReadBlobWideRange;
};

// The blob still belongs to the slot: callers borrow the reference, and no converter here releases
// it. An empty slot fails the assertion, whereas a blob of size zero is valid and is handled by
// each caller.
TBlob &BlobOf(const void *Slot) {
  auto *Blob = static_cast<TBlob *>(LoadSlotPointer(Slot));
  QN_ASSERT(Blob != nullptr, u"The slot holds no blob");
  return *Blob;
}

// ---- dtBlob as a memory image -----------------------------------------------------------

// ReadImage: the blob's bytes into the N bytes at Dest. An empty blob gives zeros; a
// blob of another size gives csInvalidBlobValue and, only with Ignore, its first bytes
// (the rest of Dest kept).
TConvertStatus ReadImage(TConvertInfo &CI, void *Dest, Cardinal N) {
  TBlob &Blob = BlobOf(CI.Source);
  const Cardinal S = Blob.GetSize();
  // Emptiness counts as success and is tested before the size check, so an empty blob read as a
  // 4-byte integer gives 0 instead of a size error.
  if (S == 0) {
    std::memset(Dest, 0, N);
    return OK;
  }
  if (S == N) {
    Blob.Read(0, N, Dest);
    return OK;
  }
  // The smaller size protects both ends. With N = 4, a 2-byte blob fills the first 2 bytes of Dest
  // and an 8-byte blob delivers only its first 4.
  if (CI.IgnoreConvertErrors) {
    Blob.Read(0, std::min(S, N), Dest);
  }
  // The mismatch is reported with or without IgnoreConvertErrors; the flag only decides whether
  // bytes were stored, so callers must not take this status to mean that Dest is unchanged.
  return BadSize;
}

TConvertStatus ImageToFixed(TConvertInfo &CI, Cardinal N) { return ReadImage(CI, CI.Dest, N); }

// Goes through a local word so that the stored boolean is normalised: an image holding 1 or 256
// becomes -1, and 0 stays 0. The word starts at zero, so a one-byte blob accepted under
// IgnoreConvertErrors leaves no undefined byte in the test.
TConvertStatus ImageToBool(TConvertInfo &CI) {
  Word Value = 0;
  const TConvertStatus Status = ReadImage(CI, &Value, 2);
  // After a size mismatch without IgnoreConvertErrors nothing was read into Value, so the
  // destination keeps its old content.
  if (Status == OK || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, static_cast<SmallInt>(Value != 0 ? -1 : 0));
  }
  return Status;
}

// The read is evaluated as an argument, so the 4 bytes are already at CI.Dest when the check
// begins, and the check receives the read's status along with them.
TConvertStatus ImageToDayOrTime(TConvertInfo &CI, bool IsDate) {
  return TRules::CheckDayOrTimeImage(CI, ReadImage(CI, CI.Dest, 4), IsDate);
}

// Works like the day and time variant, with an 8-byte image placed in CI.Dest before the check
// runs.
TConvertStatus ImageToDateTime(TConvertInfo &CI) { return TRules::CheckDateTimeImage(CI, ReadImage(CI, CI.Dest, 8)); }

// The image is built in a local and not in the record, so StoreStampImage decides what reaches the
// destination. It also gets the copy's status, since after a size mismatch Work may be only partly
// filled or still in its initial state.
template <class TStamp>
TConvertStatus ImageToStamp(TConvertInfo &CI) {
  TStamp Work{};
  const TConvertStatus Copy = ReadImage(CI, &Work, sizeof(TStamp));
  return TRules::StoreStampImage(CI, Work, Copy);
}

// ---- Raw bytes -----------------------------------------------------------------------

// ToByteKind: the blob's bytes from SourceOffset into a byte-array kind, read straight
// into the destination. The writing rules are those of the byte writers.
TConvertStatus ToByteKind(TConvertInfo &CI, Word DestKind) {
  TBlob &Blob = BlobOf(CI.Source);
  // Becomes negative when SourceOffset lies beyond the end of the blob; Count is raised to 0
  // further down, but SourceLen keeps the negative value.
  CI.SourceLen = static_cast<Integer>(Blob.GetSize()) - CI.SourceOffset;
  CI.DestLen -= CI.DestOffset;  // the room
  TConvertStatus Status = OK;
  Integer Count = CI.SourceLen;
  // For a 10-byte blob with SourceOffset 2, DestLen 6 and DestOffset 1, 8 bytes remain and the
  // room is 5. Without IgnoreConvertErrors the caller gets those two numbers back and nothing is
  // written; with it, 5 bytes are copied and DestLen ends as 6.
  if (CI.SourceLen > CI.DestLen) {
    Status = TConvertStatus::csBinaryTruncated;
    if (!CI.IgnoreConvertErrors) {
      return Status;
    }
    Count = CI.DestLen;
  } else {
    CI.DestLen = Count;
  }
  // Covers an offset past the end as well as a destination without room, either of which would
  // otherwise turn into a huge unsigned length in the read.
  Count = std::max<Integer>(Count, 0);
  // Shared by all the destination layouts, which differ only in where the data starts. A zero
  // count leaves the target bytes alone.
  const auto Read = [&](void *To) {
    if (Count > 0) {
      Blob.Read(static_cast<Cardinal>(CI.SourceOffset), static_cast<Cardinal>(Count), To);
    }
  };
  auto *Dest = static_cast<Byte *>(CI.Dest);
  switch (DestKind) {
    case dtBytes:
      Read(Dest + CI.DestOffset);
      break;
    case dtVarBytes:
      // The length word counts the bytes before DestOffset too, since they are part of the value
      // being assembled. With DestOffset 4 and Count 3 it holds 7, and the new data starts at byte
      // 6, after the 2-byte prefix.
      StoreValue(Dest, static_cast<Word>(Count + CI.DestOffset));
      Read(Dest + 2 + CI.DestOffset);
      break;
    default: {
      // A new heap buffer keeps the old one's first DestOffset data bytes.
      QN_ASSERT(CI.StringHeap != nullptr, u"Assertion failure");
      // Size of the length prefix inside the heap buffer: dtExtVarBytes carries one, dtExtBytes
      // does not. All later positions in both buffers are shifted by it.
      const Integer Word0 = DestKind == dtExtVarBytes ? 2 : 0;
      // The new buffer is allocated while the old one still exists, because the bytes of earlier
      // pieces have to be copied out of it.
      auto *New = static_cast<Byte *>(CI.StringHeap->NewBuf(CI.DestOffset + Count + Word0));
      auto *Old = static_cast<Byte *>(LoadSlotPointer(CI.Dest));
      // A null result skips all copying and is then stored in the slot as it is.
      if (New != nullptr) {
        if (Old != nullptr && CI.DestOffset > 0) {
          std::memcpy(New + Word0, Old + Word0, static_cast<size_t>(CI.DestOffset));
        }
        if (Word0 != 0) {
          StoreValue(New, static_cast<Word>(Count + CI.DestOffset));
        }
        Read(New + Word0 + CI.DestOffset);
      }
      // The slot is redirected before the old buffer is released, so it does not refer to disposed
      // memory.
      StoreSlotPointer(CI.Dest, New);
      CI.StringHeap->DisposeBuf(Old);
      break;
    }
  }
  // Turns DestLen from room into the total length of the value, including the part before
  // DestOffset.
  CI.DestLen = CI.DestOffset + Count;
  return Status;
}

// Takes everything from SourceOffset to the end and replaces the variant's value as a whole, so
// DestOffset, DestLen and the truncation rules play no part. An offset at or beyond the end gives
// an empty array and a SourceLen of 0.
TConvertStatus BlobToByteArray(TConvertInfo &CI) {
  TBlob &Blob = BlobOf(CI.Source);
  const Integer N = std::max<Integer>(static_cast<Integer>(Blob.GetSize()) - CI.SourceOffset, 0);
  TBytes Bytes(static_cast<size_t>(N));
  if (N > 0) {
    Blob.Read(static_cast<Cardinal>(CI.SourceOffset), static_cast<Cardinal>(N), Bytes.data());
  }
  VariantInSlot(CI.Dest).SetValue(Variant(Bytes));
  CI.SourceLen = N;
  return OK;
}

// ---- Text -----------------------------------------------------------------------------

// WriteRange: a text read by a range reader (cut to the room, Remaining units left from
// the requested offset) into a plain or heap text kind. A cut 8-bit text ends on a whole
// UTF-8 character, so the next piece starts on one.
template <class C>
TConvertStatus WriteRange(TConvertInfo &CI, const std::basic_string<C> &Text, TConvertStatus Read, bool Ext) {
  // Relies on the range reader having run just before: SourceLen is now the count left in the
  // blob, which can be larger than Text, and Text itself begins at the requested offset.
  Integer Remaining = CI.SourceLen;
  if (Remaining < 0) {  // an offset beyond the end
    Remaining = 0;
  }
  const Integer Room = CI.DestLen - CI.DestOffset;
  TConvertStatus Status = Read;
  auto Count = static_cast<Integer>(Text.size());
  // The comparison uses what remains in the blob, not the size of Text, because the reader has
  // already cut Text to the room.
  if (Remaining > Room) {
    Status = TConvertStatus::csStringTruncated;
    if (!CI.IgnoreConvertErrors) {
      // A refused cut still tells the caller how much text remains and how much room there was,
      // while the destination stays untouched.
      CI.SourceLen = Remaining;
      CI.DestLen = Room;
      return Status;
    }
    // With room for 4 bytes and the text "abcé", whose last character takes 2 bytes, the cut would
    // fall inside that character, so only 3 bytes are written.
    if constexpr (sizeof(C) == 1) {
      Count = WholeUtf8Count(Text.data(), std::min(Count, Room));
    }
  }
  // The source offset passed on is 0 because Text already starts there. The copier's own status is
  // dropped; the outcome was settled by the comparison with the room.
  if constexpr (sizeof(C) == 1) {
    CopyAnsiText(CI, Text.data(), Count, 0, Ext);
  } else {
    CopyWideText(CI, Text.data(), Count, 0, Ext);
  }
  // Set after the copy so that the caller gets the full remainder, not the number of units
  // written: 10 units left and 4 copied still reports 10.
  CI.SourceLen = Remaining;
  return Status;
}

// Offsets and lengths are bytes here, the same unit the memo is stored in, which is what allows
// reading just the requested range. The reader must finish before WriteRange, which uses the
// SourceLen it sets.
TConvertStatus AnsiRangeToText(TConvertInfo &CI, bool Ext) {
  AnsiString Text;
  const TConvertStatus Read =
      TRules::ReadBlobAnsiRange(CI.Source, CI.SourceOffset, CI.SourceLen, CI.DestOffset, CI.DestLen, Text);
  return WriteRange(CI, Text, Read, Ext);
}

// Offsets and lengths count UTF-16 units, so an odd last byte is left out: a 7-byte blob has 3
// units. MustBeUnicode is false for dtBlob, whose bytes are taken as UTF-16 as they stand, and
// true for dtWideMemo, where the assertion applies.
TConvertStatus WideRangeToText(TConvertInfo &CI, bool Ext, bool MustBeUnicode) {
  String Text;
  const TConvertStatus Read = TRules::ReadBlobWideRange(CI.Source, CI.SourceOffset, CI.SourceLen, CI.DestOffset,
                                                        CI.DestLen, Text, MustBeUnicode);
  return WriteRange(CI, Text, Read, Ext);
}

// The whole text in the other width, written from SourceOffset on.
TConvertStatus WholeWideToText(TConvertInfo &CI, bool Ext) {
  // SourceOffset counts units of the converted text, which do not map directly to byte positions
  // in the memo. The whole text is therefore converted on every call, even when the caller fetches
  // it in pieces.
  String Text;
  TRules::ReadBlobAsWideString(CI.Source, CI.SourceOffset, CI.SourceLen, CI.DestOffset, CI.DestLen, Text, true);
  // The whole-text reader leaves SourceOffset unchanged, so the caller's value is still available
  // here to select the piece.
  return CopyWideText(CI, Text.c_str(), static_cast<Integer>(Text.size()), CI.SourceOffset, Ext);
}

// The mirror case, with SourceOffset counted in 8-bit units after conversion. One UTF-16 unit may
// become several of them, so the position is only known once the text has been converted.
TConvertStatus WholeAnsiToText(TConvertInfo &CI, bool Ext) {
  AnsiString Text;
  TRules::ReadBlobAsAnsiString(CI.Source, CI.SourceOffset, CI.SourceLen, CI.DestOffset, CI.DestLen, Text, true);
  return CopyAnsiText(CI, Text.c_str(), static_cast<Integer>(Text.size()), CI.SourceOffset, Ext);
}

// The text of a memo from SourceOffset to its end; SourceOffset becomes 0 and SourceLen
// what remains.
AnsiString MemoText(TConvertInfo &CI) {
  AnsiString Text;
  // A destination offset of 0 and length of -1 make the room -1, which the range reader takes as
  // no limit. Parsing needs the complete text, whatever the size of the target.
  TRules::ReadBlobAnsiRange(CI.Source, CI.SourceOffset, CI.SourceLen, 0, -1, Text);
  return Text;
}

// Uses the same unlimited range as MemoText, but asserts that the blob is marked as UTF-16. An
// offset beyond the end gives an empty string and leaves SourceLen negative.
String WideMemoText(TConvertInfo &CI) {
  String Text;
  TRules::ReadBlobWideRange(CI.Source, CI.SourceOffset, CI.SourceLen, 0, -1, Text, true);
  return Text;
}

// The parsed targets of a text blob are the first ones, Int8 to SQLTimeStampOffset.
using TTarget = TConvertTarget;

// The table is indexed by the enumerator's value, so its order must follow TConvertTarget exactly;
// inserting a target in one place only would shift every later kind. Enumerators after
// SQLTimeStampOffset have no entry and must not be passed.
constexpr Word KindOf(TTarget T) {
  constexpr Word Kinds[] = {dtInt8,
                            dtUInt8,
                            dtInt16,
                            dtUInt16,
                            dtInt32,
                            dtUInt32,
                            dtInt64,
                            dtUInt64,
                            dtSingle,
                            dtFloat,
                            dtExtended,
                            dtBCD,
                            dtFMTBCD,
                            dtBool,
                            dtDate,
                            dtTime,
                            dtDateTime,
                            dtSQLTimeStamp,
                            dtSQLTimeStampOffset};
  return Kinds[static_cast<size_t>(T)];
}

// ParseText: the rules of the text sources for the target T.
template <class C>
TConvertStatus ParseText(TConvertInfo &CI, TTarget T, std::basic_string_view<C> Text) {
  const Word Kind = KindOf(T);
  // The kind goes along with the text because one parser serves several widths or formats and
  // needs it to choose the stored form.
  switch (T) {
    case TTarget::Single:
    case TTarget::Float:
    case TTarget::Extended:
      return TextToFloat(CI, Kind, Text);
    case TTarget::BCD:
    case TTarget::FMTBCD:
      return TextToBcd(CI, Kind, Text);
    case TTarget::Bool:
      return TextToBool(CI, Text);
    case TTarget::Date:
    case TTarget::Time:
    case TTarget::DateTime:
    case TTarget::SQLTimeStamp:
    case TTarget::SQLTimeStampOffset:
      // The date parser is given UTF-16 here, so 8-bit text is widened first. Scratch is declared
      // outside the call so that it lives until parsing ends.
      if constexpr (sizeof(C) == 1) {
        TWideScratch Scratch;
        return TextToDateKind(CI, Kind, Widen(Text, Scratch));
      } else {
        return TextToDateKind(CI, Kind, Text);
      }
    // Takes the eight integer targets. A new target that is not an integer needs its own case, or
    // its text would be parsed as a whole number.
    default:
      return TextToInteger(CI, Kind, Text);
  }
}

// Text is a named local because ParseText only receives a view of it, which must stay valid for
// the whole parse.
template <TTarget T>
TConvertStatus MemoTo(TConvertInfo &CI) {
  const AnsiString Text = MemoText(CI);
  return ParseText(CI, T, AnsiStringView(Text));
}

// Differs from the memo version in the text's width: date and time targets are parsed directly,
// without widening.
template <TTarget T>
TConvertStatus WideMemoTo(TConvertInfo &CI) {
  const String Text = WideMemoText(CI);
  return ParseText(CI, T, StringView(Text));
}

}  // namespace

// ---- dtBlob ---------------------------------------------------------------------------

TConvertStatus TDataConverters::BlobToInt8(TConvertInfo &CI) { return ImageToFixed(CI, 1); }
// Signed and unsigned kinds of one width share the same copy, since only the bytes are moved and
// no range check applies: the byte FF reads as -1 in one and 255 in the other.
TConvertStatus TDataConverters::BlobToUInt8(TConvertInfo &CI) { return ImageToFixed(CI, 1); }
TConvertStatus TDataConverters::BlobToInt16(TConvertInfo &CI) { return ImageToFixed(CI, 2); }
TConvertStatus TDataConverters::BlobToUInt16(TConvertInfo &CI) { return ImageToFixed(CI, 2); }
TConvertStatus TDataConverters::BlobToInt32(TConvertInfo &CI) { return ImageToFixed(CI, 4); }
TConvertStatus TDataConverters::BlobToUInt32(TConvertInfo &CI) { return ImageToFixed(CI, 4); }
TConvertStatus TDataConverters::BlobToInt64(TConvertInfo &CI) { return ImageToFixed(CI, 8); }
TConvertStatus TDataConverters::BlobToUInt64(TConvertInfo &CI) { return ImageToFixed(CI, 8); }
TConvertStatus TDataConverters::BlobToSingle(TConvertInfo &CI) { return ImageToFixed(CI, 4); }
TConvertStatus TDataConverters::BlobToFloat(TConvertInfo &CI) { return ImageToFixed(CI, 8); }
// The image of an extended value is 8 bytes long, the same as that of a float.
TConvertStatus TDataConverters::BlobToExtended(TConvertInfo &CI) { return ImageToFixed(CI, 8); }
TConvertStatus TDataConverters::BlobToBCD(TConvertInfo &CI) { return ImageToFixed(CI, 8); }
// Needs the complete TBcd structure as its image, unlike dtBCD, which takes 8 bytes.
TConvertStatus TDataConverters::BlobToFMTBCD(TConvertInfo &CI) { return ImageToFixed(CI, sizeof(TBcd)); }
TConvertStatus TDataConverters::BlobToBool(TConvertInfo &CI) { return ImageToBool(CI); }
TConvertStatus TDataConverters::BlobToDate(TConvertInfo &CI) { return ImageToDayOrTime(CI, true); }
TConvertStatus TDataConverters::BlobToTime(TConvertInfo &CI) { return ImageToDayOrTime(CI, false); }
TConvertStatus TDataConverters::BlobToDateTime(TConvertInfo &CI) { return ImageToDateTime(CI); }
TConvertStatus TDataConverters::BlobToSQLTimeStamp(TConvertInfo &CI) { return ImageToStamp<TSQLTimeStamp>(CI); }
TConvertStatus TDataConverters::BlobToSQLTimeStampOffset(TConvertInfo &CI) {
  return ImageToStamp<TSQLTimeStampOffset>(CI);
}
// Only the wide text kinds are served with false for MustBeUnicode, so a blob not marked as UTF-16
// passes the assertion.
TConvertStatus TDataConverters::BlobToWStr(TConvertInfo &CI) { return WideRangeToText(CI, false, false); }
TConvertStatus TDataConverters::BlobToExtWStr(TConvertInfo &CI) { return WideRangeToText(CI, true, false); }
TConvertStatus TDataConverters::BlobToBytes(TConvertInfo &CI) { return ToByteKind(CI, dtBytes); }
TConvertStatus TDataConverters::BlobToVarBytes(TConvertInfo &CI) { return ToByteKind(CI, dtVarBytes); }
TConvertStatus TDataConverters::BlobToExtBytes(TConvertInfo &CI) { return ToByteKind(CI, dtExtBytes); }
TConvertStatus TDataConverters::BlobToExtVarBytes(TConvertInfo &CI) { return ToByteKind(CI, dtExtVarBytes); }
TConvertStatus TDataConverters::BlobToVariant(TConvertInfo &CI) { return BlobToByteArray(CI); }

// ---- dtMemo ---------------------------------------------------------------------------

TConvertStatus TDataConverters::MemoToInt8(TConvertInfo &CI) { return MemoTo<TTarget::Int8>(CI); }
TConvertStatus TDataConverters::MemoToUInt8(TConvertInfo &CI) { return MemoTo<TTarget::UInt8>(CI); }
TConvertStatus TDataConverters::MemoToInt16(TConvertInfo &CI) { return MemoTo<TTarget::Int16>(CI); }
TConvertStatus TDataConverters::MemoToUInt16(TConvertInfo &CI) { return MemoTo<TTarget::UInt16>(CI); }
TConvertStatus TDataConverters::MemoToInt32(TConvertInfo &CI) { return MemoTo<TTarget::Int32>(CI); }
TConvertStatus TDataConverters::MemoToUInt32(TConvertInfo &CI) { return MemoTo<TTarget::UInt32>(CI); }
TConvertStatus TDataConverters::MemoToInt64(TConvertInfo &CI) { return MemoTo<TTarget::Int64>(CI); }
TConvertStatus TDataConverters::MemoToUInt64(TConvertInfo &CI) { return MemoTo<TTarget::UInt64>(CI); }
TConvertStatus TDataConverters::MemoToSingle(TConvertInfo &CI) { return MemoTo<TTarget::Single>(CI); }
TConvertStatus TDataConverters::MemoToFloat(TConvertInfo &CI) { return MemoTo<TTarget::Float>(CI); }
TConvertStatus TDataConverters::MemoToExtended(TConvertInfo &CI) { return MemoTo<TTarget::Extended>(CI); }
TConvertStatus TDataConverters::MemoToBCD(TConvertInfo &CI) { return MemoTo<TTarget::BCD>(CI); }
TConvertStatus TDataConverters::MemoToFMTBCD(TConvertInfo &CI) { return MemoTo<TTarget::FMTBCD>(CI); }
TConvertStatus TDataConverters::MemoToBool(TConvertInfo &CI) { return MemoTo<TTarget::Bool>(CI); }
TConvertStatus TDataConverters::MemoToDate(TConvertInfo &CI) { return MemoTo<TTarget::Date>(CI); }
TConvertStatus TDataConverters::MemoToTime(TConvertInfo &CI) { return MemoTo<TTarget::Time>(CI); }
TConvertStatus TDataConverters::MemoToDateTime(TConvertInfo &CI) { return MemoTo<TTarget::DateTime>(CI); }
TConvertStatus TDataConverters::MemoToSQLTimeStamp(TConvertInfo &CI) { return MemoTo<TTarget::SQLTimeStamp>(CI); }
TConvertStatus TDataConverters::MemoToSQLTimeStampOffset(TConvertInfo &CI) {
  return MemoTo<TTarget::SQLTimeStampOffset>(CI);
}
// The 8-bit targets match the memo's own width and use the range path, while the wide targets
// below need the whole text converted.
TConvertStatus TDataConverters::MemoToAStr(TConvertInfo &CI) { return AnsiRangeToText(CI, false); }
TConvertStatus TDataConverters::MemoToExtAStr(TConvertInfo &CI) { return AnsiRangeToText(CI, true); }
TConvertStatus TDataConverters::MemoToWStr(TConvertInfo &CI) { return WholeWideToText(CI, false); }
TConvertStatus TDataConverters::MemoToExtWStr(TConvertInfo &CI) { return WholeWideToText(CI, true); }

// Delivers the whole memo from its beginning, since the reader disregards offsets and room; it
// sets SourceLen to the full byte count.
TConvertStatus TDataConverters::MemoToVariant(TConvertInfo &CI) {
  AnsiString Text;
  TRules::ReadBlobAsAnsiString(CI.Source, CI.SourceOffset, CI.SourceLen, CI.DestOffset, CI.DestLen, Text, true);
  VariantInSlot(CI.Dest).SetValue(Variant(std::move(Text)));
  return OK;
}

// ---- dtWideMemo -----------------------------------------------------------------------

TConvertStatus TDataConverters::WideMemoToInt8(TConvertInfo &CI) { return WideMemoTo<TTarget::Int8>(CI); }
TConvertStatus TDataConverters::WideMemoToUInt8(TConvertInfo &CI) { return WideMemoTo<TTarget::UInt8>(CI); }
TConvertStatus TDataConverters::WideMemoToInt16(TConvertInfo &CI) { return WideMemoTo<TTarget::Int16>(CI); }
TConvertStatus TDataConverters::WideMemoToUInt16(TConvertInfo &CI) { return WideMemoTo<TTarget::UInt16>(CI); }
TConvertStatus TDataConverters::WideMemoToInt32(TConvertInfo &CI) { return WideMemoTo<TTarget::Int32>(CI); }
TConvertStatus TDataConverters::WideMemoToUInt32(TConvertInfo &CI) { return WideMemoTo<TTarget::UInt32>(CI); }
TConvertStatus TDataConverters::WideMemoToInt64(TConvertInfo &CI) { return WideMemoTo<TTarget::Int64>(CI); }
TConvertStatus TDataConverters::WideMemoToUInt64(TConvertInfo &CI) { return WideMemoTo<TTarget::UInt64>(CI); }
TConvertStatus TDataConverters::WideMemoToSingle(TConvertInfo &CI) { return WideMemoTo<TTarget::Single>(CI); }
TConvertStatus TDataConverters::WideMemoToFloat(TConvertInfo &CI) { return WideMemoTo<TTarget::Float>(CI); }
TConvertStatus TDataConverters::WideMemoToExtended(TConvertInfo &CI) { return WideMemoTo<TTarget::Extended>(CI); }
TConvertStatus TDataConverters::WideMemoToBCD(TConvertInfo &CI) { return WideMemoTo<TTarget::BCD>(CI); }
TConvertStatus TDataConverters::WideMemoToFMTBCD(TConvertInfo &CI) { return WideMemoTo<TTarget::FMTBCD>(CI); }
TConvertStatus TDataConverters::WideMemoToBool(TConvertInfo &CI) { return WideMemoTo<TTarget::Bool>(CI); }
TConvertStatus TDataConverters::WideMemoToDate(TConvertInfo &CI) { return WideMemoTo<TTarget::Date>(CI); }
TConvertStatus TDataConverters::WideMemoToTime(TConvertInfo &CI) { return WideMemoTo<TTarget::Time>(CI); }
TConvertStatus TDataConverters::WideMemoToDateTime(TConvertInfo &CI) { return WideMemoTo<TTarget::DateTime>(CI); }
TConvertStatus TDataConverters::WideMemoToSQLTimeStamp(TConvertInfo &CI) {
  return WideMemoTo<TTarget::SQLTimeStamp>(CI);
}
TConvertStatus TDataConverters::WideMemoToSQLTimeStampOffset(TConvertInfo &CI) {
  return WideMemoTo<TTarget::SQLTimeStampOffset>(CI);
}
// Here the 8-bit targets are the ones needing conversion, so they read the whole text, and the
// wide ones use ranges.
TConvertStatus TDataConverters::WideMemoToAStr(TConvertInfo &CI) { return WholeAnsiToText(CI, false); }
TConvertStatus TDataConverters::WideMemoToExtAStr(TConvertInfo &CI) { return WholeAnsiToText(CI, true); }
TConvertStatus TDataConverters::WideMemoToWStr(TConvertInfo &CI) { return WideRangeToText(CI, false, true); }
TConvertStatus TDataConverters::WideMemoToExtWStr(TConvertInfo &CI) { return WideRangeToText(CI, true, true); }

// Starts at SourceOffset, which the read then resets to 0, and ignores the destination's offset
// and length because the variant is replaced as a whole.
TConvertStatus TDataConverters::WideMemoToVariant(TConvertInfo &CI) {
  const String Text = WideMemoText(CI);
  // Replaces the computed remainder with the number of units actually read, so an offset 2 units
  // past the end reports 0 and not -2.
  CI.SourceLen = static_cast<Integer>(Text.size());
  VariantInSlot(CI.Dest).SetValue(Variant::FromOleStr(Text));
  return OK;
}

}  // namespace qn
