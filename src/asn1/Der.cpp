#include "asn1/Der.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "runtime/DateUtils.h"

namespace qn {

namespace {

// Tag numbers above this are refused: no type the readers know comes near, and the cap
// keeps the base-128 loop inside 32 bits.
constexpr uint32_t MaxTagNumber = 1u << 24;

bool ParseTag(std::span<const uint8_t> Data, TAsn1Tag &Tag, size_t &Used) noexcept {
  if (Data.empty()) {
    return false;
  }
  uint8_t B = Data[0];
  Tag.Class = static_cast<TAsn1Class>(B >> 6);
  Tag.Constructed = (B & 0x20) != 0;
  if ((B & 0x1F) != 0x1F) {
    Tag.Number = B & 0x1F;
    Used = 1;
    return true;
  }
  // High-tag-number form (X.690 8.1.2.4): base 128, no leading 0x80, only for numbers >= 31.
  uint32_t N = 0;
  size_t I = 1;
  for (;; ++I) {
    if (I >= Data.size()) {
      return false;
    }
    uint8_t C = Data[I];
    if (I == 1 && C == 0x80) {
      return false;
    }
    N = (N << 7) | (C & 0x7F);
    if (N > MaxTagNumber) {
      return false;
    }
    if ((C & 0x80) == 0) {
      break;
    }
  }
  if (N < 31) {
    return false;
  }
  Tag.Number = N;
  Used = I + 1;
  return true;
}

int DigitPair(const uint8_t *P) noexcept {
  if (P[0] < '0' || P[0] > '9' || P[1] < '0' || P[1] > '9') {
    return -1;
  }
  return (P[0] - '0') * 10 + (P[1] - '0');
}

bool MakeTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec, TDateTime &Value) noexcept {
  if (Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23 || Min > 59 || Sec > 59 || Year < 1) {
    return false;
  }
  return TryEncodeDateTime(static_cast<Word>(Year), static_cast<Word>(Month), static_cast<Word>(Day),
                           static_cast<Word>(Hour), static_cast<Word>(Min), static_cast<Word>(Sec),
                           static_cast<Word>(MSec), Value);
}

// Decimal text of a big arc: Digits (most significant first) times 128 plus Add.
void DecimalMulAdd(std::string &Digits, unsigned Add) {
  unsigned Carry = Add;
  for (size_t I = Digits.size(); I-- > 0;) {
    unsigned V = static_cast<unsigned>(Digits[I] - '0') * 128 + Carry;
    Digits[I] = static_cast<char>('0' + V % 10);
    Carry = V / 10;
  }
  while (Carry != 0) {
    Digits.insert(Digits.begin(), static_cast<char>('0' + Carry % 10));
    Carry /= 10;
  }
}

bool IsPrintableChar(uint32_t C) noexcept {
  // X.680 41.4, table 10.
  if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9')) {
    return true;
  }
  switch (C) {
    case ' ':
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
      return true;
    default:
      return false;
  }
}

bool CharAllowed(uint32_t Number, uint32_t C) noexcept {
  switch (Number) {
    case asn1::PrintableString:
      return IsPrintableChar(C);
    case asn1::NumericString:
      return (C >= '0' && C <= '9') || C == ' ';
    case asn1::IA5String:
      return C < 0x80;
    case asn1::VisibleString:
      return C >= 0x20 && C < 0x7F;
    case asn1::TeletexString:
    case asn1::VideotexString:
    case asn1::GraphicString:
    case asn1::GeneralString:
      return C < 0x100;
    default:
      return C <= 0x10FFFF && (C < 0xD800 || C > 0xDFFF);
  }
}

