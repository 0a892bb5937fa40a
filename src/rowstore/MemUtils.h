// Memory, text-buffer and date helpers of the data-access core, and the process-wide
// compressor and decompressor used by compressed blobs.
#pragma once

#include "runtime/DateUtils.h"  // TTimeStamp and TimeStampToDateTime
#include "runtime/System.h"

namespace qn {

// ---- Compression hooks ----------------------------------------------------------------

// TCompressProc: compresses or decompresses SourceLen bytes into Dest, which has DestLen
// bytes of room; DestLen receives the bytes written. Errors are raised.
using TCompressProc = void (*)(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen);

// ZCompress: one zlib stream (RFC 1950) at the default level. Raises ECompressionError
// ("Error" for a zlib failure, "ZLib error: target buffer may be too small").
void ZCompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen);
// ZUncompress: the inverse; raises EDecompressionError with the same texts.
void ZUncompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen);

// The hooks compressed blobs call; the zlib functions from start-up on.
inline TCompressProc CompressProc = &ZCompress;
inline TCompressProc UncompressProc = &ZUncompress;

// CheckCompressionLinked: "Compressor function is not linked" / "Uncompressor function
// is not linked" when a hook is missing.
void CheckCompressionLinked();
void DoCompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen);
void DoUncompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen);

// ---- Buffers and text -----------------------------------------------------------------

// CopyBuffer: copies Count bytes; the areas may overlap.
void CopyBuffer(const void *Source, void *Dest, NativeInt Count) noexcept;
// StrLenW: UTF-16 characters before the terminating zero (Str must not be null).
Integer StrLenW(const WideChar *Str) noexcept;
// RightTrimBuffer: drops trailing zero and blank bytes of the Len bytes at Buf, writes a
// zero byte after the last one kept and returns the new length.
Integer RightTrimBuffer(AnsiChar *Buf, Integer Len) noexcept;
// RightTrimBufferW: the same for UTF-16 characters (Len in characters).
Integer RightTrimBufferW(WideChar *Buf, Integer Len) noexcept;
// RightTrimmedAnsiCopy: the Len bytes at Source (-1: up to the zero byte) without
// trailing zero and blank bytes.
AnsiString RightTrimmedAnsiCopy(const AnsiChar *Source, Integer Len);
// RightTrimmedWideCopy: the same for UTF-16 (Len in characters).
String RightTrimmedWideCopy(const WideChar *Source, Integer Len);

// Text comparison of UTF-16 strings: -1, 0 or 1. Letters compare without regard to
// case first (Unicode simple case folding, independent of the host locale); the case
// comparisons then put a lower-case letter before its upper-case form.
Integer CompareWideStrLen(const WideChar *S1, const WideChar *S2, Integer Len) noexcept;
Integer CompareWideTextLen(const WideChar *S1, const WideChar *S2, Integer Len) noexcept;
Integer CompareWideStr(const WideChar *S1, const WideChar *S2) noexcept;
Integer CompareWideText(const WideChar *S1, const WideChar *S2) noexcept;

// BinToHexA / BinToHexW: two upper-case hexadecimal digits per byte, no terminator.
void BinToHexA(const void *Data, AnsiChar *Buf, Integer Count) noexcept;
void BinToHexW(const void *Data, WideChar *Buf, Integer Count) noexcept;
// HexToBinA / HexToBinW: reads digit pairs until Count bytes are written or a pair holds
// a character outside '0'..'f'; 0-9, A-F, a-f give their values, the other characters
// of that range count as 0. Returns the bytes written.
Integer HexToBinA(const AnsiChar *Text, void *Buf, Integer Count) noexcept;
Integer HexToBinW(const WideChar *Text, void *Buf, Integer Count) noexcept;

// ---- Dates ----------------------------------------------------------------------------

// TryEncodeDateValue: the date-time number of a Gregorian date; false for a year
// outside 1..9999, a month outside 1..12 or a day outside the month.
bool TryEncodeDateValue(Word Year, Word Month, Word Day, TDateTime &Date) noexcept;
// TryEncodeTimeValue: the fraction of a day; false past 23:59:59.999.
bool TryEncodeTimeValue(Word Hour, Word Min, Word Sec, Word MSec, TDateTime &Time) noexcept;

}  // namespace qn
