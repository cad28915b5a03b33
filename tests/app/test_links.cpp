// The links out of the window and the save dialog, on the offscreen window:
// what each one opens or runs, with the desktop replaced by recorders (a URL
// handler for what QDesktopServices would open, stand-in programs on the PATH
// or in the companion folder for what would run).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

#include "AppTestSupport.h"
#include "ULinkLabel.h"
#include "ULinks.h"
#include "UPaths.h"
#include "ui_UMain.h"

namespace {

void OneMicrophone(TSimWindow& W) {
  W.AddEndpoint("mic", "Микрофон", "USB Mic");
  W.SetDefault(eCapture, "mic");
}

// As the user does it: a click on the shown window.
void Click(TTestMain& F, QWidget* Target) {
  F.show();
  QTest::mouseClick(Target, Qt::LeftButton);
}

QUrl LocalUrl(const std::string& Name) { return QUrl::fromLocalFile(QString::fromStdString(Name)); }

// A program that writes its name, its arguments (one a line) and its working
// folder into RanFile and ends. It needs nothing from the PATH, which the
// tests narrow down to the stand-ins.
void StandIn(const std::string& Name, const std::string& RanFile) {
  std::ofstream(Name) << "#!/bin/sh\n"
                      << "{ echo \"${0##*/}\"; for a in \"$@\"; do echo \"$a\"; done; echo \"cwd=$(pwd)\"; } > '"
                      << RanFile << ".part' && /bin/mv '" << RanFile << ".part' '" << RanFile << "'\n";
  chmod(Name.c_str(), 0755);
}

// What a stand-in wrote, once it has run ("" when nothing ran within 10 s).
std::string WaitForRun(const std::string& RanFile) {
  const bool Ran = QTest::qWaitFor([&] { return FileExists(RanFile); }, 10000);
  return Ran ? ReadFileText(RanFile) : std::string();
}

// A help document of one page: the window takes its start page as it is.
std::string MakeHelp(TSimWindow& W) {
  ForceDirectories(W.Dir / "help/");
  std::ofstream(W.Dir / "help/index.html") << "<!DOCTYPE html>";
  return W.Dir / "help/index.html";
}

// ---------------------------------------------------------------- folder link

TEST(Links, OpenFolderOpensTheFolderOfTheNameOrTheRecordsFolder) {
  TSimWindow W;
  OneMicrophone(W);
  ForceDirectories(W.Dir / "x");
  ForceDirectories(W.RecordsDir + "sub");
  const std::string Records = W.RecordsDir.substr(0, W.RecordsDir.size() - 1);
  struct {
    const char* Case;
    std::string Text;
    std::string Opened;
  } Cases[] = {
      {"a full name: its folder", W.Dir / "x/talk.wav", W.Dir / "x"},
      {"an empty box: the records folder", "", Records},
      {"a folder that does not exist: the records folder", W.Dir / "missing/talk.wav", Records},
      {"a name without a leading slash lies below the records folder", "sub/talk", W.RecordsDir + "sub"},
      {"a plain name: the records folder", "talk", Records},
  };
  auto& F = W.Open();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TUrlRecorder Desktop;
    F.ui->edtFileName->setText(QString::fromStdString(C.Text));
    Click(F, F.ui->lblOpenFolder);
    EXPECT_EQ(Desktop.Urls, std::vector<QUrl>{LocalUrl(C.Opened)});
  }
  EXPECT_FALSE(FileExists(W.ErrorLogPath())) << ReadFileText(W.ErrorLogPath());
}

// ---------------------------------------------------------------- help links

TEST(Links, HelpLinksOpenTheStartPageAndTheMp3SectionOnlyWithTheDocument) {
  for (bool WithHelp : {true, false}) {
    SCOPED_TRACE(WithHelp ? "with the help document" : "without it");
    TSimWindow W;
    OneMicrophone(W);
    if (WithHelp) W.HelpFile = MakeHelp(W);
    auto& F = W.Open();
    TUrlRecorder Desktop;
    Click(F, F.ui->lblHelp);
    Click(F, F.ui->Label4);
    if (WithHelp)
      EXPECT_EQ(Desktop.Urls,
                (std::vector<QUrl>{LocalUrl(W.Dir / "help/index.html"), LocalUrl(W.Dir / "help/record-mp3.html")}));
    else
      EXPECT_TRUE(Desktop.Urls.empty());
  }
}

TEST(Links, TheHelpIsFoundBesideTheProgramOrInTheInstalledTree) {
  TTempDir Dir;
  // A build tree or a folder of its own: help/ beside the program.
  ForceDirectories(Dir / "own/help");
  std::ofstream(Dir / "own/help/index.html") << "x";
  EXPECT_EQ(FindHelpFile(Dir / "own/"), Dir / "own/help/index.html");
  // An installed tree: <prefix>/bin beside <prefix>/share/kelto-vocatra/help.
  ForceDirectories(Dir / "usr/bin");
  ForceDirectories(Dir / "usr/share/kelto-vocatra/help");
  EXPECT_EQ(FindHelpFile(Dir / "usr/bin/"), "");
  std::ofstream(Dir / "usr/share/kelto-vocatra/help/index.html") << "x";
  EXPECT_EQ(FindHelpFile(Dir / "usr/bin/"), Dir / "usr/bin/../share/kelto-vocatra/help/index.html");
  EXPECT_EQ(FindHelpFile(Dir / "elsewhere/"), "");
}

