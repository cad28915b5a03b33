#include "UMerge.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>

#include "ULog.h"
#include "UPaths.h"
#include "UTagged.h"
#include "UWAV.h"
#include "os/UFile.h"
#include "os/UFileSystem.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "samples are mixed as little-endian memory");

namespace {

// Any directory entry counts as taken, so that a new file never collides
// with a folder or link of the same name.
bool NameTaken(const std::string& Name) { return os::EntryExists(Name); }

// The merged file must be on disk before the files it replaces go.
void SyncToDisk(const std::string& FileName) {
  if (!os::SyncFile(FileName))
    throw EVocatraError("Cannot flush \"" + FileName + "\" to disk: " + os::LastErrorText());
}

// The two inner loops of the mix, on the x86-64 baseline (SSE2) where there
// is one: a merge is bound by memory traffic, and the compiler's default
// optimisation leaves these loops scalar.

// A[S] += R[S] for S < N.
void AddSamples(int32_t* A, const int16_t* R, size_t N) {
  size_t S = 0;
#if defined(__SSE2__)
  for (; S + 8 <= N; S += 8) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + S));
    const __m128i Lo = _mm_srai_epi32(_mm_unpacklo_epi16(V, V), 16);
    const __m128i Hi = _mm_srai_epi32(_mm_unpackhi_epi16(V, V), 16);
    auto* P = reinterpret_cast<__m128i*>(A + S);
    _mm_storeu_si128(P, _mm_add_epi32(_mm_loadu_si128(P), Lo));
    _mm_storeu_si128(P + 1, _mm_add_epi32(_mm_loadu_si128(P + 1), Hi));
  }
#endif
  for (; S < N; ++S) A[S] += R[S];
}

// A[2S] += R[S] and A[2S+1] += R[S] for S < N: one channel widened to two.
void AddSamplesTwice(int32_t* A, const int16_t* R, size_t N) {
  size_t S = 0;
#if defined(__SSE2__)
  for (; S + 8 <= N; S += 8) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R + S));
    const __m128i Pairs[2] = {_mm_unpacklo_epi16(V, V), _mm_unpackhi_epi16(V, V)};
    auto* P = reinterpret_cast<__m128i*>(A + 2 * S);
    for (int H = 0; H < 2; ++H) {
      const __m128i Lo = _mm_srai_epi32(_mm_unpacklo_epi16(Pairs[H], Pairs[H]), 16);
      const __m128i Hi = _mm_srai_epi32(_mm_unpackhi_epi16(Pairs[H], Pairs[H]), 16);
      _mm_storeu_si128(P + 2 * H, _mm_add_epi32(_mm_loadu_si128(P + 2 * H), Lo));
      _mm_storeu_si128(P + 2 * H + 1, _mm_add_epi32(_mm_loadu_si128(P + 2 * H + 1), Hi));
    }
  }
#endif
  for (; S < N; ++S) {
    A[2 * S] += R[S];
    A[2 * S + 1] += R[S];
  }
}

// O[S] = A[S] clipped to -32768..32767, for S < N.
void ClipSamples(int16_t* O, const int32_t* A, size_t N) {
  size_t S = 0;
#if defined(__SSE2__)
  for (; S + 8 <= N; S += 8) {
    const __m128i Lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + S));
    const __m128i Hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + S + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(O + S), _mm_packs_epi32(Lo, Hi));  // saturating
  }
#endif
  for (; S < N; ++S) O[S] = static_cast<int16_t>(std::clamp<int32_t>(A[S], -32768, 32767));
}

}  // namespace

std::string GetUniqueFileName(const std::string& FileName) {
  return Tagged("UMain.@91-174@: ", [&]() -> std::string {
    if (FileName.empty()) return {};
    if (!NameTaken(FileName)) return FileName;

    const std::string Folder = ExtractFilePath(FileName);
    const std::string Ext = ExtractFileExt(FileName);
    std::string Base = ExtractFileName(FileName);
    Base.resize(Base.size() - Ext.size());

    long long N = 0;
    const size_t L = Base.size();
    if (L > 4 && Base[L - 4] == '_' &&
        std::all_of(Base.end() - 3, Base.end(), [](char C) { return C >= '0' && C <= '9'; })) {
      N = std::stoll(Base.substr(L - 3));
      Base.resize(L - 4);
    }
    for (;;) {
      ++N;
      char Number[32];
      std::snprintf(Number, sizeof Number, "%03lld", N);
      std::string Candidate = Folder + Base + "_" + Number + Ext;
      if (!NameTaken(Candidate)) return Candidate;
    }
  });
}

