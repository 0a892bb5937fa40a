#include "runtime/SysUtils.h"

namespace qn {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(String &Out, char32_t C) {
  if (C < 0x10000) {
    Out.push_back(static_cast<char16_t>(C));
  } else {
    C -= 0x10000;
    Out.push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
    Out.push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
  }
}

void AppendUtf8(AnsiString &Out, char32_t C) {
  if (C < 0x80) {
    Out.push_back(static_cast<char>(C));
  } else if (C < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else if (C < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  }
}

}  // namespace

String Utf8ToString(AnsiStringView S) {
  // Unicode "maximal subpart" replacement: each ill-formed subsequence becomes one U+FFFD.
  String Out;
  Out.reserve(S.size());
  const auto *P = reinterpret_cast<const uint8_t *>(S.data());
  size_t N = S.size();
  size_t I = 0;
  while (I < N) {
    uint8_t B = P[I];
    if (B < 0x80) {
      Out.push_back(B);
      ++I;
      continue;
    }
    size_t Len = 0;
    char32_t C = 0;
    uint8_t Lo = 0x80, Hi = 0xBF;  // allowed range of the second byte
    if (B >= 0xC2 && B <= 0xDF) {
      Len = 2, C = B & 0x1F;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Len = 3, C = B & 0x0F;
      Lo = B == 0xE0 ? 0xA0 : 0x80;
      Hi = B == 0xED ? 0x9F : 0xBF;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Len = 4, C = B & 0x07;
      Lo = B == 0xF0 ? 0x90 : 0x80;
      Hi = B == 0xF4 ? 0x8F : 0xBF;
    } else {
      AppendUtf16(Out, kReplacement);
      ++I;
      continue;
    }
    size_t J = 1;
    for (; J < Len && I + J < N; ++J) {
      uint8_t T = P[I + J];
      if (J == 1 ? (T < Lo || T > Hi) : (T & 0xC0) != 0x80) {
        break;
      }
      C = (C << 6) | (T & 0x3F);
    }
    if (J < Len) {
      AppendUtf16(Out, kReplacement);
      I += J;
      continue;
    }
    AppendUtf16(Out, C);
    I += Len;
  }
  return Out;
}

AnsiString StringToUtf8(StringView S) {
  AnsiString Out;
  Out.reserve(S.size());
  size_t N = S.size();
  for (size_t I = 0; I < N; ++I) {
    char32_t C = S[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < N && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (S[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = kReplacement;
    }
    AppendUtf8(Out, C);
  }
  return Out;
}

String AsciiToString(AnsiStringView S) {
  String Out(S.size(), u'\0');
  for (size_t I = 0; I < S.size(); ++I) {
    Out[I] = static_cast<uint8_t>(S[I]);
  }
  return Out;
}

}  // namespace qn
