#include "PulseStreams.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "PulseConnection.h"

namespace {

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr REFERENCE_TIME DefaultBufferDuration = 10000000;  // one second
constexpr pa_usec_t FragmentUsec = 10000;                   // what a capture thread polls for

// {00000003-0000-0010-8000-00AA00389B71} and {00000001-...}, as stored.
constexpr uint8_t FloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t PcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The speaker bits of the extensible format; 0 ("not assigned") when a
// position has no bit or the order is not the canonical one.
uint32_t ChannelMask(const pa_channel_map& Map, uint8_t Channels) {
  if (Map.channels != Channels) return 0;
  uint32_t Mask = 0;
  uint32_t Last = 0;
  for (unsigned I = 0; I < Map.channels; ++I) {
    uint32_t Bit;
    switch (Map.map[I]) {
      case PA_CHANNEL_POSITION_MONO:
      case PA_CHANNEL_POSITION_FRONT_CENTER: Bit = 0x4; break;
      case PA_CHANNEL_POSITION_FRONT_LEFT: Bit = 0x1; break;
      case PA_CHANNEL_POSITION_FRONT_RIGHT: Bit = 0x2; break;
      case PA_CHANNEL_POSITION_LFE: Bit = 0x8; break;
      case PA_CHANNEL_POSITION_REAR_LEFT: Bit = 0x10; break;
      case PA_CHANNEL_POSITION_REAR_RIGHT: Bit = 0x20; break;
      case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: Bit = 0x40; break;
      case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: Bit = 0x80; break;
      case PA_CHANNEL_POSITION_REAR_CENTER: Bit = 0x100; break;
      case PA_CHANNEL_POSITION_SIDE_LEFT: Bit = 0x200; break;
      case PA_CHANNEL_POSITION_SIDE_RIGHT: Bit = 0x400; break;
      case PA_CHANNEL_POSITION_TOP_CENTER: Bit = 0x800; break;
      case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: Bit = 0x1000; break;
      case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: Bit = 0x2000; break;
      case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: Bit = 0x4000; break;
      case PA_CHANNEL_POSITION_TOP_REAR_LEFT: Bit = 0x8000; break;
      case PA_CHANNEL_POSITION_TOP_REAR_CENTER: Bit = 0x10000; break;
      case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: Bit = 0x20000; break;
      default: return 0;
    }
    if (Bit <= Last) return 0;
    Mask |= Bit;
    Last = Bit;
  }
  return Mask;
}

// The server's sample spec for a format record; false when we cannot stream it.
bool SpecFromFormat(const WAVEFORMATEX& F, pa_sample_spec& Spec) {
  uint16_t Tag = F.wFormatTag;
  if (Tag == WAVE_FORMAT_EXTENSIBLE) {
    if (F.cbSize < 22) return false;
    const auto& X = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(F);
    if (std::memcmp(X.SubFormat, FloatSubFormat, 16) == 0)
      Tag = WAVE_FORMAT_IEEE_FLOAT;
    else if (std::memcmp(X.SubFormat, PcmSubFormat, 16) == 0)
      Tag = WAVE_FORMAT_PCM;
    else
      return false;
  }
  if (Tag == WAVE_FORMAT_IEEE_FLOAT && F.wBitsPerSample == 32)
    Spec.format = PA_SAMPLE_FLOAT32LE;
  else if (Tag == WAVE_FORMAT_PCM && F.wBitsPerSample == 16)
    Spec.format = PA_SAMPLE_S16LE;
  else if (Tag == WAVE_FORMAT_PCM && F.wBitsPerSample == 32)
    Spec.format = PA_SAMPLE_S32LE;
  else
    return false;
  Spec.rate = F.nSamplesPerSec;
  Spec.channels = static_cast<uint8_t>(F.nChannels);
  return F.nChannels > 0 && F.nChannels <= PA_CHANNELS_MAX && pa_sample_spec_valid(&Spec) &&
         F.nBlockAlign == pa_frame_size(&Spec);
}

void StreamStateCallback(pa_stream*, void* Userdata) { static_cast<TPulseConnection*>(Userdata)->Signal(); }

struct TStreamSuccess {
  explicit TStreamSuccess(TPulseConnection* C) : Connection(C) {}
  TPulseConnection* Connection;
  bool Ok = false;
};

void StreamSuccessCallback(pa_stream*, int Success, void* Userdata) {
  auto* S = static_cast<TStreamSuccess*>(Userdata);
  S->Ok = Success != 0;
  S->Connection->Signal();
}

// One server stream, shared by the audio client and its service object. Every
// field is used with the loop lock held.
struct TPulseStream {
  std::shared_ptr<TPulseConnection> Connection;
  pa_stream* Stream = nullptr;
  bool Record = true;
  size_t FrameBytes = 0;
  uint32_t BufferFrames = 0;
  bool Running = false;

