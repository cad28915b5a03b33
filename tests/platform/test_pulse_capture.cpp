// Capture streams on a private sound server, through the default back end:
// pace, content, loopback, and endpoints or servers that go away mid-stream.
#include <gtest/gtest.h>

#include <future>

#include "ClickFeeder.h"
#include "PulseServer.h"
#include "PulseTestHelpers.h"
#include "TempDir.h"

namespace {

class PulseCapture : public ::testing::Test {
protected:
  TPulseServer Server;
  TPulseServer::TToneSource Mic48, Mic44;

  void SetUp() override {
    SetAudioSystem(nullptr);
    Server.UseForThisProcess();
    Mic48 = Server.AddToneSource("mic48", 48000, 2, 440, "Mic 48");
    Mic44 = Server.AddToneSource("mic44", 44100, 1, 660, "Mic 44");
    ASSERT_TRUE(Server.Sync());
  }

  std::shared_ptr<IMMDevice> Endpoint(const std::wstring& Id) {
    auto E = NewEnumerator();
    return E ? EndpointById(*E, Id) : nullptr;
  }
  std::shared_ptr<IMMDevice> DefaultRender() {
    auto E = NewEnumerator();
    std::shared_ptr<IMMDevice> D;
    if (E) E->GetDefaultAudioEndpoint(eRender, eConsole, D);
    return D;
  }
};

// Three endpoints captured at once, each from its own thread: two sources
// and the loopback of the default output while a tone plays into it.
TEST_F(PulseCapture, TwoSourcesAndLoopbackAtOnceArriveAtThePaceWithTheirTones) {
  Server.PlayTone(Server.DefaultSink(), 1000);
  auto D48 = Endpoint(L"mic48"), D44 = Endpoint(L"mic44"), Out = DefaultRender();
  ASSERT_TRUE(D48 && D44 && Out);
  constexpr double Seconds = 5.5;
  auto F48 = std::async(std::launch::async, [&] { return CaptureEndpoint(D48, false, Seconds); });
  auto F44 = std::async(std::launch::async, [&] { return CaptureEndpoint(D44, false, Seconds); });
  auto FOut = std::async(std::launch::async, [&] { return CaptureEndpoint(Out, true, Seconds); });

  struct TCase {
    const char* Name;
    TCapture C;
    uint32_t Rate, Channels, Tone;
  } Cases[] = {{"mic48", F48.get(), 48000, 2, 440}, {"mic44", F44.get(), 44100, 1, 660},
               {"loopback", FOut.get(), 48000, 2, 1000}};
  for (auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    const TCapture& C = K.C;
    ASSERT_EQ(C.SetupResult, S_OK);
    EXPECT_EQ(C.EndResult, S_OK);
    ASSERT_EQ(C.Rate, K.Rate);
    ASSERT_EQ(C.Channels, K.Channels);
    EXPECT_EQ(C.Samples.size() % C.Channels, 0u);
    // Past the start-up (up to about two seconds here: the null sinks behind
    // the test sources switch to a low latency at the end of their current
    // 2-second block), frames come at the real pace.
    EXPECT_NEAR(C.PaceBetween(2.5, Seconds), K.Rate, K.Rate * 0.05);
    size_t Skip = K.Rate / 2;  // analyse from half a second of audio on
    ASSERT_GT(C.Frames, Skip + K.Rate);
    EXPECT_NEAR(ToneFrequency(C, Skip), K.Tone, 1.0);
    for (unsigned Ch = 0; Ch < C.Channels; ++Ch) EXPECT_LT(SineResidual(C, Skip, K.Tone, Ch), 0.01) << "channel " << Ch;
    EXPECT_NEAR(PeakFrom(C, Skip), 0.5, 0.05);
  }
}

// The silent render stream of a loopback endpoint exists on the server but
// stays corked, and the sink keeps its volume.
TEST_F(PulseCapture, SilentRenderStreamIsCreatedCorkedAndLeavesTheSinkAlone) {
  auto Out = DefaultRender();
  ASSERT_TRUE(Out);
  std::string VolumeBefore = Server.Pactl({"get-sink-volume", Server.DefaultSink()});
  std::shared_ptr<IAudioClient> RC;
  ASSERT_EQ(Out->Activate(CLSCTX_ALL, RC), S_OK);
  TMixFormatHolder F;
  ASSERT_EQ(RC->GetMixFormat(&F.F), S_OK);
  ASSERT_EQ(RC->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, F.F, nullptr), S_OK);
  uint32_t B = 0;
  ASSERT_EQ(RC->GetBufferSize(&B), S_OK);
  EXPECT_EQ(B, 48000u);
  std::shared_ptr<IAudioRenderClient> Render;
  ASSERT_EQ(RC->GetService(Render), S_OK);
  std::shared_ptr<IAudioCaptureClient> NotThere;
  EXPECT_NE(RC->GetService(NotThere), S_OK);
  uint8_t* Data = nullptr;
  EXPECT_EQ(Render->GetBuffer(B + 1, &Data), AUDCLNT_E_BUFFER_TOO_LARGE);
  ASSERT_EQ(Render->GetBuffer(B, &Data), S_OK);
  ASSERT_NE(Data, nullptr);
  ASSERT_EQ(Render->ReleaseBuffer(B, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
  RC.reset();  // as a capture thread does: only the render client stays

  // Our sink input's block in pactl's listing.
  std::string Inputs = Server.Pactl({"list", "sink-inputs"});
  size_t At = Inputs.find("media.name = \"Silent render on " + Server.DefaultSink() + "\"");
  ASSERT_NE(At, std::string::npos) << Inputs;
  size_t Begin = Inputs.rfind("Sink Input #", At);
  ASSERT_NE(Begin, std::string::npos);
  std::string Ours = Inputs.substr(Begin, At - Begin);
  EXPECT_NE(Ours.find("Corked: yes"), std::string::npos) << Ours;
  EXPECT_EQ(Server.Pactl({"get-sink-volume", Server.DefaultSink()}), VolumeBefore);
  Render.reset();
  EXPECT_EQ(Server.Pactl({"list", "sink-inputs"}).find("Silent render on"), std::string::npos);
}

TEST_F(PulseCapture, CallsOutOfOrderOrWithBadArgumentsAreRefused) {
  auto D = Endpoint(L"mic44");
  ASSERT_TRUE(D);
  std::shared_ptr<IAudioClient> C;
  ASSERT_EQ(D->Activate(CLSCTX_ALL, C), S_OK);
  std::shared_ptr<IAudioCaptureClient> Capture;
  uint32_t Frames = 0;
  EXPECT_EQ(C->GetService(Capture), AUDCLNT_E_NOT_INITIALIZED);
  EXPECT_EQ(C->GetBufferSize(&Frames), AUDCLNT_E_NOT_INITIALIZED);
  EXPECT_EQ(C->Start(), AUDCLNT_E_NOT_INITIALIZED);

  TMixFormatHolder F;
  ASSERT_EQ(C->GetMixFormat(&F.F), S_OK);
  WAVEFORMATEX Mp3 = *F.F;
  Mp3.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  Mp3.cbSize = 0;
  EXPECT_EQ(C->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, &Mp3, nullptr), AUDCLNT_E_UNSUPPORTED_FORMAT);
  // Loopback belongs to outputs only.
  EXPECT_EQ(C->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, F.F, nullptr),
            E_INVALIDARG);
  ASSERT_EQ(C->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, F.F, nullptr), S_OK);
  EXPECT_EQ(C->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, F.F, nullptr), AUDCLNT_E_ALREADY_INITIALIZED);
  ASSERT_EQ(C->GetBufferSize(&Frames), S_OK);
  EXPECT_EQ(Frames, 44100u);
  ASSERT_EQ(C->GetService(Capture), S_OK);
  EXPECT_EQ(Capture->ReleaseBuffer(0), AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(C->Stop(), S_FALSE);
  ASSERT_EQ(C->Start(), S_OK);
  EXPECT_EQ(C->Start(), AUDCLNT_E_NOT_STOPPED);

  // A packet released with 0 frames comes back; a partial release is refused.
  uint32_t P = 0;
  for (int I = 0; I < 300 && P == 0; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Capture->GetNextPacketSize(&P), S_OK);
  }
  ASSERT_GT(P, 0u);
  uint8_t *Data1 = nullptr, *Data2 = nullptr;
  uint32_t N1 = 0, N2 = 0, Flags = 0;
  uint64_t Pos1 = 7, Pos2 = 7;
  ASSERT_EQ(Capture->GetBuffer(&Data1, &N1, &Flags, &Pos1, nullptr), S_OK);
  EXPECT_EQ(N1, P);
  EXPECT_EQ(Capture->GetBuffer(&Data2, &N2, &Flags, nullptr, nullptr), AUDCLNT_E_OUT_OF_ORDER);
  std::vector<float> First(reinterpret_cast<float*>(Data1), reinterpret_cast<float*>(Data1) + N1);
  ASSERT_EQ(Capture->ReleaseBuffer(0), S_OK);
  ASSERT_EQ(Capture->GetBuffer(&Data2, &N2, &Flags, &Pos2, nullptr), S_OK);
  EXPECT_EQ(N2, N1);
  EXPECT_EQ(Pos2, Pos1);
  EXPECT_EQ(std::vector<float>(reinterpret_cast<float*>(Data2), reinterpret_cast<float*>(Data2) + N2), First);
  if (N2 > 1) {
    EXPECT_EQ(Capture->ReleaseBuffer(N2 - 1), E_INVALIDARG);
  }
  EXPECT_EQ(Capture->ReleaseBuffer(N2), S_OK);
  EXPECT_EQ(Capture->ReleaseBuffer(N2), AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(C->Stop(), S_OK);
}

