// A streaming rate converter for interleaved 16-bit frames, for readers that
// need a rate other than their file's (the players turn every file into the
// output's rate). Over libsoxr, as the codec manager's PCM driver.
#pragma once

#include <cstddef>
#include <cstdint>

struct soxr;

class TResampler {
public:
  // Raises std::runtime_error when the library refuses the rates.
  TResampler(uint32_t InRate, uint32_t OutRate, unsigned Channels);
  ~TResampler();
  TResampler(const TResampler&) = delete;
  TResampler& operator=(const TResampler&) = delete;

  // Takes what it can of InFrames (InUsed) and gives up to OutRoom frames.
  // The output is aligned with the input: the filter's delay is held back
  // and comes out through Flush.
  size_t Process(const int16_t* In, size_t InFrames, size_t& InUsed, int16_t* Out, size_t OutRoom);
  // The input has ended: what is held back, up to OutRoom frames per call
  // (0 once all is out).
  size_t Flush(int16_t* Out, size_t OutRoom);
  // Forgets everything fed so far: the next frame in starts a new stream.
  void Clear();

private:
  soxr* FSoxr = nullptr;
};
