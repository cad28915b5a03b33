// TDevice on the simulated back end: identity, volume and mute, recording
// through its thread, collecting the finished files, destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdio>
#include <limits>

#include "CaptureTestUtil.h"
#include "UDevice.h"
#include "ULog.h"
#include "UPaths.h"
#include "UTagged.h"

namespace {

using TNames = std::vector<std::string>;

// A device on one simulated endpoint giving a steady tone at the real pace.
struct TDeviceRig {
  explicit TDeviceRig(TSimEndpoint E = SimEndpoint(L"{0.0.1.00000000}.mic", eCapture, 44100, 1, L"Микрофон"),
                      bool Loopback = false) {
    E.Signal = TSimSignal::Sine(440, 0.5f);
    Sim->AddEndpoint(E);
    Device = std::make_unique<TDevice>(FindEndpoint(E.Id), Loopback);
  }
  // Records until the thread has taken at least Frames frames for the file.
  void Record(const std::string& Name, uint64_t Frames = 4410) {
    Device->StartRecording(Name);
    ASSERT_TRUE(WaitUntil([&] { return Device->RecThread().GetRecordedFiles(&Scratch) == 1; }));
    uint64_t Start = TotalFrames();
    ASSERT_TRUE(WaitUntil([&] { return TotalFrames() >= Start + Frames; }));
    Device->StopRecording();
  }
  uint64_t TotalFrames() { return Sim->Stats(L"{0.0.1.00000000}.mic").FramesDelivered; }

  TSimInstalled Sim;
  TTempDir Dir;
  std::unique_ptr<TDevice> Device;
  TNames Scratch;
};

}  // namespace

TEST(Device, CreateWithoutEndpointFailsWithItsTag) {
  EXPECT_EQ(ErrorOf([] { TDevice D(nullptr, false); }), "UDevice.@5-272@: TDevice.Create: ADevice = nil");
}

TEST(Device, CreateFailsWhenThePropertyStoreCannotBeOpened) {
  TSimInstalled Sim;
  Sim->AddEndpoint(SimEndpoint(L"mic"));
  Sim->FailCall("OpenPropertyStore", AUDCLNT_E_DEVICE_INVALIDATED);
  std::string Msg = ErrorOf([] { TDevice D(FindEndpoint(L"mic"), false); });
  EXPECT_EQ(Msg.rfind("UDevice.@5-272@: ", 0), 0u) << Msg;
  EXPECT_EQ(Sim->Stats(L"mic").ClientsAlive, 0);  // no thread was started
  EXPECT_EQ(Sim->CallCount("Activate.IAudioClient"), 0);
}

TEST(Device, IdentityIsReadOnceAsUtf8) {
  TSimInstalled Sim;
  auto E = SimEndpoint(L"{0.0.1.00000000}.{Ä-1}", eCapture, 48000, 2, L"Микрофон");
  E.Adapter = L"Logitech Mic (Ultra Vision)";
  Sim->AddEndpoint(E);
  auto Bare = SimEndpoint(L"bare");
  Bare.Name.clear();
  Bare.Adapter.clear();
  Sim->AddEndpoint(Bare);

  TDevice D(FindEndpoint(E.Id), false);
  EXPECT_EQ(D.GetID(), "{0.0.1.00000000}.{Ä-1}");
  EXPECT_EQ(D.GetName(), "Микрофон");
  EXPECT_EQ(D.GetDescription(), "Logitech Mic (Ultra Vision)");

  // Missing properties, or a property that cannot be read, give empty texts.
  auto BareEndpoint = FindEndpoint(L"bare");
  Sim->FailCall("GetValue", E_FAIL, TSimFail::Once, L"bare");
  Sim->FailCall("GetId", E_FAIL, TSimFail::Once, L"bare");
  TDevice B(BareEndpoint, false);
  EXPECT_EQ(B.GetID(), "");
  EXPECT_EQ(B.GetName(), "");
  EXPECT_EQ(B.GetDescription(), "");
}

TEST(Device, SetVolumeAcceptsExactlyZeroToOne) {
  TDeviceRig R;
  const std::wstring Id = L"{0.0.1.00000000}.mic";
  struct {
    float Value;
    bool Accepted;
  } Cases[] = {{0.0f, true},   {1.0f, true},  {0.37f, true}, {-0.01f, false},
               {1.01f, false}, {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Value);
    R.Sim->AddEndpoint([&] {  // known starting volume
      auto E = SimEndpoint(Id, eCapture, 44100, 1, L"Микрофон");
      E.Volume = 0.5f;
      E.Signal = TSimSignal::Sine(440, 0.5f);
      return E;
    }());
    EXPECT_EQ(R.Device->SetVolume(C.Value), C.Accepted);
    EXPECT_FLOAT_EQ(R.Sim->Volume(Id), C.Accepted ? C.Value : 0.5f);
    EXPECT_FLOAT_EQ(R.Device->GetVolume(), R.Sim->Volume(Id));
  }
}