// Read the way a capture thread reads, every 50 ms: packets of at most a
// fragment (50 ms), each with the instant its first frame was captured, back
// to back with the one before and never later than the moment it was taken.
// The stream's event wakes the reader when the stream fails.
TEST_F(PulseCapture, PacketsCarryTheirCaptureInstantsAndTheEventTellsAFailure) {
  auto D = Endpoint(L"mic48");
  ASSERT_TRUE(D);
  std::shared_ptr<IAudioClient> C;
  ASSERT_EQ(D->Activate(CLSCTX_ALL, C), S_OK);
  TMixFormatHolder F;
  ASSERT_EQ(C->GetMixFormat(&F.F), S_OK);
  auto Event = std::make_shared<TAudioEvent>();
  EXPECT_EQ(C->SetEventHandle(Event), AUDCLNT_E_NOT_INITIALIZED);
  ASSERT_EQ(C->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 10000000, 0, F.F, nullptr), S_OK);
  ASSERT_EQ(C->SetEventHandle(Event), S_OK);
  std::shared_ptr<IAudioCaptureClient> Capture;
  ASSERT_EQ(C->GetService(Capture), S_OK);
  ASSERT_EQ(C->Start(), S_OK);

  struct TPacket {
    uint64_t Position, Qpc;
    uint32_t Frames, Flags;
    REFERENCE_TIME TakenAt;
  };
  std::vector<TPacket> Packets;
  // Until three seconds of packets that know their instants (how soon they
  // come depends on the server's start-up and the machine's load).
  const REFERENCE_TIME GiveUp = SteadyClockNow() + 150000000;
  REFERENCE_TIME End = GiveUp;
  while (SteadyClockNow() < End) {
    EXPECT_FALSE(Event->Wait(std::chrono::milliseconds(50)));
    uint32_t P = 0;
    ASSERT_EQ(Capture->GetNextPacketSize(&P), S_OK);
    while (P > 0) {
      uint8_t* Data = nullptr;
      uint32_t N = 0;
      TPacket T{};
      ASSERT_EQ(Capture->GetBuffer(&Data, &N, &T.Flags, &T.Position, &T.Qpc), S_OK);
      T.Frames = N;
      T.TakenAt = SteadyClockNow();
      if (!(T.Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) && End == GiveUp) End = T.TakenAt + 30000000;
      Packets.push_back(T);
      ASSERT_EQ(Capture->ReleaseBuffer(N), S_OK);
      ASSERT_EQ(Capture->GetNextPacketSize(&P), S_OK);
    }
  }
  Server.RemoveToneSource(Mic48);
  EXPECT_TRUE(Event->Wait(std::chrono::seconds(5))) << "the stream's failure wakes the reader";
  uint32_t P = 0;
  EXPECT_EQ(Capture->GetNextPacketSize(&P), AUDCLNT_E_DEVICE_INVALIDATED);
  ASSERT_GT(Packets.size(), 20u);
  // The first packets cannot say when they were captured (the server has
  // not said what it holds back); from then on every one can.
  EXPECT_NE(Packets.front().Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, 0u);
  const REFERENCE_TIME Ms = 10000;
  size_t Good = 0;
  // The fastest deliveries of each second: the device's clock seen through
  // them moves by far less than a millisecond over the seconds.
  std::vector<REFERENCE_TIME> Fastest;
  for (size_t I = 0; I < Packets.size(); ++I) {
    const TPacket& P = Packets[I];
    EXPECT_LE(P.Frames, 2400u) << "at most 50 ms at 48000 Hz";
    if (I > 0) {
      EXPECT_EQ(P.Position, Packets[I - 1].Position + Packets[I - 1].Frames);
    }
    if (P.Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) {
      EXPECT_EQ(Good, 0u) << "an observation no longer good, packet " << I;
      continue;
    }
    ++Good;
    const REFERENCE_TIME Span = REFERENCE_TIME(P.Frames) * 10000000 / 48000;
    EXPECT_LE(REFERENCE_TIME(P.Qpc) + Span, P.TakenAt) << "captured before it was taken, packet " << I;
    const auto Second = size_t((P.TakenAt - Packets.front().TakenAt) / 10000000);
    const REFERENCE_TIME Residual = REFERENCE_TIME(P.Qpc) - REFERENCE_TIME(P.Position) * 10000000 / 48000;
    if (Fastest.size() <= Second) Fastest.resize(Second + 1, INT64_MAX);
    Fastest[Second] = std::min(Fastest[Second], Residual);
  }
  ASSERT_LT(End, GiveUp) << "no packet ever knew its capture instant";
  EXPECT_GE(Good, 40u) << "three seconds of 50 ms fragments";
  std::vector<REFERENCE_TIME> Seen;
  for (REFERENCE_TIME F : Fastest)
    if (F != INT64_MAX) Seen.push_back(F);
  ASSERT_GE(Seen.size(), 2u);
  EXPECT_LT(*std::max_element(Seen.begin(), Seen.end()) - *std::min_element(Seen.begin(), Seen.end()), Ms);
}

