/*
 * Presents a range of linked segments as one run of bytes without copying or owning them. A
 * position is a segment with an offset inside it; Seek walks the chain to turn a byte count into a
 * position, and TryGet hands out the range piece by piece for PositionOf and ToArray. The Slice
 * overloads turn their arguments into two checked positions and build a new view over the same
 * segments. A view is usable only as long as those segments stay in the chain.
 */
#include "nvio/NvSequence.h"

#include <cstring>

#include "base/BaseExceptions.h"

namespace qn {

namespace {

[[noreturn]] void RaiseEndNotReached() {
  throw InvalidOperationException(u"End position was not reached during enumeration");
}

}  // namespace

TNvReadOnlySequence::TNvReadOnlySequence(TNvBufferSegment *StartSegment, Integer StartOffset,
                                         TNvBufferSegment *EndSegment, Integer EndOffset)
    : FStartObject(StartSegment), FStartInteger(StartOffset), FEndObject(EndSegment), FEndInteger(EndOffset) {
  // A view always needs real segments, so a pipe without any has to give out a null buffer instead
  // of an empty view.
  if (StartSegment == nullptr || EndSegment == nullptr || StartOffset < 0 || EndOffset < 0) {
    throw ArgumentException();
  }
}

Int64 TNvReadOnlySequence::Length() const noexcept {
  if (FStartObject == FEndObject) {
    return FEndInteger - FStartInteger;
  }
  return TNvBufferSegment::GetLength(FStartObject, FStartInteger, FEndObject, FEndInteger);
}

TNvMemoryRef TNvReadOnlySequence::First() const noexcept {
  if (FStartObject == nullptr) {
    return TNvMemoryRef{};
  }
  // The whole block's reference: the writer may be committing into the end segment, and
  // only its Length changes meanwhile.
  const TNvMemoryRef &M = FStartObject->AvailableMemory();
  const Integer End = FStartObject == FEndObject ? FEndInteger : FStartObject->Length();
  return TNvMemoryRef{M.Memory, M.Offset + FStartInteger, End - FStartInteger};
}

TNvSequencePosition TNvReadOnlySequence::OrStart(const TNvSequencePosition &Pos) const noexcept {
  return Pos.IsEmpty() ? StartPos() : Pos;
}

// Walks Offset bytes on from From. PreferNext settles a target on a segment border: with segments
// of 100 and 50 bytes, offset 100 gives the start of the second if true and the end of the first
// if false.
TNvSequencePosition TNvReadOnlySequence::Seek(const TNvSequencePosition &From, Int64 Offset, bool PreferNext,
                                              const char16_t *Name) const {
  if (Offset < 0) {
    throw ArgumentException(Name);
  }
  TNvBufferSegment *S = From.Obj;
  Int64 Rest = Offset;
  Integer O = From.Int;
  for (;;) {
    if (S == FEndObject) {
      // The last segment is bounded by the view's own end, not by its Length, which may grow as
      // the writer commits. With the same 100 and 50 bytes, offset 160 leaves 60 here and throws.
      if (Rest > FEndInteger - O) {
        throw ArgumentException(Name);
      }
      return {S, static_cast<Integer>(O + Rest)};
    }
    const Int64 Room = static_cast<Int64>(S->Length()) - O;
    if (Room < 0) {
      throw ArgumentException(u"Position out of range");
    }
    if (Rest < Room || (Rest == Room && !PreferNext)) {
      return {S, static_cast<Integer>(O + Rest)};
    }
    Rest -= Room;
    S = S->Next();
    O = 0;
    if (S == nullptr) {
      throw ArgumentException(Name);
    }
  }
}

TNvSequencePosition TNvReadOnlySequence::GetPosition(Int64 Offset) const { return GetPosition(Offset, StartPos()); }

TNvSequencePosition TNvReadOnlySequence::GetPosition(Int64 Offset, const TNvSequencePosition &Origin) const {
  return Seek(OrStart(Origin), Offset, true, u"Offset");
}

TNvSequencePosition TNvReadOnlySequence::PositionOf(Byte Value) const {
  TNvSequencePosition Pos = StartPos();
  for (;;) {
    // TryGet moves Pos on to the next piece, so the start of the current one is kept to build the
    // answer: a hit at index 5 in a piece starting at 10 gives offset 15.
    const TNvSequencePosition Here = Pos;
    TNvMemoryRef Piece;
    if (!TryGet(Pos, Piece)) {
      return {};
    }
    const Integer I = TNvMemoryRefHelper::PosOf(Piece, Value);
    if (I >= 0) {
      return {Here.Obj, Here.Int + I};
    }
  }
}

bool TNvReadOnlySequence::TryGet(TNvSequencePosition &Position, TNvMemoryRef &Memory) const {
  if (Position.IsEmpty()) {
    Memory = TNvMemoryRef{};
    return false;
  }
  TNvBufferSegment *S = Position.Obj;
  const TNvMemoryRef &M = S->AvailableMemory();
  if (S == FEndObject) {
    Memory = TNvMemoryRef{M.Memory, M.Offset + Position.Int, FEndInteger - Position.Int};
    // An empty position marks the end, so the call after the last piece answers false. The last
    // piece itself may have no bytes.
    Position = {};
    return true;
  }
  Memory = TNvMemoryRef{M.Memory, M.Offset + Position.Int, S->Length() - Position.Int};
  if (S->Next() == nullptr) {
    RaiseEndNotReached();
  }
  Position = {S->Next(), 0};
  return true;
}

Int64 TNvReadOnlySequence::Absolute(const TNvSequencePosition &Pos) const {
  const Int64 A = Pos.Obj->StartingOffset() + Pos.Int;
  const Int64 Begin = FStartObject->StartingOffset() + FStartInteger;
  const Int64 End = FEndObject->StartingOffset() + FEndInteger;
  // The index alone is not enough: offset 120 in a first segment of 100 bytes has an index inside
  // a view of 150, yet points past its own segment.
  if (Pos.Int < 0 || A < Begin || A > End || (Pos.Obj != FEndObject && Pos.Int > Pos.Obj->Length()) ||
      (Pos.Obj == FEndObject && Pos.Int > FEndInteger)) {
    throw ArgumentException(u"Position out of range");
  }
  return A;
}

TNvReadOnlySequence TNvReadOnlySequence::Slice(Int64 Start, Int64 Count) const {
  if (Start < 0 && Count < 0) {
    throw ArgumentException(u"Start, Count");
  }
  if (Count < 0) {
    throw ArgumentException(u"Count");
  }
  // The start prefers the next segment, so a slice does not open with an empty piece; the end
  // stays in the earlier one, so it does not reach into a segment it takes no bytes from.
  const TNvSequencePosition B = Seek(StartPos(), Start, true, u"Start");
  const TNvSequencePosition E = Seek(B, Count, false, u"Count");
  return TNvReadOnlySequence(B.Obj, B.Int, E.Obj, E.Int);
}

TNvReadOnlySequence TNvReadOnlySequence::Slice(Int64 Start, const TNvSequencePosition &EndPos) const {
  const TNvSequencePosition E = OrStart(EndPos);
  if (E.Int < 0) {
    throw ArgumentException(u"EndPos");
  }
  const TNvSequencePosition B = Seek(StartPos(), Start, true, u"Start");
  // Rejects an end that lies before the start, as well as one outside this view.
  if (Absolute(E) < B.Obj->StartingOffset() + B.Int) {
    throw ArgumentException(u"Position out of range");
  }
  return TNvReadOnlySequence(B.Obj, B.Int, E.Obj, E.Int);
}

TNvReadOnlySequence TNvReadOnlySequence::Slice(const TNvSequencePosition &StartPos, Int64 Count) const {
  const TNvSequencePosition B = OrStart(StartPos);
  // Called only for its range check, since Seek does not test whether its origin belongs to this
  // view.
  Absolute(B);
  const TNvSequencePosition E = Seek(B, Count, false, u"Count");
  return TNvReadOnlySequence(B.Obj, B.Int, E.Obj, E.Int);
}

TNvReadOnlySequence TNvReadOnlySequence::Slice(const TNvSequencePosition &StartPos,
                                               const TNvSequencePosition &EndPos) const {
  const TNvSequencePosition B = OrStart(StartPos);
  const TNvSequencePosition E = OrStart(EndPos);
  if (E.Int < 0) {
    throw ArgumentException(u"EndPos");
  }
  if (Absolute(E) < Absolute(B)) {
    throw ArgumentException(u"Position out of range");
  }
  return TNvReadOnlySequence(B.Obj, B.Int, E.Obj, E.Int);
}

TNvReadOnlySequence TNvReadOnlySequence::Slice(const TNvSequencePosition &StartPos) const {
  return Slice(StartPos, EndPos());
}

TNvReadOnlySequence TNvReadOnlySequence::Slice(Int64 Start) const { return Slice(Start, EndPos()); }

TBytes TNvReadOnlySequence::ToArray() const {
  TBytes Result(static_cast<size_t>(Length()));
  size_t At = 0;
  TNvSequencePosition Pos = StartPos();
  TNvMemoryRef Piece;
  while (TryGet(Pos, Piece)) {
    if (Piece.Length > 0) {
      // The array was sized from Length, so pieces that add up to more must stop here before the
      // copy runs past its end.
      if (At + static_cast<size_t>(Piece.Length) > Result.size()) {
        RaiseEndNotReached();
      }
      std::memcpy(Result.data() + At, Piece.Data(), static_cast<size_t>(Piece.Length));
      At += static_cast<size_t>(Piece.Length);
    }
  }
  return Result;
}

}  // namespace qn
