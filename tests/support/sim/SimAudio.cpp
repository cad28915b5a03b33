/*
 * Simulates an audio device system for tests, behind the same interfaces as the real enumerator,
 * device, client and capture/render clients. Every object holds one shared TState and does all its
 * work under its mutex. TSimAudioSystem scripts that state from the test: endpoints, defaults,
 * signals, queued packets, losses, silences, restarts, injected failures, a manual clock and a
 * stepping gate. The code under test walks enumerator → device → client → capture or render
 * client. Each call first passes Enter, which counts it and may answer with an injected failure.
 * Capture data comes from queued packets first, then from a clock derived from start time, latency
 * and a rate skewed by ppm. A stream becomes unusable once its endpoint is gone or inactive, or
 * once the generation moves on.
 */
#include "SimAudio.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace {
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HRESULT>(0x88890003);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890011);
}  // namespace

namespace simaudio {

// Per-endpoint state that all streams of the endpoint share: its configuration, the queue of
// scripted packets, the latest requested loss, a silence count and the stepping gate.
struct TEp {
  TSimEndpoint Cfg;
  std::deque<TSimPacket> Queue;
  // The latest loss asked for (LoseFrames): from when, how long; streams
  // take it up by its number.
  std::chrono::nanoseconds LoseAt{0}, LoseSpan{0};
  // LoseFrames raises this number. Each stream compares it with its own LoseSeen, so a loss is
  // taken up once per stream, and only the latest request counts.
  uint64_t LoseSerial = 0;
  // Clock packets still to be flagged silent. The count is shared by all streams of the endpoint
  // and goes down once per generated packet.
  uint32_t SilentNext = 0;
  // While Stepping is set, each reading pass uses up one permit. AtGate counts the readers waiting
  // for one, and WaitCycle watches it.
  bool Stepping = false;
  int Permits = 0;
  int AtGate = 0;
};

// An injected failure. It matches by call name and endpoint id, where an empty id matches any
// call. Always stays in place; any other mode is removed at its first match, and Throw throws
// instead of returning Result.
struct TFailure {
  std::string Call;
  HRESULT Result;
  TSimFail Mode;
  std::wstring Id;
};

// The state shared by every simulated object through shared_ptr. M guards every field. Cv wakes
// readers at the gate and WaitCycle.
struct TState {
  mutable std::mutex M;
  std::condition_variable Cv;
  std::vector<std::shared_ptr<TEp>> Eps;
  // Kept per id even after the endpoint is removed, so the counts of live clients and services
  // stay readable.
  std::map<std::wstring, TSimEndpointStats> Stats;
  std::wstring DefaultCapture;
  std::wstring DefaultRender;
  bool Available = true;
  std::vector<TFailure> Failures;
  std::map<std::string, int> Calls;
  // When Manual is set, Now returns ManualNow, which only AdvanceClock moves.
  bool Manual = false;
  std::chrono::nanoseconds ManualNow{0};
  // How long a reader waits at the gate. Each expiry is counted in GateTimeouts.
  std::chrono::milliseconds GateTimeout{10000};
  int GateTimeouts = 0;
  uint64_t Generation = 1;  // moves with every simulated server restart
  // The events handed to streams, with their endpoints; gone with their streams.
  std::vector<std::pair<std::wstring, std::weak_ptr<TAudioEvent>>> Events;

  // Sets the event of every stream of that endpoint (every stream when Id is
  // empty) that has one. Under M.
  void Signal(const std::wstring& Id = std::wstring());

  // All of the following run under M.
  std::chrono::nanoseconds Now() const {
    // Otherwise steady_clock in nanoseconds, so intervals are real time.
    if (Manual) return ManualNow;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }

  // A linear search. It returns nullptr once the endpoint has been removed.
  std::shared_ptr<TEp> Find(const std::wstring& Id) const {
    for (const auto& E : Eps)
      if (E->Cfg.Id == Id) return E;
    return nullptr;
  }

  // Counts the call under each of its names and answers an injected failure
  // (S_OK when there is none).
  HRESULT Enter(std::initializer_list<const char*> Names, const std::wstring& Id) {
    // A call is counted under every name it has. GetService, for example, counts both as
    // "GetService" and as "GetService.IAudioCaptureClient", so a failure can target either name.
    for (const char* N : Names) ++Calls[N];
    // The first matching failure in the order they were added wins.
    for (auto It = Failures.begin(); It != Failures.end(); ++It) {
      if (!It->Id.empty() && It->Id != Id) continue;
      bool Match = false;
      for (const char* N : Names) Match = Match || It->Call == N;
      if (!Match) continue;
      // Copied before erase, since erase invalidates It. A one-time Throw failure is therefore
      // used up even though it throws.
      TFailure F = *It;
      if (F.Mode != TSimFail::Always) Failures.erase(It);
      if (F.Mode == TSimFail::Throw) throw std::runtime_error("simulated error in " + F.Call);
      return F.Result;
    }
    return S_OK;
  }
};

namespace {

using TLock = std::unique_lock<std::mutex>;

// Safe on a null pointer: a missing endpoint is simply not active.
bool IsActive(const std::shared_ptr<TEp>& Ep) { return Ep && Ep->Cfg.State == DEVICE_STATE_ACTIVE; }

// Of the frame numbered Frame, captured at Instant (100 ns).
float SignalAt(const TSimSignal& Sig, uint32_t Rate, uint64_t Frame, double Instant = 0.0) {
  if (Sig.Kind == TSimSignal::TKind::Constant) return Sig.Value;
  if (Sig.Kind == TSimSignal::TKind::Clicks) {
    const double Period = 1e7 / Sig.Frequency;
    const double Into = Instant - std::floor(Instant / Period) * Period;
    if (Into >= 10000.0) return 0.0f;
    return static_cast<float>(Sig.Value * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * Into / 10000.0)));
  }
  // fmod keeps only the fraction of a cycle, so the argument of sin stays small in long runs.
  double Phase = std::fmod(static_cast<double>(Frame) * Sig.Frequency / Rate, 1.0);
  return static_cast<float>(Sig.Value * std::sin(2.0 * std::numbers::pi * Phase));
}

// ---------------------------------------------------------------------------
// Streams

