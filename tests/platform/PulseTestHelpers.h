// Shared by the sound-server tests: opening endpoints through the public
// interfaces and capturing from them the way a capture thread does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoreAudio.h"
#include "SignalAnalysis.h"

inline std::shared_ptr<IMMDeviceEnumerator> NewEnumerator() {
  std::shared_ptr<IMMDeviceEnumerator> E;
  CoCreateInstance(CLSCTX_INPROC_SERVER, E);
  return E;
}

inline std::vector<std::wstring> EndpointIds(IMMDeviceEnumerator& E, EDataFlow Flow, uint32_t Mask) {
  std::vector<std::wstring> Ids;
  std::shared_ptr<IMMDeviceCollection> C;
  if (FAILED(E.EnumAudioEndpoints(Flow, Mask, C)) || !C) return Ids;
  uint32_t N = 0;
  C->GetCount(&N);
  for (uint32_t I = 0; I < N; ++I) {
    std::shared_ptr<IMMDevice> D;
    C->Item(I, D);
    std::wstring Id;
    D->GetId(Id);
    Ids.push_back(Id);
  }
  return Ids;
}

inline std::shared_ptr<IMMDevice> EndpointById(IMMDeviceEnumerator& E, const std::wstring& Id) {
  std::shared_ptr<IMMDeviceCollection> C;
  if (FAILED(E.EnumAudioEndpoints(eCapture, DEVICE_STATEMASK_ALL, C)) || !C) return nullptr;
  uint32_t N = 0;
  C->GetCount(&N);
  for (uint32_t I = 0; I < N; ++I) {
    std::shared_ptr<IMMDevice> D;
    C->Item(I, D);
    std::wstring DId;
    D->GetId(DId);
    if (DId == Id) return D;
  }
  return nullptr;
}

inline std::wstring Property(IMMDevice& D, const PROPERTYKEY& Key) {
  std::shared_ptr<IPropertyStore> S;
  if (FAILED(D.OpenPropertyStore(STGM_READ, S)) || !S) return L"<no store>";
  PROPVARIANT V;
  if (FAILED(S->GetValue(Key, &V)) || V.vt != VT_LPWSTR) return L"<no value>";
  return V.pwszVal;
}

struct TMixFormatHolder {
  WAVEFORMATEX* F = nullptr;
  ~TMixFormatHolder() { CoTaskMemFree(F); }
};

// What one endpoint delivered, recorded as a capture thread would read it.
struct TCapture {
  HRESULT SetupResult = S_OK;  // first failing call while opening
  HRESULT EndResult = S_OK;    // the call that ended the capture early, if any
  uint32_t Rate = 0, Channels = 0;
  std::vector<float> Samples;  // interleaved; silent packets as zeros
  uint64_t Frames = 0;
  uint32_t SilentPackets = 0;
  // Frames received by the time of each poll, seconds since Start.
  std::vector<std::pair<double, uint64_t>> Progress;

  // Frames per second received between two moments after Start.
  double PaceBetween(double From, double To) const {
    const std::pair<double, uint64_t>*A = nullptr, *B = nullptr;
    for (const auto& P : Progress) {
      if (!A && P.first >= From) A = &P;
      if (P.first <= To) B = &P;
    }
    if (!A || !B || B->first <= A->first) return 0;
    return static_cast<double>(B->second - A->second) / (B->first - A->first);
  }
};

