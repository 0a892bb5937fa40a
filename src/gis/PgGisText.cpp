// The WKT and EWKT text of the geometry objects: the writer, the reader and the body
// grammar of each class.
//
// Reading takes, after an optional "SRID=n;" prefix, the class's keyword (blanks inside
// it are dropped, so "POINT Z" is "POINTZ"; letters in any case) and either the
// bracketed body or a blank and "EMPTY". A text beginning with "(" or a digit 1-9 is a
// body without keyword.
#include "gis/PgGisFactory.h"
#include "gis/internal.h"

namespace qn {

using gis::Raise;
using gis::UpAscii;
using namespace PgGisConst;

namespace {

constexpr StringView NullText = u"[null]";
constexpr StringView EmptyWord = u"EMPTY";

// Builds a member whose text carries no keyword. The parent's reader supplies Flag, Command and
// Types, so that Flag can settle whether a third ordinate is Z or M.
template <typename T>
std::unique_ptr<T> MemberFromText(StringView Value, Word Flag, StringView Command, Word Types) {
  auto Geom = std::make_unique<T>();
  Geom->InitFromText(Value, Flag, Command, Types);
  return Geom;
}

}  // namespace

// ---- Writing ---------------------------------------------------------------------------

String TPgGisBaseGeom::GetAsString() const {
  // A geometry that is both null and empty is written as "[null]"; null without empty has no text
  // form and raises.
  if (IsNull()) {
    if (!IsEmpty()) {
      Raise(SNullValue);
    }
    return String(NullText);
  }
  String Text;
  // An SRID of 0 stands for "no prefix". ExtractSRID keeps the same rule and stores 0 for a text
  // without one.
  if (FSRID.AsCardinal() != 0) {
    Text = u"SRID=" + FSRID.AsString() + u";";
  }
  Text += FCommand;
  if (IsEmpty()) {
    Text += u' ';
    Text += EmptyWord;
  } else {
    Text += u'(';
    Text += GetTextBody();
    Text += u')';
  }
  return Text;
}

String TPgGisBasePoint::GetTextBody() const {
  String Body;
  for (int I = 0; I < FOrdinates; ++I) {
    // An ordinate without a value must raise: left out, it would move the later ones one place
    // forward when the text is read back.
    if (FCoordinates[I].IsEmpty()) {
      Raise(SNullValue);
    }
    if (I > 0) {
      Body += u' ';
    }
    Body += FCoordinates[I].AsString();
  }
  return Body;
}

String TPgGisBaseCollection::Bracketed(const String &Text) { return u"(" + Text + u")"; }

// The default writes a member complete with its own keyword. Classes whose grammar drops the
// keyword for one kind of member override it.
String TPgGisBaseCollection::GetMemberText(const TPgGisBaseGeom &Member) const { return Member.AsString(); }

String TPgGisBaseCollection::GetTextBody() const {
  String Body;
  if (FIsNull) {
    return Body;
  }
  for (size_t I = 0; I < FGeoms.size(); ++I) {
    if (I > 0) {
      Body += u',';
    }
    Body += GetMemberText(Member(I));
  }
  return Body;
}

// Adds the inner pair of brackets; GetAsString adds the outer one, as in "TRIANGLE((0 0,1 0,0 1,0
// 0))". StripCommand of this class takes both off again.
String TPgGisTriangle::GetTextBody() const { return Bracketed(TPgGisBaseLine::GetTextBody()); }

// Line strings go out as bare brackets, the other kinds with their keyword. CompoundMember relies
// on this split when it takes an item starting with "(" for a line string, so change the two
// together.
String TPgGisCompoundCurve::GetMemberText(const TPgGisBaseGeom &Member) const {
  switch (Member.Types()) {
    case PgGisTypes::LineString:
      return Bracketed(MemberBody(Member));
    case PgGisTypes::CircularString:
    case PgGisTypes::LinearRing:
      return Member.AsString();
    default:
      Raise(SInvalidType);
  }
}

String TPgGisCurveList::GetMemberText(const TPgGisBaseGeom &Member) const {
  switch (Member.Types()) {
    case PgGisTypes::LineString:
      return Bracketed(MemberBody(Member));
    case PgGisTypes::CircularString:
    case PgGisTypes::CompoundCurve:
      return Member.AsString();
    default:
      Raise(SInvalidType);
  }
}

// The same scheme for surfaces: the polygon is the kind without a keyword, and SurfaceMember puts
// it back.
String TPgGisMultiSurface::GetMemberText(const TPgGisBaseGeom &Member) const {
  switch (Member.Types()) {
    case PgGisTypes::Polygon:
      return Bracketed(MemberBody(Member));
    case PgGisTypes::CurvePolygon:
      return Member.AsString();
    default:
      Raise(SInvalidType);
  }
}

// ---- Reading: the steps every class shares -----------------------------------------------

void TPgGisBaseGeom::SetAsString(StringView Value) {
  // Kept because a read can fail after changing them: ExtractSRID, for one, stores the SRID before
  // the body is parsed. The old content is not kept, so after an exception the object has its
  // former keyword, flag, types and SRID but no content.
  const String Command = FCommand;
  const Word Flag = FFlag;
  const Word Types = FTypes;
  const TPgGisSRID Srid = FSRID;
  ClearContent();
  try {
    ReadText(Value);
  } catch (...) {
    ClearContent();
    FCommand = Command;
    FFlag = Flag;
    FTypes = Types;
    FSRID = Srid;
    throw;
  }
}

void TPgGisBaseGeom::ReadText(StringView Value) {
  // Tested before any parsing, because a collection reads its members through this same method and
  // the bracket depth bounds that recursion.
  gis::CheckNesting(Value);
  const StringView Text = TrimView(Value);
  if (Text.empty()) {
    Raise(SInvalidLength, Value);
  }
  const WideChar First = Text[0];
  // A leading 0 selects the hex reader, so a bare "0 1" does not arrive as ordinates. Parents
  // therefore hand members over with a bracket in front, or, as for TPgGisLinearRing, to a class
  // that overrides ReadText.
  if (First == u'0') {
    ReadHexText(Value);
  } else if (First == u'(' || (First >= u'1' && First <= u'9')) {
    // Nothing is stripped on this path: SetTextBody gets the brackets as written, and FSRID is not
    // set. Points and lines drop an outer pair themselves.
    SetTextBody(Text);
    SetIsEmpty(false);
  } else {
    const String Data = ExtractSRID(Text);
    bool Empty = false;
    const String Body = StripCommand(Data, Empty);
    // StripCommand has already set the null and empty marks. Going on would parse the word EMPTY
    // as a body and then clear the empty mark.
    if (Empty) {
      return;
    }
    SetTextBody(Body);
    SetIsEmpty(false);
  }
  SetIsNull(false);
}

namespace {

// SridSplit: the text without its "SRID=n;" prefix, and the digits of the prefix; no
// prefix leaves Digits empty.
String SridSplit(StringView Value, String &Digits, bool &HasPrefix) {
  const StringView Text = TrimView(Value);
  HasPrefix = gis::StartsWithText(Text, u"SRID");
  if (!HasPrefix) {
    return String(Text);
  }
  const StringView Rest = TrimView(Text.substr(4));
  const size_t Semicolon = Rest.find(u';');
  // Since Rest must begin with "=", a semicolon is found at 1 or later and the subtraction below
  // cannot wrap. For "SRID=4326;POINT(1 2)" Rest is "=4326;POINT(1 2)", the semicolon is at 5, and
  // the four characters from 1 are "4326".
  if (Rest.empty() || Rest[0] != u'=' || Semicolon == StringView::npos) {
    Raise(SInvalidValue, Value);
  }
  Digits.assign(Rest.substr(1, Semicolon - 1));
  return Trim(Rest.substr(Semicolon + 1));
}

}  // namespace

String TPgGisBaseGeom::ExtractSRID(StringView Value) {
  String Digits;
  bool HasPrefix = false;
  String Rest = SridSplit(Value, Digits, HasPrefix);
  if (HasPrefix) {
    FSRID.SetAsString(Digits);
  } else {
    // Without this an SRID from an earlier value would stay on the new one.
    FSRID.SetAsCardinal(0);
  }
  return Rest;
}

// Lets the collection constructors look at the keyword ahead of the real read. The digits are
// dropped unchecked and FSRID stays as it is, but a prefix without "=" or ";" still raises.
String TPgGisBaseGeom::DeleteStringSRID(StringView Value) {
  String Digits;
  bool HasPrefix = false;
  return SridSplit(Value, Digits, HasPrefix);
}

String TPgGisBaseGeom::StripCommand(StringView Data, bool &Empty) {
  Empty = false;
  // The first bracket decides the form. "GEOMETRYCOLLECTION(POINT EMPTY)" has one, so it is read
  // as a bracketed body although the word EMPTY occurs in it.
  const size_t Open = Data.find(u'(');
  if (Open != StringView::npos) {
    String Written;
    for (const WideChar C : Data.substr(0, Open)) {
      if (!gis::IsBlank(C)) {
        Written += C;
      }
    }
    if (!gis::SameAsciiText(Written, FCommand)) {
      Raise(SInvalidCommand, Data);
    }
    const StringView Bracketed = TrimView(Data.substr(Open));
    // Starts at 1 for the opening bracket, which the loop skips, and must end at 0. A lone "("
    // fails here, so at least two characters are left when the outer pair is cut off.
    int Depth = 1;
    for (const WideChar C : Bracketed.substr(1)) {
      Depth += C == u'(' ? 1 : C == u')' ? -1 : 0;
    }
    if (Depth != 0 || Bracketed.back() != u')') {
      Raise(SBracketCount);
    }
    return String(Bracketed.substr(1, Bracketed.size() - 2));
  }
  // "keyword EMPTY": the keyword (blanks inside it dropped, so "POINT Z EMPTY" is a
  // POINTZ), at least one blank, "EMPTY".
  const StringView Text = TrimView(Data);
  if (UpperCase(Text).find(EmptyWord) == String::npos) {
    Raise(SInvalidValue, Data);
  }
  // In "POINT Z EMPTY", 13 characters long, WordStart is 8, character 7 is the required blank and
  // Written becomes "POINTZ". A WordStart of 0 means that no keyword precedes the word; it is
  // tested first below so that WordStart - 1 cannot wrap.
  const size_t WordStart = Text.size() >= EmptyWord.size() ? Text.size() - EmptyWord.size() : 0;
  String Written;
  for (const WideChar C : Text.substr(0, WordStart)) {
    if (!gis::IsBlank(C)) {
      Written += C;
    }
  }
  if (WordStart == 0 || !gis::IsBlank(Text[WordStart - 1]) || !gis::SameAsciiText(Text.substr(WordStart), EmptyWord) ||
      !gis::SameAsciiText(Written, FCommand)) {
    Raise(SInvalidValue, Data);
  }
  Empty = true;
  FIsNull = false;
  FIsEmpty = true;
  return String(EmptyWord);
}

// ---- Reading: points -----------------------------------------------------------------

namespace {

// PointTexts: the texts of the first N ordinates of a point body ("x y", "x y z", with or
// without brackets; X and Y may also be parted by a comma).
void PointTexts(StringView Body, int N, StringView Keyword, std::vector<String> &Out) {
  StringView Text = TrimView(Body);
  if (Text.size() >= 2 && Text.front() == u'(' && Text.back() == u')') {
    Text = TrimView(Text.substr(1, Text.size() - 2));
  }
  // Two ordinates end the recursion. Too many or too few show up here: "1 2 3 4" read with N = 3
  // gives up "4" and leaves three tokens, which raises.
  if (N == 2) {
    std::vector<String> Tokens = gis::SplitTokens(Text);
    if (Tokens.size() != 2) {
      Raise(SInvalidCommand, Keyword);
    }
    Out.push_back(std::move(Tokens[0]));
    Out.push_back(std::move(Tokens[1]));
    return;
  }
  // The last ordinate follows the last blank; the rest is the body of one fewer.
  size_t Last = Text.size();
  while (Last > 0 && !gis::IsBlank(Text[Last - 1])) {
    --Last;
  }
  // With N = 3, "1,2 3" gives up "3" and recurses on "1,2". The inner call fills Out before this
  // one appends, so the ordinates end up in written order. A text without a blank passes on an
  // empty body, which raises.
  PointTexts(Last == 0 ? StringView() : Text.substr(0, Last - 1), N - 1, Keyword, Out);
  Out.emplace_back(Text.substr(Last));
}

}  // namespace

void TPgGisBasePoint::SetTextBody(StringView Text) {
  std::vector<String> Texts;
  PointTexts(Text, FOrdinates, FCommand, Texts);
  // All ordinates are converted before the first is stored, so a bad one leaves no point with a
  // mix of old and new coordinates. FOrdinates must not exceed the four places here.
  double Values[4] = {};
  for (int I = 0; I < FOrdinates; ++I) {
    Values[I] = gis::ReadOrdinate(Texts[I]);
  }
  for (int I = 0; I < FOrdinates; ++I) {
    FCoordinates[I].Clear();
    FCoordinates[I].SetAsDouble(Values[I]);
  }
}

void TPgGisBasePoint::InitFromText(StringView Value, StringView Command) {
  // The keyword has to be in place before the read, since StripCommand compares the text with
  // FCommand.
  SetCommand(Command);
  SetAsString(Value);
  SetIsNull(false);
}

void TPgGisPoint3DZ::InitFromText(StringView Value, StringView Command) {
  TPgGisBasePoint::InitFromText(Value, Command);
  SetTypes(PgGisTypes::Point3D);
}

void TPgGisPoint3DM::InitFromText(StringView Value, StringView Command) {
  // Types and flag are set only once the read has succeeded; an exception passes them by.
  TPgGisBasePoint::InitFromText(Value, Command);
  SetTypes(PgGisTypes::Point3DM);
  SetFlag(PgGisFlags::XYM);
}

void TPgGisPoint4DZM::InitFromText(StringView Value, StringView Command) {
  TPgGisBasePoint::InitFromText(Value, Command);
  SetTypes(PgGisTypes::Point4D);
  SetFlag(PgGisFlags::XYZM);
}

// ---- Reading: collection constructors ----------------------------------------------------

void TPgGisBaseCollection::CheckCommandPrefix(StringView Text) const {
  // Only a prefix is compared, because FCommand does not have its dimension letters yet.
  // StripCommand compares the whole keyword later.
  if (!gis::StartsWithText(DeleteStringSRID(Text), FCommand)) {
    Raise(SInvalidCommand, Text);
  }
}

void TPgGisBaseCollection::ReadDimensionSuffix(StringView Text) {
  const String Keyless = DeleteStringSRID(Text);
  // For "MULTIPOINT ZM(1 2 3 4)" Rest is "ZM(1 2 3 4)" and FCommand grows to "MULTIPOINTZM", which
  // is what StripCommand finds once it has dropped the blanks. The caller must start from the bare
  // keyword, or the letters would be added twice.
  const StringView Rest = TrimView(StringView(Keyless).substr(std::min(FCommand.size(), Keyless.size())));
  if (Rest.empty()) {
    return;
  }
  const WideChar First = UpAscii(Rest[0]);
  if (First == u'M') {
    FFlag = PgGisFlags::XYM;
    // "ZM" has to be tried before "Z", which would match it as well and lose the M.
    FCommand += u"M";
  } else if (First == u'Z' && Rest.size() > 1 && UpAscii(Rest[1]) == u'M') {
    FFlag = PgGisFlags::XYZM;
    FCommand += u"ZM";
  } else if (First == u'Z') {
    FFlag = PgGisFlags::XYZ;
    FCommand += u"Z";
  }
}

void TPgGisBaseCollection::InitFromText(StringView Value) {
  ClearContent();
  String Text(TrimView(Value));
  if (Text.size() > 1) {
    // Putting the keyword in front sends a bracketed text through StripCommand and its bracket
    // count instead of the path for bare bodies. A text starting with 0 is hex and has no keyword
    // to check.
    if (Text[0] == u'(') {
      Text = FCommand + Text;
    }
    if (Text[0] != u'0') {
      CheckCommandPrefix(Text);
      ReadDimensionSuffix(Text);
    }
  }
  SetAsString(Text);
  if (FGeoms.empty() && !FIsEmpty) {
    FIsNull = true;
  }
}

void TPgGisBaseCollection::InitFromText(StringView Value, Word Flag, StringView Command, Word Types) {
  ClearContent();
  // Set before the read, which depends on them: FCommand for the keyword check, FFlag for telling
  // M from Z.
  FFlag = Flag;
  FTypes = Types;
  FCommand = String(Command);
  SetAsString(Value);
  if (FGeoms.empty() && !FIsEmpty) {
    FIsNull = true;
  }
}

void TPgGisPolygon::InitFromText(StringView Value, Word Flag, StringView Command, Word Types) {
  TPgGisBaseCollection::InitFromText(Value, Flag, Command, Types);
  if (FCommand != Command) {
    Raise(SInvalidCommand, Command);
  }
}

void TPgGisLinearRing::InitFromText(StringView Value) {
  if (TrimView(Value).empty()) {
    ClearContent();
    return;
  }
  TPgGisBaseLine::InitFromText(Value);
}

void TPgGisLinearRing::InitFromText(StringView Value, Word Flag, StringView Command, Word Types) {
  // A blank ring is accepted and becomes a cleared XY ring whatever Flag says; reading it would
  // raise in ReadPoints.
  if (TrimView(Value).empty()) {
    ClearContent();
    SetFlag(PgGisFlags::XY);
    SetCommand(u"");
    SetTypes(PgGisTypes::LinearRing);
    return;
  }
  TPgGisBaseLine::InitFromText(Value, Flag, Command, Types);
}

// ---- Reading: lines -------------------------------------------------------------------

void TPgGisBaseLine::ReadPoints(StringView Text) {
  StringView Body = TrimView(Text);
  if (!Body.empty() && Body[0] == u'(') {
    Body = TrimView(Body.size() >= 2 ? Body.substr(1, Body.size() - 2) : StringView());
  }
  if (Body.empty()) {
    Raise(SInvalidValue, Text);
  }
  size_t Index = 0;
  size_t Start = 0;
  while (true) {
    const size_t Comma = Body.find(u',', Start);
    const StringView Item = Body.substr(Start, Comma == StringView::npos ? StringView::npos : Comma - Start);
    // A comma at the end or two in a row give an empty item, which has no tokens and raises in
    // AddMemberText.
    AddMemberText(TrimView(Item), Index++);
    if (Comma == StringView::npos) {
      break;
    }
    Start = Comma + 1;
  }
}

void TPgGisBaseLine::SetTextBody(StringView Text) {
  ReadPoints(Text);
  FIsNull = false;
  FIsEmpty = false;
  // Runs last because the class rules, such as closure or the number of points, need the full
  // list. If it raises, SetAsString clears the points again.
  CheckRead();
}

void TPgGisBaseLine::AddMemberText(StringView Text, size_t Index) {
  const std::vector<String> Tokens = gis::SplitTokens(TrimView(Text));
  double V[4] = {};
  for (size_t I = 0; I < Tokens.size(); ++I) {
    const double Value = gis::ReadOrdinate(Tokens[I]);
    // Tokens past the fourth are still converted but not stored. A text with five numbers thus
    // reaches the switch and raises there for its count.
    if (I < 4) {
      V[I] = Value;
    }
  }
  std::unique_ptr<TPgGisBasePoint> Point;
  switch (Tokens.size()) {
    case 2:
      Point = std::make_unique<TPgGisPoint2D>(V[0], V[1], u"POINT");
      break;
    case 3:
      // Three ordinates alone do not tell Z from M, so "1 2 3" is a Z point unless FFlag already
      // says XYM, for example from the "M" of the keyword.
      if (FFlag == PgGisFlags::XYM) {
        Point = std::make_unique<TPgGisPoint3DM>(V[0], V[1], V[2]);
      } else {
        Point = std::make_unique<TPgGisPoint3DZ>(V[0], V[1], V[2]);
      }
      break;
    case 4:
      Point = std::make_unique<TPgGisPoint4DZM>(V[0], V[1], V[2], V[3]);
      break;
    default:
      Raise(SInvalidCommand, FCommand);
  }
  if (Index == 0) {
    TakeFlagOf(*Point);
  }
  AppendGeom(*Point);
}

// Accepts 3, 5, 7 and so on: the first arc takes three points, and each further one starts at the
// last point and adds two.
void TPgGisCircularString::CheckRead() const {
  if (FGeoms.size() % 2 == 0 || FGeoms.size() == 1) {
    Raise(SOddPoints);
  }
}

// The base method turns "TRIANGLE((0 0,1 0,0 1,0 0))" into "(0 0,1 0,0 1,0 0)", and this one
// removes the second pair, leaving the bare point list.
String TPgGisTriangle::StripCommand(StringView Data, bool &Empty) {
  const String Body = TPgGisBaseLine::StripCommand(Data, Empty);
  if (Empty) {
    return Body;
  }
  const StringView Inner = TrimView(Body);
  if (Inner.empty()) {
    Raise(SInvalidValue, Data);
  }
  if (Inner.size() < 2 || Inner.front() != u'(' || Inner.back() != u')') {
    Raise(SBracketCount);
  }
  return String(Inner.substr(1, Inner.size() - 2));
}

void TPgGisTriangle::CheckRead() const {
  // Three corners and the first one repeated. The count comes first, since the comparison below
  // indexes point 3.
  if (FGeoms.size() != 4) {
    Raise(SIndexOutOfRange);
  }
  if (!PointsEqual(FGeoms[0].get(), FGeoms[3].get())) {
    Raise(SNotClosed);
  }
}

// A ring has no keyword, SRID or hex form, so the whole text is its body. TPgGisPolygon passes
// rings without brackets, and the inherited method would take "0 0,1 0,1 1,0 0" for hex because of
// its first digit.
void TPgGisLinearRing::ReadText(StringView Value) {
  gis::CheckNesting(Value);
  SetTextBody(Value);
}

void TPgGisLinearRing::CheckRead() const {
  if (FGeoms.empty()) {
    Raise(SIndexOutOfRange);
  }
  if (!PointsEqual(FGeoms.front().get(), FGeoms.back().get())) {
    Raise(SNotClosed);
  }
}

void TPgGisMultiPoint::SetTextBody(StringView Text) {
  // Takes both "(1 2),(3 4)" and "1 2,3 4"; either gives the items "1 2" and "3 4".
  const std::vector<String> Items = gis::SplitMembers(Text, false, gis::TBareItems::Points);
  for (size_t I = 0; I < Items.size(); ++I) {
    AddMemberText(Items[I], I);
  }
}

// ---- Reading: other collections --------------------------------------------------------

void TPgGisPolygon::SetTextBody(StringView Text) {
  const std::vector<String> Items = gis::SplitMembers(Text, false, gis::TBareItems::None);
  for (size_t I = 0; I < Items.size(); ++I) {
    // FFlag is read anew for each ring, so later rings are read under whatever flag the collection
    // holds after the first.
    const auto Ring = MemberFromText<TPgGisLinearRing>(Items[I], FFlag, u"", PgGisTypes::LinearRing);
    if (I == 0) {
      TakeFlagOf(*Ring);
    }
    AppendGeom(*Ring);
  }
}

void TPgGisMultiLine::SetTextBody(StringView Text) {
  // The outer brackets are kept so that a line starting at 0 reaches ReadText as "(0 0,1 1)" and
  // is not taken for hex.
  const std::vector<String> Items = gis::SplitMembers(Text, true, gis::TBareItems::None);
  for (size_t I = 0; I < Items.size(); ++I) {
    const auto Line = MemberFromText<TPgGisLineString>(Items[I], FFlag, u"LINESTRING", PgGisTypes::LineString);
    if (I == 0) {
      TakeFlagOf(*Line);
    }
    AppendGeom(*Line);
  }
}

void TPgGisPolygonList::SetTextBody(StringView Text) {
  // Dropping the polygon's own brackets leaves its list of rings, "(0 0,...),(1 1,...)", which
  // still begins with a bracket and so is read as a body without keyword.
  const std::vector<String> Items = gis::SplitMembers(Text, false, gis::TBareItems::None);
  for (size_t I = 0; I < Items.size(); ++I) {
    const auto Polygon = MemberFromText<TPgGisPolygon>(Items[I], FFlag, u"POLYGON", PgGisTypes::Polygon);
    if (I == 0) {
      TakeFlagOf(*Polygon);
    }
    AppendGeom(*Polygon);
  }
}

void TPgGisTIN::SetTextBody(StringView Text) {
  const std::vector<String> Items = gis::SplitMembers(Text, true, gis::TBareItems::None);
  for (size_t I = 0; I < Items.size(); ++I) {
    // Each member is a triangle's body with one more pair of brackets around it.
    const StringView Item = Items[I];
    const StringView Inner = Item.size() >= 2 ? Item.substr(1, Item.size() - 2) : StringView();
    const auto Triangle = MemberFromText<TPgGisTriangle>(Inner, FFlag, u"TRIANGLE", PgGisTypes::Triangle);
    if (I == 0) {
      TakeFlagOf(*Triangle);
    }
    AppendGeom(*Triangle);
  }
}

namespace {

// The member of a curve collection, built from its text by its first letters.
std::unique_ptr<TPgGisBaseGeom> LineMember(StringView Item, Word Flag) {
  // Only M needs its letter: without it three ordinates would be read as Z, while two and four are
  // told by their number.
  const String Keyword = Flag == PgGisFlags::XYM ? u"LINESTRINGM" : u"LINESTRING";
  return PgGisFromText<TPgGisLineString>(Keyword + String(Item));
}

std::unique_ptr<TPgGisBaseGeom> CompoundMember(StringView Item, Word Flag) {
  if (Item.empty()) {
    Raise(SInvalidLength, Item);
  }
  switch (UpAscii(Item[0])) {
    case u'(':
      return LineMember(Item, Flag);
    case u'C':
      return PgGisFromText<TPgGisCircularString>(Item);
    case u'L':
      if (Item.size() <= 4) {
        Raise(SInvalidLength, Item);
      }
      // LINEARRING and LINESTRING share their first four letters; the fifth, A or S, tells them
      // apart.
      switch (UpAscii(Item[4])) {
        case u'A':
          return PgGisFromText<TPgGisLinearRing>(Item);
        case u'S':
          return PgGisFromText<TPgGisLineString>(Item);
        default:
          break;
      }
      break;
    default:
      break;
  }
  Raise(SInvalidValue, Item);
}

std::unique_ptr<TPgGisBaseGeom> CurveMember(StringView Item, Word Flag) {
  if (Item.empty()) {
    Raise(SInvalidLength, Item);
  }
  switch (UpAscii(Item[0])) {
    case u'(':
      return LineMember(Item, Flag);
    case u'C':
      if (Item.size() < 2) {
        Raise(SInvalidLength, Item);
      }
      // CIRCULARSTRING and COMPOUNDCURVE differ from the second letter on.
      switch (UpAscii(Item[1])) {
        case u'I':
          return PgGisFromText<TPgGisCircularString>(Item);
        case u'O':
          return PgGisFromText<TPgGisCompoundCurve>(Item);
        default:
          break;
      }
      break;
    case u'L':
      return PgGisFromText<TPgGisLineString>(Item);
    default:
      break;
  }
  Raise(SInvalidValue, Item);
}

std::unique_ptr<TPgGisBaseGeom> SurfaceMember(StringView Item, Word Flag) {
  if (Item.empty()) {
    Raise(SInvalidLength, Item);
  }
  switch (UpAscii(Item[0])) {
    case u'(': {
      const String Keyword = Flag == PgGisFlags::XYM ? u"POLYGONM" : u"POLYGON";
      return PgGisFromText<TPgGisPolygon>(Keyword + String(Item));
    }
    case u'C':
      return PgGisFromText<TPgGisCurvePolygon>(Item);
    case u'P':
      return PgGisFromText<TPgGisPolygon>(Item);
    default:
      break;
  }
  Raise(SInvalidValue, Item);
}

}  // namespace

void TPgGisCompoundCurve::SetTextBody(StringView Text) {
  const std::vector<String> Items = gis::SplitMembers(Text, true, gis::TBareItems::None);
  for (size_t I = 0; I < Items.size(); ++I) {
    // Members that carry a keyword get no flag from here; FFlag matters only for an item that
    // starts with "(".
    const auto Member = CompoundMember(Items[I], FFlag);
    if (I == 0) {
      TakeFlagOf(*Member);
    }
    AppendGeom(*Member);
  }
}

void TPgGisCurveList::SetTextBody(StringView Text) {
  const std::vector<String> Items = gis::SplitMembers(Text, true, gis::TBareItems::None);
  for (size_t I = 0; I < Items.size(); ++I) {
    const auto Member = CurveMember(Items[I], FFlag);
    if (I == 0) {
      TakeFlagOf(*Member);
    }
    AppendGeom(*Member);
  }
}

void TPgGisMultiSurface::SetTextBody(StringView Text) {
  const std::vector<String> Items = gis::SplitMembers(Text, true, gis::TBareItems::None);
  for (size_t I = 0; I < Items.size(); ++I) {
    const auto Member = SurfaceMember(Items[I], FFlag);
    if (I == 0) {
      TakeFlagOf(*Member);
    }
    AppendGeom(*Member);
  }
}

void TPgGisCollection::SetTextBody(StringView Text) {
  // Members without brackets are those written as "keyword EMPTY".
  const std::vector<String> Items = gis::SplitMembers(Text, true, gis::TBareItems::Words);
  for (size_t I = 0; I < Items.size(); ++I) {
    // Each member starts from XY and states its own type and dimensions in its text, so the
    // collection's flag is not passed down.
    Word Flag = PgGisFlags::XY;
    const Word Types = CheckStringType(Items[I], Flag);
    const auto Member = CreateGeometry(Types, Flag, Items[I]);
    if (I == 0) {
      TakeFlagOf(*Member);
    }
    AppendGeom(*Member);
  }
}

}  // namespace qn