struct TStream {
  std::wstring Id;
  uint64_t Generation = 0;  // of the server the stream was opened on
  bool Initialized = false;
  bool Loopback = false;
  bool Render = false;
  uint32_t Rate = 0;
  uint16_t Channels = 0;
  uint32_t BlockAlign = 0;
  // In frames: the requested buffer duration at the nominal rate, but never less than one packet.
  uint32_t Capacity = 0;  // frames
  // The nominal rate skewed by ClockPpm. For example, 48000 at +100 ppm gives 48004.8.
  double ActualRate = 0;  // the device's, by its clock
  bool Started = false;
  std::chrono::nanoseconds StartAt{0};
  std::chrono::nanoseconds Latency{0};  // the endpoint's, taken at Initialize
  uint64_t ProducedBefore = 0;  // frames produced by earlier runs (Start..Stop)
  bool EventCallback = false;
  std::shared_ptr<TAudioEvent> Event;
  // Advances over frames handed out, dropped for overflow, and skipped by a loss.
  uint64_t ClockPos = 0;        // clock frames handed out or dropped
  uint64_t ScriptFrames = 0;    // scripted frames handed out
  uint64_t Lost = 0;            // clock frames lost uncounted
  // LoseFrom UINT64_MAX means no loss is due. The loss covers LoseCount frames starting at clock
  // frame LoseFrom.
  uint64_t LoseFrom = UINT64_MAX, LoseCount = 0;  // a loss to come
  uint64_t LoseSeen = 0;
  uint64_t PaceFrames = 0;      // a slow pace: hand out only this much at once
  // The clock position up to which a paced stream may hand out frames. UINT64_MAX means no limit,
  // and 0 means nothing has been released yet.
  uint64_t ReleaseUntil = UINT64_MAX;
  std::chrono::nanoseconds Jitter{0}, SlowShift{0};
  // The state of the shift-and-xor generator that draws jitter. Every stream starts from this same
  // value, so jitter repeats from run to run.
  uint64_t Random = 88172645463325252ull;
  // Set when Pump drops frames for overflow. It is reported by the next GetBuffer and then
  // cleared.
  bool Discontinuity = false;
  bool CycleOpen = false;  // a reading pass is under way (last GetNextPacketSize > 0)
  // Capture packet held between GetBuffer and ReleaseBuffer.
  bool InBuffer = false;
  uint32_t BufFrames = 0;
  bool BufSilent = false;
  // One element to begin with, and never fewer, so data() points to storage even for a packet of
  // zero frames.
  std::vector<float> Buf = std::vector<float>(1);
  // Render side.
  bool RenderInBuffer = false;
  uint32_t RenderRequested = 0;
  // The total number of frames released by the render client. GetBuffer refuses any request that
  // would take it above Capacity.
  uint64_t RenderQueued = 0;
  std::vector<uint8_t> RenderBuf = std::vector<uint8_t>(1);

  // The endpoint is there and active, and the server has not restarted since
  // the stream was opened.
  bool Usable(const TState& S, const std::shared_ptr<TEp>& Ep) const {
    // Covers a missing endpoint too, since IsActive is false for null.
    return IsActive(Ep) && Generation == S.Generation;
  }

  // Frames that can be read by Now: captured at least Latency ago.
  uint64_t Produced(std::chrono::nanoseconds Now) const {
    // Nothing new comes until Latency has passed since the start. With an exact 48000, a latency
    // of 10 ms and Now 110 ms after StartAt, this gives ProducedBefore + 4800.
    if (!Started || Now - Latency <= StartAt) return ProducedBefore;
    const double Ns = double((Now - Latency - StartAt).count());
    return ProducedBefore + static_cast<uint64_t>(Ns * ActualRate / 1e9);
  }

  // The capture instant (100 ns) of clock frame Frame, counted from the
  // start of the current run (frames left from an earlier run as if they
  // had come just before it).
  int64_t Instant(uint64_t Frame) const {
    // The floor of a frame count's duration in ns at the device's own rate.
    const auto Ns = [&](uint64_t N) { return static_cast<int64_t>(std::floor(double(N) * 1e9 / ActualRate)); };
    // Frames produced by earlier runs are placed before StartAt, spaced as if they had come just
    // before it.
    const int64_t At = Frame >= ProducedBefore ? StartAt.count() + Ns(Frame - ProducedBefore)
                                               : StartAt.count() - Ns(ProducedBefore - Frame);
    return At / 100;
  }

  // The same, not rounded.
  double ExactInstant(uint64_t Frame) const {
    // Used to generate the signal, so that click phase is not quantised to 100 ns.
    return (double(StartAt.count()) + (double(Frame) - double(ProducedBefore)) * 1e9 / ActualRate) / 100.0;
  }

