// The capture thread on the simulated back end, pass by pass: the sim holds
// the thread at the start of each reading pass, so every check sees exactly
// what one pass did.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "CaptureTestUtil.h"
#include "FileSizeLimit.h"
#include "UDevice.h"
#include "ULog.h"
#include "UPaths.h"
#include "os/UFile.h"

namespace {

using TValues = std::function<float(size_t)>;

TSimPacket Packet(uint32_t Frames, uint16_t Channels, const TValues& Value, bool Silent = false) {
  TSimPacket P;
  P.Frames = Frames;
  P.Silent = Silent;
  P.Samples.resize(size_t(Frames) * Channels);
  for (size_t I = 0; I < P.Samples.size(); ++I) P.Samples[I] = Value(I);
  return P;
}
TSimPacket Constant(uint32_t Frames, uint16_t Channels, float V, bool Silent = false) {
  return Packet(Frames, Channels, [V](size_t) { return V; }, Silent);
}
TSimPacket Empty() { return TSimPacket{}; }

// One capture thread on one simulated endpoint. The sim's clock stands still,
// so only the packets a test queues arrive; with Stepped, the thread waits at
// the start of every reading pass until Pass() lets it run one more.
class TRig {
public:
  explicit TRig(TSimEndpoint E, bool Loopback = false, bool Stepped = true) : Id(E.Id) {
    Sim->AddEndpoint(E);
    if (E.Flow == eRender) Sim->SetDefault(eRender, E.Id);
    Sim->SetManualClock(true);
    Sim->SetStepping(Id, Stepped);
    Thread.SetLoopback(Loopback);
    Thread.SetDevice(FindEndpoint(Id));
    Thread.Start();
    if (Stepped) Ready = Sim->WaitCycle(Id);
  }
  ~TRig() {
    Thread.Terminate();
    Sim->SetStepping(Id, false);
    Thread.WaitFor();
    EXPECT_EQ(Sim->GateTimeouts(), 0);
  }

  // Lets the thread run N passes and waits until it stands at the next one.
  bool Pass(int N = 1) {
    Sim->Step(Id, N);
    return Sim->WaitCycle(Id);
  }
  void Queue(std::initializer_list<TSimPacket> Packets) {
    for (const auto& P : Packets) Sim->QueuePacket(Id, P);
  }
  int Recorded(std::vector<std::string>& List) { return Thread.GetRecordedFiles(&List); }
  bool Ends() { return WaitUntil([&] { return Thread.Finished(); }); }

  TSimInstalled Sim;
  TTempDir Dir;
  std::wstring Id;
  TRecThread Thread;
  bool Ready = false;
};

using TNames = std::vector<std::string>;

}  // namespace

TEST(RecThread, AmplitudeOfOnePass) {
  // Sum and Peak over every sample of each packet, a silent packet clearing
  // both; the level is (Sum / samples + Peak) / 2.
  struct {
    const char* Case;
    uint16_t Channels;
    std::vector<TSimPacket> Packets;
    float Want;
  } Cases[] = {
      {"480 frames of +/-0.5", 1, {Packet(480, 1, [](size_t I) { return I % 2 ? -0.5f : 0.5f; })}, 0.5f},
      {"stereo: the second half of the packet counts too",
       2,
       {Packet(480, 2, [](size_t I) { return I < 480 ? (I % 2 ? -0.5f : 0.5f) : 1.0f; })},
       ((240.0f + 480.0f) / 960.0f + 1.0f) / 2.0f},
      {"stereo: a sound in the right channel alone shows",
       2,
       {Packet(480, 2, [](size_t I) { return I % 2 ? 0.8f : 0.0f; })},
       (0.4f + 0.8f) / 2.0f},
      {"a silent packet clears what came before it",
       1,
       {Constant(480, 1, 1.0f), Constant(480, 1, 0.9f, true), Constant(480, 1, 0.5f)},
       (240.0f / 1440.0f + 0.5f) / 2.0f},
      {"silent only", 1, {Constant(480, 1, 0.9f, true)}, 0.0f},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TRig R(SimEndpoint(L"mic", eCapture, 44100, C.Channels));
    ASSERT_TRUE(R.Ready);
    for (const auto& P : C.Packets) R.Sim->QueuePacket(R.Id, P);
    ASSERT_TRUE(R.Pass());
    EXPECT_NEAR(R.Thread.Amplitude(), C.Want, 1e-5);  // float sums over the packet
  }
}

