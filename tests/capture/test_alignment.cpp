// Recordings that start and stop at fixed instants, on the simulated back
// end, whose manual clock, per-endpoint latency, clock rate and delivery
// jitter are exactly known: the files of one recording begin and end
// together whatever the endpoints' rates, channels, packet sizes, latencies
// and clocks, for hours; silence stands only where an endpoint delivered
// nothing or lost frames, for exactly as long; no frame is lost or doubled.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "CaptureTestUtil.h"
#include "SignalAnalysis.h"
#include "UDevice.h"

namespace {

using namespace std::chrono_literals;
using TNames = std::vector<std::string>;

constexpr double Pi = std::numbers::pi;

// 100 ns units.
constexpr REFERENCE_TIME Ms(double Milliseconds) { return REFERENCE_TIME(Milliseconds * 10000.0); }

struct TEndpointCase {
  std::wstring Id;
  uint32_t Rate;
  uint16_t Channels;
  uint32_t Packet;
  std::chrono::milliseconds Latency;
};

// Capture threads on simulated endpoints, moved on together: the clock goes
// in small steps and every thread reads once after each.
class TRigs {
public:
  explicit TRigs(const std::vector<TSimEndpoint>& Endpoints) {
    Sim->SetManualClock(true);
    for (const auto& E : Endpoints) {
      Sim->AddEndpoint(E);
      Sim->SetStepping(E.Id, true);
      Ids.push_back(E.Id);
    }
    for (const auto& Id : Ids) {
      auto T = std::make_unique<TRecThread>();
      T->SetDevice(FindEndpoint(Id));
      T->Start();
      Threads.push_back(std::move(T));
    }
    Ready = true;
    for (const auto& Id : Ids) Ready = Sim->WaitCycle(Id) && Ready;
    // Every stream started at this one instant (the clock stood still).
    Origin = Sim->Now();
  }
  ~TRigs() { Stop(); }
  // The threads ended (their files complete), before a long look at them.
  void Stop() {
    if (Stopped) return;
    Stopped = true;
    for (auto& T : Threads) T->Terminate();
    for (const auto& Id : Ids) Sim->SetStepping(Id, false);
    for (auto& T : Threads) T->WaitFor();
    EXPECT_EQ(Sim->GateTimeouts(), 0);
  }
  bool Stopped = false;

  REFERENCE_TIME Now() const { return Sim->Now(); }
  TRecThread& Thread(size_t I) { return *Threads[I]; }

  // One reading pass of every thread.
  bool Pass() {
    for (const auto& Id : Ids) Sim->Step(Id);
    bool Ok = true;
    for (const auto& Id : Ids) Ok = Sim->WaitCycle(Id) && Ok;
    return Ok;
  }
  // Long enough for every stream's clock to be known (as a recording waits
  // for it): the clock two seconds and a half on.
  bool WarmUp() { return RunUntil(Origin + Ms(2500), Ms(10)); }
  // The clock moved on to At, in steps of Step, every thread reading after each.
  bool RunUntil(REFERENCE_TIME At, REFERENCE_TIME Step = Ms(5)) {
    while (Now() < At) {
      Sim->AdvanceClock(std::chrono::nanoseconds(std::min(Step, At - Now()) * 100));
      if (!Pass()) return false;
    }
    return true;
  }

