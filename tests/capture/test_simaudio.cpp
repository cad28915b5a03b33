// The simulated back end itself: the capture tests lean on its pace, its
// scripted packets, its failures and its stepping, so those are pinned here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <numbers>
#include <thread>

#include "CoreAudio.h"
#include "SimAudio.h"

using namespace std::chrono_literals;

namespace {

// Builds a capture endpoint with a fixed name and adapter. Tests then change Flow, State, Signal,
// Latency or Extensible on the copy before AddEndpoint. The adapter text is what the friendly-name
// read further down expects.
TSimEndpoint Mic(const std::wstring& Id, uint32_t Rate = 48000, uint16_t Channels = 2) {
  TSimEndpoint E;
  E.Id = Id;
  E.Name = L"Microphone";
  E.Adapter = L"Sim Card";
  E.SampleRate = Rate;
  E.Channels = Channels;
  return E;
}

// Keeps one open stream's client, capture service and mix format together. The format was
// allocated by GetMixFormat, and the destructor frees it with CoTaskMemFree.
struct TStream {
  std::shared_ptr<IAudioClient> Client;
  std::shared_ptr<IAudioCaptureClient> Capture;
  WAVEFORMATEX* Format = nullptr;
  ~TStream() { CoTaskMemFree(Format); }
};

// Looks only among the active endpoints of Flow, so a disabled or unplugged endpoint gives nullptr
// here. It checks with EXPECT because gtest's ASSERT macros need a function that returns void.
std::shared_ptr<IMMDevice> Endpoint(TSimAudioSystem& Sim, EDataFlow Flow, const std::wstring& Id) {
  std::shared_ptr<IMMDeviceEnumerator> En;
  EXPECT_EQ(Sim.CreateEnumerator(En), S_OK);
  std::shared_ptr<IMMDeviceCollection> Coll;
  EXPECT_EQ(En->EnumAudioEndpoints(Flow, DEVICE_STATE_ACTIVE, Coll), S_OK);
  uint32_t N = 0;
  Coll->GetCount(&N);
  for (uint32_t I = 0; I < N; ++I) {
    std::shared_ptr<IMMDevice> D;
    Coll->Item(I, D);
    std::wstring DId;
    D->GetId(DId);
    if (DId == Id) return D;
  }
  return nullptr;
}

// Opens and starts a capture stream (loopback for a render endpoint).
void Open(TSimAudioSystem& Sim, EDataFlow Flow, const std::wstring& Id, TStream& S) {
  auto D = Endpoint(Sim, Flow, Id);
  ASSERT_TRUE(D);
  ASSERT_EQ(D->Activate(CLSCTX_ALL, S.Client), S_OK);
  ASSERT_EQ(S.Client->GetMixFormat(&S.Format), S_OK);
  // A duration of 10000000 in 100-ns units is one second, which gives the 48000-frame buffer
  // checked for a 48 kHz endpoint. The loopback flag goes only to render endpoints, since a
  // capture endpoint refuses it.
  ASSERT_EQ(S.Client->Initialize(AUDCLNT_SHAREMODE_SHARED, Flow == eRender ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0,
                                 10000000, 0, S.Format, nullptr),
            S_OK);
  ASSERT_EQ(S.Client->GetService(S.Capture), S_OK);
  ASSERT_EQ(S.Client->Start(), S_OK);
}

// Reads every packet available now; returns the frames and collects the flags.
uint32_t Drain(IAudioCaptureClient& C, uint32_t* FlagsSeen = nullptr, std::vector<float>* Samples = nullptr,
               int Channels = 1) {
  // Each packet is released whole before the next size is asked, so the loop walks the queue until
  // a size of zero. Samples are read as 32-bit floats, and Channels must equal the stream's
  // channel count for whole frames to be copied.
  uint32_t Total = 0, P = 0;
  EXPECT_EQ(C.GetNextPacketSize(&P), S_OK);
  while (P > 0) {
    uint8_t* Data = nullptr;
    uint32_t N = 0, Flags = 0;
    EXPECT_EQ(C.GetBuffer(&Data, &N, &Flags, nullptr, nullptr), S_OK);
    // Flags are OR'd over all packets, so the caller learns whether any packet carried a flag, not
    // which one.
    if (FlagsSeen) *FlagsSeen |= Flags;
    if (Samples) {
      auto* F = reinterpret_cast<float*>(Data);
      Samples->insert(Samples->end(), F, F + size_t(N) * Channels);
    }
    Total += N;
    EXPECT_EQ(C.ReleaseBuffer(N), S_OK);
    EXPECT_EQ(C.GetNextPacketSize(&P), S_OK);
  }
  return Total;
}

}  // namespace