TEST(RecThread, TheLevelDecaysByOneAndAHalfForEvery10MsWithoutAudio) {
  // The thread sleeps until its stream has something, so the decay goes by
  // the clock, not by the passes: a pass is no cycle, and one pass after a
  // long sleep decays for every cycle it slept through.
  auto E = SimEndpoint(L"mic");
  E.Latency = std::chrono::hours(1);  // the clock brings nothing: only the queued packets come
  TRig R(E);
  ASSERT_TRUE(R.Ready);
  R.Queue({Constant(480, 1, 1.0f)});
  ASSERT_TRUE(R.Pass());
  ASSERT_FLOAT_EQ(R.Thread.Amplitude(), 1.0f);
  ASSERT_TRUE(R.Pass());
  EXPECT_FLOAT_EQ(R.Thread.Amplitude(), 1.0f) << "no time has passed";
  R.Sim->AdvanceClock(std::chrono::milliseconds(10));
  ASSERT_TRUE(R.Pass());
  EXPECT_FLOAT_EQ(R.Thread.Amplitude(), 1.0f / 1.5f);
  R.Sim->AdvanceClock(std::chrono::milliseconds(90));
  ASSERT_TRUE(R.Pass());
  EXPECT_NEAR(R.Thread.Amplitude(), 0.0173f, 0.0001f) << "ten cycles from 1.0, nine of them in one pass";

  // 50 ms of audio at once stands for five cycles, as five packets of 10 ms
  // would: the decay begins after them.
  R.Queue({Constant(2205, 1, 0.6f)});
  ASSERT_TRUE(R.Pass());
  const float Batch = R.Thread.Amplitude();
  ASSERT_NEAR(Batch, 0.6f, 1e-4);  // float sums over the batch
  R.Sim->AdvanceClock(std::chrono::milliseconds(40));
  ASSERT_TRUE(R.Pass());
  EXPECT_EQ(R.Thread.Amplitude(), Batch);
  R.Sim->AdvanceClock(std::chrono::milliseconds(10));
  ASSERT_TRUE(R.Pass());
  EXPECT_FLOAT_EQ(R.Thread.Amplitude(), Batch / 1.5f);
}

TEST(RecThread, SilentPacketsAreWrittenAsZerosKeepingTheLength) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "a.wav";
  R.Thread.SetFileName(A);
  ASSERT_TRUE(R.Pass());
  R.Queue({Constant(480, 1, 0.5f), Constant(480, 1, 0.9f, true), Constant(480, 1, -0.5f)});
  ASSERT_TRUE(R.Pass());
  R.Thread.ClearFileName();
  ASSERT_TRUE(R.Pass());
  TNames Files;
  ASSERT_EQ(R.Recorded(Files), 0);
  ASSERT_EQ(Files, TNames{A});
  TWavInfo W = ReadWav(A);
  ASSERT_TRUE(W.Complete);
  EXPECT_EQ(W.Rate, 44100u);
  EXPECT_EQ(W.Channels, 1);
  ASSERT_EQ(W.Samples.size(), 1440u);
  for (size_t I = 0; I < 1440; ++I) {
    int16_t Want = I < 480 ? 16384 : I < 960 ? 0 : -16384;
    ASSERT_EQ(W.Samples[I], Want) << I;
  }
}

