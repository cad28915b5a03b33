/*
 * Turns a WAV or MP3 file into interleaved stereo 16-bit frames at a requested rate that can be
 * read from any frame. OpenPlayerSource picks a native reader by the lowercased extension, wraps
 * it in a TPlayerSource, and rethrows any failure with the file name in front. TPlayerSource reads
 * the native reader directly when the rates match. Otherwise it feeds pieces of file frames
 * through a resampler and keeps the part not yet consumed in a pending buffer. A read that starts
 * where the last one ended goes on without seeking; any other start seeks and clears the resampler
 * state.
 */
#include "UPlayerSource.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <vector>

#include "Mp3FileReader.h"
#include "Resampler.h"
#include "UTagged.h"
#include "UWAV.h"

namespace {

// A file at its own rate, as stereo 16-bit frames.
class INativeReader {
public:
  virtual ~INativeReader() = default;
  virtual uint32_t Rate() const = 0;
  virtual uint64_t Frames() const = 0;
  virtual bool Seek(uint64_t Frame) = 0;
  virtual size_t Read(int16_t* Out, size_t Count) = 0;
};

class TWavReader final : public INativeReader {
public:
  explicit TWavReader(const std::string& FileName) : FWav(FileName) {
    if (!FWav.IsOpen()) throw EVocatraError("cannot open the file");
    const WAVEFORMATEX& F = FWav.Format();
    if (F.wFormatTag != WAVE_FORMAT_PCM && F.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
      throw EVocatraError("TWAVFile: not PCM (format tag " + std::to_string(F.wFormatTag) + ")");
    // With 8 or 16 bits per sample this block-align check keeps Read's access to the first two
    // channels inside each frame.
    if (F.nChannels == 0 || F.nSamplesPerSec == 0 || F.nBlockAlign != F.nChannels * (F.wBitsPerSample / 8))
      throw EVocatraError("TWAVFile: inconsistent format record");
    FAlign = F.nBlockAlign;
    // A trailing partial frame is dropped: 10 data bytes with an align of 4 give 2 frames.
    FFrames = static_cast<uint64_t>(FWav.DataSize()) / FAlign;
  }

  uint32_t Rate() const override { return FWav.Format().nSamplesPerSec; }
  uint64_t Frames() const override { return FFrames; }
  bool Seek(uint64_t Frame) override {
    FPos = std::min(Frame, FFrames);
    return true;
  }

  size_t Read(int16_t* Out, size_t Count) override {
    const WAVEFORMATEX& F = FWav.Format();
    // Clamps the count to the frames left after FPos, so FRaw never reaches past the data; a count
    // of 0 skips the file read entirely.
    Count = static_cast<size_t>(std::min<uint64_t>(Count, FFrames - FPos));
    FRaw.resize(Count * FAlign);
    const int32_t Got = Count ? FWav.Read(static_cast<int64_t>(FPos * FAlign), static_cast<int32_t>(FRaw.size()),
                                          FRaw.data())
                              : 0;
    // A short read yields only whole frames, and FPos advances by those alone.
    const size_t Frames = Got > 0 ? static_cast<size_t>(Got) / FAlign : 0;
    const size_t Bytes = F.wBitsPerSample / 8;
    const uint8_t* P = FRaw.data();
    for (size_t I = 0; I < Frames; ++I, P += FAlign) {
      const int16_t L = Sample(P, Bytes);
      Out[2 * I] = L;
      // Mono is copied to both sides; channels after the second are ignored.
      Out[2 * I + 1] = F.nChannels > 1 ? Sample(P + Bytes, Bytes) : L;
    }
    FPos += Frames;
    return Frames;
  }

private:
  static int16_t Sample(const uint8_t* P, size_t Bytes) {
    // 8-bit WAV samples are unsigned around 128: 0 becomes -32768 and 255 becomes 32512.
    if (Bytes == 1) return static_cast<int16_t>((static_cast<int>(*P) - 128) * 256);
    return static_cast<int16_t>(static_cast<uint16_t>(P[0] | (P[1] << 8)));
  }

  TWAVFile FWav;
  size_t FAlign = 0;
  uint64_t FFrames = 0;
  uint64_t FPos = 0;
  std::vector<uint8_t> FRaw;
};

class TMp3Reader final : public INativeReader {
public:
  explicit TMp3Reader(const std::string& FileName) : FMp3(FileName) {}
  uint32_t Rate() const override { return FMp3.Rate(); }
  uint64_t Frames() const override { return FMp3.Frames(); }
  bool Seek(uint64_t Frame) override { return FMp3.Seek(Frame); }
  size_t Read(int16_t* Out, size_t Count) override { return FMp3.Read(Out, Count); }

private:
  TMp3FileReader FMp3;
};

constexpr size_t InputPiece = 1024;  // frames read from the file at a time while resampling

class TPlayerSource final : public IPlayerSource {
public:
  TPlayerSource(std::unique_ptr<INativeReader> Reader, uint32_t Rate) : FReader(std::move(Reader)) {
    const uint32_t In = FReader->Rate();
    if (In == Rate) {
      FFrames = FReader->Frames();
    } else {
      FResampler = std::make_unique<TResampler>(In, Rate, 2);
      FRatioIn = In;
      FRatioOut = Rate;
      // Length at the output rate, rounded to nearest: 100 frames at 44100 to 48000 give (4800000
      // + 22050) / 44100 = 109.
      FFrames = (FReader->Frames() * Rate + In / 2) / In;
    }
  }