TEST(Links, TheBuiltProgramHasItsHelpBesideIt) {
  // The build copies the document next to the program, as the install does.
  const std::string Program = VOCATRA_PROGRAM;
  const std::string Help = FindHelpFile(ExtractFilePath(Program));
  ASSERT_FALSE(Help.empty());
  for (const char* Page : {HelpStartPage, HelpMp3Page, HelpMp3JumpPage, HelpDevicesPage})
    EXPECT_TRUE(FileExists(HelpPage(Help, Page))) << Page;
}

// ---------------------------------------------------------------- sound settings

TEST(Links, SoundSettingsRunsTheFirstToolFoundOrIsHidden) {
  struct {
    const char* Case;
    std::vector<std::string> Installed;
    std::string Ran;  // the stand-in's report; "" = the link is hidden
  } Cases[] = {
      {"every tool: pavucontrol-qt at its input devices tab",
       {"kcmshell5", "gnome-control-center", "pavucontrol", "pavucontrol-qt"}, "pavucontrol-qt\n--tab=4\n"},
      {"pavucontrol at its input devices tab", {"gnome-control-center", "pavucontrol"}, "pavucontrol\n--tab=4\n"},
      {"the GNOME sound panel", {"kcmshell6", "gnome-control-center"}, "gnome-control-center\nsound\n"},
      {"KDE's module (Plasma 6)", {"kcmshell5", "kcmshell6"}, "kcmshell6\nkcm_pulseaudio\n"},
      {"KDE's module (Plasma 5)", {"kcmshell5"}, "kcmshell5\nkcm_pulseaudio\n"},
      {"none: hidden", {}, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TSimWindow W;
    OneMicrophone(W);
    ForceDirectories(W.Dir / "bin");
    for (const auto& T : C.Installed) StandIn(W.Dir / ("bin/" + T), W.Dir / "ran");
    TEnvOverride Path("PATH", W.Dir / "bin");
    auto& F = W.Open();
    EXPECT_EQ(F.ui->lblSoundSettings->text(), QString::fromUtf8("Настройка звука"));
    EXPECT_EQ(F.ui->lblSoundSettings->isVisibleTo(&F), !C.Ran.empty());
    if (C.Ran.empty()) continue;
    TUrlRecorder Desktop;
    Click(F, F.ui->lblSoundSettings);
    const std::string Ran = WaitForRun(W.Dir / "ran");
    EXPECT_EQ(Ran.substr(0, Ran.find("cwd=")), C.Ran);
    EXPECT_TRUE(Desktop.Urls.empty());
  }
}

// ---------------------------------------------------------------- "Нет нужного устройства?"

TEST(Links, DeviceNotFoundRunsTheCompanionOrOpensTheDevicesPage) {
  struct {
    const char* Case;
    bool Player, DevicesFile, Help;
    bool Runs;
    bool OpensPage;
  } Cases[] = {
      {"player and its file: the player runs", true, true, true, true, false},
      {"the player without its file: the devices page", true, false, true, false, true},
      {"the file without the player: the devices page", false, true, true, false, true},
      {"nothing and no help: nothing happens", false, false, false, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TSimWindow W;
    OneMicrophone(W);
    const std::string Folder = W.Dir / "program/";
    ForceDirectories(Folder);
    if (C.Player) StandIn(Folder + CompanionPlayerName, W.Dir / "ran");
    if (C.DevicesFile) std::ofstream(Folder + CompanionDevicesFile) << "x";
    W.CompanionFolder = Folder;
    if (C.Help) W.HelpFile = MakeHelp(W);
    auto& F = W.Open();
    TUrlRecorder Desktop;
    Click(F, F.ui->lblDeviceNotFound);
    if (C.Runs) {
      // Its file named as it lies in the player's folder, which is the
      // working folder.
      EXPECT_EQ(WaitForRun(W.Dir / "ran"), std::string(CompanionPlayerName) + "\n" + CompanionDevicesFile +
                                               "\ncwd=" + Folder.substr(0, Folder.size() - 1) + "\n");
    }
    if (C.OpensPage)
      EXPECT_EQ(Desktop.Urls, std::vector<QUrl>{LocalUrl(W.Dir / "help/devices.html")});
    else
      EXPECT_TRUE(Desktop.Urls.empty());
  }
}

// ---------------------------------------------------------------- logo

TEST(Links, TheLogoOpensTheMakersSiteThatItsHintShows) {
  TSimWindow W;
  OneMicrophone(W);
  auto& F = W.Open();
  TUrlRecorder Desktop;
  Click(F, F.ui->imgBrenwick);
  ASSERT_EQ(Desktop.Urls.size(), 1u);
  EXPECT_EQ(Desktop.Urls[0].toString(), F.ui->imgBrenwick->toolTip());
  EXPECT_EQ(Desktop.Urls[0].toString().toStdString(), MakerSite());
  EXPECT_EQ(Desktop.Urls[0].scheme(), QStringLiteral("https"));
}

// ---------------------------------------------------------------- save dialog

// Types Name into the dialog's name box and confirms, as a user does.
void Choose(QFileDialog& D, const std::string& Name) {
  auto* Edit = D.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(Edit, nullptr);
  Edit->setText(QString::fromStdString(Name));
  static_cast<QDialog&>(D).accept();  // QFileDialog's own: checks the name, adds the default suffix
}

struct TDialogRun {
  bool Shown = false;  // the save dialog came up
  bool Asked = false;  // it asked a question of its own (and was answered "no")
};

// Clicks "..." and runs Act on the save dialog as soon as it shows (it runs
// modally, so the test acts from inside its event loop).
TDialogRun RunSaveDialog(TTestMain& F, const std::function<void(QFileDialog&)>& Act) {
  TDialogRun Run;
  // Two timers: a timer does not fire again while its own handler runs, and
  // a question would come up inside Act.
  QTimer Answer;
  Answer.setInterval(10);
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Run.Asked = true;
      Box->reject();
    }
  });
  Answer.start();
  QTimer Poll;
  Poll.setInterval(10);
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    auto* D = F.findChild<QFileDialog*>(QStringLiteral("SaveDialog"));
    if (Run.Shown || !D || !D->isVisible()) return;
    Run.Shown = true;
    Act(*D);
    // A dialog still open after its question was answered is given up.
    if (D->isVisible()) D->reject();
  });
  Poll.start();
  Click(F, F.ui->btnFileName);
  return Run;
}

