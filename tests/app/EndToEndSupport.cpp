/*
 * Helps the end-to-end suites. FormTargets lays out the real form in-process, on the simulated
 * back end, to learn where to click. Analyse measures tones in a recorded WAV. Xdotool drives the
 * X server. WaitFor polls for effects outside the program.
 */
#include "EndToEndSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"
#include "UWAV.h"
#include "ui_UMain.h"

TTargets FormTargets(int Width, int Height) {
  // The window exists only inside this call. Only the computed coordinates are returned.
  TSimWindow W;
  W.AddEndpoint("a", "A", "A");
  W.AddEndpoint("b", "B", "B");
  W.AddEndpoint("c", "C", "C", eRender);
  W.SetDefault(eRender, "c");
  auto& F = W.Open();
  F.resize(Width, Height);
  F.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&F));
  QTest::qWait(50);
  TTargets T;
  auto Centre = [&](QWidget* Wd) { return Wd->mapTo(&F, Wd->rect().center()); };
  // The point is 8 px in from the widget's left edge, at half its height.
  auto Left = [&](QWidget* Wd) { return Wd->mapTo(&F, QPoint(8, Wd->height() / 2)); };
  auto Box = [&](QWidget* Wd) { return QRect(Wd->mapTo(&F, QPoint(0, 0)), Wd->size()); };
  T.At["record"] = Centre(F.ui->btnRecord);
  T.At["name"] = Centre(F.ui->edtFileName);
  T.At["multiple"] = Left(F.ui->rbMultiplyFiles);
  T.At["single"] = Left(F.ui->rbSingleFile);
  T.At["mp3"] = Left(F.ui->cbMp3);
  T.At["play"] = Centre(F.ui->btnPlay);
  T.Box["play"] = Box(F.ui->btnPlay);
  T.Box["timeline"] = Box(F.ui->pnlTimeLine);
  T.Box["time"] = Box(F.ui->lblTime);
  // Takes at most three rows, and fewer if the form built fewer panels.
  for (int I = 0; I < 3 && I < static_cast<int>(F.DevicePanels().size()); ++I)
    T.At["row" + std::to_string(I)] = Left(F.DevicePanels()[static_cast<size_t>(I)].CheckBox);
  F.hide();
  return T;
}

TTones Analyse(const std::string& Name) {
  TTones T;
  TWAVFile Wav(Name);
  const auto& F = Wav.Format();
  // Guards the divisions below. A zero channel count or byte rate returns an all-zero TTones.
  if (F.nChannels == 0 || F.nAvgBytesPerSec == 0) return T;
  const double Rate = F.nSamplesPerSec;
  T.Seconds = double(Wav.DataSize()) / F.nAvgBytesPerSec;
  const int Channels = F.nChannels;
  std::vector<int16_t> Raw(static_cast<size_t>(F.nSamplesPerSec) * Channels);
  // Half a second of bytes, rounded down to whole frames. For example, 48000 Hz stereo 16-bit
  // gives 192000 / 2 = 96000 bytes, which is a multiple of the 4-byte frame.
  const int64_t Start = int64_t(F.nAvgBytesPerSec / 2) / F.nBlockAlign * F.nBlockAlign;
  const int32_t Got = Wav.Read(Start, static_cast<int32_t>(Raw.size() * 2), Raw.data());
  std::vector<double> X;
  // Keeps the first channel's sample of each frame. A failed read (-1) gives Got / 2 = 0, so
  // nothing is taken.
  for (int32_t I = 0; I + Channels <= Got / 2; I += Channels) X.push_back(Raw[static_cast<size_t>(I)] / 32768.0);
  // With under 1000 samples the energies stay 0 but Seconds is kept.
  if (X.size() < 1000) return T;
  T.At440 = sig::ToneEnergy(X, 440, Rate);
  T.At1000 = sig::ToneEnergy(X, 1000, Rate);
  T.At700 = sig::ToneEnergy(X, 700, Rate);
  return T;
}

std::string Xdotool(const std::string& Display, std::vector<std::string> Args) {
  std::string Out;
  Args.insert(Args.begin(), "xdotool");
  const int Rc = RunProgram(Args, {"DISPLAY=" + Display}, Out, 20000);
  EXPECT_EQ(Rc, 0) << Args[1] << ": " << Out;
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
  return Out;
}

bool WaitFor(const std::function<bool()>& Cond, std::chrono::milliseconds Timeout) {
  auto End = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < End) {
    if (Cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Checks once more after the timeout, so a condition that became true during the last sleep
  // still counts.
  return Cond();
}
