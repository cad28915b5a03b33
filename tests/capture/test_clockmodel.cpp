// The clock model of a capture stream, fed observations of a device whose
// true clock the test knows: its rate, the delays of delivery, frames lost
// uncounted, and changes in what the back end measures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "UClockModel.h"

namespace {

constexpr double Ms = 10000.0;  // 100 ns units in a millisecond

// A device at Rate * (1 + Ppm / 1e6) whose packets of PacketFrames are
// observed with a delay: the floor, plus jitter that is usually small and
// now and then large (a delivery held up).
struct TDevice {
  uint32_t Rate = 48000;
  double Ppm = 0.0;
  uint32_t PacketFrames = 2400;  // 50 ms
  double FloorMs = 1.0;
  double JitterMs = 0.0;         // mean of the small part
  double HeldUpMs = 0.0;         // the large part, for one packet in twenty
  double StartAt = 1e9;          // instant of position 0
  double LostAt = -1;            // from this position on, instants are later by LostMs
  double LostMs = 0.0;
  double ShiftFrom = -1;         // from this position on, observations read ShiftMs off
  double ShiftMs = 0.0;
  std::mt19937 Random{7};

  double TrueInstant(double P) const {
    double T = StartAt + P * 1e7 / (Rate * (1.0 + Ppm * 1e-6));
    if (LostAt >= 0 && P >= LostAt) T += LostMs * Ms;
    return T;
  }
  // Feeds the model every packet from Position From up to To; returns To.
  uint64_t Run(TClockModel& M, uint64_t From, uint64_t To) {
    std::exponential_distribution<double> Small(JitterMs > 0 ? 1.0 / JitterMs : 1e9);
    std::uniform_int_distribution<int> Pick(0, 19);
    for (uint64_t P = From; P < To; P += PacketFrames) {
      double Delay = FloorMs + Small(Random);
      if (HeldUpMs > 0 && Pick(Random) == 0) Delay += HeldUpMs;
      double Observed = TrueInstant(double(P)) + Delay * Ms;
      if (ShiftFrom >= 0 && double(P) >= ShiftFrom) Observed += ShiftMs * Ms;
      M.Observe(P, REFERENCE_TIME(std::llround(Observed)));
    }
    return To;
  }
  uint64_t Seconds(double S) const { return uint64_t(S * Rate); }
};

// How far the model's instant of P is from the truth (the delay floor is
// part of what it measures), in milliseconds.
double ErrorMs(const TClockModel& M, const TDevice& D, double P) {
  return (M.InstantOf(P) - (D.TrueInstant(P) + D.FloorMs * Ms)) / Ms;
}

}  // namespace

TEST(ClockModel, FollowsTheDevicesRateWhateverTheDelays) {
  struct {
    const char* Case;
    double Ppm, JitterMs, HeldUpMs;
    uint32_t Packet;
    double WorstMs;  // the instants of the last minute, against the truth
    double PpmWithin;
  } Cases[] = {
      {"exact observations, a device 200 ppm fast", 200, 0, 0, 480, 0.001, 0.01},
      {"exact observations, 100 ppm slow", -100, 0, 0, 2400, 0.001, 0.01},
      {"fragments of 50 ms with a tenth of a ms of jitter", 50, 0.1, 0, 2400, 0.1, 3},
      {"and deliveries held up by 30 ms now and then", -70, 0.1, 30, 2400, 0.1, 3},
      {"half-second fragments", 120, 0.4, 0, 24000, 0.3, 5},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TDevice D;
    D.Ppm = C.Ppm;
    D.JitterMs = C.JitterMs;
    D.HeldUpMs = C.HeldUpMs;
    D.PacketFrames = C.Packet;
    TClockModel M(D.Rate);
    uint64_t P = D.Run(M, 0, D.Seconds(1));
    EXPECT_FALSE(M.Ready()) << "a second is not enough";
    P = D.Run(M, P, D.Seconds(600));
    ASSERT_TRUE(M.Ready());
    EXPECT_TRUE(M.Settled());
    EXPECT_NEAR(M.Ppm(), C.Ppm, C.PpmWithin);
    double Worst = 0;
    for (double Q = double(D.Seconds(540)); Q < double(P); Q += D.Rate)
      Worst = std::max(Worst, std::abs(ErrorMs(M, D, Q)));
    EXPECT_LT(Worst, C.WorstMs);
    // The map runs both ways.
    EXPECT_NEAR(M.PositionAt(M.InstantOf(double(P) - 1234.5)), double(P) - 1234.5, 1e-3);
    EXPECT_TRUE(M.TakeSteps().empty());
  }
}

