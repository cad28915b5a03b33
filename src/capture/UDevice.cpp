#include "UDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "UAudioConverter.h"
#include "ULog.h"
#include "UTagged.h"
#include "os/UFileSystem.h"
#include "os/USystem.h"

namespace {

// The pause between two looks at a paused device's pending files.
constexpr auto PollPause = std::chrono::milliseconds(10);
// The longest a capture thread sleeps without news from its stream: the
// meter's level decays on time even when nothing arrives.
constexpr auto WakeInterval = std::chrono::milliseconds(50);
// While nobody reads the level (no meter on screen: a hidden or minimised
// window, a program without one), the stream may gather a longer fragment
// and the thread sleeps longer: eight endpoints then cost a fraction of the
// wake-ups, ours and the sound server's. Any read, and any stop under way,
// brings the live pace back at the next pass.
constexpr auto QuietWakeInterval = std::chrono::milliseconds(250);
constexpr REFERENCE_TIME LivePace = 500000;     // 50 ms: about 20 meter updates a second
constexpr REFERENCE_TIME QuietPace = 5000000;   // 500 ms: within the stream's one-second buffer
constexpr REFERENCE_TIME LevelWatchedFor = 10000000;  // 1 s since the last read
// The level's cycle: it decays by 1.5 for every one without audio.
constexpr REFERENCE_TIME LevelCycle = 100000;  // 10 ms
// A first packet that starts later than the start instant by more than this
// had nothing for the time between: silence stands in for it. The same for
// a gap the stream owns up to (a discontinuity) in the middle.
constexpr REFERENCE_TIME GapTolerance = 10000;  // 1 ms

std::string ReadTempPath() {
  std::string Path = os::TempFolder();
  if (Path.back() != '/') Path += '/';
  return Path;
}

std::string ReadProperty(IPropertyStore& Store, const PROPERTYKEY& Key) {
  PROPVARIANT Value;
  if (FAILED(Store.GetValue(Key, &Value)) || Value.vt != VT_LPWSTR) return std::string();
  return WideToUtf8(Value.pwszVal);
}

std::string HexResult(HRESULT Hr) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "0x%08X", static_cast<unsigned>(Hr));
  return Buf;
}

// Frames of a span of 100 ns units at Rate, to the nearest frame (halves up).
int64_t FramesIn(REFERENCE_TIME Span, uint32_t Rate) {
  const __int128 Scaled = static_cast<__int128>(Span) * Rate;
  const __int128 Half = 5000000;
  return static_cast<int64_t>(Scaled >= 0 ? (Scaled + Half) / 10000000 : -((-Scaled + Half - 1) / 10000000));
}

}  // namespace

const std::string& TempPath() {
  static const std::string Path = ReadTempPath();
  return Path;
}

namespace {
[[maybe_unused]] const std::string& TempPathAtStart = TempPath();
}

REFERENCE_TIME RecordingInstant() { return AudioClockNow() + RecordingLead; }

// ===========================================================================
// TRecThread

TRecThread::TRecThread() {
  Tagged("UDevice.@18-367@: ", [this] {
    FRecordedFiles.clear();
    FLoopback = false;
    FFileName.clear();
    FPaused = false;
    FFilesPending = false;
    FAmplitude = 0.0f;
  });
}

TRecThread::~TRecThread() {
  Tagged("UDevice.@19-774@: ", [this] {
    if (FThread.joinable()) {
      Terminate();
      FThread.join();
    }
    FRecordedFiles.clear();
    FDevice.reset();
  });
}

void TRecThread::Start() {
  FThread = std::thread([this] { Run(); });
}

void TRecThread::Terminate() {
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FTerminated = true;
  }
  FResumed.notify_all();
  FWake->Set();
}

void TRecThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

// The root of the thread: an error that ends Execute is kept, not rethrown.
void TRecThread::Run() {
  os::NameThread("vocatra-capture");  // shows in top -H and in profiles
  try {
    Execute();
  } catch (const std::exception& E) {
    FFatalError = E.what();
  } catch (...) {
    FFatalError = "unknown error";
  }
  FFinished = true;
}

