// A simulated back end of the endpoint interfaces, for what a real sound
// server cannot do on demand: endpoints with any mix format, packets at the
// real pace from a chosen signal (or scripted one by one), silent and empty
// packets, endpoints that come, go or are unplugged while streams run, volume
// and mute state, and a failure injected into any call.
//
// Install it with SetAudioSystem(std::make_shared<TSimAudioSystem>()); every
// object handed out keeps the simulated state alive, so streams that outlive
// the system object keep answering. All operations are thread-safe.
//
// Pace: a started capture stream captures frames by the clock (frame k at
// the stream's start + k / rate, the rate off by the endpoint's ClockPpm)
// and hands them out in whole packets of the endpoint's PacketFrames, each
// once its last frame is Latency old. Every packet's QpcPosition is the
// capture instant of its first frame (plus any Jitter), on the back end's
// clock (Now(), the clock of AudioClockNow while the sim is installed), and
// its DevicePosition counts the stream's frames, dropped ones included. The clock is the real one, or a manual one that only moves
// with AdvanceClock. Scripted packets (QueuePacket) come before the clock's.
// A capture stream buffers what its Initialize asked for (frames of the
// buffer duration); older packets beyond that are dropped and the next
// packet carries AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY.
//
// Events: a stream initialised with AUDCLNT_STREAMFLAGS_EVENTCALLBACK sets
// its event when the manual clock moves, a packet is queued, a stepped
// endpoint is given a pass, and when the stream fails (endpoint gone, server
// restarted). With the real clock nothing tells the passing of time: a
// waiter's timeout does.
//
// Stepping: with SetStepping(Id, true), the first GetNextPacketSize of each
// reading pass on that endpoint's capture streams waits for a permit (Step).
// WaitCycle returns once a stream is waiting there with no permit left, which
// is the moment everything of the previous pass (levels included) is done. A
// wait without a permit gives up after GateTimeout, so a forgotten permit
// delays a test instead of hanging it; GateTimeouts() counts those.
//
// Call names for FailCall and CallCount:
//   CoCreateInstance, EnumAudioEndpoints, GetDefaultAudioEndpoint,
//   GetCount, Item, GetId, GetState, OpenPropertyStore, GetValue,
//   Activate (either interface), Activate.IAudioClient,
//   Activate.IAudioEndpointVolume, GetMixFormat, Initialize, GetBufferSize,
//   GetService (either), GetService.IAudioCaptureClient,
//   GetService.IAudioRenderClient, Start, Stop, GetNextPacketSize,
//   GetBuffer, ReleaseBuffer, RenderClient.GetBuffer,
//   RenderClient.ReleaseBuffer, GetMasterVolumeLevelScalar,
//   SetMasterVolumeLevelScalar, SetMute, GetMute.
// A call counts under each name that matches it, so CallCount("Activate")
// counts both kinds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CoreAudio.h"

// What an endpoint delivers (capture) or plays (render; heard in loopback).
// Every channel of a frame carries the same value. A sine runs by the
// device's frames; clicks by the sim's clock: a click (a 1 ms raised-cosine
// pulse) starts at every whole multiple of the period on the clock, whatever
// the device's rate, as a sound in the room reaches every microphone.
struct TSimSignal {
  enum class TKind { Constant, Sine, Clicks };
  TKind Kind = TKind::Constant;
  float Value = 0.0f;        // the constant, or the sine's or the clicks' amplitude
  double Frequency = 1000.0; // Hz: of the sine, or clicks per second

  static TSimSignal Constant(float Value) { return {TKind::Constant, Value, 0.0}; }
  static TSimSignal Sine(double Frequency, float Amplitude) { return {TKind::Sine, Amplitude, Frequency}; }
  static TSimSignal Clicks(double PerSecond, float Amplitude) { return {TKind::Clicks, Amplitude, PerSecond}; }
};

struct TSimEndpoint {
  std::wstring Id;
  std::wstring Name;     // PKEY_Device_DeviceDesc; empty: the property is missing
  std::wstring Adapter;  // PKEY_DeviceInterface_FriendlyName; empty: missing
  EDataFlow Flow = eCapture;
  uint32_t State = DEVICE_STATE_ACTIVE;
  uint32_t SampleRate = 48000;
  uint16_t Channels = 2;
  bool Extensible = false;  // mix format as WAVE_FORMAT_EXTENSIBLE (float sub-format), else tag 3
  TSimSignal Signal;
  uint32_t PacketFrames = 480;
  // How long after its capture a frame can be read (the endpoint's latency).
  std::chrono::nanoseconds Latency{0};
  // The device's own clock: its frames come at SampleRate * (1 + ClockPpm
  // / 1e6) of the sim's clock.
  double ClockPpm = 0.0;
  // Each packet's capture instant is handed out late by a pseudo-random
  // share of this, as a delivery's delay makes an observed instant.
  std::chrono::nanoseconds Jitter{0};
  // SetPacketPace is honoured (otherwise E_NOTIMPL, a fixed pace): at a pace
  // longer than 50 ms the packets are handed out only once that much has
  // gathered, and their instants read SlowShift off (the way a monitor's
  // data comes earlier on the sound server at a slow pace).
  bool Paced = false;
  std::chrono::nanoseconds SlowShift{0};
  bool HasVolume = true;  // false: Activate(IAudioEndpointVolume) fails
  float Volume = 1.0f;
  bool Muted = false;
};

