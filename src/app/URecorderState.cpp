#include "URecorderState.h"

#include <cctype>

const char* RecorderStateName(TRecorderState State) {
  switch (State) {
    case ssIdle: return "ssIdle";
    case ssRecording: return "ssRecording";
    case ssPlaying: return "ssPlaying";
    case ssTotaling: return "ssTotaling";
    case ssConverting: return "ssConverting";
  }
  return "?";
}

namespace {

bool EndsWithWavIgnoringCase(const std::string& Name) {
  // The extension is what follows the last full stop of the name part.
  auto Dot = Name.rfind('.');
  auto Slash = Name.rfind('/');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return false;
  std::string Ext = Name.substr(Dot);
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Ext == ".wav";
}

}  // namespace

TControlStates ComputeControlStates(const TControlInputs& In) {
  const TRecorderState S = In.State;
  const bool B = In.ShowButtons;
  TControlStates O;
  // What begins something waits for the end of a stop or of post-processing,
  // which serve the window and the host while they work (the state is idle
  // at a stop's end, while its warning is open, and between a merge and an
  // encoding). Playing needs the player of the first file: only its end
  // ends playback (a command-line stop makes no players).
  const bool Free = S == ssIdle && !In.Working;
  O.RecordEnabled = Free && In.CheckedCount > 0;
  O.RecordVisible = S != ssRecording && B;
  O.StopRecordVisible = S == ssRecording && B;
  O.PlayEnabled = Free && In.ResultCount > 0 && In.FirstHasPlayer;
  O.PlayVisible = S != ssPlaying && B;
  O.StopPlayVisible = S == ssPlaying && B;
  O.RadiosEnabled = In.CheckedCount > 1;
  O.SelectSingleFile = In.CheckedCount == 1;
  O.ConvertEnabled = Free && In.ResultCount > 0 && EndsWithWavIgnoringCase(In.FirstResult);
  O.RecordingLabelVisible = S == ssRecording;
  O.TimeLineVisible = S == ssIdle || S == ssPlaying;
  O.DevicesEnabled = S != ssRecording;
  O.ConvertingLabelVisible = S == ssConverting;
  O.TotalingLabelVisible = S == ssTotaling;
  return O;
}