void AppendCodePoint(String &Text, uint32_t C) {
  if (C >= 0x10000) {
    C -= 0x10000;
    Text.push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
    Text.push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
  } else {
    Text.push_back(static_cast<char16_t>(C));
  }
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(std::span<const uint8_t> C, String &Text) {
  size_t I = 0;
  while (I < C.size()) {
    uint8_t B = C[I];
    uint32_t Cp;
    size_t N;
    if (B < 0x80) {
      Cp = B;
      N = 0;
    } else if (B >= 0xC2 && B <= 0xDF) {
      Cp = B & 0x1F;
      N = 1;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Cp = B & 0x0F;
      N = 2;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Cp = B & 0x07;
      N = 3;
    } else {
      return false;
    }
    if (N > C.size() - I - 1) {
      return false;
    }
    for (size_t K = 1; K <= N; ++K) {
      uint8_t T = C[I + K];
      if ((T & 0xC0) != 0x80) {
        return false;
      }
      Cp = (Cp << 6) | (T & 0x3F);
    }
    if ((N == 2 && Cp < 0x800) || (N == 3 && (Cp < 0x10000 || Cp > 0x10FFFF)) || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
      return false;
    }
    AppendCodePoint(Text, Cp);
    I += N + 1;
  }
  return true;
}

}  // namespace

bool DerHeader(std::span<const uint8_t> Data, TAsn1Tag &Tag, size_t &HeaderLen, size_t &ContentLen) noexcept {
  size_t Used;
  if (!ParseTag(Data, Tag, Used)) {
    return false;
  }
  if (Used >= Data.size()) {
    return false;
  }
  uint8_t L = Data[Used++];
  size_t Len;
  if (L < 0x80) {
    Len = L;
  } else {
    // 0x80 is the indefinite form (BER only), 0xFF is reserved (X.690 8.1.3.5).
    size_t N = L & 0x7F;
    if (N == 0 || N == 0x7F || N > sizeof(size_t)) {
      return false;
    }
    if (N > Data.size() - Used) {
      return false;
    }
    if (Data[Used] == 0) {
      return false;  // not the minimal number of octets (X.690 10.1)
    }
    Len = 0;
    for (size_t I = 0; I < N; ++I) {
      Len = (Len << 8) | Data[Used + I];
    }
    Used += N;
    if (Len < 0x80) {
      return false;  // the short form was required
    }
  }
  if (Len > Data.size() - Used) {
    return false;
  }
  HeaderLen = Used;
  ContentLen = Len;
  return true;
}

bool TDerReader::PeekTag(TAsn1Tag &Tag) const noexcept {
  size_t Used;
  return ParseTag(FData, Tag, Used);
}

bool TDerReader::Element(TDerElement &Out) noexcept {
  TAsn1Tag Tag;
  size_t HeaderLen;
  size_t ContentLen;
  if (!DerHeader(FData, Tag, HeaderLen, ContentLen)) {
    return false;
  }
  Out.Tag = Tag;
  Out.Encoded = FData.first(HeaderLen + ContentLen);
  Out.Contents = FData.subspan(HeaderLen, ContentLen);
  FData = FData.subspan(HeaderLen + ContentLen);
  return true;
}

bool TDerReader::Expect(TAsn1Tag Tag, TDerElement &Out) noexcept {
  TDerReader Save = *this;
  if (!Element(Out) || !(Out.Tag == Tag)) {
    *this = Save;
    return false;
  }
  return true;
}

bool TDerReader::Expect(TAsn1Tag Tag, TDerReader &Child) noexcept {
  TDerElement E;
  if (!Expect(Tag, E)) {
    return false;
  }
  Child = TDerReader(E.Contents);
  return true;
}

bool TDerReader::Optional(TAsn1Tag Tag, TDerElement &Out, bool &Present) noexcept {
  TAsn1Tag Next;
  if (Empty() || !PeekTag(Next) || !(Next == Tag)) {
    Present = false;
    return Empty() || PeekTag(Next);
  }
  Present = true;
  return Expect(Tag, Out);
}

bool TDerReader::ReadInteger(int64_t &Value) noexcept {
  TDerReader Save = *this;
  TDerElement E;
  if (!Expect(asn1::Universal(asn1::Integer), E) || !DerInteger(E.Contents, Value)) {
    *this = Save;
    return false;
  }
  return true;
}