TEST(Device, WithoutVolumeControlGetVolumeIsZeroAndNothingIsSet) {
  TSimInstalled Sim;
  auto E = SimEndpoint(L"mic");
  E.HasVolume = false;
  E.Muted = true;
  Sim->AddEndpoint(E);
  TTempDir Dir;
  TDevice D(FindEndpoint(L"mic"), false);
  EXPECT_EQ(D.GetVolume(), 0.0f);
  float Level = -1.0f;
  EXPECT_FALSE(D.TryGetVolume(&Level));
  EXPECT_EQ(Level, -1.0f);
  EXPECT_FALSE(D.SetVolume(0.5f));
  EXPECT_TRUE(D.StartRecording(Dir / "a.wav"));  // records, but cannot unmute
  EXPECT_TRUE(Sim->Muted(L"mic"));
  EXPECT_EQ(Sim->CallCount("SetMute"), 0);
}

// A failed read must not look like a volume of 0 to a caller that would act
// on it: TryGetVolume says it failed and leaves the level alone, while
// GetVolume keeps its 0.0 for the callers that want a number.
TEST(Device, AFailedVolumeReadIsToldApartFromSilence) {
  TDeviceRig R;
  float Level = -1.0f;
  R.Sim->FailCall("GetMasterVolumeLevelScalar", E_FAIL);
  EXPECT_FALSE(R.Device->TryGetVolume(&Level));
  EXPECT_EQ(Level, -1.0f);
  R.Sim->FailCall("GetMasterVolumeLevelScalar", E_FAIL);
  EXPECT_EQ(R.Device->GetVolume(), 0.0f);
  EXPECT_EQ(R.Device->GetVolume(), 1.0f);
  EXPECT_TRUE(R.Device->TryGetVolume(&Level));
  EXPECT_EQ(Level, 1.0f);
  EXPECT_FALSE(R.Device->TryGetVolume(nullptr));
}

