// The hexadecimal (E)WKB form of the geometry objects: the writer, the reader and the
// body of each class. Two digits make a byte; 32-bit words and ordinates come least
// significant byte first, the only byte order read ("01").
//
// Every count is checked against the digits after it before a slot is made, and members
// nest no deeper than PgGisMaxNesting, so no input makes the reader allocate more than
// its length or recurse without bound.
#include <algorithm>
#include <cstring>
#include <limits>

#include "gis/PgGisFactory.h"
#include "gis/internal.h"

namespace qn {

using gis::Raise;
using namespace PgGisConst;

namespace {

// Upper case, so written text carries the same form of the type digits that the readers compare
// character by character.
constexpr char16_t HexDigits[] = u"0123456789ABCDEF";
// Two digits for the byte order and eight for the type word; ReadBinary starts looking for an SRID
// or a count at this offset.
constexpr size_t HeaderDigits = 10;  // byte order and type word
constexpr size_t WordDigits = 8;
constexpr size_t OrdinateDigits = 16;
constexpr StringView ByteOrderNdr = u"01";

// Returns -1 for anything that is not a hexadecimal digit, which ReadHexNumber turns into an
// error. Zero could not serve as that mark, since it is a valid digit.
int HexValue(WideChar C) noexcept {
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

// The high half goes first, so 0x2F becomes "2F". Byte order within a word or double is the
// caller's concern.
void AppendByte(String &Out, unsigned Value) {
  Out += HexDigits[(Value >> 4) & 0x0F];
  Out += HexDigits[Value & 0x0F];
}

// AppendWord: Value as 8 digits, least significant byte first.
void AppendWord(String &Out, uint32_t Value) {
  // The shifts run from the low byte up: 4326 is 0x000010E6 and comes out as "E6100000".
  for (int I = 0; I < 4; ++I) {
    AppendByte(Out, (Value >> (8 * I)) & 0xFF);
  }
}

// The bits are taken with memcpy and picked apart by shifts, so the text does not depend on the
// byte order of the machine. 1.0 has the bits 3FF0000000000000: LeastFirst writes
// "000000000000F03F", otherwise "3FF0000000000000".
void AppendDouble(String &Out, double Value, bool LeastFirst) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, &Value, sizeof Bits);
  for (int I = 0; I < 8; ++I) {
    AppendByte(Out, (Bits >> (8 * (LeastFirst ? I : 7 - I))) & 0xFF);
  }
}

// Reverses the four bytes, so 0x01020304 becomes 0x04030201.
constexpr uint32_t Swap32(uint32_t V) noexcept {
  return (V >> 24) | ((V >> 8) & 0xFF00u) | ((V << 8) & 0xFF0000u) | (V << 24);
}

// ReadHexNumber: Digits (at most 8) as one hexadecimal number, most significant digit
// first; a digit of either case. Another character raises SInvalidInteger naming "$" and
// the digits.
uint32_t ReadHexNumber(StringView Digits) {
  uint32_t Value = 0;
  for (const WideChar C : Digits) {
    const int D = HexValue(C);
    if (D < 0) {
      Raise(SysConst::SInvalidInteger, u"$" + String(Digits));
    }
    // Each digit moves the earlier ones up four bits. Eight digits fill the 32 bits; a ninth would
    // push the first one out, hence the limit on Digits.
    Value = (Value << 4) | static_cast<uint32_t>(D);
  }
  return Value;
}

// ReadWord: 8 digits, least significant byte first.
uint32_t ReadWord(StringView Digits) { return Swap32(ReadHexNumber(Digits)); }

// ReadDouble: 16 digits, in either byte order.
double ReadDouble(StringView Digits, bool LeastFirst) {
  // Digits must hold all 16 digits; callers check that first. For "000000000000F03F" read least
  // first, First is 0 and Second is 0x0000F03F. Swapped, Second becomes 0x3FF00000 and forms the
  // high half, which gives 1.0.
  const uint32_t First = ReadHexNumber(Digits.substr(0, 8));
  const uint32_t Second = ReadHexNumber(Digits.substr(8, 8));
  const uint64_t Bits = LeastFirst ? (static_cast<uint64_t>(Swap32(Second)) << 32) | Swap32(First)
                                   : (static_cast<uint64_t>(First) << 32) | Second;
  double Value = 0;
  std::memcpy(&Value, &Bits, sizeof Value);
  return Value;
}

// Text shorter than two digits fails here as well, because the shortened piece cannot equal "01".
// Once this passes, ReadBinary can cut at offset 2.
void CheckByteOrder(StringView Value) {
  if (Value.substr(0, 2) != ByteOrderNdr) {
    Raise(SInvalidValue, Value.substr(0, 2));
  }
}

[[noreturn]] void TooDeep() { throw Exception(Format(STooDeep, {TFormatArg(PgGisMaxNesting)})); }

// MemberDigit: the low digit of a member's type byte, which picks its class.
WideChar MemberDigit(StringView Digits) {
  // The first two digits are the byte order and the next two the low byte of the type, so "0102"
  // gives '2'. The digit before it is left to CheckBinaryType when the member is read.
  if (Digits.size() < 4) {
    Raise(SInvalidLength, Digits);
  }
  return Digits[3];
}

// StripDimension: a keyword without its "Z", "M" or "ZM" suffix.
String StripDimension(String Keyword) {
  // M is tried before Z because "ZM" ends in M: "POLYGONZM" loses the M, then the Z. In the other
  // order the Z would stay behind.
  if (!Keyword.empty() && Keyword.back() == u'M') {
    Keyword.pop_back();
  }
  if (!Keyword.empty() && Keyword.back() == u'Z') {
    Keyword.pop_back();
  }
  return Keyword;
}

}  // namespace

