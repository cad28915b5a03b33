// MP3 encoding of finished WAV files by the LAME command-line encoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "UWindowServices.h"

class TProcess;

// Bit rates in kbit/s of the bit-rate slider's positions 0..10.
constexpr std::array<int32_t, 11> BitRates = {8, 16, 24, 32, 48, 64, 96, 128, 160, 192, 256};

// The encoder program: "lame" ("lame.exe" on Windows) in Folder (the
// program's own folder when Folder is empty), else the first executable
// "lame" on the PATH. Empty when there is none.
std::string FindEncoder(const std::string& Folder = std::string());

// Has the encoder write WavFileName as MP3 at Kbps (8..320) next to it, under
// the first free name of the series <name>.mp3, <name>_001.mp3, ... and waits
// for it. The output is resampled to 22050 Hz below 32 kbit/s, to 44100 Hz
// above 160 kbit/s, else to SampleRate. Returns the MP3 name, or empty when
// no encoder was started; a name whose file does not exist means the encoder
// failed (the user has been told). EncoderFolder: where to look for the
// encoder first (empty: the program's folder).
std::string ConvertWavToMp3(const std::string& WavFileName, int32_t Kbps, int32_t SampleRate,
                            IWindowServices& Window, const std::string& EncoderFolder = std::string());

// Returns when Process has ended, polling every 10 ms and letting the window
// handle its events every tenth poll. Returns at once for nullptr.
void WaitForProcess(TProcess* Process, IWindowServices& Window);
