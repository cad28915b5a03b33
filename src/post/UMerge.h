// Mixing the per-device recordings of one take into one WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UWindowServices.h"

// Bytes of one input read per mixing cycle: one second of mono or half a
// second of stereo 16-bit audio at 44100 Hz.
constexpr int32_t MergeBlockSize = 88200;

// The first of FileName, base_001, base_002, ... (same folder and extension)
// that names nothing on disk. A name already ending in "_" and three digits
// continues its own series: talk_007.wav gives talk_008.wav. Empty for an
// empty name.
std::string GetUniqueFileName(const std::string& FileName);

// Mixes the WAV files Files (16-bit samples) into a new file OutFileName:
// as many channels as the widest input (narrower inputs are widened by
// repeating samples), the first input's sample rate, as long as the longest
// input, each sample the sum of the inputs' samples clipped to 16 bits.
// Returns OutFileName once the merged file is complete, then (with
// DeleteSources) deletes the inputs. Returns empty, touching no file, when
// there is nothing to merge or when an input cannot be opened or the output
// cannot be created (the user is told through Window). Any other failure
// raises "UMain.@94-177@: ..." and deletes nothing.
std::string MergeWavFiles(const std::vector<std::string>& Files, const std::string& OutFileName,
                          bool DeleteSources, IWindowServices& Window);
