// The COM side of the seam (WasapiCom.h): the only unit that sees the
// system's audio headers.
#include <initguid.h>  // the class and property keys below are defined here
#include <windows.h>
#include <audioclient.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "WasapiCom.h"

// The mix format leaves this unit as raw bytes measured by sizeof(WAVEFORMATEX) plus cbSize, and
// Initialize takes format and session back as untyped pointers, so a layout other than the packed
// 18 and 16 bytes stops the build here rather than being misread.
static_assert(sizeof(WAVEFORMATEX) == 18, "the system's wave format record is the packed 18 bytes");
static_assert(sizeof(GUID) == 16);

namespace wasapi {

namespace {

// A counted reference of the thread that made it.
template <class T>
class TRef {
public:
  TRef() = default;
  ~TRef() { Reset(); }
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  T* operator->() const { return FPtr; }
  T* Get() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // Releases whatever was held before handing out the slot, so reusing a TRef as an out parameter
  // drops the earlier reference; the reference the callee writes is adopted as it is, with no
  // AddRef.
  T** Out() {
    Reset();
    return &FPtr;
  }
  // For the calls that write through void** (CoCreateInstance, Activate, GetService).
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  // Nulls after releasing, so the destructor or a second Reset releases nothing twice; copying is
  // deleted for the same reason.
  void Reset() {
    if (FPtr) FPtr->Release();
    FPtr = nullptr;
  }

private:
  T* FPtr = nullptr;
};

// --- COM on the thread --------------------------------------------------------

// Trivially destructible on purpose: a thread's COM is never given back from
// a thread-exit hook, which would run under the loader lock, where COM must
// not be called. A thread that EnsureCom put in the multithreaded apartment
// stays a member until it ends, and the system takes it out then.
struct TComThread {
  int Count = 0;          // ComInit calls not matched by ComDone yet
  bool Held = false;      // ComInit's CoInitializeEx, given back by the last ComDone
  bool Implicit = false;  // EnsureCom's, kept for the thread's life
  bool Checked = false;   // EnsureCom has looked since the last ComDone
};

// Each thread has its own record, starting at zero counts and all flags false: no COM taken yet.
thread_local TComThread ComThread;

// A wide string from the system, freed with CoTaskMemFree.
std::wstring TakeString(LPWSTR S) {
  // A null string from the system becomes empty; CoTaskMemFree does nothing with null.
  std::wstring Text = S ? S : L"";
  CoTaskMemFree(S);
  return Text;
}

HRESULT NewEnumerator(TRef<IMMDeviceEnumerator>& Enumerator) {
  // A thread that never called ComInit is put in the multithreaded apartment once here; on a
  // thread that already holds COM this returns at once.
  EnsureCom();
  return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMMDeviceEnumerator),
                          Enumerator.OutVoid());
}

// A fresh enumerator on the calling thread, so the device it yields belongs to that thread's
// apartment.
HRESULT FindEndpoint(const std::wstring& Id, TRef<IMMDevice>& Device) {
  TRef<IMMDeviceEnumerator> Enumerator;
  HRESULT Hr = NewEnumerator(Enumerator);
  if (FAILED(Hr)) return Hr;
  return Enumerator->GetDevice(Id.c_str(), Device.Out());
}

// PropVariantInit lets PropVariantClear run whether or not GetValue wrote anything; any type but
// VT_LPWSTR, or a failed read, gives an empty string.
std::wstring ReadString(IPropertyStore& Store, const PROPERTYKEY& Key) {
  PROPVARIANT Value;
  PropVariantInit(&Value);
  std::wstring Text;
  if (SUCCEEDED(Store.GetValue(Key, &Value)) && Value.vt == VT_LPWSTR && Value.pwszVal) Text = Value.pwszVal;
  PropVariantClear(&Value);
  return Text;
}

}  // namespace

Result ComInit() {
  TComThread& T = ComThread;
  // Only the first unmatched call reaches the system: ComInit, ComInit, ComDone, ComDone calls
  // CoInitializeEx once and CoUninitialize once, at the last ComDone.
  if (T.Count++ > 0) return S_FALSE;
  // The thread already joined the apartment through EnsureCom, and Held stays false so ComDone
  // never undoes that joining.
  if (T.Implicit) return S_OK;
  const HRESULT Hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE (already a member) also counts as success and needs its matching CoUninitialize.
  T.Held = SUCCEEDED(Hr);
  // A thread already in an apartment of its own keeps it and can use COM.
  return SUCCEEDED(Hr) || Hr == RPC_E_CHANGED_MODE ? S_OK : Hr;
}

