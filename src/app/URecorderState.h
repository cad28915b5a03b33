// The window's recorder state and the availability of its controls in each
// state, kept apart from the widgets so the rules can be read in one place.
#pragma once

#include <cstdint>
#include <string>

enum TRecorderState : uint8_t {
  ssIdle = 0,
  ssRecording = 1,
  ssPlaying = 2,
  ssTotaling = 3,    // merging the per-device files
  ssConverting = 4,  // converting to MP3
};

const char* RecorderStateName(TRecorderState State);

// What UpdateControls looks at.
struct TControlInputs {
  TRecorderState State = ssIdle;
  int CheckedCount = 0;     // ticked devices
  int ResultCount = 0;      // files of the latest recording
  std::string FirstResult;  // the first of them, or ""
  bool ShowButtons = true;  // outside command-line mode, or the host asked for the buttons
  bool Working = false;     // a stop or post-processing is under way: nothing new begins
  bool FirstHasPlayer = false;  // the first result file has a player (its end ends playback)
};

// What UpdateControls sets. Fields without "Visible" are availability.
struct TControlStates {
  bool RecordEnabled = false;
  bool RecordVisible = false;
  bool StopRecordVisible = false;
  bool PlayEnabled = false;
  bool PlayVisible = false;
  bool StopPlayVisible = false;
  bool RadiosEnabled = false;
  bool SelectSingleFile = false;  // force "В один файл"
  bool ConvertEnabled = false;
  bool RecordingLabelVisible = false;
  bool TimeLineVisible = false;
  bool DevicesEnabled = false;  // device panel, name box and its "..." button
  bool ConvertingLabelVisible = false;
  bool TotalingLabelVisible = false;

  bool operator==(const TControlStates&) const = default;
};

TControlStates ComputeControlStates(const TControlInputs& In);
