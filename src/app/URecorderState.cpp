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
  O.RecordEnabled = S == ssIdle && In.CheckedCount > 0;
  O.RecordVisible = S != ssRecording && B;
  O.StopRecordVisible = S == ssRecording && B;
  O.PlayEnabled = S == ssIdle && In.ResultCount > 0;
  O.PlayVisible = S != ssPlaying && B;
  O.StopPlayVisible = S == ssPlaying && B;
  O.RadiosEnabled = In.CheckedCount > 1;
  O.SelectSingleFile = In.CheckedCount == 1;
  // Only while idle: the merge and the encoder serve the window while they
  // work, and a convert started then would run inside the running one.
  O.ConvertEnabled = S == ssIdle && In.ResultCount > 0 && EndsWithWavIgnoringCase(In.FirstResult);
  O.RecordingLabelVisible = S == ssRecording;
  O.TimeLineVisible = S == ssIdle || S == ssPlaying;
  O.DevicesEnabled = S != ssRecording;
  O.ConvertingLabelVisible = S == ssConverting;
  O.TotalingLabelVisible = S == ssTotaling;
  return O;
}
