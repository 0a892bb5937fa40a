// Read-only sequences: a start and an end position over a chain of buffer segments, to
// measure, search, cut and walk without copying.
#pragma once

#include "nvio/NvMemory.h"

namespace qn {

// TNvSequencePosition: a segment and an offset in it; empty when Obj is null.
struct TNvSequencePosition {
  TNvBufferSegment *Obj = nullptr;
  Integer Int = 0;

  bool IsEmpty() const noexcept { return Obj == nullptr; }
  bool operator==(const TNvSequencePosition &) const = default;
};

// TNvReadOnlySequence: owns neither segment. Bad arguments raise ArgumentException; a
// chain that ends before the end segment raises InvalidOperationException "End position
// was not reached during enumeration".
class TNvReadOnlySequence {
 public:
  // Create: ArgumentException (no text) for a null segment or a negative offset.
  TNvReadOnlySequence(TNvBufferSegment *StartSegment, Integer StartOffset, TNvBufferSegment *EndSegment,
                      Integer EndOffset);

  Int64 Length() const noexcept;
  bool IsEmpty() const noexcept { return Length() == 0; }
  bool IsSingleSegment() const noexcept { return FStartObject == FEndObject; }
  // First: the committed memory of the start segment from the start offset (up to the end
  // offset in a single-segment sequence).
  TNvMemoryRef First() const noexcept;
  TNvSequencePosition StartPos() const noexcept { return {FStartObject, FStartInteger}; }
  TNvSequencePosition EndPos() const noexcept { return {FEndObject, FEndInteger}; }

  // GetPosition: Offset bytes after the start (or after Origin); "Offset" when negative or
  // beyond the end.
  TNvSequencePosition GetPosition(Int64 Offset) const;
  TNvSequencePosition GetPosition(Int64 Offset, const TNvSequencePosition &Origin) const;
  // PositionOf: the first byte equal to Value, or the empty position.
  TNvSequencePosition PositionOf(Byte Value) const;
  // TryGet: the piece at Position (to the segment's end, or to the end offset in the end
  // segment) and Position moved on (empty after the end segment); false for an empty one.
  bool TryGet(TNvSequencePosition &Position, TNvMemoryRef &Memory) const;

  // Slice: a sub-range, owned by the caller. An empty position stands for the start.
  TNvReadOnlySequence Slice(Int64 Start, Int64 Count) const;
  TNvReadOnlySequence Slice(Int64 Start, const TNvSequencePosition &EndPos) const;
  TNvReadOnlySequence Slice(const TNvSequencePosition &StartPos, Int64 Count) const;
  TNvReadOnlySequence Slice(const TNvSequencePosition &StartPos, const TNvSequencePosition &EndPos) const;
  TNvReadOnlySequence Slice(const TNvSequencePosition &StartPos) const;
  TNvReadOnlySequence Slice(Int64 Start) const;

  // ToArray: a copy of the contents.
  TBytes ToArray() const;

 private:
  // Seek: Offset bytes after From. PreferNext puts a position on a segment boundary at the
  // start of the next segment, otherwise at the end of the earlier one.
  TNvSequencePosition Seek(const TNvSequencePosition &From, Int64 Offset, bool PreferNext, const char16_t *Name) const;
  // Absolute: the running offset of a position, validated to lie inside the sequence.
  Int64 Absolute(const TNvSequencePosition &Pos) const;
  TNvSequencePosition OrStart(const TNvSequencePosition &Pos) const noexcept;

  TNvBufferSegment *FStartObject;
  Integer FStartInteger;
  TNvBufferSegment *FEndObject;
  Integer FEndInteger;
};

}  // namespace qn
