// An MP3 file read as 16-bit stereo frames at the file's own rate, with its
// exact length and sample-exact seeking: what a player needs of it. Over
// libmpg123 (gapless: the encoder's padding is not counted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct mpg123_handle_struct;

class TMp3FileReader {
public:
  // Opens the file and takes its length from the encoder's tag (LAME's Info
  // frame), reading only the head of the file; a file without that tag is
  // scanned through. Raises std::runtime_error with the decoder's reason
  // when it cannot be opened or holds no MPEG audio.
  explicit TMp3FileReader(const std::string& FileName);
  ~TMp3FileReader();
  TMp3FileReader(const TMp3FileReader&) = delete;
  TMp3FileReader& operator=(const TMp3FileReader&) = delete;

  uint32_t Rate() const { return FRate; }
  uint64_t Frames() const { return FFrames; }

  // The next Read starts at Frame; false when the decoder cannot get there.
  bool Seek(uint64_t Frame);
  // Up to Count frames (interleaved left, right) into Out; fewer only at the
  // end of the file or when it cannot be read further.
  size_t Read(int16_t* Out, size_t Count);

private:
  mpg123_handle_struct* FHandle = nullptr;
  uint32_t FRate = 0;
  uint64_t FFrames = 0;
};
