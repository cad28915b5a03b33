// Output file sinks: the RIFF/WAVE file of a recording and the raw byte file
// for a chain that ends in an encoder.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "UAudioConverter.h"
#include "os/UFile.h"
#include "os/UFileSystem.h"

namespace {

// The header that every recording carries: RIFF, an 18-byte fmt chunk, data.
constexpr long HeaderSize = 46;
constexpr long RiffSizeOffset = 4;
constexpr long FmtBodyOffset = 20;
constexpr long DataSizeOffset = 42;
// The RIFF size field is 32 bits and counts the file minus 8 bytes; keeping the
// data below this leaves room for the header and the pad byte.
constexpr uint64_t MaxDataSize = 0xFFFFFFFFull - HeaderSize;

bool WriteAll(std::FILE* File, const void* Data, size_t Size) {
  return std::fwrite(Data, 1, Size, File) == Size;
}

bool WriteLE32At(std::FILE* File, long Offset, uint32_t V) {
  uint8_t Bytes[4];
  PutLE32(Bytes, V);
  return std::fseek(File, Offset, SEEK_SET) == 0 && WriteAll(File, Bytes, sizeof Bytes);
}

// Unbuffered, so that a failing write (full disk) is seen by the Write that made it.
std::FILE* CreateUnbuffered(const std::string& FileName) {
  if (FileName.empty()) return nullptr;
  return os::CreateUnbufferedStream(FileName);  // not inherited by the encoder
}

}  // namespace

// ---------------------------------------------------------------------------
// TBaseAudioFile

bool TBaseAudioFile::SetFileName(const std::string& Name) {
  Finish();  // a file in progress is completed under its old name
  FileName = Name;
  return !Name.empty();
}

bool TBaseAudioFile::SetFormat(const WAVEFORMATEX* Fmt) { return CopyFormat(Format, Fmt); }

// ---------------------------------------------------------------------------
// TWavAudioFile

TWavAudioFile::~TWavAudioFile() { Finish(); }

bool TWavAudioFile::Open() {
  if (!Format) return false;  // checked before anything is created
  std::FILE* File = CreateUnbuffered(FileName);
  if (!File) return false;

  // The size fields stay 0 until Finish knows them.
  uint8_t Header[HeaderSize] = {};
  std::memcpy(Header + 0, "RIFF", 4);
  std::memcpy(Header + 8, "WAVE", 4);
  std::memcpy(Header + 12, "fmt ", 4);
  PutLE32(Header + 16, sizeof(WAVEFORMATEX));
  std::memcpy(Header + FmtBodyOffset, Format.get(), sizeof(WAVEFORMATEX));  // the base record only, never the tail
  std::memcpy(Header + 38, "data", 4);
  if (!WriteAll(File, Header, sizeof Header)) {
    // A header that could not be written makes no usable file; do not leave it
    // behind (but never unlink what is not a plain file, such as a device).
    const bool Regular = os::StreamIsRegularFile(File);
    std::fclose(File);
    if (Regular) os::RemoveFile(FileName);
    return false;
  }
  FHandle = File;
  FDataSize = 0;
  return true;
}

bool TWavAudioFile::Write(const void* Data, int32_t DataSize) {
  if (!Data || DataSize < 0) return false;
  if (DataSize == 0) {
    Trace("TWavAudioFile.Write: DataSize = 0");
    return true;
  }
  // The WAV size fields are 32 bits: refuse what would not fit instead of wrapping.
  if (FDataSize + uint64_t(DataSize) > MaxDataSize) return false;
  if (!FHandle && !Open()) return false;
  const size_t Written = std::fwrite(Data, 1, size_t(DataSize), FHandle);
  FDataSize += Written;  // the sizes written at Finish describe what is really in the file
  return Written == size_t(DataSize);
}

bool TWavAudioFile::Finish() {
  Trace("TWavAudioFile.Finish");
  if (!FHandle) return false;
  std::FILE* File = FHandle;
  FHandle = nullptr;

  // A write refused earlier was already reported by its Write; what Finish
  // reports is whether completing the file worked.
  std::clearerr(File);
  bool Ok = true;
  const bool Odd = (FDataSize & 1) != 0;
  if (Odd) {
    // Chunks are word-aligned: an odd data chunk is followed by one pad byte,
    // which the RIFF size counts and the data size does not.
    const uint8_t Pad = 0;
    Ok = std::fseek(File, 0, SEEK_END) == 0 && WriteAll(File, &Pad, 1);
  }
  const uint64_t RiffSize = uint64_t(HeaderSize) + FDataSize + (Odd ? 1 : 0) - 8;
  Ok = WriteLE32At(File, DataSizeOffset, uint32_t(FDataSize)) && Ok;
  Ok = WriteLE32At(File, RiffSizeOffset, uint32_t(RiffSize)) && Ok;
  Ok = std::fflush(File) == 0 && Ok;
  Ok = std::fclose(File) == 0 && Ok;
  FDataSize = 0;
  return Ok;
}

// ---------------------------------------------------------------------------
// TMp3AudioFile

TMp3AudioFile::~TMp3AudioFile() {
  if (FStream) std::fclose(FStream);
}

bool TMp3AudioFile::Write(const void* Data, int32_t DataSize) {
  if (!Data || DataSize < 0) return false;
  if (DataSize == 0) {
    Trace("TMp3AudioFile.Write: DataSize = 0");
    return true;
  }
  if (!FStream) FStream = CreateUnbuffered(FileName);
  if (!FStream) return false;
  return WriteAll(FStream, Data, size_t(DataSize));
}

bool TMp3AudioFile::Finish() {
  Trace("TMp3AudioFile.Finish");
  if (FStream) {
    std::fclose(FStream);
    FStream = nullptr;
  }
  return true;
}

// ---------------------------------------------------------------------------

std::unique_ptr<TBaseAudioFile> CreateAudioFile(const std::string& FileName) {
  if (FileName.empty()) return nullptr;
  const size_t Slash = FileName.rfind('/');
  const size_t Dot = FileName.rfind('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return nullptr;
  std::string Ext = FileName.substr(Dot);
  std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return char(std::tolower(C)); });

  std::unique_ptr<TBaseAudioFile> File;
  if (Ext == ".wav")
    File = std::make_unique<TWavAudioFile>();
  else if (Ext == ".mp3")
    File = std::make_unique<TMp3AudioFile>();
  else
    return nullptr;
  File->SetFileName(FileName);
  return File;
}