  uint64_t Frames() const override { return FFrames; }

  size_t Read(uint64_t At, int16_t* Out, size_t Count) override {
    if (At >= FFrames) return 0;
    Count = static_cast<size_t>(std::min<uint64_t>(Count, FFrames - At));
    // Only a jump costs a seek; sequential reads keep the resampler's history.
    if (At != FPos) Seek(At);
    size_t Got = FResampler ? ReadResampled(Out, Count) : FReader->Read(Out, Count);
    // A file that ends before its stated length plays silence to its end,
    // so that the players that sound with it stay in step.
    if (Got < Count) std::memset(Out + 2 * Got, 0, (Count - Got) * 2 * sizeof(int16_t));
    // FPos counts the padded silence as well, so the next sequential read skips the seek.
    FPos = At + Count;
    return Count;
  }

private:
  void Seek(uint64_t At) {
    if (FResampler) {
      // Maps an output frame back to a file frame, rounding down. The resampler and the pending
      // input are cleared because they hold samples from the old position.
      FReader->Seek(At * FRatioIn / FRatioOut);
      FResampler->Clear();
      FPending.clear();
      FPendingUsed = 0;
      FInputEnded = false;
    } else {
      FReader->Seek(At);
    }
    FPos = At;
  }

  size_t ReadResampled(int16_t* Out, size_t Count) {
    size_t Got = 0;
    while (Got < Count) {
      // Refills only once every pending frame has been consumed and the file still has frames.
      if (FPendingUsed == FPending.size() / 2 && !FInputEnded) {
        FPending.resize(InputPiece * 2);
        const size_t N = FReader->Read(FPending.data(), InputPiece);
        FPending.resize(N * 2);
        FPendingUsed = 0;
        // After the file runs dry, later passes call Flush to drain what the resampler still
        // holds.
        if (N == 0) FInputEnded = true;
      }
      size_t Made;
      if (FPendingUsed < FPending.size() / 2) {
        size_t Used = 0;
        Made = FResampler->Process(FPending.data() + 2 * FPendingUsed, FPending.size() / 2 - FPendingUsed, Used,
                                   Out + 2 * Got, Count - Got);
        FPendingUsed += Used;
        // Stops when the resampler neither consumes nor produces, which would otherwise loop
        // forever; Read pads the rest.
        if (Made == 0 && Used == 0) break;
      } else {
        Made = FResampler->Flush(Out + 2 * Got, Count - Got);
        if (Made == 0) break;
      }
      Got += Made;
    }
    return Got;
  }

  std::unique_ptr<INativeReader> FReader;
  std::unique_ptr<TResampler> FResampler;
  uint64_t FRatioIn = 1, FRatioOut = 1;
  uint64_t FFrames = 0;
  uint64_t FPos = 0;
  std::vector<int16_t> FPending;  // file frames read and not yet resampled
  size_t FPendingUsed = 0;
  bool FInputEnded = false;
};

std::string LowerExtension(const std::string& Name) {
  const auto Dot = Name.rfind('.');
  const auto Slash = Name.find_last_of("/\\");
  // A dot before the last separator belongs to a directory, so "a.b/file" has no extension; the
  // result keeps the dot.
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  std::string Ext = Name.substr(Dot);
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Ext;
}

}  // namespace

std::unique_ptr<IPlayerSource> OpenPlayerSource(const std::string& FileName, uint32_t Rate) {
  const std::string Ext = LowerExtension(FileName);
  std::unique_ptr<INativeReader> Reader;
  try {
    if (Ext == ".wav")
      Reader = std::make_unique<TWavReader>(FileName);
    else if (Ext == ".mp3")
      Reader = std::make_unique<TMp3Reader>(FileName);
    else
      throw EVocatraError("not a WAV or MP3 file");
    return std::make_unique<TPlayerSource>(std::move(Reader), Rate);
  } catch (const std::exception& E) {
    // Every reader error is rethrown with the quoted file name in front, for example "\"x.ogg\":
    // not a WAV or MP3 file".
    throw EVocatraError("\"" + FileName + "\": " + E.what());
  }
}