std::string TRecThread::FileName() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FFileName;
}

bool TRecThread::SetFileName(const std::string& Name, REFERENCE_TIME StartAt) {
  return Tagged("UDevice.@22-844@: ", [&] {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FFileName = Name;
      FStartAt = Name.empty() ? NoInstant : StartAt;
      if (!Name.empty()) {
        FRecordedFiles.clear();
        FFileFailures.clear();
      }
    }
    FWake->Set();
    return true;
  });
}

bool TRecThread::ClearFileName(REFERENCE_TIME StopAt) {
  return Tagged("UDevice.@23-717@: ", [&] {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FFileName.clear();
      FStartAt = NoInstant;
      FStopAt = StopAt;
    }
    FWake->Set();
    return true;
  });
}

bool TRecThread::PauseCapture() {
  return Tagged("UDevice.@21-697@: ", [&] {
    FPaused = true;
    return true;
  });
}

bool TRecThread::ResumeCapture() {
  return Tagged("UDevice.@24-306@: ", [&] {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FPaused = false;
    }
    FResumed.notify_all();
    FWake->Set();
    return true;
  });
}

int TRecThread::GetRecordedFiles(std::vector<std::string>* List) {
  return Tagged("UDevice.@25-162@: ", [&] {
    if (!List) return 2;
    std::lock_guard<std::mutex> Lock(FLock);
    if (FFilesPending) return 1;
    *List = FRecordedFiles;
    return 0;
  });
}

std::vector<TFileFailure> TRecThread::FileFailures() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FFileFailures;
}

size_t TRecThread::FileFailureCount() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FFileFailures.size();
}

void TRecThread::AddFileFailure(const TFileFailure& Failure) {
  std::lock_guard<std::mutex> Lock(FLock);
  FFileFailures.push_back(Failure);
}

void TRecThread::AddRecordedFile(const std::string& Name) {
  if (Name.empty()) return;
  std::lock_guard<std::mutex> Lock(FLock);
  FRecordedFiles.push_back(Name);
  FFilesPending = false;
}

namespace {

// The file a capture thread is writing and where it lies in the stream.
struct TTake {
  std::string Name;                     // empty: none
  REFERENCE_TIME StartAt = NoInstant;   // where it starts, or at the first packet
  REFERENCE_TIME StopAt = NoInstant;    // once the stop is known: where it ends
  bool Started = false;                 // its first frame (or silence) is written
  REFERENCE_TIME Origin = 0;            // the instant of file position 0
  uint64_t Frames = 0;                  // mix-format frames written, silence included
  uint64_t Target = 0;                  // with StopAt and Started: the frames it is to hold
  REFERENCE_TIME GiveUpAt = 0;          // with StopAt: when the rest is padded

  bool Stopping() const { return !Name.empty() && StopAt != NoInstant; }
  // Frames still wanted; UINT64_MAX while the end is not known.
  uint64_t Wanted() const {
    if (StopAt == NoInstant || !Started) return UINT64_MAX;
    return Target > Frames ? Target - Frames : 0;
  }
  bool Complete() const { return Stopping() && Started && Frames >= Target; }
};

}  // namespace