// ---- Single values -----------------------------------------------------------------

String TPgGisCoordinate::AsEWKB() const {
  String Out;
  AppendDouble(Out, AsDouble(), true);
  return Out;
}

// A single value in this form has its most significant byte first, the reverse of AsEWKB. Whole
// geometries are written through AppendOrdinates, which uses the least-first form.
String TPgGisCoordinate::AsWKB() const {
  String Out;
  AppendDouble(Out, AsDouble(), false);
  return Out;
}

// Blank text clears the value. Anything else must be exactly 16 characters, counted untrimmed, so
// ReadDouble always has both halves to cut.
void TPgGisCoordinate::SetAsEWKB(StringView Value) {
  if (TrimView(Value).empty()) {
    Clear();
    return;
  }
  if (Value.size() != OrdinateDigits) {
    Raise(SInvalidLength, Value);
  }
  SetAsDouble(ReadDouble(Value, true));
}

void TPgGisCoordinate::SetAsWKB(StringView Value) {
  if (TrimView(Value).empty()) {
    Clear();
    return;
  }
  if (Value.size() != OrdinateDigits) {
    Raise(SInvalidLength, Value);
  }
  SetAsDouble(ReadDouble(Value, false));
}

String TPgGisSRID::AsEWKB() const {
  String Out;
  AppendWord(Out, FSRID);
  return Out;
}

// The plain number with its most significant digit first: 4326 gives "000010E6", where AsEWKB
// gives "E6100000".
String TPgGisSRID::AsWKB() const { return IntToHex(FSRID, 8); }

void TPgGisSRID::SetAsEWKB(StringView Value) {
  if (Value.size() > WordDigits) {
    Raise(SInvalidLength, Value);
  }
  FSRID = TrimView(Value).empty() ? 0 : Swap32(ReadHexNumber(Value));
}

// Blank text of up to eight characters sets 0, which means no SRID. Fewer than eight digits are
// allowed, as leading zeros do not matter in this order: "10E6" is 4326.
void TPgGisSRID::SetAsWKB(StringView Value) {
  if (Value.size() > WordDigits) {
    Raise(SInvalidLength, Value);
  }
  FSRID = TrimView(Value).empty() ? 0 : ReadHexNumber(Value);
}

// ---- Writing -----------------------------------------------------------------------