  // Capture: the packet handed out. It is a copy of the server's fragment,
  // taken and dropped under the lock: a fragment peeked from shared memory
  // and read outside the lock could stall the loop thread (it waits for
  // such blocks to be released when the server goes away) while we wait for
  // the lock to release it.
  std::vector<uint8_t> Packet;  // grows to the largest fragment seen, then reused
  uint32_t PacketFrames = 0;
  bool PacketReady = false;
  bool PacketSilent = false;
  bool PacketOut = false;  // between GetBuffer and ReleaseBuffer
  uint64_t Position = 0;   // frames released so far

  TPulseStream(std::shared_ptr<TPulseConnection> C, pa_stream* S) : Connection(std::move(C)), Stream(S) {}
  ~TPulseStream() {
    TPulseLock Lock(*Connection);
    pa_stream_set_state_callback(Stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(Stream))) pa_stream_disconnect(Stream);
    pa_stream_unref(Stream);
  }
  TPulseStream(const TPulseStream&) = delete;
  TPulseStream& operator=(const TPulseStream&) = delete;

  bool Alive() const { return pa_stream_get_state(Stream) == PA_STREAM_READY; }

  // Takes the next fragment, if any, as the current packet. Lock held.
  HRESULT Fetch() {
    if (!Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (PacketReady) return S_OK;
    const void* Data = nullptr;
    size_t Bytes = 0;
    if (pa_stream_peek(Stream, &Data, &Bytes) < 0) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (Bytes == 0) return S_OK;
    // Record data arrives in whole frames; a stray tail could not be kept
    // aligned anyway, so only whole frames are passed on.
    size_t Frames = Bytes / FrameBytes;
    size_t Whole = Frames * FrameBytes;
    if (Packet.size() < Whole) Packet.resize(Whole);
    if (Data)
      std::memcpy(Packet.data(), Data, Whole);
    else
      std::memset(Packet.data(), 0, Whole);  // a hole: the server lost data here
    pa_stream_drop(Stream);
    if (Frames == 0) return S_OK;
    PacketFrames = static_cast<uint32_t>(Frames);
    PacketSilent = Data == nullptr;
    PacketReady = true;
    return S_OK;
  }
};

class TPulseCaptureClient : public IAudioCaptureClient {
public:
  explicit TPulseCaptureClient(std::shared_ptr<TPulseStream> Stream) : FStream(std::move(Stream)) {}

  HRESULT GetNextPacketSize(uint32_t* Frames) override {
    if (!Frames) return E_POINTER;
    *Frames = 0;
    TPulseLock Lock(*FStream->Connection);
    HRESULT Hr = FStream->Fetch();
    if (FAILED(Hr)) return Hr;
    *Frames = FStream->PacketReady ? FStream->PacketFrames : 0;
    return S_OK;
  }

  HRESULT GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                    uint64_t* QpcPosition) override {
    if (!Data || !Frames || !Flags) return E_POINTER;
    *Data = nullptr;
    *Frames = 0;
    *Flags = 0;
    TPulseLock Lock(*FStream->Connection);
    TPulseStream& S = *FStream;
    if (S.PacketOut) return AUDCLNT_E_OUT_OF_ORDER;
    HRESULT Hr = S.Fetch();
    if (FAILED(Hr)) return Hr;
    if (!S.PacketReady) return AUDCLNT_S_BUFFER_EMPTY;
    *Data = S.Packet.data();
    *Frames = S.PacketFrames;
    *Flags = S.PacketSilent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
    if (DevicePosition) *DevicePosition = S.Position;
    if (QpcPosition)
      *QpcPosition = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() / 100);
    S.PacketOut = true;
    return S_OK;
  }

  HRESULT ReleaseBuffer(uint32_t FramesRead) override {
    TPulseLock Lock(*FStream->Connection);
    TPulseStream& S = *FStream;
    if (!S.PacketOut) return AUDCLNT_E_OUT_OF_ORDER;
    if (FramesRead != 0 && FramesRead != S.PacketFrames) return E_INVALIDARG;
    S.PacketOut = false;
    if (FramesRead == 0) return S_OK;  // the same packet comes back next time
    S.Position += FramesRead;
    S.PacketReady = false;
    return S_OK;
  }

