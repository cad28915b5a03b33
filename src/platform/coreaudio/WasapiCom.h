// The Windows side of the endpoint interfaces: the system's MMDevice API,
// WASAPI streams and endpoint volume, behind a seam of standard types only.
//
// Our interfaces (CoreAudio.h) reuse the Windows names (IAudioClient,
// HRESULT, GUID, S_OK...), so no unit can see both: the units that talk to
// COM include the Windows headers and this file, the adapters to our
// interfaces include CoreAudio.h and this file. Results are HRESULT values,
// passed on unchanged (our HRESULT has the same numbers).
//
// Apartments. Every COM object here is made, used and released on one
// thread: an endpoint is known by its ID string and looked up again on the
// thread that wants something of it, so nothing is handed from one
// apartment to another (the window's thread may be a single-threaded
// apartment, the capture threads are in the multithreaded one). Every call
// below makes sure COM is set up on the calling thread (EnsureCom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wasapi {

using Result = int32_t;  // an HRESULT

// --- COM on the calling thread ----------------------------------------------

// Counted per thread: the first ComInit joins the multithreaded apartment
// (S_OK; S_FALSE for every later one), the ComDone that matches it leaves
// again. A thread that is already in an apartment of its own (the window's
// thread, set up by the toolkit) stays in it.
Result ComInit();
void ComDone();
// For a thread that never called ComInit (the players' mixer, a test's
// main thread): joins the multithreaded apartment for the rest of the
// thread's life.
void EnsureCom();

// --- endpoints ------------------------------------------------------------

// S_OK when the system's device enumerator can be made.
Result Reachable();

// The numbers are the system's (EDataFlow, ERole, DEVICE_STATE_*).
constexpr uint32_t FlowRender = 0, FlowCapture = 1, FlowAll = 2;

Result EndpointIds(uint32_t Flow, uint32_t StateMask, std::vector<std::wstring>& Ids);
// E_NOTFOUND (0x80070490) when there is none.
Result DefaultEndpointId(uint32_t Flow, uint32_t Role, std::wstring& Id);
Result EndpointState(const std::wstring& Id, uint32_t& State);

// The endpoint's name (PKEY_Device_DeviceDesc) and its adapter's
// (PKEY_DeviceInterface_FriendlyName). A failed result when the endpoint or
// its property store cannot be opened; a value it lacks is empty.
struct TEndpointNames {
  std::wstring DeviceDesc;
  std::wstring InterfaceFriendlyName;
};
Result EndpointNames(const std::wstring& Id, TEndpointNames& Names);

// IAudioEndpointVolume of one endpoint, on the thread that opened it.
class TVolume {
public:
  ~TVolume();
  TVolume(const TVolume&) = delete;
  TVolume& operator=(const TVolume&) = delete;

  Result GetLevel(float& Level);
  Result SetLevel(float Level);
  Result GetMute(bool& Muted);
  Result SetMute(bool Muted);

  struct TImpl;
  explicit TVolume(std::unique_ptr<TImpl> Impl);

private:
  std::unique_ptr<TImpl> FImpl;
};
Result OpenVolume(const std::wstring& Id, std::unique_ptr<TVolume>& Volume);

// --- streams ----------------------------------------------------------------

// Stream flags beyond our interface's, for the players' output.
constexpr uint32_t StreamFlagsEventCallback = 0x00040000;
constexpr uint32_t StreamFlagsAutoConvertPcm = 0x80000000;
constexpr uint32_t StreamFlagsSrcDefaultQuality = 0x08000000;

// One IAudioClient with the services it hands out, on the thread that opened it.
class TStream {
public:
  ~TStream();
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // The whole record (18 bytes and its tail).
  Result GetMixFormat(std::vector<uint8_t>& Format);
  // Format: a wave format record (18 bytes and cbSize more); Session: a
  // GUID's 16 bytes, or null.
  Result Initialize(uint32_t ShareMode, uint32_t Flags, int64_t BufferDuration, int64_t Periodicity,
                    const void* Format, const void* Session);
  Result GetBufferSize(uint32_t& Frames);
  Result GetCurrentPadding(uint32_t& Frames);
  Result Start();
  Result Stop();

  // GetService: the capture client, the render client, the clock. Each is
  // asked for once and kept; asking again answers from the one kept.
  Result OpenCapture();
  Result OpenRender();
  Result OpenClock();

  Result GetNextPacketSize(uint32_t& Frames);
  Result GetCaptureBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                          uint64_t* QpcPosition);
  Result ReleaseCaptureBuffer(uint32_t Frames);

  Result GetRenderBuffer(uint32_t Frames, uint8_t** Data);
  Result ReleaseRenderBuffer(uint32_t Frames, uint32_t Flags);

  // IAudioClock: what has been played, in units of Frequency per second.
  Result ClockPosition(uint64_t& Position, uint64_t& Frequency);

  // For a stream initialised with StreamFlagsEventCallback: an event of the
  // stream's own, set by the system every period, and the wait for it.
  Result UseEvent();
  // True when the event came within TimeoutMs.
  bool WaitEvent(uint32_t TimeoutMs);

  struct TImpl;
  explicit TStream(std::unique_ptr<TImpl> Impl);

private:
  std::unique_ptr<TImpl> FImpl;
};
Result OpenStream(const std::wstring& Id, std::unique_ptr<TStream>& Stream);

// --- changes ------------------------------------------------------------------

// The system's endpoint notifications (IMMNotificationClient), registered
// on a thread of the watch's own for as long as it lives. The callbacks run
// on the system's notification thread: they must be short and must not
// call back into the endpoints.
class TWatch {
public:
  struct TCallbacks {
    // An endpoint stopped being active (unplugged, disabled) or was removed.
    std::function<void(const std::wstring& Id)> EndpointGone;
    // The default endpoint of a flow and role changed (Id empty: none now).
    std::function<void(uint32_t Flow, uint32_t Role, const std::wstring& Id)> DefaultChanged;
    // An endpoint was added or came back.
    std::function<void(const std::wstring& Id)> EndpointCame;
  };
  explicit TWatch(TCallbacks Callbacks);
  ~TWatch();
  TWatch(const TWatch&) = delete;
  TWatch& operator=(const TWatch&) = delete;

  // Whether the registration succeeded.
  bool Registered() const;

  struct TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace wasapi