String TPgGisBaseGeom::AsBinary() const {
  String Out;
  AppendBinary(Out);
  return Out;
}

// Writes byte order, type, flag, SRID if there is one, count, then body, the order ReadBinary
// expects. Collections call it again for each member, so a member carries a full header of its
// own. A point with SRID 4326 starts "0101000020E6100000".
void TPgGisBaseGeom::AppendBinary(String &Out) const {
  Out += ByteOrderNdr;
  const char16_t *Type = BinaryTypeDigits();
  Out += Type != nullptr ? Type : u"0000";
  // SRID 0 stands for none. The flag digit and the SRID word must follow the same test, or a
  // reader would take the SRID for a count or an ordinate.
  const bool WithSRID = FSRID.AsCardinal() != 0;
  AppendBinaryFlag(Out, WithSRID);
  if (WithSRID) {
    AppendWord(Out, FSRID.AsCardinal());
  }
  AppendBinaryCount(Out);
  AppendBinaryBody(Out);
}

void TPgGisBaseGeom::AppendBinaryFlag(String &Out, bool WithSRID) const {
  // The top byte of the type word: 0x80 Z, 0x40 M, 0x20 an SRID follows.
  unsigned Digit = 0;
  // The mask keeps only the dimension and drops the 4 that marks an SRID while reading; WithSRID
  // alone decides that bit here.
  switch (FFlag & 3) {
    case PgGisFlags::XYZ:
      Digit = 8;
      break;
    case PgGisFlags::XYM:
      Digit = 4;
      break;
    case PgGisFlags::XYZM:
      Digit = 12;
      break;
    default:
      break;
  }
  // The dimension digits 0, 4, 8 and 12 leave the 2 bit clear, so adding sets it: XYZ with an SRID
  // is 8 + 2 = 10, written "00A0".
  if (WithSRID) {
    Digit += 2;
  }
  Out += u"00";
  Out += HexDigits[Digit];
  Out += u'0';
}

void TPgGisBasePoint::AppendOrdinates(String &Out) const {
  for (int I = 0; I < FOrdinates; ++I) {
    // An unset ordinate goes out as the quiet NaN PostGIS writes for an empty point.
    AppendDouble(Out, FCoordinates[I].IsNull() ? std::numeric_limits<double>::quiet_NaN() : FCoordinates[I].AsDouble(),
                 true);
  }
}

void TPgGisBasePoint::AppendBinaryBody(String &Out) const { AppendOrdinates(Out); }

// The number of members as one word; a class with another layout overrides this.
void TPgGisBaseCollection::AppendBinaryCount(String &Out) const {
  AppendWord(Out, static_cast<uint32_t>(FGeoms.size()));
}

void TPgGisBaseCollection::AppendBinaryBody(String &Out) const {
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    Member(I).AppendBinary(Out);
  }
}

// Points of a line are bare ordinates without headers. Their dimension is known only from the flag
// of the line, so the points have to match it.
void TPgGisBaseLine::AppendBinaryBody(String &Out) const {
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    Point(I).AppendOrdinates(Out);
  }
}

// A filled triangle writes two words, ring count and point count: four points give "01000000" then
// "04000000". Without content only the second write happens, and its zero is read back as zero
// rings.
void TPgGisTriangle::AppendBinaryCount(String &Out) const {
  // One ring, unless there is nothing to hold.
  if (!FIsNull && !FIsEmpty) {
    AppendWord(Out, 1);
  }
  TPgGisBaseCollection::AppendBinaryCount(Out);
}

// Unlike the points of a line, each point here has its own header. It is written in place with the
// SRID bit off, so a point's own SRID does not reach the text.
void TPgGisMultiPoint::AppendBinaryBody(String &Out) const {
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    const TPgGisBasePoint &P = Point(I);
    Out += ByteOrderNdr;
    Out += u"0100";
    P.AppendBinaryFlag(Out, false);
    P.AppendOrdinates(Out);
  }
}

