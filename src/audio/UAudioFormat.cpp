// The wave format record: sizing, copying and comparing owned copies, the
// float test and the PCM records the program builds. Also the unit's trace
// procedure, which every stage and sink calls.
#include <atomic>
#include <cstring>

#include "UAudioConverter.h"

int WaveFormatSize(const WAVEFORMATEX* Fmt) {
  if (!Fmt) return 0;
  return static_cast<int>(sizeof(WAVEFORMATEX)) + Fmt->cbSize;
}

bool IsFloatFormat(const WAVEFORMATEX* Fmt) {
  if (!Fmt) return false;
  // An extensible record counts as float on its bit depth alone: the engine's
  // 32-bit extensible mix formats are always float in practice.
  return (Fmt->wFormatTag == WAVE_FORMAT_IEEE_FLOAT || Fmt->wFormatTag == WAVE_FORMAT_EXTENSIBLE) &&
         Fmt->wBitsPerSample == 32;
}

bool ReallocFormat(TFormatBlock& Block, int Size) {
  if (Size < 1) return false;
  // Allocate before letting go of the old block, so that a refused allocation
  // leaves the holder with the format it had.
  auto* Fresh = static_cast<WAVEFORMATEX*>(std::malloc(static_cast<size_t>(Size)));
  if (!Fresh) return false;
  Block.reset(Fresh);
  return true;
}

void FillPcmFormat(uint32_t SampleRate, uint16_t Channels, uint16_t BitsPerSample, WAVEFORMATEX* Fmt) {
  if (Fmt) *Fmt = PcmRecord(SampleRate, Channels, BitsPerSample);
}

bool CopyFormat(TFormatBlock& Holder, const WAVEFORMATEX* Src) {
  if (!Src) return false;
  if (Src == Holder.get()) return true;  // copying a holder onto itself changes nothing
  const int Size = WaveFormatSize(Src);
  if (!ReallocFormat(Holder, Size)) return false;
  std::memcpy(Holder.get(), Src, static_cast<size_t>(Size));
  return true;
}

bool FormatsEqual(const WAVEFORMATEX* A, const WAVEFORMATEX* B) {
  const int Size = WaveFormatSize(A);
  if (Size != WaveFormatSize(B)) return false;
  if (Size == 0) return true;  // both absent
  return std::memcmp(A, B, static_cast<size_t>(Size)) == 0;
}

WAVEFORMATEX Pcm16Derivative(const WAVEFORMATEX& Fmt) {
  return PcmRecord(Fmt.nSamplesPerSec, Fmt.nChannels < 2 ? Fmt.nChannels : uint16_t(2), 16);
}

namespace {
// Capture threads trace while the main thread may install or clear the hook.
std::atomic<TTraceHook> TraceHook{nullptr};
}  // namespace

void Trace(const std::string& Text) {
  if (TTraceHook Hook = TraceHook.load(std::memory_order_acquire)) Hook(Text);
}

void SetTraceHook(TTraceHook Hook) { TraceHook.store(Hook, std::memory_order_release); }
