// The inside of the codec manager: what a driver offers and the small helpers
// the drivers share. Nothing here is seen by the converter stages; they use
// the calls of Acm.h alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Acm.h"

struct soxr;  // libsoxr's resampler (soxr_t)

namespace vocatra::acm {

// One call of acmStreamConvert as a driver sees it.
struct TConvertCall {
  const uint8_t* Src = nullptr;
  uint32_t SrcLength = 0;
  uint32_t SrcUsed = 0;
  uint8_t* Dst = nullptr;
  uint32_t DstLength = 0;
  uint32_t DstUsed = 0;
  uint32_t Flags = 0;  // ACM_STREAMCONVERTF_*
};

// An open conversion. Used by one thread at a time.
class TDriverStream {
public:
  virtual ~TDriverStream() = default;
  // FromSource: Input is a source byte count and Output the destination bytes it
  // gives; otherwise Input is a destination byte count and Output the source
  // bytes whose conversion fits into it.
  virtual MMRESULT Size(uint32_t Input, uint32_t& Output, bool FromSource) const = 0;
  virtual MMRESULT Convert(TConvertCall& Call) = 0;
};

struct TDriver {
  uint16_t SrcTag;
  uint16_t DstTag;
  // Fills Out with the whole suggested record (18 + cbSize bytes). Wanted is the
  // caller's destination record; Flags says which of its fields must stay.
  MMRESULT (*Suggest)(const WAVEFORMATEX& Src, const WAVEFORMATEX& Wanted, uint32_t Flags,
                      std::vector<uint8_t>& Out);
  // Checks the pair and, unless Query, opens a stream into Stream.
  MMRESULT (*Open)(const WAVEFORMATEX& Src, const WAVEFORMATEX& Dst, bool Query,
                   std::unique_ptr<TDriverStream>& Stream);
};

// A Size answer: Output = Bytes, or "not possible" when a 32-bit count cannot hold it.
inline MMRESULT SizeAnswer(uint64_t Bytes, uint32_t& Output) {
  if (Bytes > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
  Output = static_cast<uint32_t>(Bytes);
  return MMSYSERR_NOERROR;
}

// A call after the stream's END that begins a new stream: one with data, or
// one without END (a further END with no data only drains what is left).
inline bool ContinuesAfterEnd(const TConvertCall& Call, bool Ended) {
  return Ended && (Call.SrcLength > 0 || (Call.Flags & ACM_STREAMCONVERTF_END) == 0);
}

// The whole of record F as a suggestion's answer.
template <class TRecord>
void PutRecord(const TRecord& F, std::vector<uint8_t>& Out) {
  const auto* P = reinterpret_cast<const uint8_t*>(&F);
  Out.assign(P, P + sizeof F);
}

// Sets S up and makes it the open stream; when the set-up fails, returns
// InitFailure and leaves Stream alone.
template <class TStream>
MMRESULT OpenInitialised(std::unique_ptr<TStream> S, MMRESULT InitFailure, std::unique_ptr<TDriverStream>& Stream) {
  if (!S->Init()) return InitFailure;
  Stream = std::move(S);
  return MMSYSERR_NOERROR;
}

// The drivers, defined each in its own file.
extern const TDriver PcmDriver;         // PCM -> PCM, libsoxr
extern const TDriver Mp3EncoderDriver;  // PCM 16-bit -> MPEG layer-3, libmp3lame
extern const TDriver Mp3DecoderDriver;  // MPEG layer-3 -> PCM 16-bit, libmpg123
extern const TDriver Mp3CopyDriver;     // MPEG layer-3 -> the same record, bytes unchanged

// The sample rates of MPEG-1, -2 and -2.5 audio, the rates the MP3 drivers take.
inline bool IsMpegAudioRate(uint32_t Rate) {
  for (uint32_t R : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
    if (R == Rate) return true;
  return false;
}
// Samples per channel in one MPEG layer-3 frame: 1152 for MPEG-1, 576 below 32 kHz.
inline uint32_t Mp3FrameSamples(uint32_t Rate) { return Rate >= 32000 ? 1152 : 576; }

// A 16-bit interleaved resampler (high quality, no dither) of libsoxr; null
// when the library refuses the rates. Made and freed one at a time: every
// capture thread and every player makes its own, and the library's filter
// design shares tables between instances.
soxr* CreateResampler(uint32_t InRate, uint32_t OutRate, unsigned Channels);
void DeleteResampler(soxr* S);

// Frames the PCM driver had to make up with silence inside a stream, because
// the resampler held back more than the stream's leading silence covers. Stays
// 0 unless something is wrong; tests watch it.
extern std::atomic<uint64_t> PcmPaddedFrames;

// A first-in first-out queue of trivially copyable items that keeps its storage:
// reading moves a head index, and the unread items are moved to the front only
// when room is needed at the end.
template <class T>
class TQueue {
public:
  size_t Size() const { return FTail - FHead; }
  const T* Front() const { return FItems.data() + FHead; }
  void Clear() { FHead = FTail = 0; }

  // Room for Count more items at the end; Commit says how many were written.
  T* Reserve(size_t Count) {
    if (FHead > 0 && FTail + Count > FItems.size()) {
      std::memmove(FItems.data(), FItems.data() + FHead, (FTail - FHead) * sizeof(T));
      FTail -= FHead;
      FHead = 0;
    }
    if (FTail + Count > FItems.size()) FItems.resize(FTail + Count);
    return FItems.data() + FTail;
  }
  void Commit(size_t Count) { FTail += Count; }
  void Append(const T* Items, size_t Count) {
    if (Count == 0) return;
    std::memcpy(Reserve(Count), Items, Count * sizeof(T));
    Commit(Count);
  }
  void AppendZeros(size_t Count) {
    if (Count == 0) return;
    std::memset(Reserve(Count), 0, Count * sizeof(T));
    Commit(Count);
  }
  void Drop(size_t Count) {
    FHead += Count;
    if (FHead == FTail) FHead = FTail = 0;
  }
  // Moves up to Count items out; returns how many.
  size_t Take(T* Out, size_t Count) {
    const size_t N = Count < Size() ? Count : Size();
    if (N > 0) std::memcpy(Out, Front(), N * sizeof(T));
    Drop(N);
    return N;
  }

private:
  std::vector<T> FItems;
  size_t FHead = 0;
  size_t FTail = 0;
};

}  // namespace vocatra::acm