void TRecThread::Execute() {
  Tagged("UDevice.@20-327@: ", [this] {
    CoInitialize(nullptr);
    os::RaiseThreadPriority();

    std::unique_ptr<TAudioConverter> Converter;
    WAVEFORMATEX* MixFormat = nullptr;
    std::shared_ptr<IAudioClient> AudioClient;
    std::shared_ptr<IAudioCaptureClient> CaptureClient;
    std::shared_ptr<IAudioRenderClient> RenderClient;
    TTake Take;
    uint32_t StreamFlags = 0;

    // Any result but S_OK ends the thread: success codes other than 0
    // included, no retry. The call is remembered for the one log line and so
    // that the device list knows this capture died rather than was stopped.
    const char* FailedCall = nullptr;
    HRESULT FailedResult = S_OK;
    auto Ok = [&](const char* Call, HRESULT Hr) {
      if (Hr == S_OK) return true;
      FailedCall = Call;
      FailedResult = Hr;
      return false;
    };
    // A call that succeeded but handed back nothing counts as failed.
    auto Got = [&](const char* Call, bool Present) { return Present || Ok(Call, E_POINTER); };

    auto Prepare = [&]() -> bool {
      if (!FDevice) throw EVocatraError("TRecThread.Execute: Device = nil");
      if (FLoopback) {
        // A loopback endpoint first gets a render stream of its own whose
        // whole buffer is queued as silence; that stream is never started.
        std::shared_ptr<IAudioClient> RenderAudio;
        if (!Ok("Activate", FDevice->Activate(CLSCTX_ALL, RenderAudio)) || !Got("Activate", RenderAudio != nullptr))
          return false;
        WAVEFORMATEX* RenderFormat = nullptr;
        if (!Ok("GetMixFormat", RenderAudio->GetMixFormat(&RenderFormat)) || !Got("GetMixFormat", RenderFormat)) {
          CoTaskMemFree(RenderFormat);
          return false;
        }
        HRESULT Hr = RenderAudio->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, CaptureBufferDuration, 0, RenderFormat,
                                             nullptr);
        CoTaskMemFree(RenderFormat);
        if (!Ok("Initialize", Hr)) return false;
        uint32_t BufferFrames = 0;
        if (!Ok("GetBufferSize", RenderAudio->GetBufferSize(&BufferFrames))) return false;
        if (!Ok("GetService", RenderAudio->GetService(RenderClient)) || !Got("GetService", RenderClient != nullptr))
          return false;
        uint8_t* Data = nullptr;
        if (!Ok("GetBuffer", RenderClient->GetBuffer(BufferFrames, &Data))) return false;
        if (!Ok("ReleaseBuffer", RenderClient->ReleaseBuffer(BufferFrames, AUDCLNT_BUFFERFLAGS_SILENT))) return false;
        RenderAudio.reset();
        StreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK;
      }

      if (!Ok("Activate", FDevice->Activate(CLSCTX_ALL, AudioClient)) || !Got("Activate", AudioClient != nullptr))
        return false;
      if (!Ok("GetMixFormat", AudioClient->GetMixFormat(&MixFormat)) || !Got("GetMixFormat", MixFormat)) return false;
      Converter->SetInFormat(MixFormat);
      WAVEFORMATEX OutFormat;
      FillPcmFormat(44100, std::min<uint16_t>(2, MixFormat->nChannels), 16, &OutFormat);
      Converter->SetOutFormat(&OutFormat);
      // The stream wakes the thread when it has packets, instead of the
      // thread looking every few milliseconds.
      if (!Ok("Initialize", AudioClient->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                                    StreamFlags | AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                                    CaptureBufferDuration, 0, MixFormat, nullptr)))
        return false;
      if (!Ok("SetEventHandle", AudioClient->SetEventHandle(FWake))) return false;
      if (!Ok("GetService", AudioClient->GetService(CaptureClient)) || !Got("GetService", CaptureClient != nullptr))
        return false;
      return Ok("Start", AudioClient->Start());
    };

    // A file that cannot be created, or that a write ends early (a full
    // disk, the size limit), is told once: in the log with its reason, and
    // to the window through FileFailures. What the sink could keep is a
    // complete file; the thread goes on capturing (the meter, the other
    // devices' files are not its business).
    bool FileTold = false;
    auto TellFileFailure = [&](const std::string& Name) {
      if (FileTold) return;
      FileTold = true;
      std::string Reason = Converter->GetOutFileError();
      if (Reason.empty()) Reason = "Cannot write \"" + Name + "\": " + Converter->GetLastError();
      std::wstring Id;
      FDevice->GetId(Id);
      Log().Write("TRecThread Execute: " + WideToUtf8(Id) + ": " + Reason);
      AddFileFailure({Name, Reason});
    };

    // Frames of the mix format into the file: Data null gives silence.
    std::vector<uint8_t> Zeros;
    auto WriteFrames = [&](const uint8_t* Data, uint64_t Frames) {
      const uint32_t Align = MixFormat->nBlockAlign;
      // Silence goes in pieces of at most a tenth of a second, so that a
      // long gap needs no buffer of its size.
      const uint64_t Piece = Data ? Frames : std::max<uint64_t>(1, MixFormat->nSamplesPerSec / 10);
      while (Frames > 0) {
        const uint64_t N = std::min(Frames, Piece);
        const auto Bytes = static_cast<int32_t>(N * Align);
        const uint8_t* From = Data;
        if (!From) {
          if (Zeros.size() < size_t(Bytes)) Zeros.assign(size_t(Bytes), 0);
          From = Zeros.data();
        }
        if (!FileTold && !Converter->Write(From, Bytes)) TellFileFailure(Take.Name);
        Take.Frames += N;
        Frames -= N;
        if (Data) Data += size_t(N) * Align;
      }
    };

    auto CompleteTake = [&] {
      Converter->Finish();
      AddRecordedFile(Take.Name);
      Take = TTake{};
    };

    // The stop instant is known and the take has its origin: how many
    // frames the file holds in the end.
    auto FixTarget = [&] {
      if (Take.StopAt == NoInstant || !Take.Started) return;
      Take.Target = static_cast<uint64_t>(
          std::max<int64_t>(0, FramesIn(Take.StopAt - Take.Origin, MixFormat->nSamplesPerSec)));
    };

    // Looks at the name handed over and acts on a change: a new file, or
    // the end of the current one, at once or (with a stop instant) once its
    // frames up to that instant are in. The name is taken up and the file
    // marked pending in one step: a stop that comes between the two would
    // otherwise find nothing pending and collect an empty list while this
    // file is being written.
    auto TakeUpName = [&] {
      if (Take.Stopping()) return;  // the current file first
      std::string NewName;
      REFERENCE_TIME StartAt, StopAt;
      {
        std::lock_guard<std::mutex> Lock(FLock);
        NewName = FFileName;
        StartAt = FStartAt;
        StopAt = FStopAt;
        if (NewName == Take.Name) return;
        // A stop instant ends the current file only if it lies past the
        // file's start; one left from an earlier recording does not.
        const REFERENCE_TIME From = Take.Started ? Take.Origin : Take.StartAt;
        if (!Take.Name.empty() && StopAt != NoInstant && (From == NoInstant || StopAt > From)) {
          Take.StopAt = StopAt;
          Take.GiveUpAt = StopAt + StopWait;
          FixTarget();
          return;
        }
        if (!NewName.empty()) FFilesPending = true;
      }
      AfterNameTaken();
      FileTold = false;
      const std::string Done = Take.Name;
      if (!NewName.empty()) {
        Converter->SetOutFileName(NewName);  // completes the file in progress
        // Created now, not at the first packet: a file that cannot be made
        // is known at once, and a take with no audio still leaves its file.
        if (!Converter->OpenOutFile()) TellFileFailure(NewName);
      } else {
        Converter->Finish();
      }
      AddRecordedFile(Done);
      Take = TTake{};
      Take.Name = NewName;
      Take.StartAt = StartAt;
    };

    // The part of a packet from frame From on that belongs to the file,
    // the packet's first frame captured at Qpc. Returns the frames used;
    // the rest (after the stop instant) is not the file's.
    auto Feed = [&](const uint8_t* Data, uint32_t From, uint32_t N, REFERENCE_TIME Qpc, bool Discontinuity) {
      const uint32_t Rate = MixFormat->nSamplesPerSec;
      const uint32_t Align = MixFormat->nBlockAlign;
      const REFERENCE_TIME At = Qpc + FramesToTime(From, Rate);  // the instant of frame From
      uint64_t Skip = 0;
      if (!Take.Started) {
        if (Take.StartAt == NoInstant) {
          Take.Origin = At;
        } else {
          const int64_t First = FramesIn(Take.StartAt - At, Rate);  // the frame at the start instant
          if (First >= int64_t(N - From)) return N - From;         // all of it before the start
          Take.Origin = Take.StartAt;
          Take.Started = true;
          FixTarget();
          if (First > 0) {
            Skip = uint64_t(First);
          } else if (Take.StartAt + GapTolerance < At) {
            // Nothing came for the time between the start and this packet.
            WriteFrames(nullptr, std::min<uint64_t>(uint64_t(-First), Take.Wanted()));
          }
        }
        Take.Started = true;
        FixTarget();
      } else if (Discontinuity) {
        // Frames the stream lost and owned up to: silence keeps the file on
        // the clock.
        const REFERENCE_TIME Expected = Take.Origin + FramesToTime(Take.Frames, Rate);
        if (At > Expected + GapTolerance) WriteFrames(nullptr, std::min<uint64_t>(FramesIn(At - Expected, Rate), Take.Wanted()));
      }
      const uint64_t Count = std::min<uint64_t>(N - From - Skip, Take.Wanted());
      WriteFrames(Data ? Data + size_t(From + Skip) * Align : nullptr, Count);
      return static_cast<uint32_t>(Skip + Count);
    };

    // Level for the meter: the level of what came in, which decays by 1.5
    // for every 10 ms cycle that brought nothing. LevelUntil is the start of
    // the last cycle the level's audio stands for: a batch of 50 ms stands
    // for five cycles, as five packets of 10 ms would.
    REFERENCE_TIME LevelUntil = 0;
    bool LevelTimed = false;
    auto SetLevel = [&](float Value, REFERENCE_TIME Now, uint64_t Frames) {
      FAmplitude = Value;
      const int64_t Cycles = std::max<int64_t>(1, FramesToTime(Frames, MixFormat->nSamplesPerSec) / LevelCycle);
      LevelUntil = Now + (Cycles - 1) * LevelCycle;
      LevelTimed = true;
    };
    auto DecayLevel = [&](REFERENCE_TIME Now) {
      if (!LevelTimed) {
        // The first pass without audio: the clock starts here.
        LevelUntil = Now - LevelCycle;
        LevelTimed = true;
      }
      const int64_t Cycles = (Now - LevelUntil) / LevelCycle;
      if (Cycles <= 0) return;
      float Level = FAmplitude.load();
      for (int64_t I = 0; I < Cycles && Level > 0.0f; ++I) Level /= 1.5f;
      FAmplitude = Level;
      LevelUntil += Cycles * LevelCycle;
    };

    // The stream's pace (see QuietPace). A back end whose pace is fixed
    // keeps the thread at the live pace.
    bool Live = true, PaceFixed = false;
    auto SetPace = [&](bool Wanted) {
      if (PaceFixed || Wanted == Live) return;
      const HRESULT Hr = AudioClient->SetPacketPace(Wanted ? LivePace : QuietPace);
      if (Hr == E_NOTIMPL) PaceFixed = true;
      // S_FALSE: not yet (the stream's instants have not settled); a stream
      // that refuses stays as it was, and its failure shows in the next take
      // of packets.
      if (Hr == S_OK) Live = Wanted;
    };

    // True when the loop ended normally (terminate request or empty packet),
    // false after a failed call.
    auto Capture = [&]() -> bool {
      bool EmptyPacket = false;
      while (!Terminated() && !EmptyPacket) {
        if (FPaused) {
          // Nothing is read: packets stay in the stream's buffer (one
          // second of audio at most) and are drained after the pause; the
          // level keeps its value.
          std::unique_lock<std::mutex> Lock(FLock);
          FResumed.wait(Lock, [this] { return !FPaused || FTerminated; });
          LevelTimed = false;
          continue;
        }
        FWake->Wait(Live ? WakeInterval : QuietWakeInterval);
        if (Terminated()) break;
        if (FPaused) continue;

        TakeUpName();
        // A stop under way wants its last frames at once; a recording
        // without instants ends at the pass that sees its name go, with what
        // has come by then.
        const bool Untimed = !Take.Name.empty() && Take.StartAt == NoInstant;
        SetPace(Take.Stopping() || Untimed ||
                AudioClockNow() - FLevelReadAt.load(std::memory_order_relaxed) < LevelWatchedFor);

        // 32-bit float samples per frame of the mix format.
        const uint32_t ValuesPerFrame = std::max<uint32_t>(1, MixFormat->nBlockAlign / sizeof(float));
        uint32_t PacketFrames = 0;
        if (!Ok("GetNextPacketSize", CaptureClient->GetNextPacketSize(&PacketFrames))) return false;
        float Sum = 0.0f, Peak = 0.0f;
        uint64_t Frames = 0;
        while (PacketFrames > 0) {
          uint8_t* Data = nullptr;
          uint32_t N = 0, Flags = 0;
          uint64_t Qpc = 0;
          if (!Ok("GetBuffer", CaptureClient->GetBuffer(&Data, &N, &Flags, nullptr, &Qpc))) return false;
          const bool Silent = (Flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
          EmptyPacket = N == 0;
          if (N > 0) {
            // The packet goes to the file in parts when a file ends in it and
            // the next begins.
            uint32_t Used = 0;
            bool Discontinuity = (Flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
            while (Used < N && !Take.Name.empty()) {
              Used += Feed(Silent ? nullptr : Data, Used, N, REFERENCE_TIME(Qpc), Discontinuity);
              Discontinuity = false;
              if (!Take.Complete()) break;
              CompleteTake();
              TakeUpName();
            }
            if (Silent) {
              Sum = 0.0f;
              Peak = 0.0f;
            } else {
              // Every sample of the packet, all channels: a meter that read
              // only the first N values of a stereo packet would miss a
              // sound in its second half or in one channel.
              const auto* Values = reinterpret_cast<const float*>(Data);
              const size_t Count = size_t(N) * ValuesPerFrame;
              for (size_t I = 0; I < Count; ++I) {
                float A = std::fabs(Values[I]);
                Sum += A;
                Peak = std::max(Peak, A);
              }
            }
            Frames += N;
          }
          if (!Ok("ReleaseBuffer", CaptureClient->ReleaseBuffer(N))) return false;
          if (!Ok("GetNextPacketSize", CaptureClient->GetNextPacketSize(&PacketFrames))) return false;
        }
        // The pass is over when its packets are: the time that counts for the
        // level and for a stop that waits.
        const REFERENCE_TIME Now = AudioClockNow();
        if (Frames == 0)
          DecayLevel(Now);
        else
          SetLevel((Sum / static_cast<float>(Frames * ValuesPerFrame) + Peak) / 2.0f, Now, Frames);

        // A stop whose frames do not come (the endpoint delivers nothing):
        // silence up to the stop instant, then the file is complete.
        if (Take.Stopping() && Now >= Take.GiveUpAt) {
          if (!Take.Started && Take.StartAt != NoInstant) {
            Take.Started = true;
            Take.Origin = Take.StartAt;
            FixTarget();
          }
          if (Take.Started) WriteFrames(nullptr, Take.Wanted());
          CompleteTake();
          TakeUpName();
        }
      }
      return true;
    };

    std::exception_ptr Error;
    try {
      Converter = std::make_unique<TAudioConverter>();
      if (Prepare() && Capture()) AudioClient->Stop();
    } catch (...) {
      Error = std::current_exception();
    }
    // The clean-up runs in every case, in this order; an error comes back
    // out afterwards with the tag in front.
    AudioClient.reset();
    CaptureClient.reset();
    if (Converter) Converter->Finish();
    AddRecordedFile(Take.Name);
    CoTaskMemFree(MixFormat);
    Converter.reset();
    RenderClient.reset();
    CoUninitialize();
    if (FailedCall) {
      std::wstring Id;
      FDevice->GetId(Id);
      Log().Write("TRecThread Execute: " + WideToUtf8(Id) + ": " + FailedCall + " failed (" + HexResult(FailedResult) +
                  ")");
      FEndedByFailedCall = true;
    }
    if (Error) std::rethrow_exception(Error);
  });
}

