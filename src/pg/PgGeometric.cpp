/*
 * Converts geometric values to and from their text form and copies them between objects. Numbers
 * are written by PgGeometricFloatToStr and read by ReadCoordinate, both with invariant settings,
 * so the process's decimal separator plays no part. The readers scan characters for brackets and
 * commas and convert the slices between them. Points are held through counted references: a points
 * array or circle creates its own, releases them, and copies values into them on Assign rather
 * than sharing them.
 */
#include "pg/PgGeometric.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "runtime/FormatSettings.h"
#include "runtime/ListError.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Blanks around the number are trimmed here, so callers may pass raw slices of the text.
double ReadCoordinate(StringView Text) { return StrToFloat(Trim(Text), TFormatSettings::Invariant()); }

void AppendPoint(String &Out, const TPgPoint &Point) {
  Out.push_back(u'(');
  Out += PgGeometricFloatToStr(Point.X());
  Out.push_back(u',');
  Out += PgGeometricFloatToStr(Point.Y());
  Out.push_back(u')');
}

}  // namespace

// Formats in scientific form first, then places the decimal point by hand. 1234.5 gives the digits
// "12345" and exponent 3, so four digits go before the point.
String PgGeometricFloatToStr(double Value) {
  // Infinities and NaN have no exponent part, which the digit handling below relies on finding.
  if (!std::isfinite(Value)) {
    WideChar Buf[FloatTextMax];
    return String(Buf, FloatToText(Buf, Value, TFormatSettings::Invariant()));
  }
  // Also catches negative zero, which therefore loses its sign.
  if (Value == 0) {
    return u"0";
  }
  char Buf[64];
  // 14 decimals after the leading digit make 15 significant digits; sign, digits and exponent fit
  // easily in 64 characters.
  const auto Res = std::to_chars(Buf, Buf + sizeof(Buf), Value, std::chars_format::scientific, 14);
  const AnsiStringView Text(Buf, static_cast<size_t>(Res.ptr - Buf));
  const size_t EPos = Text.find('e');
  const bool Negative = Text[0] == '-';
  AnsiString Digits;
  for (size_t I = Negative ? 1 : 0; I < EPos; ++I) {
    if (Text[I] != '.') {
      Digits.push_back(Text[I]);
    }
  }
  // Drops padding zeros but keeps at least one digit, since the code below reads Digits[0].
  while (Digits.size() > 1 && Digits.back() == '0') {
    Digits.pop_back();
  }
  const int Exp = std::atoi(AnsiString(Text.substr(EPos + 1)).c_str());
  AnsiString Out = Negative ? "-" : "";
  if (Exp >= -5 && Exp < 15) {
    // The exponent -4 with digits "12" gives "0.", three zeros and "12": 0.00012.
    if (Exp < 0) {
      Out += "0.";
      Out.append(static_cast<size_t>(-Exp - 1), '0');
      Out += Digits;
    } else {
      const size_t IntCount = static_cast<size_t>(Exp) + 1;
      Out += Digits.substr(0, IntCount);
      // Zeros dropped above may belong to the integer part: 1500 leaves "15" with IntCount 4, so
      // two are put back.
      if (Digits.size() < IntCount) {
        Out.append(IntCount - Digits.size(), '0');
      } else if (Digits.size() > IntCount) {
        Out += '.';
        Out += Digits.substr(IntCount);
      }
    }
  } else {
    Out += Digits[0];
    if (Digits.size() > 1) {
      Out += '.';
      Out += Digits.substr(1);
    }
    Out += 'E';
    Out += std::to_string(Exp);
  }
  return AsciiToString(Out);
}

// ---- TPgPoint -----------------------------------------------------------------------------

String TPgPoint::AsString() const {
  String Out;
  AppendPoint(Out, *this);
  return Out;
}

void TPgPoint::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  String Text = Trim(Value);
  if (Text.empty()) {
    throw EConvertError(u"Invalid POINT string");
  }
  if (Text.front() == u'(') {
    if (Text.size() < 2 || Text.back() != u')') {
      throw EConvertError(u"Invalid POINT string");
    }
    // Only the outer pair is removed; the rest is split at its first comma.
    Text = Text.substr(1, Text.size() - 2);
  }
  const size_t Comma = Text.find(u',');
  if (Comma == String::npos) {
    throw EConvertError(u"Invalid POINT string");
  }
  FX = ReadCoordinate(StringView(Text).substr(0, Comma));
  FY = ReadCoordinate(StringView(Text).substr(Comma + 1));
}

