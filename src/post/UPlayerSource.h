// A result file as the players hear it: 16-bit stereo frames at the output's
// rate, readable from any frame on. WAV files (8- or 16-bit PCM, any rate,
// mono or more channels: the first two are heard) through TWAVFile, MP3 files
// through the platform's decoder; a file at another rate is resampled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IPlayerSource {
public:
  virtual ~IPlayerSource() = default;
  // Length in frames at the output's rate.
  virtual uint64_t Frames() const = 0;
  // Up to Count frames (left, right interleaved) from frame At into Out; as
  // many as there are up to the length (a file that cannot be read further
  // gives silence), 0 from the length on. Reading on from where the last
  // read ended needs no seek.
  virtual size_t Read(uint64_t At, int16_t* Out, size_t Count) = 0;
};

// Opens FileName as a WAV or an MP3 file, chosen by its extension (".wav",
// ".mp3", in any case), for playing at Rate. Raises EVocatraError naming the
// file and saying why when it cannot be opened or decoded.
std::unique_ptr<IPlayerSource> OpenPlayerSource(const std::string& FileName, uint32_t Rate);