TEST(SimAudio, MixFormatsAsConfigured) {
  TSimAudioSystem Sim;
  auto A = Mic(L"a", 48000, 6);
  auto B = Mic(L"b", 44100, 1);
  B.Extensible = true;
  Sim.AddEndpoint(A);
  Sim.AddEndpoint(B);
  struct {
    std::wstring Id;
    uint16_t Tag, Channels, Align, CbSize;
    uint32_t Rate;
  } Cases[] = {{L"a", WAVE_FORMAT_IEEE_FLOAT, 6, 24, 0, 48000}, {L"b", WAVE_FORMAT_EXTENSIBLE, 1, 4, 22, 44100}};
  for (const auto& C : Cases) {
    std::shared_ptr<IAudioClient> Client;
    ASSERT_EQ(Endpoint(Sim, eCapture, C.Id)->Activate(CLSCTX_ALL, Client), S_OK);
    WAVEFORMATEX* F = nullptr;
    ASSERT_EQ(Client->GetMixFormat(&F), S_OK);
    EXPECT_EQ(F->wFormatTag, C.Tag);
    EXPECT_EQ(F->nChannels, C.Channels);
    EXPECT_EQ(F->nSamplesPerSec, C.Rate);
    EXPECT_EQ(F->nBlockAlign, C.Align);
    EXPECT_EQ(F->nAvgBytesPerSec, C.Rate * C.Align);
    EXPECT_EQ(F->wBitsPerSample, 32);
    EXPECT_EQ(F->cbSize, C.CbSize);
    CoTaskMemFree(F);
  }
}

TEST(SimAudio, PacketsFollowTheClockAndOverflowDropsOldest) {
  TSimAudioSystem Sim;
  auto E = Mic(L"m");
  E.Signal = TSimSignal::Sine(1000, 0.5f);
  Sim.AddEndpoint(E);
  // With the manual clock, time moves only through AdvanceClock, so each drain sees an exact
  // number of 480-frame packets.
  Sim.SetManualClock(true);
  TStream S;
  Open(Sim, eCapture, L"m", S);
  uint32_t Size = 0;
  ASSERT_EQ(S.Client->GetBufferSize(&Size), S_OK);
  EXPECT_EQ(Size, 48000u);

  EXPECT_EQ(Drain(*S.Capture), 0u);
  Sim.AdvanceClock(10ms);
  std::vector<float> Got;
  EXPECT_EQ(Drain(*S.Capture, nullptr, &Got, 2), 480u);
  for (size_t F = 0; F < 480; ++F) {
    // The sine starts at phase zero on the stream's first frame. Frame 12 lies 12/48000 s, a
    // quarter of a 1 kHz period, in, so it expects 0.5 × sin(π/2) = 0.5.
    float Want = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * double(F) / 48000));
    ASSERT_NEAR(Got[2 * F], Want, 1e-5) << F;
    ASSERT_EQ(Got[2 * F + 1], Got[2 * F]);
  }
  // 25 ms: two whole packets now, the rest comes with the next 5 ms.
  Sim.AdvanceClock(25ms);
  EXPECT_EQ(Drain(*S.Capture), 960u);
  Sim.AdvanceClock(5ms);
  EXPECT_EQ(Drain(*S.Capture), 480u);

  uint32_t Flags = 0;
  // Three seconds make 144000 frames against a 48000-frame buffer. The test expects one buffer's
  // worth to remain and the discontinuity flag on some packet read.
  Sim.AdvanceClock(3s);
  uint32_t Frames = Drain(*S.Capture, &Flags);
  EXPECT_EQ(Frames, 48000u);
  EXPECT_TRUE(Flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
}

