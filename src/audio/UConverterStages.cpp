// Converter stages: the base class of every stage and the stage that turns the
// engine's 32-bit float frames into 16-bit PCM.
#include <cmath>
#include <cstring>
#include <new>

#include "UAudioConverter.h"

#if defined(__SSE2__)
#define VOCATRA_SSE2 1
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// TBaseAudioConverter

bool TBaseAudioConverter::SetInFormat(const WAVEFORMATEX* Fmt) {
  if (!Fmt) return false;
  Finish();  // data held in the old format goes out before the format changes
  return CopyFormat(InFormat, Fmt);
}

bool TBaseAudioConverter::SetOutFormat(const WAVEFORMATEX* Fmt) {
  if (!Fmt) return false;
  Finish();
  return CopyFormat(OutFormat, Fmt);
}

bool TBaseAudioConverter::Finish() {
  Trace(std::string("TBaseAudioConverter.Finish: ") + ClassName());
  return Next ? Next->Finish() : true;
}

// ---------------------------------------------------------------------------
// Float to 16-bit PCM

int16_t FloatToPcm16(float X) {
  // The product of a float and 32767 has at most 24 + 15 significant bits, so
  // it is exact in double and is rounded exactly once below.
  const double V = double(X) * 32767.0;
  if (std::isnan(V)) return 0;
  if (V >= 32767.0) return 32767;
  if (V <= -32768.0) return -32768;
  // Round half to even without depending on the thread's rounding mode.
  double R = std::round(V);  // halves away from zero
  if (std::fabs(R - V) == 0.5) R = 2.0 * std::round(V * 0.5);
  return static_cast<int16_t>(R);
}

namespace {

inline float LoadFloat(const uint8_t* P) {
  float X;
  std::memcpy(&X, P, sizeof X);
  return X;
}

// Frames are Stride bytes apart; the first OutChannels floats of each frame are
// converted. The input may have any alignment.
void ConvertScalar(const uint8_t* In, size_t Stride, int16_t* Out, int OutChannels, int Frames) {
  for (int F = 0; F < Frames; ++F, In += Stride)
    for (int C = 0; C < OutChannels; ++C) *Out++ = FloatToPcm16(LoadFloat(In + 4 * C));
}

#ifdef VOCATRA_SSE2
// Four floats to four 32-bit integers by the same rule as FloatToPcm16: the
// widening and the product are exact, NaN is masked to zero and the clip keeps
// infinities away from the integer conversion, which then rounds once, half to
// even (the caller makes sure of the rounding mode). Clipping before rounding
// gives the same results as after, since both bounds are integers.
inline __m128i Round4(__m128 X) {
  const __m128d Scale = _mm_set1_pd(32767.0), Low = _mm_set1_pd(-32768.0), High = _mm_set1_pd(32767.0);
  __m128d A = _mm_mul_pd(_mm_cvtps_pd(X), Scale);
  __m128d B = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(X, X)), Scale);
  A = _mm_and_pd(A, _mm_cmpord_pd(A, A));
  B = _mm_and_pd(B, _mm_cmpord_pd(B, B));
  A = _mm_min_pd(_mm_max_pd(A, Low), High);
  B = _mm_min_pd(_mm_max_pd(B, Low), High);
  return _mm_unpacklo_epi64(_mm_cvtpd_epi32(A), _mm_cvtpd_epi32(B));
}