// What an output plays reaches its monitor as far ahead as the output
// renders, which every stream's pace on it changes (measured: a live monitor
// moved 17 ms when another went slow, and 390 ms a minute later): a stream
// fed by an output keeps its pace, at any depth of sources made from a
// monitor. A source with a clock of its own (here a pipe source) changes.
TEST_F(PulseCapture, StreamsFedByAnOutputKeepTheirPace) {
  TTempDir Dir;
  Server.LoadModule("module-pipe-source",
                    {"source_name=pipe", "file=" + Dir / "pipe.fifo", "format=s16le", "rate=48000", "channels=1"});
  Server.LoadModule("module-remap-source", {"source_name=mic48_again", "master=mic48"});
  TClickFeeder Feeder({{Dir / "pipe.fifo", 48000, 0}}, 4);
  ASSERT_TRUE(Server.Sync());
  struct {
    const char* Case;
    std::shared_ptr<IMMDevice> Device;
    uint32_t Flags;
    HRESULT Want;
  } Cases[] = {
      {"the loopback of an output", DefaultRender(), AUDCLNT_STREAMFLAGS_LOOPBACK, E_NOTIMPL},
      {"a source remapped from a monitor", Endpoint(L"mic48"), 0, E_NOTIMPL},
      {"a source remapped from that one", Endpoint(L"mic48_again"), 0, E_NOTIMPL},
      {"a source of its own", Endpoint(L"pipe"), 0, S_OK},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    ASSERT_TRUE(C.Device);
    std::shared_ptr<IAudioClient> Client;
    ASSERT_EQ(C.Device->Activate(CLSCTX_ALL, Client), S_OK);
    TMixFormatHolder F;
    ASSERT_EQ(Client->GetMixFormat(&F.F), S_OK);
    ASSERT_EQ(Client->Initialize(AUDCLNT_SHAREMODE_SHARED, C.Flags, 10000000, 0, F.F, nullptr), S_OK);
    EXPECT_EQ(Client->SetPacketPace(5000000), C.Want);
  }
  EXPECT_TRUE(Feeder.Ok());
}

