/*
 * Computes Argon2d, Argon2i and Argon2id tags as RFC 9106 describes them. ComputeHash checks the
 * parameters, condenses them with the password into H0, expands H0 into the first two blocks of
 * each lane, fills the remaining memory segment by segment, and hashes the XOR of the lanes' last
 * blocks into the tag. The variants differ in GetPseudoRands, which decides whether reference
 * positions come from memory contents or from a counter. ComputeHash sets FLanes and FMemoryBlocks
 * before FillSegment and AddressRands use them, so one object can compute only one hash at a time.
 * Lanes are filled one after another on the calling thread, whatever the degree of parallelism.
 */
#include "keys/Argon2.h"

#include "crypto/Blake2b.h"
#include "keys/SecretBytes.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Version 1.3 of the algorithm. It is hashed into H0, and it goes with the XOR over old blocks in
// later passes, so the two belong together.
constexpr Integer kVersion = 0x13;
constexpr Integer kBlockBytes = 1024;
// 128 words of 8 bytes make up the 1024 bytes of kBlockBytes; the two constants must change
// together.
constexpr Integer kWordsPerBlock = 128;
constexpr Integer kSyncPoints = 4;

// Appends the low byte first on any host: 1024 (0x400) becomes 00 04 00 00.
void PutLE32(TBytes &Out, uint32_t V) {
  for (int I = 0; I < 4; ++I) {
    Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
  }
}

// The length in front keeps neighbouring fields apart: "ab" then "c" hashes differently from "a"
// then "bc". An empty field still adds four zero bytes.
void PutPrefixed(TBytes &Out, const TBytes &Data) {
  PutLE32(Out, static_cast<uint32_t>(Data.size()));
  Out.insert(Out.end(), Data.begin(), Data.end());
}

// OutLen may be at most 64, the BLAKE2b limit. The digest length is an input of BLAKE2b itself, so
// a short digest is not the beginning of a longer one.
TBytes Blake2b(Integer OutLen, const uint8_t *Data, size_t Count) {
  THash_Blake2b H;
  H.InitSize(OutLen);
  return H.ComputeHash(Data, 0, Count);
}

// H' of RFC 9106 section 3.3 over LE32(OutLen) || Data.
TBytes VariableHash(Integer OutLen, const TBytes &Data) {
  TBytes In;
  In.reserve(Data.size() + 4);
  PutLE32(In, static_cast<uint32_t>(OutLen));
  In.insert(In.end(), Data.begin(), Data.end());
  TBytes Out;
  if (OutLen <= 64) {
    Out = Blake2b(OutLen, In.data(), In.size());
  } else {
    TBytes V = Blake2b(64, In.data(), In.size());
    Out.insert(Out.end(), V.begin(), V.begin() + 32);
    // Each link of the chain gives its first 32 bytes, and the last link is used whole with 33 to
    // 64 bytes. For OutLen 1024, one half before the loop and 29 inside it make 960 bytes, and the
    // last hash adds 64.
    while (OutLen - static_cast<Integer>(Out.size()) > 64) {
      V = Blake2b(64, V.data(), V.size());
      Out.insert(Out.end(), V.begin(), V.begin() + 32);
    }
    TBytes Last = Blake2b(OutLen - static_cast<Integer>(Out.size()), V.data(), V.size());
    Out.insert(Out.end(), Last.begin(), Last.end());
    WipeBytes(V);
  }
  WipeBytes(In);
  return Out;
}

// Bytes must hold 8 bytes for each word of B, as no length is checked. Going from byte 7 down to 0
// reads each word as little-endian independently of the host.
void BlockFromBytes(TArgon2Block &B, const TBytes &Bytes) {
  for (size_t W = 0; W < B.size(); ++W) {
    uint64_t V = 0;
    for (int I = 7; I >= 0; --I) {
      V = (V << 8) | Bytes[W * 8 + static_cast<size_t>(I)];
    }
    B[W] = V;
  }
}

TBytes BytesFromBlock(const TArgon2Block &B) {
  TBytes Out(kBlockBytes);
  for (size_t W = 0; W < B.size(); ++W) {
    for (size_t I = 0; I < 8; ++I) {
      Out[W * 8 + I] = static_cast<uint8_t>(B[W] >> (8 * I));
    }
  }
  return Out;
}

