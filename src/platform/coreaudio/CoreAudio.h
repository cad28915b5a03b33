// Our endpoint and stream interfaces: the operations the capture engine calls
// on the machine's audio endpoints, with HRESULT-style results (0 = success)
// and counted references held as std::shared_ptr. Two back ends stand behind
// them: the system's own (the sound server through libpulse on Linux,
// WASAPI on Windows) and a simulated one for tests
// (tests/support/sim/SimAudio.h). Which one answers is chosen process-wide
// with SetAudioSystem().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "WaveFormat.h"

#ifdef _WIN32
// The type Windows gives it (32 bits there), which Qt's headers declare too.
using HRESULT = long;
#else
using HRESULT = int32_t;
#endif
static_assert(sizeof(HRESULT) == 4);
using REFERENCE_TIME = int64_t;  // 100 ns units

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004);
constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005);
constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = static_cast<HRESULT>(0x88890006);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008);
constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x88890010);
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001);

inline bool SUCCEEDED(HRESULT Hr) { return Hr >= 0; }
inline bool FAILED(HRESULT Hr) { return Hr < 0; }

enum EDataFlow : uint32_t { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : uint32_t { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

constexpr uint32_t DEVICE_STATE_ACTIVE = 0x1;
constexpr uint32_t DEVICE_STATE_DISABLED = 0x2;
constexpr uint32_t DEVICE_STATE_NOTPRESENT = 0x4;
constexpr uint32_t DEVICE_STATE_UNPLUGGED = 0x8;
constexpr uint32_t DEVICE_STATEMASK_ALL = 0xF;

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_ALL = 0x17;
constexpr uint32_t STGM_READ = 0x0;

constexpr uint32_t AUDCLNT_SHAREMODE_SHARED = 0;
constexpr uint32_t AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
constexpr uint32_t AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = static_cast<HRESULT>(0x88890014);
constexpr uint32_t AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr uint32_t AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

struct PROPERTYKEY {
  GUID fmtid;
  uint32_t pid;
};

// {A45C254E-DF1C-4EFD-8020-67D146A850E0}, 2: the endpoint's own name ("Microphone").
constexpr PROPERTYKEY PKEY_Device_DeviceDesc{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};
// {026E516E-B814-414B-83CD-856D6FEF4822}, 2: the adapter's name.
constexpr PROPERTYKEY PKEY_DeviceInterface_FriendlyName{
    {0x026E516E, 0xB814, 0x414B, {0x83, 0xCD, 0x85, 0x6D, 0x6F, 0xEF, 0x48, 0x22}}, 2};

bool operator==(const PROPERTYKEY& A, const PROPERTYKEY& B);

constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_LPWSTR = 31;

// A property value; only wide strings occur.
struct PROPVARIANT {
  uint16_t vt = VT_EMPTY;
  std::wstring pwszVal;
};

// ---------------------------------------------------------------------------

class IPropertyStore {
public:
  virtual ~IPropertyStore() = default;
  virtual HRESULT GetValue(const PROPERTYKEY& Key, PROPVARIANT* Value) = 0;
};

class IAudioEndpointVolume {
public:
  virtual ~IAudioEndpointVolume() = default;
  virtual HRESULT GetMasterVolumeLevelScalar(float* Level) = 0;
  virtual HRESULT SetMasterVolumeLevelScalar(float Level, const GUID* EventContext) = 0;
  virtual HRESULT SetMute(bool Mute, const GUID* EventContext) = 0;
  virtual HRESULT GetMute(bool* Mute) = 0;
};

// What a stream signals when a packet is ready, standing in for an event
// handle: auto-reset, so a Set that finds nobody waiting lets the next Wait
// return at once. Anybody may Set it; one thread waits.
class TAudioEvent {
public:
  void Set() {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FSignalled = true;
    }
    FCond.notify_one();
  }
  // True when it was set (and is reset now), false after Timeout.
  bool Wait(std::chrono::nanoseconds Timeout) {
    std::unique_lock<std::mutex> Lock(FLock);
    const bool Got = FCond.wait_for(Lock, Timeout, [this] { return FSignalled; });
    FSignalled = false;
    return Got;
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled = false;
};

class IAudioCaptureClient {
public:
  virtual ~IAudioCaptureClient() = default;
  virtual HRESULT GetNextPacketSize(uint32_t* Frames) = 0;
  // Data stays valid until ReleaseBuffer. DevicePosition and QpcPosition may
  // be null. DevicePosition counts the stream's frames, frames it lost
  // included; QpcPosition is the instant its first frame was captured, on
  // the audio clock (AudioClockNow).
  virtual HRESULT GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                            uint64_t* QpcPosition) = 0;
  virtual HRESULT ReleaseBuffer(uint32_t FramesRead) = 0;
};

class IAudioRenderClient {
public:
  virtual ~IAudioRenderClient() = default;
  virtual HRESULT GetBuffer(uint32_t FramesRequested, uint8_t** Data) = 0;
  virtual HRESULT ReleaseBuffer(uint32_t FramesWritten, uint32_t Flags) = 0;
};

class IAudioClient {
public:
  virtual ~IAudioClient() = default;
  // The engine's format for this endpoint, allocated with CoTaskMemAlloc:
  // the caller frees it with CoTaskMemFree.
  virtual HRESULT GetMixFormat(WAVEFORMATEX** Format) = 0;
  virtual HRESULT Initialize(uint32_t ShareMode, uint32_t StreamFlags, REFERENCE_TIME BufferDuration,
                             REFERENCE_TIME Periodicity, const WAVEFORMATEX* Format, const GUID* SessionGuid) = 0;
  virtual HRESULT GetBufferSize(uint32_t* Frames) = 0;
  virtual HRESULT GetService(std::shared_ptr<IAudioCaptureClient>& Service) = 0;
  virtual HRESULT GetService(std::shared_ptr<IAudioRenderClient>& Service) = 0;
  // For a stream initialised with AUDCLNT_STREAMFLAGS_EVENTCALLBACK: Event is
  // set when the stream has news for its reader, a packet ready or a
  // failure. A back end whose packets come at the steady pace the reader
  // wakes at anyway may set it for failures only (the sound server's does).
  // AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED for any other stream.
  virtual HRESULT SetEventHandle(std::shared_ptr<TAudioEvent> Event) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  // Ours, beyond the platform's model: how much a capture stream may gather
  // before it hands its packets over. Longer saves wake-ups (the reader's
  // and the server's) but delays the packets and the level that follows
  // them. S_OK when the stream takes it, E_NOTIMPL from a back end whose
  // pace is fixed (the reader then keeps to that pace).
  virtual HRESULT SetPacketPace(REFERENCE_TIME Duration) {
    (void)Duration;
    return E_NOTIMPL;
  }
};

class IMMDevice {
public:
  virtual ~IMMDevice() = default;
  virtual HRESULT GetId(std::wstring& Id) = 0;
  virtual HRESULT GetState(uint32_t* State) = 0;
  virtual HRESULT OpenPropertyStore(uint32_t Access, std::shared_ptr<IPropertyStore>& Store) = 0;
  virtual HRESULT Activate(uint32_t ClsCtx, std::shared_ptr<IAudioClient>& Client) = 0;
  virtual HRESULT Activate(uint32_t ClsCtx, std::shared_ptr<IAudioEndpointVolume>& Volume) = 0;
};

class IMMDeviceCollection {
public:
  virtual ~IMMDeviceCollection() = default;
  virtual HRESULT GetCount(uint32_t* Count) = 0;
  virtual HRESULT Item(uint32_t Index, std::shared_ptr<IMMDevice>& Device) = 0;
};

class IMMDeviceEnumerator {
public:
  virtual ~IMMDeviceEnumerator() = default;
  virtual HRESULT EnumAudioEndpoints(EDataFlow DataFlow, uint32_t StateMask,
                                     std::shared_ptr<IMMDeviceCollection>& Devices) = 0;
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow DataFlow, ERole Role, std::shared_ptr<IMMDevice>& Device) = 0;
};

