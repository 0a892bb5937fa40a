/*
 * Runs the same raw bytes through four checks in turn and hands back the first broken rule as
 * text, an empty string meaning that none was broken. Each check builds its own objects, so
 * nothing carries over from one to the next. Errors that bad input may cause are caught inside the
 * checks and end them quietly; other exceptions reach the caller. The mask check compares its
 * result with the recursive matcher, but only for short, simple masks.
 */
#include "nvbase/support/NvInputFuzz.h"

#include "nvbase/NvMask.h"
#include "nvbase/NvZCompression.h"

namespace qn::test {

namespace {

// Folds ASCII letters only; other characters must match exactly.
WideChar Up(WideChar C) { return C >= u'a' && C <= u'z' ? static_cast<WideChar>(C - 32) : C; }

std::string CheckDecompress(const uint8_t *Data, size_t Size) {
  TNvZCompression D;
  Integer Offset = 0;
  auto Count = static_cast<Integer>(Size);
  try {
    // Output space is small, so input that expands a lot needs many calls. The step limit bounds
    // the time spent and is not reported as a failure.
    for (int Step = 0; Step < 100000 && Count > 0; ++Step) {
      Byte Out[257];
      Integer OutCount = 257;
      const Integer Before = Count;
      const bool All = D.Decompress(Data, Offset, Count, Out, 0, OutCount);
      // Decompress moves Offset forward and Count down together: with 10 bytes, consuming 4 leaves
      // 4 and 6.
      if (Offset + Count != static_cast<Integer>(Size) || Count < 0 || Count > Before) {
        return "Decompress: offset and count do not add up";
      }
      if (OutCount < 0 || OutCount > 257) {
        return "Decompress: output count out of range";
      }
      if (All != (Count == 0)) {
        return "Decompress: result disagrees with the unconsumed count";
      }
      if (!All && OutCount == 0 && Count == Before) {
        break;  // no progress possible (stream ended with bytes after it)
      }
    }
  } catch (const ENvZLibError &) {
  }
  return {};
}

std::string CheckDecompressToStream(const uint8_t *Data, size_t Size) {
  TNvZCompression D;
  TNvBytesStream Out;
  size_t Fed = 0;
  try {
    D.DecompressToStream(Out, [&](TNvStream &, TBytes &Buffer, Integer Count) {
      // Returns 0 once the data is used up. Buffer must have room for Count bytes.
      const size_t K = std::min(Size - Fed, static_cast<size_t>(Count));
      std::copy(Data + Fed, Data + Fed + K, Buffer.begin());
      Fed += K;
      return static_cast<Integer>(K);
    });
  } catch (const ENvDecompressionError &) {
  }
  return {};
}

std::string CheckLines(const uint8_t *Data, size_t Size) {
  TNvBytesStream S(TBytes(Data, Data + Size));
  TStreamUtils U;
  String Line;
  Int64 Last = -1;
  // Every round but the first must move forward, as Last starts at -1, so Size + 2 rounds are
  // enough.
  for (int I = 0; I <= static_cast<int>(Size) + 1; ++I) {
    const bool Got = U.ReadLine(S, Line, 7);
    // False alone may be an empty line; only at the end of the stream does it finish the check.
    if (!Got && S.Position() >= S.Size()) {
      return {};
    }
    if (S.Position() <= Last) {
      return "ReadLine: no progress";
    }
    Last = S.Position();
    if (Line.find(u'\n') != String::npos || Line.find(u'\r') != String::npos) {
      return "ReadLine: terminator in the line";
    }
  }
  return "ReadLine: more lines than bytes";
}

std::string CheckMask(const uint8_t *Data, size_t Size) {
  const std::string Bytes(reinterpret_cast<const char *>(Data), Size);
  // The first NUL separates mask from text. Without one, all bytes are the mask and the text is
  // empty.
  const size_t Zero = Bytes.find('\0');
  const String Mask = Utf8ToString(Bytes.substr(0, Zero));
  const String Text = Zero == std::string::npos ? String() : Utf8ToString(Bytes.substr(Zero + 1));
  bool Matches = false;
  try {
    Matches = TNvMask(Mask).Matches(Text);
  } catch (const Exception &) {
    return {};
  }
  bool Simple = Mask.size() <= 12 && Text.size() <= 12;  // the reference backtracks fully
  for (WideChar C : Mask) {
    // The reference knows no "[" sets and compares single UTF-16 units, so masks with "[" or
    // surrogates are left out.
    Simple = Simple && C != u'[' && (C < 0xD800 || C > 0xDFFF);
  }
  if (Simple) {
    // "*?" is taken as "*"; the reference gets the same pattern.
    String Plain;
    for (size_t I = 0; I < Mask.size(); ++I) {
      if (Mask[I] == u'?' && !Plain.empty() && Plain.back() == u'*') {
        continue;
      }
      Plain += Mask[I];
    }
    if (ReferenceMaskMatch(Plain, Text) != Matches) {
      return "Matches disagrees with the reference matcher";
    }
  }
  return {};
}

}  // namespace

bool ReferenceMaskMatch(std::u16string_view Mask, std::u16string_view Text) {
  if (Mask.empty()) {
    return Text.empty();
  }
  if (Mask[0] == u'*') {
    // Includes I == Text.size(), so the star may also take the whole rest of the text.
    for (size_t I = 0; I <= Text.size(); ++I) {
      if (ReferenceMaskMatch(Mask.substr(1), Text.substr(I))) {
        return true;
      }
    }
    return false;
  }
  // Must come after the star case, because a star can match empty text.
  if (Text.empty()) {
    return false;
  }
  if (Mask[0] != u'?' && Up(Mask[0]) != Up(Text[0])) {
    return false;
  }
  return ReferenceMaskMatch(Mask.substr(1), Text.substr(1));
}

std::string CheckNvInput(const uint8_t *Data, size_t Size) {
  for (auto Check : {CheckDecompress, CheckDecompressToStream, CheckLines, CheckMask}) {
    std::string Broken = Check(Data, Size);
    if (!Broken.empty()) {
      return Broken;
    }
  }
  return {};
}

}  // namespace qn::test