// The fields are set directly because SetX and SetY would clear the null flag just taken from the
// source.
void TPgPoint::Assign(const TPgSharedObject &Source) {
  if (const auto *P = dynamic_cast<const TPgPoint *>(&Source)) {
    TPgSharedObject::Assign(Source);
    FX = P->FX;
    FY = P->FY;
  }
}

// ---- TPgPointsArray -----------------------------------------------------------------------

TPgPointsArray::~TPgPointsArray() {
  for (TPgPoint *Point : FPoints) {
    Point->Release();
  }
}

bool TPgPointsArray::IsNull() const {
  for (const TPgPoint *Point : FPoints) {
    if (!Point->IsNull()) {
      return false;
    }
  }
  return true;
}

TPgPoint *TPgPointsArray::GetPoint(Integer Index) const {
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  return FPoints[static_cast<size_t>(Index)];
}

// Shrinking releases points from the end, so a pointer obtained earlier from GetPoint for such an
// index must not be relied on afterwards.
void TPgPointsArray::SetCount(Integer Value) {
  if (Value < 0) {
    RaiseListIndexError(Value);
  }
  const size_t N = static_cast<size_t>(Value);
  while (FPoints.size() > N) {
    FPoints.back()->Release();
    FPoints.pop_back();
  }
  // With the room reserved first, push_back cannot fail on growth and lose a point just created.
  FPoints.reserve(N);
  while (FPoints.size() < N) {
    FPoints.push_back(new TPgPoint());
  }
}

// A figure without points gives just the bracket pair, "()" or "[]".
String TPgPointsArray::AsString() const {
  const bool Closed = IsClosedFigure();
  String Out(1, Closed ? u'(' : u'[');
  for (size_t I = 0; I < FPoints.size(); ++I) {
    if (I > 0) {
      Out.push_back(u',');
    }
    AppendPoint(Out, *FPoints[I]);
  }
  Out.push_back(Closed ? u')' : u']');
  return Out;
}

void TPgPointsArray::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  String Text = Trim(Value);
  if (!Text.empty() && Text.front() == u'[') {
    if (Text.size() < 2 || Text.back() != u']') {
      throw EConvertError(u"Invalid geometric string");
    }
    Text = Text.substr(1, Text.size() - 2);
    SetClosedFigure(false);
  } else {
    SetClosedFigure(true);
  }
  size_t Commas = 0;
  for (WideChar C : Text) {
    Commas += C == u',' ? 1 : 0;
  }
  // "((1,2),(3,4))" has three commas, so (3 + 1) / 2 = 2 points; empty text has none and gives 0.
  // Existing points are reused.
  SetCount(static_cast<Integer>((Commas + 1) / 2));
  size_t Start = 0;
  size_t Index = 0;
  bool IsY = false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const WideChar C = Text[I];
    if (C == u'(') {
      // Nested opening parentheses just move the start forward, so outer and inner ones need no
      // distinction.
      Start = I + 1;
    } else if ((C == u',' || C == u')') && I > Start && Index < FPoints.size()) {
      const double V = ReadCoordinate(StringView(Text).substr(Start, I - Start));
      if (IsY) {
        // Index advances only after Y, so X and Y of one pair reach the same point.
        FPoints[Index++]->SetY(V);
      } else {
        FPoints[Index]->SetX(V);
      }
      IsY = !IsY;
      Start = I + 1;
    }
  }
  // A last number without a closing parenthesis (the form "x1,y1,x2,y2").
  if (Start < Text.size() && Index < FPoints.size()) {
    const StringView Rest = TrimView(StringView(Text).substr(Start));
    if (!Rest.empty() && Rest.find_first_of(u"()") == StringView::npos) {
      const double V = ReadCoordinate(Rest);
      if (IsY) {
        FPoints[Index]->SetY(V);
      } else {
        FPoints[Index]->SetX(V);
      }
    }
  }
}