// A ring is a point count followed by bare ordinates, with no byte order or type word, so
// AppendBinary cannot be used for it.
void TPgGisPolygon::AppendBinaryBody(String &Out) const {
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    const TPgGisBaseGeom &Ring = Member(I);
    AppendMemberCount(Ring, Out);
    AppendMemberBody(Ring, Out);
  }
}

// ---- Reading: the steps every class shares ---------------------------------------------

void TPgGisBaseGeom::SetAsBinary(StringView Value) {
  // These four fields are put back if reading fails. The previous coordinates or members are not
  // saved, so after an error the object is cleared but keeps its keyword, flag, type and SRID.
  const String Command = FCommand;
  const Word Flag = FFlag;
  const Word Types = FTypes;
  const TPgGisSRID Srid = FSRID;
  ClearContent();
  try {
    ReadWholeBinary(Value);
  } catch (...) {
    // Drops whatever was read before the error. It runs before the fields are restored, so it
    // cannot disturb the restored values.
    ClearContent();
    FCommand = Command;
    FFlag = Flag;
    FTypes = Types;
    FSRID = Srid;
    throw;
  }
}

void TPgGisBaseGeom::ReadWholeBinary(StringView Value) {
  // Exact is true, so digits left after the geometry raise an error. The value stops being null
  // only after the whole text has been read.
  ReadBinary(Value, true, false, 0);
  SetIsNull(false);
}

void TPgGisBaseGeom::ReadHexText(StringView Value) { ReadBinary(Value, true, false, 0); }

// Returns the number of digits left unread, which lets a collection find its next member. Each
// check raises on a short piece before the next cut is made: 2 digits, then 4, then 4. The flag
// comes before the rest because it tells whether an SRID follows and how wide a point is.
size_t TPgGisBaseGeom::ReadBinary(StringView Value, bool Exact, bool ReadCount, int Depth) {
  CheckByteOrder(Value);
  CheckBinaryType(Value.substr(2, 4));
  ReadBinaryFlag(Value.substr(6, 4));
  size_t Pos = HeaderDigits;
  if (FFlag >= 4) {
    const StringView Srid = Value.substr(Pos, WordDigits);
    if (Srid.size() < WordDigits) {
      Raise(SInvalidLength, Srid);
    }
    FSRID.SetAsCardinal(ReadWord(Srid));
    // Taking the 4 off leaves the bare dimension, which MarkMeasureCommand, PointDigits and the
    // point checks compare against.
    FFlag = static_cast<Word>(FFlag - 4);
    Pos += WordDigits;
  } else {
    // Without an SRID in the text, one left from an earlier value must not survive.
    FSRID.SetAsCardinal(0);
  }
  MarkMeasureCommand();
  // ReadBinaryCount raises when fewer than eight digits remain, so moving past the word stays
  // within Value.
  if (ReadCount) {
    ReadBinaryCount(Value.substr(Pos));
    Pos += WordDigits;
  }
  return ReadBinaryBody(Value.substr(Pos), Exact, Depth);
}

void TPgGisBaseGeom::CheckBinaryType(StringView Digits) const {
  if (Digits.size() < 4) {
    Raise(SInvalidLength, Digits);
  }
  // A class that gives no type digits accepts any type. Otherwise only the two digits of the type
  // number are compared; the dimension is the work of ReadBinaryFlag.
  const char16_t *Own = BinaryTypeDigits();
  if (Own != nullptr && (Digits[0] != Own[0] || Digits[1] != Own[1])) {
    if (TypeMismatchIsTypeError()) {
      Raise(SInvalidType);
    }
    Raise(SInvalidValue, Digits);
  }
}

