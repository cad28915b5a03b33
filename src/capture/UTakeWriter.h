// What goes into one recording's file: the frames of a capture stream
// between a start and a stop instant, each placed by the instant its device
// position maps to (TClockModel), through the thread's converter.
//
// A timed take begins at its start instant whatever the endpoint's rate:
// output frame k of the file is the instant start + k / 44100 s on the
// machine's clock. Every packet the take is given is written to the
// converter at once and its place in the file (its position's instant) is
// told to the converter's drift stage, which stretches the audio between two
// places evenly: the device's own rate error is taken out, and files of
// endpoints on different clocks stay aligned for as long as they run.
// Places are told only once the model has ruled out a loss before them (a
// loss shows as instants that stay late for a while): a confirmed loss is
// told as a gap, which the file gets as silence of its length. Frames the
// back end counted as lost (positions that jump) are silence of their count.
// Before the model can place anything (a stream just opened), the packets
// wait in the take. The stop instant fixes the file's length exactly: the
// take is complete once the frames up to it are in, or, when the endpoint
// delivers nothing, StopWait after it, padded with silence.
//
// A stream whose packets say nothing of when they were captured (no
// observation in three seconds of frames, or none by the stop) is placed by
// its positions alone, its first frame at the start instant: the files then
// line up no better than the streams' start-up allows, but nothing is lost.
//
// An untimed take (no start instant) writes what comes from its first packet
// on as it comes, and ends at once when told to.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "CoreAudio.h"
#include "UAudioConverter.h"
#include "UClockModel.h"

// No start or stop instant (see TRecThread).
constexpr REFERENCE_TIME NoInstant = INT64_MIN;

// At the stop, how long past the stop instant a take waits for the frames up
// to it before it pads the rest with silence.
constexpr REFERENCE_TIME StopWait = 10000000;  // 1 s

class TTakeWriter {
public:
  // Called for a write the converter refused (the file failed).
  using TWriteFailed = std::function<void()>;
  // The converter is the capture thread's, already given the stream's mix
  // format and the file's; the model is the stream's.
  TTakeWriter(TAudioConverter& Converter, const TClockModel& Model, const WAVEFORMATEX& MixFormat,
              TWriteFailed OnWriteFailed);

  // A take into the converter's current file (its name set and the file
  // created). StartAt NoInstant: untimed.
  void Begin(REFERENCE_TIME StartAt);
  // The stop. Untimed, or at NoInstant, the take is complete at once.
  void End(REFERENCE_TIME StopAt);
  // A loss the model confirmed (TClockModel::TakeSteps).
  void Step(const TClockStep& Step);
  // Nothing more goes in; the state is cleared for the next take.
  void Clear();

  bool Active() const { return FActive; }
  bool Timed() const { return FStartAt != NoInstant; }
  bool Stopping() const { return FActive && FStopKnown; }
  REFERENCE_TIME StartInstant() const { return FStartAt; }
  // Complete: the file has its frames up to the stop; the caller finishes it.
  bool Complete() const { return FComplete; }
  // Placed by positions alone: the stream gave no capture instants.
  bool Clockless() const { return FClockless; }

  // A packet of the stream at Position; Data null: silence.
  void Push(uint64_t Position, const uint8_t* Data, uint32_t Frames);
  // Tells the converter the places the model now allows; past the stop's
  // wait, completes the take with what there is.
  void Advance(REFERENCE_TIME Now);

private:
  struct THeld {
    uint64_t Position;
    std::vector<uint8_t> Data;  // empty: silence
    uint32_t Frames;
  };
  struct TPlace {
    uint64_t Input;     // converter input frame
    uint64_t Position;  // device position it holds
  };

  bool TryStart(bool Force);
  void Feed(uint64_t Position, const uint8_t* Data, uint32_t Frames);
  void WriteFrames(const uint8_t* Data, uint64_t Frames);
  double OutputOf(double Position) const;
  double StopPosition() const;
  uint64_t OutputFrames() const;  // the file's length, the stop known
  void Release(bool All);
  void Finalise();

  TAudioConverter& FConverter;
  const TClockModel& FModel;
  const uint32_t FRate, FAlign, FOutRate;
  const TWriteFailed FOnWriteFailed;

  bool FActive = false;
  REFERENCE_TIME FStartAt = NoInstant;
  bool FStopKnown = false;
  REFERENCE_TIME FStopAt = NoInstant;
  bool FComplete = false;
  bool FStarted = false;          // frames go to the converter
  bool FClockless = false;        // placed by positions from FAnchor on
  uint64_t FAnchor = 0;
  std::deque<THeld> FHeld;        // before the start
  uint64_t FHeldFrames = 0;
  uint64_t FNextPosition = 0;     // device position of the next frame fed
  uint64_t FInput = 0;            // converter input frames so far, silence included
  std::deque<TPlace> FPlaces;     // fed, not yet told
  uint64_t FToldPosition = 0;     // last position told, for the steps between
  bool FToldAny = false;
  std::vector<TClockStep> FSteps; // confirmed, not yet passed
  std::vector<uint8_t> FZeros;
};