TEST(Links, TheSaveDialogPutsTheChosenNameInTheBoxAndRemembersItsFolder) {
  TSimWindow W;
  OneMicrophone(W);
  ForceDirectories(W.Dir / "start");
  ForceDirectories(W.Dir / "pick");
  W.WriteSettings("[Settings]\r\nInitDir=" + W.Dir / "start" + "\r\n");
  auto& F = W.Open();
  F.ui->edtFileName->setText("keep.wav");

  // Cancelled: nothing changes. The dialog starts in the stored folder and
  // offers WAV files only.
  ASSERT_TRUE(RunSaveDialog(F, [&](QFileDialog& D) {
    EXPECT_EQ(D.directory().absolutePath().toStdString(), W.Dir / "start");
    EXPECT_EQ(D.nameFilters(), QStringList{QStringLiteral("Wav files (*.wav)")});
    EXPECT_EQ(D.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(D.windowTitle(), QString::fromUtf8("Сохранить как"));
    D.reject();
  }).Shown);
  EXPECT_EQ(F.ui->edtFileName->text(), QStringLiteral("keep.wav"));

  // Confirmed: the full name, with ".wav" added, goes into the box.
  ASSERT_TRUE(RunSaveDialog(F, [&](QFileDialog& D) {
    Choose(D, W.Dir / "pick/talk");
  }).Shown);
  EXPECT_EQ(F.ui->edtFileName->text().toStdString(), W.Dir / "pick/talk.wav");

  // Its folder is where the next dialog starts, even after the box changed.
  F.ui->edtFileName->setText("other.wav");
  ASSERT_TRUE(RunSaveDialog(F, [&](QFileDialog& D) {
    EXPECT_EQ(D.directory().absolutePath().toStdString(), W.Dir / "pick");
    D.reject();
  }).Shown);

  // A name that exists is taken without a question: the recording gets the
  // next free number instead of overwriting it.
  std::ofstream(W.Dir / "pick/taken.wav") << "x";
  const TDialogRun Taken = RunSaveDialog(F, [&](QFileDialog& D) {
    Choose(D, W.Dir / "pick/taken.wav");
  });
  ASSERT_TRUE(Taken.Shown);
  EXPECT_FALSE(Taken.Asked);
  EXPECT_EQ(F.ui->edtFileName->text().toStdString(), W.Dir / "pick/taken.wav");

  // At the close the folder of the box is stored, as always.
  W.Close();
  EXPECT_NE(W.ReadSettings().find("InitDir=" + W.Dir / "pick" + "\r\n"), std::string::npos) << W.ReadSettings();
}

// ---------------------------------------------------------------- bit rate

TEST(Links, TheBitRateLabelFollowsTheSlider) {
  TSimWindow W;
  OneMicrophone(W);
  auto& F = W.Open();
  const struct {
    int Position;
    const char* Label;
  } Steps[] = {{3, "32 Кб/сек"}, {10, "256 Кб/сек"}, {7, "128 Кб/сек"}, {0, "8 Кб/сек"}};
  for (const auto& S : Steps) {
    F.ui->sdrBitRate->setValue(S.Position);  // as a drag does: the value changes, the handler runs
    EXPECT_EQ(F.ui->lblBitRate->text(), QString::fromUtf8(S.Label)) << S.Position;
  }
}

}  // namespace
