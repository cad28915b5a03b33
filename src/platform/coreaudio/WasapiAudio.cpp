// The system's own back end on Windows: our endpoint interfaces over the
// MMDevice API and WASAPI, through the seam of WasapiCom.h.
//
// An endpoint here is its ID: every object that needs the system's endpoint
// (a property store, a volume control, a stream) looks it up on the thread
// that asks, which keeps each COM object in the apartment that made it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "CoreAudio.h"
#include "WasapiCom.h"

namespace {

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);

// What every object of the back end shares: the system's notifications and
// what follows from them.
class TWasapiShared {
public:
  TWasapiShared() {
    wasapi::TWatch::TCallbacks Callbacks;
    // The callbacks outlive nothing: the watch is the first member to go.
    Callbacks.EndpointGone = [this](const std::wstring& Id) { Wake(Id); };
    Callbacks.DefaultChanged = [this](uint32_t Flow, uint32_t Role, const std::wstring&) {
      // The device list records the default output in loopback: a new
      // default is a new list (see IAudioSystem::Generation).
      if (Flow == eRender && Role == eConsole) FGeneration.fetch_add(1, std::memory_order_relaxed);
    };
    FWatch = std::make_unique<wasapi::TWatch>(std::move(Callbacks));
  }
  ~TWasapiShared() { FWatch.reset(); }
  TWasapiShared(const TWasapiShared&) = delete;
  TWasapiShared& operator=(const TWasapiShared&) = delete;

  uint64_t Generation() const { return FGeneration.load(std::memory_order_relaxed); }

  // The reader of a stream on Id learns when the endpoint goes.
  void Listen(const std::wstring& Id, const std::shared_ptr<TAudioEvent>& Event) {
    std::lock_guard<std::mutex> Lock(FLock);
    std::erase_if(FListeners, [](const TListener& L) { return L.Event.expired(); });
    FListeners.push_back({Id, Event});
  }

private:
  struct TListener {
    std::wstring Id;
    std::weak_ptr<TAudioEvent> Event;
  };

  // The stream fails its reader's next call (AUDCLNT_E_DEVICE_INVALIDATED
  // from the system); waking the reader lets it find out now.
  void Wake(const std::wstring& Id) {
    std::lock_guard<std::mutex> Lock(FLock);
    for (const auto& L : FListeners)
      if (L.Id == Id)
        if (auto Event = L.Event.lock()) Event->Set();
  }

  std::mutex FLock;
  std::vector<TListener> FListeners;
  std::atomic<uint64_t> FGeneration{1};
  std::unique_ptr<wasapi::TWatch> FWatch;
};

// --- property store -------------------------------------------------------

// Both names are read when the store is opened; they do not change.
class TWasapiPropertyStore : public IPropertyStore {
public:
  explicit TWasapiPropertyStore(wasapi::TEndpointNames Names) : FNames(std::move(Names)) {}

  HRESULT GetValue(const PROPERTYKEY& Key, PROPVARIANT* Value) override {
    if (!Value) return E_POINTER;
    *Value = PROPVARIANT{};
    const std::wstring* Text = nullptr;
    if (Key == PKEY_Device_DeviceDesc)
      Text = &FNames.DeviceDesc;
    else if (Key == PKEY_DeviceInterface_FriendlyName)
      Text = &FNames.InterfaceFriendlyName;
    // A value the endpoint lacks is empty, as the system's store gives it.
    if (Text && !Text->empty()) {
      Value->vt = VT_LPWSTR;
      Value->pwszVal = *Text;
    }
    return S_OK;
  }

private:
  wasapi::TEndpointNames FNames;
};

// --- endpoint volume ------------------------------------------------------

class TWasapiEndpointVolume : public IAudioEndpointVolume {
public:
  explicit TWasapiEndpointVolume(std::unique_ptr<wasapi::TVolume> Volume) : FVolume(std::move(Volume)) {}

