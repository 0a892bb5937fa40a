/*
 * Checks that the random source writes only inside the range it is given, rejects ranges outside
 * the buffer, and gives different output across calls and across threads sharing one object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "crypto/Random.h"

namespace qn {
namespace {

TEST(Random, FillsExactlyTheRequestedRange) {
  TNvRandomLFSR R;
  for (size_t Count : {1u, 16u, 100u, 70000u}) {
    SCOPED_TRACE(Count);
    // Four guard bytes sit on each side of the range.
    TBytes Buf(Count + 8, 0xA5);
    R.Random(Buf, 4, Count);
    for (size_t I : {0u, 1u, 2u, 3u}) {
      EXPECT_EQ(Buf[I], 0xA5);
      EXPECT_EQ(Buf[Count + 4 + I], 0xA5);
    }
    if (Count >= 16) {
      // 16 or more random bytes equal to the guard value would be a broken source.
      EXPECT_NE(TBytes(Buf.begin() + 4, Buf.begin() + 4 + static_cast<std::ptrdiff_t>(Count)), TBytes(Count, 0xA5));
    }
  }
  TBytes Buf(4);
  EXPECT_THROW(R.Random(Buf, 2, 3), EArgumentOutOfRangeException);
  EXPECT_NO_THROW(R.Random(Buf, 4, 0));
}

TEST(Random, DrawsDifferAcrossCallsAndThreads) {
  std::shared_ptr<INvRandom> R = std::make_shared<TNvRandomLFSR>();
  std::set<TBytes> Seen;
  std::vector<TBytes> PerThread(4, TBytes(32));
  std::vector<std::thread> Threads;
  for (auto &B : PerThread) {
    // B refers to an element of PerThread, which must not be resized until the threads are joined.
    Threads.emplace_back([&R, &B] { R->Random(B, 0, B.size()); });
  }
  for (auto &T : Threads) {
    T.join();
  }
  for (auto &B : PerThread) {
    Seen.insert(B);
  }
  for (int I = 0; I < 16; ++I) {
    TBytes B(32);
    R->Random(B.data(), 0, B.size());
    Seen.insert(B);
  }
  // 4 thread draws plus 16 later ones; a repeated draw would shrink the set.
  EXPECT_EQ(Seen.size(), 20u);
}

}  // namespace
}  // namespace qn