TEST(SimAudio, RealClockDeliversElapsedTimeInWholePackets) {
  TSimAudioSystem Sim;
  Sim.AddEndpoint(Mic(L"m", 44100, 1));
  auto T0 = std::chrono::steady_clock::now();
  TStream S;
  Open(Sim, eCapture, L"m", S);
  auto T1 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(100ms);
  auto T2 = std::chrono::steady_clock::now();
  uint32_t Frames = Drain(*S.Capture);
  auto T3 = std::chrono::steady_clock::now();
  auto Sec = [](auto D) { return std::chrono::duration<double>(D).count(); };
  // Packets hold 480 frames at 44100 Hz too, so only multiples of 480 can arrive.
  EXPECT_EQ(Frames % 480, 0u);
  // The count can't exceed the frames elapsed from before Open to after Drain, and a partly filled
  // packet is held back. For example, 100 ms is 4410 frames; 9 packets, 4320 frames, pass since
  // 4320 + 480 ≥ 4410.
  EXPECT_LE(Frames, Sec(T3 - T0) * 44100);
  EXPECT_GE(Frames + 480, Sec(T2 - T1) * 44100);
}

TEST(SimAudio, ScriptedSilentAndEmptyPackets) {
  TSimAudioSystem Sim;
  auto E = Mic(L"m", 48000, 2);
  E.Signal = TSimSignal::Constant(0.25f);
  Sim.AddEndpoint(E);
  Sim.SetManualClock(true);
  TStream S;
  Open(Sim, eCapture, L"m", S);
  Sim.QueuePacket(L"m", TSimPacket{0, false, {}});
  Sim.QueuePacket(L"m", TSimPacket{2, true, {0.1f, -0.1f, 0.2f, -0.2f}});
  uint32_t P = 0;
  ASSERT_EQ(S.Capture->GetNextPacketSize(&P), S_OK);
  EXPECT_EQ(P, 480u);  // an empty packet is still announced
  uint8_t* Data;
  // 99 in both outputs shows that GetBuffer writes zero for the empty packet instead of leaving
  // them.
  uint32_t N = 99, Flags = 99;
  ASSERT_EQ(S.Capture->GetBuffer(&Data, &N, &Flags, nullptr, nullptr), S_OK);
  EXPECT_EQ(N, 0u);
  EXPECT_EQ(Flags, 0u);
  ASSERT_EQ(S.Capture->ReleaseBuffer(0), S_OK);
  ASSERT_EQ(S.Capture->GetBuffer(&Data, &N, &Flags, nullptr, nullptr), S_OK);
  EXPECT_EQ(N, 2u);
  EXPECT_EQ(Flags, AUDCLNT_BUFFERFLAGS_SILENT);
  EXPECT_EQ(reinterpret_cast<float*>(Data)[3], -0.2f);  // the data is there; the flag says to ignore it
  // A second GetBuffer before ReleaseBuffer is refused; the held packet is released next.
  EXPECT_EQ(S.Capture->GetBuffer(&Data, &N, &Flags, nullptr, nullptr), AUDCLNT_E_OUT_OF_ORDER);
  ASSERT_EQ(S.Capture->ReleaseBuffer(2), S_OK);

  // Clock packets flagged silent on request, then normal again.
  Sim.SilenceNextPackets(L"m", 1);
  // 20 ms make two clock packets. Only the first carries the requested silent flag, and the second
  // holds the signal's constant 0.25.
  Sim.AdvanceClock(20ms);
  std::vector<float> Got;
  uint32_t Seen = 0;
  ASSERT_EQ(S.Capture->GetBuffer(&Data, &N, &Seen, nullptr, nullptr), S_OK);
  EXPECT_EQ(Seen, AUDCLNT_BUFFERFLAGS_SILENT);
  S.Capture->ReleaseBuffer(N);
  Seen = 0;
  EXPECT_EQ(Drain(*S.Capture, &Seen, &Got, 2), 480u);
  EXPECT_EQ(Seen, 0u);
  EXPECT_EQ(Got.front(), 0.25f);
}

