#include "PulsePlayback.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "PulseConnection.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Frames between the writer and the stream: short, so that a change the
// writer makes (a seek) is heard soon.
constexpr size_t RingFrames = 1024;
// What the stream keeps in the server, sink included.
constexpr pa_usec_t TargetLatencyUsec = 50000;
// A stream that is not ready by then is given up, as is one that failed; the
// next one is asked for after RetryInterval.
constexpr auto CreateTimeout = 2s;
constexpr auto RetryInterval = 1s;
constexpr size_t FrameBytes = PlaybackChannels * sizeof(int16_t);

class TPulsePlaybackOutput final : public IPlaybackOutput {
public:
  TPulsePlaybackOutput() : FConnection(TPulseConnection::Instance()), FRing(RingFrames * PlaybackChannels) {}

  ~TPulsePlaybackOutput() override {
    if (!FConnection) return;
    TPulseLock Lock(*FConnection);
    DropStream();
  }

  size_t Room() override {
    std::lock_guard<std::mutex> Guard(FRingLock);
    return RingFrames - FCount;
  }

  void Write(const int16_t* Samples, size_t Frames) override {
    std::lock_guard<std::mutex> Guard(FRingLock);
    Frames = std::min(Frames, RingFrames - FCount);
    for (size_t Done = 0; Done < Frames;) {
      const size_t Tail = (FHead + FCount) % RingFrames;
      const size_t N = std::min(Frames - Done, RingFrames - Tail);
      std::memcpy(&FRing[Tail * PlaybackChannels], Samples + Done * PlaybackChannels, N * FrameBytes);
      FCount += N;
      Done += N;
    }
    FWritten += Frames;
  }

  uint64_t Heard() override {
    uint64_t Now;
    bool FromStream = false;
    if (FConnection) {
      TPulseLock Lock(*FConnection);
      if (FStream) {
        FromStream = true;
        Now = FStreamBase;
        pa_usec_t Usec = 0;
        if (pa_stream_get_state(FStream) == PA_STREAM_READY && pa_stream_get_time(FStream, &Usec) == 0)
          Now += std::min<uint64_t>(Usec * PlaybackRate / 1000000, FStreamWritten);
      }
    }
    std::lock_guard<std::mutex> Guard(FRingLock);
    if (!FromStream) Now = FTaken;
    FHeard = std::min(std::max(FHeard, Now), FWritten);
    return FHeard;
  }

  void Wait(std::chrono::milliseconds Timeout) override {
    const size_t Before = Room();
    Serve();
    {
      std::unique_lock<std::mutex> Lock(FRingLock);
      FRoomGrew.wait_for(Lock, Timeout, [&] { return RingFrames - FCount > Before; });
    }
    Serve();
  }

private:
  std::shared_ptr<TPulseConnection> FConnection;

  // The ring (FRingLock). Taken from by the loop thread (write callback,
  // which holds the loop lock: the order is always loop lock, then ring lock)
  // and by the writer.
  std::mutex FRingLock;
  std::condition_variable FRoomGrew;
  std::vector<int16_t> FRing;
  size_t FHead = 0, FCount = 0;
  uint64_t FWritten = 0;  // frames ever written
  uint64_t FTaken = 0;    // frames ever taken out: to a stream, or let go at the pace
  uint64_t FHeard = 0;

  // The stream (loop lock).
  pa_stream* FStream = nullptr;
  uint64_t FStreamBase = 0;     // FTaken when the stream was made: heard before it
  uint64_t FStreamWritten = 0;  // frames handed to it

  // The writer's own.
  TClock::time_point FStreamAskedAt{};
  TClock::time_point FNextAttempt{};
  TClock::time_point FPaceFrom{};
  uint64_t FPaced = 0;  // frames let go since FPaceFrom
  bool FPacing = false;

