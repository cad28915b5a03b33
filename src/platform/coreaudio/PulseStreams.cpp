#include "PulseStreams.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "PulseCaptureRing.h"
#include "PulseConnection.h"

namespace {

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr REFERENCE_TIME DefaultBufferDuration = 10000000;  // one second
// What the server sends at a time: the meters want about 20 updates a
// second, and every fragment wakes the server, our loop thread and the
// capture thread once.
constexpr pa_usec_t FragmentUsec = 50000;
// How often a record stream asks what the server holds back for it (see
// TPulseCaptureRing) once data flows (the first answers would catch the
// hold-back still filling up): twice a second for the first few figures,
// and again after every change of pace (the figure changes with it), then
// every two seconds, each a round trip to the server.
constexpr REFERENCE_TIME HeldBackQueryInterval = 5000000;       // 0.5 s
constexpr REFERENCE_TIME HeldBackQuerySlowInterval = 20000000;  // 2 s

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

// One server stream, shared by the audio client and its service object.
// Every field but Captured is used with the loop lock held.
struct TPulseStream {
  std::shared_ptr<TPulseConnection> Connection;
  pa_stream* Stream = nullptr;
  bool Record = true;
  bool EventCallback = false;  // initialised with AUDCLNT_STREAMFLAGS_EVENTCALLBACK
  size_t FrameBytes = 0;
  uint32_t BufferFrames = 0;
  bool Running = false;
  // Record streams: filled by the loop thread, taken by the capture thread.
  std::unique_ptr<TPulseCaptureRing> Captured;
  // The hold-back query: when the next is due (0 until data flows), the one
  // under way (cancelled if the stream goes first), and how many were asked.
  REFERENCE_TIME NextHeldBackQuery = 0;
  pa_operation* HeldBackQuery = nullptr;
  size_t HeldBackQueries = 0;
  // Fed by an output (see SetPacketPace): keeps the pace it opened with.
  bool KeepsPace = false;

  TPulseStream(std::shared_ptr<TPulseConnection> C, pa_stream* S) : Connection(std::move(C)), Stream(S) {}
  ~TPulseStream() {
    TPulseLock Lock(*Connection);
    if (HeldBackQuery) {
      pa_operation_cancel(HeldBackQuery);
      pa_operation_unref(HeldBackQuery);
    }
    pa_stream_set_state_callback(Stream, nullptr, nullptr);
    pa_stream_set_read_callback(Stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(Stream))) pa_stream_disconnect(Stream);
    pa_stream_unref(Stream);
  }
  TPulseStream(const TPulseStream&) = delete;
  TPulseStream& operator=(const TPulseStream&) = delete;

  bool Alive() const { return pa_stream_get_state(Stream) == PA_STREAM_READY; }
};

// Loop thread. A failed or ended stream (source unloaded, server gone: the
// context takes its streams down with it) fails the capture thread's next
// call; the flag is all it looks at.
void StreamStateCallback(pa_stream* Raw, void* Userdata) {
  auto* S = static_cast<TPulseStream*>(Userdata);
  if (S->Captured && !PA_STREAM_IS_GOOD(pa_stream_get_state(Raw))) S->Captured->Fail();
  S->Connection->Signal();
}

// Loop thread: what the server holds back for the stream (the source
// output's own buffering, which its latency reports leave out).
void HeldBackCallback(pa_context*, const pa_source_output_info* Info, int Eol, void* Userdata) {
  auto* S = static_cast<TPulseStream*>(Userdata);
  if (Eol == 0 && Info) {
    S->Captured->HeldBack(static_cast<REFERENCE_TIME>(Info->buffer_usec) * 10);
    return;
  }
  if (S->HeldBackQuery) {
    pa_operation_unref(S->HeldBackQuery);
    S->HeldBackQuery = nullptr;
  }
}