// Digits is the upper half of the type word as written, such as "00A0", where Digits[2] is 'A': Z
// plus an SRID, giving XYZ + 4.
void TPgGisBaseGeom::ReadBinaryFlag(StringView Digits) {
  if (Digits.size() < 4) {
    Raise(SInvalidLength, Digits);
  }
  // The high digit of the type word's top byte; 4 stands for the SRID bit until the SRID
  // is read.
  switch (Digits[2]) {
    case u'0':
      FFlag = PgGisFlags::XY;
      break;
    case u'2':
      FFlag = 4;
      break;
    case u'4':
      FFlag = PgGisFlags::XYM;
      break;
    case u'6':
      FFlag = PgGisFlags::XYM + 4;
      break;
    case u'8':
      FFlag = PgGisFlags::XYZ;
      break;
    case u'A':
      FFlag = PgGisFlags::XYZ + 4;
      break;
    case u'C':
      FFlag = PgGisFlags::XYZM;
      break;
    case u'E':
      FFlag = PgGisFlags::XYZM + 4;
      break;
    default:
      Raise(SInvalidValue, Digits);
  }
}

// For a geometry without members the count word only has to be present; its value is not used.
void TPgGisBaseGeom::ReadBinaryCount(StringView Digits) {
  if (Digits.size() < WordDigits) {
    Raise(SInvalidLength, Digits);
  }
}

size_t TPgGisBaseGeom::ReadBinaryBody(StringView Digits, bool Exact, int Depth) {
  (void)Digits;
  (void)Exact;
  (void)Depth;
  return 0;
}

// Needs FFlag without the SRID mark. Types up to Point4D keep their keyword. For the others an old
// suffix goes first, so "POLYGONZM" becomes "POLYGONM" for XYM data and "POLYGON" for the other
// dimensions.
void TPgGisBaseGeom::MarkMeasureCommand() {
  if (FTypes <= PgGisTypes::Point4D) {
    return;
  }
  // Z and ZM add nothing to the keyword: the ordinates tell them.
  String Keyword = StripDimension(FCommand);
  if (Keyword.empty()) {
    return;
  }
  if (FFlag == PgGisFlags::XYM) {
    Keyword += u'M';
  }
  FCommand = std::move(Keyword);
}

// ---- Reading: points ----------------------------------------------------------------------

void TPgGisPoint3DZ::ReadBinaryFlag(StringView Digits) {
  // The base call raises on fewer than four digits, so it has to come before Digits[2] is looked
  // at.
  TPgGisBasePoint::ReadBinaryFlag(Digits);
  if (Digits[2] != u'8' && Digits[2] != u'A') {
    Raise(SInvalidValue, Digits);
  }
}

void TPgGisPoint3DM::ReadBinaryFlag(StringView Digits) {
  TPgGisBasePoint3D::ReadBinaryFlag(Digits);
  // '4' is M alone and '6' is M with an SRID; both are allowed, since the SRID says nothing about
  // dimension.
  if (Digits[2] != u'4' && Digits[2] != u'6') {
    Raise(SInvalidValue, Digits);
  }
}

void TPgGisPoint4DZM::ReadBinaryFlag(StringView Digits) {
  TPgGisPoint4D::ReadBinaryFlag(Digits);
  if (Digits[2] != u'C' && Digits[2] != u'E') {
    Raise(SInvalidType);
  }
}

// A point inside a line reaches this without a header being read, so the flag checked is then the
// one the new point was built with. After a header, it is the one from the text, and a dimension
// the class cannot hold raises.
size_t TPgGisBasePoint::ReadBinaryBody(StringView Digits, bool Exact, int Depth) {
  (void)Depth;
  // 32 digits for two ordinates, 48 for three, 64 for four.
  const size_t Need = OrdinateDigits * static_cast<size_t>(FOrdinates);
  if (FOrdinates == 2) {
    if (FFlag != PgGisFlags::XY || Digits.size() < Need) {
      Raise(SInvalidValue, Digits);
    }
  } else {
    // Three ordinates can be XYZ or XYM; only the class tells them apart.
    const Word Own = FOrdinates == 4                                         ? PgGisFlags::XYZM
                     : dynamic_cast<const TPgGisPoint3DM *>(this) != nullptr ? PgGisFlags::XYM
                                                                             : PgGisFlags::XYZ;
    if (FFlag != Own) {
      Raise(SInvalidType);
    }
    if (Digits.size() < Need) {
      Raise(SInvalidValue, Digits);
    }
  }
  // All ordinates are decoded before the first is stored, so a bad digit in the last one leaves
  // the coordinates as they were.
  double Values[4] = {};
  for (int I = 0; I < FOrdinates; ++I) {
    Values[I] = ReadDouble(Digits.substr(OrdinateDigits * static_cast<size_t>(I), OrdinateDigits), true);
  }
  for (int I = 0; I < FOrdinates; ++I) {
    FCoordinates[I].Clear();
    FCoordinates[I].SetAsDouble(Values[I]);
  }
  const size_t Left = Digits.size() - Need;
  if (Exact && Left > 0) {
    Raise(FOrdinates == 2 ? SInvalidValue : SInvalidLength, Digits);
  }
  return Left;
}