  HRESULT GetMasterVolumeLevelScalar(float* Level) override {
    if (!Level) return E_POINTER;
    return FVolume->GetLevel(*Level);
  }
  // Out of range is refused here, as the system does: not every system's
  // endpoint volume looks (Wine's refuses every level as not implemented).
  HRESULT SetMasterVolumeLevelScalar(float Level, const GUID*) override {
    if (!std::isfinite(Level) || Level < 0.0f || Level > 1.0f) return E_INVALIDARG;
    return FVolume->SetLevel(Level);
  }
  HRESULT SetMute(bool Mute, const GUID*) override { return FVolume->SetMute(Mute); }
  HRESULT GetMute(bool* Mute) override {
    if (!Mute) return E_POINTER;
    return FVolume->GetMute(*Mute);
  }

private:
  std::unique_ptr<wasapi::TVolume> FVolume;
};

// --- streams ------------------------------------------------------------------

class TWasapiCaptureClient : public IAudioCaptureClient {
public:
  explicit TWasapiCaptureClient(std::shared_ptr<wasapi::TStream> Stream) : FStream(std::move(Stream)) {}

  HRESULT GetNextPacketSize(uint32_t* Frames) override {
    if (!Frames) return E_POINTER;
    return FStream->GetNextPacketSize(*Frames);
  }
  // The system's device position and QPC position are ours as they are:
  // frames of the stream, lost ones included, and the capture instant in
  // 100 ns units of the performance counter, the clock of
  // os::MachineClockNow (and so of AudioClockNow).
  HRESULT GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                    uint64_t* QpcPosition) override {
    if (!Data || !Frames || !Flags) return E_POINTER;
    return FStream->GetCaptureBuffer(Data, Frames, Flags, DevicePosition, QpcPosition);
  }
  HRESULT ReleaseBuffer(uint32_t FramesRead) override { return FStream->ReleaseCaptureBuffer(FramesRead); }

private:
  std::shared_ptr<wasapi::TStream> FStream;
};

class TWasapiRenderClient : public IAudioRenderClient {
public:
  explicit TWasapiRenderClient(std::shared_ptr<wasapi::TStream> Stream) : FStream(std::move(Stream)) {}

  HRESULT GetBuffer(uint32_t FramesRequested, uint8_t** Data) override {
    if (!Data) return E_POINTER;
    return FStream->GetRenderBuffer(FramesRequested, Data);
  }
  HRESULT ReleaseBuffer(uint32_t FramesWritten, uint32_t Flags) override {
    return FStream->ReleaseRenderBuffer(FramesWritten, Flags);
  }

private:
  std::shared_ptr<wasapi::TStream> FStream;
};

// The reader's event. The system's stream is not event-driven here: the
// capture thread wakes every 50 ms anyway (its meter's pace) and takes
// everything that has come, and every packet carries its capture instant,
// so nothing is learnt from being woken at each 10 ms period; a Win32 event
// would need a thread per stream to pass each period on to our TAudioEvent,
// two more wake-ups per period and endpoint. The system's buffer holds a
// second, far beyond the reader's pace. What the reader must not wait for
// is a failure: an endpoint that goes away (the system's notification)
// sets the event, and the reader's next call returns the failure.
class TWasapiAudioClient : public IAudioClient {
public:
  TWasapiAudioClient(std::shared_ptr<TWasapiShared> Shared, std::wstring Id, std::unique_ptr<wasapi::TStream> Stream)
      : FShared(std::move(Shared)), FId(std::move(Id)), FStream(std::move(Stream)) {}

  HRESULT GetMixFormat(WAVEFORMATEX** Format) override {
    if (!Format) return E_POINTER;
    *Format = nullptr;
    std::vector<uint8_t> Bytes;
    const HRESULT Hr = FStream->GetMixFormat(Bytes);
    if (FAILED(Hr)) return Hr;
    if (Bytes.size() < sizeof(WAVEFORMATEX)) return E_FAIL;
    void* Block = CoTaskMemAlloc(Bytes.size());
    if (!Block) return E_OUTOFMEMORY;
    std::memcpy(Block, Bytes.data(), Bytes.size());
    *Format = static_cast<WAVEFORMATEX*>(Block);
    return Hr;
  }

