// The zlib compressor: records with partial flushes against zlib's own inflate and deflate,
// whole streams, small output spaces and truncated input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "nvbase/NvZCompression.h"

namespace qn {
namespace {

// The same N and Seed give the same bytes on every run, so a failing size can be repeated. The
// loop may overshoot by part of a word, which the final resize cuts off; N = 0 gives an empty
// array.
TBytes Sample(size_t N, unsigned Seed) {
  // Compressible text with some noise.
  std::mt19937 Gen(Seed);
  const char *Words[] = {"select ", "from ", "where ", "id = ", "order by ", "redshift ", "\n"};
  TBytes R;
  while (R.size() < N) {
    const char *W = Words[Gen() % 7];
    R.insert(R.end(), W, W + strlen(W));
    if (Gen() % 5 == 0) {
      R.push_back(static_cast<Byte>(Gen()));
    }
  }
  R.resize(N);
  return R;
}

// TZlib: zlib used directly, the reference both directions must agree with.
struct TZlibDeflate {
  // The stream lives as long as the object, so each record may refer back to data from earlier
  // ones, and only the first carries the zlib header.
  TZlibDeflate() { EXPECT_EQ(deflateInit(&Z, Z_DEFAULT_COMPRESSION), Z_OK); }
  ~TZlibDeflate() { deflateEnd(&Z); }
  TBytes Record(const TBytes &In, int Flush) {
    // The extra 1024 bytes leave room for the header and flush marker even when the input is tiny
    // or does not compress, so one deflate call is enough.
    TBytes Out(In.size() + 1024);
    Z.next_in = const_cast<Bytef *>(In.data());
    Z.avail_in = static_cast<uInt>(In.size());
    Z.next_out = Out.data();
    Z.avail_out = static_cast<uInt>(Out.size());
    const int R = deflate(&Z, Flush);
    // An empty record right after a flush leaves deflate nothing to do. It reports that as
    // Z_BUF_ERROR and writes no bytes, which is not a failure here.
    EXPECT_TRUE(R >= 0 || (R == Z_BUF_ERROR && In.empty())) << R;
    Out.resize(Out.size() - Z.avail_out);
    return Out;
  }
  // Zeroed before the init call in the constructor: null zalloc and zfree make zlib use its
  // default allocator.
  z_stream Z{};
};

struct TZlibInflate {
  TZlibInflate() { EXPECT_EQ(inflateInit(&Z), Z_OK); }
  ~TZlibInflate() { inflateEnd(&Z); }
  TBytes Record(const TBytes &In, size_t Expected) {
    // With 64 bytes to spare the output space does not fill up on a correct record, so inflate can
    // take the whole input, and surplus output would show up as a longer result.
    TBytes Out(Expected + 64);
    Z.next_in = const_cast<Bytef *>(In.data());
    Z.avail_in = static_cast<uInt>(In.size());
    Z.next_out = Out.data();
    Z.avail_out = static_cast<uInt>(Out.size());
    const int R = inflate(&Z, Z_SYNC_FLUSH);
    EXPECT_TRUE(R == Z_OK || R == Z_STREAM_END || (R == Z_BUF_ERROR && In.empty())) << R;
    EXPECT_EQ(Z.avail_in, 0u);
    Out.resize(Out.size() - Z.avail_out);
    return Out;
  }
  z_stream Z{};
};

TBytes CompressRecord(TNvZCompression &C, const TBytes &In, bool Flush) {
  TBytes Out(In.size() + 1024);
  // OutCount goes in as the space available and comes back as the number of bytes written.
  Integer OutCount = static_cast<Integer>(Out.size());
  C.Compress(In.data(), 0, static_cast<Integer>(In.size()), Out.data(), 0, OutCount, Flush);
  Out.resize(static_cast<size_t>(OutCount));
  return Out;
}

// DecompressRecord: one record into enough room; all of it must be consumed at once.
TBytes DecompressRecord(TNvZCompression &D, const TBytes &In, size_t Room) {
  TBytes Out(Room);
  // Offset and Count are updated by the call: after a complete record Offset stands at the end of
  // the input and Count is zero.
  Integer Offset = 0;
  Integer Count = static_cast<Integer>(In.size());
  Integer OutCount = static_cast<Integer>(Room);
  EXPECT_TRUE(D.Decompress(In.data(), Offset, Count, Out.data(), 0, OutCount));
  EXPECT_EQ(Offset, static_cast<Integer>(In.size()));
  EXPECT_EQ(Count, 0);
  Out.resize(static_cast<size_t>(OutCount));
  return Out;
}

TEST(NvZCompression, RecordsRoundTripAndMatchZlibByteForByte) {
  TNvZCompression Sender;
  TNvZCompression Receiver;
  TZlibDeflate RefDeflate;
  TZlibInflate RefInflate;
  // The empty record sits in the middle, where the streams already hold context; the records after
  // it show that all four objects are still in step.
  const size_t Sizes[] = {1, 100, 5000, 0, 16384, 3, 20000};
  unsigned Seed = 1;
  for (size_t N : Sizes) {
    SCOPED_TRACE(N);
    const TBytes Plain = Sample(N, Seed++);
    const TBytes Packed = CompressRecord(Sender, Plain, true);
    // Same bytes as zlib's own deflate with a partial flush per record.
    EXPECT_EQ(Packed, RefDeflate.Record(Plain, Z_PARTIAL_FLUSH));
    // zlib's own inflate reads each record on arrival, with the context carried over.
    EXPECT_EQ(RefInflate.Record(Packed, N), Plain);
    // And so does a separate object.
    EXPECT_EQ(DecompressRecord(Receiver, Packed, N + 64), Plain);
  }
}

TEST(NvZCompression, DecompressesZlibOutputIntoSmallOutputSpaces) {
  TZlibDeflate Ref;
  TNvZCompression D;
  const TBytes Plain = Sample(10000, 42);
  const TBytes Packed = Ref.Record(Plain, Z_SYNC_FLUSH);
  TBytes Out;
  Integer Offset = 0;
  Integer Count = static_cast<Integer>(Packed.size());
  TBytes Piece(100);
  bool SawPartial = false;
  // Ends on the amount of output, not on All, because inflate can take the last input bytes while
  // decoded data is still waiting for room. With 10000 bytes and pieces of 100 this takes at least
  // 100 calls.
  while (Out.size() < Plain.size()) {
    // Set again in each round, since the call overwrites it with the bytes produced. Offset and
    // Count carry over, so the next call resumes where the last one stopped.
    Integer OutCount = 100;
    const bool All = D.Decompress(Packed.data(), Offset, Count, Piece.data(), 0, OutCount);
    if (!All) {
      SawPartial = true;
      EXPECT_GT(Count, 0);
    }
    EXPECT_EQ(Offset + Count, static_cast<Integer>(Packed.size()));
    // A round without output would repeat forever, so this check has to abort the test.
    ASSERT_GT(OutCount, 0);
    Out.insert(Out.end(), Piece.begin(), Piece.begin() + OutCount);
  }
  EXPECT_TRUE(SawPartial);
  EXPECT_EQ(Out, Plain);
}

TEST(NvZCompression, TooSmallOutputSpaceFailsAndResets) {
  TNvZCompression C;
  const TBytes Plain = Sample(5000, 7);
  // Ten bytes cannot hold the packed form of 5000 bytes, so the flush cannot complete.
  TBytes Out(10);
  Integer OutCount = 10;
  try {
    C.Compress(Plain.data(), 0, static_cast<Integer>(Plain.size()), Out.data(), 0, OutCount, true);
    FAIL() << "no error";
  } catch (const ENvZLibError &E) {
    EXPECT_STREQ(E.what(), "ZLib error: target buffer may be too small");
  }
  // The stream starts afresh: the next record is the first record of a new zlib stream.
  TZlibDeflate Ref;
  // Compared with a fresh deflate: leftover context or a missing zlib header would change the
  // bytes.
  const TBytes Next = Sample(300, 8);
  EXPECT_EQ(CompressRecord(C, Next, true), Ref.Record(Next, Z_PARTIAL_FLUSH));
}

TEST(NvZCompression, CorruptRecordFails) {
  TNvZCompression D;
  const TBytes Junk = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Integer Offset = 0;
  Integer Count = static_cast<Integer>(Junk.size());
  TBytes Out(100);
  Integer OutCount = 100;
  EXPECT_THROW(D.Decompress(Junk.data(), Offset, Count, Out.data(), 0, OutCount), ENvDecompressionError);
}

TEST(NvZCompression, WholeStreamsRoundTripAndMatchZlib) {
  const size_t Sizes[] = {0, 1, 1000, 70000, 300000};
  for (size_t N : Sizes) {
    SCOPED_TRACE(N);
    const TBytes Plain = Sample(N, static_cast<unsigned>(N));
    TNvBytesStream In(Plain);
    TNvZCompression C;
    TBytes Packed;
    std::vector<Integer> Pieces;
    // Data can be longer than what it carries, so just the first Count bytes of each piece are
    // taken.
    C.CompressStream(In, [&](TNvStream &, const TBytes &Data, Integer Count) {
      Pieces.push_back(Count);
      Packed.insert(Packed.end(), Data.begin(), Data.begin() + Count);
    });
    ASSERT_FALSE(Pieces.empty());  // an empty input still gives an empty zlib stream
    // The last two pieces may be short. Writing I + 2 < size instead of I < size - 2 keeps the
    // unsigned arithmetic from wrapping when there is one piece.
    for (size_t I = 0; I + 2 < Pieces.size(); ++I) {
      EXPECT_GE(Pieces[I], 1024);
    }
    // The same bytes as zlib's one-call compress at the default level.
    TBytes Ref(compressBound(static_cast<uLong>(N)));
    // Goes in as the capacity, the worst case from compressBound, and comes back as the real
    // length.
    uLongf RefLen = static_cast<uLongf>(Ref.size());
    ASSERT_EQ(compress2(Ref.data(), &RefLen, Plain.data(), static_cast<uLong>(N), Z_DEFAULT_COMPRESSION), Z_OK);
    Ref.resize(RefLen);
    EXPECT_EQ(Packed, Ref);

    TNvBytesStream Out;
    size_t Fed = 0;
    C.DecompressToStream(Out, [&](TNvStream &, TBytes &Data, Integer Count) {
      // Hands out at most Count bytes and continues from Fed on the next call. Once everything is
      // fed it returns 0, which stands for the end of the input.
      const auto K = static_cast<Integer>(std::min<size_t>(static_cast<size_t>(Count), Packed.size() - Fed));
      std::copy(Packed.begin() + static_cast<ptrdiff_t>(Fed), Packed.begin() + static_cast<ptrdiff_t>(Fed) + K,
                Data.begin());
      Fed += static_cast<size_t>(K);
      return K;
    });
    EXPECT_EQ(Out.Bytes(), Plain);
  }
}

TEST(NvZCompression, TruncatedStreamFails) {
  const TBytes Plain = Sample(100000, 3);
  TBytes Packed(compressBound(static_cast<uLong>(Plain.size())));
  uLongf Len = static_cast<uLongf>(Packed.size());
  ASSERT_EQ(compress(Packed.data(), &Len, Plain.data(), static_cast<uLong>(Plain.size())), Z_OK);
  Packed.resize(Len);
  // Cut inside the data, inside the checksum, and right before its last byte.
  const size_t Cuts[] = {Packed.size() / 2, Packed.size() - 3, Packed.size() - 1, 1};
  for (size_t Cut : Cuts) {
    SCOPED_TRACE(Cut);
    // A new object for each cut, so that one failure cannot influence the next case.
    TNvZCompression D;
    TNvBytesStream Out;
    size_t Fed = 0;
    EXPECT_THROW(D.DecompressToStream(Out,
                                      [&](TNvStream &, TBytes &Data, Integer Count) {
                                        // Returns 0 when Fed reaches Cut. The end of input must
                                        // then raise an error, even where all the data was already
                                        // decoded and just the checksum is incomplete.
                                        const size_t K = std::min(Cut - Fed, static_cast<size_t>(Count));
                                        std::copy(Packed.begin() + static_cast<ptrdiff_t>(Fed),
                                                  Packed.begin() + static_cast<ptrdiff_t>(Fed + K), Data.begin());
                                        Fed += K;
                                        return static_cast<Integer>(K);
                                      }),
                 ENvDecompressionError);
  }
}

}  // namespace
}  // namespace qn