void ComDone() {
  TComThread& T = ComThread;
  // A ComDone with no ComInit outstanding does nothing.
  if (T.Count == 0 || --T.Count > 0) return;
  if (T.Held) CoUninitialize();
  T.Held = false;
  // Lets EnsureCom look again once the thread has left COM.
  T.Checked = false;
}

void EnsureCom() {
  TComThread& T = ComThread;
  // Checked makes a failed attempt, such as a thread already in a single-threaded apartment, not
  // be retried on every call.
  if (T.Count > 0 || T.Implicit || T.Checked) return;
  T.Checked = true;
  T.Implicit = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

// --- endpoints ------------------------------------------------------------------

Result Reachable() {
  TRef<IMMDeviceEnumerator> Enumerator;
  // Makes an enumerator and drops it; only whether that worked is reported.
  return NewEnumerator(Enumerator);
}

Result EndpointIds(uint32_t Flow, uint32_t StateMask, std::vector<std::wstring>& Ids) {
  // On a failure partway through, Ids keeps the IDs read before it.
  Ids.clear();
  TRef<IMMDeviceEnumerator> Enumerator;
  HRESULT Hr = NewEnumerator(Enumerator);
  if (FAILED(Hr)) return Hr;
  TRef<IMMDeviceCollection> Collection;
  // Flow and StateMask are the system's own values, passed through unchanged.
  Hr = Enumerator->EnumAudioEndpoints(static_cast<EDataFlow>(Flow), StateMask, Collection.Out());
  if (FAILED(Hr)) return Hr;
  UINT Count = 0;
  Hr = Collection->GetCount(&Count);
  if (FAILED(Hr)) return Hr;
  for (UINT I = 0; I < Count; ++I) {
    TRef<IMMDevice> Device;
    Hr = Collection->Item(I, Device.Out());
    if (FAILED(Hr)) return Hr;
    LPWSTR Id = nullptr;
    Hr = Device->GetId(&Id);
    if (FAILED(Hr)) return Hr;
    Ids.push_back(TakeString(Id));
  }
  return S_OK;
}

Result DefaultEndpointId(uint32_t Flow, uint32_t Role, std::wstring& Id) {
  // Id stays empty on any failure.
  Id.clear();
  TRef<IMMDeviceEnumerator> Enumerator;
  HRESULT Hr = NewEnumerator(Enumerator);
  if (FAILED(Hr)) return Hr;
  TRef<IMMDevice> Device;
  Hr = Enumerator->GetDefaultAudioEndpoint(static_cast<EDataFlow>(Flow), static_cast<ERole>(Role), Device.Out());
  if (FAILED(Hr)) return Hr;
  LPWSTR Raw = nullptr;
  Hr = Device->GetId(&Raw);
  if (SUCCEEDED(Hr)) Id = TakeString(Raw);
  return Hr;
}

Result EndpointState(const std::wstring& Id, uint32_t& State) {
  // State is 0 when the endpoint cannot be found.
  State = 0;
  TRef<IMMDevice> Device;
  HRESULT Hr = FindEndpoint(Id, Device);
  if (FAILED(Hr)) return Hr;
  DWORD Value = 0;
  Hr = Device->GetState(&Value);
  State = Value;
  return Hr;
}

Result EndpointNames(const std::wstring& Id, TEndpointNames& Names) {
  // Reset first so a failure leaves both names empty; a property the endpoint lacks gives an empty
  // name, not a failure.
  Names = TEndpointNames{};
  TRef<IMMDevice> Device;
  HRESULT Hr = FindEndpoint(Id, Device);
  if (FAILED(Hr)) return Hr;
  TRef<IPropertyStore> Store;
  Hr = Device->OpenPropertyStore(STGM_READ, Store.Out());
  if (FAILED(Hr)) return Hr;
  Names.DeviceDesc = ReadString(*Store.Get(), PKEY_Device_DeviceDesc);
  Names.InterfaceFriendlyName = ReadString(*Store.Get(), PKEY_DeviceInterface_FriendlyName);
  return S_OK;
}

// --- volume -----------------------------------------------------------------------

struct TVolume::TImpl {
  TRef<IAudioEndpointVolume> Volume;
};

TVolume::TVolume(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}
TVolume::~TVolume() = default;

Result TVolume::GetLevel(float& Level) { return FImpl->Volume->GetMasterVolumeLevelScalar(&Level); }
Result TVolume::SetLevel(float Level) { return FImpl->Volume->SetMasterVolumeLevelScalar(Level, nullptr); }
Result TVolume::GetMute(bool& Muted) {
  BOOL Value = FALSE;
  const HRESULT Hr = FImpl->Volume->GetMute(&Value);
  // The system's BOOL becomes a bool; any nonzero value is muted.
  Muted = Value != FALSE;
  return Hr;
}
Result TVolume::SetMute(bool Muted) { return FImpl->Volume->SetMute(Muted ? TRUE : FALSE, nullptr); }

Result OpenVolume(const std::wstring& Id, std::unique_ptr<TVolume>& Volume) {
  // On failure Volume stays empty and the partly made Impl is freed with whatever it holds.
  Volume.reset();
  TRef<IMMDevice> Device;
  HRESULT Hr = FindEndpoint(Id, Device);
  if (FAILED(Hr)) return Hr;
  auto Impl = std::make_unique<TVolume::TImpl>();
  Hr = Device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr, Impl->Volume.OutVoid());
  if (FAILED(Hr)) return Hr;
  Volume = std::make_unique<TVolume>(std::move(Impl));
  return S_OK;
}