  // Clock frames waiting to be handed out; older whole packets beyond the
  // buffer are dropped, frames of a loss vanish once it is over, and at a
  // slow pace only what has gathered to a pace's worth comes out.
  uint64_t Pump(const TState& S, const TEp& Ep) {
    // At least 1, so the rounding to whole packets below never divides by zero.
    const uint64_t P = std::max<uint32_t>(Ep.Cfg.PacketFrames, 1);
    // A loss requested while the stream is stopped is taken up at the first Pump after Start,
    // measured from the new StartAt.
    if (Ep.LoseSerial != LoseSeen && Started) {
      // From the first packet due at or after the loss's start.
      LoseSeen = Ep.LoseSerial;
      // The clock frame at which the loss begins, by the device's own rate.
      const double At = double((Ep.LoseAt - StartAt).count()) * ActualRate / 1e9 + double(ProducedBefore);
      const uint64_t Frame = At > double(ClockPos) ? uint64_t(std::ceil(At)) : ClockPos;
      // Rounded up to a packet boundary past ClockPos. With P 480, ClockPos 960 and a loss at
      // frame 1000, LoseFrom = 960 + 1 × 480 = 1440.
      LoseFrom = ClockPos + (Frame - ClockPos + P - 1) / P * P;
      LoseCount = uint64_t(double(Ep.LoseSpan.count()) * ActualRate / 1e9);
    }
    const uint64_t Made = Produced(S.Now());
    // Once reading reaches the loss, nothing comes out until the whole loss has been produced.
    // Then the position jumps past it, and its frames are counted in Lost rather than handed out.
    if (LoseCount > 0 && ClockPos >= LoseFrom) {
      if (Made < LoseFrom + LoseCount) return 0;
      ClockPos = LoseFrom + LoseCount;
      Lost += LoseCount;
      LoseCount = 0;
    }
    uint64_t Avail = Made > ClockPos ? Made - ClockPos : 0;
    // Before a loss, the available frames stop at LoseFrom, so no packet straddles it.
    if (LoseCount > 0 && ClockPos < LoseFrom) Avail = std::min(Avail, LoseFrom - ClockPos);
    // Overflow drops whole packets, the oldest first. With Capacity 960, P 480 and Avail 1500,
    // Drop = ceil(540 / 480) × 480 = 960, leaving 540.
    if (Avail > Capacity) {
      uint64_t Drop = (Avail - Capacity + P - 1) / P * P;
      ClockPos += Drop;
      Avail -= Drop;
      Discontinuity = true;
    }
    // When the last release is used up, a new one opens only once a pace's worth has gathered, and
    // it covers whole packets of what is there. With PaceFrames 4800, P 480, Avail 5000 and
    // ClockPos 0, ReleaseUntil becomes 4800. Otherwise ReleaseUntil becomes 0 and nothing comes
    // out.
    if (PaceFrames > 0) {
      if (ClockPos >= ReleaseUntil) ReleaseUntil = Avail >= PaceFrames ? ClockPos + Avail / P * P : 0;
      Avail = ClockPos < ReleaseUntil ? std::min(Avail, ReleaseUntil - ClockPos) : 0;
    }
    return Avail;
  }
  // The instant handed out for a packet whose first frame is Frame.
  int64_t Observed(uint64_t Frame) {
    // Jitter only ever delays, by a uniform draw from 0 to Jitter / 100 units. A paced stream is
    // also shifted by SlowShift.
    int64_t At = Instant(Frame);
    if (Jitter.count() > 0) {
      Random ^= Random << 13, Random ^= Random >> 7, Random ^= Random << 17;
      At += int64_t(Random % uint64_t(Jitter.count() / 100 + 1));
    }
    if (PaceFrames > 0) At += SlowShift.count() / 100;
    return At;
  }
};

class TSimCaptureClient : public IAudioCaptureClient {
public:
  TSimCaptureClient(std::shared_ptr<TState> S, std::shared_ptr<TStream> St) : FS(std::move(S)), FSt(std::move(St)) {}
  // Balances the increment made by GetService.
  ~TSimCaptureClient() override {
    TLock L(FS->M);
    --FS->Stats[FSt->Id].ServicesAlive;
  }

  // The first call of a reading pass, when CycleOpen is false, goes through the gate. The pass
  // stays open while this returns more than 0, so one pass of
  // GetNextPacketSize/GetBuffer/ReleaseBuffer calls uses one permit.
  HRESULT GetNextPacketSize(uint32_t* Frames) override {
    if (!Frames) return E_POINTER;
    *Frames = 0;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetNextPacketSize"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FSt->Id);
    if (Ep && !FSt->CycleOpen) {
      Gate(L, *Ep);
      // Gate releases the lock while it waits, so the endpoint may have been removed meanwhile.
      Ep = FS->Find(FSt->Id);  // it may have gone meanwhile
    }
    if (!FSt->Usable(*FS, Ep)) return AUDCLNT_E_DEVICE_INVALIDATED;
    // A stopped stream reports no data rather than an error.
    if (!FSt->Started) return S_OK;
    // Pumped even when scripted packets are queued, so that losses and overflow drops still
    // advance.
    uint64_t Avail = FSt->Pump(*FS, *Ep);
    // Queued packets come before the clock. A queued packet with Frames 0 is reported as one
    // packet's worth. Clock frames are reported only as whole packets.
    if (!Ep->Queue.empty()) {
      *Frames = Ep->Queue.front().Frames ? Ep->Queue.front().Frames : Ep->Cfg.PacketFrames;
    } else if (Avail >= Ep->Cfg.PacketFrames) {
      *Frames = Ep->Cfg.PacketFrames;
    }
    FSt->CycleOpen = *Frames > 0;
    return S_OK;
  }

