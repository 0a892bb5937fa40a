#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "keys/Argon2.h"
#include "keys/support/OpensslTool.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

enum class TVariant { d, i, id };

std::unique_ptr<TArgon2> Make(TVariant V, Integer TagLength) {
  switch (V) {
    case TVariant::d:
      return std::make_unique<TArgon2d>(TagLength);
    case TVariant::i:
      return std::make_unique<TArgon2i>(TagLength);
    case TVariant::id:
      return std::make_unique<TArgon2id>(TagLength);
  }
  return nullptr;
}

// The parameters of the RFC 9106 section 5 vectors.
std::unique_ptr<TArgon2> RfcObject(TVariant V) {
  auto A = Make(V, 32);
  A->SetPasses(3);
  A->SetMemorySize(32);
  A->SetDegreeOfParallelism(4);
  A->SetSalt(TBytes(16, 0x02));
  A->SetSecret(TBytes(8, 0x03));
  A->SetAssociatedData(TBytes(12, 0x04));
  return A;
}

std::string Lower(std::string S) {
  for (char &C : S) {
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  }
  return S;
}

TEST(Argon2, Rfc9106Vectors) {
  const struct {
    TVariant V;
    const char *Tag;
  } Cases[] = {
      {TVariant::d, "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
      {TVariant::i, "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
      {TVariant::id, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Tag);
    auto A = RfcObject(C.V);
    EXPECT_EQ(Lower(ToHex(A->ComputeHash(TBytes(32, 0x01)))), C.Tag);
    EXPECT_EQ(A->MemoryBlocks(), 32);
  }
}

// A memory size that is not a multiple of four blocks per lane is rounded for the fill only;
// the hash input keeps the size as given, so hashing again gives the same tag, and a fresh
// object with the same settings agrees.
TEST(Argon2, RepeatedCallsAgreeWhenMemoryIsRounded) {
  for (TVariant V : {TVariant::d, TVariant::i, TVariant::id}) {
    SCOPED_TRACE(static_cast<int>(V));
    auto A = Make(V, 40);
    A->SetPasses(2);
    A->SetMemorySize(22);
    A->SetDegreeOfParallelism(2);
    A->SetSalt(Hex("0011223344556677"));
    const TBytes First = A->ComputeHash(Hex("70617373"));
    EXPECT_EQ(A->MemoryBlocks(), 16);
    EXPECT_EQ(A->MemorySize(), 22);
    EXPECT_EQ(A->ComputeHash(Hex("70617373")), First);
    auto B = Make(V, 40);
    B->SetPasses(2);
    B->SetMemorySize(22);
    B->SetDegreeOfParallelism(2);
    B->SetSalt(Hex("0011223344556677"));
    EXPECT_EQ(B->ComputeHash(Hex("70617373")), First);
    // the requested size is part of the hash input: 16 and 22 fill the same memory but differ
    B->SetMemorySize(16);
    EXPECT_NE(B->ComputeHash(Hex("70617373")), First);
  }
}

// Every input and parameter changes the tag; the variants differ from one another.
TEST(Argon2, EveryInputCounts) {
  auto Base = [](TVariant V) {
    auto A = Make(V, 32);
    A->SetPasses(1);
    A->SetMemorySize(16);
    A->SetDegreeOfParallelism(1);
    return A;
  };
  const TBytes Pw = Hex("01020304");
  const TBytes D = Base(TVariant::d)->ComputeHash(Pw);
  const TBytes I = Base(TVariant::i)->ComputeHash(Pw);
  const TBytes Id = Base(TVariant::id)->ComputeHash(Pw);
  EXPECT_NE(D, I);
  EXPECT_NE(I, Id);
  EXPECT_NE(D, Id);
  const std::function<void(TArgon2 &)> Changes[] = {
      [](TArgon2 &A) { A.SetPasses(2); },
      [](TArgon2 &A) { A.SetMemorySize(20); },
      [](TArgon2 &A) { A.SetDegreeOfParallelism(2); },
      [](TArgon2 &A) { A.SetSalt(Hex("00")); },
      [](TArgon2 &A) { A.SetSecret(Hex("00")); },
      [](TArgon2 &A) { A.SetAssociatedData(Hex("00")); },
  };
  for (size_t K = 0; K < std::size(Changes); ++K) {
    SCOPED_TRACE(K);
    auto A = Base(TVariant::id);
    Changes[K](*A);
    EXPECT_NE(A->ComputeHash(Pw), Id);
  }
  EXPECT_NE(Base(TVariant::id)->ComputeHash(Hex("01020305")), Id);
}

// Tags longer than one BLAKE2b output go through the chained hash; a shorter tag is not a
// prefix of a longer one because the length is hashed in.
TEST(Argon2, TagLengths) {
  TBytes Prev;
  for (Integer T : {1, 4, 64, 65, 80, 128, 1024}) {
    SCOPED_TRACE(T);
    auto A = Make(TVariant::i, T);
    A->SetPasses(1);
    A->SetMemorySize(8);
    A->SetDegreeOfParallelism(1);
    const TBytes Tag = A->ComputeHash(TBytes());
    ASSERT_EQ(Tag.size(), static_cast<size_t>(T));
    if (!Prev.empty()) {
      EXPECT_NE(TBytes(Tag.begin(), Tag.begin() + static_cast<std::ptrdiff_t>(Prev.size())), Prev);
    }
    Prev = Tag;
  }
}

TEST(Argon2, ParameterChecks) {
  const struct {
    Integer T, Passes, Memory, Lanes;
    const char *Message;
  } Cases[] = {
      {1025, 1, 8, 1, "Current implementation of Argon2 only supports generating up to 1024 bytes"},
      {32, 0, 8, 1, "Cannot perform an Argon2 Hash with out at least 1 iteration"},
      {32, 1, 3, 1, "Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)"},
      {32, 1, 8, 0, "Argon2 requires at least 1 thread (DegreeOfParallelism)"},
      {32, 1, 4, 2, "Memory should be enough to provide at least 8 blocks per DegreeOfParallelism"},
      {32, 1, 15, 2, "Memory should be enough to provide at least 8 blocks per DegreeOfParallelism"},
      {32, 1, 1000, 0x40000000, "Memory should be enough to provide at least 8 blocks per DegreeOfParallelism"},
      // checked in order: the tag length before the passes
      {2000, 0, 0, 0, "Current implementation of Argon2 only supports generating up to 1024 bytes"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Message);
    auto A = Make(TVariant::id, C.T);
    A->SetPasses(C.Passes);
    A->SetMemorySize(C.Memory);
    A->SetDegreeOfParallelism(C.Lanes);
    try {
      (void)A->ComputeHash(TBytes());
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidOperation &E) {
      EXPECT_EQ(StringToUtf8(E.Message()), C.Message);
    }
  }
}

}  // namespace
}  // namespace qn