// ---- Reading: collections -------------------------------------------------------------------

size_t TPgGisBaseCollection::Left(StringView Digits, size_t Used, bool Exact) {
  // Used must not exceed the digits given, as the subtraction is unsigned. With Exact unset the
  // rest is returned for the caller to go on with.
  const size_t Rest = Digits.size() - Used;
  if (Exact && Rest > 0) {
    Raise(SInvalidLength, Digits.substr(Used));
  }
  return Rest;
}

// A collection always has a count, so true is passed on whatever the caller asked for;
// ReadBinaryBody passes false for every member alike. Old members go first, so a failed header
// leaves none of them.
size_t TPgGisBaseCollection::ReadBinary(StringView Value, bool Exact, bool ReadCount, int Depth) {
  (void)ReadCount;
  FGeoms.clear();
  const size_t Rest = TPgGisBaseGeom::ReadBinary(Value, Exact, true, Depth);
  FIsEmpty = FGeoms.empty();
  return Rest;
}

void TPgGisBaseCollection::ReadWholeBinary(StringView Value) {
  ReadBinary(Value, true, true, 0);
  // Nothing but a header and a count stands for no value.
  FIsNull = FGeoms.empty();
  FIsEmpty = FGeoms.empty();
}

void TPgGisBaseCollection::ReadBinaryCount(StringView Digits) { ReadMemberCount(Digits); }

// Separate from ReadBinaryCount so that a triangle can use it for its second word, the point
// count.
void TPgGisBaseCollection::ReadMemberCount(StringView Digits) {
  if (Digits.size() < WordDigits) {
    Raise(SInvalidLength, Digits);
  }
  const uint32_t Count = ReadWord(Digits.substr(0, WordDigits));
  const size_t Available = Digits.size() - WordDigits;
  // Dividing keeps the test free of the overflow that multiplying a large Count could bring. If
  // members took at least 18 digits, 40 available digits would allow 40 / 18 = 2.
  if (Count > Available / MinMemberDigits()) {
    throw Exception(Format(SCountTooLarge, {TFormatArg(Count), TFormatArg(static_cast<Cardinal>(Available))}));
  }
  FGeoms.clear();
  // The slots are made here and filled by ReadBinaryBody, which takes their number as the member
  // count.
  FGeoms.resize(Count);
}

// The default refuses every member; classes that hold members with headers override it.
std::unique_ptr<TPgGisBaseGeom> TPgGisBaseCollection::NewBinaryMember(StringView Digits) const {
  (void)Digits;
  Raise(SInvalidType);
}

size_t TPgGisBaseCollection::ReadBinaryBody(StringView Digits, bool Exact, int Depth) {
  // The outermost collection has depth 0 and each level adds one. An empty collection at the limit
  // still passes, since it goes no deeper.
  if (!FGeoms.empty() && Depth >= PgGisMaxNesting) {
    TooDeep();
  }
  size_t Used = 0;
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    const StringView Rest = Digits.substr(Used);
    std::unique_ptr<TPgGisBaseGeom> Item = NewBinaryMember(Rest);
    const size_t Unread = Item->ReadBinary(Rest, false, false, Depth + 1);
    // A member's SRID is the collection's: one given to a member is dropped, as PostGIS
    // writes none and its text has no place for one.
    Item->SetSRID(TPgGisSRID());
    Item->SetIsNull(false);
    SetGeom(I, *Item);
    // Item and this method share the same end of text, so the unread rest gives the position. Of
    // 100 digits, a first member leaving 58 puts Used at 42; a second leaving 16 puts it at 84.
    Used = Digits.size() - Unread;
  }
  return Left(Digits, Used, Exact);
}

