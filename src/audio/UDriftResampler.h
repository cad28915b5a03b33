// The last stage before a recording's file when the file follows a clock
// other than its endpoint's: 16-bit PCM in and out, in the same format, with
// every input frame placed at the output position it is told (Map). Between
// two given points the input is stretched evenly, so a device that runs 100
// parts per million fast comes out at the machine's rate; a point given
// twice for one input frame with a later output leaves a gap of silence there
// (frames the device lost without counting them); EndAt makes the output
// exactly that long. Output is made only as far as the map is known, so what
// has not been placed yet waits here (as 16-bit frames of at most two
// channels, the smallest form the audio takes on its way).
//
// The interpolation is a Kaiser-windowed sinc of 32 taps, read from a table
// of 512 phases with linear interpolation between them: a ratio that moves
// changes nothing but the spacing of the read positions, so there is no
// click, and a sine stays a clean sine. Measured (the tests): up to 15 kHz
// the signal to noise and distortion ratio is that of 16-bit rounding alone
// (88 dB for a tone at -6 dBFS), at 18 kHz 68 dB. The cost is bench
// bench_drift_resampler's: about 130 vector operations per stereo frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UAudioConverter.h"

class TDriftResampler : public IWritable {
public:
  // A new file: forgets the map, the input and the output count. Format is
  // the 16-bit PCM of the input and the output.
  void Reset(const WAVEFORMATEX& Format, IWritable* Next);
  // Keeps everything but the link to what follows (the chain is rebuilt).
  void Relink(IWritable* Next) { FNext = Next; }

  // Input frame In (counted from the first frame written since Reset,
  // fractional) lands at output position Out (below 0: before the file's
  // first frame). Points come in order of In; an Out below one given before
  // is raised to it.
  void Map(double In, double Out);
  // The output ends at exactly Frames frames: cut there, or filled up with
  // silence at Finish.
  void EndAt(uint64_t Frames);

  bool Write(const void* Data, int32_t DataSize) override;
  // Makes what the map allows (past its last point, at the last point's
  // ratio) up to the end of the input or to EndAt, then finishes the next.
  bool Finish() override;

  uint64_t InputFrames() const { return FBase + FKept; }
  uint64_t OutputFrames() const { return FOut; }
  const std::string& GetLastError() const { return FLastError; }

  static constexpr int HalfTaps = 16;

private:
  struct TPoint {
    double In, Out;
  };
  // The input position of output frame K; false when the map does not reach
  // it (Finishing: it always does). Gap: K falls in silence between two
  // points of one input frame.
  bool Place(uint64_t K, bool Finishing, double& X, bool& Gap);
  double Slope(size_t From, int Direction) const;
  bool Emit(bool Finishing);
  bool Flush();
  float Sample(unsigned Channel, int64_t Frame) const;

  IWritable* FNext = nullptr;
  unsigned FChannels = 1;
  // Interleaved input from frame FBase on, starting at FHead in the vector.
  std::vector<float> FInput;
  size_t FHead = 0;
  uint64_t FBase = 0;
  uint64_t FKept = 0;
  std::vector<TPoint> FPoints;
  size_t FSeg = 0;  // the point the last output frame was placed after
  uint64_t FOut = 0;
  uint64_t FEnd = UINT64_MAX;
  bool FFailed = false;
  std::vector<int16_t> FPending;  // output not yet handed on
  std::string FLastError;
};