// A capture that dies of a failed call leaves its file complete and listed,
// names the endpoint and the call in the log, and is marked, so that the
// device list can tell it from one that was stopped.
TEST(Device, ACaptureEndedByAFailedCallSaysWhichAndIsMarked) {
  struct {
    const char* Call;  // as the simulated back end names it
    HRESULT Result;
    bool Recording;  // the failure comes while a file is written
    const char* LogLine;
  } Cases[] = {
      {"GetNextPacketSize", AUDCLNT_E_DEVICE_INVALIDATED, true,
       "TRecThread Execute: {0.0.1.00000000}.mic: GetNextPacketSize failed (0x88890004)"},
      {"GetBuffer", AUDCLNT_E_SERVICE_NOT_RUNNING, true,
       "TRecThread Execute: {0.0.1.00000000}.mic: GetBuffer failed (0x88890010)"},
      {"Initialize", E_FAIL, false, "TRecThread Execute: {0.0.1.00000000}.mic: Initialize failed (0x80004005)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Call);
    TSimInstalled Sim;
    auto E = SimEndpoint(L"{0.0.1.00000000}.mic", eCapture, 44100, 1);
    E.Signal = TSimSignal::Sine(440, 0.5f);
    Sim->AddEndpoint(E);
    TTempDir Dir;
    const std::string File = Dir / "a.wav";
    if (!C.Recording) Sim->FailCall(C.Call, C.Result);
    TDevice D(FindEndpoint(E.Id), false);
    TNames Files;
    if (C.Recording) {
      D.StartRecording(File);
      ASSERT_TRUE(WaitUntil([&] { return D.RecThread().GetRecordedFiles(&Files) == 1; }));
      ASSERT_TRUE(WaitUntil([&] { return Sim->Stats(E.Id).FramesDelivered > 4410; }));
      Sim->FailCall(C.Call, C.Result);
    }
    ASSERT_TRUE(WaitUntil([&] { return D.RecThread().EndedByFailedCall(); }));
    EXPECT_TRUE(D.RecThread().Finished());
    EXPECT_NE(ReadFileText(Log().FileName()).find(std::string(C.LogLine) + "\r\n"), std::string::npos);
    ASSERT_TRUE(D.GetRecordedFiles(&Files));
    EXPECT_EQ(Files, C.Recording ? TNames{File} : TNames{});
    if (C.Recording) {
      EXPECT_TRUE(ReadWav(File).Complete);
    }
  }
  // Ended on request: not marked.
  TDeviceRig R;
  R.Device->RecThread().Terminate();
  R.Device->RecThread().WaitFor();
  EXPECT_FALSE(R.Device->RecThread().EndedByFailedCall());
}

TEST(Device, StartRecordingUnmutesAndRecords) {
  TDeviceRig R;
  R.Sim->SetMuted(L"{0.0.1.00000000}.mic", true);
  const std::string A = R.Dir / "a.wav";
  R.Record(A);
  EXPECT_FALSE(R.Sim->Muted(L"{0.0.1.00000000}.mic"));
  TNames Files{"stale"};
  ASSERT_TRUE(R.Device->GetRecordedFiles(&Files));
  EXPECT_EQ(Files, TNames{A});
  TWavInfo W = ReadWav(A);
  EXPECT_TRUE(W.Complete);
  EXPECT_GE(W.Frames(), 4410u);
  EXPECT_GT(R.Device->GetAmplitude(), 0.2f);
  EXPECT_FALSE(R.Device->GetRecordedFiles(nullptr));
}

TEST(Device, EmptyNameRecordsIntoTheTemporaryFolderUnderTheEndpointsName) {
  TDeviceRig R;
  const std::string Want = TempPath() + "Микрофон.wav";
  ASSERT_EQ(TempPath().back(), '/');
  std::remove(Want.c_str());
  R.Record("");
  TNames Files;
  ASSERT_TRUE(R.Device->GetRecordedFiles(&Files));
  EXPECT_EQ(Files, TNames{Want});
  EXPECT_TRUE(ReadWav(Want).Complete);
  std::remove(Want.c_str());
}

TEST(Device, TwoRecordingsInARowGiveOnlyTheSecondFile) {
  TDeviceRig R;
  const std::string A = R.Dir / "a.wav", B = R.Dir / "b.wav";
  TNames Files;
  R.Record(A);
  ASSERT_TRUE(R.Device->GetRecordedFiles(&Files));
  EXPECT_EQ(Files, TNames{A});
  R.Record(B);
  ASSERT_TRUE(R.Device->GetRecordedFiles(&Files));
  EXPECT_EQ(Files, TNames{B});
  EXPECT_TRUE(ReadWav(A).Complete);
  EXPECT_TRUE(ReadWav(B).Complete);
}

TEST(Device, NothingRecordedGivesAnEmptyListAtOnce) {
  TDeviceRig R;
  TNames Files{"stale"};
  ASSERT_TRUE(R.Device->GetRecordedFiles(&Files));
  EXPECT_TRUE(Files.empty());

  // Same on a device whose thread could not open the endpoint.
  TSimInstalled Sim;
  Sim->AddEndpoint(SimEndpoint(L"gone"));
  Sim->FailCall("Initialize", AUDCLNT_E_DEVICE_INVALIDATED);
  TDevice D(FindEndpoint(L"gone"), false);
  ASSERT_TRUE(WaitUntil([&] { return D.RecThread().Finished(); }));
  D.StartRecording(R.Dir / "x.wav");
  Files = {"stale"};
  ASSERT_TRUE(D.GetRecordedFiles(&Files));
  EXPECT_TRUE(Files.empty());
  EXPECT_EQ(D.GetName(), "Microphone");  // still usable for everything but recording
}

TEST(Device, SuspendAndResumeReachTheThread) {
  TDeviceRig R;
  ASSERT_TRUE(WaitUntil([&] { return R.Device->GetAmplitude() > 0.2f; }));
  R.Device->Suspend();
  EXPECT_TRUE(R.Device->RecThread().Paused());
  std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a pass under way ends first
  R.Sim->SetSignal(L"{0.0.1.00000000}.mic", TSimSignal::Constant(0.0f));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(R.Device->GetAmplitude(), 0.2f);  // paused: the silence is not read, the level stands
  R.Device->Resume();
  EXPECT_FALSE(R.Device->RecThread().Paused());
  ASSERT_TRUE(WaitUntil([&] { return R.Device->GetAmplitude() < 0.01f; }));
}

TEST(Device, DestroyWhileRecordingCompletesTheFile) {
  TDeviceRig R;
  const std::string A = R.Dir / "a.wav";
  R.Device->StartRecording(A);
  ASSERT_TRUE(WaitUntil([&] { return R.Device->RecThread().GetRecordedFiles(&R.Scratch) == 1; }));
  uint64_t Start = R.TotalFrames();
  ASSERT_TRUE(WaitUntil([&] { return R.TotalFrames() >= Start + 2205; }));
  R.Device.reset();
  TWavInfo W = ReadWav(A);
  EXPECT_TRUE(W.Complete);
  EXPECT_GE(W.Frames(), 2205u);
  auto St = R.Sim->Stats(L"{0.0.1.00000000}.mic");
  EXPECT_EQ(St.ClientsAlive, 0);
  EXPECT_EQ(St.ServicesAlive, 0);
}

TEST(Device, LoopbackDeviceRecordsTheRenderEndpoint) {
  TDeviceRig R(SimEndpoint(L"{0.0.1.00000000}.mic", eRender, 48000, 2, L"Динамики"), true);
  const std::string A = R.Dir / "spk.wav";
  R.Record(A, 9600);
  TNames Files;
  ASSERT_TRUE(R.Device->GetRecordedFiles(&Files));
  EXPECT_EQ(Files, TNames{A});
  TWavInfo W = ReadWav(A);
  EXPECT_TRUE(W.Complete);
  EXPECT_EQ(W.Channels, 2);
  EXPECT_EQ(W.Rate, 44100u);
  EXPECT_EQ(R.Sim->Stats(L"{0.0.1.00000000}.mic").RenderStreamsStarted, 0);
}
