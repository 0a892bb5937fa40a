/*
 * Tests a blob that can hold its value as a zlib stream behind a marker and a length, while
 * callers go on seeing the plain bytes. Values are written plain, switched to the compressed form
 * and then read, changed, damaged or rolled back, with a check after each step of which form is
 * stored. Whole reads and whole replacements keep the compressed form; partial access turns the
 * value plain. The last test calls the compression functions directly and unhooks them, which is
 * global state it must restore.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "base/ZLibErrors.h"
#include "rowstore/CompressedBlob.h"
#include "rowstore/MemUtils.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

struct TBlobRef {
  explicit TBlobRef(TCompressedBlob *B) : P(B) {}
  ~TBlobRef() { ReleaseObject(P); }
  TCompressedBlob *operator->() const { return P; }
  TCompressedBlob *P;
};

// Repetitive text that compresses well, cut to exactly N bytes.
std::string Text(size_t N) {
  std::string S;
  while (S.size() < N) {
    S += "the quick brown fox " + std::to_string(S.size() % 7) + "; ";
  }
  S.resize(N);
  return S;
}

std::string Noise(size_t N) {
  // The fixed seed gives the same incompressible bytes in each run.
  std::mt19937 Rng(42);
  std::string S(N, '\0');
  for (auto &C : S) {
    C = static_cast<char>(Rng());
  }
  return S;
}

std::string Whole(TBlob &B) {
  std::string S(B.Size(), '\0');
  S.resize(B.Read(0, 0, S.data()));
  return S;
}

// Reaches the data object, whose SetCompressed returns a result that the tests inspect. The cast
// is unchecked, so the blob must hold compressed-blob data.
auto *Data(TBlobRef &B) { return static_cast<TCompressedBlobData *>(B->GetData()); }

TEST(CompressedBlobTest, RoundTripAndWholeReads) {
  const std::string Value = Text(5000);
  TBlobRef B(new TCompressedBlob);
  B->Write(0, static_cast<Cardinal>(Value.size()), Value.data());
  B->SetCompressed(true);
  ASSERT_TRUE(B->Compressed());
  EXPECT_LT(B->CompressedSize(), 1000u);
  EXPECT_EQ(B->Size(), 5000u);
  // The stored piece: marker, little-endian length, zlib stream.
  PPieceHeader P = B->FirstPiece();
  ASSERT_EQ(P->Next(), nullptr);
  EXPECT_EQ(std::memcmp(P->Data(), CompressedBlobLayout::Marker, 16), 0);
  // 5000 is 0x1388, stored low byte first. With the 16-byte marker this makes a 20-byte header,
  // and the zlib stream begins at offset 20.
  EXPECT_EQ(std::memcmp(P->Data() + 16, "\x88\x13\x00\x00", 4), 0);
  EXPECT_EQ(P->Data()[20], 0x78);  // RFC 1950 header, deflate with a 32 KB window
  EXPECT_EQ(B->CompressedSize(), static_cast<Cardinal>(P->Used()));
  std::string Plain(5000, '\0');
  uLongf PlainLen = 5000;
  // Unpacks the stored stream with zlib itself, so an error shared by the blob's own two
  // directions can't hide.
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(Plain.data()), &PlainLen, P->Data() + 20, uLong(P->Used() - 20)),
            Z_OK);
  EXPECT_EQ(Plain, Value);

  EXPECT_EQ(Whole(*B.P), Value);  // whole reads decompress on the fly
  EXPECT_TRUE(B->Compressed());
  EXPECT_EQ(B->AsAnsiString(), Value);
  EXPECT_TRUE(B->Compressed());
  char Part[4] = {};
  EXPECT_EQ(B->Read(1, 3, Part), 3u);  // partial reads turn it plain for good
  EXPECT_EQ(std::string(Part, 3), Value.substr(1, 3));
  EXPECT_FALSE(B->Compressed());
  EXPECT_EQ(Whole(*B.P), Value);
  try {
    B->CompressedSize();
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "Blob is not compressed");
  }
}

TEST(CompressedBlobTest, SmallAndIncompressibleValuesStayPlain) {
  struct Case {
    const char *Name;
    std::string Value;
  };
  const Case Cases[] = {{"50 bytes", Text(50)}, {"random", Noise(4000)}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBlobRef B(new TCompressedBlob);
    B->Write(0, static_cast<Cardinal>(C.Value.size()), C.Value.data());
    // The result is true although the value stays plain, so the form must be asked from
    // Compressed().
    EXPECT_TRUE(Data(B)->SetCompressed(true));
    EXPECT_FALSE(B->Compressed());
    EXPECT_EQ(Whole(*B.P), C.Value);
    EXPECT_FALSE(Data(B)->SetCompressed(false));  // already plain
  }
  TBlobRef Empty(new TCompressedBlob);
  // An empty value has nothing to compress, and the result is false.
  EXPECT_FALSE(Data(Empty)->SetCompressed(true));
}

TEST(CompressedBlobTest, PlainDataStartingWithTheMarkerIsNotMisread) {
  std::string Value(reinterpret_cast<const char *>(CompressedBlobLayout::Marker), 16);
  // The marker is followed by a plausible length, 16, and then ordinary text. The marker bytes
  // alone must not make a written value count as compressed.
  Value += std::string("\x10\x00\x00\x00", 4) + "not a zlib stream at all, just bytes";
  TBlobRef B(new TCompressedBlob);
  B->Write(0, static_cast<Cardinal>(Value.size()), Value.data());
  EXPECT_FALSE(B->Compressed());
  EXPECT_EQ(B->Size(), Value.size());
  EXPECT_EQ(Whole(*B.P), Value);
  EXPECT_EQ(B->AsAnsiString(), Value);
}

TEST(CompressedBlobTest, DamagedStreamsAreReported) {
  const std::string Value = Text(3000);
  struct Case {
    const char *Name;
    // Offset 40 lies 20 bytes into the zlib stream, past the 20-byte header.
    size_t Offset;  // in the stored piece; 0 means the marker
    const char *Expected;
  };
  static const Case Cases[] = {
      {"damaged stream", 40, "Invalid compressed blob data"},
      {"damaged marker", 0, "Invalid compressed blob header"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBlobRef B(new TCompressedBlob);
    B->Write(0, static_cast<Cardinal>(Value.size()), Value.data());
    B->SetCompressed(true);
    ASSERT_TRUE(B->Compressed());
    B->FirstPiece()->Data()[C.Offset] ^= 0x5A;
    std::string Out(Value.size(), '\0');
    try {
      B->Read(0, 0, Out.data());
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed &E) {
      ADD_FAILURE() << E.what();
    } catch (const Exception &E) {
      EXPECT_STREQ(E.what(), C.Expected);
    }
    // Decompression fails before the stored form is replaced, so the value is not lost.
    EXPECT_THROW(B->SetCompressed(false), Exception);
    EXPECT_TRUE(B->Compressed());  // left as it was
  }
}

TEST(CompressedBlobTest, WritesTruncationAndRollback) {
  const std::string A = Text(2000), Bv = Text(1500) + "!";
  TBlobRef B(new TCompressedBlob);
  B->Write(0, static_cast<Cardinal>(A.size()), A.data());
  B->SetCompressed(true);
  // A whole replacement of a compressed value is stored compressed again.
  std::string Same = Text(2000);
  Same[5] = 'X';
  // Starts at 0 and covers all 2000 bytes, which makes it a replacement rather than a partial
  // write.
  B->Write(0, static_cast<Cardinal>(Same.size()), Same.data());
  EXPECT_TRUE(B->Compressed());
  EXPECT_EQ(Whole(*B.P), Same);
  // A partial write decompresses first.
  B->Write(2000, 3, "end");
  EXPECT_FALSE(B->Compressed());
  EXPECT_EQ(Whole(*B.P), Same + "end");

  B->SetCompressed(true);
  B->SetSize(B->Size());  // the current size: nothing changes
  EXPECT_EQ(Whole(*B.P), Same + "end");
  // A compressed value accepts only its current size, 2003 here. Truncate is the way to shorten
  // it, and it decompresses first.
  EXPECT_THROW(B->SetSize(10), EAssertionFailed);
  B->Truncate(4);
  EXPECT_FALSE(B->Compressed());
  EXPECT_EQ(Whole(*B.P), Same.substr(0, 4));

  B->Write(0, static_cast<Cardinal>(Bv.size()), Bv.data());
  B->SetCompressed(true);
  B->EnableRollback();
  B->Write(0, 3, "new");  // the rollback copy keeps the compressed form
  // The text starts with "the ", so three new bytes leave the space after them.
  EXPECT_EQ(Whole(*B.P).substr(0, 4), "new ");
  B->Cancel();
  // Cancel brings back the saved form as well as the bytes, so the value is compressed again.
  EXPECT_TRUE(B->Compressed());
  EXPECT_EQ(Whole(*B.P), Bv);
  B->Truncate(0);
  EXPECT_FALSE(B->Compressed());
  EXPECT_EQ(B->Size(), 0u);
  TBlobRef Clone(static_cast<TCompressedBlob *>(B->CreateClone()));
  // A clone must have the compressed kind of data object, or the cast in Data would be wrong for
  // it.
  EXPECT_NE(dynamic_cast<TCompressedBlobData *>(Clone->GetData()), nullptr);
}

TEST(CompressedBlobTest, TextOperationsSeeThePlainValue) {
  std::string Value;
  for (int I = 0; I < 40; ++I) {
    Value += "line\n";
  }
  TBlobRef B(new TCompressedBlob);
  B->SetAsAnsiString(Value);
  B->SetCompressed(true);
  ASSERT_TRUE(B->Compressed());
  // 40 lines of 5 bytes are 200 characters, or 400 bytes in UTF-16. AddCR then adds one byte per
  // line, giving 240.
  EXPECT_EQ(B->GetSizeUni(), 400u);
  B->AddCR();
  EXPECT_EQ(B->Size(), 240u);
  std::string Expected;
  for (int I = 0; I < 40; ++I) {
    Expected += "line\r\n";
  }
  EXPECT_EQ(B->AsAnsiString(), Expected);
}

TEST(CompressionHooksTest, ZLibFunctionsAndMissingHooks) {
  const std::string Value = Text(1000);
  std::string Packed(1000, '\0');
  Integer PackedLen = 1000;
  ZCompress(Packed.data(), PackedLen, Value.data(), 1000);
  ASSERT_GT(PackedLen, 0);
  std::string Back(1000, '\0');
  // The length passes the buffer's capacity in and the number of bytes produced out.
  Integer BackLen = 1000;
  ZUncompress(Back.data(), BackLen, Packed.data(), PackedLen);
  EXPECT_EQ(BackLen, 1000);
  EXPECT_EQ(Back, Value);
  Integer Tiny = 4;
  try {
    ZCompress(Packed.data(), Tiny, Value.data(), 1000);
    ADD_FAILURE() << "no error";
  } catch (const ECompressionError &E) {
    EXPECT_TRUE(std::string(E.what()) == "ZLib error: target buffer may be too small" ||
                std::string(E.what()) == "Error")
        << E.what();
  }
  Integer Len = 1000;
  // A zlib stream must have 8 in the low four bits of its first byte; "g" is 0x67 and has 7.
  EXPECT_THROW(ZUncompress(Back.data(), Len, "garbage!", 8), EDecompressionError);

  struct Case {
    bool Compressor;
    const char *Expected;
  };
  static const Case Cases[] = {{true, "Compressor function is not linked"},
                               {false, "Uncompressor function is not linked"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Expected);
    // A reference to the global hook itself, so clearing it affects the library and Saved can put
    // it back for the next case.
    TCompressProc &Hook = C.Compressor ? CompressProc : UncompressProc;
    TCompressProc Saved = Hook;
    Hook = nullptr;
    try {
      CheckCompressionLinked();
      ADD_FAILURE() << "no error";
    } catch (const Exception &E) {
      EXPECT_STREQ(E.what(), C.Expected);
    }
    Integer N = 0;
    EXPECT_THROW((C.Compressor ? DoCompress : DoUncompress)(nullptr, N, nullptr, 0), EAssertionFailed);
    TBlobRef B(new TCompressedBlob);
    B->SetAsAnsiString(Value);
    // Compressing needs both hooks: it is refused even when only the uncompressor is missing,
    // since the value could not be read back.
    EXPECT_THROW(B->SetCompressed(true), Exception);
    Hook = Saved;
  }
}

}  // namespace
}  // namespace qn