// A slower packet pace on a source of its own: the server gathers up to
// half a second before it sends, and back at 50 ms it sends small fragments again; across both changes no
// frame is lost.
TEST_F(PulseCapture, ThePacketPaceChangesHowMuchComesAtOnceAndLosesNothing) {
  Server.LoadModule("module-null-source", {"source_name=silence", "rate=48000", "channels=2"});
  ASSERT_TRUE(Server.Sync());
  auto D = Endpoint(L"silence");
  ASSERT_TRUE(D);
  std::shared_ptr<IAudioClient> C;
  ASSERT_EQ(D->Activate(CLSCTX_ALL, C), S_OK);
  EXPECT_EQ(C->SetPacketPace(5000000), AUDCLNT_E_NOT_INITIALIZED);
  TMixFormatHolder F;
  ASSERT_EQ(C->GetMixFormat(&F.F), S_OK);
  ASSERT_EQ(C->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, F.F, nullptr), S_OK);
  EXPECT_EQ(C->SetPacketPace(0), E_INVALIDARG);
  std::shared_ptr<IAudioCaptureClient> Capture;
  ASSERT_EQ(C->GetService(Capture), S_OK);
  ASSERT_EQ(C->Start(), S_OK);

  struct TPhase {
    REFERENCE_TIME Pace;      // 0: as opened
    REFERENCE_TIME Duration;
    uint64_t Largest = 0;     // most frames that came between two looks, once settled
  } Phases[] = {{0, 70000000}, {5000000, 40000000}, {500000, 40000000}};
  uint64_t Expected = 0;
  size_t Discontinuities = 0;
  const REFERENCE_TIME Start = SteadyClockNow();
  for (auto& Ph : Phases) {
    if (Ph.Pace) {
      ASSERT_EQ(C->SetPacketPace(Ph.Pace), S_OK);
    }
    const REFERENCE_TIME Begin = SteadyClockNow();
    while (SteadyClockNow() < Begin + Ph.Duration) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      uint64_t Came = 0;
      uint32_t P = 0;
      ASSERT_EQ(Capture->GetNextPacketSize(&P), S_OK);
      while (P > 0) {
        uint8_t* Data = nullptr;
        uint32_t N = 0, Flags = 0;
        uint64_t Position = 0;
        ASSERT_EQ(Capture->GetBuffer(&Data, &N, &Flags, &Position, nullptr), S_OK);
        EXPECT_EQ(Position, Expected);
        Discontinuities += (Flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
        Expected = Position + N;
        Came += N;
        ASSERT_EQ(Capture->ReleaseBuffer(N), S_OK);
        ASSERT_EQ(Capture->GetNextPacketSize(&P), S_OK);
      }
      // The server's start-up (its null sinks keep their first 2-second
      // block), and each change, settle first.
      if (SteadyClockNow() > std::max(Begin + 10000000, Start + 25000000)) Ph.Largest = std::max(Ph.Largest, Came);
    }
  }
  EXPECT_EQ(Discontinuities, 0u);
  EXPECT_LE(Phases[0].Largest, 7200u) << "at most about 50 ms at a time as opened";
  // (The null source sends at most about a third of a second at a time.)
  EXPECT_GE(Phases[1].Largest, 14400u) << "far more at a time at the slow pace";
  EXPECT_LE(Phases[2].Largest, 7200u) << "small fragments again";
}