// ===========================================================================
// TDevice

TDevice::TDevice(std::shared_ptr<IMMDevice> ADevice, bool ALoopback) {
  Tagged("UDevice.@5-272@: ", [&] {
    if (!ADevice) throw EVocatraError("TDevice.Create: ADevice = nil");
    FDevice = std::move(ADevice);

    std::wstring Id;
    FDevice->GetId(Id);
    FID = WideToUtf8(Id);

    std::shared_ptr<IPropertyStore> Store;
    HRESULT Hr = FDevice->OpenPropertyStore(STGM_READ, Store);
    if (!Store) throw EVocatraError("TDevice.Create: OpenPropertyStore failed (" + HexResult(Hr) + ")");
    FName = ReadProperty(*Store, PKEY_Device_DeviceDesc);
    FDescription = ReadProperty(*Store, PKEY_DeviceInterface_FriendlyName);

    std::shared_ptr<IAudioEndpointVolume> Volume;
    if (SUCCEEDED(FDevice->Activate(CLSCTX_INPROC_SERVER, Volume))) FEndpointVolume = std::move(Volume);

    FRecThread = std::make_unique<TRecThread>();
    FRecThread->SetLoopback(ALoopback);
    FRecThread->SetDevice(FDevice);
    FRecThread->Start();
  });
}