private:
  std::shared_ptr<TPulseStream> FStream;
};

// Hands out one buffer of the stream's size and forgets what is written into
// it: the stream is never started, so nothing would ever be played anyway.
class TPulseRenderClient : public IAudioRenderClient {
public:
  explicit TPulseRenderClient(std::shared_ptr<TPulseStream> Stream) : FStream(std::move(Stream)) {}

  HRESULT GetBuffer(uint32_t FramesRequested, uint8_t** Data) override {
    if (!Data) return E_POINTER;
    *Data = nullptr;
    if (FOut) return AUDCLNT_E_OUT_OF_ORDER;
    TPulseLock Lock(*FStream->Connection);
    if (!FStream->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (FramesRequested > FStream->BufferFrames - FQueued) return AUDCLNT_E_BUFFER_TOO_LARGE;
    // Left uninitialised on purpose: the pages are only touched if written.
    if (!FBuffer) FBuffer.reset(new uint8_t[FStream->BufferFrames * FStream->FrameBytes + 1]);
    *Data = FBuffer.get();
    FRequested = FramesRequested;
    FOut = true;
    return S_OK;
  }

  HRESULT ReleaseBuffer(uint32_t FramesWritten, uint32_t) override {
    if (!FOut) return AUDCLNT_E_OUT_OF_ORDER;
    if (FramesWritten > FRequested) return E_INVALIDARG;
    FOut = false;
    FQueued += FramesWritten;
    return S_OK;
  }

private:
  std::shared_ptr<TPulseStream> FStream;
  std::unique_ptr<uint8_t[]> FBuffer;
  uint32_t FRequested = 0;
  uint32_t FQueued = 0;
  bool FOut = false;
};

class TPulseAudioClient : public IAudioClient {
public:
  TPulseAudioClient(std::shared_ptr<TPulseConnection> Connection, const TPulseEndpointInfo& Info)
      : FConnection(std::move(Connection)), FInfo(Info) {}

  HRESULT GetMixFormat(WAVEFORMATEX** Format) override {
    if (!Format) return E_POINTER;
    *Format = MakeFloatMixFormat(FInfo.Spec, FInfo.Map);
    return *Format ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT Initialize(uint32_t ShareMode, uint32_t StreamFlags, REFERENCE_TIME BufferDuration, REFERENCE_TIME,
                     const WAVEFORMATEX* Format, const GUID*) override {
    if (FStream) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (!Format) return E_POINTER;
    if (ShareMode != AUDCLNT_SHAREMODE_SHARED) return E_INVALIDARG;
    bool Loopback = (StreamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    if (Loopback && !FInfo.Render) return E_INVALIDARG;  // only an output has something to loop back
    pa_sample_spec Spec{};
    if (!SpecFromFormat(*Format, Spec)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    pa_channel_map Map = FInfo.Map;
    if (Map.channels != Spec.channels || !pa_channel_map_valid(&Map))
      pa_channel_map_init_extend(&Map, Spec.channels, PA_CHANNEL_MAP_DEFAULT);

    REFERENCE_TIME Duration = BufferDuration > 0 ? BufferDuration : DefaultBufferDuration;
    pa_usec_t DurationUsec = static_cast<pa_usec_t>(Duration / 10);
    bool Record = !FInfo.Render || Loopback;
    const std::string& Target = FInfo.Render && Loopback ? FInfo.MonitorSource : FInfo.Name;

    TPulseLock Lock(*FConnection);
    pa_context* Context = FConnection->Connect();
    if (!Context) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    std::string StreamName = (Record ? "Capture of " : "Silent render on ") + FInfo.Name;
    pa_stream* Raw = pa_stream_new(Context, StreamName.c_str(), &Spec, &Map);
    if (!Raw) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    auto Stream = std::make_shared<TPulseStream>(FConnection, Raw);
    Stream->Record = Record;
    Stream->FrameBytes = pa_frame_size(&Spec);
    Stream->BufferFrames = static_cast<uint32_t>(static_cast<uint64_t>(Duration) * Spec.rate / 10000000);
    pa_stream_set_state_callback(Raw, StreamStateCallback, FConnection.get());

    pa_buffer_attr Attr;
    Attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(DurationUsec, &Spec));
    Attr.prebuf = static_cast<uint32_t>(-1);
    Attr.minreq = static_cast<uint32_t>(-1);
    // An endpoint that went away must fail its stream, not move it elsewhere.
    int Connected;
    if (Record) {
      Attr.tlength = static_cast<uint32_t>(-1);
      Attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FragmentUsec, &Spec));
      Connected = pa_stream_connect_record(
          Raw, Target.c_str(), &Attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE));
    } else {
      Attr.tlength = Attr.maxlength;
      Attr.fragsize = static_cast<uint32_t>(-1);
      Connected = pa_stream_connect_playback(
          Raw, Target.c_str(), &Attr, static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE),
          nullptr, nullptr);
    }
    if (Connected < 0) return AUDCLNT_E_DEVICE_INVALIDATED;
    FConnection->Wait([Raw] { return pa_stream_get_state(Raw) != PA_STREAM_CREATING; },
                      TPulseConnection::OperationTimeout);
    if (!Stream->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
    FStream = std::move(Stream);
    return S_OK;
  }