bool TDerReader::ReadBoolean(bool &Value) noexcept {
  TDerReader Save = *this;
  TDerElement E;
  if (!Expect(asn1::Universal(asn1::Boolean), E) || !DerBoolean(E.Contents, Value)) {
    *this = Save;
    return false;
  }
  return true;
}

bool TDerReader::ReadOID(AnsiString &Text) {
  TDerReader Save = *this;
  TDerElement E;
  if (!Expect(asn1::Universal(asn1::ObjectIdentifier), E) || !DerOIDToText(E.Contents, Text)) {
    *this = Save;
    return false;
  }
  return true;
}

bool TDerReader::ReadOctetString(std::span<const uint8_t> &Value) noexcept {
  TDerElement E;
  if (!Expect(asn1::Universal(asn1::OctetString), E)) {
    return false;
  }
  Value = E.Contents;
  return true;
}

bool DerBoolean(std::span<const uint8_t> C, bool &Value) noexcept {
  // X.690 11.1: FALSE is 0x00 and TRUE 0xFF.
  if (C.size() != 1 || (C[0] != 0x00 && C[0] != 0xFF)) {
    return false;
  }
  Value = C[0] == 0xFF;
  return true;
}

bool DerIntegerValid(std::span<const uint8_t> C) noexcept {
  if (C.empty()) {
    return false;
  }
  // X.690 8.3.2: the first nine bits are neither all zero nor all one.
  if (C.size() > 1 && ((C[0] == 0x00 && (C[1] & 0x80) == 0) || (C[0] == 0xFF && (C[1] & 0x80) != 0))) {
    return false;
  }
  return true;
}

bool DerInteger(std::span<const uint8_t> C, int64_t &Value) noexcept {
  if (!DerIntegerValid(C) || C.size() > 8) {
    return false;
  }
  uint64_t V = (C[0] & 0x80) != 0 ? ~uint64_t{0} : 0;
  for (uint8_t B : C) {
    V = (V << 8) | B;
  }
  Value = static_cast<int64_t>(V);
  return true;
}

bool DerBitString(std::span<const uint8_t> C, uint8_t &UnusedBits, std::span<const uint8_t> &Bits) noexcept {
  if (C.empty() || C[0] > 7 || (C.size() == 1 && C[0] != 0)) {
    return false;
  }
  // X.690 11.2.1: the unused bits are zero.
  if (C.size() > 1 && (C.back() & ((1u << C[0]) - 1)) != 0) {
    return false;
  }
  UnusedBits = C[0];
  Bits = C.subspan(1);
  return true;
}

bool DerNull(std::span<const uint8_t> C) noexcept { return C.empty(); }

bool DerOIDToText(std::span<const uint8_t> C, AnsiString &Text) {
  if (C.empty() || (C.back() & 0x80) != 0) {
    return false;
  }
  AnsiString Out;
  bool First = true;
  size_t I = 0;
  while (I < C.size()) {
    if (C[I] == 0x80) {
      return false;  // a leading zero group (X.690 8.19.2)
    }
    uint64_t V = 0;
    std::string Big;  // decimal digits once the arc leaves 57 bits
    for (;; ++I) {
      uint8_t B = C[I];
      if (Big.empty() && V < (uint64_t{1} << 57)) {
        V = (V << 7) | (B & 0x7F);
      } else {
        if (Big.empty()) {
          Big = std::to_string(V);
        }
        DecimalMulAdd(Big, B & 0x7F);
      }
      if ((B & 0x80) == 0) {
        ++I;
        break;
      }
    }
    if (First) {
      // X.690 8.19.4: the first group joins the first two arcs.
      First = false;
      if (Big.empty() && V < 80) {
        Out += std::to_string(V / 40);
        Out += '.';
        Out += std::to_string(V % 40);
      } else if (Big.empty()) {
        Out += "2.";
        Out += std::to_string(V - 80);
      } else {
        // 2.(V - 80) with V too big for 64 bits: subtract 80 in decimal.
        int Borrow = 80;
        for (size_t K = Big.size(); K-- > 0 && Borrow != 0;) {
          int D = (Big[K] - '0') - Borrow % 10;
          Borrow /= 10;
          if (D < 0) {
            D += 10;
            ++Borrow;
          }
          Big[K] = static_cast<char>('0' + D);
        }
        size_t Nz = Big.find_first_not_of('0');
        Out += "2.";
        Out += Nz == std::string::npos ? "0" : Big.substr(Nz);
      }
    } else {
      Out += '.';
      Out += Big.empty() ? std::to_string(V) : Big;
    }
  }
  Text = std::move(Out);
  return true;
}

