// Helpers shared by the capture suites: the simulated back end installed for
// one test, endpoint look-up, waiting on a condition and reading a recording.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreAudio.h"
#include "SimAudio.h"
#include "TempDir.h"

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