// Settled means a rate fitted over thirty seconds: the line runs on at that
// rate unchecked while a new pace is calibrated, and a device 200 ppm fast
// on the nominal rate would drift 2 ms in those ten seconds.
TEST(ClockModel, ReadyAfterTwoSecondsOfObservationsSettledOnceARateIsFittedOverThirty) {
  TDevice D;
  D.Ppm = 200;
  TClockModel M(D.Rate);
  EXPECT_FALSE(M.HasObservations());
  D.Run(M, 0, D.Seconds(1.0));
  EXPECT_TRUE(M.HasObservations());
  EXPECT_FALSE(M.Ready());
  D.Run(M, D.Seconds(1.0), D.Seconds(2.1));
  EXPECT_TRUE(M.Ready());
  EXPECT_FALSE(M.Settled()) << "the rate wants thirty seconds";
  D.Run(M, D.Seconds(2.1), D.Seconds(29.5));
  EXPECT_FALSE(M.Settled());
  uint64_t P = D.Run(M, D.Seconds(29.5), D.Seconds(30.2));
  ASSERT_TRUE(M.Settled());
  EXPECT_NEAR(M.Ppm(), 200, 1);
  // What a recalibration leaves: ten seconds on the line alone.
  M.SetPace(false, REFERENCE_TIME(D.TrueInstant(double(P))));
  P = D.Run(M, P, D.Seconds(40.2));
  EXPECT_NEAR(ErrorMs(M, D, double(P)), 0.0, 0.05);
}

