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
// After a change of pace, how long the sound server takes to run at the new
// one (a null sink changes it at the end of its current block), before what
// the stream measures is set against its clock again.
constexpr REFERENCE_TIME PaceSettles = 20000000;  // 2 s
// The level's cycle: it decays by 1.5 for every one without audio.
constexpr REFERENCE_TIME LevelCycle = 100000;  // 10 ms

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

// The meter's level (a type of its own, not in an unnamed namespace: the
// capture thread's session holds one): the level of what came in, which decays by 1.5 for
// every 10 ms cycle that brought nothing. Until is the start of the last
// cycle the level's audio stands for: a batch of 50 ms stands for five
// cycles, as five packets of 10 ms would.
class TCaptureLevel {
public:
  explicit TCaptureLevel(std::atomic<float>& Amplitude) : FAmplitude(Amplitude) {}
  void Add(const float* Values, size_t Count) {
    for (size_t I = 0; I < Count; ++I) {
      const float A = std::fabs(Values[I]);
      FSum += A;
      FPeak = std::max(FPeak, A);
    }
    FValues += Count;
  }
  void AddSilence(size_t Count) {
    FSum = 0.0f;
    FPeak = 0.0f;
    FValues += Count;
  }
  // The pass is over: Frames of the stream came in it (Span long).
  void EndPass(REFERENCE_TIME Now, uint64_t Frames, REFERENCE_TIME Span) {
    if (Frames == 0) {
      Decay(Now);
    } else {
      FAmplitude = (FSum / static_cast<float>(std::max<uint64_t>(FValues, 1)) + FPeak) / 2.0f;
      const int64_t Cycles = std::max<int64_t>(1, Span / LevelCycle);
      FUntil = Now + (Cycles - 1) * LevelCycle;
      FTimed = true;
    }
    FSum = FPeak = 0.0f;
    FValues = 0;
  }
  // The time between two passes did not count (a pause).
  void Forget() { FTimed = false; }

private:
  void Decay(REFERENCE_TIME Now) {
    if (!FTimed) {
      // The first pass without audio: the clock starts here.
      FUntil = Now - LevelCycle;
      FTimed = true;
    }
    const int64_t Cycles = (Now - FUntil) / LevelCycle;
    if (Cycles <= 0) return;
    float Level = FAmplitude.load();
    for (int64_t I = 0; I < Cycles && Level > 0.0f; ++I) Level /= 1.5f;
    FAmplitude = Level;
    FUntil += Cycles * LevelCycle;
  }

  std::atomic<float>& FAmplitude;
  float FSum = 0.0f, FPeak = 0.0f;
  size_t FValues = 0;
  REFERENCE_TIME FUntil = 0;
  bool FTimed = false;
};


// What one run of Execute holds, in the order the clean-up lets it go: the
// endpoint's streams, the converter and its file, the stream's clock and
// the take being written.
class TRecThread::TSession {
public:
  explicit TSession(TRecThread& Thread) : FThread(Thread), FLevel(Thread.FAmplitude) {}

  bool Prepare();
  // Reading passes until a terminate request or an empty packet (true), or
  // a failed call (false).
  bool Capture();
  // The loop ended normally: the stream is stopped (its result not looked at).
  void Stop() { FAudioClient->Stop(); }
  void CleanUp();
  void LogFailedCall();

private:
  bool Ok(const char* Call, HRESULT Hr);
  bool Got(const char* Call, bool Present) { return Present || Ok(Call, E_POINTER); }
  bool PrepareSilentRender();
  bool ReadPackets(bool& EmptyPacket);
  void TakeUpName();
  void CompleteTake();
  void SetPace(bool Wanted);
  void TellFileFailure(const std::string& Name);

  TRecThread& FThread;
  std::unique_ptr<TAudioConverter> FConverter;
  WAVEFORMATEX* FMixFormat = nullptr;
  std::shared_ptr<IAudioClient> FAudioClient;
  std::shared_ptr<IAudioCaptureClient> FCaptureClient;
  std::shared_ptr<IAudioRenderClient> FRenderClient;
  std::unique_ptr<TClockModel> FModel;
  std::unique_ptr<TTakeWriter> FTake;
  std::string FName;  // of the file being written, empty: none
  bool FFileTold = false;
  bool FClocklessTold = false;
  TCaptureLevel FLevel;
  bool FLive = true, FPaceFixed = false;
  // Any result but S_OK ends the thread: success codes other than 0
  // included, no retry. The call is remembered for the one log line and so
  // that the device list knows this capture died rather than was stopped.
  const char* FFailedCall = nullptr;
  HRESULT FFailedResult = S_OK;
};

