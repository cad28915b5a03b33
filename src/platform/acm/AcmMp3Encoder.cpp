// PCM 16-bit to MPEG layer-3 through libmp3lame, constant bit rate. The output
// is the bare frame stream (no tag frame, no ID3), so that the bytes can go
// into a file as they come and any MP3 player takes them.
#include <lame/lame.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "AcmDriver.h"

namespace vocatra::acm {
namespace {

constexpr uint32_t PaddingIso = 0;   // MPEGLAYER3 fdwFlags: padding as the standard says
constexpr uint32_t DefaultKbps = 128;
constexpr uint32_t FlushBytes = 7200;  // the most lame_encode_flush gives
// Samples by which a layer-3 decoder's synthesis filter bank delays the signal.
// With the encoder's own delay it is where the first input sample appears in
// the decoded stream; the record's codec delay says so.
constexpr int DecoderDelay = 529;

// The bit rate that the format record asks for (bytes per second; 0 for none),
// as the nearest rate that the MPEG version of the sample rate has.
int SnapKbps(uint32_t Rate, uint32_t AvgBytesPerSec) {
  static const int Mpeg1[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int Mpeg2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  const int Asked = AvgBytesPerSec == 0 ? DefaultKbps : static_cast<int>((uint64_t{AvgBytesPerSec} * 8 + 500) / 1000);
  const int* Begin = Rate >= 32000 ? std::begin(Mpeg1) : std::begin(Mpeg2);
  const int* End = Rate >= 32000 ? std::end(Mpeg1) : std::end(Mpeg2);
  int Best = *Begin;
  for (const int* K = Begin; K != End; ++K)
    if (std::abs(*K - Asked) < std::abs(Best - Asked)) Best = *K;
  return Best;
}

bool IsPcm16(const WAVEFORMATEX& F) {
  return F.wFormatTag == WAVE_FORMAT_PCM && (F.nChannels == 1 || F.nChannels == 2) && F.wBitsPerSample == 16 &&
         F.nBlockAlign == F.nChannels * 2 && IsMpegAudioRate(F.nSamplesPerSec);
}

// The encoder library fills process-wide tables when an encoder is set up, so
// encoders are made and freed one at a time.
std::mutex LameLifeLock;

void CloseLame(lame_global_flags* L) {
  std::lock_guard<std::mutex> Guard(LameLifeLock);
  lame_close(L);
}

lame_global_flags* CreateLame(uint32_t Rate, uint16_t Channels, int Kbps) {
  std::lock_guard<std::mutex> Guard(LameLifeLock);
  lame_global_flags* L = lame_init();
  if (L == nullptr) return nullptr;
  lame_set_num_channels(L, Channels);
  lame_set_in_samplerate(L, static_cast<int>(Rate));
  lame_set_out_samplerate(L, static_cast<int>(Rate));
  lame_set_mode(L, Channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(L, vbr_off);
  lame_set_brate(L, Kbps);
  lame_set_quality(L, 5);
  lame_set_bWriteVbrTag(L, 0);  // a tag frame would need a seek back into the file
  if (lame_init_params(L) < 0) {
    lame_close(L);  // under the lock already
    return nullptr;
  }
  return L;
}

MPEGLAYER3WAVEFORMAT MakeMp3Format(uint32_t Rate, uint16_t Channels, int Kbps, uint16_t CodecDelay) {
  MPEGLAYER3WAVEFORMAT M{};
  M.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  M.wfx.nChannels = Channels;
  M.wfx.nSamplesPerSec = Rate;
  M.wfx.nAvgBytesPerSec = static_cast<uint32_t>(Kbps) * 1000 / 8;
  M.wfx.nBlockAlign = 1;
  M.wfx.wBitsPerSample = 0;
  M.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  M.wID = MPEGLAYER3_ID_MPEG;
  M.fdwFlags = PaddingIso;
  M.nBlockSize = static_cast<uint16_t>(Mp3FrameSamples(Rate) / 8 * 1000 * static_cast<uint32_t>(Kbps) / Rate);
  M.nFramesPerBlock = 1;
  M.nCodecDelay = CodecDelay;
  return M;
}

class TLameStream final : public TDriverStream {
public:
  TLameStream(uint32_t Rate, uint16_t Channels, int Kbps) : FRate(Rate), FChannels(Channels), FKbps(Kbps) {}
  ~TLameStream() override {
    if (FLame != nullptr) CloseLame(FLame);
  }

  bool Init() {
    if (FLame != nullptr) CloseLame(FLame);
    FLame = CreateLame(FRate, FChannels, FKbps);
    FQueue.Clear();
    FCarry = 0;
    FUsed = FEnded = false;
    return FLame != nullptr;
  }

  MMRESULT Size(uint32_t Input, uint32_t& Output, bool FromSource) const override {
    const uint32_t Align = FChannels * 2u;
    // Worst case of one block, with room for the flush at the end of the stream.
    const uint64_t Extra = 2 * FlushBytes;
    uint64_t Bytes;
    if (FromSource) {
      const uint64_t Frames = Input / Align;
      Bytes = (Frames * 5 + 3) / 4 + Extra;
    } else {
      Bytes = Input <= Extra ? 0 : (Input - Extra) * 4 / 5 * Align;
    }
    return SizeAnswer(Bytes, Output);
  }

  MMRESULT Convert(TConvertCall& Call) override {
    const bool End = (Call.Flags & ACM_STREAMCONVERTF_END) != 0;
    if (((Call.Flags & ACM_STREAMCONVERTF_START) != 0 && FUsed) || ContinuesAfterEnd(Call, FEnded)) {
      if (!Init()) return MMSYSERR_NOMEM;
    }
    if (!Take(Call.Src, Call.SrcLength)) return ACMERR_NOTPOSSIBLE;
    Call.SrcUsed = Call.SrcLength;
    if (End && !FEnded) {
      FCarry = 0;
      const int N = lame_encode_flush(FLame, FQueue.Reserve(FlushBytes), static_cast<int>(FlushBytes));
      if (N < 0) return ACMERR_NOTPOSSIBLE;
      FQueue.Commit(static_cast<size_t>(N));
      FEnded = true;
    }
    Call.DstUsed = static_cast<uint32_t>(FQueue.Take(Call.Dst, Call.DstLength));
    return MMSYSERR_NOERROR;
  }

private:
  bool Take(const uint8_t* Src, uint32_t Length) {
    const uint32_t Align = FChannels * 2u;
    if (FCarry > 0 && Length > 0) {
      const uint32_t Need = std::min(Align - FCarry, Length);
      std::memcpy(FCarryBytes + FCarry, Src, Need);
      FCarry += Need;
      Src += Need;
      Length -= Need;
      if (FCarry < Align) return true;
      FCarry = 0;
      if (!Encode(FCarryBytes, 1)) return false;
    }
    const uint32_t Frames = Length / Align;
    if (Frames > 0 && !Encode(Src, Frames)) return false;
    FCarry = Length - Frames * Align;
    std::memcpy(FCarryBytes, Src + Frames * Align, FCarry);
    return true;
  }

  bool Encode(const uint8_t* Src, uint32_t Frames) {
    FUsed = true;
    const size_t Samples = size_t{Frames} * FChannels;
    if (FScratch.size() < Samples) FScratch.resize(Samples);
    std::memcpy(FScratch.data(), Src, Samples * 2);  // lame wants aligned samples
    const size_t Room = (size_t{Frames} * 5 + 3) / 4 + FlushBytes;
    uint8_t* Out = FQueue.Reserve(Room);
    const int N = FChannels == 1
                      ? lame_encode_buffer(FLame, FScratch.data(), FScratch.data(), static_cast<int>(Frames), Out,
                                           static_cast<int>(Room))
                      : lame_encode_buffer_interleaved(FLame, FScratch.data(), static_cast<int>(Frames), Out,
                                                       static_cast<int>(Room));
    if (N < 0) return false;
    FQueue.Commit(static_cast<size_t>(N));
    return true;
  }

  uint32_t FRate;
  uint16_t FChannels;
  int FKbps;
  lame_global_flags* FLame = nullptr;
  TQueue<uint8_t> FQueue;  // encoded bytes not yet handed out
  std::vector<short> FScratch;
  uint8_t FCarryBytes[4] = {};
  uint32_t FCarry = 0;
  bool FUsed = false;   // samples went in since the encoder was made
  bool FEnded = false;  // flushed
};

MMRESULT SuggestMp3(const WAVEFORMATEX& Src, const WAVEFORMATEX& Wanted, uint32_t Flags, std::vector<uint8_t>& Out) {
  if (!IsPcm16(Src)) return ACMERR_NOTPOSSIBLE;
  const uint16_t Channels = (Flags & ACM_FORMATSUGGESTF_NCHANNELS) ? Wanted.nChannels : Src.nChannels;
  const uint32_t Rate = (Flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? Wanted.nSamplesPerSec : Src.nSamplesPerSec;
  if (Channels != Src.nChannels || Rate != Src.nSamplesPerSec) return ACMERR_NOTPOSSIBLE;
  if ((Flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && Wanted.wBitsPerSample != 0) return ACMERR_NOTPOSSIBLE;
  const int Kbps = SnapKbps(Rate, Wanted.wFormatTag == WAVE_FORMAT_MPEGLAYER3 ? Wanted.nAvgBytesPerSec : 0);
  lame_global_flags* L = CreateLame(Rate, Channels, Kbps);
  if (L == nullptr) return MMSYSERR_NOMEM;
  const int Delay = lame_get_encoder_delay(L) + DecoderDelay;
  CloseLame(L);
  const MPEGLAYER3WAVEFORMAT M = MakeMp3Format(Rate, Channels, Kbps, static_cast<uint16_t>(Delay));
  PutRecord(M, Out);
  return MMSYSERR_NOERROR;
}

MMRESULT OpenMp3(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool Query, std::unique_ptr<TDriverStream>& Stream) {
  if (!IsPcm16(Src) || Dst.nChannels != Src.nChannels || Dst.nSamplesPerSec != Src.nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if (Query) return MMSYSERR_NOERROR;
  return OpenInitialised(
      std::make_unique<TLameStream>(Src.nSamplesPerSec, Src.nChannels, SnapKbps(Dst.nSamplesPerSec, Dst.nAvgBytesPerSec)),
      MMSYSERR_NOMEM, Stream);
}

}  // namespace

const TDriver Mp3EncoderDriver{WAVE_FORMAT_PCM, WAVE_FORMAT_MPEGLAYER3, SuggestMp3, OpenMp3};

}  // namespace vocatra::acm