// N must be 1 to 63, because a shift by 64 is undefined; Gb uses 32, 24, 16 and 63.
inline uint64_t Rotr(uint64_t X, int N) { return (X >> N) | (X << (64 - N)); }

// The BLAKE2b mixing with the multiplications of RFC 9106 section 3.6.
inline void Gb(uint64_t &A, uint64_t &B, uint64_t &C, uint64_t &D) {
  // Masking to 32 bits lets each product fit in 64 bits. The doubling and the additions wrap
  // modulo 2^64, which the definition relies on.
  constexpr uint64_t Lo = 0xFFFFFFFFULL;
  A = A + B + 2 * (A & Lo) * (B & Lo);
  D = Rotr(D ^ A, 32);
  C = C + D + 2 * (C & Lo) * (D & Lo);
  B = Rotr(B ^ C, 24);
  A = A + B + 2 * (A & Lo) * (B & Lo);
  D = Rotr(D ^ A, 16);
  C = C + D + 2 * (C & Lo) * (D & Lo);
  B = Rotr(B ^ C, 63);
}

// P over the 16 words at the given indices.
void Permute(TArgon2Block &Q, const std::array<size_t, 16> &I) {
  Gb(Q[I[0]], Q[I[4]], Q[I[8]], Q[I[12]]);
  Gb(Q[I[1]], Q[I[5]], Q[I[9]], Q[I[13]]);
  Gb(Q[I[2]], Q[I[6]], Q[I[10]], Q[I[14]]);
  Gb(Q[I[3]], Q[I[7]], Q[I[11]], Q[I[15]]);
  // The diagonal step works on the results of the four column steps above, so the two groups
  // cannot trade places.
  Gb(Q[I[0]], Q[I[5]], Q[I[10]], Q[I[15]]);
  Gb(Q[I[1]], Q[I[6]], Q[I[11]], Q[I[12]]);
  Gb(Q[I[2]], Q[I[7]], Q[I[8]], Q[I[13]]);
  Gb(Q[I[3]], Q[I[4]], Q[I[9]], Q[I[14]]);
}

// Compress: G(X, Y) of RFC 9106 section 3.5, XORed into Out when Accumulate is set.
void Compress(TArgon2Block &Out, const TArgon2Block &X, const TArgon2Block &Y, bool Accumulate) {
  // Mixing runs on local copies and Out is written only in the last loop, so Out may be the same
  // block as X or Y.
  TArgon2Block R;
  for (size_t W = 0; W < R.size(); ++W) {
    R[W] = X[W] ^ Y[W];
  }
  TArgon2Block Q = R;
  // Rows are 16 consecutive words: row 1 covers words 16 to 31.
  for (size_t Row = 0; Row < 8; ++Row) {
    std::array<size_t, 16> I;
    for (size_t K = 0; K < 16; ++K) {
      I[K] = 16 * Row + K;
    }
    Permute(Q, I);
  }
  // A column is made of pairs of adjacent words, one pair from each row: column 1 covers 2, 3, 18,
  // 19 and so on up to 114, 115. It must run after the rows, whose output it mixes.
  for (size_t Col = 0; Col < 8; ++Col) {
    std::array<size_t, 16> I;
    for (size_t K = 0; K < 8; ++K) {
      I[2 * K] = 2 * Col + 16 * K;
      I[2 * K + 1] = 2 * Col + 16 * K + 1;
    }
    Permute(Q, I);
  }
  for (size_t W = 0; W < Out.size(); ++W) {
    Out[W] = (Accumulate ? Out[W] : 0) ^ Q[W] ^ R[W];
  }
}

// Holds the values of one whole segment, computed beforehand. The index is the position inside the
// segment, so memory contents have no influence on the choice of references.
class TPseudoRandsArgon2i final : public IArgon2PseudoRands {
 public:
  explicit TPseudoRandsArgon2i(std::vector<uint64_t> Rands) : FRands(std::move(Rands)) {}
  uint64_t PseudoRand(Integer Segment, Integer, Integer) override { return FRands[static_cast<size_t>(Segment)]; }