  TSimInstalled Sim;
  TTempDir Dir;
  std::vector<std::wstring> Ids;
  std::vector<std::unique_ptr<TRecThread>> Threads;
  REFERENCE_TIME Origin = 0;
  bool Ready = false;
};

// The phase at position 0 of the sine of Freq Hz that fits X best (least
// squares over X[From, To)): X[I] = A sin(2 pi Freq I / Rate + Phase).
double PhaseAtStart(const std::vector<double>& X, size_t From, size_t To, double Freq, double Rate) {
  double Scc = 0, Sss = 0, Scs = 0, Sxc = 0, Sxs = 0;
  const double W = 2 * Pi * Freq / Rate;
  for (size_t I = From; I < To; ++I) {
    const double C = std::cos(W * double(I)), S = std::sin(W * double(I));
    Scc += C * C, Sss += S * S, Scs += C * S, Sxc += X[I] * C, Sxs += X[I] * S;
  }
  const double D = Scc * Sss - Scs * Scs;
  const double A = (Sxc * Sss - Sxs * Scs) / D;  // cosine part
  const double B = (Sxs * Scc - Sxc * Scs) / D;  // sine part
  return std::atan2(A, B);
}

// How far (in 100 ns units, within half a period) the sine in a file is
// from where a sine of Freq Hz that started at Origin stands at Start.
double OffsetFrom(const std::vector<double>& X, size_t From, size_t To, double Freq, REFERENCE_TIME Origin,
                  REFERENCE_TIME Start) {
  const double Want = 2 * Pi * Freq * double(Start - Origin) / 1e7;
  double D = PhaseAtStart(X, From, To, Freq, 44100) - Want;
  D = std::remainder(D, 2 * Pi);
  return -D / (2 * Pi * Freq) * 1e7;  // the file late by this much: its sine lags
}

std::vector<double> Channel0(const TWavInfo& W) {
  std::vector<double> X(W.Frames());
  for (size_t F = 0; F < X.size(); ++F) X[F] = W.Samples[F * W.Channels];
  return X;
}

// A slow sine gives each instant of a second its own phase: an offset of a
// packet or a latency shows as itself, not folded into one period.
constexpr double Slow = 3.0;

TSimEndpoint Endpoint(const TEndpointCase& C) {
  TSimEndpoint E = SimEndpoint(C.Id, eCapture, C.Rate, C.Channels);
  E.PacketFrames = C.Packet;
  E.Latency = C.Latency;
  E.Signal = TSimSignal::Sine(Slow, 0.5f);
  return E;
}

}  // namespace

TEST(Alignment, FilesOfOneRecordingStartAndEndTogetherWhateverTheEndpoint) {
  const std::vector<TEndpointCase> Cases = {
      {L"mono44", 44100, 1, 441, 0ms},   {L"stereo48", 48000, 2, 480, 23ms}, {L"quad96", 96000, 4, 1024, 7ms},
      {L"mono8", 8000, 1, 80, 41ms},     {L"six22", 22050, 6, 2205, 15ms},   {L"mono48", 48000, 1, 2400, 50ms},
  };
  std::vector<TSimEndpoint> Endpoints;
  for (const auto& C : Cases) Endpoints.push_back(Endpoint(C));
  TRigs R(Endpoints);
  ASSERT_TRUE(R.Ready);
  ASSERT_TRUE(R.WarmUp());

  // Instants that fall inside packets, not on their edges.
  const REFERENCE_TIME T0 = R.Now() + Ms(300.1234), T1 = T0 + Ms(1234.5678);
  ASSERT_TRUE(R.RunUntil(T0 - Ms(100)));
  std::vector<std::string> Files;
  for (size_t I = 0; I < Cases.size(); ++I) {
    Files.push_back(R.Dir / (std::to_string(I) + ".wav"));
    R.Thread(I).SetFileName(Files.back(), T0);
  }
  ASSERT_TRUE(R.RunUntil(T1 - Ms(100)));
  for (size_t I = 0; I < Cases.size(); ++I) R.Thread(I).ClearFileName(T1);

  // Each file stays pending until its endpoint has delivered every frame up
  // to the stop instant: the latest ones a packet and a latency after it.
  ASSERT_TRUE(R.RunUntil(T1));
  TNames List;
  for (size_t I = 0; I < Cases.size(); ++I)
    EXPECT_EQ(R.Thread(I).GetRecordedFiles(&List), 1) << "pending at the stop instant: " << Files[I];
  ASSERT_TRUE(R.RunUntil(T1 + Ms(110)));
  for (size_t I = 0; I < Cases.size(); ++I) {
    ASSERT_EQ(R.Thread(I).GetRecordedFiles(&List), 0) << Files[I];
    EXPECT_EQ(List, TNames{Files[I]});
  }

  const double Frames = double(T1 - T0) * 44100 / 1e7;
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(Files[I] + " from " + std::to_string(Cases[I].Rate) + " Hz");
    const TWavInfo W = ReadWav(Files[I]);
    ASSERT_TRUE(W.Complete);
    EXPECT_EQ(W.Rate, 44100u);
    // Exactly the frames between the two instants.
    EXPECT_EQ(double(W.Frames()), std::round(Frames));
    // Its first frame is the one captured at the start instant, and the
    // sine runs on without a break to the end.
    const std::vector<double> X = Channel0(W);
    EXPECT_NEAR(OffsetFrom(X, 0, X.size(), Slow, R.Origin, T0), 0.0, Ms(0.005)) << "100 ns units";
    // (Away from the ends, where a rate converter rings at the cut.)
    const sig::TSineFit Fit = sig::FitSine(X, 441, X.size() - 441, Slow, 44100);
    EXPECT_GT(Fit.SinadDb, 70.0) << "a frame lost or doubled breaks the sine";
  }
}

