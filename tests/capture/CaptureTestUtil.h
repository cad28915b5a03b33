// Helpers shared by the capture suites: the simulated back end installed for
// one test, endpoint look-up, waiting on a condition, the text of an error and
// reading a recording.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreAudio.h"
#include "SimAudio.h"
#include "TempDir.h"
#include "UTagged.h"

// The simulated back end, answering CoCreateInstance for as long as it lives.
class TSimInstalled {
public:
  TSimInstalled() : Sim(std::make_shared<TSimAudioSystem>()) { SetAudioSystem(Sim); }
  ~TSimInstalled() { SetAudioSystem(nullptr); }
  TSimAudioSystem* operator->() const { return Sim.get(); }
  TSimAudioSystem& operator*() const { return *Sim; }
  std::shared_ptr<TSimAudioSystem> Sim;
};

inline TSimEndpoint SimEndpoint(const std::wstring& Id, EDataFlow Flow = eCapture, uint32_t Rate = 44100,
                                uint16_t Channels = 1, const std::wstring& Name = L"Microphone") {
  TSimEndpoint E;
  E.Id = Id;
  E.Name = Name;
  E.Adapter = L"Sim Audio " + Id;
  E.Flow = Flow;
  E.SampleRate = Rate;
  E.Channels = Channels;
  return E;
}

// The endpoint of the current back end with that ID, in any state.
inline std::shared_ptr<IMMDevice> FindEndpoint(const std::wstring& Id, EDataFlow Flow = eAll) {
  std::shared_ptr<IMMDeviceEnumerator> En;
  CoCreateInstance(CLSCTX_INPROC_SERVER, En);
  if (!En) return nullptr;
  std::shared_ptr<IMMDeviceCollection> Coll;
  En->EnumAudioEndpoints(Flow, DEVICE_STATEMASK_ALL, Coll);
  uint32_t N = 0;
  if (Coll) Coll->GetCount(&N);
  for (uint32_t I = 0; I < N; ++I) {
    std::shared_ptr<IMMDevice> D;
    std::wstring DId;
    Coll->Item(I, D);
    if (D && D->GetId(DId) == S_OK && DId == Id) return D;
  }
  return nullptr;
}

inline bool WaitUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Timeout = std::chrono::milliseconds(10000)) {
  auto End = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The text of the tagged error F raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVocatraError& E) {
    return E.what();
  }
  return "(no error)";
}

// A recording as the program writes it: RIFF/WAVE, an 18-byte fmt chunk,
// 46-byte header, 16-bit PCM.
struct TWavInfo {
  bool Complete = false;  // header sizes agree with the file's length
  uint16_t Tag = 0, Channels = 0, Bits = 0;
  uint32_t Rate = 0;
  std::vector<int16_t> Samples;  // interleaved
  size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
  double Seconds() const { return Rate ? double(Frames()) / Rate : 0.0; }
};

inline TWavInfo ReadWav(const std::string& FileName) {
  TWavInfo W;
  auto B = ReadFileBytes(FileName);
  if (B.size() < 46 || std::memcmp(B.data(), "RIFF", 4) != 0 || std::memcmp(B.data() + 8, "WAVEfmt ", 8) != 0 ||
      ReadLE32(B, 16) != 18 || std::memcmp(B.data() + 38, "data", 4) != 0)
    return W;
  W.Tag = ReadLE16(B, 20);
  W.Channels = ReadLE16(B, 22);
  W.Rate = ReadLE32(B, 24);
  W.Bits = ReadLE16(B, 34);
  uint32_t DataSize = ReadLE32(B, 42);
  W.Complete = ReadLE32(B, 4) == B.size() - 8 && DataSize == B.size() - 46;
  size_t N = std::min<size_t>(DataSize, B.size() - 46) / 2;
  W.Samples.resize(N);
  std::memcpy(W.Samples.data(), B.data() + 46, N * 2);
  return W;
}

// A tone in one channel of a recording, between two frame positions.
struct TToneCheck {
  double Frequency = 0.0;          // from the first and last rising zero crossing
  double WorstPeriodError = 1e9;   // largest deviation of one period from Rate / Expected, in frames
  double WeakestPeriodPeak = 0.0;  // smallest peak of any period, full scale 1.0
  size_t LongestFlatRun = 0;       // most consecutive samples within +/-16 of zero
};

inline TToneCheck CheckTone(const TWavInfo& W, unsigned Channel, double Expected, size_t From, size_t To) {
  TToneCheck R;
  To = std::min(To, W.Frames());
  if (From + 2 >= To) return R;
  auto At = [&](size_t F) { return double(W.Samples[F * W.Channels + Channel]); };
  std::vector<double> Crossings;
  size_t Run = 0;
  double Peak = 0.0;
  R.WeakestPeriodPeak = 1e9;
  for (size_t F = From + 1; F < To; ++F) {
    double A = At(F - 1), B = At(F);
    Run = std::abs(B) <= 16 ? Run + 1 : 0;
    R.LongestFlatRun = std::max(R.LongestFlatRun, Run);
    Peak = std::max(Peak, std::abs(B));
    if (A < 0 && B >= 0) {
      Crossings.push_back(double(F - 1) + A / (A - B));
      if (Crossings.size() > 2) R.WeakestPeriodPeak = std::min(R.WeakestPeriodPeak, Peak / 32767.0);
      Peak = 0.0;
    }
  }
  if (Crossings.size() < 3) return R;
  R.Frequency = double(Crossings.size() - 1) / (Crossings.back() - Crossings.front()) * W.Rate;
  R.WorstPeriodError = 0.0;
  for (size_t I = 1; I < Crossings.size(); ++I)
    R.WorstPeriodError = std::max(R.WorstPeriodError, std::abs(Crossings[I] - Crossings[I - 1] - W.Rate / Expected));
  return R;
}
