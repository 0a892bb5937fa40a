// The memory-hard password hash Argon2 version 0x13 (RFC 9106) in its three variants.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "runtime/System.h"

namespace qn {

using TArgon2Block = std::array<uint64_t, 128>;
using TArgon2Lane = std::vector<TArgon2Block>;
using TArgon2LaneArray = std::vector<TArgon2Lane>;

// IArgon2PseudoRands: the 64-bit pseudo-random value J1 | J2 << 32 for each position of one
// segment (RFC 9106 section 3.4.1).
class IArgon2PseudoRands {
 public:
  virtual ~IArgon2PseudoRands() = default;
  // PseudoRand: the value for position Segment of the segment; PrevLane and PrevOffset name the
  // block computed just before it.
  virtual uint64_t PseudoRand(Integer Segment, Integer PrevLane, Integer PrevOffset) = 0;
};

// TArgon2: the common fill and finalisation; the variants choose the type number and the
// pseudo-random source. Lanes are filled one after another on the calling thread.
class TArgon2 {
 public:
  // TArgon2: TagLength is the output length T; every other parameter starts at zero or empty.
  explicit TArgon2(Integer TagLength);
  virtual ~TArgon2();
  TArgon2(const TArgon2 &) = delete;
  TArgon2 &operator=(const TArgon2 &) = delete;

  // ComputeHash: the T-byte tag of Password under the current parameters. Throws
  // EInvalidOperation for T above 1024, no passes, memory below 4 KiB, no lanes, or memory too
  // small for 4 blocks per lane. The same object and parameters always give the same tag.
  TBytes ComputeHash(const TBytes &Password);

  const TBytes &AssociatedData() const { return FAssociatedData; }
  void SetAssociatedData(TBytes Value) { FAssociatedData = std::move(Value); }
  const TBytes &Salt() const { return FSalt; }
  void SetSalt(TBytes Value) { FSalt = std::move(Value); }
  const TBytes &Secret() const { return FSecret; }
  void SetSecret(TBytes Value) { FSecret = std::move(Value); }
  Integer DegreeOfParallelism() const { return FDegreeOfParallelism; }
  void SetDegreeOfParallelism(Integer Value) { FDegreeOfParallelism = Value; }
  // MemorySize: the memory in KiB as set; it enters the hash input unchanged.
  Integer MemorySize() const { return FMemorySize; }
  void SetMemorySize(Integer Value) { FMemorySize = Value; }
  // MemoryBlocks: the blocks the last ComputeHash used (MemorySize rounded down to a multiple
  // of 4 per lane), 0 before the first.
  Integer MemoryBlocks() const { return FMemoryBlocks; }
  Integer Passes() const { return FPasses; }
  void SetPasses(Integer Value) { FPasses = Value; }
  Integer TagLength() const { return FTagLength; }

 protected:
  // GetArgonType: the type number y of the hash input (0 d, 1 i, 2 id).
  virtual Integer GetArgonType() const = 0;
  // GetPseudoRands: the source for the segment of Pass, Lane and Slice, SegmentLength blocks.
  virtual std::unique_ptr<IArgon2PseudoRands> GetPseudoRands(TArgon2LaneArray &Lanes, Integer SegmentLength,
                                                             Integer Pass, Integer Lane, Integer Slice) = 0;
  // DataDependentRands / AddressRands: the two sources the variants choose between.
  static std::unique_ptr<IArgon2PseudoRands> DataDependentRands(TArgon2LaneArray &Lanes);
  std::unique_ptr<IArgon2PseudoRands> AddressRands(Integer SegmentLength, Integer Pass, Integer Lane,
                                                   Integer Slice) const;

 private:
  void CheckParameters() const;
  TBytes InitialHash(const TBytes &Password) const;
  void FillSegment(Integer Pass, Integer Slice, Integer Lane, Integer LaneLength, Integer SegmentLength);

  TBytes FAssociatedData;
  TBytes FSalt;
  TBytes FSecret;
  Integer FDegreeOfParallelism = 0;
  Integer FMemorySize = 0;
  Integer FMemoryBlocks = 0;
  Integer FPasses = 0;
  Integer FTagLength;
  TArgon2Block FZeroBlock{};
  TArgon2LaneArray FLanes;
};

// TArgon2d: data-dependent addressing throughout.
class TArgon2d : public TArgon2 {
 public:
  using TArgon2::TArgon2;

 protected:
  Integer GetArgonType() const override { return 0; }
  std::unique_ptr<IArgon2PseudoRands> GetPseudoRands(TArgon2LaneArray &Lanes, Integer SegmentLength, Integer Pass,
                                                     Integer Lane, Integer Slice) override;
};

// TArgon2i: data-independent addresses generated per segment.
class TArgon2i : public TArgon2 {
 public:
  using TArgon2::TArgon2;

 protected:
  Integer GetArgonType() const override { return 1; }
  std::unique_ptr<IArgon2PseudoRands> GetPseudoRands(TArgon2LaneArray &Lanes, Integer SegmentLength, Integer Pass,
                                                     Integer Lane, Integer Slice) override;
};

// TArgon2id: Argon2i addresses for the first half of the first pass, data-dependent after.
class TArgon2id : public TArgon2i {
 public:
  using TArgon2i::TArgon2i;

 protected:
  Integer GetArgonType() const override { return 2; }
  std::unique_ptr<IArgon2PseudoRands> GetPseudoRands(TArgon2LaneArray &Lanes, Integer SegmentLength, Integer Pass,
                                                     Integer Lane, Integer Slice) override;
};

}  // namespace qn