  // Loop lock held. Moves what the stream can take now.
  void Push() {
    if (!FStream || pa_stream_get_state(FStream) != PA_STREAM_READY) return;
    const size_t Writable = pa_stream_writable_size(FStream);
    if (Writable == static_cast<size_t>(-1)) return;
    size_t Want = Writable / FrameBytes;
    {
      std::lock_guard<std::mutex> Guard(FRingLock);
      Want = std::min(Want, FCount);
      while (Want > 0) {
        const size_t N = std::min(Want, RingFrames - FHead);
        if (pa_stream_write(FStream, &FRing[FHead * PlaybackChannels], N * FrameBytes, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
          break;
        FHead = (FHead + N) % RingFrames;
        FCount -= N;
        FTaken += N;
        FStreamWritten += N;
        Want -= N;
      }
      if (FCount == 0) FHead = 0;
    }
    FRoomGrew.notify_all();
  }

  static void WriteCallback(pa_stream*, size_t, void* Userdata) { static_cast<TPulsePlaybackOutput*>(Userdata)->Push(); }

  // Loop lock held.
  void AskForStream(pa_context* Context) {
    const pa_sample_spec Spec{PA_SAMPLE_S16LE, PlaybackRate, static_cast<uint8_t>(PlaybackChannels)};
    pa_proplist* Props = pa_proplist_new();
    pa_proplist_sets(Props, PA_PROP_MEDIA_ROLE, "music");
    pa_stream* S = pa_stream_new_with_proplist(Context, "Playback of the recordings", &Spec, nullptr, Props);
    pa_proplist_free(Props);
    if (!S) return;
    pa_buffer_attr Attr;
    Attr.maxlength = static_cast<uint32_t>(-1);
    Attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TargetLatencyUsec, &Spec));
    Attr.prebuf = static_cast<uint32_t>(-1);
    Attr.minreq = static_cast<uint32_t>(-1);
    Attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream_set_write_callback(S, WriteCallback, this);
    const auto Flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(S, nullptr, &Attr, Flags, nullptr, nullptr) < 0) {
      pa_stream_set_write_callback(S, nullptr, nullptr);
      pa_stream_unref(S);
      return;
    }
    FStream = S;
    FStreamWritten = 0;
    std::lock_guard<std::mutex> Guard(FRingLock);
    FStreamBase = FTaken;
  }

  // Loop lock held. What the stream held and did not play yet is lost: it
  // counts as heard from now on.
  void DropStream() {
    if (!FStream) return;
    pa_stream_set_write_callback(FStream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) pa_stream_disconnect(FStream);
    pa_stream_unref(FStream);
    FStream = nullptr;
  }

  // The writer's turn: keeps a stream, or lets the frames go at the pace.
  void Serve() {
    const auto Now = TClock::now();
    bool Streaming = false;
    if (FConnection) {
      TPulseLock Lock(*FConnection);
      if (FStream) {
        const pa_stream_state_t State = pa_stream_get_state(FStream);
        if (State == PA_STREAM_READY) {
          Push();
        } else if (!PA_STREAM_IS_GOOD(State) || Now - FStreamAskedAt > CreateTimeout) {
          DropStream();
          FNextAttempt = Now + RetryInterval;
        }
      }
      if (!FStream && Now >= FNextAttempt) {
        if (pa_context* Context = FConnection->Ready()) {
          AskForStream(Context);
          FStreamAskedAt = Now;
        }
        if (!FStream) FNextAttempt = Now + RetryInterval;
      }
      Streaming = FStream != nullptr;
    }
    if (Streaming) {
      FPacing = false;
      return;
    }
    Pace(Now);
  }

  void Pace(TClock::time_point Now) {
    if (!FPacing) {
      FPacing = true;
      FPaceFrom = Now;
      FPaced = 0;
    }
    const auto Elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Now - FPaceFrom).count();
    const uint64_t Due = static_cast<uint64_t>(Elapsed) * PlaybackRate / 1000000;
    {
      std::lock_guard<std::mutex> Guard(FRingLock);
      const uint64_t N = std::min<uint64_t>(Due - FPaced, FCount);
      FHead = (FHead + N) % RingFrames;
      FCount -= N;
      FTaken += N;
      FPaced += N;
      if (FCount == 0) {
        // Nothing more to let go: the pace starts afresh with the next frames,
        // without a credit for the time the ring stood empty.
        FHead = 0;
        FPaceFrom = Now;
        FPaced = 0;
      }
    }
    FRoomGrew.notify_all();
  }
};

}  // namespace

std::unique_ptr<IPlaybackOutput> MakePulsePlaybackOutput() { return std::make_unique<TPulsePlaybackOutput>(); }

std::unique_ptr<IPlaybackOutput> MakePlaybackOutput() { return MakePulsePlaybackOutput(); }
