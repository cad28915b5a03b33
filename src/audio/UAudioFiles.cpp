// Output file sinks: the RIFF/WAVE file of a recording and the raw byte file
// for a chain that ends in an encoder.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "UAudioConverter.h"
#include "os/UFile.h"
#include "os/UFileSystem.h"

namespace {

// The header that every recording carries: RIFF, an 18-byte fmt chunk, data.
constexpr int64_t HeaderSize = 46;
constexpr int64_t RiffSizeOffset = 4;
constexpr int64_t FmtBodyOffset = 20;
constexpr int64_t DataSizeOffset = 42;
// The RIFF size field is 32 bits and counts the file minus 8 bytes; keeping the
// data below this leaves room for the header and the pad byte.
constexpr uint64_t MaxDataSize = 0xFFFFFFFFull - HeaderSize;
std::atomic<uint64_t> DataLimitForTests{0};

uint64_t DataLimit() {
  const uint64_t L = DataLimitForTests.load(std::memory_order_relaxed);
  return L != 0 && L < MaxDataSize ? L : MaxDataSize;
}

bool WriteAll(std::FILE* File, const void* Data, size_t Size) {
  return std::fwrite(Data, 1, Size, File) == Size;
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
  LastError.clear();
  return !Name.empty();
}

bool TBaseAudioFile::SetFormat(const WAVEFORMATEX* Fmt) { return CopyFormat(Format, Fmt); }

// ---------------------------------------------------------------------------
// TWavAudioFile

void TWavAudioFile::SetDataLimitForTests(uint64_t Bytes) { DataLimitForTests.store(Bytes); }

TWavAudioFile::~TWavAudioFile() { Finish(); }

bool TWavAudioFile::IsOpen() const { return FFile && FFile->IsOpen(); }

bool TWavAudioFile::Open() {
  if (IsOpen()) return true;
  if (Failed()) return false;
  if (!Format || FileName.empty()) return false;  // checked before anything is created
  auto File = std::make_unique<os::TFile>();
  if (!File->Create(FileName)) {
    LastError = "Cannot create \"" + FileName + "\": " + os::LastErrorText();
    return false;
  }

  // A valid empty WAV from the start: a file cut off before its first size
  // update still opens everywhere (as empty) instead of being refused.
  uint8_t Header[HeaderSize] = {};
  std::memcpy(Header + 0, "RIFF", 4);
  PutLE32(Header + RiffSizeOffset, uint32_t(HeaderSize - 8));
  std::memcpy(Header + 8, "WAVE", 4);
  std::memcpy(Header + 12, "fmt ", 4);
  PutLE32(Header + 16, sizeof(WAVEFORMATEX));
  std::memcpy(Header + FmtBodyOffset, Format.get(), sizeof(WAVEFORMATEX));  // the base record only, never the tail
  std::memcpy(Header + 38, "data", 4);
  if (!File->WriteAt(0, Header, sizeof Header)) {
    LastError = "Cannot write \"" + FileName + "\": " + os::LastErrorText();
    // A header that could not be written makes no usable file; do not leave it
    // behind (but never unlink what is not a plain file, such as a device).
    File->Close();
    if (os::IsRegularFile(FileName)) os::RemoveFile(FileName);
    return false;
  }
  FFile = std::move(File);
  FDataSize = 0;
  FSizesAt = 0;
  return true;
}

bool TWavAudioFile::WriteSizes() {
  // Chunks are word-aligned: an odd data chunk is followed by one pad byte,
  // which the RIFF size counts and the data size does not.
  const uint64_t Pad = FDataSize & 1;
  uint8_t Riff[4], Data[4];
  PutLE32(Riff, uint32_t(uint64_t(HeaderSize) + FDataSize + Pad - 8));
  PutLE32(Data, uint32_t(FDataSize));
  const bool Ok = FFile->WriteAt(DataSizeOffset, Data, 4) && FFile->WriteAt(RiffSizeOffset, Riff, 4);
  FSizesAt = FDataSize;
  return Ok;
}

// Ends the file at its last whole frame with its sizes written, and refuses
// what comes after: bytes appended later (once space is back) would follow a
// gap, or a part of a frame, and swap the channels for the rest of the take.
bool TWavAudioFile::Fail(const std::string& Why) {
  LastError = Why;
  const uint64_t Frame = Format && Format->nBlockAlign ? Format->nBlockAlign : 1;
  FDataSize -= FDataSize % Frame;
  FFile->TruncateTo(HeaderSize + int64_t(FDataSize));  // frees what the short write left
  WriteSizes();
  FFile->Close();
  FFile.reset();
  return false;
}

bool TWavAudioFile::Write(const void* Data, int32_t DataSize) {
  if (!Data || DataSize < 0) return false;
  if (DataSize == 0) {
    Trace("TWavAudioFile.Write: DataSize = 0");
    return true;
  }
  if (Failed()) return false;
  if (!IsOpen() && !Open()) return false;

  // The WAV size fields are 32 bits: what would not fit ends the file at the
  // last whole frame below the limit instead of wrapping the sizes.
  const uint64_t Limit = DataLimit();
  uint64_t Bytes = uint64_t(DataSize);
  bool AtLimit = false;
  if (FDataSize + Bytes > Limit) {
    const uint64_t Frame = Format->nBlockAlign ? Format->nBlockAlign : 1;
    Bytes = Limit > FDataSize ? (Limit - FDataSize) / Frame * Frame : 0;
    AtLimit = true;
  }
  if (Bytes > 0) {
    if (!FFile->WriteAt(HeaderSize + int64_t(FDataSize), Data, size_t(Bytes)))
      return Fail("Cannot write \"" + FileName + "\": " + os::LastErrorText());
    FDataSize += Bytes;
  }
  if (AtLimit) return Fail("\"" + FileName + "\" reached the size limit of a WAV file");
  // About once a second of audio, so that a file cut off by a crash still
  // says how much it holds.
  const uint64_t Second = Format->nAvgBytesPerSec ? Format->nAvgBytesPerSec : 176400;
  if (FDataSize - FSizesAt >= Second) WriteSizes();
  return true;
}

bool TWavAudioFile::Finish() {
  Trace("TWavAudioFile.Finish");
  if (!IsOpen()) return false;
  // A write refused earlier was already reported by its Write; what Finish
  // reports is whether completing the file worked.
  bool Ok = true;
  if (FDataSize & 1) {
    const uint8_t Pad = 0;
    Ok = FFile->WriteAt(HeaderSize + int64_t(FDataSize), &Pad, 1);
  }
  Ok = WriteSizes() && Ok;
  FFile->Close();
  FFile.reset();
  FDataSize = 0;
  return Ok;
}

// ---------------------------------------------------------------------------
// TMp3AudioFile

TMp3AudioFile::~TMp3AudioFile() {
  if (FStream) std::fclose(FStream);
}

bool TMp3AudioFile::Open() {
  if (FStream) return true;
  if (Failed()) return false;
  FStream = CreateUnbuffered(FileName);
  if (!FStream && !FileName.empty()) LastError = "Cannot create \"" + FileName + "\": " + os::LastErrorText();
  return FStream != nullptr;
}

bool TMp3AudioFile::Write(const void* Data, int32_t DataSize) {
  if (!Data || DataSize < 0) return false;
  if (DataSize == 0) {
    Trace("TMp3AudioFile.Write: DataSize = 0");
    return true;
  }
  if (!Open()) return false;
  if (WriteAll(FStream, Data, size_t(DataSize))) return true;
  LastError = "Cannot write \"" + FileName + "\": " + os::LastErrorText();
  return false;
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