bool TRecThread::TSession::Ok(const char* Call, HRESULT Hr) {
  if (Hr == S_OK) return true;
  FFailedCall = Call;
  FFailedResult = Hr;
  return false;
}

// A loopback endpoint first gets a render stream of its own whose whole
// buffer is queued as silence; that stream is never started.
bool TRecThread::TSession::PrepareSilentRender() {
  std::shared_ptr<IAudioClient> RenderAudio;
  if (!Ok("Activate", FThread.FDevice->Activate(CLSCTX_ALL, RenderAudio)) || !Got("Activate", RenderAudio != nullptr))
    return false;
  WAVEFORMATEX* RenderFormat = nullptr;
  if (!Ok("GetMixFormat", RenderAudio->GetMixFormat(&RenderFormat)) || !Got("GetMixFormat", RenderFormat)) {
    CoTaskMemFree(RenderFormat);
    return false;
  }
  const HRESULT Hr =
      RenderAudio->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, CaptureBufferDuration, 0, RenderFormat, nullptr);
  CoTaskMemFree(RenderFormat);
  if (!Ok("Initialize", Hr)) return false;
  uint32_t BufferFrames = 0;
  if (!Ok("GetBufferSize", RenderAudio->GetBufferSize(&BufferFrames))) return false;
  if (!Ok("GetService", RenderAudio->GetService(FRenderClient)) || !Got("GetService", FRenderClient != nullptr))
    return false;
  uint8_t* Data = nullptr;
  if (!Ok("GetBuffer", FRenderClient->GetBuffer(BufferFrames, &Data))) return false;
  return Ok("ReleaseBuffer", FRenderClient->ReleaseBuffer(BufferFrames, AUDCLNT_BUFFERFLAGS_SILENT));
}

bool TRecThread::TSession::Prepare() {
  if (!FThread.FDevice) throw EVocatraError("TRecThread.Execute: Device = nil");
  FConverter = std::make_unique<TAudioConverter>();
  uint32_t StreamFlags = 0;
  if (FThread.FLoopback) {
    if (!PrepareSilentRender()) return false;
    StreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK;
  }
  auto& Client = FAudioClient;
  if (!Ok("Activate", FThread.FDevice->Activate(CLSCTX_ALL, Client)) || !Got("Activate", Client != nullptr))
    return false;
  if (!Ok("GetMixFormat", Client->GetMixFormat(&FMixFormat)) || !Got("GetMixFormat", FMixFormat)) return false;
  FConverter->SetInFormat(FMixFormat);
  WAVEFORMATEX OutFormat;
  FillPcmFormat(44100, std::min<uint16_t>(2, FMixFormat->nChannels), 16, &OutFormat);
  FConverter->SetOutFormat(&OutFormat);
  FModel = std::make_unique<TClockModel>(FMixFormat->nSamplesPerSec);
  FTake = std::make_unique<TTakeWriter>(*FConverter, *FModel, *FMixFormat, [this] { TellFileFailure(FName); });
  // The stream wakes the thread when it has packets, instead of the thread
  // looking every few milliseconds.
  if (!Ok("Initialize", Client->Initialize(AUDCLNT_SHAREMODE_SHARED, StreamFlags | AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                           CaptureBufferDuration, 0, FMixFormat, nullptr)))
    return false;
  if (!Ok("SetEventHandle", Client->SetEventHandle(FThread.FWake))) return false;
  if (!Ok("GetService", Client->GetService(FCaptureClient)) || !Got("GetService", FCaptureClient != nullptr))
    return false;
  return Ok("Start", Client->Start());
}

// A file that cannot be created, or that a write ends early (a full disk,
// the size limit), is told once: in the log with its reason, and to the
// window through FileFailures. What the sink could keep is a complete file;
// the thread goes on capturing (the meter, the other devices' files are not
// its business).
void TRecThread::TSession::TellFileFailure(const std::string& Name) {
  if (FFileTold) return;
  FFileTold = true;
  std::string Reason = FConverter->GetOutFileError();
  if (Reason.empty()) Reason = "Cannot write \"" + Name + "\": " + FConverter->GetLastError();
  std::wstring Id;
  FThread.FDevice->GetId(Id);
  Log().Write("TRecThread Execute: " + WideToUtf8(Id) + ": " + Reason);
  FThread.AddFileFailure({Name, Reason});
}