TEST(RecThread, NameAThenBAndThePendingFlag) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "a.wav", B = R.Dir / "b.wav";
  TNames Files{"stale"};
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_TRUE(Files.empty());
  EXPECT_EQ(R.Thread.GetRecordedFiles(nullptr), 2);

  R.Thread.SetFileName(A);
  EXPECT_EQ(R.Thread.FileName(), A);
  EXPECT_EQ(R.Recorded(Files), 0);  // not taken up yet
  ASSERT_TRUE(R.Pass());
  EXPECT_EQ(R.Recorded(Files), 1);  // A is being written
  R.Queue({Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R.Pass());
  EXPECT_EQ(R.Recorded(Files), 1);

  R.Thread.SetFileName(B);
  ASSERT_TRUE(R.Pass());
  // A is complete and listed; B is being written and does not hold the list back.
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_EQ(Files, TNames{A});
  TWavInfo WA = ReadWav(A);
  EXPECT_TRUE(WA.Complete);
  EXPECT_EQ(WA.Samples.size(), 480u);
  R.Queue({Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R.Pass());

  R.Thread.ClearFileName();
  ASSERT_TRUE(R.Pass());
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_EQ(Files, (TNames{A, B}));
  EXPECT_TRUE(ReadWav(B).Complete);
}

// A capture thread that holds still right after it has taken up its first
// name, until the test lets it go: a stop can then arrive exactly there.
class THeldThread : public TRecThread {
public:
  ~THeldThread() override { Let(); }
  bool WaitHeld() {
    std::unique_lock<std::mutex> L(M);
    return Cv.wait_for(L, std::chrono::seconds(10), [&] { return Held; });
  }
  void Let() {
    std::lock_guard<std::mutex> L(M);
    Released = true;
    Cv.notify_all();
  }

protected:
  void AfterNameTaken() override {
    std::unique_lock<std::mutex> L(M);
    if (Held) return;  // only the first name
    Held = true;
    Cv.notify_all();
    Cv.wait(L, [&] { return Released; });
  }

private:
  std::mutex M;
  std::condition_variable Cv;
  bool Held = false, Released = false;
};

TEST(RecThread, AStopRightAfterTheNameIsTakenStillCollectsTheFile) {
  // A host may send start and stop back to back: the stop must find the file
  // pending from the moment the thread has the name, or the list it collects
  // comes back empty while the file is still written.
  TSimInstalled Sim;
  TTempDir Dir;
  Sim->AddEndpoint(SimEndpoint(L"mic"));
  THeldThread T;
  T.SetDevice(FindEndpoint(L"mic"));
  T.Start();
  const std::string A = Dir / "a.wav";
  T.SetFileName(A);
  ASSERT_TRUE(T.WaitHeld());
  T.ClearFileName();
  TNames Files{"stale"};
  EXPECT_EQ(T.GetRecordedFiles(&Files), 1);
  T.Let();
  ASSERT_TRUE(WaitUntil([&] { return T.GetRecordedFiles(&Files) == 0; }));
  EXPECT_EQ(Files, TNames{A});
  T.Terminate();
  T.WaitFor();
}

TEST(RecThread, TwoRecordingsInARowListOnlyTheSecond) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "a.wav", B = R.Dir / "b.wav";
  TNames Files;
  for (const auto& Name : {A, B}) {
    R.Thread.SetFileName(Name);
    ASSERT_TRUE(R.Pass());
    R.Queue({Constant(480, 1, 0.25f)});
    ASSERT_TRUE(R.Pass());
    R.Thread.ClearFileName();
    ASSERT_TRUE(R.Pass());
    ASSERT_EQ(R.Recorded(Files), 0);
    EXPECT_EQ(Files, TNames{Name});
  }
}

TEST(RecThread, NameGivenAndTakenWithinOnePassIsNeverSeen) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "a.wav";
  R.Thread.SetFileName(A);
  R.Thread.ClearFileName();
  R.Queue({Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R.Pass(2));
  TNames Files{"stale"};
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_TRUE(Files.empty());
  EXPECT_FALSE(FileExists(A));
}