// Opens Device like a capture thread (for Loopback, first the silent render
// stream) and reads it every 10 ms for Seconds, or until Stop is set or a
// call fails.
inline TCapture CaptureEndpoint(const std::shared_ptr<IMMDevice>& Device, bool Loopback, double Seconds,
                                const std::atomic<bool>* Stop = nullptr) {
  TCapture R;
  CoInitialize(nullptr);
  auto Fail = [&](HRESULT Hr) {
    R.SetupResult = Hr;
    CoUninitialize();
    return R;
  };
  std::shared_ptr<IAudioRenderClient> Render;
  if (Loopback) {
    std::shared_ptr<IAudioClient> RC;
    if (HRESULT Hr = Device->Activate(CLSCTX_ALL, RC); Hr != S_OK) return Fail(Hr);
    TMixFormatHolder F;
    if (HRESULT Hr = RC->GetMixFormat(&F.F); Hr != S_OK) return Fail(Hr);
    if (HRESULT Hr = RC->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, F.F, nullptr); Hr != S_OK) return Fail(Hr);
    uint32_t B = 0;
    if (HRESULT Hr = RC->GetBufferSize(&B); Hr != S_OK) return Fail(Hr);
    if (HRESULT Hr = RC->GetService(Render); Hr != S_OK) return Fail(Hr);
    uint8_t* Data = nullptr;
    if (HRESULT Hr = Render->GetBuffer(B, &Data); Hr != S_OK) return Fail(Hr);
    if (HRESULT Hr = Render->ReleaseBuffer(B, AUDCLNT_BUFFERFLAGS_SILENT); Hr != S_OK) return Fail(Hr);
  }
  std::shared_ptr<IAudioClient> Client;
  if (HRESULT Hr = Device->Activate(CLSCTX_ALL, Client); Hr != S_OK) return Fail(Hr);
  TMixFormatHolder F;
  if (HRESULT Hr = Client->GetMixFormat(&F.F); Hr != S_OK) return Fail(Hr);
  R.Rate = F.F->nSamplesPerSec;
  R.Channels = F.F->nChannels;
  if (HRESULT Hr = Client->Initialize(AUDCLNT_SHAREMODE_SHARED, Loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0, 10000000,
                                      0, F.F, nullptr);
      Hr != S_OK)
    return Fail(Hr);
  std::shared_ptr<IAudioCaptureClient> Capture;
  if (HRESULT Hr = Client->GetService(Capture); Hr != S_OK) return Fail(Hr);
  if (HRESULT Hr = Client->Start(); Hr != S_OK) return Fail(Hr);
  R.Samples.reserve(static_cast<size_t>(R.Rate * R.Channels * (Seconds + 2)));

  auto T0 = std::chrono::steady_clock::now();
  auto Elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count(); };
  while (Elapsed() < Seconds && !(Stop && Stop->load())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint32_t P = 0;
    HRESULT Hr = Capture->GetNextPacketSize(&P);
    while (Hr == S_OK && P > 0) {
      uint8_t* Data = nullptr;
      uint32_t N = 0, Flags = 0;
      Hr = Capture->GetBuffer(&Data, &N, &Flags, nullptr, nullptr);
      if (Hr != S_OK) break;
      size_t Count = static_cast<size_t>(N) * R.Channels;
      if (Flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        ++R.SilentPackets;
        R.Samples.insert(R.Samples.end(), Count, 0.0f);
      } else {
        size_t Old = R.Samples.size();
        R.Samples.resize(Old + Count);
        std::memcpy(R.Samples.data() + Old, Data, Count * sizeof(float));
      }
      R.Frames += N;
      Hr = Capture->ReleaseBuffer(N);
      if (Hr == S_OK) Hr = Capture->GetNextPacketSize(&P);
    }
    R.Progress.emplace_back(Elapsed(), R.Frames);
    if (Hr != S_OK) {
      R.EndResult = Hr;
      break;
    }
  }
  Client->Stop();
  CoUninitialize();
  return R;
}

// Frequency of a tone on one channel, from the first and last rising zero
// crossings (interpolated) of the samples from frame First on.
inline double ToneFrequency(const TCapture& C, size_t First, unsigned Channel = 0) {
  std::vector<double> X(C.Samples.size() / C.Channels);
  for (size_t I = 0; I < X.size(); ++I) X[I] = C.Samples[I * C.Channels + Channel];
  return sig::ZeroCrossingFrequency(X, First, X.size(), C.Rate);
}

// The largest departure from a pure sine of Frequency: a pure tone obeys
// x[n] = 2 cos(w) x[n-1] - x[n-2], so a lost, repeated or zeroed stretch shows
// up as a residual of the order of the amplitude.
inline double SineResidual(const TCapture& C, size_t First, double Frequency, unsigned Channel = 0) {
  double K = 2 * std::cos(2 * M_PI * Frequency / C.Rate);
  double Worst = 0;
  size_t Frames = C.Samples.size() / C.Channels;
  for (size_t I = First + 2; I < Frames; ++I) {
    double X0 = C.Samples[I * C.Channels + Channel], X1 = C.Samples[(I - 1) * C.Channels + Channel],
           X2 = C.Samples[(I - 2) * C.Channels + Channel];
    Worst = std::max(Worst, std::fabs(X0 - K * X1 + X2));
  }
  return Worst;
}

inline float PeakFrom(const TCapture& C, size_t First) {
  float Peak = 0;
  for (size_t I = First * C.Channels; I < C.Samples.size(); ++I) Peak = std::max(Peak, std::fabs(C.Samples[I]));
  return Peak;
}
