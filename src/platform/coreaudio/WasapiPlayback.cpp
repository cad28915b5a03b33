// The players' output (PlaybackOutput.h) on Windows: a shared-mode render
// stream on the default output.
//
// The writer's frames go straight into the stream's buffer, 16-bit stereo
// at PlaybackRate; the system converts them to its mix format
// (AUTOCONVERTPCM, with its default-quality rate conversion), so the
// players need not know the device's rate or channels. What has been heard
// is the stream's own clock (IAudioClock). The stream is made at the first
// use, on the writing thread, which is the only one to touch it; while
// there is none (no output endpoint, or the stream failed), the frames are
// let go at the real pace, so playback still runs its course, silently, and
// a new stream is tried about every second.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "PlaybackOutput.h"
#include "WasapiCom.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr size_t FrameBytes = PlaybackChannels * sizeof(int16_t);
// What the stream keeps queued: short, so that a change the writer makes
// (a seek) is heard soon, and long enough to ride out a late writer.
constexpr int64_t BufferDuration = 1000000;  // 100 ms, in 100 ns units
constexpr size_t QueuedFrames = PlaybackRate / 10;
// While there is no stream: how far ahead of the pace the writer may be.
constexpr size_t PaceFrames = PlaybackRate / 20;
constexpr auto RetryInterval = 1s;

constexpr uint32_t ShareModeShared = 0;
constexpr uint32_t RoleConsole = 0;

// The record of the frames the writer gives: 16-bit PCM, stereo.
struct TPcmRecord {
  uint8_t Bytes[18];
  TPcmRecord() {
    const uint16_t Channels = PlaybackChannels, Bits = 16, Align = FrameBytes, Tag = 1, Extra = 0;
    const uint32_t Rate = PlaybackRate, ByteRate = PlaybackRate * FrameBytes;
    std::memcpy(Bytes + 0, &Tag, 2);
    std::memcpy(Bytes + 2, &Channels, 2);
    std::memcpy(Bytes + 4, &Rate, 4);
    std::memcpy(Bytes + 8, &ByteRate, 4);
    std::memcpy(Bytes + 12, &Align, 2);
    std::memcpy(Bytes + 14, &Bits, 2);
    std::memcpy(Bytes + 16, &Extra, 2);
  }
};

class TWasapiPlaybackOutput final : public IPlaybackOutput {
public:
  ~TWasapiPlaybackOutput() override {
    if (FStream && FStarted) FStream->Stop();
    FStream.reset();
  }

  size_t Room() override {
    Serve();
    if (FStream) {
      uint32_t Padding = 0;
      if (FStream->GetCurrentPadding(Padding) >= 0) return FQueue > Padding ? FQueue - Padding : 0;
      DropStream();
    }
    return PaceFrames - FPaceQueued;
  }

  void Write(const int16_t* Samples, size_t Frames) override {
    FWritten += Frames;
    if (Frames == 0) return;
    const auto Now = TClock::now();
    if (FStream) {
      if (WriteToStream(Samples, Frames)) return;
      DropStream();
      FNextAttempt = Now + RetryInterval;
    }
    // Without a stream the frames wait their turn at the pace.
    if (!FPacing || FPaceQueued == 0) StartPace(Now);
    FPaceQueued += std::min(Frames, PaceFrames - FPaceQueued);
  }

  uint64_t Heard() override {
    uint64_t Now = FTaken;
    if (FStream) {
      uint64_t Position = 0, Frequency = 0;
      if (FStream->ClockPosition(Position, Frequency) >= 0 && Frequency > 0) {
        const auto Played = static_cast<uint64_t>(static_cast<unsigned __int128>(Position) * PlaybackRate / Frequency);
        Now = FStreamBase + std::min(Played, FStreamWritten);
      } else {
        Now = FStreamBase;
      }
    }
    FHeard = std::min(std::max(FHeard, Now), FWritten);
    return FHeard;
  }

  void Wait(std::chrono::milliseconds Timeout) override {
    const auto Deadline = TClock::now() + Timeout;
    const size_t Before = Room();
    for (;;) {
      const auto Now = TClock::now();
      if (Now >= Deadline) return;
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Now) + 1ms;
      if (FStream && FStarted)
        FStream->WaitEvent(static_cast<uint32_t>(std::min<int64_t>(Left.count(), 20)));
      else
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(Left, 2ms));
      if (Room() > Before) return;
    }
  }

