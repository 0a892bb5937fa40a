/*
 * Turns a text into a reversible printable form and back. The result is a dollar sign, the body, a
 * dollar sign, a form letter, eight hex digits of a hash of the plain text, and a closing dollar
 * sign. ScrambleValue picks form A, a position-dependent substitution, when the characters are all
 * printable ASCII, and otherwise form W, which writes masked UTF-16 units in hex. UnscrambleValue
 * reads the tail first, decodes the body by its letter and accepts the text only if its hash
 * matches. The seeds, tables and mixing steps are part of the format: changing one makes existing
 * values unreadable.
 */
#include "odbc/dsn/ODBCScrambledValue.h"

#include <array>

#include "base/RkFunctions.h"

namespace qn {

namespace {

constexpr Cardinal CheckSeed = 0x5C3A91E7U;
constexpr int PrintableCount = 95;  // U+0020 .. U+007E
constexpr WideChar FirstPrintable = 0x20;
constexpr WideChar LastPrintable = 0x7E;

// Body characters that would need quoting in a connection string, or be trimmed away, are
// written as the escape character followed by a digit. The escape character escapes itself.
constexpr WideChar EscapeChar = u'~';
// The digit after the escape character is the position in this array, so a space is written ~0 and
// the tilde ~8. Reordering changes the meaning of existing values, and one digit leaves room for
// ten entries.
constexpr std::array<WideChar, 9> Escaped = {u' ', u'"', u'\'', u';', u'=', u'{', u'}', u'\\', u'~'};

bool IsPrintable(WideChar C) { return C >= FirstPrintable && C <= LastPrintable; }

int EscapedIndex(WideChar C) {
  for (size_t I = 0; I < Escaped.size(); ++I) {
    if (Escaped[I] == C) {
      return static_cast<int>(I);
    }
  }
  return -1;
}

// The substitution: a fixed permutation of the printable characters, entered at an offset that
// depends on the character's position in the value.
struct TSubstitution {
  // Forward takes a shifted index to its character; Inverse takes a character's offset from U+0020
  // back to that index.
  std::array<WideChar, PrintableCount> Forward{};
  std::array<int, PrintableCount> Inverse{};