TEST(ClockModel, JumpsThatLastAreLossesOrRecalibrationsAndThoseThatPassAreNothing) {
  struct {
    const char* Case;
    double LostMs;   // frames lost uncounted from 30 s on
    double ShiftMs;  // what the back end measures moves by this from 30 s on
    double HeldUpMs; // every observation of one second held up by this
    bool WantStep;
  } Cases[] = {
      {"0.3 s lost at the server", 300, 0, 0, true},
      {"5 ms lost", 5, 0, 0, true},
      {"the back end holds back 45 ms less than it says", 0, -45, 0, false},
      {"a second of deliveries held up by 300 ms, then a burst", 0, 0, 300, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TDevice D;
    D.Ppm = 80;
    D.JitterMs = 0.05;
    TClockModel M(D.Rate);
    uint64_t P = D.Run(M, 0, D.Seconds(30));
    const double Before = M.InstantOf(double(D.Seconds(29)));
    D.LostAt = C.LostMs > 0 ? double(P) : -1;
    D.LostMs = C.LostMs;
    D.ShiftFrom = C.ShiftMs != 0 ? double(P) : -1;
    D.ShiftMs = C.ShiftMs;
    if (C.HeldUpMs > 0) {
      // Held up: each packet of the second is seen only when the burst comes.
      const double Burst = D.TrueInstant(double(P + D.Seconds(1))) + C.HeldUpMs * Ms;
      for (uint64_t Q = P; Q < P + D.Seconds(1); Q += D.PacketFrames)
        M.Observe(Q, REFERENCE_TIME(Burst - double(P + D.Seconds(1) - Q) * 1e7 / D.Rate));
      P += D.Seconds(1);
    }
    P = D.Run(M, P, P + D.Seconds(1));
    if (C.WantStep) {
      EXPECT_EQ(M.ConfirmedUntil(), D.Seconds(30)) << "held while it may be a loss";
    }
    P = D.Run(M, P, P + D.Seconds(60));
    EXPECT_NEAR(M.InstantOf(double(D.Seconds(29))), Before, 0.05 * Ms) << "what came before stays";
    EXPECT_EQ(M.ConfirmedUntil(), UINT64_MAX);
    const auto Steps = M.TakeSteps();
    if (C.WantStep) {
      ASSERT_EQ(Steps.size(), 1u);
      EXPECT_EQ(Steps[0].Position, D.Seconds(30));
      EXPECT_NEAR(Steps[0].Delta / Ms, C.LostMs, 0.1);
      EXPECT_NEAR(ErrorMs(M, D, double(P - 1000)), 0.0, 0.1) << "after the loss, on the clock again";
    } else {
      EXPECT_TRUE(Steps.empty());
      // The instants run on where they were: a changed measurement is not a
      // jump of the device's clock.
      D.ShiftFrom = -1;
      EXPECT_NEAR(ErrorMs(M, D, double(P - 1000)), 0.0, 0.1);
    }
  }
}

TEST(ClockModel, ASingleEarlyObservationMovesNothing) {
  TDevice D;
  D.JitterMs = 0.05;
  TClockModel M(D.Rate);
  uint64_t P = D.Run(M, 0, D.Seconds(20));
  M.Observe(P, REFERENCE_TIME(D.TrueInstant(double(P)) - 400 * Ms));  // a wild hold-back figure
  P = D.Run(M, P + D.PacketFrames, P + D.Seconds(20));
  EXPECT_NEAR(ErrorMs(M, D, double(P)), 0.0, 0.1);
  EXPECT_TRUE(M.TakeSteps().empty());
}

TEST(ClockModel, AnotherPaceIsSetAgainstTheLineOnlyWhenWhatItMeasuresHasMoved) {
  // The slow pace on the sound server: a monitor's data comes 450 ms earlier
  // than at the live pace for as long as it lasts; a microphone's comes as
  // before, only with the jitter of fewer, longer fragments. Either way the
  // device drifts meanwhile, and the instants must run on unbroken.
  struct {
    const char* Case;
    double ShiftMs, SlowJitterMs;
  } Cases[] = {
      {"a monitor", -450, 0.4},
      {"a microphone", 0, 1.0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TDevice D;
    D.Ppm = -150;
    D.JitterMs = 0.05;
    TClockModel M(D.Rate);
    uint64_t P = D.Run(M, 0, D.Seconds(30.5));
    ASSERT_TRUE(M.Settled());
    M.SetPace(false, REFERENCE_TIME(D.TrueInstant(double(P)) + 20000000));
    D.ShiftFrom = double(P);
    D.ShiftMs = C.ShiftMs;
    D.PacketFrames = 24000;
    D.JitterMs = C.SlowJitterMs;
    // Within the calibration and long after it.
    for (double Seconds : {10.0, 30.0, 3600.0}) {
      P = D.Run(M, P, D.Seconds(30.5 + Seconds));
      EXPECT_NEAR(ErrorMs(M, D, double(P)), 0.0, 0.3) << Seconds << " s on";
    }
    EXPECT_NEAR(M.Ppm(), -150, 1);
    // Back to the live pace.
    M.SetPace(true, REFERENCE_TIME(D.TrueInstant(double(P)) + 20000000));
    D.ShiftFrom = -1;
    D.PacketFrames = 2400;
    D.JitterMs = 0.05;
    P = D.Run(M, P, P + D.Seconds(30));
    EXPECT_NEAR(ErrorMs(M, D, double(P)), 0.0, 0.3);
    EXPECT_TRUE(M.TakeSteps().empty());
  }
}
