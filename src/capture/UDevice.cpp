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

constexpr auto CyclePause = std::chrono::milliseconds(10);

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

bool TRecThread::SetFileName(const std::string& Name) {
  return Tagged("UDevice.@22-844@: ", [&] {
    std::lock_guard<std::mutex> Lock(FLock);
    FFileName = Name;
    if (!Name.empty()) {
      FRecordedFiles.clear();
      FFileFailures.clear();
    }
    return true;
  });
}

bool TRecThread::ClearFileName() {
  return Tagged("UDevice.@23-717@: ", [&] {
    std::lock_guard<std::mutex> Lock(FLock);
    FFileName.clear();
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
    FPaused = false;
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

void TRecThread::Execute() {
  Tagged("UDevice.@20-327@: ", [this] {
    CoInitialize(nullptr);
    os::RaiseThreadPriority();

    std::unique_ptr<TAudioConverter> Converter;
    WAVEFORMATEX* MixFormat = nullptr;
    std::shared_ptr<IAudioClient> AudioClient;
    std::shared_ptr<IAudioCaptureClient> CaptureClient;
    std::shared_ptr<IAudioRenderClient> RenderClient;
    std::string CurrentName;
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
      if (!Ok("Initialize", AudioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, StreamFlags, CaptureBufferDuration, 0,
                                                    MixFormat, nullptr)))
        return false;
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

    // True when the loop ended normally (terminate request or empty packet),
    // false after a failed call.
    auto Capture = [&]() -> bool {
      bool EmptyPacket = false;
      while (!Terminated() && !EmptyPacket) {
        std::this_thread::sleep_for(CyclePause);
        if (FPaused) continue;

        // The name is taken up and the file marked pending in one step: a
        // stop that comes between the two would otherwise find nothing
        // pending and collect an empty list while this file is being written.
        std::string NewName;
        {
          std::lock_guard<std::mutex> Lock(FLock);
          NewName = FFileName;
          if (NewName != CurrentName && !NewName.empty()) FFilesPending = true;
        }
        if (NewName != CurrentName) {
          AfterNameTaken();
          FileTold = false;
          if (!NewName.empty()) {
            Converter->SetOutFileName(NewName);
            // Created now, not at the first packet: a file that cannot be
            // made is known at once, and a take with no audio still leaves
            // its file.
            if (!Converter->OpenOutFile()) TellFileFailure(NewName);
          } else {
            Converter->Finish();
          }
          AddRecordedFile(CurrentName);
          CurrentName = NewName;
        }

        // Only Write runs between here and the end of the pass, and it never
        // changes the converter's file: one look per pass is enough.
        const bool Writing = !Converter->GetOutFileName().empty();
        // 32-bit float samples per frame of the mix format.
        const uint32_t ValuesPerFrame = std::max<uint32_t>(1, MixFormat->nBlockAlign / sizeof(float));
        uint32_t PacketFrames = 0;
        if (!Ok("GetNextPacketSize", CaptureClient->GetNextPacketSize(&PacketFrames))) return false;
        float Sum = 0.0f, Peak = 0.0f;
        uint32_t Frames = 0;
        while (PacketFrames > 0) {
          uint8_t* Data = nullptr;
          uint32_t N = 0, Flags = 0;
          if (!Ok("GetBuffer", CaptureClient->GetBuffer(&Data, &N, &Flags, nullptr, nullptr))) return false;
          const bool Silent = (Flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
          EmptyPacket = N == 0;
          if (N > 0) {
            if (Writing && !FileTold) {
              const auto Bytes = static_cast<int32_t>(MixFormat->nBlockAlign * N);
              bool Written;
              if (Silent) {
                std::vector<uint8_t> Zeros(static_cast<size_t>(Bytes), 0);
                Written = Converter->Write(Zeros.data(), Bytes);
              } else {
                Written = Converter->Write(Data, Bytes);
              }
              if (!Written) TellFileFailure(CurrentName);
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
        if (Frames == 0)
          FAmplitude = FAmplitude.load() / 1.5f;
        else
          FAmplitude = (Sum / static_cast<float>(size_t(Frames) * ValuesPerFrame) + Peak) / 2.0f;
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
    AddRecordedFile(CurrentName);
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

bool TDevice::StartRecording(const std::string& FileName) {
  return Tagged("UDevice.@15-59@: ", [&] {
    std::string Name = FileName.empty() ? TempPath() + FName + ".wav" : FileName;
    if (FEndpointVolume) FEndpointVolume->SetMute(false, nullptr);
    FRecThread->SetFileName(Name);
    return true;
  });
}

bool TDevice::StopRecording() {
  return Tagged("UDevice.@16-293@: ", [this] {
    FRecThread->ClearFileName();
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
    while (FRecThread->GetRecordedFiles(List) == 1) std::this_thread::sleep_for(CyclePause);
    return true;
  });
}