TEST(RecThread, TerminateDuringARecordingCompletesTheFile) {
  auto R = std::make_unique<TRig>(SimEndpoint(L"mic"));
  ASSERT_TRUE(R->Ready);
  const std::string A = R->Dir / "a.wav";
  R->Thread.SetFileName(A);
  ASSERT_TRUE(R->Pass());
  R->Queue({Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R->Pass());
  R->Thread.Terminate();
  R->Sim->Step(R->Id);
  R->Thread.WaitFor();
  TNames Files;
  ASSERT_EQ(R->Recorded(Files), 0);
  EXPECT_EQ(Files, TNames{A});
  TWavInfo W = ReadWav(A);
  EXPECT_TRUE(W.Complete);
  EXPECT_EQ(W.Samples.size(), 480u);
  EXPECT_EQ(R->Sim->CallCount("Stop"), 1);
  auto St = R->Sim->Stats(R->Id);
  EXPECT_EQ(St.ClientsAlive, 0);
  EXPECT_EQ(St.ServicesAlive, 0);
  EXPECT_TRUE(R->Thread.FatalError().empty());
}

TEST(RecThread, PreparationFailureEndsTheThreadQuietly) {
  struct {
    const char* Call;
    HRESULT Result;
    bool Loopback;
  } Cases[] = {
      {"Activate", AUDCLNT_E_DEVICE_INVALIDATED, false},
      {"GetMixFormat", E_FAIL, false},
      {"Initialize", E_FAIL, false},
      {"Initialize", S_FALSE, false},  // success codes other than 0 count as failure too
      {"GetService", E_FAIL, false},
      {"Start", E_FAIL, false},
      {"GetBufferSize", E_FAIL, true},
      {"GetService.IAudioRenderClient", E_FAIL, true},
      {"RenderClient.GetBuffer", AUDCLNT_E_BUFFER_TOO_LARGE, true},
      {"RenderClient.ReleaseBuffer", E_FAIL, true},
      {"Initialize", E_FAIL, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Call) + (C.Loopback ? " (loopback)" : ""));
    TSimInstalled Sim;
    TTempDir Dir;
    auto E = SimEndpoint(L"ep", C.Loopback ? eRender : eCapture, 48000, 2);
    Sim->AddEndpoint(E);
    Sim->FailCall(C.Call, C.Result, TSimFail::Always);
    TRecThread T;
    T.SetLoopback(C.Loopback);
    T.SetDevice(FindEndpoint(E.Id));
    T.Start();
    ASSERT_TRUE(WaitUntil([&] { return T.Finished(); }));
    T.SetFileName(Dir / "a.wav");  // only empties the list now
    TNames Files{"stale"};
    EXPECT_EQ(T.GetRecordedFiles(&Files), 0);
    EXPECT_TRUE(Files.empty());
    EXPECT_EQ(Sim->CallCount("Stop"), 0);
    EXPECT_TRUE(T.FatalError().empty());
    T.WaitFor();
    EXPECT_EQ(Sim->Stats(E.Id).ClientsAlive, 0);
    EXPECT_EQ(Sim->Stats(E.Id).ServicesAlive, 0);
    EXPECT_EQ(T.Amplitude(), 0.0f);
  }
}

TEST(RecThread, EndpointGoneDuringARecordingLeavesACompleteFile) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "a.wav";
  R.Thread.SetFileName(A);
  ASSERT_TRUE(R.Pass());
  R.Queue({Constant(480, 1, 0.25f), Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R.Pass());
  float Level = R.Thread.Amplitude();
  R.Sim->RemoveEndpoint(R.Id);
  ASSERT_TRUE(R.Ends());
  TNames Files;
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_EQ(Files, TNames{A});
  TWavInfo W = ReadWav(A);
  EXPECT_TRUE(W.Complete);
  EXPECT_EQ(W.Samples.size(), 960u);
  EXPECT_EQ(R.Thread.Amplitude(), Level);  // the meter freezes
  EXPECT_EQ(R.Sim->CallCount("Stop"), 0);
  // It holds less than the take: told as a file cut short.
  const auto Failures = R.Thread.FileFailures();
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0].FileName, A);
  EXPECT_NE(Failures[0].Reason.find("was cut short"), std::string::npos) << Failures[0].Reason;
}

TEST(RecThread, AFileThatCannotBeCreatedIsToldOnce) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "missing/a.wav";
  R.Thread.SetFileName(A);
  ASSERT_TRUE(R.Pass());
  // The reason in the system's words, as the os layer gives it.
  os::TFile Probe;
  ASSERT_FALSE(Probe.Create(A));
  const std::vector<TFileFailure> Want{{A, "Cannot create \"" + A + "\": " + os::LastErrorText()}};
  EXPECT_EQ(R.Thread.FileFailures(), Want);
  R.Queue({Constant(480, 1, 0.25f), Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R.Pass(2));
  EXPECT_EQ(R.Thread.FileFailures(), Want);  // once, not for every packet
  EXPECT_GT(R.Thread.Amplitude(), 0.1f);     // the meter goes on
  EXPECT_NE(ReadFileText(Log().FileName()).find("TRecThread Execute: mic: " + Want[0].Reason), std::string::npos);
  R.Thread.ClearFileName();
  ASSERT_TRUE(R.Pass());
  TNames Files;
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_EQ(Files, TNames{A});  // listed as ever; the window finds it missing
  EXPECT_FALSE(FileExists(A));

  // The next recording starts with a clean slate.
  R.Thread.SetFileName(R.Dir / "b.wav");
  ASSERT_TRUE(R.Pass());
  EXPECT_TRUE(R.Thread.FileFailures().empty());
}