// ---------------------------------------------------------------------------
// A back end: what stands behind CoCreateInstance of the device enumerator.
class IAudioSystem {
public:
  virtual ~IAudioSystem() = default;
  // Fails (and leaves Enumerator empty) when the back end cannot be reached,
  // for example no sound server. Never waits for the back end: a window's
  // thread asks (see WaitReady for a caller that may wait).
  virtual HRESULT CreateEnumerator(std::shared_ptr<IMMDeviceEnumerator>& Enumerator) = 0;
  // Ours: waits, up to Timeout, until CreateEnumerator can answer from what
  // the back end knows (the sound server's endpoints have come); with 0 it
  // only sets the back end going. True when it can.
  virtual bool WaitReady(std::chrono::milliseconds Timeout) {
    (void)Timeout;
    return true;
  }
  // Moves whenever the back end has reconnected to its server (the server
  // restarted): every stream opened before has failed, even though the
  // endpoints may carry the same IDs as before. 0 until the first connect.
  virtual uint64_t Generation() const { return 0; }
  // The clock of the packets' capture instants, in 100 ns units: the
  // machine's unslewed clock (SteadyClockNow), unless a back end keeps its own.
  virtual REFERENCE_TIME Now() const;
};

// The back end of the system the program was built for: the sound server on
// Linux, the system's endpoints on Windows.
std::shared_ptr<IAudioSystem> CreateDefaultAudioSystem();

// The back end that CoCreateInstance uses from now on, process-wide; null
// restores the default (CreateDefaultAudioSystem).
void SetAudioSystem(std::shared_ptr<IAudioSystem> System);
std::shared_ptr<IAudioSystem> GetAudioSystem();

// Creates the device enumerator of the current back end.
HRESULT CoCreateInstance(uint32_t ClsCtx, std::shared_ptr<IMMDeviceEnumerator>& Enumerator);

// The machine's clock in 100 ns units, one that time-keeping daemons do not
// slew (os::MachineClockNow).
REFERENCE_TIME SteadyClockNow();

// The current back end's clock (IAudioSystem::Now): the one clock of capture
// instants and of a recording's start and stop.
REFERENCE_TIME AudioClockNow();

// The span of Frames at Rate in 100 ns units, exact (rounded down) for any
// count a stream reaches.
inline REFERENCE_TIME FramesToTime(uint64_t Frames, uint32_t Rate) {
  return static_cast<REFERENCE_TIME>(static_cast<unsigned __int128>(Frames) * 10000000u / Rate);
}

// Per-thread start-up and shut-down of the interfaces (counted per thread):
// on Windows the thread joins COM's multithreaded apartment, on Linux
// nothing needs setting up. Defined with the system's back end.
HRESULT CoInitialize(void* Reserved);
void CoUninitialize();

void* CoTaskMemAlloc(size_t Size);
void CoTaskMemFree(void* Block);