private:
  std::unique_ptr<wasapi::TStream> FStream;
  size_t FQueue = 0;  // frames the stream keeps queued at most
  bool FStarted = false;
  uint64_t FWritten = 0;        // frames ever written
  uint64_t FTaken = 0;          // frames ever taken: by a stream, or let go at the pace
  uint64_t FHeard = 0;
  uint64_t FStreamBase = 0;     // FTaken when the stream was made: heard before it
  uint64_t FStreamWritten = 0;  // frames handed to it
  TClock::time_point FNextAttempt{};
  // The pace, while there is no stream.
  size_t FPaceQueued = 0;  // written and not let go yet
  TClock::time_point FPaceFrom{};
  uint64_t FPaced = 0;  // let go since FPaceFrom
  bool FPacing = false;

  // False when the stream took nothing.
  bool WriteToStream(const int16_t* Samples, size_t Frames) {
    uint8_t* Data = nullptr;
    const auto N = static_cast<uint32_t>(Frames);
    if (FStream->GetRenderBuffer(N, &Data) < 0 || !Data) return false;
    std::memcpy(Data, Samples, Frames * FrameBytes);
    if (FStream->ReleaseRenderBuffer(N, 0) < 0) return false;
    FTaken += Frames;
    FStreamWritten += Frames;
    // Started once it holds something, so that it does not begin with an
    // underrun. One that will not start has taken the frames all the same.
    if (!FStarted && FStream->Start() < 0) {
      DropStream();
      FNextAttempt = TClock::now() + RetryInterval;
      return true;
    }
    FStarted = true;
    return true;
  }

  // What the stream held and did not play yet is lost: it counts as heard
  // from now on.
  void DropStream() {
    FStream.reset();
    FStarted = false;
  }

  bool MakeStream() {
    std::wstring Id;
    std::unique_ptr<wasapi::TStream> Stream;
    const TPcmRecord Format;
    if (wasapi::DefaultEndpointId(wasapi::FlowRender, RoleConsole, Id) < 0 || wasapi::OpenStream(Id, Stream) < 0 ||
        Stream->Initialize(ShareModeShared,
                           wasapi::StreamFlagsEventCallback | wasapi::StreamFlagsAutoConvertPcm |
                               wasapi::StreamFlagsSrcDefaultQuality,
                           BufferDuration, 0, Format.Bytes, nullptr) < 0 ||
        Stream->UseEvent() < 0 || Stream->OpenRender() < 0 || Stream->OpenClock() < 0)
      return false;
    uint32_t BufferFrames = 0;
    if (Stream->GetBufferSize(BufferFrames) < 0 || BufferFrames == 0) return false;
    FStream = std::move(Stream);
    FQueue = std::min<size_t>(BufferFrames, std::max<size_t>(QueuedFrames, 1));
    FStarted = false;
    // What waited at the pace is let go: the stream starts with the next frames.
    FTaken += FPaceQueued;
    FPaceQueued = 0;
    FPacing = false;
    FStreamBase = FTaken;
    FStreamWritten = 0;
    return true;
  }

  // The writer's turn: keeps a stream, or lets the frames go at the pace.
  void Serve() {
    const auto Now = TClock::now();
    if (!FStream && Now >= FNextAttempt && !MakeStream()) FNextAttempt = Now + RetryInterval;
    if (!FStream) Pace(Now);
  }

  void StartPace(TClock::time_point Now) {
    FPacing = true;
    FPaceFrom = Now;
    FPaced = 0;
  }

  void Pace(TClock::time_point Now) {
    if (!FPacing) StartPace(Now);
    const auto Elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Now - FPaceFrom).count();
    const uint64_t Due = static_cast<uint64_t>(Elapsed) * PlaybackRate / 1000000;
    const uint64_t N = std::min<uint64_t>(Due - FPaced, FPaceQueued);
    FPaceQueued -= N;
    FTaken += N;
    FPaced += N;
    // Nothing more to let go: the pace starts afresh with the next frames,
    // without a credit for the time it stood empty.
    if (FPaceQueued == 0) StartPace(Now);
  }
};

}  // namespace

std::unique_ptr<IPlaybackOutput> MakePlaybackOutput() { return std::make_unique<TWasapiPlaybackOutput>(); }