// ---- Reading: lines ---------------------------------------------------------------------------

size_t TPgGisBaseLine::PointDigits() const noexcept {
  switch (FFlag) {
    case PgGisFlags::XYZ:
    case PgGisFlags::XYM:
      return 3 * OrdinateDigits;
    case PgGisFlags::XYZM:
      return 4 * OrdinateDigits;
    default:
      return 2 * OrdinateDigits;
  }
}

std::unique_ptr<TPgGisBasePoint> TPgGisBaseLine::NewBinaryPoint() const {
  switch (FFlag) {
    case PgGisFlags::XYZ:
      return std::make_unique<TPgGisPoint3DZ>();
    case PgGisFlags::XYM:
      return std::make_unique<TPgGisPoint3DM>();
    case PgGisFlags::XYZM:
      return std::make_unique<TPgGisPoint4DZM>();
    default:
      return std::make_unique<TPgGisPoint2D>();
  }
}

size_t TPgGisBaseLine::ReadBinaryPoints(StringView Digits) {
  const size_t Size = PointDigits();
  // ReadMemberCount tested against the smallest member; this tests with the real point width. For
  // XYZ, 100 digits hold 100 / 48 = 2 points. Without it the cuts below could run past the end.
  if (FGeoms.size() > Digits.size() / Size) {
    Raise(SInvalidLength, Digits);
  }
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    std::unique_ptr<TPgGisBasePoint> P = NewBinaryPoint();
    P->ReadBinaryBody(Digits.substr(I * Size, Size), false, 0);
    P->SetIsNull(false);
    SetGeom(I, *P);
  }
  // The digits used, not those left as in ReadBinaryBody; callers turn one into the other with
  // Left.
  return FGeoms.size() * Size;
}

size_t TPgGisBaseLine::ReadBinaryBody(StringView Digits, bool Exact, int Depth) {
  (void)Depth;
  const size_t Used = ReadBinaryPoints(Digits);
  // Runs on the complete set of points, before leftover digits are looked at.
  CheckBinaryPoints();
  return Left(Digits, Used, Exact);
}

void TPgGisTriangle::ReadBinaryCount(StringView Digits) {
  if (Digits.size() < WordDigits) {
    Raise(SInvalidLength, Digits);
  }
  // A triangle is a polygon of one ring, or of none when it is empty.
  FRings = ReadWord(Digits.substr(0, WordDigits));
  if (FRings > 1) {
    Raise(SInvalidValue, Digits.substr(0, WordDigits));
  }
  // The word just read counts rings, not points, so no slots are made yet; ReadBinaryBody makes
  // them from the next word.
  FGeoms.clear();
}

size_t TPgGisTriangle::ReadBinaryBody(StringView Digits, bool Exact, int Depth) {
  (void)Depth;
  // With no ring there is no point count either, so the body takes no digits.
  if (FRings == 0) {
    return Left(Digits, 0, Exact);
  }
  ReadMemberCount(Digits);
  // Four XY points use 8 + 4 * 32 = 136 digits.
  const size_t Used = WordDigits + ReadBinaryPoints(Digits.substr(WordDigits));
  if (!FGeoms.empty()) {
    CheckRead();
  }
  return Left(Digits, Used, Exact);
}

size_t TPgGisMultiPoint::ReadBinaryBody(StringView Digits, bool Exact, int Depth) {
  const size_t Size = MinMemberDigits();
  if (FGeoms.size() > Digits.size() / Size) {
    Raise(SInvalidLength, Digits);
  }
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    std::unique_ptr<TPgGisBasePoint> P = NewBinaryPoint();
    P->ReadBinary(Digits.substr(I * Size, Size), false, false, Depth + 1);
    P->SetIsNull(false);
    SetGeom(I, *P);
  }
  return Left(Digits, FGeoms.size() * Size, Exact);
}