std::string MergeWavFiles(const std::vector<std::string>& Files, const std::string& OutFileName,
                          bool DeleteSources, IWindowServices& Window) {
  return Tagged("UMain.@94-177@: ", [&]() -> std::string {
    if (Files.empty() || OutFileName.empty()) return {};

    // Inputs, in list order. One that does not open, or opens with no
    // channels (a missing or unreadable file), ends the merge untouched.
    std::vector<std::unique_ptr<TWAVFile>> Inputs;
    std::vector<std::string> DeleteList;
    size_t MaxChannels = 1;
    for (const auto& Name : Files) {
      std::string Problem;
      try {
        auto Input = std::make_unique<TWAVFile>(Name);
        if (Input->Format().nChannels == 0) {
          Problem = "Не удалось открыть файл \"" + Name + "\".";
        } else {
          MaxChannels = std::max<size_t>(MaxChannels, Input->Format().nChannels);
          Inputs.push_back(std::move(Input));
          if (DeleteSources) DeleteList.push_back(Name);
        }
      } catch (const std::exception& E) {
        Problem = E.what();
      }
      if (!Problem.empty()) {
        Inputs.clear();
        Window.MessageBox(nullptr, "Warning", Problem, TMessageIcon::Warning);
        return {};
      }
    }

    // The output; never one of the inputs, which creating it would empty.
    std::unique_ptr<TWAVFile> Output;
    if (std::none_of(Files.begin(), Files.end(), [&](const std::string& F) { return os::SameFile(F, OutFileName); })) {
      try {
        Output = std::make_unique<TWAVFile>(OutFileName, static_cast<uint16_t>(MaxChannels),
                                            Inputs.front()->Format().nSamplesPerSec, 16);
        if (!Output->IsOpen())
          Log().Write("MergeWavFiles: cannot create \"" + OutFileName + "\": " + os::LastErrorText());
      } catch (const std::exception& E) {
        Log().Write("MergeWavFiles: cannot create \"" + OutFileName + "\": " + E.what());
        Output.reset();
      }
    } else {
      Log().Write("MergeWavFiles: \"" + OutFileName + "\" is one of the files to merge");
    }
    if (!Output || !Output->IsOpen()) {
      Output.reset();
      Inputs.clear();
      Window.MessageBox(nullptr, "Внимание", "Не удалось создать итоговый файл.", TMessageIcon::None);
      return {};
    }

    // One cycle covers the same whole number of output frames for every
    // input: MergeBlockSize bytes of 16-bit samples when the widest input's
    // channel count divides it (1 or 2 channels always do).
    const size_t M = MaxChannels;
    const size_t Frames = std::max<size_t>(1, size_t(MergeBlockSize / 2) / M);
    const size_t Slots = Frames * M;
    std::vector<int16_t> ReadBuffer(Slots);
    std::vector<int32_t> Accumulator(Slots);
    std::vector<int16_t> OutputBuffer(Slots);
    std::vector<int64_t> Positions(Inputs.size(), 0);

    for (;;) {
      std::fill(Accumulator.begin(), Accumulator.end(), 0);
      size_t CycleSlots = 0;
      bool Produced = false;
      for (size_t I = 0; I < Inputs.size(); ++I) {
        TWAVFile& Input = *Inputs[I];
        const size_t C = Input.Format().nChannels;
        // A narrower input repeats each sample F times; it reads whole
        // frames of its own so that no frame is split between cycles.
        const size_t F = C < M ? M / C : 1;
        const size_t Want = Slots / F / C * C;
        const int32_t Got = Input.Read(Positions[I], static_cast<int32_t>(Want * 2), ReadBuffer.data());
        if (Got < 0) throw EVocatraError("Cannot read \"" + Input.FileName() + "\"");
        Positions[I] += Got;
        // A frame cut short at the end of an input is dropped: summed in, it
        // would end the merged file inside a frame, which players refuse or
        // read with the channels swapped. The program's own recordings end
        // at whole frames.
        const size_t Samples = size_t(Got) / 2 / C * C;
        if (Samples == 0) continue;

        const int16_t* R = ReadBuffer.data();
        int32_t* A = Accumulator.data();
        if (F == 1) {
          AddSamples(A, R, Samples);
        } else if (F == 2) {
          AddSamplesTwice(A, R, Samples);
        } else {
          for (size_t S = 0; S < Samples; ++S)
            for (size_t K = 0; K < F; ++K) A[S * F + K] += R[S];
        }
        Produced = true;
        CycleSlots = std::max(CycleSlots, Samples * F);
      }
      if (Produced) {
        ClipSamples(OutputBuffer.data(), Accumulator.data(), CycleSlots);
        Output->Write(OutputBuffer.data(), static_cast<int32_t>(CycleSlots * 2));
      }
      Window.ProcessMessages();
      if (!Produced) break;
    }

    Output->Finish();
    Output.reset();
    Inputs.clear();

    if (DeleteSources) {
      SyncToDisk(OutFileName);
      for (const auto& Name : DeleteList) os::RemoveFile(Name);  // one that stays, stays silently
    }
    return OutFileName;
  });
}