// --- streams ------------------------------------------------------------------------

struct TStream::TImpl {
  TRef<IAudioClient> Client;
  TRef<IAudioCaptureClient> Capture;
  TRef<IAudioRenderClient> Render;
  TRef<IAudioClock> Clock;
  HANDLE Event = nullptr;
  // The services go before the client they came from, and the event handle is closed only after
  // the client that was given it is released.
  ~TImpl() {
    Clock.Reset();
    Render.Reset();
    Capture.Reset();
    Client.Reset();
    if (Event) CloseHandle(Event);
  }
};

TStream::TStream(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}
TStream::~TStream() = default;

Result TStream::GetMixFormat(std::vector<uint8_t>& Format) {
  Format.clear();
  WAVEFORMATEX* Raw = nullptr;
  const HRESULT Hr = FImpl->Client->GetMixFormat(&Raw);
  if (SUCCEEDED(Hr) && Raw) {
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Raw);
    // The header plus its cbSize extra bytes: an extensible format with cbSize 22 gives 18 + 22 =
    // 40 bytes.
    Format.assign(Bytes, Bytes + sizeof(WAVEFORMATEX) + Raw->cbSize);
  }
  CoTaskMemFree(Raw);
  // The system's block is freed either way; a success that yields no format is reported as
  // E_POINTER.
  return SUCCEEDED(Hr) && Format.empty() ? E_POINTER : Hr;
}

Result TStream::Initialize(uint32_t ShareMode, uint32_t Flags, int64_t BufferDuration, int64_t Periodicity,
                           const void* Format, const void* Session) {
  // Only casts: the system's types cross the seam as plain integers and untyped pointers.
  return FImpl->Client->Initialize(static_cast<AUDCLNT_SHAREMODE>(ShareMode), Flags, BufferDuration, Periodicity,
                                   static_cast<const WAVEFORMATEX*>(Format), static_cast<const GUID*>(Session));
}

Result TStream::GetBufferSize(uint32_t& Frames) {
  UINT32 Value = 0;
  const HRESULT Hr = FImpl->Client->GetBufferSize(&Value);
  Frames = Value;
  return Hr;
}

Result TStream::GetCurrentPadding(uint32_t& Frames) {
  UINT32 Value = 0;
  const HRESULT Hr = FImpl->Client->GetCurrentPadding(&Value);
  Frames = Value;
  return Hr;
}

Result TStream::Start() { return FImpl->Client->Start(); }
Result TStream::Stop() { return FImpl->Client->Stop(); }

Result TStream::OpenCapture() {
  // A second call asks the system nothing, so every capture client made from one stream shares
  // this one service.
  if (FImpl->Capture) return S_OK;
  return FImpl->Client->GetService(__uuidof(IAudioCaptureClient), FImpl->Capture.OutVoid());
}

Result TStream::OpenRender() {
  if (FImpl->Render) return S_OK;
  return FImpl->Client->GetService(__uuidof(IAudioRenderClient), FImpl->Render.OutVoid());
}

Result TStream::OpenClock() {
  if (FImpl->Clock) return S_OK;
  return FImpl->Client->GetService(__uuidof(IAudioClock), FImpl->Clock.OutVoid());
}