 private:
  std::vector<uint64_t> FRands;
};

// Reads the first word of the previous block at the moment of the call, so it sees the block
// FillSegment has just written. It keeps a reference to the lanes, which must outlive it.
class TPseudoRandsArgon2d final : public IArgon2PseudoRands {
 public:
  explicit TPseudoRandsArgon2d(TArgon2LaneArray &Lanes) : FLanes(Lanes) {}
  uint64_t PseudoRand(Integer, Integer PrevLane, Integer PrevOffset) override {
    return FLanes[static_cast<size_t>(PrevLane)][static_cast<size_t>(PrevOffset)][0];
  }

 private:
  TArgon2LaneArray &FLanes;
};

}  // namespace

TArgon2::TArgon2(Integer TagLength) : FTagLength(TagLength) {}

TArgon2::~TArgon2() { WipeBytes(FSecret); }

void TArgon2::CheckParameters() const {
  if (FTagLength > kBlockBytes) {
    throw EInvalidOperation("Current implementation of Argon2 only supports generating up to 1024 bytes");
  }
  if (FPasses < 1) {
    throw EInvalidOperation("Cannot perform an Argon2 Hash with out at least 1 iteration");
  }
  // This is only a first bound. With one lane, sizes 4 to 7 pass here but round down to 4 blocks,
  // which ComputeHash rejects.
  if (FMemorySize < 4) {
    throw EInvalidOperation("Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)");
  }
  if (FDegreeOfParallelism < 1) {
    throw EInvalidOperation("Argon2 requires at least 1 thread (DegreeOfParallelism)");
  }
}

// H0 of RFC 9106 section 3.2; m is the memory size as requested, before rounding.
TBytes TArgon2::InitialHash(const TBytes &Password) const {
  TBytes In;
  // The order and width of these fields are fixed by the standard. As tag length and type are
  // among them, a shorter tag is no prefix of a longer one, and the three variants give unrelated
  // results for equal input.
  PutLE32(In, static_cast<uint32_t>(FDegreeOfParallelism));
  PutLE32(In, static_cast<uint32_t>(FTagLength));
  PutLE32(In, static_cast<uint32_t>(FMemorySize));
  PutLE32(In, static_cast<uint32_t>(FPasses));
  PutLE32(In, static_cast<uint32_t>(kVersion));
  PutLE32(In, static_cast<uint32_t>(GetArgonType()));
  PutPrefixed(In, Password);
  PutPrefixed(In, FSalt);
  PutPrefixed(In, FSecret);
  PutPrefixed(In, FAssociatedData);
  TBytes H0 = Blake2b(64, In.data(), In.size());
  WipeBytes(In);
  return H0;
}