bool DerTextToOID(AnsiStringView Text, TBytes &Contents) {
  std::vector<uint64_t> Arcs;
  size_t Pos = 0;
  while (true) {
    size_t Dot = Text.find('.', Pos);
    AnsiStringView Part = Text.substr(Pos, Dot == AnsiStringView::npos ? AnsiStringView::npos : Dot - Pos);
    if (Part.empty() || (Part.size() > 1 && Part[0] == '0')) {
      return false;
    }
    uint64_t V = 0;
    auto [P, Ec] = std::from_chars(Part.data(), Part.data() + Part.size(), V);
    if (Ec != std::errc() || P != Part.data() + Part.size()) {
      return false;
    }
    Arcs.push_back(V);
    if (Dot == AnsiStringView::npos) {
      break;
    }
    Pos = Dot + 1;
  }
  if (Arcs.size() < 2 || Arcs[0] > 2 || (Arcs[0] < 2 && Arcs[1] >= 40) ||
      Arcs[1] > std::numeric_limits<uint64_t>::max() - 80) {
    return false;
  }
  TBytes Out;
  auto Put = [&Out](uint64_t V) {
    uint8_t Tmp[10];
    size_t N = 0;
    do {
      Tmp[N++] = static_cast<uint8_t>(V & 0x7F);
      V >>= 7;
    } while (V != 0);
    while (N-- > 0) {
      Out.push_back(static_cast<uint8_t>(Tmp[N] | (N != 0 ? 0x80 : 0)));
    }
  };
  Put(Arcs[0] * 40 + Arcs[1]);
  for (size_t I = 2; I < Arcs.size(); ++I) {
    Put(Arcs[I]);
  }
  Contents = std::move(Out);
  return true;
}

bool DerUTCTime(std::span<const uint8_t> C, TDateTime &Value) noexcept {
  // DER (X.690 11.8): seconds present, "Z", no fraction.
  if (C.size() != 13 || C[12] != 'Z') {
    return false;
  }
  int F[6];
  for (int I = 0; I < 6; ++I) {
    F[I] = DigitPair(C.data() + 2 * I);
    if (F[I] < 0) {
      return false;
    }
  }
  int Year = F[0] < 50 ? 2000 + F[0] : 1900 + F[0];
  return MakeTime(Year, F[1], F[2], F[3], F[4], F[5], 0, Value);
}

bool DerGeneralizedTime(std::span<const uint8_t> C, TDateTime &Value) noexcept {
  if (C.size() < 15 || C.back() != 'Z') {
    return false;
  }
  int F[7];
  for (int I = 0; I < 7; ++I) {
    F[I] = DigitPair(C.data() + 2 * I);
    if (F[I] < 0) {
      return false;
    }
  }
  int MSec = 0;
  size_t Rest = C.size() - 15;  // between the seconds and "Z"
  if (Rest != 0) {
    // X.690 11.7: a "." decimal fraction without trailing zeros.
    if (Rest < 2 || C[14] != '.' || C[C.size() - 2] == '0') {
      return false;
    }
    int Scale = 100;
    for (size_t I = 15; I < C.size() - 1; ++I) {
      if (C[I] < '0' || C[I] > '9') {
        return false;
      }
      MSec += (C[I] - '0') * Scale;
      Scale /= 10;
    }
  }
  return MakeTime(F[0] * 100 + F[1], F[2], F[3], F[4], F[5], F[6], MSec, Value);
}

