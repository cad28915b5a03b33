// The players' output on the system's default output, under Wine against the
// private sound server: what it plays reaches the default sink's monitor, and
// what it counts as heard follows the stream's clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PlaybackOutput.h"
#include "WasapiTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Writes Seconds of a sine of Hertz at Peak through Out as the players'
// mixer does (Room, Write, Wait), then waits until all of it is heard.
// Heard never goes back and never passes what was written.
struct TPlayed {
  uint64_t Written = 0, Heard = 0;
  bool WentBack = false, PassedWritten = false;
};

TPlayed PlayTone(IPlaybackOutput& Out, double Seconds, double Hertz, double Peak) {
  TPlayed R;
  const uint64_t Total = uint64_t(Seconds * PlaybackRate);
  std::vector<int16_t> Block;
  auto Look = [&] {
    const uint64_t H = Out.Heard();
    R.WentBack = R.WentBack || H < R.Heard;
    R.PassedWritten = R.PassedWritten || H > R.Written;
    R.Heard = H;
  };
  while (R.Written < Total) {
    Look();
    const size_t N = std::min<uint64_t>(Out.Room(), Total - R.Written);
    if (N == 0) {
      Out.Wait(10ms);
      continue;
    }
    Block.resize(N * PlaybackChannels);
    for (size_t I = 0; I < N; ++I) {
      const auto S = int16_t(std::lround(Peak * 32767 * std::sin(2 * M_PI * Hertz * double(R.Written + I) / PlaybackRate)));
      for (unsigned C = 0; C < PlaybackChannels; ++C) Block[I * PlaybackChannels + C] = S;
    }
    Out.Write(Block.data(), N);
    R.Written += N;
  }
  const auto Deadline = std::chrono::steady_clock::now() + 5s;
  while (R.Heard < R.Written && std::chrono::steady_clock::now() < Deadline) {
    Out.Wait(10ms);
    Look();
  }
  return R;
}

}  // namespace

TEST(WasapiPlayback, WhatIsPlayedReachesTheDefaultOutputsMonitorAndIsHeardInFull) {
  REQUIRE_SERVER();
  auto Monitor = EndpointNamed(L"Monitor of " + ServerOutput(), eCapture);
  ASSERT_TRUE(Monitor);
  auto Captured = std::async(std::launch::async, [&] { return CaptureEndpoint(*Monitor, false, 5.5); });
  std::this_thread::sleep_for(500ms);  // the capture is running
  TPlayed P;
  {
    auto Out = MakePlaybackOutput();
    ASSERT_TRUE(Out);
    P = PlayTone(*Out, 3, 660, 0.3);
  }
  EXPECT_FALSE(P.WentBack);
  EXPECT_FALSE(P.PassedWritten);
  EXPECT_EQ(P.Heard, P.Written);

  const TCapture C = Captured.get();
  ASSERT_EQ(C.SetupResult, S_OK) << C.FailedCall;
  ASSERT_GT(C.Channels, 0u);
  const auto X = C.Channel(0);
  // The tone, from a little after it began to a little before it ended.
  const size_t Begin = sig::FirstAbove(X, 0.15);
  ASSERT_LT(Begin, X.size()) << "nothing played reached the monitor";
  const size_t From = Begin + C.Rate / 4, To = std::min(X.size(), Begin + 5 * C.Rate / 2);
  ASSERT_GT(To, From + C.Rate);
  const TTone Tone = MedianTone(std::vector<double>(X.begin(), X.begin() + long(To)), From, C.Rate);
  EXPECT_NEAR(Tone.Hertz, 660, 1.0);
  EXPECT_NEAR(Tone.Peak, 0.3, 0.03);
}