  HRESULT Initialize(uint32_t ShareMode, uint32_t StreamFlags, REFERENCE_TIME BufferDuration,
                     REFERENCE_TIME Periodicity, const WAVEFORMATEX* Format, const GUID* SessionGuid) override {
    if (!Format) return E_POINTER;
    const bool EventCallback = (StreamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    const HRESULT Hr = FStream->Initialize(ShareMode, StreamFlags & ~AUDCLNT_STREAMFLAGS_EVENTCALLBACK, BufferDuration,
                                           Periodicity, Format, SessionGuid);
    if (SUCCEEDED(Hr)) {
      FInitialized = true;
      FEventCallback = EventCallback;
    }
    return Hr;
  }

  HRESULT GetBufferSize(uint32_t* Frames) override {
    if (!Frames) return E_POINTER;
    return FStream->GetBufferSize(*Frames);
  }

  HRESULT GetService(std::shared_ptr<IAudioCaptureClient>& Service) override {
    Service.reset();
    const HRESULT Hr = FStream->OpenCapture();
    if (SUCCEEDED(Hr)) Service = std::make_shared<TWasapiCaptureClient>(FStream);
    return Hr;
  }

  HRESULT GetService(std::shared_ptr<IAudioRenderClient>& Service) override {
    Service.reset();
    const HRESULT Hr = FStream->OpenRender();
    if (SUCCEEDED(Hr)) Service = std::make_shared<TWasapiRenderClient>(FStream);
    return Hr;
  }

  HRESULT SetEventHandle(std::shared_ptr<TAudioEvent> Event) override {
    if (!FInitialized) return AUDCLNT_E_NOT_INITIALIZED;
    if (!FEventCallback) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    if (!Event) return E_INVALIDARG;
    FShared->Listen(FId, Event);
    return S_OK;
  }

  HRESULT Start() override { return FStream->Start(); }
  HRESULT Stop() override { return FStream->Stop(); }
  // The system's period is fixed: SetPacketPace stays E_NOTIMPL.

private:
  std::shared_ptr<TWasapiShared> FShared;
  std::wstring FId;
  std::shared_ptr<wasapi::TStream> FStream;
  bool FInitialized = false;
  bool FEventCallback = false;
};

// --- device, collection, enumerator ----------------------------------------

class TWasapiDevice : public IMMDevice {
public:
  TWasapiDevice(std::shared_ptr<TWasapiShared> Shared, std::wstring Id) : FShared(std::move(Shared)), FId(std::move(Id)) {}