TEST(Alignment, SilenceStandsOnlyWhereTheEndpointDeliveredNothing) {
  // Packets the test writes itself, each frame its own value (a ramp), with
  // the capture instant of its first frame. The clock brings nothing.
  struct {
    const char* Case;
    double FirstAfterStartMs;  // the first packet's first frame, from the start instant
  } Cases[] = {
      {"the packet straddles the start: the frames before it are left out", -2.0},
      {"a packet 0.4 ms after the start: that much silence first", 0.4},
      {"a packet 7 ms after the start: 7 ms of silence first", 7.0},
      {"packets before the start only count from it", -25.0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TSimEndpoint E = SimEndpoint(L"mic", eCapture, 44100, 1);
    E.Latency = std::chrono::hours(1);
    TRigs R({E});
    ASSERT_TRUE(R.Ready);
    const REFERENCE_TIME T0 = R.Origin + Ms(200), T1 = T0 + Ms(100);
    const std::string A = R.Dir / "a.wav";
    R.Thread(0).SetFileName(A, T0);
    ASSERT_TRUE(R.Pass());
    R.Thread(0).ClearFileName(T1);  // known before the frames come, as a stop a little ahead is
    ASSERT_TRUE(R.Pass());
    // 4410 frames (100 ms) numbered from 1, in packets of 441.
    for (uint32_t P = 0; P < 10; ++P) {
      TSimPacket Pk;
      Pk.Frames = 441;
      for (uint32_t F = 0; F < 441; ++F) Pk.Samples.push_back(float(P * 441 + F + 1) / 32768.0f);
      Pk.Qpc = T0 + Ms(C.FirstAfterStartMs) + REFERENCE_TIME(P) * Ms(10);
      R.Sim->QueuePacket(L"mic", Pk);
    }
    ASSERT_TRUE(R.Pass());
    ASSERT_TRUE(R.RunUntil(T1 + StopWait + Ms(10)));
    TNames List;
    ASSERT_EQ(R.Thread(0).GetRecordedFiles(&List), 0);
    const TWavInfo W = ReadWav(A);
    ASSERT_TRUE(W.Complete);
    ASSERT_EQ(W.Frames(), 4410u) << "from the start instant to the stop instant";
    // Where the packets' first frame lands, fractionally; the ramp stands
    // there, and nothing but silence before it.
    const double D = C.FirstAfterStartMs * 44.1;
    for (size_t F = 0; double(F) < D; ++F) ASSERT_EQ(W.Samples[F], 0) << "frame " << F;
    const double DataEnd = std::min(double(W.Frames()), 4410 + D);
    for (size_t F = size_t(std::max(0.0, D + 20)); double(F) + 20 < DataEnd; ++F)
      ASSERT_NEAR(W.Samples[F], double(F) - D + 1, 1.0) << "frame " << F;
  }
}

TEST(Alignment, AnEndpointThatDeliversNothingGivesSilenceOfTheRecordingsLengthAfterAWait) {
  TSimEndpoint Quiet = SimEndpoint(L"quiet", eCapture, 48000, 2);
  Quiet.Latency = std::chrono::hours(1);
  TEndpointCase Live{L"live", 44100, 1, 441, 0ms};
  TRigs R({Quiet, Endpoint(Live)});
  ASSERT_TRUE(R.Ready);
  ASSERT_TRUE(R.WarmUp());
  const REFERENCE_TIME T0 = R.Now() + Ms(100), T1 = T0 + Ms(500);
  const std::string Q = R.Dir / "quiet.wav", L = R.Dir / "live.wav";
  R.Thread(0).SetFileName(Q, T0);
  R.Thread(1).SetFileName(L, T0);
  ASSERT_TRUE(R.RunUntil(T1 - Ms(50)));
  R.Thread(0).ClearFileName(T1);
  R.Thread(1).ClearFileName(T1);
  ASSERT_TRUE(R.RunUntil(T1 + Ms(20)));
  TNames List;
  EXPECT_EQ(R.Thread(1).GetRecordedFiles(&List), 0) << "the live endpoint's frames are in";
  ASSERT_TRUE(R.RunUntil(T1 + StopWait - Ms(10), Ms(50)));
  EXPECT_EQ(R.Thread(0).GetRecordedFiles(&List), 1) << "waits for frames that may yet come";
  ASSERT_TRUE(R.RunUntil(T1 + StopWait + Ms(10)));
  ASSERT_EQ(R.Thread(0).GetRecordedFiles(&List), 0);
  EXPECT_EQ(List, TNames{Q});
  const TWavInfo WQ = ReadWav(Q), WL = ReadWav(L);
  ASSERT_TRUE(WQ.Complete && WL.Complete);
  EXPECT_EQ(WQ.Channels, 2);
  EXPECT_EQ(WQ.Frames(), WL.Frames());
  EXPECT_EQ(WL.Frames(), size_t(0.5 * 44100));
  EXPECT_TRUE(std::all_of(WQ.Samples.begin(), WQ.Samples.end(), [](int16_t S) { return S == 0; }));
}

TEST(Alignment, FramesTheStreamLostAreFilledWithSilenceAndTheRestStaysOnTheClock) {
  // A thread held up for longer than its stream's buffer during a
  // recording: the stream drops the oldest packets and marks the gap; the
  // file gets silence for them, so what follows is still where it belongs.
  TRigs R({Endpoint({L"mic", 48000, 2, 480, 5ms})});
  ASSERT_TRUE(R.Ready);
  ASSERT_TRUE(R.WarmUp());
  const REFERENCE_TIME T0 = R.Now() + Ms(100), T1 = T0 + Ms(2500);
  const std::string A = R.Dir / "a.wav";
  R.Thread(0).SetFileName(A, T0);
  ASSERT_TRUE(R.RunUntil(T0 + Ms(500)));
  // The thread stands at its next pass while one and a half seconds go by,
  // with a buffer of one second.
  R.Sim->AdvanceClock(1500ms);
  ASSERT_TRUE(R.Pass());
  R.Thread(0).ClearFileName(T1);
  ASSERT_TRUE(R.RunUntil(T1 + Ms(100)));
  TNames List;
  ASSERT_EQ(R.Thread(0).GetRecordedFiles(&List), 0);

  const TWavInfo W = ReadWav(A);
  ASSERT_TRUE(W.Complete);
  EXPECT_EQ(W.Frames(), size_t(2.5 * 44100));
  const std::vector<double> X = Channel0(W);
  // The gap: silence, somewhere in the paused second and a half.
  size_t Run = 0, Longest = 0, End = 0;
  for (size_t F = 0; F < X.size(); ++F) {
    Run = X[F] == 0 ? Run + 1 : 0;
    if (Run > Longest) Longest = Run, End = F + 1;
  }
  EXPECT_GT(Longest, size_t(0.4 * 44100));
  EXPECT_LT(Longest, size_t(0.6 * 44100));
  // Before and after it the sine stands where the clock says.
  const size_t Begin = End - Longest;
  EXPECT_NEAR(OffsetFrom(X, 0, Begin - 1000, Slow, R.Origin, T0), 0.0, Ms(0.005));
  EXPECT_NEAR(OffsetFrom(X, End + 1000, X.size(), Slow, R.Origin, T0), 0.0, Ms(0.005));
}

TEST(Alignment, ARecordingThatStopsWhereTheNextStartsSplitsThePacketBetweenThem) {
  TRigs R({Endpoint({L"mic", 48000, 1, 4800, 0ms})});  // packets of 100 ms
  ASSERT_TRUE(R.Ready);
  ASSERT_TRUE(R.WarmUp());
  const REFERENCE_TIME T0 = R.Now() + Ms(120), T1 = T0 + Ms(333.3), T2 = T1 + Ms(444.4);
  const std::string A = R.Dir / "a.wav", B = R.Dir / "b.wav";
  R.Thread(0).SetFileName(A, T0);
  ASSERT_TRUE(R.RunUntil(T1 - Ms(100)));
  R.Thread(0).ClearFileName(T1);
  R.Thread(0).SetFileName(B, T1);
  ASSERT_TRUE(R.RunUntil(T2 - Ms(100)));
  R.Thread(0).ClearFileName(T2);
  ASSERT_TRUE(R.RunUntil(T2 + Ms(150)));
  TNames List;
  ASSERT_EQ(R.Thread(0).GetRecordedFiles(&List), 0);
  EXPECT_EQ(List, (TNames{A, B}));
  const TWavInfo WA = ReadWav(A), WB = ReadWav(B);
  ASSERT_TRUE(WA.Complete && WB.Complete);
  EXPECT_EQ(double(WA.Frames()), std::round(0.3333 * 44100));
  EXPECT_EQ(double(WB.Frames()), std::round(0.4444 * 44100));
  const std::vector<double> XA = Channel0(WA), XB = Channel0(WB);
  EXPECT_NEAR(OffsetFrom(XA, 0, XA.size(), Slow, R.Origin, T0), 0.0, Ms(0.005));
  EXPECT_NEAR(OffsetFrom(XB, 0, XB.size(), Slow, R.Origin, T1), 0.0, Ms(0.005));
}

namespace {

// Clicks four times a second on the sim's clock reach every endpoint at
// the same instants, whatever its own clock.
constexpr double ClicksPerSecond = 4;

struct TClockCase {
  const char* Case;
  std::vector<TSimEndpoint> Endpoints;
  double RunSeconds;    // the streams run this long before the take
  double TakeSeconds;
  double StallAt = -1;  // seconds into the take: the threads stand still for 0.6 s
  double LoseAt = -1;   // seconds into the take: the first endpoint loses 0.3 s inside the server
  REFERENCE_TIME Step = Ms(10);
};

TSimEndpoint ClickEndpoint(const std::wstring& Id, uint32_t Rate, uint16_t Channels, uint32_t Packet, double Ppm,
                           bool Paced = false, std::chrono::milliseconds SlowShift = 0ms) {
  TSimEndpoint E = SimEndpoint(Id, eCapture, Rate, Channels);
  E.PacketFrames = Packet;
  E.ClockPpm = Ppm;
  E.Jitter = 500us;
  E.Latency = 3ms;
  E.Paced = Paced;
  E.SlowShift = SlowShift;
  E.Signal = TSimSignal::Clicks(ClicksPerSecond, 0.8f);
  return E;
}

}  // namespace

namespace {
// Each case: the streams run, then one take of every endpoint; the files
// are as long as the take and every click sits within a millisecond of its
// instant.
void RunClockCases(const std::vector<TClockCase>& Cases) {
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TRigs R(C.Endpoints);
    ASSERT_TRUE(R.Ready);
    ASSERT_TRUE(R.RunUntil(R.Now() + REFERENCE_TIME(C.RunSeconds * 1e7), C.Step));
    const REFERENCE_TIME T0 = R.Now() + RecordingLead, T1 = T0 + REFERENCE_TIME(C.TakeSeconds * 1e7);
    std::vector<std::string> Files;
    for (size_t I = 0; I < C.Endpoints.size(); ++I) {
      Files.push_back(R.Dir / (std::to_string(I) + ".wav"));
      R.Thread(I).SetFileName(Files.back(), T0);
    }
    auto Until = [&](double Second) { return T0 + REFERENCE_TIME(Second * 1e7); };
    if (C.StallAt >= 0) {
      ASSERT_TRUE(R.RunUntil(Until(C.StallAt)));
      R.Sim->AdvanceClock(600ms);
    }
    if (C.LoseAt >= 0) {
      ASSERT_TRUE(R.RunUntil(Until(C.LoseAt)));
      R.Sim->LoseFrames(C.Endpoints[0].Id, 300ms);
    }
    ASSERT_TRUE(R.RunUntil(T1 - RecordingLead, C.Step));
    for (size_t I = 0; I < C.Endpoints.size(); ++I) R.Thread(I).ClearFileName(T1);
    ASSERT_TRUE(R.RunUntil(T1 + Ms(200)));
    TNames List;
    for (size_t I = 0; I < C.Endpoints.size(); ++I) ASSERT_EQ(R.Thread(I).GetRecordedFiles(&List), 0) << Files[I];
    R.Stop();

    for (size_t I = 0; I < C.Endpoints.size(); ++I) {
      SCOPED_TRACE(Files[I]);
      const sig::TClickScan Scan = sig::ScanClicks(Files[I]);
      ASSERT_TRUE(Scan.Complete);
      EXPECT_EQ(Scan.Frames, uint64_t(std::llround(C.TakeSeconds * 44100))) << "from the start to the stop instant";
      // Every click where its instant puts it: the first one, every one
      // after it and the last.
      const double Period = 1e7 / ClicksPerSecond;
      const double First = std::ceil(double(T0) / Period) * Period;
      const std::vector<double>& Peaks = Scan.Peaks;
      double Worst = 0;
      size_t Expected = 0, Next = 0;
      for (double Click = First; Click + 20000 < double(T1); Click += Period) {
        const double Into = (Click - double(T0)) / 1e7;
        if (C.LoseAt >= 0 && I == 0 && Into > C.LoseAt - 0.3 && Into < C.LoseAt + 0.6) continue;  // lost
        ++Expected;
        const double Want = (Click + 5000 - double(T0)) * 44100 / 1e7;  // the pulse peaks 0.5 ms in
        while (Next + 1 < Peaks.size() && Peaks[Next + 1] <= Want) ++Next;
        double Near = 1e9;
        for (size_t K = Next; K < std::min(Peaks.size(), Next + 2); ++K)
          if (std::abs(Peaks[K] - Want) < std::abs(Near)) Near = Peaks[K] - Want;
        Worst = std::max(Worst, std::abs(Near));
      }
      EXPECT_GE(Peaks.size(), Expected);
      EXPECT_LT(Worst / 44.1, 1.0) << "ms, the click furthest from its instant of " << Expected;

      if (C.LoseAt >= 0 && I == 0) {
        // The lost stretch is silence, at least as long as the loss, where
        // it began; that it is no longer the clicks after it show.
        const TWavInfo W = ReadWav(Files[I]);
        size_t Run = 0, Longest = 0, End = 0;
        for (size_t F = size_t((C.LoseAt - 0.3) * 44100); F < size_t((C.LoseAt + 0.9) * 44100); ++F) {
          Run = W.Samples[F * W.Channels] == 0 ? Run + 1 : 0;
          if (Run > Longest) Longest = Run, End = F + 1;
        }
        EXPECT_GE(double(Longest) / 44.1, 299.0) << "ms";
        EXPECT_GT(double(End) / 44100, C.LoseAt + 0.3);
      }
    }
  }
}

}  // namespace

