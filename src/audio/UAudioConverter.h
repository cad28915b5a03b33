// The converter unit: the wave format record and its copies, the chain of
// converter stages, the output file sinks and the audio converter that builds
// the chain. Nothing here raises errors: every operation returns a Boolean and
// a failing element leaves its text in LastError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Acm.h"
#include "UMemoryBuffer.h"
#include "WaveFormat.h"
#include "os/UFile.h"

// ---------------------------------------------------------------------------
// Format descriptor

// An owned copy of a format record: a heap block of exactly WaveFormatSize bytes.
struct TFormatFree {
  void operator()(WAVEFORMATEX* P) const { std::free(P); }
};
using TFormatBlock = std::unique_ptr<WAVEFORMATEX, TFormatFree>;

// 0 for no record, else 18 + cbSize.
int WaveFormatSize(const WAVEFORMATEX* Fmt);
// Tag 3 or 0xFFFE with 32 bits; the extensible SubFormat is not examined.
bool IsFloatFormat(const WAVEFORMATEX* Fmt);
// Size < 1: false, Block untouched. Otherwise the block is replaced by a new,
// uninitialised one of Size bytes.
bool ReallocFormat(TFormatBlock& Block, int Size);
// Clears the 18-byte base and fills a PCM record; nothing for no Fmt.
void FillPcmFormat(uint32_t SampleRate, uint16_t Channels, uint16_t BitsPerSample, WAVEFORMATEX* Fmt);
// Copies Src (tail included) into Holder; false and Holder unchanged for no Src.
bool CopyFormat(TFormatBlock& Holder, const WAVEFORMATEX* Src);
// Byte-wise equality over WaveFormatSize, tail included.
bool FormatsEqual(const WAVEFORMATEX* A, const WAVEFORMATEX* B);
// The 18-byte 16-bit PCM derivative: tag 1, min(2, channels), same rate, 16 bits.
WAVEFORMATEX Pcm16Derivative(const WAVEFORMATEX& Fmt);

// ---------------------------------------------------------------------------
// Trace: the unit's trace procedure. It does nothing with the text; tests may
// observe it through a hook (one process-wide hook, set before any thread runs).
using TTraceHook = void (*)(const std::string& Text);
void Trace(const std::string& Text);
void SetTraceHook(TTraceHook Hook);

// ---------------------------------------------------------------------------
// Stages

class IWritable {
public:
  virtual ~IWritable() = default;
  virtual bool Write(const void* Data, int32_t DataSize) = 0;
  virtual bool Finish() = 0;
};

class TBaseAudioConverter : public IWritable {
public:
  TBaseAudioConverter() = default;
  ~TBaseAudioConverter() override = default;  // frees the formats; neither finishes nor touches Next
  TBaseAudioConverter(const TBaseAudioConverter&) = delete;
  TBaseAudioConverter& operator=(const TBaseAudioConverter&) = delete;

  virtual bool SetInFormat(const WAVEFORMATEX* Fmt);
  virtual bool SetOutFormat(const WAVEFORMATEX* Fmt);
  bool Finish() override;
  bool Write(const void* Data, int32_t DataSize) override = 0;
  virtual const char* ClassName() const = 0;

  TFormatBlock InFormat;
  TFormatBlock OutFormat;
  IWritable* Next = nullptr;  // never owned
  std::string LastError;
};

class TFloatToPcmConverter : public TBaseAudioConverter {
public:
  bool SetInFormat(const WAVEFORMATEX* Fmt) override;
  bool SetOutFormat(const WAVEFORMATEX* Fmt) override;  // always false: output follows input
  bool Write(const void* Data, int32_t DataSize) override;
  const char* ClassName() const override { return "TFloatToPcmConverter"; }
};

// The conversion rule of the float stage for one sample: x * 32767.0 in
// double, rounded to nearest with halves to even, clipped to 16 bits.
// NaN gives 0, +inf 32767, -inf -32768.
int16_t FloatToPcm16(float X);
// Converts Frames frames of interleaved float (InChannels per frame) to
// interleaved 16-bit keeping the first OutChannels channels. Same results as
// FloatToPcm16 sample by sample; vectorised where the machine allows.
void ConvertFloatToPcm16(const float* In, int InChannels, int16_t* Out, int OutChannels, int Frames);