  HRESULT GetId(std::wstring& Id) override {
    Id = FId;
    return S_OK;
  }
  HRESULT GetState(uint32_t* State) override {
    if (!State) return E_POINTER;
    return wasapi::EndpointState(FId, *State);
  }
  HRESULT OpenPropertyStore(uint32_t, std::shared_ptr<IPropertyStore>& Store) override {
    Store.reset();
    wasapi::TEndpointNames Names;
    const HRESULT Hr = wasapi::EndpointNames(FId, Names);
    if (SUCCEEDED(Hr)) Store = std::make_shared<TWasapiPropertyStore>(std::move(Names));
    return Hr;
  }
  HRESULT Activate(uint32_t, std::shared_ptr<IAudioClient>& Client) override {
    Client.reset();
    std::unique_ptr<wasapi::TStream> Stream;
    const HRESULT Hr = wasapi::OpenStream(FId, Stream);
    if (SUCCEEDED(Hr)) Client = std::make_shared<TWasapiAudioClient>(FShared, FId, std::move(Stream));
    return Hr;
  }
  HRESULT Activate(uint32_t, std::shared_ptr<IAudioEndpointVolume>& Volume) override {
    Volume.reset();
    std::unique_ptr<wasapi::TVolume> Raw;
    const HRESULT Hr = wasapi::OpenVolume(FId, Raw);
    if (SUCCEEDED(Hr)) Volume = std::make_shared<TWasapiEndpointVolume>(std::move(Raw));
    return Hr;
  }

private:
  std::shared_ptr<TWasapiShared> FShared;
  std::wstring FId;
};

class TWasapiCollection : public IMMDeviceCollection {
public:
  explicit TWasapiCollection(std::vector<std::shared_ptr<IMMDevice>> Devices) : FDevices(std::move(Devices)) {}
  HRESULT GetCount(uint32_t* Count) override {
    if (!Count) return E_POINTER;
    *Count = static_cast<uint32_t>(FDevices.size());
    return S_OK;
  }
  HRESULT Item(uint32_t Index, std::shared_ptr<IMMDevice>& Device) override {
    Device.reset();
    if (Index >= FDevices.size()) return E_INVALIDARG;
    Device = FDevices[Index];
    return S_OK;
  }

private:
  std::vector<std::shared_ptr<IMMDevice>> FDevices;
};

// The collection is the list of IDs as the system gave it when asked.
class TWasapiEnumerator : public IMMDeviceEnumerator {
public:
  explicit TWasapiEnumerator(std::shared_ptr<TWasapiShared> Shared) : FShared(std::move(Shared)) {}

  HRESULT EnumAudioEndpoints(EDataFlow Flow, uint32_t StateMask,
                             std::shared_ptr<IMMDeviceCollection>& Devices) override {
    Devices.reset();
    std::vector<std::wstring> Ids;
    const HRESULT Hr = wasapi::EndpointIds(Flow, StateMask, Ids);
    if (FAILED(Hr)) return Hr;
    std::vector<std::shared_ptr<IMMDevice>> List;
    for (auto& Id : Ids) List.push_back(std::make_shared<TWasapiDevice>(FShared, std::move(Id)));
    Devices = std::make_shared<TWasapiCollection>(std::move(List));
    return S_OK;
  }

  HRESULT GetDefaultAudioEndpoint(EDataFlow Flow, ERole Role, std::shared_ptr<IMMDevice>& Device) override {
    Device.reset();
    std::wstring Id;
    const HRESULT Hr = wasapi::DefaultEndpointId(Flow, Role, Id);
    if (FAILED(Hr)) return Hr;
    Device = std::make_shared<TWasapiDevice>(FShared, std::move(Id));
    return S_OK;
  }

private:
  std::shared_ptr<TWasapiShared> FShared;
};

class TWasapiAudioSystem : public IAudioSystem {
public:
  // The system's enumerator answers at once; one that cannot be made (no
  // audio service) fails here, as a missing sound server does on Linux.
  HRESULT CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) override {
    Enumerator.reset();
    const HRESULT Hr = wasapi::Reachable();
    if (FAILED(Hr)) return Hr;
    Enumerator = std::make_shared<TWasapiEnumerator>(Shared());
    return S_OK;
  }

  // Moves when the default output changes: the device list follows it.
  uint64_t Generation() const override { return Shared()->Generation(); }

private:
  mutable std::mutex FLock;
  mutable std::shared_ptr<TWasapiShared> FShared;

  // Made at the first use, not with the system: a program that never asks
  // for an endpoint registers nothing.
  std::shared_ptr<TWasapiShared> Shared() const {
    std::lock_guard<std::mutex> Lock(FLock);
    if (!FShared) FShared = std::make_shared<TWasapiShared>();
    return FShared;
  }
};

}  // namespace

std::shared_ptr<IAudioSystem> CreateDefaultAudioSystem() { return std::make_shared<TWasapiAudioSystem>(); }

HRESULT CoInitialize(void*) { return wasapi::ComInit(); }
void CoUninitialize() { wasapi::ComDone(); }