  HRESULT GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                    uint64_t* QpcPosition) override {
    if (!Data || !Frames || !Flags) return E_POINTER;
    *Data = nullptr;
    *Frames = 0;
    *Flags = 0;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetBuffer"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    // Checked before the endpoint, so a second GetBuffer is refused even on a lost device.
    if (FSt->InBuffer) return AUDCLNT_E_OUT_OF_ORDER;
    auto Ep = FS->Find(FSt->Id);
    if (!FSt->Usable(*FS, Ep)) return AUDCLNT_E_DEVICE_INVALIDATED;
    uint64_t Avail = FSt->Started ? FSt->Pump(*FS, *Ep) : 0;
    const uint16_t Ch = FSt->Channels;
    const TSimSignal& Sig = Ep->Cfg.Signal;
    // The default instant is now; a scripted packet may give its own, and a clock packet gets its
    // capture instant.
    int64_t Qpc = FS->Now().count() / 100;
    bool Scripted = true;
    // Scripted packets take their samples from the packet. A packet with no samples uses the
    // signal at the current clock position, and a short sample list is padded with zeros. ClockPos
    // does not move for a scripted packet.
    if (FSt->Started && !Ep->Queue.empty()) {
      TSimPacket P = std::move(Ep->Queue.front());
      Ep->Queue.pop_front();
      if (P.Qpc >= 0) Qpc = P.Qpc;
      FSt->BufFrames = P.Frames;
      FSt->BufSilent = P.Silent;
      FSt->Buf.assign(std::max<size_t>(size_t(P.Frames) * Ch, 1), 0.0f);
      for (uint32_t F = 0; F < P.Frames; ++F)
        for (uint16_t C = 0; C < Ch; ++C) {
          size_t I = size_t(F) * Ch + C;
          FSt->Buf[I] = I < P.Samples.size() ? P.Samples[I]
                        : P.Samples.empty()  ? SignalAt(Sig, FSt->Rate, FSt->ClockPos + F, FSt->ExactInstant(FSt->ClockPos + F))
                                             : 0.0f;
        }
    } else if (FSt->Started && Avail >= Ep->Cfg.PacketFrames && Ep->Cfg.PacketFrames > 0) {
      // A clock packet. Every channel gets the same value, and the clock moves on by one packet.
      uint32_t N = Ep->Cfg.PacketFrames;
      Scripted = false;
      Qpc = FSt->Observed(FSt->ClockPos);
      FSt->BufFrames = N;
      FSt->BufSilent = Ep->SilentNext > 0;
      if (Ep->SilentNext > 0) --Ep->SilentNext;
      FSt->Buf.resize(size_t(N) * Ch);
      for (uint32_t F = 0; F < N; ++F) {
        float V = SignalAt(Sig, FSt->Rate, FSt->ClockPos + F, FSt->ExactInstant(FSt->ClockPos + F));
        for (uint16_t C = 0; C < Ch; ++C) FSt->Buf[size_t(F) * Ch + C] = V;
      }
      FSt->ClockPos += N;
    } else {
      // A success code: nothing is handed out, and InBuffer stays false.
      return AUDCLNT_S_BUFFER_EMPTY;
    }
    FSt->InBuffer = true;
    *Data = reinterpret_cast<uint8_t*>(FSt->Buf.data());
    *Frames = FSt->BufFrames;
    *Flags = (FSt->BufSilent ? AUDCLNT_BUFFERFLAGS_SILENT : 0u) |
             (FSt->Discontinuity ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0u);
    // A discontinuity is reported on one packet only.
    FSt->Discontinuity = false;
    // Of the packet's first frame: scripted frames and the clock's, lost
    // ones counted, a loss inside the server not.
    const uint64_t Clock = Scripted ? FSt->ClockPos : FSt->ClockPos - FSt->BufFrames;
    // ScriptFrames counts before this packet, and Lost is subtracted. For a clock packet of 480
    // after ClockPos went from 960 to 1440, with no scripted frames, Clock is 960; with Lost 480
    // the position is 480.
    const uint64_t Position = FSt->ScriptFrames + Clock - FSt->Lost;
    if (Scripted) FSt->ScriptFrames += FSt->BufFrames;
    if (DevicePosition) *DevicePosition = Position;
    // An instant before the clock's zero is reported as 0.
    if (QpcPosition) *QpcPosition = static_cast<uint64_t>(std::max<int64_t>(Qpc, 0));
    return S_OK;
  }

  HRESULT ReleaseBuffer(uint32_t FramesRead) override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"ReleaseBuffer"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->InBuffer) return AUDCLNT_E_OUT_OF_ORDER;
    // All or nothing: either 0 frames or the whole packet.
    if (FramesRead != 0 && FramesRead != FSt->BufFrames) return AUDCLNT_E_INVALID_SIZE;
    FSt->InBuffer = false;
    // An unread packet goes back to the front of the queue with its samples, and the next
    // GetBuffer hands it out as a scripted packet. If the endpoint is gone, it is dropped.
    if (FramesRead == 0 && FSt->BufFrames > 0) {
      // Nothing consumed: the packet is handed out again.
      if (auto Ep = FS->Find(FSt->Id)) {
        TSimPacket P;
        P.Frames = FSt->BufFrames;
        P.Silent = FSt->BufSilent;
        P.Samples.assign(FSt->Buf.begin(), FSt->Buf.begin() + size_t(FSt->BufFrames) * FSt->Channels);
        Ep->Queue.push_front(std::move(P));
      }
      return S_OK;
    }
    // Only frames actually consumed are counted as delivered.
    FS->Stats[FSt->Id].FramesDelivered += FramesRead;
    return S_OK;
  }

private:
  // The first GetNextPacketSize of a reading pass waits here for a permit
  // while the endpoint is stepped.
  void Gate(TLock& L, TEp& Ep) {
    // The deadline is fixed once for the whole wait, however often the reader wakes.
    auto Deadline = std::chrono::steady_clock::now() + FS->GateTimeout;
    // The gate also opens on a restart. The reader then goes on and finds its stream unusable. Ep
    // stays alive because the caller holds a shared_ptr to it, and RemoveEndpoint clears Stepping
    // before erasing it.
    auto Open = [&] { return !Ep.Stepping || Ep.Permits > 0 || FSt->Generation != FS->Generation; };
    while (!Open()) {
      // Announces the waiting reader, so that WaitCycle wakes and sees it.
      ++Ep.AtGate;
      FS->Cv.notify_all();
      bool Woken = FS->Cv.wait_until(L, Deadline, Open);
      --Ep.AtGate;
      // On timeout the reader goes on without a permit. The expiry is counted for the test.
      if (!Woken) {
        ++FS->GateTimeouts;
        return;
      }
    }
    // A permit is used only while stepping. A restart or a timeout leaves permits as they are.
    if (Ep.Stepping && Ep.Permits > 0) --Ep.Permits;
  }

  std::shared_ptr<TState> FS;
  std::shared_ptr<TStream> FSt;
};

class TSimRenderClient : public IAudioRenderClient {
public:
  TSimRenderClient(std::shared_ptr<TState> S, std::shared_ptr<TStream> St) : FS(std::move(S)), FSt(std::move(St)) {}
  ~TSimRenderClient() override {
    TLock L(FS->M);
    --FS->Stats[FSt->Id].ServicesAlive;
  }

  HRESULT GetBuffer(uint32_t FramesRequested, uint8_t** Data) override {
    if (!Data) return E_POINTER;
    *Data = nullptr;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"RenderClient.GetBuffer"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (FSt->RenderInBuffer) return AUDCLNT_E_OUT_OF_ORDER;
    if (!FSt->Usable(*FS, FS->Find(FSt->Id))) return AUDCLNT_E_DEVICE_INVALIDATED;
    // RenderQueued is checked against Capacity, so a request that would overfill the buffer is
    // refused.
    if (FSt->RenderQueued + FramesRequested > FSt->Capacity) return AUDCLNT_E_BUFFER_TOO_LARGE;
    // Refilled on every call, so nothing from an earlier packet shows through.
    FSt->RenderBuf.assign(std::max<size_t>(size_t(FramesRequested) * FSt->BlockAlign, 1), 0xCD);
    FSt->RenderRequested = FramesRequested;
    FSt->RenderInBuffer = true;
    *Data = FSt->RenderBuf.data();
    return S_OK;
  }