// Maps an ACM result code to its message; true (and Text empty) for 0.
bool CheckAcmResult(MMRESULT Code, std::string& Text);

class TAcmConverter : public TBaseAudioConverter {
public:
  TAcmConverter();
  ~TAcmConverter() override;  // Finish, then free the pipe and buffers
  bool Write(const void* Data, int32_t DataSize) override;
  bool Finish() override;
  bool Convert(bool Flush);
  const char* ClassName() const override { return "TAcmConverter"; }

  // The frames of silence that converting between these two 16-bit PCM
  // formats puts ahead of the signal, in output frames (0 when the rates are
  // the same, or for other formats): constant for a pair of formats.
  static uint32_t LeadInFrames(const WAVEFORMATEX& In, const WAVEFORMATEX& Out);

  // Exposed for tests and diagnostics.
  const TPipe& GetPipe() const { return Pipe; }
  uint32_t GetSrcSize() const { return SrcSize; }
  uint32_t GetDstSize() const { return DstSize; }
  bool IsOpen() const { return Stream != nullptr; }

private:
  bool SetupStream();

  TPipe Pipe{65536};
  HACMSTREAM Stream = nullptr;
  ACMSTREAMHEADER Header{};
  uint32_t SrcSize = 0;
  uint32_t DstSize = 0;
  std::unique_ptr<uint8_t[]> SrcBuffer;
  std::unique_ptr<uint8_t[]> DstBuffer;
  bool FirstBlock = true;
  bool PcmToPcm = false;
};

// ---------------------------------------------------------------------------
// Output file sinks

class TBaseAudioFile : public IWritable {
public:
  TBaseAudioFile() = default;
  ~TBaseAudioFile() override = default;
  TBaseAudioFile(const TBaseAudioFile&) = delete;
  TBaseAudioFile& operator=(const TBaseAudioFile&) = delete;

  bool SetFileName(const std::string& Name);  // finishes a file in progress first
  bool SetFormat(const WAVEFORMATEX* Fmt);
  const std::string& GetFileName() const { return FileName; }
  const WAVEFORMATEX* GetFormat() const { return Format.get(); }

  // Creates the file now rather than at the first bytes, so that a file that
  // cannot be created is known at once and a recording of no audio still
  // leaves its (empty) file. True when the file is open afterwards.
  virtual bool Open() = 0;
  // Why the file failed ("Cannot create ...", "Cannot write ..."), empty
  // while it has not. A failed file takes nothing more until SetFileName.
  const std::string& GetLastError() const { return LastError; }
  bool Failed() const { return !LastError.empty(); }

protected:
  std::string FileName;
  TFormatBlock Format;
  std::string LastError;
};

// RIFF/WAVE sink: 46-byte header with an 18-byte fmt chunk.
//
// The file is a valid empty WAV from its creation (RIFF size 38, data size
// 0). While it grows its RIFF and data sizes are brought up to date after
// about every second of audio (two positioned writes, no flush to disk), so
// that a file whose program dies still opens with all but the last second.
// A write that fails (a full disk) or would pass the format's 4 GiB limit
// ends the file there: cut back to its last whole frame, its sizes written,
// closed; the sink then refuses further bytes, and GetLastError says why.
class TWavAudioFile : public TBaseAudioFile {
public:
  ~TWavAudioFile() override;
  bool Open() override;
  bool Write(const void* Data, int32_t DataSize) override;
  bool Finish() override;
  bool IsOpen() const;

  // Lowers the number of sample bytes a file may hold below the format's own
  // limit (just under 4 GiB), process-wide, for tests of what happens at the
  // limit; 0 restores the format's.
  static void SetDataLimitForTests(uint64_t Bytes);

private:
  bool Fail(const std::string& Why);
  bool WriteSizes();
  std::unique_ptr<os::TFile> FFile;
  uint64_t FDataSize = 0;     // sample bytes in the open file
  uint64_t FSizesAt = 0;      // FDataSize when the size fields were last written
};

