// MPEG layer-3 to PCM 16-bit through libmpg123, fed as the bytes come. The
// output keeps the stream's rate; mono and stereo are made to match the
// destination record.
#include <mpg123.h>

#include <algorithm>
#include <mutex>

#include "AcmDriver.h"

namespace vocatra::acm {
namespace {

constexpr uint32_t AssumedBytesPerSec = 16000;  // 128 kbit/s, for a record that gives no rate

bool IsMp3(const WAVEFORMATEX& F) {
  return F.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && (F.nChannels == 1 || F.nChannels == 2) &&
         IsMpegAudioRate(F.nSamplesPerSec);
}

bool IsPcm16For(const WAVEFORMATEX& Dst, const WAVEFORMATEX& Src) {
  return Dst.wFormatTag == WAVE_FORMAT_PCM && (Dst.nChannels == 1 || Dst.nChannels == 2) &&
         Dst.wBitsPerSample == 16 && Dst.nBlockAlign == Dst.nChannels * 2 && Dst.nSamplesPerSec == Src.nSamplesPerSec;
}

class TMpg123Stream final : public TDriverStream {
public:
  TMpg123Stream(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst)
      : FRate(Dst.nSamplesPerSec),
        FChannels(Dst.nChannels),
        FBytesPerSec(Src.nAvgBytesPerSec != 0 ? Src.nAvgBytesPerSec : AssumedBytesPerSec) {}
  ~TMpg123Stream() override {
    if (FHandle != nullptr) mpg123_delete(FHandle);
  }

  bool Init() {
    static std::once_flag Once;
    std::call_once(Once, [] { mpg123_init(); });
    int Error = MPG123_OK;
    FHandle = mpg123_new(nullptr, &Error);
    if (FHandle == nullptr) return false;
    const long Flags = MPG123_QUIET | (FChannels == 1 ? MPG123_MONO_MIX : MPG123_FORCE_STEREO);
    return mpg123_param2(FHandle, MPG123_FLAGS, Flags, 0) == MPG123_OK && mpg123_format_none(FHandle) == MPG123_OK &&
           mpg123_format(FHandle, static_cast<long>(FRate), FChannels == 1 ? MPG123_MONO : MPG123_STEREO,
                         MPG123_ENC_SIGNED_16) == MPG123_OK &&
           Reopen();
  }

  MMRESULT Size(uint32_t Input, uint32_t& Output, bool FromSource) const override {
    const uint32_t Align = FChannels * 2u;
    uint64_t Bytes;
    if (FromSource) {
      // The samples that many bytes carry at the nominal rate, and one frame
      // more, since frames end where they will.
      const uint64_t Frames = (uint64_t{Input} * FRate + FBytesPerSec - 1) / FBytesPerSec + Mp3FrameSamples(FRate);
      Bytes = Frames * Align;
    } else {
      // Half the nominal bytes for that time: whatever a block of them gives,
      // frame ends and bit-rate swings included, fits, and what is left over
      // from one block drains in the next.
      const uint64_t Frames = Input / Align;
      Bytes = Frames * FBytesPerSec / FRate / 2;
    }
    return SizeAnswer(Bytes, Output);
  }

  MMRESULT Convert(TConvertCall& Call) override {
    const bool End = (Call.Flags & ACM_STREAMCONVERTF_END) != 0;
    if (((Call.Flags & ACM_STREAMCONVERTF_START) != 0 && FUsed) || ContinuesAfterEnd(Call, FEnded)) {
      if (!Reopen()) return MMSYSERR_NOMEM;
    }
    if (Call.SrcLength > 0) {
      FUsed = true;
      if (mpg123_feed(FHandle, Call.Src, Call.SrcLength) != MPG123_OK) return ACMERR_NOTPOSSIBLE;
      if (!Decode()) return ACMERR_NOTPOSSIBLE;
    }
    Call.SrcUsed = Call.SrcLength;
    FEnded = FEnded || End;
    const uint32_t Align = FChannels * 2u;
    Call.DstUsed = static_cast<uint32_t>(FQueue.Take(Call.Dst, Call.DstLength / Align * Align));
    return MMSYSERR_NOERROR;
  }

private:
  bool Reopen() {
    mpg123_close(FHandle);
    FQueue.Clear();
    FUsed = FEnded = false;
    return mpg123_open_feed(FHandle) == MPG123_OK;
  }

  // Everything the fed bytes give now.
  bool Decode() {
    const size_t Piece = size_t{Mp3FrameSamples(FRate)} * FChannels * 2 * 4;
    for (;;) {
      size_t Done = 0;
      const int R = mpg123_read(FHandle, FQueue.Reserve(Piece), Piece, &Done);
      FQueue.Commit(Done);
      if (R == MPG123_NEED_MORE || R == MPG123_DONE) return true;
      if (R != MPG123_OK && R != MPG123_NEW_FORMAT) return false;
    }
  }

  uint32_t FRate;
  uint16_t FChannels;
  uint32_t FBytesPerSec;
  mpg123_handle* FHandle = nullptr;
  TQueue<uint8_t> FQueue;  // decoded bytes not yet handed out
  bool FUsed = false;
  bool FEnded = false;
};

MMRESULT SuggestPcm16(const WAVEFORMATEX& Src, const WAVEFORMATEX& Wanted, uint32_t Flags,
                      std::vector<uint8_t>& Out) {
  if (!IsMp3(Src)) return ACMERR_NOTPOSSIBLE;
  const WAVEFORMATEX F =
      PcmRecord((Flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? Wanted.nSamplesPerSec : Src.nSamplesPerSec,
                (Flags & ACM_FORMATSUGGESTF_NCHANNELS) ? Wanted.nChannels : Src.nChannels,
                (Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? Wanted.wBitsPerSample : uint16_t(16));
  // Only 16-bit records pass, so the derived fields are those of 16-bit PCM.
  if (!IsPcm16For(F, Src)) return ACMERR_NOTPOSSIBLE;
  PutRecord(F, Out);
  return MMSYSERR_NOERROR;
}

MMRESULT OpenPcm16(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool Query,
                   std::unique_ptr<TDriverStream>& Stream) {
  if (!IsMp3(Src) || !IsPcm16For(Dst, Src)) return ACMERR_NOTPOSSIBLE;
  if (Query) return MMSYSERR_NOERROR;
  return OpenInitialised(std::make_unique<TMpg123Stream>(Src, Dst), MMSYSERR_NOMEM, Stream);
}

}  // namespace

const TDriver Mp3DecoderDriver{WAVE_FORMAT_MPEGLAYER3, WAVE_FORMAT_PCM, SuggestPcm16, OpenPcm16};

}  // namespace vocatra::acm
