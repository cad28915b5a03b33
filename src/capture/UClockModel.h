// The clock of one capture stream, as seen from the machine's.
//
// A stream hands out its frames with device positions (frames since it
// started, lost ones included) and, for each packet, an instant on the audio
// clock no earlier than the one its first frame was captured at: the back
// end's estimate, which delivery delays only ever make later (on the sound
// server: the moment the fragment arrived, less what the server says it held
// back; on the simulated back end: its own device clock plus any jitter it
// is told to add). The model turns these observations into a map from every
// position to its capture instant that follows the device's rate against the
// machine's clock, so that the files of one recording line up for hours even
// when their endpoints sit on different sound cards.
//
// How: each observation gives a residual, its instant less where a device at
// exactly its nominal rate would have put that position. The lowest residual
// of every half second is kept (the observation that waited least), and the
// line through the lower convex hull of those minima that sits highest at
// their mean position (the edge of the hull above the mean) is the model:
// its slope is the device's rate error, its height the instants. This is the
// best line that no observation contradicts, so delays that come and go do
// not move it; over a window of a minute, jitter of a tenth of a millisecond
// in the fastest deliveries puts the slope within a few parts per million.
// For the first ten seconds (SlopeSpan) the slope stays nominal and only the
// height follows the lowest point of the last two seconds: a slope taken
// over a short span would carry its error far.
// The error of an instant is about the spread of those fastest deliveries
// (measured on the sound server: 0.05 ms at 50 ms fragments, 0.4 ms at half
// a second), plus the slope's error times half the window while the window
// is still short.
//
// Jumps. An observation more than StepTolerance away from the line starts a
// candidate jump, which the observations of the next ConfirmSpan (and at
// least ConfirmCount of them) confirm only if every one of them agrees. Later instants that last are frames the
// device or the server lost without counting them: a step, the map moves on
// by that much from the position where it began (TakeSteps), and the file
// gets silence of its length. Earlier ones that last cannot be a loss: what
// the back end measures changed (it held back less than it said), and the
// model recalibrates its observations to the line instead. A jump that does
// not last (a delivery held up, then a burst) changes nothing.
//
// Paces: the caller may change what the back end measures (on the sound
// server, a monitor's data comes earlier at long fragments). The pace the
// stream opened with is the reference; observations made at another pace
// are set against the line (SetPace): over CalibrateSpan the lowest of them
// is compared with where the line stands, and only a difference beyond
// StepTolerance counts (it is taken off what comes at that pace; one within
// it is the jitter of fewer, longer fragments, and the fit takes them as
// they are). Back at the reference pace the reference holds again. The line
// runs on at its rate meanwhile, and what comes while the server changes
// pace is left out.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "CoreAudio.h"

// Frames lost without being counted: from Position on, instants are later
// by Delta (100 ns units).
struct TClockStep {
  uint64_t Position = 0;
  double Delta = 0.0;
};

class TClockModel {
public:
  explicit TClockModel(uint32_t NominalRate);

  uint32_t NominalRate() const { return FRate; }

  // Position was captured no later than Instant.
  void Observe(uint64_t Position, REFERENCE_TIME Instant);
  // The pace changes (Reference: back to the one the stream opened with).
  // Observations before From are left out (the server is changing over).
  void SetPace(bool Reference, REFERENCE_TIME From);

  // True once the observations span ReadySpan: the instants can be relied on.
  bool Ready() const { return FReady; }
  // True once they span SettleSpan and the rate has been fitted to them:
  // known well enough to run on through a recalibration, during which the
  // line goes on at that rate unchecked.
  bool Settled() const;
  // False before the first observation.
  bool HasObservations() const { return FHasOrigin; }

  // The capture instant of a position (100 ns, fractional). Positions from
  // before a step map by the line they had then.
  double InstantOf(double Position) const;
  // The position captured at Instant, fractional.
  double PositionAt(double Instant) const;
  // The device's rate against the machine's clock, in frames per second,
  // and its departure from the nominal rate in parts per million.
  double Rate() const;
  double Ppm() const;

  // Positions below this are placed for good: a candidate loss begins here
  // (UINT64_MAX when there is none).
  uint64_t ConfirmedUntil() const;
  // Hands over the steps confirmed since the last call, oldest first.
  std::vector<TClockStep> TakeSteps();

  // Tuning, in 100 ns units.
  static constexpr REFERENCE_TIME BucketSpan = 5000000;      // 0.5 s: one minimum each
  static constexpr REFERENCE_TIME WindowSpan = 600000000;    // 60 s of minima in the fit
  static constexpr REFERENCE_TIME ReadySpan = 20000000;      // 2 s
  // A rate fitted over this span is off by no more than about the spread
  // of the fastest deliveries over it: 30 ppm for a millisecond of spread
  // (a loaded machine), 0.3 ms over a recalibration.
  static constexpr REFERENCE_TIME SettleSpan = 300000000;    // 30 s
  static constexpr REFERENCE_TIME StepTolerance = 20000;     // 2 ms
  static constexpr REFERENCE_TIME ConfirmSpan = 30000000;    // 3 s
  // Observations, at the least: the slow pace gives two a second, and fewer
  // could all be late by chance.
  static constexpr size_t ConfirmCount = 20;
  static constexpr REFERENCE_TIME CalibrateSpan = 100000000; // 10 s
  static constexpr size_t CalibrateCount = 20;               // observations, at the least
  // Observations over less than this give no slope: nominal at first, the
  // one from before after a step.
  static constexpr REFERENCE_TIME SlopeSpan = 100000000;     // 10 s
  // Beyond this the rate is not believed (a stalled source is not a clock).
  static constexpr double MaxPpm = 5000.0;

private:
  struct TPoint {
    double P;  // position less the origin's
    double R;  // residual, 100 ns
    REFERENCE_TIME At;
  };
  struct TSegment {
    double From;  // first position, less the origin's
    double A, B;  // residual = A + B * position
  };
  struct TCandidate {
    bool Active = false;
    bool Late = false;
    double From = 0.0;
    double Min = 0.0;
    REFERENCE_TIME Since = 0;
    size_t Count = 0;
    TPoint Lowest{};
  };

  double Line(const TSegment& S, double P) const { return S.A + S.B * P; }
  const TSegment& SegmentOf(double P) const;
  void AddPoint(const TPoint& Point);
  void Fit();

  const uint32_t FRate;
  const double FUnitsPerFrame;
  bool FHasOrigin = false;
  uint64_t FOriginPosition = 0;
  REFERENCE_TIME FOriginInstant = 0;
  REFERENCE_TIME FFirstAt = 0, FLastAt = 0;  // of the observations taken into the fit
  bool FReady = false;
  bool FSlopeInherited = false;  // the current segment runs on the slope of the one before
  double FCalibration = 0.0;     // added to every residual: of the pace the stream runs at
  double FReferenceCalibration = 0.0;  // of the reference pace
  bool FReferencePace = true;
  REFERENCE_TIME FSkipUntil = 0;  // observations before are left out
  std::vector<TSegment> FSegments;  // oldest first; never empty once there is an origin
  std::deque<TPoint> FMinima;       // of the current segment, closed buckets
  bool FOpen = false;               // a bucket is being filled
  TPoint FBucket{};                 // its lowest point so far
  REFERENCE_TIME FBucketStart = 0;
  TCandidate FCandidate;
  // Recalibration: from when, and the lowest deviation seen since.
  bool FCalibrating = false;
  REFERENCE_TIME FCalibrateSince = 0;
  size_t FCalibrateCount = 0;
  double FCalibrateMin = 0.0;
  std::vector<TClockStep> FSteps;
};