  HRESULT ReleaseBuffer(uint32_t FramesWritten, uint32_t Flags) override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"RenderClient.ReleaseBuffer"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->RenderInBuffer) return AUDCLNT_E_OUT_OF_ORDER;
    // Fewer frames than requested may be released, but never more.
    if (FramesWritten > FSt->RenderRequested) return AUDCLNT_E_INVALID_SIZE;
    FSt->RenderInBuffer = false;
    FSt->RenderQueued += FramesWritten;
    auto& St = FS->Stats[FSt->Id];
    St.RenderFramesQueued += FramesWritten;
    // The flags of the last release are kept for the test to check.
    St.RenderLastFlags = Flags;
    return S_OK;
  }

private:
  std::shared_ptr<TState> FS;
  std::shared_ptr<TStream> FSt;
};

class TSimClient : public IAudioClient {
public:
  // Takes the server's generation at creation. If the generation moves later, the stream is
  // unusable for good.
  TSimClient(std::shared_ptr<TState> S, const std::wstring& Id) : FS(std::move(S)), FSt(std::make_shared<TStream>()) {
    FSt->Id = Id;
    FSt->Generation = FS->Generation;
    ++FS->Stats[Id].ClientsAlive;  // constructed under the lock by Activate
  }
  ~TSimClient() override {
    TLock L(FS->M);
    --FS->Stats[FSt->Id].ClientsAlive;
  }

  // The format block comes from CoTaskMemAlloc and belongs to the caller. It always describes
  // 32-bit float at the endpoint's rate and channel count.
  HRESULT GetMixFormat(WAVEFORMATEX** Format) override {
    if (!Format) return E_POINTER;
    *Format = nullptr;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetMixFormat"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FSt->Id);
    if (!FSt->Usable(*FS, Ep)) return AUDCLNT_E_DEVICE_INVALIDATED;
    const auto& C = Ep->Cfg;
    size_t Size = C.Extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    auto* F = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(Size));
    if (!F) return E_OUTOFMEMORY;
    // Zeroed first, so the extensible tail has no stray bytes before its fields are set.
    std::memset(static_cast<void*>(F), 0, Size);
    *F = FloatRecord(C.SampleRate, C.Channels);
    if (C.Extensible) {
      auto* X = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(F);
      F->wFormatTag = WAVE_FORMAT_EXTENSIBLE;
      F->cbSize = 22;
      X->wValidBitsPerSample = 32;
      // Mono gets the single bit 0x4. From 32 channels on, every bit is set, since shifting by 32
      // is not defined. Otherwise the low Channels bits are set, so 2 channels gives 0x3.
      X->dwChannelMask = C.Channels == 1 ? 0x4u : C.Channels >= 32 ? 0xFFFFFFFFu : (1u << C.Channels) - 1u;
      std::memcpy(X->SubFormat, FloatSubFormat, sizeof FloatSubFormat);
    }
    *Format = F;
    return S_OK;
  }

  // Checks in this order: injected failure, already initialised, null format, share mode and
  // flags, a usable endpoint, loopback only on render endpoints, then a format of 32-bit float
  // with the endpoint's own channels and rate.
  HRESULT Initialize(uint32_t ShareMode, uint32_t StreamFlags, REFERENCE_TIME BufferDuration, REFERENCE_TIME,
                     const WAVEFORMATEX* Format, const GUID*) override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"Initialize"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (FSt->Initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (!Format) return E_POINTER;
    if (ShareMode != AUDCLNT_SHAREMODE_SHARED ||
        (StreamFlags & ~(AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) != 0)
      return E_INVALIDARG;
    auto Ep = FS->Find(FSt->Id);
    if (!FSt->Usable(*FS, Ep)) return AUDCLNT_E_DEVICE_INVALIDATED;
    const auto& C = Ep->Cfg;
    bool Loopback = (StreamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    if (Loopback && C.Flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    // An extensible format passes on its tag and 32 bits alone; SubFormat is not looked at.
    bool Float = (Format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT || Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) &&
                 Format->wBitsPerSample == 32;
    if (!Float || Format->nChannels != C.Channels || Format->nSamplesPerSec != C.SampleRate)
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    FSt->Initialized = true;
    FSt->EventCallback = (StreamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    FSt->Latency = C.Latency;
    FSt->Loopback = Loopback;
    // A loopback stream on a render endpoint counts as capture.
    FSt->Render = C.Flow == eRender && !Loopback;
    FSt->Rate = C.SampleRate;
    FSt->ActualRate = C.SampleRate * (1.0 + C.ClockPpm * 1e-6);
    FSt->Jitter = C.Jitter;
    FSt->SlowShift = C.SlowShift;
    FSt->Channels = C.Channels;
    FSt->BlockAlign = 4u * C.Channels;
    // BufferDuration is in 100 ns units: 200000 (20 ms) at 48000 gives 960 frames. A zero or
    // negative value falls back to one packet.
    uint64_t Frames = BufferDuration > 0 ? uint64_t(BufferDuration) * C.SampleRate / 10000000u : 0;
    FSt->Capacity = static_cast<uint32_t>(std::max<uint64_t>(Frames, C.PacketFrames));
    return S_OK;
  }

  HRESULT GetBufferSize(uint32_t* Frames) override {
    if (!Frames) return E_POINTER;
    *Frames = 0;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetBufferSize"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    *Frames = FSt->Capacity;
    return S_OK;
  }

  // A loopback stream also gets a capture client. ServicesAlive goes up here and back down in the
  // client's destructor.
  HRESULT GetService(std::shared_ptr<IAudioCaptureClient>& Service) override {
    Service.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetService", "GetService.IAudioCaptureClient"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (FSt->Render) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    ++FS->Stats[FSt->Id].ServicesAlive;
    Service = std::make_shared<TSimCaptureClient>(FS, FSt);
    return S_OK;
  }

  HRESULT GetService(std::shared_ptr<IAudioRenderClient>& Service) override {
    Service.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetService", "GetService.IAudioRenderClient"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (!FSt->Render) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    ++FS->Stats[FSt->Id].ServicesAlive;
    Service = std::make_shared<TSimRenderClient>(FS, FSt);
    return S_OK;
  }

  // Needs the event-callback flag at Initialize. The event is kept in TState only as a weak_ptr,
  // so the state does not keep it alive, and Signal drops it once the stream has gone.
  HRESULT SetEventHandle(std::shared_ptr<TAudioEvent> Event) override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"SetEventHandle"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (!FSt->EventCallback) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    if (!Event) return E_INVALIDARG;
    FSt->Event = std::move(Event);
    FS->Events.emplace_back(FSt->Id, FSt->Event);
    return S_OK;
  }

  // Supported only on paced capture endpoints. A Duration of 500000 (50 ms) or less turns pacing
  // off. 1000000 at 48000 gives PaceFrames 4800, and ReleaseUntil 0 holds everything back until a
  // pace's worth has gathered.
  HRESULT SetPacketPace(REFERENCE_TIME Duration) override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"SetPacketPace"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    auto Ep = FS->Find(FSt->Id);
    if (!FSt->Usable(*FS, Ep)) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!Ep->Cfg.Paced || FSt->Render) return E_NOTIMPL;
    if (Duration <= 0) return E_INVALIDARG;
    FSt->PaceFrames = Duration > 500000 ? uint64_t(Duration) * FSt->Rate / 10000000u : 0;
    FSt->ReleaseUntil = FSt->PaceFrames > 0 ? 0 : UINT64_MAX;
    return S_OK;
  }

  // ProducedBefore is kept, so frame numbering continues across Stop and Start.
  HRESULT Start() override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"Start"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (FSt->Started) return AUDCLNT_E_NOT_STOPPED;
    if (!FSt->Usable(*FS, FS->Find(FSt->Id))) return AUDCLNT_E_DEVICE_INVALIDATED;
    FSt->Started = true;
    FSt->StartAt = FS->Now();
    auto& St = FS->Stats[FSt->Id];
    // Counts a render or a capture start, by the stream's kind.
    ++(FSt->Render ? St.RenderStreamsStarted : St.CaptureStreamsStarted);
    return S_OK;
  }

  // Stop on a stopped stream is no error. The produced count is frozen before the device is
  // checked, so the stream is stopped even when the endpoint is gone.
  HRESULT Stop() override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"Stop"}, FSt->Id);
    if (Hr != S_OK) return Hr;
    if (!FSt->Initialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (FSt->Started) {
      FSt->ProducedBefore = FSt->Produced(FS->Now());
      FSt->Started = false;
    }
    return FSt->Usable(*FS, FS->Find(FSt->Id)) ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
  }