TEST(RecThread, AFullDiskEndsThatFileAtAWholeFrameAndTheOtherGoesOn) {
  if (!TFileSizeLimit::Works) GTEST_SKIP() << "no per-process file-size limit on this system";
  // Two devices recording at once, stereo and mono, both at 44100 Hz: a file
  // limit that the stereo file reaches first stands for a disk that fills.
  TSimInstalled Sim;
  TTempDir Dir;
  Sim->SetManualClock(true);
  for (auto [Id, Channels] : {std::pair{L"st", 2}, std::pair{L"mo", 1}}) {
    auto E = SimEndpoint(Id, eCapture, 44100, uint16_t(Channels));
    E.Signal = TSimSignal::Sine(441, 0.5f);
    Sim->AddEndpoint(E);
    Sim->SetStepping(Id, true);
  }
  TRecThread St, Mo;
  St.SetDevice(FindEndpoint(L"st"));
  Mo.SetDevice(FindEndpoint(L"mo"));
  St.Start();
  Mo.Start();
  auto PassBoth = [&] {
    Sim->Step(L"st");
    Sim->Step(L"mo");
    return Sim->WaitCycle(L"st") && Sim->WaitCycle(L"mo");
  };
  ASSERT_TRUE(Sim->WaitCycle(L"st") && Sim->WaitCycle(L"mo"));
  const std::string A = Dir / "st.wav", B = Dir / "mo.wav";
  St.SetFileName(A);
  Mo.SetFileName(B);
  ASSERT_TRUE(PassBoth());
  const uint64_t MonoBefore = Sim->Stats(L"mo").FramesDelivered;
  {
    // 480-frame packets: 52 stereo packets (99840 bytes) fit, the 53rd is cut.
    TFileSizeLimit Full(46 + 100000);
    Sim->AdvanceClock(std::chrono::milliseconds(800));
    ASSERT_TRUE(PassBoth());
    ASSERT_EQ(St.FileFailureCount(), 1u);
    EXPECT_EQ(Mo.FileFailureCount(), 0u);
  }
  // Space is back: the cut file takes nothing more, the other goes on.
  Sim->AdvanceClock(std::chrono::milliseconds(500));
  ASSERT_TRUE(PassBoth());
  St.ClearFileName();
  Mo.ClearFileName();
  ASSERT_TRUE(PassBoth());
  const uint64_t MonoFrames = Sim->Stats(L"mo").FramesDelivered - MonoBefore;
  for (TRecThread* T : {&St, &Mo}) {
    T->Terminate();
    Sim->SetStepping(T == &St ? L"st" : L"mo", false);
    T->WaitFor();
  }

  const TWavInfo WA = ReadWav(A), WB = ReadWav(B);
  ASSERT_TRUE(WA.Complete);
  EXPECT_EQ(WA.Frames(), 52u * 480u);
  EXPECT_EQ(St.FileFailures().at(0).FileName, A);
  EXPECT_EQ(St.FileFailures().at(0).Reason.rfind("Cannot write \"" + A + "\": ", 0), 0u);
  ASSERT_TRUE(WB.Complete);
  EXPECT_EQ(WB.Frames(), MonoFrames);
  EXPECT_GT(WB.Frames(), 44100u);
  // Both hold the tone without a break to their ends.
  for (const TWavInfo* W : {&WA, &WB})
    for (unsigned Ch = 0; Ch < W->Channels; ++Ch) {
      const TToneCheck T = CheckTone(*W, Ch, 441.0, 0, W->Frames());
      EXPECT_NEAR(T.Frequency, 441.0, 0.1);
      EXPECT_LT(T.WorstPeriodError, 0.5);
      EXPECT_LT(T.LongestFlatRun, 8u);
    }
}