// Looks at the name handed over and acts on a change: a new file, or the end
// of the current one, at once or (with a stop instant) once its frames up to
// that instant are in. The name is taken up and the file marked pending in
// one step: a stop that comes between the two would otherwise find nothing
// pending and collect an empty list while this file is being written.
void TRecThread::TSession::TakeUpName() {
  if (FTake->Stopping()) return;  // the current file first
  std::string NewName;
  REFERENCE_TIME StartAt, StopAt;
  {
    std::lock_guard<std::mutex> Lock(FThread.FLock);
    NewName = FThread.FFileName;
    StartAt = FThread.FStartAt;
    StopAt = FThread.FStopAt;
    if (NewName == FName) return;
    // A stop instant ends the current file only if it lies past the file's
    // start; one left from an earlier recording does not.
    if (!FName.empty() && FTake->Timed() && StopAt != NoInstant && StopAt > FTake->StartInstant()) {
      FTake->End(StopAt);
      return;
    }
    if (!NewName.empty()) FThread.FFilesPending = true;
  }
  FThread.AfterNameTaken();
  // The file in progress is completed with what it has placed so far.
  FTake->End(NoInstant);
  const std::string Done = FName;
  if (!Done.empty()) {
    FConverter->Finish();
    if (!FConverter->GetOutFileError().empty()) TellFileFailure(Done);
  }
  FFileTold = false;
  FClocklessTold = false;
  if (!NewName.empty()) {
    FConverter->FollowClock(StartAt != NoInstant);
    FConverter->SetOutFileName(NewName);
    // Created now, not at the first packet: a file that cannot be made is
    // known at once, and a take with no audio still leaves its file.
    if (!FConverter->OpenOutFile()) TellFileFailure(NewName);
  }
  FThread.AddRecordedFile(Done);
  FName = NewName;
  if (NewName.empty())
    FTake->Clear();
  else
    FTake->Begin(StartAt);
}

void TRecThread::TSession::CompleteTake() {
  FConverter->Finish();
  // The file's last frames go in as it is finished: a limit they reach
  // shows only now.
  if (!FConverter->GetOutFileError().empty()) TellFileFailure(FName);
  FThread.AddRecordedFile(FName);
  FName.clear();
  FTake->Clear();
}

// The stream's pace (see QuietPace). A back end whose pace is fixed keeps the
// thread at the live pace. What a stream measures may change with its pace:
// the clock is recalibrated from when the new pace has settled.
void TRecThread::TSession::SetPace(bool Wanted) {
  if (FPaceFixed || Wanted == FLive) return;
  const HRESULT Hr = FAudioClient->SetPacketPace(Wanted ? LivePace : QuietPace);
  if (Hr == E_NOTIMPL) FPaceFixed = true;
  // A stream that refuses stays as it was, and its failure shows in the next
  // take of packets.
  if (Hr != S_OK) return;
  FLive = Wanted;
  FModel->SetPace(Wanted, AudioClockNow() + PaceSettles);
}

