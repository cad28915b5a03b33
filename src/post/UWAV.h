// TWAVFile: a small reader and writer of RIFF/WAVE files, used by the merge
// on both sides: per-device recordings are opened for reading, the merged
// result is created empty and filled block by block.
//
// Reading walks the chunks (any RIFF form type, "fmt " then "data", anything
// else skipped, 8- and 16-bit samples only). Writing produces the program's
// 46-byte header (an 18-byte fmt chunk) followed by the samples.
//
// Positions and sizes are 64-bit: a three-hour stereo recording passes 2 GiB,
// and the format itself only stops at 4 GiB.
#pragma once

#include <cstdint>
#include <string>

#include "WaveFormat.h"
#include "os/UFile.h"

// Four-character code of Text: padded with blanks to four characters, its
// first four bytes read as a little-endian 32-bit value.
uint32_t StrToFourCC(const std::string& Text);

class TWAVFile {
public:
  // Opens an existing file for reading. A name that is not an existing regular
  // file, or a file that cannot be opened, gives a closed object (no error).
  // Raises "UWAV.@137-551@: TWAVFile: ..." for a file that is not a readable
  // 8- or 16-bit WAV file.
  explicit TWAVFile(const std::string& FileName);

  // Creates a new file (replacing any file of that name) and writes its
  // header as that of an empty WAV file (RIFF size 38, data size 0). A name that cannot be created gives a closed
  // object (no error): the caller checks IsOpen().
  TWAVFile(const std::string& FileName, uint16_t Channels, uint32_t SampleRate, uint16_t BitsPerSample);

  // Writes the log entry "TWAVFile Destroy" and closes the file. Does not
  // finish it: a created file that was never finished keeps the sizes of an
  // empty file (which the opening constructor reads as running to the end).
  ~TWAVFile();

  TWAVFile(const TWAVFile&) = delete;
  TWAVFile& operator=(const TWAVFile&) = delete;

  // Copies up to Count bytes of the data chunk, from Position bytes after its
  // first byte, into Buffer. Returns the number copied, 0 when there is
  // nothing to copy (closed, bad arguments, Position at or past the end), or
  // -1 when the file could not be read.
  int32_t Read(int64_t Position, int32_t Count, void* Buffer);

  // Appends Count bytes to the data chunk of a created file. Raises
  // "UWAV.@136-740@: ..." when the bytes cannot all be written.
  void Write(const void* Buffer, int32_t Count);

  // Size of the data chunk in bytes; 0 when closed. A created file reports 0
  // until Finish.
  int64_t DataSize() const;

  // Writes the final sizes into the RIFF and data headers (and the pad byte
  // after an odd-sized data chunk). Does nothing on a closed object or when
  // the file has gone.
  void Finish();

  const std::string& FileName() const { return FFileName; }
  const WAVEFORMATEX& Format() const { return FFormat; }
  bool IsOpen() const { return FFile.IsOpen(); }

private:
  struct TChunkInfo {
    uint32_t ckid = 0;
    int64_t cksize = 0;
    uint32_t fccType = 0;
    int64_t dwDataOffset = 0;  // file offset of the chunk's first content byte
    uint32_t dwFlags = 0;
  };

  void Clear();
  void Release() noexcept;
  void OpenExisting(const std::string& FileName);
  void CreateNew(const std::string& FileName, uint16_t Channels, uint32_t SampleRate, uint16_t BitsPerSample);
  bool FindChunk(int64_t& Position, int64_t FileSize, uint32_t Id, bool FindRiff, TChunkInfo& Chunk);
  void WriteAt(int64_t Offset, const void* Data, size_t Count);

  std::string FFileName;
  WAVEFORMATEX FFormat{};
  TChunkInfo FRiffChunk;
  TChunkInfo FFmtChunk;
  TChunkInfo FDataChunk;
  int64_t FWritten = 0;  // sample bytes appended to a created file
  bool FCreated = false;
  os::TFile FFile;
};