private:
  std::shared_ptr<TState> FS;
  std::shared_ptr<TStream> FSt;
};

// ---------------------------------------------------------------------------
// Endpoints

class TSimVolume : public IAudioEndpointVolume {
public:
  TSimVolume(std::shared_ptr<TState> S, std::wstring Id) : FS(std::move(S)), FId(std::move(Id)) {}

  HRESULT GetMasterVolumeLevelScalar(float* Level) override {
    if (!Level) return E_POINTER;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetMasterVolumeLevelScalar"}, FId);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FId);
    // Only the endpoint's presence is checked, not its state.
    if (!Ep) return AUDCLNT_E_DEVICE_INVALIDATED;
    *Level = Ep->Cfg.Volume;
    return S_OK;
  }
  HRESULT SetMasterVolumeLevelScalar(float Level, const GUID*) override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"SetMasterVolumeLevelScalar"}, FId);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FId);
    if (!Ep) return AUDCLNT_E_DEVICE_INVALIDATED;
    // Written this way so that NaN is refused as well.
    if (!(Level >= 0.0f && Level <= 1.0f)) return E_INVALIDARG;
    Ep->Cfg.Volume = Level;
    return S_OK;
  }
  HRESULT SetMute(bool Mute, const GUID*) override {
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"SetMute"}, FId);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FId);
    if (!Ep) return AUDCLNT_E_DEVICE_INVALIDATED;
    bool Was = Ep->Cfg.Muted;
    Ep->Cfg.Muted = Mute;
    // S_FALSE tells the caller the mute state did not change.
    return Was == Mute ? S_FALSE : S_OK;
  }
  HRESULT GetMute(bool* Mute) override {
    if (!Mute) return E_POINTER;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetMute"}, FId);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FId);
    if (!Ep) return AUDCLNT_E_DEVICE_INVALIDATED;
    *Mute = Ep->Cfg.Muted;
    return S_OK;
  }

private:
  std::shared_ptr<TState> FS;
  std::wstring FId;
};

class TSimPropertyStore : public IPropertyStore {
public:
  TSimPropertyStore(std::shared_ptr<TState> S, std::wstring Id, std::wstring Name, std::wstring Adapter)
      : FS(std::move(S)), FId(std::move(Id)), FName(std::move(Name)), FAdapter(std::move(Adapter)) {}

  // Gives the name and adapter captured when the device handle was made. An unknown key, or an
  // empty string, leaves Value empty and still returns S_OK.
  HRESULT GetValue(const PROPERTYKEY& Key, PROPVARIANT* Value) override {
    if (!Value) return E_POINTER;
    *Value = PROPVARIANT{};
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetValue"}, FId);
    if (Hr != S_OK) return Hr;
    const std::wstring* Text = Key == PKEY_Device_DeviceDesc             ? &FName
                               : Key == PKEY_DeviceInterface_FriendlyName ? &FAdapter
                                                                          : nullptr;
    if (Text && !Text->empty()) {
      Value->vt = VT_LPWSTR;
      Value->pwszVal = *Text;
    }
    return S_OK;
  }

private:
  std::shared_ptr<TState> FS;
  std::wstring FId, FName, FAdapter;
};

// An endpoint handle. Its properties are those the endpoint had when the
// handle was made, so they stay readable after the endpoint is gone.
class TSimDevice : public IMMDevice {
public:
  TSimDevice(std::shared_ptr<TState> S, const TSimEndpoint& Cfg)
      : FS(std::move(S)), FId(Cfg.Id), FName(Cfg.Name), FAdapter(Cfg.Adapter) {}

