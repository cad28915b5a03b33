// The buffer between a record stream's read callback and its capture thread.
// Frames here are one uint32_t each, numbered by their device position, so
// that every packet taken shows whether its bytes, size and position agree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "PulseCaptureRing.h"

namespace {

constexpr uint32_t FrameBytes = sizeof(uint32_t);

struct TTaken {
  uint64_t Position;
  uint32_t Frames;
  uint32_t Flags;
  std::vector<uint32_t> Values;
};

// Frames numbered From..From+Count-1, appended as one fragment.
void AppendNumbered(TPulseCaptureRing& R, uint32_t From, uint32_t Count) {
  std::vector<uint32_t> V(Count);
  for (uint32_t I = 0; I < Count; ++I) V[I] = From + I;
  R.Append(V.data(), V.size() * FrameBytes);
}

// Takes packets the way a capture thread does until none is left (or Most).
std::vector<TTaken> TakeAll(TPulseCaptureRing& R, size_t Most = SIZE_MAX) {
  std::vector<TTaken> Out;
  uint32_t Next = 0;
  EXPECT_EQ(R.GetNextPacketSize(&Next), S_OK);
  while (Next > 0 && Out.size() < Most) {
    uint8_t* Data = nullptr;
    TTaken T{};
    EXPECT_EQ(R.GetBuffer(&Data, &T.Frames, &T.Flags, &T.Position), S_OK);
    EXPECT_EQ(T.Frames, Next);
    T.Values.resize(T.Frames);
    std::memcpy(T.Values.data(), Data, T.Frames * FrameBytes);
    EXPECT_EQ(R.ReleaseBuffer(T.Frames), S_OK);
    Out.push_back(std::move(T));
    EXPECT_EQ(R.GetNextPacketSize(&Next), S_OK);
  }
  return Out;
}

// Data frames carry their own position; silent ones are zeros.
void ExpectConsistent(const TTaken& T, uint32_t PacketFrames) {
  EXPECT_GT(T.Frames, 0u);
  EXPECT_LE(T.Frames, PacketFrames);
  for (uint32_t I = 0; I < T.Frames; ++I) {
    uint32_t Want = (T.Flags & AUDCLNT_BUFFERFLAGS_SILENT) ? 0 : static_cast<uint32_t>(T.Position + I);
    ASSERT_EQ(T.Values[I], Want) << "frame " << I << " of the packet at " << T.Position;
  }
}

TEST(PulseCaptureRing, FragmentsOfAnySizeComeOutInOrderInPacketsOfAtMostTheLimitAcrossManyWraps) {
  TPulseCaptureRing R(50, 8, FrameBytes);
  uint32_t Sent = 0;
  uint64_t Expected = 0;
  unsigned Seed = 12345;
  auto Rand = [&](unsigned N) { return (Seed = Seed * 1103515245u + 12345u) / 65536u % N; };
  for (int Round = 0; Round < 1000; ++Round) {
    // Up to 20 frames at a time, never more than the ring holds; the reader
    // takes a few packets, so the data held moves round the ring.
    for (unsigned F = Rand(3); F > 0; --F) {
      uint32_t N = 1 + Rand(20);
      if (Sent + N - Expected > 50) break;
      AppendNumbered(R, Sent, N);
      Sent += N;
    }
    for (const TTaken& T : TakeAll(R, Round == 999 ? SIZE_MAX : Rand(4))) {
      ExpectConsistent(T, 8);
      EXPECT_EQ(T.Position, Expected);
      EXPECT_EQ(T.Flags, 0u);
      Expected += T.Frames;
    }
  }
  EXPECT_EQ(Expected, Sent);
  EXPECT_EQ(R.DroppedFrames(), 0u);
}

TEST(PulseCaptureRing, WhenFullTheNewestFramesAreDroppedCountedAndTheNextPacketMarksTheGap) {
  TPulseCaptureRing R(20, 8, FrameBytes);
  AppendNumbered(R, 0, 30);
  std::vector<TTaken> Kept = TakeAll(R);
  ASSERT_EQ(Kept.size(), 3u);  // 8 + 8 + 4: the oldest twenty
  for (const TTaken& T : Kept) {
    ExpectConsistent(T, 8);
    EXPECT_EQ(T.Flags, 0u);
  }
  EXPECT_EQ(Kept.back().Position + Kept.back().Frames, 20u);
  EXPECT_EQ(R.DroppedFrames(), 10u);

  AppendNumbered(R, 30, 5);
  AppendNumbered(R, 35, 2);
  std::vector<TTaken> After = TakeAll(R);
  ASSERT_EQ(After.size(), 1u);
  ExpectConsistent(After[0], 8);
  EXPECT_EQ(After[0].Position, 30u);
  EXPECT_EQ(After[0].Frames, 7u);
  EXPECT_EQ(After[0].Flags, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
}

TEST(PulseCaptureRing, HoleBecomesSilentPacketsOfItsLengthBetweenTheData) {
  TPulseCaptureRing R(32, 8, FrameBytes);
  // Dirty the whole ring first: silence must not show what was there.
  for (uint32_t I = 0; I < 4; ++I) AppendNumbered(R, 8 * I, 8);
  TakeAll(R);
  AppendNumbered(R, 32, 4);
  R.Append(nullptr, 20 * FrameBytes + 3);  // and a stray partial frame
  AppendNumbered(R, 56, 3);
  std::vector<TTaken> T = TakeAll(R);
  ASSERT_EQ(T.size(), 5u);
  const uint32_t Sizes[] = {4, 8, 8, 4, 3};
  const uint32_t Flags[] = {0, AUDCLNT_BUFFERFLAGS_SILENT, AUDCLNT_BUFFERFLAGS_SILENT, AUDCLNT_BUFFERFLAGS_SILENT, 0};
  uint64_t At = 32;
  for (size_t I = 0; I < T.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(T[I].Frames, Sizes[I]);
    EXPECT_EQ(T[I].Flags, Flags[I]);
    EXPECT_EQ(T[I].Position, At);
    ExpectConsistent(T[I], 8);
    At += T[I].Frames;
  }
}

TEST(PulseCaptureRing, AReportedPacketKeepsItsSizeWhileMoreArrives) {
  TPulseCaptureRing R(100, 8, FrameBytes);
  AppendNumbered(R, 0, 3);
  uint32_t Next = 0;
  ASSERT_EQ(R.GetNextPacketSize(&Next), S_OK);
  EXPECT_EQ(Next, 3u);
  AppendNumbered(R, 3, 3);
  AppendNumbered(R, 6, 3);  // joins the packet behind the reported one
  std::vector<TTaken> T = TakeAll(R);
  ASSERT_EQ(T.size(), 2u);
  EXPECT_EQ(T[0].Frames, 3u);
  EXPECT_EQ(T[1].Frames, 6u);
  for (const TTaken& P : T) ExpectConsistent(P, 8);
}

TEST(PulseCaptureRing, AfterFailureEveryTakeFailsButAPacketOutCanBeReleased) {
  TPulseCaptureRing R(100, 8, FrameBytes);
  AppendNumbered(R, 0, 16);
  uint8_t* Data = nullptr;
  uint32_t Frames = 0, Flags = 0;
  ASSERT_EQ(R.GetBuffer(&Data, &Frames, &Flags, nullptr), S_OK);
  R.Fail();
  EXPECT_EQ(R.GetBuffer(&Data, &Frames, &Flags, nullptr), AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(R.ReleaseBuffer(Frames), S_OK);
  uint32_t Next = 7;
  EXPECT_EQ(R.GetNextPacketSize(&Next), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(Next, 0u);
  EXPECT_EQ(R.GetBuffer(&Data, &Frames, &Flags, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(Frames, 0u);
}

// The next packet taken: its flags and the capture instant of its first frame.
struct TObserved {
  uint32_t Flags = 0;
  REFERENCE_TIME Qpc = 0;
  uint64_t Position = 0;
};
TObserved Next(TPulseCaptureRing& R) {
  uint8_t* Data = nullptr;
  uint32_t Frames = 0;
  TObserved T;
  uint64_t Qpc = 0;
  EXPECT_EQ(R.GetBuffer(&Data, &Frames, &T.Flags, &T.Position, &Qpc), S_OK);
  EXPECT_EQ(R.ReleaseBuffer(Frames), S_OK);
  T.Qpc = REFERENCE_TIME(Qpc);
  return T;
}

// 1000 frames a second: a frame is 10000 units of 100 ns. Each packet
// observes its first frame's capture by the fragment it came in: the
// arrival less the frames from there to the fragment's end, less the median
// of the server's last three hold-back figures; until three have come, the
// packets say their instants are no good.
TEST(PulseCaptureRing, EachPacketObservesItsCaptureByItsFragmentsArrivalLessWhatTheServerHeldBack) {
  const REFERENCE_TIME Ms = 10000;
  TPulseCaptureRing R(10000, 100, FrameBytes, 1000);
  std::vector<uint32_t> V(250);
  // 250 frames arriving at 1300 ms: packets of 100, 100 and 50 frames.
  R.Append(V.data(), V.size() * FrameBytes, 1300 * Ms);
  TObserved T = Next(R);
  EXPECT_NE(T.Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 0u) << "no hold-back figure yet";
  EXPECT_EQ(T.Qpc, 0);
  R.HeldBack(9 * Ms);
  R.HeldBack(400 * Ms);  // an odd answer
  EXPECT_NE(Next(R).Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 0u) << "two figures are not enough";
  R.HeldBack(5 * Ms);
  T = Next(R);
  EXPECT_EQ(T.Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 0u);
  EXPECT_EQ(T.Position, 200u);
  EXPECT_EQ(T.Qpc, (1300 - 50 - 9) * Ms) << "the median of 9, 400 and 5 ms taken off";
  // Fragments joined into one packet: the one that waited least counts.
  R.Append(V.data(), 30 * FrameBytes, 1400 * Ms);  // frames 250..279, bound 1370
  R.Append(V.data(), 30 * FrameBytes, 1395 * Ms);  // 280..309, bound 1395 - 60 = 1335
  R.Append(V.data(), 40 * FrameBytes, 1450 * Ms);  // 310..349, bound 1350
  T = Next(R);
  EXPECT_EQ(T.Position, 250u);
  EXPECT_EQ(T.Qpc, (1335 - 9) * Ms);
  // A packet without an arrival (a producer that does not say) is no observation.
  R.Append(V.data(), 10 * FrameBytes);
  EXPECT_NE(Next(R).Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 0u);
}

TEST(PulseCaptureRing, TheEventIsSetForAFailureNotForEveryFragment) {
  TPulseCaptureRing R(100, 8, FrameBytes, 1000);
  auto Event = std::make_shared<TAudioEvent>();
  R.SetEvent(Event);
  AppendNumbered(R, 0, 3);
  EXPECT_FALSE(Event->Wait(std::chrono::milliseconds(0))) << "the reader looks at its own pace";
  R.Fail();
  EXPECT_TRUE(Event->Wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(Event->Wait(std::chrono::milliseconds(0))) << "set once, taken once";
}

// A loop thread and a capture thread at once (run under the thread sanitizer
// too): whatever is kept arrives intact, and kept plus dropped is everything.
TEST(PulseCaptureRing, ProducerAndConsumerThreadsAtOnceLoseNothingUncounted) {
  TPulseCaptureRing R(64, 8, FrameBytes);
  constexpr uint32_t Total = 200000;
  std::atomic<bool> Done{false};
  std::thread Producer([&] {
    for (uint32_t Sent = 0; Sent < Total;) {
      uint32_t N = std::min<uint32_t>(1 + Sent % 13, Total - Sent);
      AppendNumbered(R, Sent, N);
      Sent += N;
    }
    Done = true;
  });
  uint64_t Kept = 0, Next = 0;
  bool Last = false;
  while (!Last) {
    Last = Done.load();
    for (const TTaken& T : TakeAll(R)) {
      ExpectConsistent(T, 8);
      EXPECT_GE(T.Position, Next);
      // A jump forward only right after a drop.
      if (T.Position != Next) {
        EXPECT_TRUE(T.Flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
      }
      Next = T.Position + T.Frames;
      Kept += T.Frames;
    }
  }
  Producer.join();
  EXPECT_EQ(Kept + R.DroppedFrames(), Total);
}

}  // namespace
