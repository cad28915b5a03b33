/*
 * Builds the harness that the window tests share. TTestWindow puts exe/ and rec/ inside its
 * temporary folder and creates each TTestMain from a TMainStartup that points at them, recording
 * every message box instead of showing it. TSimWindow installs a simulated audio system for its
 * lifetime, and TPulseWindow passes nullptr instead. TUrlRecorder and TEnvOverride change global
 * state while they live and undo it in their destructors.
 */
#include "AppTestSupport.h"

#include <QCheckBox>
#include <QDesktopServices>

#include <cstdlib>

#include <fstream>

#include "UDevice.h"
#include "UDeviceManager.h"
#include "UPaths.h"

std::wstring W(const std::string& Text) {
  return Utf8ToWide(Text);
}

TTestWindow::TTestWindow() {
  ExeDir = Dir / "exe/";
  RecordsDir = Dir / "rec/";
  ForceDirectories(ExeDir);
  ForceDirectories(RecordsDir);
}

TTestWindow::~TTestWindow() { Close(); }

TSimWindow::TSimWindow() : Sim(std::make_shared<TSimAudioSystem>()) { SetAudioSystem(Sim); }

TSimWindow::~TSimWindow() {
  // The window is destroyed first, so its FormDestroy still runs against the simulated back end,
  // which is removed only afterwards.
  Close();
  SetAudioSystem(nullptr);
}

TPulseWindow::TPulseWindow() { SetAudioSystem(nullptr); }

void TSimWindow::AddEndpoint(const std::string& Id, const std::string& Name, const std::string& Adapter,
                             EDataFlow Flow, float Level, float Volume) {
  TSimEndpoint E;
  E.Id = W(Id);
  E.Name = W(Name);
  E.Adapter = W(Adapter);
  E.Flow = Flow;
  E.Signal = TSimSignal::Constant(Level);
  E.Volume = Volume;
  Sim->AddEndpoint(E);
}

void TSimWindow::SetDefault(EDataFlow Flow, const std::string& Id) {
  Sim->SetDefault(Flow, W(Id));
}

void TTestWindow::WriteSettings(const std::string& Text) {
  std::ofstream(SettingsPath(), std::ios::binary) << Text;
}

std::string TTestWindow::ReadSettings() const {
  return ReadFileText(SettingsPath());
}

TTestMain& TTestWindow::Open(const std::vector<std::string>& Args) {
  Close();
  // Device ids are reset before each window, so reopening a window starts from the same state as a
  // fresh program.
  ResetDeviceIds();  // one window per program: its first device check always builds
  TMainStartup S;
  S.Args = Args;
  S.ExeDir = ExeDir;
  S.RecordsDir = RecordsDir;
  S.EncoderFolder = EncoderFolder;
  S.CompanionFolder = CompanionFolder;
  S.HelpFile = HelpFile;
  Frm = std::make_unique<TTestMain>(S);
  // Each request is appended to Boxes and answered with 1, the value of IDOK, so no modal box ever
  // blocks a test.
  Frm->MessageBoxHook = [this](const TfrmMain::TMessageBoxRequest& R) {
    Boxes.push_back(R);
    return 1;
  };
  return *Frm;
}

void TTestWindow::Close() {
  Frm.reset();
}

std::vector<int> TTestWindow::TickedRows() const {
  std::vector<int> Rows;
  const auto& Boxes = Frm->DeviceCheckBoxes();
  for (size_t I = 0; I < Boxes.size(); ++I)
    if (Boxes[I]->isChecked()) Rows.push_back(static_cast<int>(I));
  return Rows;
}

void TTestWindow::Tick(int Row, bool On) {
  // As the user does it: a click, which also runs the box's handler.
  QCheckBox* Box = Frm->DeviceCheckBoxes().at(static_cast<size_t>(Row));
  // click() toggles the box, so it is sent only when the state differs. Tick(Row, true) on a
  // ticked box does nothing. at() throws for a row that does not exist.
  if (Box->isChecked() != On) Box->click();
}

namespace {
const char* const RecordedSchemes[] = {"file", "http", "https"};
}

TUrlRecorder::TUrlRecorder() {
  // Routes the scheme to this object's Open slot. The destructor removes the handlers again.
  for (const char* S : RecordedSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(S), this, "Open");
}

TUrlRecorder::~TUrlRecorder() {
  for (const char* S : RecordedSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(S));
}

TEnvOverride::TEnvOverride(const char* Name, const std::string& Value) : FName(Name) {
  // The old value is kept before setenv overwrites it (last argument 1), even when it is empty.
  if (const char* Old = std::getenv(Name)) {
    FHad = true;
    FOld = Old;
  }
  setenv(Name, Value.c_str(), 1);
}

TEnvOverride::~TEnvOverride() {
  // A variable that was not set before is unset again rather than left empty.
  if (FHad)
    setenv(FName.c_str(), FOld.c_str(), 1);
  else
    unsetenv(FName.c_str());
}