  HRESULT GetId(std::wstring& Id) override {
    Id.clear();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetId"}, FId);
    if (Hr != S_OK) return Hr;
    Id = FId;
    return S_OK;
  }
  HRESULT GetState(uint32_t* State) override {
    if (!State) return E_POINTER;
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetState"}, FId);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FId);
    *State = Ep ? Ep->Cfg.State : DEVICE_STATE_NOTPRESENT;
    return S_OK;
  }
  HRESULT OpenPropertyStore(uint32_t, std::shared_ptr<IPropertyStore>& Store) override {
    Store.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"OpenPropertyStore"}, FId);
    if (Hr != S_OK) return Hr;
    Store = std::make_shared<TSimPropertyStore>(FS, FId, FName, FAdapter);
    return S_OK;
  }
  // Only an active endpoint gives a client. The client is constructed while M is held, as its
  // constructor needs.
  HRESULT Activate(uint32_t, std::shared_ptr<IAudioClient>& Client) override {
    Client.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"Activate", "Activate.IAudioClient"}, FId);
    if (Hr != S_OK) return Hr;
    if (!IsActive(FS->Find(FId))) return AUDCLNT_E_DEVICE_INVALIDATED;
    Client = std::make_shared<TSimClient>(FS, FId);
    return S_OK;
  }
  // Any endpoint still present with HasVolume gives a volume, whatever its state.
  HRESULT Activate(uint32_t, std::shared_ptr<IAudioEndpointVolume>& Volume) override {
    Volume.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"Activate", "Activate.IAudioEndpointVolume"}, FId);
    if (Hr != S_OK) return Hr;
    auto Ep = FS->Find(FId);
    if (!Ep) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!Ep->Cfg.HasVolume) return E_NOINTERFACE;
    Volume = std::make_shared<TSimVolume>(FS, FId);
    return S_OK;
  }

private:
  std::shared_ptr<TState> FS;
  std::wstring FId, FName, FAdapter;
};

class TSimCollection : public IMMDeviceCollection {
public:
  // The list is a snapshot from enumeration time; later changes to the endpoints do not alter it.
  TSimCollection(std::shared_ptr<TState> S, std::vector<std::shared_ptr<IMMDevice>> Items)
      : FS(std::move(S)), FItems(std::move(Items)) {}

  HRESULT GetCount(uint32_t* Count) override {
    if (!Count) return E_POINTER;
    *Count = 0;
    TLock L(FS->M);
    // Enter gets an empty id here, so only failures aimed at no endpoint match.
    HRESULT Hr = FS->Enter({"GetCount"}, L"");
    if (Hr != S_OK) return Hr;
    *Count = static_cast<uint32_t>(FItems.size());
    return S_OK;
  }
  HRESULT Item(uint32_t Index, std::shared_ptr<IMMDevice>& Device) override {
    Device.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"Item"}, L"");
    if (Hr != S_OK) return Hr;
    if (Index >= FItems.size()) return E_INVALIDARG;
    Device = FItems[Index];
    return S_OK;
  }

private:
  std::shared_ptr<TState> FS;
  std::vector<std::shared_ptr<IMMDevice>> FItems;
};

class TSimEnumerator : public IMMDeviceEnumerator {
public:
  explicit TSimEnumerator(std::shared_ptr<TState> S) : FS(std::move(S)) {}

  // Every call makes new device handles for the endpoints of that flow whose state is in
  // StateMask.
  HRESULT EnumAudioEndpoints(EDataFlow Flow, uint32_t StateMask,
                             std::shared_ptr<IMMDeviceCollection>& Devices) override {
    Devices.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"EnumAudioEndpoints"}, L"");
    if (Hr != S_OK) return Hr;
    if (Flow > eAll || StateMask == 0 || (StateMask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
    std::vector<std::shared_ptr<IMMDevice>> Items;
    for (const auto& E : FS->Eps)
      if ((Flow == eAll || E->Cfg.Flow == Flow) && (E->Cfg.State & StateMask) != 0)
        Items.push_back(std::make_shared<TSimDevice>(FS, E->Cfg));
    Devices = std::make_shared<TSimCollection>(FS, std::move(Items));
    return S_OK;
  }

  // The role is ignored. The default must exist, be active and have the flow asked for, or the
  // answer is E_NOTFOUND.
  HRESULT GetDefaultAudioEndpoint(EDataFlow Flow, ERole, std::shared_ptr<IMMDevice>& Device) override {
    Device.reset();
    TLock L(FS->M);
    HRESULT Hr = FS->Enter({"GetDefaultAudioEndpoint"}, L"");
    if (Hr != S_OK) return Hr;
    if (Flow != eRender && Flow != eCapture) return E_INVALIDARG;
    const std::wstring& Id = Flow == eCapture ? FS->DefaultCapture : FS->DefaultRender;
    auto Ep = Id.empty() ? nullptr : FS->Find(Id);
    if (!IsActive(Ep) || Ep->Cfg.Flow != Flow) return E_NOTFOUND;
    Device = std::make_shared<TSimDevice>(FS, Ep->Cfg);
    return S_OK;
  }

private:
  std::shared_ptr<TState> FS;
};

}  // namespace

// Events whose streams have gone are removed on the way through.
void TState::Signal(const std::wstring& Id) {
  for (auto It = Events.begin(); It != Events.end();) {
    auto Event = It->second.lock();
    if (!Event) {
      It = Events.erase(It);
      continue;
    }
    if (Id.empty() || It->first == Id) Event->Set();
    ++It;
  }
}

}  // namespace simaudio

using simaudio::TLock;

// ---------------------------------------------------------------------------

TSimAudioSystem::TSimAudioSystem() : FState(std::make_shared<simaudio::TState>()) {}
TSimAudioSystem::~TSimAudioSystem() = default;

// Counted as "CoCreateInstance". Enumerators made earlier keep working after SetAvailable(false).
HRESULT TSimAudioSystem::CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) {
  Enumerator.reset();
  TLock L(FState->M);
  HRESULT Hr = FState->Enter({"CoCreateInstance"}, L"");
  if (Hr != S_OK) return Hr;
  if (!FState->Available) return AUDCLNT_E_SERVICE_NOT_RUNNING;
  Enumerator = std::make_shared<simaudio::TSimEnumerator>(FState);
  return S_OK;
}

// Adding an existing id replaces only its configuration; queued packets, a pending loss and the
// stepping gate stay.
void TSimAudioSystem::AddEndpoint(const TSimEndpoint& Endpoint) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Endpoint.Id)) {
    Ep->Cfg = Endpoint;
    return;
  }
  auto Ep = std::make_shared<simaudio::TEp>();
  Ep->Cfg = Endpoint;
  FState->Eps.push_back(std::move(Ep));
}

