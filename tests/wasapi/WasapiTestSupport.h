// Shared by the WASAPI suites: what the private sound server offers (as
// tests/wasapi/with-pulse-server describes it in the environment), endpoints
// found by name, and a capture read the way the capture thread reads one,
// with every packet's position, flags and instant kept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CoreAudio.h"
#include "SignalAnalysis.h"
#include "Utf8.h"

// True under Wine (its ntdll says so), where some of the system's answers
// are stubs: the endpoint volume, loopback.
bool RunningUnderWine();

// One tone sink of the server: its description, format, tone and peak.
struct TServerTone {
  std::wstring Description;
  uint32_t Rate = 0, Channels = 0;
  double Hertz = 0, Peak = 0;
  // Wine lists a sink's monitor as a capture endpoint under this name.
  std::wstring Monitor() const { return L"Monitor of " + Description; }
};

inline std::vector<TServerTone> ServerTones() {
  std::vector<TServerTone> Tones;
  const char* Env = std::getenv("VOCATRA_TEST_TONES");
  std::stringstream All(Env ? Env : "");
  std::string One;
  while (std::getline(All, One, ';')) {
    std::stringstream Fields(One);
    std::string Desc, Rate, Channels, Hertz, Peak;
    std::getline(Fields, Desc, ':');
    std::getline(Fields, Rate, ':');
    std::getline(Fields, Channels, ':');
    std::getline(Fields, Hertz, ':');
    std::getline(Fields, Peak, ':');
    Tones.push_back({Utf8ToWide(Desc), uint32_t(std::stoul(Rate)), uint32_t(std::stoul(Channels)), std::stod(Hertz),
                     std::stod(Peak)});
  }
  return Tones;
}

inline std::wstring ServerOutput() {
  const char* Env = std::getenv("VOCATRA_TEST_OUTPUT");
  return Utf8ToWide(Env ? Env : "");
}

// Fails the test at once when the suite runs without its server.
#define REQUIRE_SERVER()                                                                               \
  do {                                                                                                 \
    ASSERT_FALSE(ServerTones().empty()) << "run through tests/wasapi/with-pulse-server (ctest does)"; \
  } while (0)

inline std::shared_ptr<IMMDeviceEnumerator> NewEnumerator() {
  std::shared_ptr<IMMDeviceEnumerator> E;
  CoCreateInstance(CLSCTX_INPROC_SERVER, E);
  return E;
}

inline std::wstring Property(IMMDevice& D, const PROPERTYKEY& Key) {
  std::shared_ptr<IPropertyStore> S;
  if (FAILED(D.OpenPropertyStore(STGM_READ, S)) || !S) return L"<no store>";
  PROPVARIANT V;
  if (FAILED(S->GetValue(Key, &V))) return L"<no value>";
  return V.vt == VT_LPWSTR ? V.pwszVal : L"";
}

inline std::wstring IdOf(IMMDevice& D) {
  std::wstring Id;
  D.GetId(Id);
  return Id;
}

// Every active endpoint of Flow whose name (PKEY_Device_DeviceDesc) is Name.
inline std::vector<std::shared_ptr<IMMDevice>> EndpointsNamed(const std::wstring& Name, EDataFlow Flow) {
  std::vector<std::shared_ptr<IMMDevice>> Found;
  auto E = NewEnumerator();
  std::shared_ptr<IMMDeviceCollection> C;
  if (!E || FAILED(E->EnumAudioEndpoints(Flow, DEVICE_STATE_ACTIVE, C)) || !C) return Found;
  uint32_t N = 0;
  C->GetCount(&N);
  for (uint32_t I = 0; I < N; ++I) {
    std::shared_ptr<IMMDevice> D;
    if (C->Item(I, D) == S_OK && D && Property(*D, PKEY_Device_DeviceDesc) == Name) Found.push_back(D);
  }
  return Found;
}

inline std::shared_ptr<IMMDevice> EndpointNamed(const std::wstring& Name, EDataFlow Flow) {
  auto Found = EndpointsNamed(Name, Flow);
  return Found.size() == 1 ? Found[0] : nullptr;
}

// A tone's frequency and peak as the medians over windows of 100 ms from
// sample From on: a glitch (a few milliseconds lost or doubled when the
// machine is loaded) spoils a window or two, not the answer, while a wrong
// tone, rate or level shows in every window.
struct TTone {
  double Hertz = 0, Peak = 0;
  size_t Windows = 0;
};

inline TTone MedianTone(const std::vector<double>& X, size_t From, double Rate) {
  std::vector<double> Hertz, Peak;
  const size_t Window = size_t(Rate / 10);
  for (size_t A = From; A + Window <= X.size(); A += Window) {
    Hertz.push_back(sig::ZeroCrossingFrequency(X, A, A + Window, Rate));
    double P = 0;
    for (size_t I = A; I < A + Window; ++I) P = std::max(P, std::fabs(X[I]));
    Peak.push_back(P);
  }
  TTone T;
  T.Windows = Hertz.size();
  if (Hertz.empty()) return T;
  std::nth_element(Hertz.begin(), Hertz.begin() + long(Hertz.size() / 2), Hertz.end());
  std::nth_element(Peak.begin(), Peak.begin() + long(Peak.size() / 2), Peak.end());
  T.Hertz = Hertz[Hertz.size() / 2];
  T.Peak = Peak[Peak.size() / 2];
  return T;
}

