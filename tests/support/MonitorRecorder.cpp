/*
 * Records a PulseAudio source as 16-bit stereo into FSamples. The constructor creates and connects
 * a record stream under the shared connection's lock and waits until it is ready. ReadCallback
 * then appends each delivered fragment under FLock, while Frames, Samples, WaitFrames and Clear
 * read or reset that buffer under the same mutex. Heard finds the first sound in the left channel
 * and cuts a stretch of seconds from there, which Sounds judges by tone energy.
 */
#include "MonitorRecorder.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "PulseConnection.h"
#include "SignalAnalysis.h"

TMonitorRecorder::TMonitorRecorder(const std::string& Source) : FConnection(TPulseConnection::Instance()) {
  if (!FConnection || !FConnection->WaitForServer(std::chrono::seconds(5)))
    throw std::runtime_error("TMonitorRecorder: no sound server");
  TPulseLock Lock(*FConnection);
  pa_context* Context = FConnection->Ready();
  if (!Context) throw std::runtime_error("TMonitorRecorder: no sound server");
  const pa_sample_spec Spec{PA_SAMPLE_S16LE, Rate, 2};
  FStream = pa_stream_new(Context, "Test monitor recording", &Spec, nullptr);
  if (!FStream) throw std::runtime_error("TMonitorRecorder: no stream");
  pa_stream_set_read_callback(FStream, ReadCallback, this);
  pa_buffer_attr Attr;
  // -1 leaves these sizes to the server. fragsize asks for 10 ms fragments: 441 frames of 4 bytes,
  // 1764 bytes.
  Attr.maxlength = static_cast<uint32_t>(-1);
  Attr.tlength = Attr.prebuf = Attr.minreq = static_cast<uint32_t>(-1);
  Attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &Spec));
  // Fails on any of three cases: the connect call is refused, the stream is still being created
  // after 5 s, or it settled in a state other than ready.
  if (pa_stream_connect_record(FStream, Source.c_str(), &Attr, PA_STREAM_ADJUST_LATENCY) < 0 ||
      !FConnection->Wait([this] { return pa_stream_get_state(FStream) != PA_STREAM_CREATING; },
                         std::chrono::seconds(5)) ||
      pa_stream_get_state(FStream) != PA_STREAM_READY) {
    // The callback is cleared before the unref, so that nothing calls into the object whose
    // constructor is throwing.
    pa_stream_set_read_callback(FStream, nullptr, nullptr);
    pa_stream_unref(FStream);
    throw std::runtime_error("TMonitorRecorder: cannot record " + Source);
  }
}

TMonitorRecorder::~TMonitorRecorder() {
  TPulseLock Lock(*FConnection);
  pa_stream_set_read_callback(FStream, nullptr, nullptr);
  // Only a stream that is creating or ready is disconnected.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) pa_stream_disconnect(FStream);
  pa_stream_unref(FStream);
}

void TMonitorRecorder::ReadCallback(pa_stream* S, size_t, void* Userdata) {
  auto* Self = static_cast<TMonitorRecorder*>(Userdata);
  for (;;) {
    const void* Data = nullptr;
    size_t Bytes = 0;
    // A peek error or an empty buffer ends the loop until the next callback.
    if (pa_stream_peek(S, &Data, &Bytes) < 0 || Bytes == 0) return;
    {
      std::lock_guard<std::mutex> Guard(Self->FLock);
      const size_t N = Bytes / sizeof(int16_t);
      // Null data with a nonzero size marks a hole in the stream, recorded as that many silent
      // samples.
      if (Data)
        Self->FSamples.insert(Self->FSamples.end(), static_cast<const int16_t*>(Data),
                              static_cast<const int16_t*>(Data) + N);
      else
        Self->FSamples.insert(Self->FSamples.end(), N, int16_t{0});
    }
    // Each peeked fragment must be dropped before the next peek can move on.
    pa_stream_drop(S);
  }
}

uint64_t TMonitorRecorder::Frames() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FSamples.size() / 2;
}

std::vector<int16_t> TMonitorRecorder::Samples() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FSamples;
}

bool TMonitorRecorder::WaitFrames(uint64_t Count) const {
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms, with no signal from the callback.
  while (Frames() < Count) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void TMonitorRecorder::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  FSamples.clear();
}

std::vector<double> TMonitorRecorder::Heard(double From, double To) const {
  const auto L = sig::Channel(Samples(), 2, 0);
  const size_t First = sig::FirstAbove(L, 500);
  auto At = [&](double Seconds) {
    const double Frames = Seconds * Rate;
    // Offsets beyond the recorded sound clamp to the end. With 44100 samples and the first sound
    // at 1000, At(0.5) is 23050 and At(1e9) is 44100.
    return Frames >= double(L.size() - First) ? L.size() : First + static_cast<size_t>(Frames);
  };
  return std::vector<double>(L.begin() + static_cast<ptrdiff_t>(At(From)), L.begin() + static_cast<ptrdiff_t>(At(To)));
}

bool TMonitorRecorder::Sounds(const std::vector<double>& X, double Freq) {
  // Needs more than 4410 samples (0.1 s), and energy at Freq above 100 times the energy at 700 Hz
  // plus 1000.
  return X.size() > 4410 && sig::ToneEnergy(X, Freq, Rate) > 100 * sig::ToneEnergy(X, 700, Rate) + 1000;
}
