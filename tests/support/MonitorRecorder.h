// Records what a sink of the test's sound server plays (its monitor source)
// as 16-bit stereo at 44100 Hz, on the process's own connection, for as long
// as the object lives. Frames() and Samples() may be read at any time.
//
//   TMonitorRecorder Rec(Server.DefaultSink() + ".monitor");
//   ASSERT_TRUE(Rec.WaitFrames(4410));   // the monitor delivers
//   Rec.Clear();
//   ... play ...
//   EXPECT_TRUE(TMonitorRecorder::Sounds(Rec.Heard(0.1, 0.8), 440));
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pa_stream;
class TPulseConnection;

class TMonitorRecorder {
public:
  static constexpr uint32_t Rate = 44100;

  // Raises std::runtime_error when the stream cannot be opened.
  explicit TMonitorRecorder(const std::string& Source);
  ~TMonitorRecorder();
  TMonitorRecorder(const TMonitorRecorder&) = delete;
  TMonitorRecorder& operator=(const TMonitorRecorder&) = delete;

  uint64_t Frames() const;
  std::vector<int16_t> Samples() const;  // interleaved left, right
  // Waits (at most 10 s) until the recording holds Count frames.
  bool WaitFrames(uint64_t Count) const;
  // Forgets what was recorded so far.
  void Clear();

  // The left channel, seconds From to To after its first sound (the first
  // sample above a quiet level); empty while there was no sound.
  std::vector<double> Heard(double From = 0, double To = 1e9) const;
  // Whether X holds a clear tone of Freq: far above a frequency nobody plays.
  static bool Sounds(const std::vector<double>& X, double Freq);

private:
  std::shared_ptr<TPulseConnection> FConnection;
  pa_stream* FStream = nullptr;
  mutable std::mutex FLock;
  std::vector<int16_t> FSamples;
  static void ReadCallback(pa_stream* S, size_t Bytes, void* Userdata);
};