// Loop thread: asks again what the server holds back, now and then.
void QueryHeldBack(TPulseStream& S, pa_stream* Raw, REFERENCE_TIME Now) {
  if (S.NextHeldBackQuery == 0) {
    S.NextHeldBackQuery = Now + HeldBackQueryInterval;
    return;
  }
  if (Now < S.NextHeldBackQuery || S.HeldBackQuery) return;
  ++S.HeldBackQueries;
  S.NextHeldBackQuery = Now + (S.HeldBackQueries < 2 * TPulseCaptureRing::HeldBackSamples ? HeldBackQueryInterval
                                                                                          : HeldBackQuerySlowInterval);
  const uint32_t Index = pa_stream_get_index(Raw);
  if (Index != PA_INVALID_INDEX)
    S.HeldBackQuery = pa_context_get_source_output_info(pa_stream_get_context(Raw), Index, HeldBackCallback, &S);
}

// Loop thread: moves everything received into the stream's ring right away,
// with the moment it arrived. Each fragment is copied and dropped here,
// under the loop lock: a fragment peeked from shared memory and held
// outside it could stall the loop thread, which waits for such blocks to be
// given back when the server goes away.
void StreamReadCallback(pa_stream* Raw, size_t, void* Userdata) {
  auto* S = static_cast<TPulseStream*>(Userdata);
  const REFERENCE_TIME Arrival = SteadyClockNow();
  for (;;) {
    const void* Data = nullptr;
    size_t Bytes = 0;
    if (pa_stream_peek(Raw, &Data, &Bytes) < 0) {
      S->Captured->Fail();
      return;
    }
    if (Bytes == 0) break;  // nothing left (a null Data with bytes is a hole)
    S->Captured->Append(Data, Bytes, Arrival);
    pa_stream_drop(Raw);
  }
  QueryHeldBack(*S, Raw, Arrival);
}

class TPulseCaptureClient : public IAudioCaptureClient {
public:
  explicit TPulseCaptureClient(std::shared_ptr<TPulseStream> Stream) : FStream(std::move(Stream)) {}

  HRESULT GetNextPacketSize(uint32_t* Frames) override { return FStream->Captured->GetNextPacketSize(Frames); }