void TPgPointsArray::Assign(const TPgSharedObject &Source) {
  if (const auto *A = dynamic_cast<const TPgPointsArray *>(&Source)) {
    TPgSharedObject::Assign(Source);
    // Equal counts make the indexing of both arrays below valid.
    SetCount(A->Count());
    for (size_t I = 0; I < FPoints.size(); ++I) {
      FPoints[I]->Assign(*A->FPoints[I]);
    }
  }
}

// ---- TPgCircle ----------------------------------------------------------------------------

TPgCircle::TPgCircle() : FCenter(new TPgPoint()) {}

TPgCircle::~TPgCircle() { FCenter->Release(); }

// A new centre is null, so setting only the radius still leaves the circle null until a centre
// coordinate is set.
bool TPgCircle::IsNull() const { return FIsNull || FCenter->IsNull(); }

String TPgCircle::AsString() const {
  String Out(1, u'<');
  AppendPoint(Out, *FCenter);
  Out.push_back(u',');
  Out += PgGeometricFloatToStr(FRadius);
  Out.push_back(u'>');
  return Out;
}

// In "<(1,2),3>" the first comma ends X = 1, ")" ends Y = 2 and clears Start, the next comma
// starts the radius, and ">" ends it with 3. "((1,2),3)" takes the same path because ")" and ">"
// are treated alike.
void TPgCircle::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  constexpr size_t None = StringView::npos;
  size_t Start = None;
  Integer Ends = 0;  // numbers ended by ">" or ")": the centre's Y, then the radius
  for (size_t I = 0; I < Value.size(); ++I) {
    const WideChar C = Value[I];
    if (C == u'<' || C == u'(') {
      Start = I + 1;
    } else if (C == u',') {
      if (Start != None) {
        FCenter->SetX(ReadCoordinate(Value.substr(Start, I - Start)));
        Start = I + 1;
      } else if (Ends > 0) {
        Start = I + 1;  // the comma between the centre and the radius
      }
    } else if ((C == u'>' || C == u')') && Start != None) {
      const double V = ReadCoordinate(Value.substr(Start, I - Start));
      if (Ends == 0) {
        FCenter->SetY(V);
      } else {
        FRadius = V;
      }
      ++Ends;
      // With no number pending, the following comma can be recognised as the separator before the
      // radius.
      Start = None;
    }
  }
}

void TPgCircle::Assign(const TPgSharedObject &Source) {
  if (const auto *C = dynamic_cast<const TPgCircle *>(&Source)) {
    TPgSharedObject::Assign(Source);
    // The centre is copied in place, so pointers handed out by Center stay valid.
    FCenter->Assign(*C->FCenter);
    FRadius = C->FRadius;
  }
}

// ---- TPgLine ------------------------------------------------------------------------------

String TPgLine::AsString() const {
  String Out(1, u'{');
  Out += PgGeometricFloatToStr(FA);
  Out.push_back(u',');
  Out += PgGeometricFloatToStr(FB);
  Out.push_back(u',');
  Out += PgGeometricFloatToStr(FC);
  Out.push_back(u'}');
  return Out;
}

// In "{1,2,3}" the first separator stores A, the second B, and the closing brace counts as the
// third and stores C.
void TPgLine::SetAsString(StringView Value) {
  TPgSharedObject::SetAsString(Value);
  constexpr size_t None = StringView::npos;
  size_t Start = None;
  Integer Separators = 0;
  for (size_t I = 0; I < Value.size(); ++I) {
    const WideChar Ch = Value[I];
    if (Ch == u'{') {
      Start = I + 1;
    } else if (Ch == u',' || Ch == u'}') {
      ++Separators;
      // Separators past the third are counted but store nothing.
      if (Start != None && Separators <= 3) {
        const double V = ReadCoordinate(Value.substr(Start, I - Start));
        (Separators == 1 ? FA : (Separators == 2 ? FB : FC)) = V;
      }
      Start = I + 1;
    }
  }
}

void TPgLine::Assign(const TPgSharedObject &Source) {
  if (const auto *L = dynamic_cast<const TPgLine *>(&Source)) {
    TPgSharedObject::Assign(Source);
    FA = L->FA;
    FB = L->FB;
    FC = L->FC;
  }
}

}  // namespace qn