TEST_F(PulseCapture, SourceUnloadedDuringCaptureFailsTheNextCall) {
  auto D = Endpoint(L"mic48");
  ASSERT_TRUE(D);
  std::atomic<bool> Stop{false};
  auto Running = std::async(std::launch::async, [&] { return CaptureEndpoint(D, false, 20, &Stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // past the start-up
  Server.RemoveToneSource(Mic48);
  // The capture ends on its own with a failed call; Stop is only a safety net.
  auto Status = Running.wait_for(std::chrono::seconds(5));
  Stop = true;
  TCapture C = Running.get();
  EXPECT_EQ(Status, std::future_status::ready);
  EXPECT_EQ(C.SetupResult, S_OK);
  EXPECT_EQ(C.EndResult, AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_GT(C.Frames, 0u);
  // Opening it again fails too: the stream is not moved to another source.
  TCapture Again = CaptureEndpoint(D, false, 0.1);
  EXPECT_EQ(Again.SetupResult, AUDCLNT_E_DEVICE_INVALIDATED);
}

// The server dies under several capture threads (and the enumerating main
// thread): every thread's next call fails and nothing hangs.
TEST_F(PulseCapture, ServerGoneDuringCaptureEndsEveryStream) {
  auto D48 = Endpoint(L"mic48"), D44 = Endpoint(L"mic44"), Out = DefaultRender();
  ASSERT_TRUE(D48 && D44 && Out);
  auto Vol = std::shared_ptr<IAudioEndpointVolume>();
  ASSERT_EQ(D48->Activate(CLSCTX_INPROC_SERVER, Vol), S_OK);
  std::atomic<bool> Stop{false};
  std::vector<std::future<TCapture>> Threads;
  for (int Round = 0; Round < 2; ++Round) {
    Threads.push_back(std::async(std::launch::async, [&] { return CaptureEndpoint(D48, false, 30, &Stop); }));
    Threads.push_back(std::async(std::launch::async, [&] { return CaptureEndpoint(D44, false, 30, &Stop); }));
  }
  Threads.push_back(std::async(std::launch::async, [&] { return CaptureEndpoint(Out, true, 30, &Stop); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  Server.Stop();
  bool AllEnded = true;
  for (auto& T : Threads) AllEnded = AllEnded && T.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  Stop = true;
  EXPECT_TRUE(AllEnded);
  for (auto& T : Threads) {
    TCapture C = T.get();
    EXPECT_EQ(C.SetupResult, S_OK);
    EXPECT_EQ(C.EndResult, AUDCLNT_E_DEVICE_INVALIDATED);
  }
  float Level = 0;
  EXPECT_TRUE(FAILED(Vol->GetMasterVolumeLevelScalar(&Level)));
  std::shared_ptr<IMMDeviceEnumerator> E;
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSCTX_INPROC_SERVER, E)));
  EXPECT_FALSE(E);
}

}  // namespace