TEST(Alignment, FilesOnClocksOfTheirOwnLineUpAtEveryClick) {
  RunClockCases({
      {"started right after the streams open, 150 ppm fast against 120 ppm slow, a stall on the way",
       {ClickEndpoint(L"a", 48000, 2, 480, 150), ClickEndpoint(L"b", 44100, 1, 441, -120)},
       0.05, 30, 12},
      {"after an hour at the slow pace, 100 ppm each way, the one a monitor whose instants read 450 ms early "
       "while slow",
       {ClickEndpoint(L"a", 48000, 2, 480, 100, true, -450ms), ClickEndpoint(L"b", 44100, 2, 441, -100, true)},
       3600, 30, -1, -1, Ms(250)},
      {"0.3 s lost inside the server",
       {ClickEndpoint(L"a", 48000, 2, 480, 60), ClickEndpoint(L"b", 96000, 2, 960, -40)},
       3, 20, -1, 8.1},
  });
}

// The long one, apart: eight hours of audio go through two converters (a
// minute and a half of one core), and it is left out of the run under the
// thread sanitizer.
TEST(Alignment, FilesOnClocksOfTheirOwnLineUpAtEveryClickForEightHours) {
  RunClockCases({
      {"eight hours, 100 ppm fast against 100 ppm slow (8 and 16 kHz, mono)",
       {ClickEndpoint(L"a", 8000, 1, 400, 100, true), ClickEndpoint(L"b", 16000, 1, 800, -100, true)},
       20, 8 * 3600, -1, -1, Ms(250)},
  });
}