// One scripted packet, handed out before any packet of the clock.
struct TSimPacket {
  uint32_t Frames = 0;         // frames GetBuffer gives; 0 is an empty packet, announced
                               // by GetNextPacketSize as the endpoint's PacketFrames
  bool Silent = false;         // flagged AUDCLNT_BUFFERFLAGS_SILENT (the data is still filled)
  std::vector<float> Samples;  // Frames x channels, interleaved; empty: the endpoint's signal
  int64_t Qpc = -1;            // capture instant of its first frame (100 ns); -1: when GetBuffer hands it out
};

enum class TSimFail {
  Once,    // the next matching call fails, later ones succeed
  Always,  // every matching call fails until ClearFailures
  Throw    // the next matching call raises std::runtime_error instead of returning
};

// Counters of one endpoint, for checking what the code under test did with it.
struct TSimEndpointStats {
  int ClientsAlive = 0;             // IAudioClient objects not yet released
  int ServicesAlive = 0;            // capture and render clients not yet released
  int CaptureStreamsStarted = 0;    // Start on capture or loopback streams
  int RenderStreamsStarted = 0;     // Start on render streams
  uint64_t FramesDelivered = 0;     // frames released by capture streams
  uint64_t RenderFramesQueued = 0;  // frames released into render streams
  uint32_t RenderLastFlags = 0;     // flags of the last render ReleaseBuffer
};

namespace simaudio {
struct TState;
}

class TSimAudioSystem : public IAudioSystem {
public:
  TSimAudioSystem();
  ~TSimAudioSystem() override;

  HRESULT CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) override;
  uint64_t Generation() const override;
  REFERENCE_TIME Now() const override;  // the sim's clock, real or manual

  // Endpoints, in enumeration order. Adding an Id that exists replaces its
  // settings in place.
  void AddEndpoint(const TSimEndpoint& Endpoint);
  void RemoveEndpoint(const std::wstring& Id);  // gone: its streams fail with DEVICE_INVALIDATED
  void SetState(const std::wstring& Id, uint32_t State);  // not active: its streams fail too
  void SetDefault(EDataFlow Flow, const std::wstring& Id);  // empty: no default
  void SetSignal(const std::wstring& Id, const TSimSignal& Signal);
  void QueuePacket(const std::wstring& Id, const TSimPacket& Packet);
  void SilenceNextPackets(const std::wstring& Id, uint32_t Count);  // flag the next clock packets silent
  // What the device captures over Span, from the next packet due on, never
  // reaches its streams, and their device positions do not count it: a loss
  // inside the server that only the capture instants show.
  void LoseFrames(const std::wstring& Id, std::chrono::nanoseconds Span);
  void SetAvailable(bool Available);  // false: CoCreateInstance fails, as without a server
  // The server restarted: every stream opened so far fails with
  // AUDCLNT_E_DEVICE_INVALIDATED (a stepped one is let out of its gate), and
  // Generation moves. The endpoints stay as they are.
  void SimulateRestart();

  float Volume(const std::wstring& Id) const;
  bool Muted(const std::wstring& Id) const;
  void SetMuted(const std::wstring& Id, bool Muted);
  TSimEndpointStats Stats(const std::wstring& Id) const;

  // Failure injection. An empty EndpointId matches every endpoint (and the
  // calls that belong to none, such as CoCreateInstance).
  void FailCall(const std::string& Call, HRESULT Result, TSimFail Mode = TSimFail::Once,
                const std::wstring& EndpointId = std::wstring());
  void ClearFailures();
  int CallCount(const std::string& Call) const;

  // Clock.
  void SetManualClock(bool Manual);  // the manual clock starts where the real one stands
  void AdvanceClock(std::chrono::nanoseconds Step);

  // Stepping of the reading passes (see the top of this file).
  void SetStepping(const std::wstring& Id, bool On);
  void Step(const std::wstring& Id, int Passes = 1);
  bool WaitCycle(const std::wstring& Id, std::chrono::milliseconds Timeout = std::chrono::milliseconds(5000));
  void SetGateTimeout(std::chrono::milliseconds Timeout);
  int GateTimeouts() const;

private:
  std::shared_ptr<simaudio::TState> FState;
};
