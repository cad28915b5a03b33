#include "UWAV.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ULog.h"
#include "UPaths.h"
#include "UTagged.h"
#include "os/UFileSystem.h"

static_assert(std::endian::native == std::endian::little, "WAV headers are read and written as little-endian memory");

namespace {

// The largest RIFF size field: a file stops at 4 GiB + 8 bytes.
constexpr int64_t MaxRiffSize = 0xFFFFFFFFll;

uint32_t LE32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

const uint32_t RiffId = StrToFourCC("RIFF");
const uint32_t WaveId = StrToFourCC("WAVE");
const uint32_t FmtId = StrToFourCC("fmt ");
const uint32_t DataId = StrToFourCC("data");

}  // namespace

uint32_t StrToFourCC(const std::string& Text) {
  return Tagged("UWAV.@134-296@: ", [&] {
    std::string S = Text;
    S.resize(std::max<size_t>(S.size(), 4), ' ');
    return LE32(reinterpret_cast<const uint8_t*>(S.data()));
  });
}

TWAVFile::TWAVFile(const std::string& FileName) {
  Tagged("UWAV.@137-551@: ", [&] {
    try {
      OpenExisting(FileName);
    } catch (...) {
      // A constructor that fails leaves no object behind: release what was
      // opened, as destroying it would.
      Release();
      throw;
    }
  });
}

TWAVFile::TWAVFile(const std::string& FileName, uint16_t Channels, uint32_t SampleRate, uint16_t BitsPerSample) {
  Tagged("UWAV.@138-723@: ", [&] {
    try {
      CreateNew(FileName, Channels, SampleRate, BitsPerSample);
    } catch (...) {
      // A header that did not reach the disk leaves a file no program can
      // open: it goes (unless the name is not a plain file, such as a device).
      const bool Made = FFile.IsOpen();
      Release();
      if (Made && os::IsRegularFile(FileName)) os::RemoveFile(FileName);
      throw;
    }
  });
}

TWAVFile::~TWAVFile() {
  try {
    Tagged("UWAV.@139-411@: ", [&] { Release(); });
  } catch (...) {
    // A destructor has nowhere to send an error.
  }
}

void TWAVFile::Release() noexcept {
  try {
    Log().Write("TWAVFile Destroy");
  } catch (...) {
    // The log is a diagnostic; closing the file matters more.
  }
  FFile.Close();
}

void TWAVFile::Clear() {
  Tagged("UWAV.@144-112@: ", [&] {
    FFile.Close();
    FFormat = WAVEFORMATEX{};
    FRiffChunk = TChunkInfo{};
    FFmtChunk = TChunkInfo{};
    FDataChunk = TChunkInfo{};
    FWritten = 0;
    FCreated = false;
  });
}

// Searches the chunks from Position to the end of the file, stepping over
// every chunk that is not the one asked for (and over the pad byte after an
// odd-sized chunk). On success Chunk describes the chunk and Position is at
// its first content byte (after the form type for a RIFF chunk). A header cut
// short by the end of the file ends the search.
bool TWAVFile::FindChunk(int64_t& Position, int64_t FileSize, uint32_t Id, bool FindRiff, TChunkInfo& Chunk) {
  while (Position >= 0 && Position + 8 <= FileSize) {
    uint8_t Header[12];
    size_t HeaderSize = FindRiff ? 12 : 8;
    if (Position + static_cast<int64_t>(HeaderSize) > FileSize) return false;
    if (FFile.ReadAt(Position, Header, HeaderSize) != static_cast<int64_t>(HeaderSize)) return false;
    uint32_t CkId = LE32(Header);
    int64_t CkSize = LE32(Header + 4);
    if (CkId == Id) {
      Chunk.ckid = CkId;
      Chunk.cksize = CkSize;
      Chunk.dwDataOffset = Position + 8;
      Chunk.fccType = FindRiff ? LE32(Header + 8) : 0;
      Position += static_cast<int64_t>(HeaderSize);
      return true;
    }
    Position += 8 + CkSize + (CkSize & 1);
  }
  return false;
}

void TWAVFile::OpenExisting(const std::string& FileName) {
  Clear();
  if (!FileExists(FileName)) {
    FFileName.clear();
    return;
  }
  FFileName = FileName;
  // Opened for reading only: nothing is ever written to an input.
  if (!FFile.OpenRead(FileName)) return;

  const int64_t FileSize = FFile.Size();
  if (FileSize < 0) throw EVocatraError("TWAVFile: cannot read \"" + FileName + "\"");

  int64_t Position = 0;
  if (!FindChunk(Position, FileSize, RiffId, true, FRiffChunk)) throw EVocatraError("TWAVFile: RIFF not found");
  // The search for "fmt " and "data" runs to the end of the file, not to the
  // end of the RIFF chunk, so an unfinished recording opens.
  if (!FindChunk(Position, FileSize, FmtId, false, FFmtChunk)) throw EVocatraError("TWAVFile: FMT not found");

  const int64_t FmtBytes = std::min<int64_t>({FFmtChunk.cksize, int64_t(sizeof(WAVEFORMATEX)),
                                              FileSize - FFmtChunk.dwDataOffset});
  if (FmtBytes < 16) throw EVocatraError("TWAVFile: FMT chunk too short");
  if (FFile.ReadAt(FFmtChunk.dwDataOffset, &FFormat, static_cast<size_t>(FmtBytes)) != FmtBytes)
    throw EVocatraError("TWAVFile: FMT chunk cannot be read");
  Position = FFmtChunk.dwDataOffset + FFmtChunk.cksize + (FFmtChunk.cksize & 1);

  if (FFormat.wBitsPerSample != 8 && FFormat.wBitsPerSample != 16)
    throw EVocatraError("TWAVFile.Create: Invalid BitsPerSample");

  if (!FindChunk(Position, FileSize, DataId, false, FDataChunk)) throw EVocatraError("TWAVFile: DATA not found");

  // The samples are what the file really holds: a size field that promises
  // more (a recording cut short) is cut to the bytes present, and an
  // unfinished recording whose sizes were never brought up to date runs to
  // the end of the file. Such a file says it is empty: its data size is 0 and
  // its RIFF chunk ends with the data header (or, written by older versions,
  // both sizes are 0), while samples follow.
  const int64_t Present = FileSize - FDataChunk.dwDataOffset;
  const int64_t RiffEnd = FRiffChunk.dwDataOffset + FRiffChunk.cksize;
  const bool NeverSized =
      FDataChunk.cksize == 0 && (FRiffChunk.cksize == 0 || RiffEnd == FDataChunk.dwDataOffset);
  if (NeverSized) FDataChunk.cksize = Present;
  FDataChunk.cksize = std::min(FDataChunk.cksize, Present);
}