// SSE2 is part of every x86-64 processor, so this needs no run-time check.
void ConvertVector(const uint8_t* In, size_t Stride, int16_t* Out, int OutChannels, int Frames) {
  // The integer conversion rounds by the thread's MXCSR mode: make it
  // round-to-nearest-even for the loop if somebody changed it.
  constexpr unsigned RoundingBits = 0x6000;
  const unsigned Csr = _mm_getcsr();
  const bool Pin = (Csr & RoundingBits) != 0;
  if (Pin) _mm_setcsr(Csr & ~RoundingBits);

  int F = 0;
  if (Stride == 4 * size_t(OutChannels)) {
    // Every input float is used (mono, stereo): one flat run of samples.
    const size_t Count = size_t(Frames) * size_t(OutChannels);
    const auto* Src = reinterpret_cast<const float*>(In);
    size_t I = 0;
    for (; I + 16 <= Count; I += 16) {
      const __m128i A = Round4(_mm_loadu_ps(Src + I));
      const __m128i B = Round4(_mm_loadu_ps(Src + I + 4));
      const __m128i C = Round4(_mm_loadu_ps(Src + I + 8));
      const __m128i D = Round4(_mm_loadu_ps(Src + I + 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), _mm_packs_epi32(A, B));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I + 8), _mm_packs_epi32(C, D));
    }
    F = int(I / size_t(OutChannels));
  } else if (OutChannels == 2) {
    // More channels than kept: the first two of a frame are one 8-byte load.
    auto Pair = [&](int Frame) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(In + size_t(Frame) * Stride));  // any alignment
    };
    for (; F + 4 <= Frames; F += 4) {
      const __m128 A = _mm_castsi128_ps(_mm_unpacklo_epi64(Pair(F), Pair(F + 1)));
      const __m128 B = _mm_castsi128_ps(_mm_unpacklo_epi64(Pair(F + 2), Pair(F + 3)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * F), _mm_packs_epi32(Round4(A), Round4(B)));
    }
  }
  if (Pin) _mm_setcsr(Csr);
  // The last frames, and mono with padding between frames (which no engine
  // format has), go through the scalar rule.
  ConvertScalar(In + size_t(F) * Stride, Stride, Out + size_t(F) * OutChannels, OutChannels, Frames - F);
}
#endif

void ConvertStrided(const uint8_t* In, size_t Stride, int16_t* Out, int OutChannels, int Frames) {
  if (Frames <= 0 || OutChannels <= 0) return;
#ifdef VOCATRA_SSE2
  ConvertVector(In, Stride, Out, OutChannels, Frames);
#else
  ConvertScalar(In, Stride, Out, OutChannels, Frames);
#endif
}

}  // namespace

void ConvertFloatToPcm16(const float* In, int InChannels, int16_t* Out, int OutChannels, int Frames) {
  if (!In || !Out || OutChannels < 1 || InChannels < OutChannels) return;
  ConvertStrided(reinterpret_cast<const uint8_t*>(In), 4 * size_t(InChannels), Out, OutChannels, Frames);
}

// ---------------------------------------------------------------------------
// TFloatToPcmConverter

bool TFloatToPcmConverter::SetInFormat(const WAVEFORMATEX* Fmt) {
  if (!Fmt || !IsFloatFormat(Fmt)) return false;
  if (!TBaseAudioConverter::SetInFormat(Fmt)) return false;
  const WAVEFORMATEX Pcm = Pcm16Derivative(*InFormat);
  return CopyFormat(OutFormat, &Pcm);
}

bool TFloatToPcmConverter::SetOutFormat(const WAVEFORMATEX*) { return false; }

bool TFloatToPcmConverter::Write(const void* Data, int32_t DataSize) {
  auto Fail = [this](const char* Text) {
    LastError = Text;
    Trace(LastError);
    return false;
  };
  if (!Data || DataSize < 0) return Fail("TFloatToPcmConverter.Write: Invalid params");
  if (DataSize == 0) {
    Trace("TFloatToPcmConverter.Write: DataSize = 0");
    return true;
  }
  if (!InFormat || !OutFormat) return Fail("TFloatToPcmConverter.Write: Format is not set");

  const size_t BlockAlign = InFormat->nBlockAlign;
  const int OutChannels = OutFormat->nChannels;
  // A frame must hold the floats we read from it, or the last frame would be
  // read past the caller's buffer (and a block align of 0 cannot be divided by).
  if (OutChannels < 1 || OutChannels > 2 || BlockAlign < 4 * size_t(OutChannels))
    return Fail("TFloatToPcmConverter.Write: Invalid format");

  const int Frames = static_cast<int>(size_t(DataSize) / BlockAlign);
  if (Frames == 0) return true;
  const size_t Samples = size_t(Frames) * size_t(OutChannels);
  // One buffer per call: the stage keeps nothing between writes.
  std::unique_ptr<int16_t[]> Buffer(new (std::nothrow) int16_t[Samples]);
  if (!Buffer) return Fail("TFloatToPcmConverter.Write: Out of memory");
  ConvertStrided(static_cast<const uint8_t*>(Data), BlockAlign, Buffer.get(), OutChannels, Frames);

  if (Next && !Next->Write(Buffer.get(), static_cast<int32_t>(Samples * sizeof(int16_t))))
    return Fail("TFloatToPcmConverter.Write: Next.Write error");
  return true;
}
