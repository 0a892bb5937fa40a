// The geometry objects: ordinates, SRIDs, null and empty state, and the member rules of
// every collection.
#include <algorithm>
#include <cmath>

#include "gis/PgGisFactory.h"
#include "gis/internal.h"

namespace qn {

using gis::Raise;
using namespace PgGisConst;

// ---- TPgGisCoordinate ----------------------------------------------------------

bool TPgGisCoordinate::IsEmpty() const noexcept { return FIsNull || std::isnan(FCoordinate); }

// Raises on a null ordinate, so the 0 that Clear leaves behind is never read as a value.
double TPgGisCoordinate::AsDouble() const {
  if (FIsNull) {
    Raise(SNullValue);
  }
  return FCoordinate;
}

// A NaN is taken too: the ordinate is then not null, yet IsEmpty reports it as empty.
void TPgGisCoordinate::SetAsDouble(double Value) noexcept {
  FCoordinate = Value;
  FIsNull = false;
}

// The number is written with a precision of 15 digits. A null ordinate raises SNullValue through
// AsDouble instead of giving an empty text.
String TPgGisCoordinate::AsString() const {
  WideChar Buffer[FloatTextMax];
  const size_t Length = FloatToText(Buffer, AsDouble(), DefaultFormatSettings(), 15);
  return String(Buffer, Length);
}

// A blank text makes the ordinate null and is no error; any other text must pass ReadOrdinate, and
// FIsNull changes only after that.
void TPgGisCoordinate::SetAsString(StringView Value) {
  if (TrimView(Value).empty()) {
    Clear();
    return;
  }
  SetAsDouble(gis::ReadOrdinate(Value));
}

void TPgGisCoordinate::Clear() noexcept {
  FCoordinate = 0;
  FIsNull = true;
}

// ---- TPgGisSRID ------------------------------------------------------------------

String TPgGisSRID::AsString() const { return UIntToStr(FSRID); }

// A blank text means SRID 0. FSRID is written only after the whole text has been read, so a
// refused text keeps the old value.
void TPgGisSRID::SetAsString(StringView Value) {
  // The largest SRID PostGIS takes is 999999.
  constexpr size_t MaxDigits = 6;
  const StringView Trimmed = TrimView(Value);
  // Six digits at most also keep the sum below from overflowing a Cardinal.
  if (Trimmed.size() > MaxDigits) {
    Raise(SInvalidLength, Value);
  }
  if (Trimmed.empty()) {
    FSRID = 0;
    return;
  }
  // Only leading blanks are skipped here. The digit loop runs to the end of Value, not of Trimmed,
  // so " 4326" gives 4326 while a blank after the digits raises SInvalidInteger.
  size_t P = 0;
  while (P < Value.size() && gis::IsBlank(Value[P])) {
    ++P;
  }
  Cardinal Srid = 0;
  const size_t First = P;
  for (; P < Value.size(); ++P) {
    if (Value[P] < u'0' || Value[P] > u'9') {
      Raise(SysConst::SInvalidInteger, Value);
    }
    Srid = Srid * 10 + static_cast<Cardinal>(Value[P] - u'0');
  }
  if (P == First) {
    Raise(SysConst::SInvalidInteger, Value);
  }
  FSRID = Srid;
}

// ---- TPgGisBaseGeom ----------------------------------------------------------------

void TPgGisBaseGeom::CheckNull() const {
  if (FIsNull) {
    Raise(SNullValue);
  }
}

// Resets the state flags alone; type code, dimension flag, keyword and SRID stay as they were.
void TPgGisBaseGeom::ClearContent() {
  FIsNull = true;
  FIsEmpty = true;
}

// Copies the header fields but no ordinates or members, which the overriding methods add after
// calling this.
void TPgGisBaseGeom::Assign(const TPgGisBaseGeom &Source) {
  if (&Source == this) {
    return;
  }
  // A point cannot change its dimensions, because its ordinates are tied to its class. Lines and
  // collections pass this test and take the flag of Source. The test stands before the first
  // write, so a refused point is unchanged.
  if (FFlag != Source.FFlag && gis::StartsWithText(FCommand, u"POINT")) {
    Raise(SInvalidType);
  }
  FCommand = Source.FCommand;
  FTypes = Source.FTypes;
  FIsNull = Source.FIsNull;
  FIsEmpty = Source.FIsEmpty;
  FFlag = Source.FFlag;
  FSRID = Source.FSRID;
}

// ---- Points ------------------------------------------------------------------------

void TPgGisBasePoint::InitOrdinates(std::initializer_list<double> Values, StringView Command) {
  SetCommand(Command);
  int I = 0;
  for (const double V : Values) {
    FCoordinates[I++].SetAsDouble(V);
  }
  // Comes last because SetIsNull derives the state from the ordinates just stored.
  SetIsNull(false);
}

// Ordinates may be set one by one. While just some of them are set the point is in a mixed state,
// and CheckNull makes IsNull and IsEmpty raise until the rest follow.
void TPgGisBasePoint::SetOrdinate(int Index, double Value) {
  FCoordinates[Index].SetAsDouble(Value);
  SetIsNull(false);
}

// Ordinates must be all null or all set. Comparing each with the first is enough: for X set, Y set
// and Z null, the pair X and Z raises.
void TPgGisBasePoint::CheckNull() const {
  for (int I = 1; I < FOrdinates; ++I) {
    if (FCoordinates[0].IsNull() != FCoordinates[I].IsNull()) {
      Raise(SNullValue);
    }
  }
}

// Passing false is a request, not an order: the point becomes non-null only if all its ordinates
// are set or it was empty before the call.
void TPgGisBasePoint::SetIsNull(bool Value) {
  if (Value) {
    FIsNull = true;
  } else {
    bool AllSet = true;
    for (int I = 0; I < FOrdinates; ++I) {
      AllSet = AllSet && !FCoordinates[I].IsNull();
    }
    // FIsEmpty still holds the state from before this change, since UpdateIsEmpty runs afterwards.
    // Take an XY point after ClearContent: setting X finds FIsEmpty true and clears FIsNull, then
    // FIsEmpty turns false; setting Y finds both ordinates set and keeps FIsNull false.
    FIsNull = !(AllSet || FIsEmpty);
  }
  UpdateIsEmpty();
}

bool TPgGisBasePoint::GetIsNull() const {
  CheckNull();
  return FIsNull;
}

// A point is empty when each ordinate is null or NaN, so one whose ordinates are all NaN is empty
// but not null. A single real number makes it non-empty.
void TPgGisBasePoint::UpdateIsEmpty() {
  bool AllEmpty = true;
  for (int I = 0; I < FOrdinates; ++I) {
    AllEmpty = AllEmpty && FCoordinates[I].IsEmpty();
  }
  FIsEmpty = AllEmpty;
}

bool TPgGisBasePoint::GetIsEmpty() const {
  CheckNull();
  return FIsEmpty;
}

void TPgGisBasePoint::ClearContent() {
  for (TPgGisCoordinate &C : FCoordinates) {
    C.Clear();
  }
  TPgGisBaseGeom::ClearContent();
}

void TPgGisBasePoint::Assign(const TPgGisBaseGeom &Source) {
  const auto *Point = dynamic_cast<const TPgGisBasePoint *>(&Source);
  // Source needs at least as many ordinates as this point, or the copy loop would read past those
  // it has. A source with a different dimension flag is refused by the base Assign.
  if (Point == nullptr || Point->FOrdinates < FOrdinates) {
    Raise(SInvalidType);
  }
  if (Point == this) {
    return;
  }
  // Called before the ordinates are copied, so a flag mismatch raises while they still hold the
  // old value.
  TPgGisBaseGeom::Assign(Source);
  for (int I = 0; I < FOrdinates; ++I) {
    FCoordinates[I] = Point->FCoordinates[I];
  }
}

// The class is tested before the base method runs, as that one asks only for enough ordinates.
void TPgGisBasePoint3D::Assign(const TPgGisBaseGeom &Source) {
  if (dynamic_cast<const TPgGisBasePoint3D *>(&Source) == nullptr) {
    Raise(SInvalidType);
  }
  TPgGisBasePoint::Assign(Source);
}

void TPgGisBasePoint4D::Assign(const TPgGisBaseGeom &Source) {
  if (dynamic_cast<const TPgGisBasePoint4D *>(&Source) == nullptr) {
    Raise(SInvalidType);
  }
  TPgGisBasePoint::Assign(Source);
}

// Exact comparison without tolerance, used to decide whether curves join and rings close.
// Dimension flag, type code, SRID and null state must agree first, so the same X and Y under SRID
// 0 and 4326 are different points. A pointer that is null or not to a point raises SNullValue
// instead of giving false.
bool PointsEqual(const TPgGisBaseGeom *A, const TPgGisBaseGeom *B) {
  const auto *P = dynamic_cast<const TPgGisBasePoint *>(A);
  const auto *Q = dynamic_cast<const TPgGisBasePoint *>(B);
  if (P == nullptr || Q == nullptr) {
    Raise(SNullValue);
  }
  if (P->FFlag != Q->FFlag || P->FTypes != Q->FTypes || P->FSRID.AsCardinal() != Q->FSRID.AsCardinal() ||
      P->FIsNull != Q->FIsNull) {
    return false;
  }
  // The ordinates the flag names: X and Y, then Z or M third, and M fourth.
  const int Ordinates = P->FFlag == PgGisFlags::XYZM ? 4 : P->FFlag == PgGisFlags::XY ? 2 : 3;
  if (P->Ordinates() < Ordinates || Q->Ordinates() < Ordinates) {
    Raise(SNullValue);
  }
  for (int I = 0; I < Ordinates; ++I) {
    // AsDouble raises for null ordinates, so two null points raise here and do not compare equal.
    // A NaN differs from itself, so two points made of NaN are never equal.
    if (!(P->Coordinate(I).AsDouble() == Q->Coordinate(I).AsDouble())) {
      return false;
    }
  }
  return true;
}

// ---- Collections: member storage ----------------------------------------------------

void TPgGisBaseCollection::ClearContent() {
  FGeoms.clear();
  TPgGisBaseGeom::ClearContent();
}

// Growing adds unset slots (null pointers) to be filled by SetGeom and leaves the null and empty
// state alone. Shrinking drops members from the end, and shrinking to 0 leaves the collection
// empty but not null.
void TPgGisBaseCollection::SetCount(size_t Value) {
  if (Value == FGeoms.size()) {
    return;
  }
  const bool Shrinks = Value < FGeoms.size();
  FGeoms.resize(Value);
  if (Value == 0 && Shrinks) {
    FIsNull = false;
    FIsEmpty = true;
  }
}

// The flags must match exactly: an XYZ point does not go into an XY line, nor the other way round.
void TPgGisBaseCollection::CheckFlag(const TPgGisBaseGeom &Item) const {
  if (Item.Flag() != FFlag) {
    Raise(SInvalidType);
  }
}

void TPgGisBaseCollection::CheckIndex(size_t Index) const {
  if (Index >= FGeoms.size()) {
    Raise(SIndexOutOfRange);
  }
}

// May return a null pointer, for a slot that SetCount added and nothing has filled; Member is the
// variant that raises SNullValue for it.
const TPgGisBaseGeom *TPgGisBaseCollection::GetGeom(size_t Index) const {
  CheckIndex(Index);
  return FGeoms[Index].get();
}

const TPgGisBaseGeom &TPgGisBaseCollection::Member(size_t Index) const {
  const TPgGisBaseGeom *Geom = GetGeom(Index);
  if (Geom == nullptr) {
    Raise(SNullValue);
  }
  return *Geom;
}

// Counts the levels of the tree from here down, as one more than the tallest member. Unset slots
// count for nothing, so a collection without members has height 1.
int TPgGisBaseCollection::Height() const noexcept {
  int Below = 0;
  for (const auto &Geom : FGeoms) {
    if (Geom) {
      Below = std::max(Below, Geom->Height());
    }
  }
  return Below + 1;
}

// Searches all levels below this one by address, not by value. Assign relies on it to notice a
// source that its own clearing would destroy.
bool TPgGisBaseCollection::Owns(const TPgGisBaseGeom *Geom) const noexcept {
  for (const auto &Member : FGeoms) {
    if (Member.get() == Geom) {
      return true;
    }
    const auto *Inner = dynamic_cast<const TPgGisBaseCollection *>(Member.get());
    if (Inner != nullptr && Inner->Owns(Geom)) {
      return true;
    }
  }
  return false;
}

// Acts only while the flag is XY; a collection that already has Z or M keeps its flag, and
// CheckFlag then refuses members that differ.
void TPgGisBaseCollection::TakeFlagOf(const TPgGisBaseGeom &First) {
  if (FFlag == PgGisFlags::XY) {
    FFlag = First.Flag();
  }
}

// All checks and the copy come before PutMember, so a refused item leaves the old member in place.
// The copy also lets Item be the very member that is replaced. Null and empty state are not
// touched here; Add and Insert set them.
void TPgGisBaseCollection::SetGeom(size_t Index, const TPgGisBaseGeom &Item) {
  CheckItem(Item);
  CheckFlag(Item);
  CheckIndex(Index);
  // This collection adds one level on top of Item, so the tallest item accepted has height
  // PgGisMaxNesting - 1.
  if (Item.Height() + 1 > PgGisMaxNesting) {
    throw Exception(Format(STooDeep, {TFormatArg(PgGisMaxNesting)}));
  }
  std::unique_ptr<TPgGisBaseGeom> Copy = StoredCopy(Item);
  CheckJoins(Index, Item);
  PutMember(Index, std::move(Copy));
}

// The plain store. Rings and triangles override it to keep their shared end point the same in both
// slots.
void TPgGisBaseCollection::PutMember(size_t Index, std::unique_ptr<TPgGisBaseGeom> Copy) {
  FGeoms[Index] = std::move(Copy);
}

// Makes room first and then goes through SetGeom, so that CheckJoins and PutMember see the final
// count. It does not change FIsNull or FIsEmpty, which Assign depends on.
void TPgGisBaseCollection::AppendGeom(const TPgGisBaseGeom &Item) {
  CheckItem(Item);
  CheckFlag(Item);
  // Growing the vector moves only the owning pointers, so Item stays valid even if it is a member
  // of this collection.
  FGeoms.emplace_back();
  try {
    SetGeom(FGeoms.size() - 1, Item);
  } catch (...) {
    // Takes the unset slot away again, so a refused item does not change the count.
    FGeoms.pop_back();
    throw;
  }
}

void TPgGisBaseCollection::Add(const TPgGisBaseGeom &Item) {
  AppendGeom(Item);
  FIsNull = false;
  FIsEmpty = false;
}

// Index must name an existing member, before which the copy goes. With 3 members, 0 to 2 are
// accepted and 3 raises SIndexOutOfRange; appending is the work of Add. Neither CheckJoins nor
// PutMember is called, so classes with rules on neighbours or ends check them in their own Insert.
void TPgGisBaseCollection::Insert(size_t Index, const TPgGisBaseGeom &Item) {
  CheckItem(Item);
  CheckFlag(Item);
  CheckIndex(Index);
  if (Item.Height() + 1 > PgGisMaxNesting) {
    throw Exception(Format(STooDeep, {TFormatArg(PgGisMaxNesting)}));
  }
  std::unique_ptr<TPgGisBaseGeom> Copy = StoredCopy(Item);
  FGeoms.insert(FGeoms.begin() + static_cast<std::ptrdiff_t>(Index), std::move(Copy));
  FIsNull = false;
  FIsEmpty = false;
}

void TPgGisBaseCollection::Delete(size_t Index) {
  CheckIndex(Index);
  FGeoms.erase(FGeoms.begin() + static_cast<std::ptrdiff_t>(Index));
  if (FGeoms.empty()) {
    // Losing the last member makes the collection empty, not null.
    FIsNull = false;
    FIsEmpty = true;
  }
}

// Replaces header fields and members by deep copies. A failure while the members are copied leaves
// the collection null and without members, not with its former content.
void TPgGisBaseCollection::Assign(const TPgGisBaseGeom &Source) {
  const auto *Other = dynamic_cast<const TPgGisBaseCollection *>(&Source);
  if (Other == nullptr) {
    Raise(SInvalidType);
  }
  if (Other == this) {
    return;
  }
  if (Owns(Other)) {
    // Source lives inside this tree, which is about to be cleared: copy it out first.
    std::unique_ptr<TPgGisBaseGeom> Copy = CreateGeometry(Source.Types(), Source.Flag());
    Copy->Assign(Source);
    Assign(*Copy);
    return;
  }
  TPgGisBaseGeom::Assign(Source);
  // Read after the base Assign, so these are the states of Source, put back once the members are
  // in.
  const bool WasNull = FIsNull;
  const bool WasEmpty = FIsEmpty;
  FGeoms.clear();
  // The members are stored plainly, as into a new geometry (no ring or triangle ends).
  FIsNull = true;
  try {
    for (const auto &Member : Other->FGeoms) {
      if (!Member) {
        // An unset slot in Source cannot be copied and makes the whole assignment fail.
        Raise(SNullValue);
      }
      // AppendGeom is used and not Add, because several classes refuse Add or tie it to further
      // rules. The dimension check passes against the flag just taken from Source.
      AppendGeom(*Member);
    }
  } catch (...) {
    ClearContent();
    throw;
  }
  FIsNull = WasNull;
  FIsEmpty = WasEmpty;
}

// ---- Collections: classes of the stored copies --------------------------------------

namespace {

// Assign on the new T refuses an item that does not suit that class, so a wrong type code does not
// slip through.
template <typename T>
std::unique_ptr<TPgGisBaseGeom> CopyAs(const TPgGisBaseGeom &Item) {
  auto Copy = std::make_unique<T>();
  Copy->Assign(Item);
  return Copy;
}

// Chooses by type code, one code for each dimension, so the copy has the exact point class
// whatever the static type of Item.
std::unique_ptr<TPgGisBaseGeom> PointCopy(const TPgGisBaseGeom &Item) {
  switch (Item.Types()) {
    case PgGisTypes::Point:
      return CopyAs<TPgGisPoint2D>(Item);
    case PgGisTypes::Point3D:
      return CopyAs<TPgGisPoint3DZ>(Item);
    case PgGisTypes::Point3DM:
      return CopyAs<TPgGisPoint3DM>(Item);
    case PgGisTypes::Point4D:
      return CopyAs<TPgGisPoint4DZM>(Item);
    default:
      Raise(SInvalidType);
  }
}

// Linear rings are not among the curves accepted here, unlike in TPgGisCompoundCurve::StoredCopy.
std::unique_ptr<TPgGisBaseGeom> CurveCopy(const TPgGisBaseGeom &Item) {
  switch (Item.Types()) {
    case PgGisTypes::LineString:
      return CopyAs<TPgGisLineString>(Item);
    case PgGisTypes::CircularString:
      return CopyAs<TPgGisCircularString>(Item);
    case PgGisTypes::CompoundCurve:
      return CopyAs<TPgGisCompoundCurve>(Item);
    default:
      Raise(SInvalidType);
  }
}

// Demands one exact type code. A closed line string is therefore no substitute for a linear ring
// in a polygon.
std::unique_ptr<TPgGisBaseGeom> OnlyCopy(Word Types, const TPgGisBaseGeom &Item) {
  if (Item.Types() != Types) {
    Raise(SInvalidType);
  }
  switch (Types) {
    case PgGisTypes::LinearRing:
      return CopyAs<TPgGisLinearRing>(Item);
    case PgGisTypes::LineString:
      return CopyAs<TPgGisLineString>(Item);
    case PgGisTypes::Polygon:
      return CopyAs<TPgGisPolygon>(Item);
    case PgGisTypes::Triangle:
      return CopyAs<TPgGisTriangle>(Item);
    default:
      Raise(SInvalidType);
  }
}

// FirstPoint, LastPoint: the end points of a line member.
const TPgGisBaseGeom *FirstPoint(const TPgGisBaseGeom &Line) {
  const auto *L = dynamic_cast<const TPgGisBaseLine *>(&Line);
  if (L == nullptr) {
    Raise(SInvalidType);
  }
  // An empty line raises SIndexOutOfRange through Point and Member.
  return &L->Point(0);
}

const TPgGisBaseGeom *LastPoint(const TPgGisBaseGeom &Line) {
  const auto *L = dynamic_cast<const TPgGisBaseLine *>(&Line);
  if (L == nullptr) {
    Raise(SInvalidType);
  }
  // Tested first because Count() - 1 has no meaning for an empty line.
  if (L->Count() == 0) {
    Raise(SIndexOutOfRange);
  }
  return &L->Point(L->Count() - 1);
}

// RequireJoin: Later begins where Earlier ends.
void RequireJoin(const TPgGisBaseGeom &Earlier, const TPgGisBaseGeom &Later) {
  if (!PointsEqual(LastPoint(Earlier), FirstPoint(Later))) {
    Raise(SNotJoined);
  }
}

}  // namespace

const TPgGisBasePoint &TPgGisBaseLine::Point(size_t Index) const {
  // The cast needs the member to be a point, which StoredCopy provides through PointCopy.
  return static_cast<const TPgGisBasePoint &>(Member(Index));
}

std::unique_ptr<TPgGisBaseGeom> TPgGisBaseLine::StoredCopy(const TPgGisBaseGeom &Item) const { return PointCopy(Item); }

std::unique_ptr<TPgGisBaseGeom> TPgGisPolygon::StoredCopy(const TPgGisBaseGeom &Item) const {
  return OnlyCopy(PgGisTypes::LinearRing, Item);
}

std::unique_ptr<TPgGisBaseGeom> TPgGisMultiLine::StoredCopy(const TPgGisBaseGeom &Item) const {
  return OnlyCopy(PgGisTypes::LineString, Item);
}

std::unique_ptr<TPgGisBaseGeom> TPgGisPolygonList::StoredCopy(const TPgGisBaseGeom &Item) const {
  return OnlyCopy(PgGisTypes::Polygon, Item);
}

std::unique_ptr<TPgGisBaseGeom> TPgGisTIN::StoredCopy(const TPgGisBaseGeom &Item) const {
  return OnlyCopy(PgGisTypes::Triangle, Item);
}

// Members must be simple lines: a compound curve inside another is refused by the class test
// already.
std::unique_ptr<TPgGisBaseGeom> TPgGisCompoundCurve::StoredCopy(const TPgGisBaseGeom &Item) const {
  if (dynamic_cast<const TPgGisBaseLine *>(&Item) == nullptr) {
    Raise(SInvalidType);
  }
  switch (Item.Types()) {
    case PgGisTypes::LineString:
      return CopyAs<TPgGisLineString>(Item);
    case PgGisTypes::CircularString:
      return CopyAs<TPgGisCircularString>(Item);
    case PgGisTypes::LinearRing:
      return CopyAs<TPgGisLinearRing>(Item);
    default:
      Raise(SInvalidType);
  }
}

std::unique_ptr<TPgGisBaseGeom> TPgGisCurveList::StoredCopy(const TPgGisBaseGeom &Item) const {
  return CurveCopy(Item);
}

std::unique_ptr<TPgGisBaseGeom> TPgGisMultiSurface::StoredCopy(const TPgGisBaseGeom &Item) const {
  switch (Item.Types()) {
    case PgGisTypes::Polygon:
      return CopyAs<TPgGisPolygon>(Item);
    case PgGisTypes::CurvePolygon:
      return CopyAs<TPgGisCurvePolygon>(Item);
    default:
      Raise(SInvalidType);
  }
}

// Takes members of any class, other collections included. The flag goes along because type code
// 201 alone does not settle the class.
std::unique_ptr<TPgGisBaseGeom> TPgGisCollection::StoredCopy(const TPgGisBaseGeom &Item) const {
  std::unique_ptr<TPgGisBaseGeom> Copy = CreateGeometry(Item.Types(), Item.Flag());
  Copy->Assign(Item);
  return Copy;
}

// Stricter than the base method, which would accept any kind of collection and take over its type
// code and keyword.
void TPgGisCollection::Assign(const TPgGisBaseGeom &Source) {
  if (dynamic_cast<const TPgGisCollection *>(&Source) == nullptr) {
    Raise(SInvalidType);
  }
  TPgGisBaseCollection::Assign(Source);
}

// ---- Collections: class rules ---------------------------------------------------------

void TPgGisCircularString::Add(const TPgGisBaseGeom &) { Raise(SNotSupported); }
void TPgGisCircularString::Delete(size_t) { Raise(SNotSupported); }
void TPgGisCircularString::Insert(size_t, const TPgGisBaseGeom &) { Raise(SNotSupported); }

void TPgGisTriangle::Add(const TPgGisBaseGeom &) { Raise(SNotSupported); }
void TPgGisTriangle::Delete(size_t) { Raise(SNotSupported); }
void TPgGisTriangle::Insert(size_t, const TPgGisBaseGeom &) { Raise(SNotSupported); }

void TPgGisTriangle::PutMember(size_t Index, std::unique_ptr<TPgGisBaseGeom> Copy) {
  // The first and the fourth point are one: a store at either end goes to both.
  if (FIsNull || (Index != 0 && Index != 3)) {
    FGeoms[Index] = std::move(Copy);
    return;
  }
  if (FGeoms.size() == 3) {
    Raise(SIndexOutOfRange);
  }
  if (FGeoms.size() > 3) {
    // The second copy is made before either slot changes, and each slot owns its own object.
    FGeoms[3] = StoredCopy(*Copy);
  }
  FGeoms[0] = std::move(Copy);
}

void TPgGisLinearRing::Add(const TPgGisBaseGeom &) { Raise(SNotSupported); }

// The first and last points must stay equal, so both ends are closed to insertion. In a ring of 5
// points, Index may be 1 to 3; inserting before point 4 is refused as well.
void TPgGisLinearRing::Insert(size_t Index, const TPgGisBaseGeom &Item) {
  if (Index == 0 || Index + 1 == Count()) {
    Raise(SRingEnds);
  }
  TPgGisBaseLine::Insert(Index, Item);
}

// Removing an end point would open the ring. Of 5 points only 1 to 3 can go; to move an end, use
// SetGeom, which changes both.
void TPgGisLinearRing::Delete(size_t Index) {
  if (Index == 0 || Index + 1 == Count()) {
    Raise(SRingEnds);
  }
  TPgGisBaseLine::Delete(Index);
}

// Storing at one end writes the other as well. In a ring of 5 points, a store at 0 also fills slot
// 4, and a store at 4 also fills slot 0. During Assign, when FIsNull is set, and for a single
// point, only the slot asked for is written.
void TPgGisLinearRing::PutMember(size_t Index, std::unique_ptr<TPgGisBaseGeom> Copy) {
  const size_t Last = FGeoms.size() - 1;
  if (FIsNull || (Index != 0 && Index != Last) || Last == 0) {
    FGeoms[Index] = std::move(Copy);
    return;
  }
  // Must precede the move below, which leaves Copy empty.
  FGeoms[Index == 0 ? Last : 0] = StoredCopy(*Copy);
  FGeoms[Index] = std::move(Copy);
}

// For a compound curve, the start of its first member is compared with the end of its last; the
// joins between are checked by that class itself. Empty lines and curves raise. Other type codes,
// linear rings among them, give false and so end as SNotClosed in CheckItem.
bool TPgGisCurvePolygon::IsClosedRing(const TPgGisBaseGeom &Member) {
  switch (Member.Types()) {
    case PgGisTypes::LineString:
    case PgGisTypes::CircularString:
      return PointsEqual(FirstPoint(Member), LastPoint(Member));
    case PgGisTypes::CompoundCurve: {
      const auto *Curve = dynamic_cast<const TPgGisCompoundCurve *>(&Member);
      if (Curve == nullptr || Curve->Count() == 0) {
        Raise(SIndexOutOfRange);
      }
      const TPgGisBaseGeom *First = Curve->GetGeom(0);
      const TPgGisBaseGeom *Last = Curve->GetGeom(Curve->Count() - 1);
      if (First == nullptr || Last == nullptr) {
        Raise(SNullValue);
      }
      return PointsEqual(FirstPoint(*First), LastPoint(*Last));
    }
    default:
      return false;
  }
}

void TPgGisCurvePolygon::CheckItem(const TPgGisBaseGeom &Item) const {
  if (!IsClosedRing(Item)) {
    Raise(SNotClosed);
  }
}

// Called by SetGeom before the store, so FGeoms[Index] still holds the old member or an unset slot
// and is not looked at. Item must end where the next member begins and begin where the previous
// one ends. With (0 0, 1 1) at 0, an item for slot 1 has to start at 1 1.
void TPgGisCompoundCurve::CheckJoins(size_t Index, const TPgGisBaseGeom &Item) const {
  const size_t N = FGeoms.size();
  if (N < 2) {
    return;
  }
  // A neighbour takes part when it is there, not null, and not the item itself.
  const auto Neighbour = [&](size_t I) -> const TPgGisBaseGeom * {
    const TPgGisBaseGeom *Geom = FGeoms[I].get();
    return Geom != nullptr && Geom != &Item && !Geom->IsNull() ? Geom : nullptr;
  };
  if (Index + 1 < N) {
    if (const TPgGisBaseGeom *Next = Neighbour(Index + 1)) {
      RequireJoin(Item, *Next);
    }
  }
  if (Index > 0) {
    if (const TPgGisBaseGeom *Previous = Neighbour(Index - 1)) {
      RequireJoin(*Previous, Item);
    }
  }
}

// Needs a set last member: an unset slot there raises SNullValue, whereas CheckJoins would skip
// it.
void TPgGisCompoundCurve::Add(const TPgGisBaseGeom &Item) {
  if (dynamic_cast<const TPgGisBaseLine *>(&Item) == nullptr) {
    Raise(SInvalidType);
  }
  if (!FGeoms.empty()) {
    RequireJoin(Member(FGeoms.size() - 1), Item);
  }
  TPgGisBaseCollection::Add(Item);
}

// Item has to fit the gap on both sides. Between (0 0, 1 1) and (1 1, 2 2) it must both begin and
// end at 1 1. The copy made first is dropped; it only lets an item of the wrong class raise before
// the joins are looked at.
void TPgGisCompoundCurve::Insert(size_t Index, const TPgGisBaseGeom &Item) {
  (void)StoredCopy(Item);
  CheckIndex(Index);
  RequireJoin(Item, Member(Index));
  if (Index > 0) {
    RequireJoin(Member(Index - 1), Item);
  }
  TPgGisBaseCollection::Insert(Index, Item);
}

// The first or last member can go freely. Removing an inner one requires its two neighbours to
// join directly, which holds if the removed curve ended where it began.
void TPgGisCompoundCurve::Delete(size_t Index) {
  CheckIndex(Index);
  if (Index > 0 && Index + 1 < FGeoms.size()) {
    RequireJoin(Member(Index - 1), Member(Index + 1));
  }
  TPgGisBaseCollection::Delete(Index);
}

}  // namespace qn