void TWAVFile::CreateNew(const std::string& FileName, uint16_t Channels, uint32_t SampleRate,
                         uint16_t BitsPerSample) {
  Clear();
  FFileName = FileName;
  if (!FFile.Create(FileName)) return;

  FFormat.wFormatTag = WAVE_FORMAT_PCM;
  FFormat.nChannels = Channels;
  FFormat.nSamplesPerSec = SampleRate;
  FFormat.nBlockAlign = static_cast<uint16_t>(Channels * ((BitsPerSample + 7) / 8));
  FFormat.nAvgBytesPerSec = FFormat.nBlockAlign * SampleRate;
  FFormat.wBitsPerSample = BitsPerSample;
  FFormat.cbSize = 0;

  // RIFF header, fmt chunk (18 bytes), data header: a valid empty WAV until
  // Finish writes the sizes, so that a file left unfinished still opens.
  uint8_t Header[46] = {};
  PutLE32(Header + 0, RiffId);
  PutLE32(Header + 4, sizeof Header - 8);
  PutLE32(Header + 8, WaveId);
  PutLE32(Header + 12, FmtId);
  PutLE32(Header + 16, sizeof(WAVEFORMATEX));
  std::memcpy(Header + 20, &FFormat, sizeof(WAVEFORMATEX));
  PutLE32(Header + 38, DataId);
  WriteAt(0, Header, sizeof Header);

  FRiffChunk = {RiffId, int64_t(sizeof Header - 8), WaveId, 8, 0};
  FFmtChunk = {FmtId, int64_t(sizeof(WAVEFORMATEX)), 0, 20, 0};
  FDataChunk = {DataId, 0, 0, 46, 0};
  FCreated = true;
}

void TWAVFile::WriteAt(int64_t Offset, const void* Data, size_t Count) {
  if (!FFile.WriteAt(Offset, Data, Count))
    throw EVocatraError("TWAVFile: cannot write \"" + FFileName + "\": " + os::LastErrorText());
}

int32_t TWAVFile::Read(int64_t Position, int32_t Count, void* Buffer) {
  return Tagged("UWAV.@140-542@: ", [&]() -> int32_t {
    if (!FFile.IsOpen() || Position < 0 || Count <= 0 || !Buffer) return 0;
    const int64_t Size = DataSize();
    if (Position >= Size) return 0;
    const int64_t N = std::min<int64_t>(Count, Size - Position);
    return static_cast<int32_t>(FFile.ReadAt(FDataChunk.dwDataOffset + Position, Buffer, static_cast<size_t>(N)));
  });
}

void TWAVFile::Write(const void* Buffer, int32_t Count) {
  Tagged("UWAV.@136-740@: ", [&] {
    if (!Buffer || Count <= 0 || !FFile.IsOpen()) return;
    // The size fields are 32-bit: refuse what Finish could not describe
    // rather than write a file whose sizes wrap around.
    const int64_t End = FDataChunk.dwDataOffset + FWritten + Count;
    if (End + (End & 1) - 8 > MaxRiffSize) throw EVocatraError("TWAVFile: WAV file would pass 4 GiB");
    FDataChunk.dwFlags = 1;  // dirty: Finish writes its size
    WriteAt(FDataChunk.dwDataOffset + FWritten, Buffer, static_cast<size_t>(Count));
    FWritten += Count;
  });
}

int64_t TWAVFile::DataSize() const { return FFile.IsOpen() ? FDataChunk.cksize : 0; }

void TWAVFile::Finish() {
  Tagged("UWAV.@145-471@: ", [&] {
    if (!FFile.IsOpen() || FFileName.empty() || !FileExists(FFileName)) return;
    // Only a created file has sizes to write; an opened input is left as it is.
    if (!FCreated) return;
    int64_t End = FDataChunk.dwDataOffset + FWritten;
    if (FWritten & 1) {
      const uint8_t Pad = 0;
      WriteAt(End, &Pad, 1);
      ++End;
    }
    uint8_t Size[4];
    PutLE32(Size, static_cast<uint32_t>(FWritten));
    WriteAt(FDataChunk.dwDataOffset - 4, Size, 4);
    PutLE32(Size, static_cast<uint32_t>(End - 8));
    WriteAt(4, Size, 4);
    FDataChunk.cksize = FWritten;
    FDataChunk.dwFlags = 0;
  });
}