TBytes TArgon2::ComputeHash(const TBytes &Password) {
  CheckParameters();
  const Integer P = FDegreeOfParallelism;
  // Memory is rounded down to a multiple of four blocks per lane, in 64 bits so that the product
  // cannot overflow. With P = 4 and a memory size of 100, PerSync is 16, Blocks 96, LaneLength 24
  // and SegmentLength 6.
  const int64_t PerSync = int64_t{kSyncPoints} * P;
  const int64_t Blocks = PerSync * (FMemorySize / PerSync);
  const int64_t LaneLength64 = Blocks / P;
  // Lanes of fewer than 8 blocks (RFC 9106 section 3.1: m >= 8p) leave the first reference
  // set of the second slice empty.
  if (LaneLength64 < 2 * kSyncPoints) {
    throw EInvalidOperation("Memory should be enough to provide at least 8 blocks per DegreeOfParallelism");
  }
  const auto LaneLength = static_cast<Integer>(LaneLength64);
  FMemoryBlocks = static_cast<Integer>(Blocks);
  const Integer SegmentLength = LaneLength / kSyncPoints;

  TBytes H0 = InitialHash(Password);
  // Rebuilding all lanes from zero blocks keeps an earlier computation on this object from
  // affecting this one.
  FLanes.assign(static_cast<size_t>(P), TArgon2Lane(static_cast<size_t>(LaneLength), FZeroBlock));
  // Seed is the 64 bytes of H0, then the block index at 64 to 67 and the lane at 68 to 71, both
  // little-endian.
  TBytes Seed = H0;
  Seed.resize(H0.size() + 8);
  for (Integer L = 0; L < P; ++L) {
    for (uint32_t First = 0; First < 2; ++First) {
      for (size_t I = 0; I < 4; ++I) {
        Seed[64 + I] = static_cast<uint8_t>(First >> (8 * I));
        Seed[68 + I] = static_cast<uint8_t>(static_cast<uint32_t>(L) >> (8 * I));
      }
      TBytes B = VariableHash(kBlockBytes, Seed);
      BlockFromBytes(FLanes[static_cast<size_t>(L)][First], B);
      WipeBytes(B);
    }
  }
  WipeBytes(Seed);
  WipeBytes(H0);

  // All lanes must finish a slice before the next slice begins, because blocks refer to finished
  // slices of other lanes.
  for (Integer Pass = 0; Pass < FPasses; ++Pass) {
    for (Integer Slice = 0; Slice < kSyncPoints; ++Slice) {
      for (Integer Lane = 0; Lane < P; ++Lane) {
        FillSegment(Pass, Slice, Lane, LaneLength, SegmentLength);
      }
    }
  }

  // Final is a reference, so the XOR goes straight into the last block of lane 0.
  TArgon2Block &Final = FLanes[0][static_cast<size_t>(LaneLength - 1)];
  for (Integer Lane = 1; Lane < P; ++Lane) {
    const TArgon2Block &Last = FLanes[static_cast<size_t>(Lane)][static_cast<size_t>(LaneLength - 1)];
    for (size_t W = 0; W < Final.size(); ++W) {
      Final[W] ^= Last[W];
    }
  }
  TBytes C = BytesFromBlock(Final);
  TBytes Tag = VariableHash(FTagLength, C);
  WipeBytes(C);
  return Tag;
}

void TArgon2::FillSegment(Integer Pass, Integer Slice, Integer Lane, Integer LaneLength, Integer SegmentLength) {
  std::unique_ptr<IArgon2PseudoRands> Rands = GetPseudoRands(FLanes, SegmentLength, Pass, Lane, Slice);
  TArgon2Lane &Cur = FLanes[static_cast<size_t>(Lane)];
  // Blocks 0 and 1 of each lane already come from H0 and must not be overwritten in the first
  // pass.
  const Integer Start = (Pass == 0 && Slice == 0) ? 2 : 0;
  for (Integer J = Start; J < SegmentLength; ++J) {
    const Integer C = Slice * SegmentLength + J;
    // Block 0 is computed only in later passes, where its predecessor is the last block of the
    // same lane.
    const Integer Prev = C == 0 ? LaneLength - 1 : C - 1;
    const uint64_t Rand = Rands->PseudoRand(J, Lane, Prev);
    const uint64_t J1 = Rand & 0xFFFFFFFFULL;
    const uint64_t J2 = Rand >> 32;
    // During the very first slice no other lane has a finished segment, so the reference stays in
    // its own lane.
    const Integer RefLane =
        (Pass == 0 && Slice == 0) ? Lane : static_cast<Integer>(J2 % static_cast<uint64_t>(FDegreeOfParallelism));
    const bool SameLane = RefLane == Lane;
    // The reference set of RFC 9106 section 3.4.1.2.
    uint64_t W;
    // W counts the blocks that may be referenced; the previous block is left out, as it is already
    // the other input. With segments of 6, slice 2 and J = 3, the own lane offers 2 * 6 + 3 - 1 =
    // 14 blocks (0 to 13), and another lane offers its 12 finished ones.
    if (Pass == 0) {
      W = SameLane ? static_cast<uint64_t>(Slice * SegmentLength + J - 1)
                   : static_cast<uint64_t>(Slice * SegmentLength - (J == 0 ? 1 : 0));
    } else {
      // Later passes add the three other segments of the lane: with LaneLength 24 and J = 3, the
      // own lane offers 24 - 6 + 3 - 1 = 20 blocks.
      W = SameLane ? static_cast<uint64_t>(LaneLength - SegmentLength + J - 1)
                   : static_cast<uint64_t>(LaneLength - SegmentLength - (J == 0 ? 1 : 0));
    }
    // In later passes the window begins with the oldest data, the segment after the current one.
    // After the last slice that is block 0 again.
    const uint64_t StartPos =
        (Pass != 0 && Slice != kSyncPoints - 1) ? static_cast<uint64_t>((Slice + 1) * SegmentLength) : 0;
    // Squaring J1 favours recent blocks. J1 = 0 picks the newest, StartPos + W - 1; J1 = 2^31
    // gives X = 2^30, so for W = 14 and StartPos = 0, Y is 3 and block 10 is taken. W must not be
    // 0, or the subtraction would wrap.
    const uint64_t X = (J1 * J1) >> 32;
    const uint64_t Y = (W * X) >> 32;
    const uint64_t RefIndex = (StartPos + W - 1 - Y) % static_cast<uint64_t>(LaneLength);
    const TArgon2Block &Ref = FLanes[static_cast<size_t>(RefLane)][RefIndex];
    // From the second pass on, the result is XORed over the old block instead of replacing it.
    Compress(Cur[static_cast<size_t>(C)], Cur[static_cast<size_t>(Prev)], Ref, Pass != 0);
  }
}