Result TStream::GetNextPacketSize(uint32_t& Frames) {
  Frames = 0;
  // Frames is 0 until OpenCapture has succeeded.
  if (!FImpl->Capture) return AUDCLNT_E_NOT_INITIALIZED;
  UINT32 Value = 0;
  const HRESULT Hr = FImpl->Capture->GetNextPacketSize(&Value);
  Frames = Value;
  return Hr;
}

Result TStream::GetCaptureBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                                 uint64_t* QpcPosition) {
  if (!FImpl->Capture) return AUDCLNT_E_NOT_INITIALIZED;
  BYTE* Raw = nullptr;
  UINT32 N = 0;
  DWORD F = 0;
  UINT64 Position = 0, Qpc = 0;
  // A position the caller does not want is passed to the system as null; the outputs are written
  // even when the call fails.
  const HRESULT Hr = FImpl->Capture->GetBuffer(&Raw, &N, &F, DevicePosition ? &Position : nullptr,
                                               QpcPosition ? &Qpc : nullptr);
  if (Data) *Data = Raw;
  if (Frames) *Frames = N;
  if (Flags) *Flags = F;
  if (DevicePosition) *DevicePosition = Position;
  if (QpcPosition) *QpcPosition = Qpc;
  return Hr;
}

Result TStream::ReleaseCaptureBuffer(uint32_t Frames) {
  if (!FImpl->Capture) return AUDCLNT_E_NOT_INITIALIZED;
  return FImpl->Capture->ReleaseBuffer(Frames);
}

Result TStream::GetRenderBuffer(uint32_t Frames, uint8_t** Data) {
  if (!FImpl->Render) return AUDCLNT_E_NOT_INITIALIZED;
  BYTE* Raw = nullptr;
  const HRESULT Hr = FImpl->Render->GetBuffer(Frames, &Raw);
  if (Data) *Data = Raw;
  return Hr;
}

Result TStream::ReleaseRenderBuffer(uint32_t Frames, uint32_t Flags) {
  if (!FImpl->Render) return AUDCLNT_E_NOT_INITIALIZED;
  return FImpl->Render->ReleaseBuffer(Frames, Flags);
}

Result TStream::ClockPosition(uint64_t& Position, uint64_t& Frequency) {
  // Both stay 0 on any failure; Position divided by Frequency is seconds, so 96000 at 48000 is 2
  // s.
  Position = Frequency = 0;
  if (!FImpl->Clock) return AUDCLNT_E_NOT_INITIALIZED;
  UINT64 F = 0, P = 0;
  HRESULT Hr = FImpl->Clock->GetFrequency(&F);
  if (FAILED(Hr)) return Hr;
  Hr = FImpl->Clock->GetPosition(&P, nullptr);
  Frequency = F;
  Position = P;
  return Hr;
}

Result TStream::UseEvent() {
  if (!FImpl->Event) {
    // Auto-reset and made once: later calls reuse it, and each satisfied wait consumes one signal.
    FImpl->Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!FImpl->Event) return HRESULT_FROM_WIN32(GetLastError());
  }
  return FImpl->Client->SetEventHandle(FImpl->Event);
}

bool TStream::WaitEvent(uint32_t TimeoutMs) {
  if (!FImpl->Event) {
    // Without an event the caller still waits the whole timeout and is told it was not signalled,
    // so a polling loop keeps its pace.
    Sleep(TimeoutMs);
    return false;
  }
  return WaitForSingleObject(FImpl->Event, TimeoutMs) == WAIT_OBJECT_0;
}

Result OpenStream(const std::wstring& Id, std::unique_ptr<TStream>& Stream) {
  Stream.reset();
  TRef<IMMDevice> Device;
  HRESULT Hr = FindEndpoint(Id, Device);
  if (FAILED(Hr)) return Hr;
  auto Impl = std::make_unique<TStream::TImpl>();
  Hr = Device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, Impl->Client.OutVoid());
  if (FAILED(Hr)) return Hr;
  Stream = std::make_unique<TStream>(std::move(Impl));
  return S_OK;
}

// --- changes ----------------------------------------------------------------------------

namespace {

// Hands the system's notifications to the callbacks until it is shut: the
// system may still be inside one while the watch goes, and holds its own
// reference to this object until it has unregistered it.
class TNotificationClient final : public IMMNotificationClient {
public:
  explicit TNotificationClient(TWatch::TCallbacks Callbacks) : FCallbacks(std::move(Callbacks)) {}

