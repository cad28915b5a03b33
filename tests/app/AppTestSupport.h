// A main window with its settings, error log and records in a temporary
// folder and its message boxes recorded, on whatever endpoint back end is
// installed: TSimWindow installs the simulated one, TPulseWindow leaves the
// sound server's.
#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimAudio.h"
#include "TempDir.h"
#include "UMain.h"

// Opens the window's fields to the tests.
class TTestMain : public TfrmMain {
public:
  using TfrmMain::TfrmMain;

  // Runs inside every turn of the event loop that post-processing (merging,
  // waiting for the encoder) gives the window, before the turn itself: the
  // moment in which any handler can run.
  std::function<void()> DuringPostProcessing;
  void ProcessMessages() override {
    if (DuringPostProcessing) DuringPostProcessing();
    TfrmMain::ProcessMessages();
  }

  using TfrmMain::FCommandLineMode;
  using TfrmMain::FMakePlayer;
  using TfrmMain::FPlayers;
  using TfrmMain::FResultFiles;
  using TfrmMain::FShowFlags;
  using TfrmMain::FState;
  using TfrmMain::HostRunning;
};

class TTestWindow {
public:
  TTestWindow();
  ~TTestWindow();
  TTestWindow(const TTestWindow&) = delete;
  TTestWindow& operator=(const TTestWindow&) = delete;

  TTempDir Dir;
  std::string ExeDir;      // Dir + "exe/"
  std::string RecordsDir;  // Dir + "rec/"
  std::vector<TfrmMain::TMessageBoxRequest> Boxes;
  std::string EncoderFolder;  // where the window looks for "lame" first (empty: the program's folder)
  std::string CompanionFolder;  // where it looks for the companion player (empty: the program's folder)
  std::string HelpFile;         // the help's start page (empty: no help document)
  std::unique_ptr<TTestMain> Frm;

  void WriteSettings(const std::string& Text);
  std::string ReadSettings() const;
  std::string SettingsPath() const { return ExeDir + "Settings.ini"; }
  std::string ErrorLogPath() const { return ExeDir + "Vocatra_Error.log"; }

  // Creates the window (FormCreate runs), as the program would with Args.
  TTestMain& Open(const std::vector<std::string>& Args = {});
  // Destroys the window (FormDestroy runs: settings written).
  void Close();

  // Rows whose check box is ticked, by position.
  std::vector<int> TickedRows() const;
  void Tick(int Row, bool On = true);
};

class TSimWindow : public TTestWindow {
public:
  TSimWindow();
  ~TSimWindow();

  std::shared_ptr<TSimAudioSystem> Sim;

  // A capture endpoint (or the render endpoint with Flow = eRender) giving a
  // constant level.
  void AddEndpoint(const std::string& Id, const std::string& Name, const std::string& Adapter,
                   EDataFlow Flow = eCapture, float Level = 0.0f, float Volume = 1.0f);
  void SetDefault(EDataFlow Flow, const std::string& Id);
};

// On the sound server that PULSE_SERVER names (a test's private one).
class TPulseWindow : public TTestWindow {
public:
  TPulseWindow();
};

std::wstring W(const std::string& Text);

// Stands in for the desktop while it lives: every file, http and https URL
// that the program asks QDesktopServices to open is recorded instead.
class TUrlRecorder : public QObject {
  Q_OBJECT

public:
  TUrlRecorder();
  ~TUrlRecorder() override;
  std::vector<QUrl> Urls;

public Q_SLOTS:
  void Open(const QUrl& Url) { Urls.push_back(Url); }
};

// Sets an environment variable while it lives; the old value comes back.
class TEnvOverride {
public:
  TEnvOverride(const char* Name, const std::string& Value);
  ~TEnvOverride();
  TEnvOverride(const TEnvOverride&) = delete;
  TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
  std::string FName;
  bool FHad = false;
  std::string FOld;
};

// Readable QStrings in test failures.
#include <QString>
#include <ostream>
inline void PrintTo(const QString& S, std::ostream* Os) { *Os << '"' << S.toStdString() << '"'; }
