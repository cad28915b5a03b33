// TPipe: order of bytes across blocks, reuse of spare blocks, refusals.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
#include <vector>

#include "UMemoryBuffer.h"

namespace {

// Count returns N bytes that rise by one from From and wrap past 255, so Count(10, 1) gives 1 to
// 10 and Count(13) gives 0 to 12.
std::vector<uint8_t> Count(size_t N, uint8_t From = 0) {
  std::vector<uint8_t> B(N);
  std::iota(B.begin(), B.end(), From);
  return B;
}

TEST(Pipe, NewPipeHasOneEmptyBlock) {
  TPipe P(65536);
  EXPECT_EQ(P.BlockCount(), 1);
  EXPECT_EQ(P.BlockSize(), 65536);
  EXPECT_EQ(P.Size(), 0);
  EXPECT_EQ(P.ReadPos(), 0);
}

TEST(Pipe, SmallBlocksKeepOrderAndRotateTheUsedBlock) {
  TPipe P(4);
  const auto In = Count(10, 1);
  ASSERT_TRUE(P.Write(In.data(), 10));
  EXPECT_EQ(P.Size(), 10);
  // Ten bytes in 4-byte blocks fill two blocks with 8 bytes and put the last 2 in a third.
  EXPECT_EQ(P.BlockCount(), 3);

  std::vector<uint8_t> Out(100, 0xEE);
  EXPECT_EQ(P.Read(Out.data(), 6), 6);
  EXPECT_EQ(std::vector<uint8_t>(Out.begin(), Out.begin() + 6), std::vector<uint8_t>(In.begin(), In.begin() + 6));
  // Reading 6 bytes uses all 4 of the first block and 2 of the second, so the offset in the new
  // front block is 2.
  EXPECT_EQ(P.ReadPos(), 2);  // the first block was used up and went to the end
  EXPECT_EQ(P.BlockCount(), 3);

  std::vector<uint8_t> Rest(100, 0xEE);
  EXPECT_EQ(P.Read(Rest.data(), 100), 4);
  EXPECT_EQ(std::vector<uint8_t>(Rest.begin(), Rest.begin() + 4), std::vector<uint8_t>(In.begin() + 6, In.end()));
  EXPECT_EQ(Rest[4], 0xEE) << "nothing beyond the unread bytes is copied";
  EXPECT_EQ(P.Read(Out.data(), 100), 0);
  EXPECT_EQ(P.Size(), 0);
}

TEST(Pipe, WriteEndingOnABlockBoundaryAddsASpareBlock) {
  TPipe P(4);
  const auto In = Count(8);
  ASSERT_TRUE(P.Write(In.data(), 8));
  // Eight bytes fill exactly two 4-byte blocks, and the test expects a third, empty block after
  // them.
  EXPECT_EQ(P.BlockCount(), 3);
}

TEST(Pipe, RefusalsChangeNothing) {
  TPipe P(4);
  const auto In = Count(5);
  ASSERT_TRUE(P.Write(In.data(), 5));
  uint8_t B[8] = {};
  // Each refused call below must leave the 5 stored bytes untouched, which Size and the final read
  // check.
  EXPECT_FALSE(P.Write(In.data(), -1));
  EXPECT_FALSE(P.Write(nullptr, 3));
  EXPECT_TRUE(P.Write(In.data(), 0));
  EXPECT_FALSE(P.Write(nullptr, 0)) << "no buffer is refused whatever the count";
  EXPECT_EQ(P.Read(B, 0), 0);
  EXPECT_EQ(P.Read(B, -4), 0);
  EXPECT_EQ(P.Read(nullptr, 4), 0);
  EXPECT_EQ(P.Size(), 5);
  EXPECT_EQ(P.Read(B, 8), 5);
  EXPECT_EQ(std::vector<uint8_t>(B, B + 5), In);
}

TEST(Pipe, ClearForgetsBytesButKeepsBlocks) {
  TPipe P(4);
  const auto In = Count(13);
  ASSERT_TRUE(P.Write(In.data(), 13));
  // Thirteen bytes in 4-byte blocks fill three blocks and start a fourth; the test takes the count
  // from the pipe and does not assume it.
  const int32_t Blocks = P.BlockCount();
  uint8_t B[3];
  P.Read(B, 3);
  P.Clear();
  EXPECT_EQ(P.Size(), 0);
  EXPECT_EQ(P.ReadPos(), 0);
  EXPECT_EQ(P.BlockCount(), Blocks);
  ASSERT_TRUE(P.Write(In.data(), 2));
  EXPECT_EQ(P.Read(B, 3), 2);
  EXPECT_EQ(B[0], In[0]);
  EXPECT_EQ(B[1], In[1]);
}

// Steady traffic: the pipe grows to the most it ever held and then only
// reuses its blocks.
TEST(Pipe, SteadyTrafficReusesBlocks) {
  TPipe P(65536);
  const auto Packet = Count(1920);
  std::vector<uint8_t> Block(19200);
  for (int I = 0; I < 1000; ++I) {  // the write position has gone round the blocks
    ASSERT_TRUE(P.Write(Packet.data(), 1920));
    if (P.Size() >= 19200) P.Read(Block.data(), 19200);
  }
  // Blocks are counted only after the warm-up, so any growth during it does not count against
  // reuse.
  const int32_t Blocks = P.BlockCount();
  for (int I = 0; I < 100000; ++I) {
    ASSERT_TRUE(P.Write(Packet.data(), 1920));
    if (P.Size() >= 19200) {
      ASSERT_EQ(P.Read(Block.data(), 19200), 19200);
    }
  }
  EXPECT_EQ(P.BlockCount(), Blocks);
  // The pipe holds at most 19200 bytes, which is less than one 65536-byte block, but that span can
  // cross a block boundary and need two blocks.
  EXPECT_LE(Blocks, 2);
}

TEST(Pipe, NeverShrinksAfterAPeak) {
  TPipe P(16);
  const auto In = Count(200);
  ASSERT_TRUE(P.Write(In.data(), 200));
  // Two hundred bytes in 16-byte blocks need at least 13 blocks.
  const int32_t Peak = P.BlockCount();
  std::vector<uint8_t> Out(200);
  ASSERT_EQ(P.Read(Out.data(), 200), 200);
  EXPECT_EQ(Out, In);
  EXPECT_EQ(P.BlockCount(), Peak);
  for (int I = 0; I < 50; ++I) {
    ASSERT_TRUE(P.Write(In.data(), 20));
    ASSERT_EQ(P.Read(Out.data(), 20), 20);
  }
  EXPECT_EQ(P.BlockCount(), Peak);
}

// Random writes and reads against a plain queue, across many block sizes.
TEST(Pipe, MatchesAQueueUnderRandomTraffic) {
  // A fixed seed makes any failure repeat on every run.
  std::mt19937 Rng(7);
  for (int32_t BlockSize : {1, 3, 4, 7, 64, 1000}) {
    TPipe P(BlockSize);
    std::deque<uint8_t> Model;
    // Next wraps at 256 and numbers the bytes in order, so a byte out of order or doubled differs
    // from the model.
    uint8_t Next = 0;
    for (int Step = 0; Step < 3000; ++Step) {
      if (Rng() % 2) {
        // Lengths run from 1 to 3 * BlockSize + 5, so one call can span several blocks; with
        // BlockSize 4 that is 1 to 17 bytes.
        std::vector<uint8_t> B(Rng() % (3 * BlockSize + 5) + 1);
        for (auto& X : B) X = Next++;
        ASSERT_TRUE(P.Write(B.data(), int32_t(B.size())));
        Model.insert(Model.end(), B.begin(), B.end());
      } else {
        std::vector<uint8_t> B(Rng() % (3 * BlockSize + 5) + 1);
        const int32_t N = P.Read(B.data(), int32_t(B.size()));
        // Read returns the smaller of the request and the stored bytes.
        ASSERT_EQ(size_t(N), std::min(B.size(), Model.size()));
        for (int32_t I = 0; I < N; ++I) {
          ASSERT_EQ(B[I], Model.front()) << "block size " << BlockSize << " step " << Step;
          Model.pop_front();
        }
      }
      ASSERT_EQ(size_t(P.Size()), Model.size());
      ASSERT_GE(P.ReadPos(), 0);
      // ReadPos is an offset into the front block: from 0 up to, but not including, BlockSize.
      ASSERT_LT(P.ReadPos(), BlockSize);
      // The blocks must have room for everything from the read position onward; the values are
      // widened to 64 bits so the product cannot overflow.
      ASSERT_GE(int64_t(P.BlockCount()) * BlockSize, int64_t(P.ReadPos()) + P.Size());
    }
  }
}

}  // namespace