bool DerIsStringTag(uint32_t Number) noexcept {
  switch (Number) {
    case asn1::UTF8String:
    case asn1::NumericString:
    case asn1::PrintableString:
    case asn1::TeletexString:
    case asn1::VideotexString:
    case asn1::IA5String:
    case asn1::GraphicString:
    case asn1::VisibleString:
    case asn1::GeneralString:
    case asn1::UniversalString:
    case asn1::BMPString:
      return true;
    default:
      return false;
  }
}

bool DerStringToText(uint32_t Number, std::span<const uint8_t> C, String &Text) {
  String Out;
  switch (Number) {
    case asn1::UTF8String:
      if (!DecodeUtf8(C, Out)) {
        return false;
      }
      break;
    case asn1::BMPString:
      if (C.size() % 2 != 0) {
        return false;
      }
      for (size_t I = 0; I < C.size(); I += 2) {
        uint32_t Cp = (uint32_t{C[I]} << 8) | C[I + 1];
        if (Cp >= 0xD800 && Cp <= 0xDFFF) {
          return false;  // UCS-2 has no surrogates
        }
        Out.push_back(static_cast<char16_t>(Cp));
      }
      break;
    case asn1::UniversalString:
      if (C.size() % 4 != 0) {
        return false;
      }
      for (size_t I = 0; I < C.size(); I += 4) {
        uint32_t Cp = (uint32_t{C[I]} << 24) | (uint32_t{C[I + 1]} << 16) | (uint32_t{C[I + 2]} << 8) | C[I + 3];
        if (!CharAllowed(Number, Cp)) {
          return false;
        }
        AppendCodePoint(Out, Cp);
      }
      break;
    default:
      if (!DerIsStringTag(Number)) {
        return false;
      }
      for (uint8_t B : C) {
        if (!CharAllowed(Number, B)) {
          return false;
        }
        Out.push_back(static_cast<char16_t>(B));
      }
      break;
  }
  Text = std::move(Out);
  return true;
}