struct TMixFormatHolder {
  WAVEFORMATEX* F = nullptr;
  ~TMixFormatHolder() { CoTaskMemFree(F); }
};

// One packet as the stream handed it over.
struct TPacket {
  uint64_t Position = 0;
  uint32_t Frames = 0, Flags = 0;
  uint64_t Qpc = 0;
  REFERENCE_TIME ReadAt = 0;  // AudioClockNow right after GetBuffer
};

struct TCapture {
  HRESULT SetupResult = S_OK;  // the first call that failed while opening
  const char* FailedCall = "";
  HRESULT EndResult = S_OK;  // the call that ended the reading early, if any
  uint32_t Rate = 0, Channels = 0;
  std::vector<float> Samples;  // interleaved; silent packets as zeros
  std::vector<TPacket> Packets;

  size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
  std::vector<double> Channel(unsigned C) const {
    std::vector<double> X(Frames());
    for (size_t I = 0; I < X.size(); ++I) X[I] = Samples[I * Channels + C];
    return X;
  }
};

// Opens Device as the capture thread does (event-driven shared mode at the
// mix format; in loopback first the silent render stream) and reads it for
// Seconds, waking on the stream's event or every 50 ms.
inline TCapture CaptureEndpoint(IMMDevice& Device, bool Loopback, double Seconds) {
  TCapture R;
  CoInitialize(nullptr);
  auto Ok = [&](const char* Call, HRESULT Hr) {
    if (Hr == S_OK) return true;
    R.SetupResult = Hr;
    R.FailedCall = Call;
    return false;
  };
  std::shared_ptr<IAudioClient> RenderAudio, Client;
  std::shared_ptr<IAudioRenderClient> Render;
  std::shared_ptr<IAudioCaptureClient> Capture;
  TMixFormatHolder RenderFormat, Format;
  auto Event = std::make_shared<TAudioEvent>();
  uint32_t Buffer = 0;
  uint8_t* Data = nullptr;
  bool Open =
      (!Loopback ||
       (Ok("Activate", Device.Activate(CLSCTX_ALL, RenderAudio)) &&
        Ok("GetMixFormat", RenderAudio->GetMixFormat(&RenderFormat.F)) &&
        Ok("Initialize", RenderAudio->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, RenderFormat.F, nullptr)) &&
        Ok("GetBufferSize", RenderAudio->GetBufferSize(&Buffer)) && Ok("GetService", RenderAudio->GetService(Render)) &&
        Ok("GetBuffer", Render->GetBuffer(Buffer, &Data)) &&
        Ok("ReleaseBuffer", Render->ReleaseBuffer(Buffer, AUDCLNT_BUFFERFLAGS_SILENT)))) &&
      Ok("Activate", Device.Activate(CLSCTX_ALL, Client)) && Ok("GetMixFormat", Client->GetMixFormat(&Format.F)) &&
      Ok("Initialize", Client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                          AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                              (Loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0),
                                          10000000, 0, Format.F, nullptr)) &&
      Ok("SetEventHandle", Client->SetEventHandle(Event)) && Ok("GetService", Client->GetService(Capture)) &&
      Ok("Start", Client->Start());
  if (Open) {
    R.Rate = Format.F->nSamplesPerSec;
    R.Channels = Format.F->nChannels;
    const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    HRESULT Hr = S_OK;
    while (Hr == S_OK && std::chrono::steady_clock::now() < End) {
      Event->Wait(std::chrono::milliseconds(50));
      uint32_t P = 0;
      Hr = Capture->GetNextPacketSize(&P);
      while (Hr == S_OK && P > 0) {
        TPacket K;
        Hr = Capture->GetBuffer(&Data, &K.Frames, &K.Flags, &K.Position, &K.Qpc);
        K.ReadAt = AudioClockNow();
        if (Hr != S_OK) break;
        const size_t Count = size_t(K.Frames) * R.Channels;
        const size_t Old = R.Samples.size();
        R.Samples.resize(Old + Count);
        if (!(K.Flags & AUDCLNT_BUFFERFLAGS_SILENT)) std::memcpy(&R.Samples[Old], Data, Count * sizeof(float));
        R.Packets.push_back(K);
        Hr = Capture->ReleaseBuffer(K.Frames);
        if (Hr == S_OK) Hr = Capture->GetNextPacketSize(&P);
      }
    }
    R.EndResult = Hr;
    Client->Stop();
  }
  Capture.reset();
  Client.reset();
  Render.reset();
  RenderAudio.reset();
  CoUninitialize();
  return R;
}