bool TRecThread::TSession::ReadPackets(bool& EmptyPacket) {
  // 32-bit float samples per frame of the mix format.
  const uint32_t ValuesPerFrame = std::max<uint32_t>(1, FMixFormat->nBlockAlign / sizeof(float));
  TakeUpName();
  uint32_t PacketFrames = 0;
  if (!Ok("GetNextPacketSize", FCaptureClient->GetNextPacketSize(&PacketFrames))) return false;
  // Once more right before the packets are taken: asking what there is may
  // have waited, and a name handed over meanwhile gets the packets that may
  // hold its start.
  TakeUpName();
  uint64_t Frames = 0;
  while (PacketFrames > 0) {
    uint8_t* Data = nullptr;
    uint32_t N = 0, Flags = 0;
    uint64_t Position = 0, Qpc = 0;
    if (!Ok("GetBuffer", FCaptureClient->GetBuffer(&Data, &N, &Flags, &Position, &Qpc))) return false;
    const bool Silent = (Flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    EmptyPacket = N == 0;
    if (N > 0) {
      if ((Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) == 0 && Qpc != 0)
        FModel->Observe(Position, REFERENCE_TIME(Qpc));
      for (const auto& Step : FModel->TakeSteps()) FTake->Step(Step);
      // The packet goes to every take it belongs to: a file that ends in it
      // and the next that begins there.
      while (FTake->Active()) {
        FTake->Push(Position, Silent ? nullptr : Data, N);
        if (!FTake->Complete()) break;
        CompleteTake();
        TakeUpName();
      }
      if (Silent) {
        FLevel.AddSilence(size_t(N) * ValuesPerFrame);
      } else {
        // Every sample of the packet, all channels: a meter that read only
        // the first N values of a stereo packet would miss a sound in its
        // second half or in one channel.
        FLevel.Add(reinterpret_cast<const float*>(Data), size_t(N) * ValuesPerFrame);
      }
      Frames += N;
    }
    if (!Ok("ReleaseBuffer", FCaptureClient->ReleaseBuffer(N))) return false;
    if (!Ok("GetNextPacketSize", FCaptureClient->GetNextPacketSize(&PacketFrames))) return false;
  }
  // The pass is over when its packets are: the time that counts for the
  // level, for the clock's forecast and for a stop that waits.
  const REFERENCE_TIME Now = AudioClockNow();
  FLevel.EndPass(Now, Frames, FramesToTime(Frames, FMixFormat->nSamplesPerSec));
  FThread.FClockPpm.store(FModel->Ppm(), std::memory_order_relaxed);
  FTake->Advance(Now);
  // The drift stage hands frames to the file as their places are told, not
  // only as they are written.
  if (!FName.empty() && !FConverter->GetOutFileError().empty()) TellFileFailure(FName);
  if (FTake->Clockless() && !FClocklessTold) {
    FClocklessTold = true;
    std::wstring Id;
    FThread.FDevice->GetId(Id);
    Log().Write("TRecThread Execute: " + WideToUtf8(Id) + ": the stream gives no capture instants; \"" + FName +
                "\" is placed by its frames alone");
  }
  if (FTake->Complete()) {
    CompleteTake();
    TakeUpName();
  }
  // A stop under way wants its last frames at once; a recording without
  // instants ends at the pass that sees its name go, with what has come by
  // then; and the slow pace waits until the stream's clock is known well.
  const bool Untimed = FTake->Active() && !FTake->Timed();
  SetPace(FTake->Stopping() || Untimed || !FModel->Settled() ||
          Now - FThread.FLevelReadAt.load(std::memory_order_relaxed) < LevelWatchedFor);
  return true;
}

bool TRecThread::TSession::Capture() {
  bool EmptyPacket = false;
  TRecThread& T = FThread;
  while (!T.Terminated() && !EmptyPacket) {
    if (T.FPaused) {
      // Nothing is read: packets stay in the stream's buffer (one second of
      // audio at most) and are drained after the pause; the level keeps its
      // value.
      std::unique_lock<std::mutex> Lock(T.FLock);
      T.FResumed.wait(Lock, [&T] { return !T.FPaused || T.FTerminated; });
      FLevel.Forget();
      continue;
    }
    T.FWake->Wait(FLive ? WakeInterval : QuietWakeInterval);
    if (T.Terminated()) break;
    if (T.FPaused) continue;
    if (!ReadPackets(EmptyPacket)) return false;
  }
  return true;
}

// In this order in every case, also after a failed call or an error.
void TRecThread::TSession::CleanUp() {
  FAudioClient.reset();
  FCaptureClient.reset();
  if (FTake) FTake->End(NoInstant);
  if (FConverter) FConverter->Finish();
  // A capture that ends under a take (the endpoint or the server went away)
  // leaves a complete file that holds less than the take: told as a file
  // cut short, before the file is listed and the take stops being pending.
  if (FFailedCall && !FName.empty()) {
    FFileTold = false;
    std::wstring Id;
    FThread.FDevice->GetId(Id);
    const std::string Reason = "\"" + FName + "\" was cut short: the capture ended (" + FFailedCall + " failed, " +
                               HexResult(FFailedResult) + ")";
    Log().Write("TRecThread Execute: " + WideToUtf8(Id) + ": " + Reason);
    FThread.AddFileFailure({FName, Reason});
  }
  FThread.AddRecordedFile(FName);
  FTake.reset();
  CoTaskMemFree(FMixFormat);
  FMixFormat = nullptr;
  FConverter.reset();
  FRenderClient.reset();
}

void TRecThread::TSession::LogFailedCall() {
  if (!FFailedCall) return;
  std::wstring Id;
  FThread.FDevice->GetId(Id);
  Log().Write("TRecThread Execute: " + WideToUtf8(Id) + ": " + FFailedCall + " failed (" +
              HexResult(FFailedResult) + ")");
  FThread.FEndedByFailedCall = true;
}

void TRecThread::Execute() {
  Tagged("UDevice.@20-327@: ", [this] {
    CoInitialize(nullptr);
    os::RaiseThreadPriority();
    TSession Session(*this);
    std::exception_ptr Error;
    try {
      if (Session.Prepare() && Session.Capture()) Session.Stop();
    } catch (...) {
      Error = std::current_exception();
    }
    Session.CleanUp();
    CoUninitialize();
    Session.LogFailedCall();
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
  return GetRecordedFiles(List, std::chrono::steady_clock::time_point::max());
}

bool TDevice::GetRecordedFiles(std::vector<std::string>* List, std::chrono::steady_clock::time_point Deadline) {
  return Tagged("UDevice.@11-82@: ", [&] {
    if (!List) return false;
    while (FRecThread->GetRecordedFiles(List) == 1) {
      if (std::chrono::steady_clock::now() >= Deadline) return false;
      std::this_thread::sleep_for(PollPause);
    }
    return true;
  });
}