  HRESULT GetBufferSize(uint32_t* Frames) override {
    if (!Frames) return E_POINTER;
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    *Frames = FStream->BufferFrames;
    return S_OK;
  }

  HRESULT GetService(std::shared_ptr<IAudioCaptureClient>& Service) override {
    Service.reset();
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    if (!FStream->Record) return E_NOINTERFACE;
    Service = std::make_shared<TPulseCaptureClient>(FStream);
    return S_OK;
  }

  HRESULT GetService(std::shared_ptr<IAudioRenderClient>& Service) override {
    Service.reset();
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    if (FStream->Record) return E_NOINTERFACE;
    Service = std::make_shared<TPulseRenderClient>(FStream);
    return S_OK;
  }

  HRESULT Start() override {
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    TPulseLock Lock(*FConnection);
    if (FStream->Running) return AUDCLNT_E_NOT_STOPPED;
    HRESULT Hr = Cork(false);
    if (SUCCEEDED(Hr)) FStream->Running = true;
    return Hr;
  }

  HRESULT Stop() override {
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    TPulseLock Lock(*FConnection);
    if (!FStream->Running) return S_FALSE;
    FStream->Running = false;
    return Cork(true);
  }

private:
  std::shared_ptr<TPulseConnection> FConnection;
  TPulseEndpointInfo FInfo;
  std::shared_ptr<TPulseStream> FStream;

  // Lock held.
  HRESULT Cork(bool Corked) {
    if (!FStream->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
    TStreamSuccess S{FConnection.get()};
    pa_operation* Op = pa_stream_cork(FStream->Stream, Corked ? 1 : 0, StreamSuccessCallback, &S);
    return FConnection->Complete(Op, TPulseConnection::OperationTimeout) && S.Ok ? S_OK
                                                                                 : AUDCLNT_E_DEVICE_INVALIDATED;
  }
};

}  // namespace

WAVEFORMATEX* MakeFloatMixFormat(const pa_sample_spec& Spec, const pa_channel_map& Map) {
  auto* X = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
  if (!X) return nullptr;
  std::memset(X, 0, sizeof(*X));
  X->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  X->Format.nChannels = Spec.channels;
  X->Format.nSamplesPerSec = Spec.rate;
  X->Format.wBitsPerSample = 32;
  X->Format.nBlockAlign = static_cast<uint16_t>(4 * Spec.channels);
  X->Format.nAvgBytesPerSec = X->Format.nBlockAlign * Spec.rate;
  X->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  X->wValidBitsPerSample = 32;
  X->dwChannelMask = ChannelMask(Map, Spec.channels);
  std::memcpy(X->SubFormat, FloatSubFormat, 16);
  return &X->Format;
}

std::shared_ptr<IAudioClient> MakePulseAudioClient(std::shared_ptr<TPulseConnection> Connection,
                                                   const TPulseEndpointInfo& Info) {
  return std::make_shared<TPulseAudioClient>(std::move(Connection), Info);
}