TEST(RecThread, AnErrorInsideTheThreadIsTaggedAndCleansUp) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "a.wav";
  R.Thread.SetFileName(A);
  ASSERT_TRUE(R.Pass());
  R.Queue({Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R.Pass());
  R.Sim->FailCall("GetBuffer", E_FAIL, TSimFail::Throw);
  R.Queue({Constant(480, 1, 0.25f)});
  R.Sim->Step(R.Id);
  ASSERT_TRUE(R.Ends());
  R.Thread.WaitFor();
  EXPECT_EQ(R.Thread.FatalError(), "UDevice.@20-327@: simulated error in GetBuffer");
  TNames Files;
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_EQ(Files, TNames{A});
  EXPECT_TRUE(ReadWav(A).Complete);
  EXPECT_EQ(R.Sim->Stats(R.Id).ClientsAlive, 0);
}

TEST(RecThread, AnEmptyPacketEndsTheCaptureOnlyWhenLastInItsPass) {
  TRig R(SimEndpoint(L"mic"));
  ASSERT_TRUE(R.Ready);
  const std::string A = R.Dir / "a.wav";
  R.Thread.SetFileName(A);
  ASSERT_TRUE(R.Pass());
  R.Queue({Empty(), Constant(480, 1, 0.25f)});
  ASSERT_TRUE(R.Pass());  // still running: it stands at the next pass
  EXPECT_FALSE(R.Thread.Finished());
  R.Queue({Constant(480, 1, 0.25f), Empty()});
  R.Sim->Step(R.Id);
  ASSERT_TRUE(R.Ends());
  EXPECT_EQ(R.Sim->CallCount("Stop"), 1);  // an ordinary end: the stream is stopped
  TNames Files;
  ASSERT_EQ(R.Recorded(Files), 0);
  EXPECT_EQ(Files, TNames{A});
  TWavInfo W = ReadWav(A);
  EXPECT_TRUE(W.Complete);
  EXPECT_EQ(W.Samples.size(), 960u);
}

TEST(RecThread, PausedThreadReadsNothingAndKeepsItsLevel) {
  auto E = SimEndpoint(L"mic");
  E.Latency = std::chrono::hours(1);  // only the queued packets come
  TRig R(E);
  ASSERT_TRUE(R.Ready);
  R.Queue({Constant(480, 1, 0.5f)});
  ASSERT_TRUE(R.Pass());
  R.Sim->AdvanceClock(std::chrono::milliseconds(10));
  const float Level = R.Thread.Amplitude() / 1.5f;  // after the pass under way, which has no packet
  R.Thread.PauseCapture();
  EXPECT_TRUE(R.Thread.Paused());
  R.Sim->Step(R.Id);
  ASSERT_TRUE(WaitUntil([&] { return R.Thread.Amplitude() == Level; }));
  R.Queue({Constant(480, 1, 1.0f)});
  R.Thread.SetFileName(R.Dir / "a.wav");
  const int Calls = R.Sim->CallCount("GetNextPacketSize");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(R.Sim->CallCount("GetNextPacketSize"), Calls);
  EXPECT_EQ(R.Thread.Amplitude(), Level);
  TNames Files;
  EXPECT_EQ(R.Recorded(Files), 0);  // the name is not taken up while paused

  R.Thread.ResumeCapture();
  ASSERT_TRUE(R.Sim->WaitCycle(R.Id));
  EXPECT_EQ(R.Recorded(Files), 1);
  ASSERT_TRUE(R.Pass());
  EXPECT_FLOAT_EQ(R.Thread.Amplitude(), 1.0f);  // what queued up meanwhile is drained now
}