  HRESULT GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                    uint64_t* QpcPosition) override {
    return FStream->Captured->GetBuffer(Data, Frames, Flags, DevicePosition, QpcPosition);
  }

  HRESULT ReleaseBuffer(uint32_t FramesRead) override { return FStream->Captured->ReleaseBuffer(FramesRead); }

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
    if ((StreamFlags & ~(AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) != 0) return E_INVALIDARG;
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

    if (!FConnection->WaitForServer(TPulseConnection::ConnectTimeout)) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    const bool KeepsPace = Record && FConnection->Model().FedByOutput(FInfo);
    TPulseLock Lock(*FConnection);
    pa_context* Context = FConnection->Ready();
    if (!Context) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    std::string StreamName = (Record ? "Capture of " : "Silent render on ") + FInfo.Name;
    pa_stream* Raw = pa_stream_new(Context, StreamName.c_str(), &Spec, &Map);
    if (!Raw) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    auto Stream = std::make_shared<TPulseStream>(FConnection, Raw);
    Stream->Record = Record;
    Stream->KeepsPace = KeepsPace;
    Stream->EventCallback = (StreamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    Stream->FrameBytes = pa_frame_size(&Spec);
    Stream->BufferFrames = static_cast<uint32_t>(static_cast<uint64_t>(Duration) * Spec.rate / 10000000);
    if (Record) {
      uint32_t PacketFrames = static_cast<uint32_t>(pa_usec_to_bytes(FragmentUsec, &Spec) / Stream->FrameBytes);
      Stream->Captured = std::make_unique<TPulseCaptureRing>(std::max<uint32_t>(Stream->BufferFrames, 1),
                                                             std::max<uint32_t>(PacketFrames, 1),
                                                             static_cast<uint32_t>(Stream->FrameBytes), Spec.rate);
      pa_stream_set_read_callback(Raw, StreamReadCallback, Stream.get());
    }
    pa_stream_set_state_callback(Raw, StreamStateCallback, Stream.get());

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

  HRESULT SetEventHandle(std::shared_ptr<TAudioEvent> Event) override {
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    if (!FStream->EventCallback) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    if (!Event) return E_INVALIDARG;
    // A render stream is never started here, so it never has anything to tell.
    if (FStream->Captured) FStream->Captured->SetEvent(std::move(Event));
    return S_OK;
  }

  HRESULT Start() override {
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    TPulseLock Lock(*FConnection);
    if (FStream->Running) return AUDCLNT_E_NOT_STOPPED;
    HRESULT Hr = Uncork();
    if (SUCCEEDED(Hr)) FStream->Running = true;
    return Hr;
  }

  // Not waited for either: the server applies it when it gets to it, and
  // the packets already gathered come at the new pace from then on. What the
  // server holds back changes with the pace: it is asked twice a second
  // again for a while.
  // A stream fed by an output refuses (E_NOTIMPL, a fixed pace): what the
  // output plays reaches its monitor as far ahead as it renders, and every
  // pace asked of the monitor (this stream's and any other's) changes that,
  // by tens to hundreds of milliseconds and at moments of the server's own
  // choosing, which no model of the stream's clock could tell from a loss.
  HRESULT SetPacketPace(REFERENCE_TIME Duration) override {
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    if (!FStream->Record || FStream->KeepsPace) return E_NOTIMPL;
    if (Duration <= 0) return E_INVALIDARG;
    TPulseLock Lock(*FConnection);
    if (!FStream->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
    const pa_buffer_attr* Now = pa_stream_get_buffer_attr(FStream->Stream);
    if (!Now) return AUDCLNT_E_DEVICE_INVALIDATED;
    pa_buffer_attr Attr = *Now;
    // Never more than the server keeps for the stream (the ring's size).
    const pa_sample_spec* Spec = pa_stream_get_sample_spec(FStream->Stream);
    Attr.fragsize = std::min<uint32_t>(static_cast<uint32_t>(pa_usec_to_bytes(pa_usec_t(Duration / 10), Spec)),
                                       Attr.maxlength / 2);
    Attr.fragsize -= Attr.fragsize % static_cast<uint32_t>(FStream->FrameBytes);
    if (Attr.fragsize != Now->fragsize) {
      pa_operation* Op = pa_stream_set_buffer_attr(FStream->Stream, &Attr, nullptr, nullptr);
      if (!Op) return AUDCLNT_E_DEVICE_INVALIDATED;
      pa_operation_unref(Op);
      FStream->HeldBackQueries = 0;
    }
    return S_OK;
  }

  // Not waited for: a capture thread stops its stream only on its way out,
  // and a server that stalls must not hold up the thread (and the window
  // that waits for it to end).
  HRESULT Stop() override {
    if (!FStream) return AUDCLNT_E_NOT_INITIALIZED;
    TPulseLock Lock(*FConnection);
    if (!FStream->Running) return S_FALSE;
    FStream->Running = false;
    if (!FStream->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
    pa_operation* Op = pa_stream_cork(FStream->Stream, 1, nullptr, nullptr);
    if (!Op) return AUDCLNT_E_DEVICE_INVALIDATED;
    pa_operation_unref(Op);
    return S_OK;
  }

private:
  std::shared_ptr<TPulseConnection> FConnection;
  TPulseEndpointInfo FInfo;
  std::shared_ptr<TPulseStream> FStream;

  // Lock held.
  HRESULT Uncork() {
    if (!FStream->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
    TStreamSuccess S{FConnection.get()};
    pa_operation* Op = pa_stream_cork(FStream->Stream, 0, StreamSuccessCallback, &S);
    return FConnection->Complete(Op, TPulseConnection::OperationTimeout) && S.Ok ? S_OK
                                                                                 : AUDCLNT_E_DEVICE_INVALIDATED;
  }
};

}  // namespace

WAVEFORMATEX* MakeFloatMixFormat(const pa_sample_spec& Spec, const pa_channel_map& Map) {
  auto* X = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
  if (!X) return nullptr;
  std::memset(X, 0, sizeof(*X));
  X->Format = FloatRecord(Spec.rate, Spec.channels);
  X->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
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