// Stepping is cleared before the erase, and every waiter is notified and every event set. Readers
// at the gate then wake and find the endpoint gone.
void TSimAudioSystem::RemoveEndpoint(const std::wstring& Id) {
  TLock L(FState->M);
  auto& Eps = FState->Eps;
  for (auto It = Eps.begin(); It != Eps.end(); ++It)
    if ((*It)->Cfg.Id == Id) {
      (*It)->Stepping = false;
      Eps.erase(It);
      break;
    }
  FState->Cv.notify_all();
  FState->Signal();
}

// Every event is set so that streams notice the change.
void TSimAudioSystem::SetState(const std::wstring& Id, uint32_t State) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) Ep->Cfg.State = State;
  FState->Signal();
}

// Not checked here. GetDefaultAudioEndpoint checks the id each time it is asked.
void TSimAudioSystem::SetDefault(EDataFlow Flow, const std::wstring& Id) {
  TLock L(FState->M);
  (Flow == eCapture ? FState->DefaultCapture : FState->DefaultRender) = Id;
}

void TSimAudioSystem::SetSignal(const std::wstring& Id, const TSimSignal& Signal) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) Ep->Cfg.Signal = Signal;
}

void TSimAudioSystem::QueuePacket(const std::wstring& Id, const TSimPacket& Packet) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) Ep->Queue.push_back(Packet);
  // Wakes only the streams of that endpoint.
  FState->Signal(Id);
}

// Each stream takes up the loss at its next Pump. Only the latest request is kept, so a second
// call before a stream pumps replaces the first for that stream.
void TSimAudioSystem::LoseFrames(const std::wstring& Id, std::chrono::nanoseconds Span) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) {
    Ep->LoseAt = FState->Now();
    Ep->LoseSpan = Span;
    ++Ep->LoseSerial;
  }
}

// Replaces any count still pending rather than adding to it.
void TSimAudioSystem::SilenceNextPackets(const std::wstring& Id, uint32_t Count) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) Ep->SilentNext = Count;
}

// In 100 ns units, as used by the instants handed out.
REFERENCE_TIME TSimAudioSystem::Now() const {
  TLock L(FState->M);
  return FState->Now().count() / 100;
}

uint64_t TSimAudioSystem::Generation() const {
  TLock L(FState->M);
  return FState->Generation;
}

// Every stream opened before this becomes unusable. Gated readers are let through, and events are
// set so that waiting streams find out.
void TSimAudioSystem::SimulateRestart() {
  TLock L(FState->M);
  ++FState->Generation;
  FState->Cv.notify_all();
  FState->Signal();
}

void TSimAudioSystem::SetAvailable(bool Available) {
  TLock L(FState->M);
  FState->Available = Available;
}

float TSimAudioSystem::Volume(const std::wstring& Id) const {
  TLock L(FState->M);
  auto Ep = FState->Find(Id);
  return Ep ? Ep->Cfg.Volume : 0.0f;
}

bool TSimAudioSystem::Muted(const std::wstring& Id) const {
  TLock L(FState->M);
  auto Ep = FState->Find(Id);
  return Ep && Ep->Cfg.Muted;
}

void TSimAudioSystem::SetMuted(const std::wstring& Id, bool Muted) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) Ep->Cfg.Muted = Muted;
}

TSimEndpointStats TSimAudioSystem::Stats(const std::wstring& Id) const {
  TLock L(FState->M);
  auto It = FState->Stats.find(Id);
  return It == FState->Stats.end() ? TSimEndpointStats{} : It->second;
}

void TSimAudioSystem::FailCall(const std::string& Call, HRESULT Result, TSimFail Mode, const std::wstring& EndpointId) {
  TLock L(FState->M);
  FState->Failures.push_back({Call, Result, Mode, EndpointId});
}

void TSimAudioSystem::ClearFailures() {
  TLock L(FState->M);
  FState->Failures.clear();
}

int TSimAudioSystem::CallCount(const std::string& Call) const {
  TLock L(FState->M);
  auto It = FState->Calls.find(Call);
  return It == FState->Calls.end() ? 0 : It->second;
}

void TSimAudioSystem::SetManualClock(bool Manual) {
  TLock L(FState->M);
  // Switching on freezes the clock at the present moment, so it does not jump. Switching off
  // returns to steady_clock.
  if (Manual && !FState->Manual) FState->ManualNow = FState->Now();
  FState->Manual = Manual;
}

void TSimAudioSystem::AdvanceClock(std::chrono::nanoseconds Step) {
  TLock L(FState->M);
  if (FState->Manual) FState->ManualNow += Step;
  // Events are set even without a manual clock, so waiting streams look again.
  FState->Signal();
}

void TSimAudioSystem::SetStepping(const std::wstring& Id, bool On) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) {
    Ep->Stepping = On;
    // Permits are reset whichever way stepping is switched.
    Ep->Permits = 0;
  }
  FState->Cv.notify_all();
}

void TSimAudioSystem::Step(const std::wstring& Id, int Passes) {
  TLock L(FState->M);
  if (auto Ep = FState->Find(Id)) Ep->Permits += Passes;
  FState->Cv.notify_all();
  // Waking that endpoint's events lets an event-driven reader reach the gate.
  FState->Signal(Id);
}

// True once a reader waits at the gate and every permit has been used, that is, when the stepped
// passes have finished. False on timeout or when the endpoint does not exist. Ep is held here, so
// it outlives a removal.
bool TSimAudioSystem::WaitCycle(const std::wstring& Id, std::chrono::milliseconds Timeout) {
  TLock L(FState->M);
  auto Ep = FState->Find(Id);
  if (!Ep) return false;
  return FState->Cv.wait_for(L, Timeout, [&] { return Ep->AtGate > 0 && Ep->Permits == 0; });
}

// Applies to waits that begin later, since each wait fixes its deadline on entry.
void TSimAudioSystem::SetGateTimeout(std::chrono::milliseconds Timeout) {
  TLock L(FState->M);
  FState->GateTimeout = Timeout;
}

int TSimAudioSystem::GateTimeouts() const {
  TLock L(FState->M);
  return FState->GateTimeouts;
}