TEST(RecThread, LoopbackQueuesASilentRenderStreamAndRecordsWhatPlays) {
  auto Spk = SimEndpoint(L"spk", eRender, 44100, 2, L"Speakers");
  TRig R(Spk, true);
  ASSERT_TRUE(R.Ready);
  auto St = R.Sim->Stats(R.Id);
  EXPECT_EQ(St.RenderFramesQueued, 44100u);  // one second, the whole buffer
  EXPECT_EQ(St.RenderLastFlags, AUDCLNT_BUFFERFLAGS_SILENT);
  EXPECT_EQ(St.RenderStreamsStarted, 0);
  EXPECT_EQ(St.CaptureStreamsStarted, 1);
  EXPECT_EQ(St.ClientsAlive, 1);   // the render stream's client is let go at once
  EXPECT_EQ(St.ServicesAlive, 2);  // its render client is kept, beside the capture client

  const std::string A = R.Dir / "loop.wav";
  R.Thread.SetFileName(A);
  ASSERT_TRUE(R.Pass());
  R.Queue({Constant(480, 2, 0.25f), Constant(480, 2, 0.25f)});
  ASSERT_TRUE(R.Pass());
  EXPECT_FLOAT_EQ(R.Thread.Amplitude(), 0.25f);
  R.Thread.ClearFileName();
  ASSERT_TRUE(R.Pass());
  TWavInfo W = ReadWav(A);
  ASSERT_TRUE(W.Complete);
  EXPECT_EQ(W.Channels, 2);
  EXPECT_EQ(W.Rate, 44100u);
  ASSERT_EQ(W.Frames(), 960u);
  EXPECT_EQ(W.Samples.front(), 8192);
  EXPECT_EQ(W.Samples.back(), 8192);
}

TEST(RecThread, RecordsEveryMixFormatAt44100Hz16Bit) {
  // Half a second of a 1000 Hz sine from endpoints of several mix formats,
  // delivered by the sim's clock in one pass: every file is 16-bit PCM at
  // 44100 Hz, mono or stereo, as long as what was delivered (the rate
  // converter adds a constant lead-in of its own, under 25 ms), and holds the
  // tone at its frequency.
  struct {
    uint32_t Rate;
    uint16_t Channels;
    bool Extensible;
    uint16_t WantChannels;
  } Cases[] = {{48000, 6, false, 2}, {44100, 1, false, 1}, {48000, 2, true, 2}, {96000, 1, true, 1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Rate) + " Hz, " + std::to_string(C.Channels) + " ch");
    auto E = SimEndpoint(L"mic", eCapture, C.Rate, C.Channels);
    E.Extensible = C.Extensible;
    E.Signal = TSimSignal::Sine(1000, 0.5f);
    TRig R(E);
    ASSERT_TRUE(R.Ready);
    const std::string A = R.Dir / "a.wav";
    R.Thread.SetFileName(A);
    ASSERT_TRUE(R.Pass());
    const uint64_t Before = R.Sim->Stats(E.Id).FramesDelivered;
    R.Sim->AdvanceClock(std::chrono::milliseconds(500));
    ASSERT_TRUE(R.Pass());
    const uint64_t Delivered = R.Sim->Stats(E.Id).FramesDelivered - Before;
    R.Thread.ClearFileName();
    ASSERT_TRUE(R.Pass());
    TNames Files;
    ASSERT_EQ(R.Recorded(Files), 0);
    ASSERT_EQ(Files, TNames{A});
    ASSERT_GT(Delivered, uint64_t(C.Rate) * 4 / 10);

    TWavInfo W = ReadWav(A);
    ASSERT_TRUE(W.Complete);
    EXPECT_EQ(W.Tag, 1);
    EXPECT_EQ(W.Bits, 16);
    EXPECT_EQ(W.Rate, 44100u);
    EXPECT_EQ(W.Channels, C.WantChannels);
    const uint64_t Ideal = Delivered * 44100 / C.Rate;
    if (C.Rate == 44100) {
      EXPECT_EQ(W.Frames(), Ideal);
    } else {
      EXPECT_GE(W.Frames(), Ideal);
      EXPECT_LE(W.Frames(), Ideal + 44100 / 40);
    }
    for (unsigned Ch = 0; Ch < W.Channels; ++Ch) {
      const TToneCheck T = CheckTone(W, Ch, 1000.0, W.Frames() / 10, W.Frames() * 9 / 10);
      EXPECT_NEAR(T.Frequency, 1000.0, 0.5) << "channel " << Ch;
      EXPECT_GT(T.WeakestPeriodPeak, 0.45) << "channel " << Ch;
    }
  }
}