// ---- Reading: the other collections ----------------------------------------------------------

size_t TPgGisPolygon::ReadBinaryBody(StringView Digits, bool Exact, int Depth) {
  if (!FGeoms.empty() && Depth >= PgGisMaxNesting) {
    TooDeep();
  }
  size_t Used = 0;
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    const StringView Rest = Digits.substr(Used);
    TPgGisLinearRing Ring;
    // A ring has no header to read its dimension from, so it takes the polygon's flag. This must
    // come before its points are read, as their width depends on it.
    SetMemberFlag(Ring, FFlag);
    ReadMemberCountWord(Ring, Rest);
    const size_t Unread = ReadMemberBody(Ring, Rest.substr(WordDigits), false, Depth + 1);
    SetMemberNull(Ring, false);
    SetMemberEmpty(Ring, Ring.Count() == 0);
    SetGeom(I, Ring);
    // Unread counts from the same end as Digits, so Used covers the count word too: a ring of four
    // XY points moves it on by 8 + 128 = 136.
    Used = Digits.size() - Unread;
  }
  return Left(Digits, Used, Exact);
}

// The class is fixed, so the digits are not consulted here; the member checks its type itself when
// ReadBinary runs.
std::unique_ptr<TPgGisBaseGeom> TPgGisMultiLine::NewBinaryMember(StringView Digits) const {
  (void)Digits;
  return std::make_unique<TPgGisLineString>();
}

std::unique_ptr<TPgGisBaseGeom> TPgGisPolygonList::NewBinaryMember(StringView Digits) const {
  (void)Digits;
  return std::make_unique<TPgGisPolygon>();
}

std::unique_ptr<TPgGisBaseGeom> TPgGisTIN::NewBinaryMember(StringView Digits) const {
  (void)Digits;
  return std::make_unique<TPgGisTriangle>();
}

// Only line strings and circular strings may form a compound curve: "0102" and "0108" pass, other
// low digits raise.
std::unique_ptr<TPgGisBaseGeom> TPgGisCompoundCurve::NewBinaryMember(StringView Digits) const {
  switch (MemberDigit(Digits)) {
    case u'2':
      return std::make_unique<TPgGisLineString>();
    case u'8':
      return std::make_unique<TPgGisCircularString>();
    default:
      Raise(SInvalidValue, Digits);
  }
}

// Accepts a compound curve as a member as well, which brings one more level of nesting.
std::unique_ptr<TPgGisBaseGeom> TPgGisCurveList::NewBinaryMember(StringView Digits) const {
  switch (MemberDigit(Digits)) {
    case u'2':
      return std::make_unique<TPgGisLineString>();
    case u'8':
      return std::make_unique<TPgGisCircularString>();
    case u'9':
      return std::make_unique<TPgGisCompoundCurve>();
    default:
      Raise(SInvalidValue, Digits);
  }
}

std::unique_ptr<TPgGisBaseGeom> TPgGisMultiSurface::NewBinaryMember(StringView Digits) const {
  switch (MemberDigit(Digits)) {
    case u'3':
      return std::make_unique<TPgGisPolygon>();
    case u'A':
      return std::make_unique<TPgGisCurvePolygon>();
    default:
      Raise(SInvalidValue, Digits);
  }
}

std::unique_ptr<TPgGisBaseGeom> TPgGisCollection::NewBinaryMember(StringView Digits) const {
  Word Types = 0;
  Word Flag = 0;
  String Command;
  // Skips the two byte order digits and passes the type word. Limiting the offset to the size
  // keeps substr from throwing on a short rest, so the length error comes from the called function
  // instead.
  CheckBinaryTypeFlagCommand(Digits.substr(std::min<size_t>(2, Digits.size()), 8), Types, Flag, Command);
  // The SRID bit does not choose the point class.
  return CreateGeometry(Types, static_cast<Word>(Flag & 3));
}

}  // namespace qn