  TSubstitution() {
    for (int I = 0; I < PrintableCount; ++I) {
      Forward[static_cast<size_t>(I)] = static_cast<WideChar>(FirstPrintable + I);
    }
    // Fisher-Yates over a fixed linear congruential sequence.
    uint32_t State = 0x2F6B1D45U;
    for (int I = PrintableCount - 1; I > 0; --I) {
      // The arithmetic is unsigned 32-bit and wraps, so each build gets the same permutation.
      State = State * 1664525U + 1013904223U;
      int J = static_cast<int>((State >> 8) % static_cast<uint32_t>(I + 1));
      std::swap(Forward[static_cast<size_t>(I)], Forward[static_cast<size_t>(J)]);
    }
    for (int I = 0; I < PrintableCount; ++I) {
      Inverse[static_cast<size_t>(Forward[static_cast<size_t>(I)] - FirstPrintable)] = I;
    }
  }
};

const TSubstitution &Substitution() {
  static const TSubstitution Table;
  return Table;
}

// Gives a shift from 0 to 94 that depends on the index alone, so the decoder can work it out
// without other data.
int PositionShift(size_t Index) {
  uint32_t X = static_cast<uint32_t>(Index) * 0x9E3779B1U + 0x7F4A7C15U;
  X ^= X >> 15;
  X *= 0x2C1B3C6DU;
  X ^= X >> 12;
  return static_cast<int>(X % PrintableCount);
}

// Used with exclusive or, so the same mask both encodes and decodes. It depends on the check,
// which the decoder must therefore have read already.
uint16_t WideMask(Cardinal Check, size_t Index) {
  return static_cast<uint16_t>((Check ^ (Check >> 16)) + static_cast<uint32_t>(Index) * 0x9E37U);
}

constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

void AppendHexByte(String &S, unsigned B) {
  S += HexDigits[(B >> 4) & 15U];
  S += HexDigits[B & 15U];
}

int HexValue(WideChar C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  return -1;
}

// The caller makes sure that At + 1 is inside S.
bool ReadHexByte(StringView S, size_t At, unsigned &B) {
  int Hi = HexValue(S[At]);
  int Lo = HexValue(S[At + 1]);
  if (Hi < 0 || Lo < 0) {
    return false;
  }
  B = static_cast<unsigned>(Hi * 16 + Lo);
  return true;
}

bool DecodeFormA(StringView Body, String &Plain) {
  const TSubstitution &T = Substitution();
  Plain.clear();
  for (size_t I = 0; I < Body.size(); ++I) {
    WideChar C = Body[I];
    if (!IsPrintable(C)) {
      return false;
    }
    if (C == EscapeChar) {
      if (I + 1 >= Body.size()) {
        return false;
      }
      WideChar D = Body[++I];
      if (D < u'0' || D >= static_cast<WideChar>(u'0' + Escaped.size())) {
        return false;
      }
      C = Escaped[static_cast<size_t>(D - u'0')];
    } else if (EscapedIndex(C) >= 0) {
      return false;  // must have been escaped
    }
    int K = T.Inverse[static_cast<size_t>(C - FirstPrintable)];
    // The position is that of the plain character, since an escape takes two body characters.
    // Adding 95 keeps the sum from going negative: K 5 with shift 90 gives 10, and encoding 10
    // gives (10 + 90) % 95 = 5.
    int Index = (K - PositionShift(Plain.size()) + PrintableCount) % PrintableCount;
    Plain += static_cast<WideChar>(FirstPrintable + Index);
  }
  return true;
}

bool DecodeFormW(StringView Body, Cardinal Check, String &Plain) {
  if (Body.size() % 4 != 0) {
    return false;
  }
  Plain.clear();
  for (size_t I = 0; I < Body.size(); I += 4) {
    unsigned Lo = 0;
    unsigned Hi = 0;
    if (!ReadHexByte(Body, I, Lo) || !ReadHexByte(Body, I + 2, Hi)) {
      return false;
    }
    // Each unit takes four hex digits, low byte first: 0x20AC is written AC20.
    uint16_t Unit = static_cast<uint16_t>(Lo | (Hi << 8));
    Plain += static_cast<WideChar>(Unit ^ WideMask(Check, Plain.size()));
  }
  return true;
}

}  // namespace

String ScrambleValue(StringView Value) {
  Cardinal Check = HashString(Value, CheckSeed);
  bool Ascii = true;
  // An empty text counts as ASCII and yields the 12 fixed characters alone, which UnscrambleValue
  // answers with an empty string.
  for (WideChar C : Value) {
    Ascii = Ascii && IsPrintable(C);
  }
  String Out;
  // The worst case is every character escaped in form A, or four hex digits for each unit in form
  // W.
  Out.reserve(Value.size() * (Ascii ? 2 : 4) + ScrambledValueOverhead);
  Out += u'$';
  if (Ascii) {
    const TSubstitution &T = Substitution();
    for (size_t I = 0; I < Value.size(); ++I) {
      int K = (Value[I] - FirstPrintable + PositionShift(I)) % PrintableCount;
      WideChar C = T.Forward[static_cast<size_t>(K)];
      int E = EscapedIndex(C);
      if (E >= 0) {
        Out += EscapeChar;
        Out += static_cast<WideChar>(u'0' + E);
      } else {
        Out += C;
      }
    }
  } else {
    for (size_t I = 0; I < Value.size(); ++I) {
      uint16_t Unit = static_cast<uint16_t>(Value[I] ^ WideMask(Check, I));
      AppendHexByte(Out, Unit & 0xFFU);
      AppendHexByte(Out, Unit >> 8);
    }
  }
  Out += u'$';
  Out += Ascii ? u'A' : u'W';
  // The check goes out low byte first: 0x12345678 becomes 78563412.
  for (int B = 0; B < 4; ++B) {
    AppendHexByte(Out, (Check >> (8 * B)) & 0xFFU);
  }
  Out += u'$';
  return Out;
}

// An empty result stands for every failure, so callers cannot tell a damaged value from one that
// was never scrambled.
String UnscrambleValue(StringView Value) noexcept {
  try {
    size_t N = Value.size();
    // The length test comes first because the other tests index from the end. The marks are found
    // by position and not by searching, as a form A body may itself contain a dollar sign.
    if (N <= ScrambledValueOverhead || Value[0] != u'$' || Value[N - 1] != u'$' || Value[N - 11] != u'$') {
      return String();
    }
    Cardinal Stored = 0;
    for (int B = 0; B < 4; ++B) {
      unsigned Byte = 0;
      if (!ReadHexByte(Value, N - 9 + static_cast<size_t>(2 * B), Byte)) {
        return String();
      }
      Stored |= static_cast<Cardinal>(Byte) << (8 * B);
    }
    StringView Body = Value.substr(1, N - ScrambledValueOverhead);
    String Plain;
    bool Ok = false;
    switch (Value[N - 10]) {
      case u'A':
        Ok = DecodeFormA(Body, Plain);
        break;
      case u'W':
        Ok = DecodeFormW(Body, Stored, Plain);
        break;
      default:
        return String();
    }
    // The hash also turns away plain text that merely has the right shape.
    if (!Ok || Plain.empty() || HashString(Plain, CheckSeed) != Stored) {
      return String();
    }
    return Plain;
  } catch (...) {
    // Only allocation can fail here; a value that cannot be read is taken as plain.
    return String();
  }
}

}  // namespace qn