std::unique_ptr<IArgon2PseudoRands> TArgon2::DataDependentRands(TArgon2LaneArray &Lanes) {
  return std::make_unique<TPseudoRandsArgon2d>(Lanes);
}

// Address blocks of RFC 9106 section 3.4.1.2: G(zero, G(zero, Z)) with a counter from 1.
std::unique_ptr<IArgon2PseudoRands> TArgon2::AddressRands(Integer SegmentLength, Integer Pass, Integer Lane,
                                                          Integer Slice) const {
  // Z describes the segment, with the counter in word 6. Word 3 takes the rounded block count,
  // unlike H0, which takes the requested size, so ComputeHash must have set FMemoryBlocks.
  TArgon2Block Z{};
  Z[0] = static_cast<uint64_t>(Pass);
  Z[1] = static_cast<uint64_t>(Lane);
  Z[2] = static_cast<uint64_t>(Slice);
  Z[3] = static_cast<uint64_t>(FMemoryBlocks);
  Z[4] = static_cast<uint64_t>(FPasses);
  Z[5] = static_cast<uint64_t>(GetArgonType());
  std::vector<uint64_t> Rands(static_cast<size_t>(SegmentLength));
  TArgon2Block Inner;
  TArgon2Block Address{};
  for (Integer J = 0; J < SegmentLength; ++J) {
    // One address block serves 128 positions: a segment of 300 blocks makes new ones at J = 0, 128
    // and 256. Values for positions 0 and 1 are produced even where FillSegment starts at 2, which
    // keeps the indexes aligned.
    if (J % kWordsPerBlock == 0) {
      ++Z[6];
      Compress(Inner, FZeroBlock, Z, false);
      Compress(Address, FZeroBlock, Inner, false);
    }
    Rands[static_cast<size_t>(J)] = Address[static_cast<size_t>(J % kWordsPerBlock)];
  }
  return std::make_unique<TPseudoRandsArgon2i>(std::move(Rands));
}

std::unique_ptr<IArgon2PseudoRands> TArgon2d::GetPseudoRands(TArgon2LaneArray &Lanes, Integer, Integer, Integer,
                                                             Integer) {
  return DataDependentRands(Lanes);
}

std::unique_ptr<IArgon2PseudoRands> TArgon2i::GetPseudoRands(TArgon2LaneArray &, Integer SegmentLength, Integer Pass,
                                                             Integer Lane, Integer Slice) {
  return AddressRands(SegmentLength, Pass, Lane, Slice);
}

std::unique_ptr<IArgon2PseudoRands> TArgon2id::GetPseudoRands(TArgon2LaneArray &Lanes, Integer SegmentLength,
                                                              Integer Pass, Integer Lane, Integer Slice) {
  // Slices 0 and 1 of the first pass use counter-based addresses as Argon2i does; all later
  // segments follow memory contents as Argon2d does.
  if (Pass == 0 && Slice < kSyncPoints / 2) {
    return AddressRands(SegmentLength, Pass, Lane, Slice);
  }
  return DataDependentRands(Lanes);
}

}  // namespace qn