TEST(SimAudio, InjectedFailuresOnceAlwaysThrowAndPerEndpoint) {
  TSimAudioSystem Sim;
  Sim.AddEndpoint(Mic(L"a"));
  Sim.AddEndpoint(Mic(L"b"));
  auto A = Endpoint(Sim, eCapture, L"a");
  auto B = Endpoint(Sim, eCapture, L"b");
  std::shared_ptr<IAudioClient> C;

  // The failure is keyed by call and interface and limited to endpoint a. Once fails only a's next
  // IAudioClient activation, so b before it and a after it succeed.
  Sim.FailCall("Activate.IAudioClient", E_FAIL, TSimFail::Once, L"a");
  EXPECT_EQ(B->Activate(CLSCTX_ALL, C), S_OK);
  EXPECT_EQ(A->Activate(CLSCTX_ALL, C), E_FAIL);
  EXPECT_FALSE(C);
  EXPECT_EQ(A->Activate(CLSCTX_ALL, C), S_OK);

  // With no interface suffix and no endpoint, every Activate on every endpoint fails until
  // ClearFailures.
  Sim.FailCall("Activate", AUDCLNT_E_DEVICE_INVALIDATED, TSimFail::Always);
  std::shared_ptr<IAudioEndpointVolume> V;
  EXPECT_EQ(A->Activate(CLSCTX_INPROC_SERVER, V), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(B->Activate(CLSCTX_ALL, C), AUDCLNT_E_DEVICE_INVALIDATED);
  Sim.ClearFailures();
  EXPECT_EQ(A->Activate(CLSCTX_INPROC_SERVER, V), S_OK);
  ASSERT_EQ(A->Activate(CLSCTX_ALL, C), S_OK);

  Sim.FailCall("GetMixFormat", S_FALSE);  // a success code other than 0, with no result
  WAVEFORMATEX* F = nullptr;
  EXPECT_EQ(C->GetMixFormat(&F), S_FALSE);
  EXPECT_EQ(F, nullptr);

  // Throw raises std::runtime_error instead of returning a code; the call after it succeeds.
  Sim.FailCall("OpenPropertyStore", E_FAIL, TSimFail::Throw);
  std::shared_ptr<IPropertyStore> Store;
  EXPECT_THROW(A->OpenPropertyStore(STGM_READ, Store), std::runtime_error);
  EXPECT_EQ(A->OpenPropertyStore(STGM_READ, Store), S_OK);

  Sim.SetAvailable(false);
  std::shared_ptr<IMMDeviceEnumerator> En;
  EXPECT_TRUE(FAILED(Sim.CreateEnumerator(En)));
  EXPECT_FALSE(En);
  // The counts include failed calls. Seven Activate calls were made: b, a, a, a (volume), b, a
  // (volume), a. The suffixed name counts only the two volume activations.
  EXPECT_EQ(Sim.CallCount("Activate"), 7);
  EXPECT_EQ(Sim.CallCount("Activate.IAudioEndpointVolume"), 2);
}

TEST(SimAudio, StatesDefaultsAndRemovalWhileStreaming) {
  TSimAudioSystem Sim;
  Sim.AddEndpoint(Mic(L"a"));
  Sim.AddEndpoint(Mic(L"b"));
  auto Line = Mic(L"line");
  Line.State = DEVICE_STATE_DISABLED;
  Sim.AddEndpoint(Line);
  auto Head = Mic(L"head");
  Head.State = DEVICE_STATE_UNPLUGGED;
  Sim.AddEndpoint(Head);
  auto Spk = Mic(L"spk");
  Spk.Flow = eRender;
  Sim.AddEndpoint(Spk);
  Sim.SetDefault(eCapture, L"b");
  Sim.SetDefault(eRender, L"spk");

  std::shared_ptr<IMMDeviceEnumerator> En;
  ASSERT_EQ(Sim.CreateEnumerator(En), S_OK);
  auto Ids = [&](EDataFlow Flow, uint32_t Mask) {
    std::shared_ptr<IMMDeviceCollection> Coll;
    EXPECT_EQ(En->EnumAudioEndpoints(Flow, Mask, Coll), S_OK);
    std::wstring All;
    uint32_t N = 0;
    Coll->GetCount(&N);
    for (uint32_t I = 0; I < N; ++I) {
      std::shared_ptr<IMMDevice> D;
      std::wstring Id;
      Coll->Item(I, D);
      D->GetId(Id);
      All += Id + L";";
    }
    return All;
  };
  // Mask 3 is DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, so the unplugged endpoint is left out.
  // Ids come in the order added, and the render endpoint shows only for eRender.
  EXPECT_EQ(Ids(eCapture, 3), L"a;b;line;");
  EXPECT_EQ(Ids(eCapture, 1), L"a;b;");
  EXPECT_EQ(Ids(eRender, 1), L"spk;");
  std::shared_ptr<IMMDevice> D;
  std::wstring Id;
  ASSERT_EQ(En->GetDefaultAudioEndpoint(eCapture, eConsole, D), S_OK);
  D->GetId(Id);
  EXPECT_EQ(Id, L"b");

  TStream S;
  Open(Sim, eCapture, L"b", S);
  // Removing the endpoint under an open stream invalidates the stream's calls, clears the default
  // that named it and drops it from the lists.
  Sim.RemoveEndpoint(L"b");
  uint32_t P;
  EXPECT_EQ(S.Capture->GetNextPacketSize(&P), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(En->GetDefaultAudioEndpoint(eCapture, eConsole, D), E_NOTFOUND);
  EXPECT_FALSE(D);
  EXPECT_EQ(Ids(eCapture, 3), L"a;line;");
  std::shared_ptr<IPropertyStore> Store;
  PROPVARIANT V;
  ASSERT_EQ(Endpoint(Sim, eCapture, L"a")->OpenPropertyStore(STGM_READ, Store), S_OK);
  // The device interface's friendly name is the endpoint's Adapter field.
  ASSERT_EQ(Store->GetValue(PKEY_DeviceInterface_FriendlyName, &V), S_OK);
  EXPECT_EQ(V.pwszVal, L"Sim Card");
  // Stats stay readable for the removed endpoint. Once the test drops its last references, the
  // live counts are zero.
  S.Capture.reset();
  S.Client.reset();
  EXPECT_EQ(Sim.Stats(L"b").ClientsAlive, 0);
  EXPECT_EQ(Sim.Stats(L"b").ServicesAlive, 0);
}

TEST(SimAudio, LoopbackOnlyOnRenderAndSilentRenderQueue) {
  TSimAudioSystem Sim;
  auto Spk = Mic(L"spk");
  Spk.Flow = eRender;
  Spk.Signal = TSimSignal::Constant(0.5f);
  Sim.AddEndpoint(Spk);
  Sim.AddEndpoint(Mic(L"mic"));
  Sim.SetManualClock(true);

  std::shared_ptr<IAudioClient> C;
  WAVEFORMATEX* F = nullptr;
  ASSERT_EQ(Endpoint(Sim, eCapture, L"mic")->Activate(CLSCTX_ALL, C), S_OK);
  ASSERT_EQ(C->GetMixFormat(&F), S_OK);
  EXPECT_TRUE(FAILED(C->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, F, nullptr)));
  CoTaskMemFree(F);

  // The render stream: a whole buffer of silence queued, never started.
  ASSERT_EQ(Endpoint(Sim, eRender, L"spk")->Activate(CLSCTX_ALL, C), S_OK);
  ASSERT_EQ(C->GetMixFormat(&F), S_OK);
  ASSERT_EQ(C->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, F, nullptr), S_OK);
  CoTaskMemFree(F);
  uint32_t B = 0;
  ASSERT_EQ(C->GetBufferSize(&B), S_OK);
  std::shared_ptr<IAudioCaptureClient> Wrong;
  EXPECT_TRUE(FAILED(C->GetService(Wrong)));
  std::shared_ptr<IAudioRenderClient> R;
  ASSERT_EQ(C->GetService(R), S_OK);
  uint8_t* Data = nullptr;
  // Taking the whole buffer fills it. The stream never started and the clock stands still, so
  // nothing plays out and even one more frame is too large.
  ASSERT_EQ(R->GetBuffer(B, &Data), S_OK);
  ASSERT_EQ(R->ReleaseBuffer(B, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
  EXPECT_EQ(R->GetBuffer(1, &Data), AUDCLNT_E_BUFFER_TOO_LARGE);
  auto St = Sim.Stats(L"spk");
  EXPECT_EQ(St.RenderFramesQueued, B);
  EXPECT_EQ(St.RenderLastFlags, AUDCLNT_BUFFERFLAGS_SILENT);
  EXPECT_EQ(St.RenderStreamsStarted, 0);

  // Loopback hears what the render endpoint plays.
  TStream S;
  Open(Sim, eRender, L"spk", S);
  Sim.AdvanceClock(10ms);
  std::vector<float> Got;
  EXPECT_EQ(Drain(*S.Capture, nullptr, &Got, 2), 480u);
  // The loopback stream reads the render signal, and it counts as a capture stream on spk, apart
  // from the render count.
  EXPECT_EQ(Got.back(), 0.5f);
  EXPECT_EQ(Sim.Stats(L"spk").CaptureStreamsStarted, 1);
}

TEST(SimAudio, SteppingHoldsEachReadingPass) {
  TSimAudioSystem Sim;
  Sim.AddEndpoint(Mic(L"m"));
  Sim.SetManualClock(true);
  TStream S;
  Open(Sim, eCapture, L"m", S);
  // The test expects WaitCycle to return once the reader is held at the gate, before any pass has
  // finished.
  Sim.SetStepping(L"m", true);
  std::atomic<int> Passes{0};
  std::atomic<uint32_t> Frames{0};
  std::atomic<bool> Stop{false};
  std::thread Reader([&] {
    while (!Stop) {
      Frames += Drain(*S.Capture);
      ++Passes;
    }
  });
  ASSERT_TRUE(Sim.WaitCycle(L"m"));
  EXPECT_EQ(Passes, 0);
  Sim.QueuePacket(L"m", TSimPacket{480, false, {}});
  Sim.QueuePacket(L"m", TSimPacket{480, false, {}});
  Sim.Step(L"m");
  ASSERT_TRUE(Sim.WaitCycle(L"m"));
  EXPECT_EQ(Passes, 1);
  EXPECT_EQ(Frames, 960u);  // both packets in one pass
  // A count lets that many passes through: 1 + 3 = 4.
  Sim.Step(L"m", 3);
  ASSERT_TRUE(Sim.WaitCycle(L"m"));
  EXPECT_EQ(Passes, 4);
  // Stop is set before stepping is turned off, so the pass that the gate releases ends the loop
  // and join returns.
  Stop = true;
  Sim.SetStepping(L"m", false);
  Reader.join();
  EXPECT_EQ(Sim.GateTimeouts(), 0);
}

TEST(SimAudio, PacketsComeALatencyAfterTheirCaptureAndCarryItsInstant) {
  TSimAudioSystem Sim;
  auto E = Mic(L"m", 48000, 1);
  E.Latency = 25ms;
  Sim.AddEndpoint(E);
  Sim.SetManualClock(true);
  // Start is read before Open because the manual clock does not move during Open. Qpc is in the
  // same 100-ns units.
  const REFERENCE_TIME Start = Sim.Now();
  TStream S;
  Open(Sim, eCapture, L"m", S);
  // At 10 + 25 = 35 ms the first 480-frame packet becomes due, so 30 ms yields nothing.
  Sim.AdvanceClock(30ms);
  EXPECT_EQ(Drain(*S.Capture), 0u) << "the frames of the first 10 ms can be read 25 ms after";
  Sim.AdvanceClock(5ms);
  uint32_t P = 0;
  ASSERT_EQ(S.Capture->GetNextPacketSize(&P), S_OK);
  ASSERT_EQ(P, 480u);
  // Each pass advances 10 ms before reading, and consecutive packets start 100000 units apart.
  for (REFERENCE_TIME Want : {Start, Start + 100000}) {
    uint8_t* Data = nullptr;
    uint32_t N = 0, Flags = 0;
    uint64_t Position = 0, Qpc = 0;
    Sim.AdvanceClock(10ms);
    ASSERT_EQ(S.Capture->GetBuffer(&Data, &N, &Flags, &Position, &Qpc), S_OK);
    EXPECT_EQ(REFERENCE_TIME(Qpc), Want) << "the instant its first frame was captured";
    ASSERT_EQ(S.Capture->ReleaseBuffer(N), S_OK);
  }
  // A packet written by a test carries the instant given to it.
  TSimPacket Pk;
  Pk.Frames = 10;
  Pk.Qpc = 1234567;
  // The 20–30 ms clock packet is already due at 55 ms, yet the test expects the queued packet to
  // be handed out first.
  Sim.QueuePacket(L"m", Pk);
  uint8_t* Data = nullptr;
  uint32_t N = 0, Flags = 0;
  uint64_t Qpc = 0;
  ASSERT_EQ(S.Capture->GetBuffer(&Data, &N, &Flags, nullptr, &Qpc), S_OK);
  EXPECT_EQ(Qpc, 1234567u);
  ASSERT_EQ(S.Capture->ReleaseBuffer(N), S_OK);
}

TEST(SimAudio, AStreamWithAnEventSetsItForTheClockAPacketAStepAndAFailure) {
  TSimAudioSystem Sim;
  Sim.AddEndpoint(Mic(L"m"));
  Sim.SetManualClock(true);
  auto D = Endpoint(Sim, eCapture, L"m");
  std::shared_ptr<IAudioClient> Plain, Evented;
  WAVEFORMATEX* F = nullptr;
  ASSERT_EQ(D->Activate(CLSCTX_ALL, Plain), S_OK);
  ASSERT_EQ(D->Activate(CLSCTX_ALL, Evented), S_OK);
  ASSERT_EQ(Plain->GetMixFormat(&F), S_OK);
  auto Event = std::make_shared<TAudioEvent>();
  // SetEventHandle needs a stream that is initialized, and initialized with
  // AUDCLNT_STREAMFLAGS_EVENTCALLBACK.
  EXPECT_EQ(Evented->SetEventHandle(Event), AUDCLNT_E_NOT_INITIALIZED);
  ASSERT_EQ(Plain->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, F, nullptr), S_OK);
  EXPECT_EQ(Plain->SetEventHandle(Event), AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED);
  ASSERT_EQ(Evented->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 10000000, 0, F, nullptr),
            S_OK);
  // Both streams were initialized from this one format block, so it is freed after the second
  // Initialize.
  CoTaskMemFree(F);
  ASSERT_EQ(Evented->SetEventHandle(Event), S_OK);
  EXPECT_FALSE(Event->Wait(0ms));
  // Each cause must set the event in turn. Removal comes last because the other causes act on the
  // endpoint.
  for (auto Cause : std::vector<std::function<void()>>{[&] { Sim.AdvanceClock(10ms); },
                                                       [&] { Sim.QueuePacket(L"m", TSimPacket{}); },
                                                       [&] { Sim.Step(L"m"); }, [&] { Sim.RemoveEndpoint(L"m"); }}) {
    Cause();
    EXPECT_TRUE(Event->Wait(0ms));
  }
}