TDevice::~TDevice() {
  Tagged("UDevice.@6-671@: ", [this] {
    if (FRecThread) {
      FRecThread->Terminate();
      FRecThread->WaitFor();
      FRecThread.reset();
    }
    FEndpointVolume.reset();
    FDevice.reset();
  });
}

std::string TDevice::GetDescription() const {
  return Tagged("UDevice.@8-161@: ", [this] { return FDescription; });
}

std::string TDevice::GetName() const {
  return Tagged("UDevice.@10-425@: ", [this] { return FName; });
}

std::string TDevice::GetID() const {
  return Tagged("UDevice.@9-372@: ", [this] { return FID; });
}

bool TDevice::ReadVolume(float* Level) const {
  float Value = 0.0f;
  if (!FEndpointVolume || FEndpointVolume->GetMasterVolumeLevelScalar(&Value) != S_OK) return false;
  *Level = Value;
  return true;
}

float TDevice::GetVolume() const {
  return Tagged("UDevice.@12-474@: ", [this] {
    float Level = 0.0f;
    ReadVolume(&Level);
    return Level;
  });
}

bool TDevice::TryGetVolume(float* Level) const {
  return Tagged("UDevice.@12-474@: ", [&] { return Level && ReadVolume(Level); });
}

bool TDevice::SetVolume(float Value) {
  return Tagged("UDevice.@14-840@: ", [&] {
    if (!(Value >= 0.0f && Value <= 1.0f) || !FEndpointVolume) return false;
    FEndpointVolume->SetMasterVolumeLevelScalar(Value, nullptr);
    return true;
  });
}