// Writes the bytes it receives unchanged (for a chain ending in an encoder).
class TMp3AudioFile : public TBaseAudioFile {
public:
  ~TMp3AudioFile() override;
  bool Open() override;
  bool Write(const void* Data, int32_t DataSize) override;
  bool Finish() override;

private:
  std::FILE* FStream = nullptr;
};

// By the extension after the last "/" (any letter case): ".wav" or ".mp3";
// nullptr otherwise or for an empty name.
std::unique_ptr<TBaseAudioFile> CreateAudioFile(const std::string& FileName);

// ---------------------------------------------------------------------------
// The audio converter: builds and owns the chain from the input format to the file.

// Leaves out the first bytes that pass and hands on the rest: what sits
// between the chain and the file when a rate converter puts silence ahead.
class TLeadTrim : public IWritable {
public:
  void Reset(uint64_t Bytes, IWritable* Next) {
    FSkip = Bytes;
    FNext = Next;
  }
  bool Write(const void* Data, int32_t DataSize) override;
  bool Finish() override { return FNext ? FNext->Finish() : true; }

private:
  uint64_t FSkip = 0;
  IWritable* FNext = nullptr;
};

class TDriftResampler;

class TAudioConverter : public IWritable {
public:
  TAudioConverter();
  ~TAudioConverter() override;
  TAudioConverter(const TAudioConverter&) = delete;
  TAudioConverter& operator=(const TAudioConverter&) = delete;

  bool SetInFormat(const WAVEFORMATEX* Fmt);
  bool SetOutFormat(const WAVEFORMATEX* Fmt);
  bool SetOutFileName(const std::string& Name);
  std::string GetOutFileName() const;
  // Creates the output file now (see TBaseAudioFile::Open); false without a
  // sink or when it cannot be created.
  bool OpenOutFile();
  // Why the output file failed, empty while it has not (or there is none);
  // after Finish, why the file just finished failed, until the next name.
  std::string GetOutFileError() const;
  bool Write(const void* Data, int32_t DataSize) override;
  bool Finish() override;

  const std::string& GetLastError() const { return LastError; }
  const std::vector<std::unique_ptr<TBaseAudioConverter>>& GetConverters() const { return Converters; }
  // Output frames the chain leaves out at the start of every file: what its
  // rate converter puts ahead of the signal, so that file position 0 is the
  // first input frame whatever the rates. Known once the chain is built.
  uint32_t GetLeadInFrames() const { return LeadIn; }

  // Ours, for files that follow a clock other than the input's (a capture
  // placed by its capture instants): with On, a 16-bit PCM output passes a
  // TDriftResampler last, and where each input frame lands in the file is
  // what MapInput says rather than what the rates alone give. The map and
  // the end start afresh with every file name.
  void FollowClock(bool On);
  bool FollowsClock() const { return Follow; }
  // Input frame InFrame (of the input format, counted from the first one
  // written to the current file) lands at output frame OutFrame.
  void MapInput(double InFrame, double OutFrame);
  // The file ends at exactly Frames output frames.
  void EndOutputAt(uint64_t Frames);
  // Output frames made so far (following a clock), for tests and diagnostics.
  uint64_t GetOutputFrames() const;

private:
  void Reset();
  void ClearConverters();
  bool BuildChain();

  TFormatBlock InFormat;
  TFormatBlock OutFormat;
  std::unique_ptr<TBaseAudioFile> OutFile;
  IWritable* First = nullptr;
  std::vector<std::unique_ptr<TBaseAudioConverter>> Converters;
  std::string LastError;
  bool NeedsRebuild = false;
  uint32_t LeadIn = 0;
  TLeadTrim Trim;
  bool Follow = false;
  std::unique_ptr<TDriftResampler> Drift;
  std::string FinishedFileError;
};