  // Taken under the same lock as every callback, so once Shut returns no callback is running and
  // none starts.
  void Shut() {
    std::lock_guard<std::mutex> Lock(FLock);
    FOpen = false;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG N = InterlockedDecrement(&FRefs);
    if (N == 0) delete this;
    return static_cast<ULONG>(N);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Out) override {
    if (!Out) return E_POINTER;
    if (IsEqualIID(Iid, __uuidof(IUnknown)) || IsEqualIID(Iid, __uuidof(IMMNotificationClient))) {
      *Out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *Out = nullptr;
    return E_NOINTERFACE;
  }

  // Every state but active counts as gone: disabled, unplugged or not present.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR Id, DWORD State) override {
    if (!Id) return S_OK;
    std::lock_guard<std::mutex> Lock(FLock);
    if (!FOpen) return S_OK;
    if (State == DEVICE_STATE_ACTIVE) {
      if (FCallbacks.EndpointCame) FCallbacks.EndpointCame(Id);
    } else if (FCallbacks.EndpointGone) {
      FCallbacks.EndpointGone(Id);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR Id) override {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FOpen && Id && FCallbacks.EndpointCame) FCallbacks.EndpointCame(Id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR Id) override {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FOpen && Id && FCallbacks.EndpointGone) FCallbacks.EndpointGone(Id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow Flow, ERole Role, LPCWSTR Id) override {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FOpen && FCallbacks.DefaultChanged)
      FCallbacks.DefaultChanged(static_cast<uint32_t>(Flow), static_cast<uint32_t>(Role), Id ? Id : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
  // Private so the object is only destroyed by the last Release.
  ~TNotificationClient() = default;
  // The constructor's reference belongs to the watch's thread, which gives it back at the end of
  // Run.
  LONG FRefs = 1;
  std::mutex FLock;
  bool FOpen = true;
  TWatch::TCallbacks FCallbacks;
};

}  // namespace

// The registration lives on a thread of its own in the multithreaded
// apartment, so that it neither depends on the apartment of whoever made
// the watch nor needs that thread to pump messages.
struct TWatch::TImpl {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Started = false, Registered = false, Quit = false;
  std::thread Thread;

  // Registering and unregistering happen on this one thread, in the apartment it joined.
  void Run(TNotificationClient* Client) {
    const HRESULT Init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      TRef<IMMDeviceEnumerator> Enumerator;
      bool Ok = SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                           __uuidof(IMMDeviceEnumerator), Enumerator.OutVoid())) &&
                SUCCEEDED(Enumerator->RegisterEndpointNotificationCallback(Client));
      std::unique_lock<std::mutex> L(Lock);
      // Started is published even when registration failed, so the constructor never waits
      // forever; Registered tells the two apart.
      Started = true;
      Registered = Ok;
      Changed.notify_all();
      Changed.wait(L, [this] { return Quit; });
      L.unlock();
      // After unregistering, Shut drops any notification the system is still delivering.
      if (Ok) Enumerator->UnregisterEndpointNotificationCallback(Client);
      Client->Shut();
    }
    // The system may hold its own reference a while longer; the object goes with the last Release.
    Client->Release();
    // The apartment is left only if this thread's own CoInitializeEx succeeded.
    if (SUCCEEDED(Init)) CoUninitialize();
  }
};

TWatch::TWatch(TCallbacks Callbacks) : FImpl(std::make_unique<TImpl>()) {
  auto* Client = new TNotificationClient(std::move(Callbacks));
  TImpl* Impl = FImpl.get();
  // Impl outlives the thread because the destructor joins it before FImpl goes.
  Impl->Thread = std::thread([Impl, Client] { Impl->Run(Client); });
  std::unique_lock<std::mutex> L(Impl->Lock);
  // Returns only once the thread has tried to register, so Registered() is settled from then on.
  Impl->Changed.wait(L, [Impl] { return Impl->Started; });
}

TWatch::~TWatch() {
  {
    std::lock_guard<std::mutex> L(FImpl->Lock);
    // Quit is set under the lock so the thread's wait cannot miss it.
    FImpl->Quit = true;
  }
  FImpl->Changed.notify_all();
  // Once this returns, Shut has run and no callback can reach the owner's captured objects.
  if (FImpl->Thread.joinable()) FImpl->Thread.join();
}

bool TWatch::Registered() const {
  std::lock_guard<std::mutex> L(FImpl->Lock);
  // False when the enumerator or the registration failed: the watch exists but delivers nothing.
  return FImpl->Registered;
}

}  // namespace wasapi