bool TDevice::StartRecording(const std::string& FileName) { return StartRecording(FileName, NoInstant); }

bool TDevice::StartRecording(const std::string& FileName, REFERENCE_TIME StartAt) {
  return Tagged("UDevice.@15-59@: ", [&] {
    std::string Name = FileName.empty() ? TempPath() + FName + ".wav" : FileName;
    if (FEndpointVolume) FEndpointVolume->SetMute(false, nullptr);
    FRecThread->SetFileName(Name, StartAt);
    return true;
  });
}

bool TDevice::StopRecording() { return StopRecording(NoInstant); }

bool TDevice::StopRecording(REFERENCE_TIME StopAt) {
  return Tagged("UDevice.@16-293@: ", [&] {
    FRecThread->ClearFileName(StopAt);
    return true;
  });
}

bool TDevice::Suspend() {
  return Tagged("UDevice.@17-917@: ", [this] {
    FRecThread->PauseCapture();
    return true;
  });
}

bool TDevice::Resume() {
  return Tagged("UDevice.@13-70@: ", [this] {
    FRecThread->ResumeCapture();
    return true;
  });
}

float TDevice::GetAmplitude() const {
  return Tagged("UDevice.@7-318@: ", [this] { return FRecThread->Amplitude(); });
}

bool TDevice::GetRecordedFiles(std::vector<std::string>* List) {
  return Tagged("UDevice.@11-82@: ", [&] {
    if (!List) return false;
    while (FRecThread->GetRecordedFiles(List) == 1) std::this_thread::sleep_for(PollPause);
    return true;
  });
}