bool DerTextToString(uint32_t Number, StringView Text, TBytes &Contents) {
  if (!DerIsStringTag(Number)) {
    return false;
  }
  TBytes Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t Cp = Text[I];
    if (Cp >= 0xD800 && Cp <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      Cp = 0x10000 + ((Cp - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (Cp >= 0xD800 && Cp <= 0xDFFF) {
      return false;
    }
    if (!CharAllowed(Number, Cp)) {
      return false;
    }
    switch (Number) {
      case asn1::UTF8String:
        if (Cp < 0x80) {
          Out.push_back(static_cast<uint8_t>(Cp));
        } else if (Cp < 0x800) {
          Out.push_back(static_cast<uint8_t>(0xC0 | (Cp >> 6)));
          Out.push_back(static_cast<uint8_t>(0x80 | (Cp & 0x3F)));
        } else if (Cp < 0x10000) {
          Out.push_back(static_cast<uint8_t>(0xE0 | (Cp >> 12)));
          Out.push_back(static_cast<uint8_t>(0x80 | ((Cp >> 6) & 0x3F)));
          Out.push_back(static_cast<uint8_t>(0x80 | (Cp & 0x3F)));
        } else {
          Out.push_back(static_cast<uint8_t>(0xF0 | (Cp >> 18)));
          Out.push_back(static_cast<uint8_t>(0x80 | ((Cp >> 12) & 0x3F)));
          Out.push_back(static_cast<uint8_t>(0x80 | ((Cp >> 6) & 0x3F)));
          Out.push_back(static_cast<uint8_t>(0x80 | (Cp & 0x3F)));
        }
        break;
      case asn1::BMPString:
        if (Cp > 0xFFFF) {
          return false;
        }
        Out.push_back(static_cast<uint8_t>(Cp >> 8));
        Out.push_back(static_cast<uint8_t>(Cp));
        break;
      case asn1::UniversalString:
        Out.push_back(static_cast<uint8_t>(Cp >> 24));
        Out.push_back(static_cast<uint8_t>(Cp >> 16));
        Out.push_back(static_cast<uint8_t>(Cp >> 8));
        Out.push_back(static_cast<uint8_t>(Cp));
        break;
      default:
        Out.push_back(static_cast<uint8_t>(Cp));
        break;
    }
  }
  Contents = std::move(Out);
  return true;
}

void TDerWriter::PutTag(TAsn1Tag Tag) {
  uint8_t First = static_cast<uint8_t>((static_cast<uint8_t>(Tag.Class) << 6) | (Tag.Constructed ? 0x20 : 0));
  if (Tag.Number < 31) {
    FOut.push_back(static_cast<uint8_t>(First | Tag.Number));
    return;
  }
  if (Tag.Number > MaxTagNumber) {
    FFailed = true;
    return;
  }
  FOut.push_back(static_cast<uint8_t>(First | 0x1F));
  uint8_t Tmp[5];
  size_t N = 0;
  uint32_t V = Tag.Number;
  do {
    Tmp[N++] = static_cast<uint8_t>(V & 0x7F);
    V >>= 7;
  } while (V != 0);
  while (N-- > 0) {
    FOut.push_back(static_cast<uint8_t>(Tmp[N] | (N != 0 ? 0x80 : 0)));
  }
}

void TDerWriter::PutLength(size_t Len) {
  if (Len < 0x80) {
    FOut.push_back(static_cast<uint8_t>(Len));
    return;
  }
  uint8_t Tmp[sizeof(size_t)];
  size_t N = 0;
  while (Len != 0) {
    Tmp[N++] = static_cast<uint8_t>(Len & 0xFF);
    Len >>= 8;
  }
  FOut.push_back(static_cast<uint8_t>(0x80 | N));
  while (N-- > 0) {
    FOut.push_back(Tmp[N]);
  }
}

void TDerWriter::Begin(TAsn1Tag Tag) {
  Tag.Constructed = true;
  PutTag(Tag);
  FOut.push_back(0);  // the length, widened by End when it needs more octets
  FOpen.push_back(FOut.size());
}

void TDerWriter::End() {
  if (FOpen.empty()) {
    FFailed = true;
    return;
  }
  size_t Start = FOpen.back();
  FOpen.pop_back();
  size_t Len = FOut.size() - Start;
  if (Len < 0x80) {
    FOut[Start - 1] = static_cast<uint8_t>(Len);
    return;
  }
  uint8_t Tmp[sizeof(size_t)];
  size_t N = 0;
  for (size_t L = Len; L != 0; L >>= 8) {
    Tmp[N++] = static_cast<uint8_t>(L & 0xFF);
  }
  FOut[Start - 1] = static_cast<uint8_t>(0x80 | N);
  uint8_t Be[sizeof(size_t)];
  for (size_t I = 0; I < N; ++I) {
    Be[I] = Tmp[N - 1 - I];
  }
  FOut.insert(FOut.begin() + static_cast<std::ptrdiff_t>(Start), Be, Be + N);
}

void TDerWriter::Add(TAsn1Tag Tag, std::span<const uint8_t> Contents) {
  PutTag(Tag);
  PutLength(Contents.size());
  FOut.insert(FOut.end(), Contents.begin(), Contents.end());
}

void TDerWriter::AddEncoded(std::span<const uint8_t> Encoded) {
  TAsn1Tag Tag;
  size_t HeaderLen;
  size_t ContentLen;
  if (!DerHeader(Encoded, Tag, HeaderLen, ContentLen) || HeaderLen + ContentLen != Encoded.size()) {
    FFailed = true;
    return;
  }
  FOut.insert(FOut.end(), Encoded.begin(), Encoded.end());
}

void TDerWriter::AddBoolean(bool Value) {
  uint8_t B = Value ? 0xFF : 0x00;
  Add(asn1::Universal(asn1::Boolean), std::span<const uint8_t>(&B, 1));
}

void TDerWriter::AddInteger(int64_t Value) {
  uint8_t Tmp[8];
  uint64_t V = static_cast<uint64_t>(Value);
  for (int I = 7; I >= 0; --I) {
    Tmp[I] = static_cast<uint8_t>(V & 0xFF);
    V >>= 8;
  }
  size_t Start = 0;
  while (Start < 7 && ((Tmp[Start] == 0x00 && (Tmp[Start + 1] & 0x80) == 0) ||
                       (Tmp[Start] == 0xFF && (Tmp[Start + 1] & 0x80) != 0))) {
    ++Start;
  }
  Add(asn1::Universal(asn1::Integer), std::span<const uint8_t>(Tmp + Start, 8 - Start));
}

void TDerWriter::AddUnsignedInteger(std::span<const uint8_t> Magnitude) {
  size_t Start = 0;
  while (Start < Magnitude.size() && Magnitude[Start] == 0) {
    ++Start;
  }
  TBytes C;
  if (Start == Magnitude.size() || (Magnitude[Start] & 0x80) != 0) {
    C.push_back(0);
  }
  C.insert(C.end(), Magnitude.begin() + static_cast<std::ptrdiff_t>(Start), Magnitude.end());
  Add(asn1::Universal(asn1::Integer), C);
}

void TDerWriter::AddNull() { Add(asn1::Universal(asn1::Null), {}); }

void TDerWriter::AddOID(AnsiStringView Text) {
  TBytes C;
  if (!DerTextToOID(Text, C)) {
    FFailed = true;
    return;
  }
  Add(asn1::Universal(asn1::ObjectIdentifier), C);
}

void TDerWriter::AddOctetString(std::span<const uint8_t> Value) { Add(asn1::Universal(asn1::OctetString), Value); }

void TDerWriter::AddBitString(std::span<const uint8_t> Bits, uint8_t UnusedBits) {
  if (UnusedBits > 7 || (Bits.empty() && UnusedBits != 0) ||
      (!Bits.empty() && (Bits.back() & ((1u << UnusedBits) - 1)) != 0)) {
    FFailed = true;
    return;
  }
  TBytes C;
  C.reserve(Bits.size() + 1);
  C.push_back(UnusedBits);
  C.insert(C.end(), Bits.begin(), Bits.end());
  Add(asn1::Universal(asn1::BitString), C);
}

void TDerWriter::AddString(uint32_t Number, StringView Text) {
  TBytes C;
  if (!DerTextToString(Number, Text, C)) {
    FFailed = true;
    return;
  }
  Add(asn1::Universal(Number), C);
}

void TDerWriter::AddTime(TDateTime Utc) {
  Word Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(Utc, Y, Mo, D, H, Mi, S, Ms);
  if (Y == 0) {
    FFailed = true;
    return;
  }
  char Buf[32];
  int N;
  if (Y >= 1950 && Y <= 2049) {
    N = std::snprintf(Buf, sizeof(Buf), "%02u%02u%02u%02u%02u%02uZ", unsigned(Y % 100), unsigned(Mo), unsigned(D),
                      unsigned(H), unsigned(Mi), unsigned(S));
    Add(asn1::Universal(asn1::UTCTime), std::span<const uint8_t>(reinterpret_cast<uint8_t *>(Buf), size_t(N)));
  } else {
    N = std::snprintf(Buf, sizeof(Buf), "%04u%02u%02u%02u%02u%02uZ", unsigned(Y), unsigned(Mo), unsigned(D),
                      unsigned(H), unsigned(Mi), unsigned(S));
    Add(asn1::Universal(asn1::GeneralizedTime), std::span<const uint8_t>(reinterpret_cast<uint8_t *>(Buf), size_t(N)));
  }
}

bool TDerWriter::Finish(TBytes &Out) {
  if (FFailed || !FOpen.empty()) {
    return false;
  }
  Out = FOut;
  return true;
}

}  // namespace qn
