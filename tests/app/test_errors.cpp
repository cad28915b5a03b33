// Errors that reach the application, the error and notice windows, and the
// termination signals that close the window as a user would.
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <regex>

#include "AppTestSupport.h"
#include "UApplicationEvents.h"
#include "UErrorLog.h"
#include "UErrors.h"
#include "ULinkLabel.h"
#include "ULog.h"
#include "UOSVersion.h"
#include "UPaths.h"
#include "USignals.h"
#include "UTagged.h"
#include "ui_UMain.h"

namespace {

// Splits on CRLF only, so a lone "\n" stays inside a line; a trailing CRLF adds no empty last
// element because the loop stops once Pos reaches the end. For example, "a\r\nb\r\n" gives {"a",
// "b"} and "a\r\nb" gives the same.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find("\r\n", Pos);
    if (End == std::string::npos) {
      Out.push_back(Text.substr(Pos));
      break;
    }
    Out.push_back(Text.substr(Pos, End - Pos));
    Pos = End + 2;
  }
  return Out;
}

// Counts only message boxes that are top-level widgets and visible; a created but hidden box does
// not count.
bool AnyMessageBoxShown() {
  for (QWidget* Wd : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(Wd) && Wd->isVisible()) return true;
  return false;
}

TEST(Errors, ErrorLogLineHasTheDateTimeTheMessageAndCrLf) {
  // std::tm counts years from 1900 and months from 0, so 124 and 2 stand for 2024 and March; the
  // expected line pads every field to two digits.
  std::tm T{};
  T.tm_year = 124;
  T.tm_mon = 2;
  T.tm_mday = 15;
  T.tm_hour = 14;
  T.tm_min = 5;
  T.tm_sec = 9;
  EXPECT_EQ(ErrorLogLine(T, "UMain.@108-381@: boom"), "2024.03.15 14:05:09 UMain.@108-381@: boom\r\n");
}

TEST(Errors, AnErrorInAHandlerWritesOneLineWithTheWholeTagChainAndShowsNoBox) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A");
  auto& F = W.Open();
  // An earlier line already in the file shows that a new error is appended rather than rewriting
  // the log.
  std::ofstream(W.ErrorLogPath(), std::ios::binary) << "2020.01.01 00:00:00 an older error\r\n";
  // Makes SetMute on mic1 throw, so the failure starts deep inside the record button's handler
  // chain.
  W.Sim->FailCall("SetMute", E_FAIL, TSimFail::Throw, L"mic1");

  F.ui->edtFileName->setText("boom");
  F.ui->btnRecord->click();  // the record button, through its action

  const auto L = Lines(ReadFileText(W.ErrorLogPath()));
  ASSERT_EQ(L.size(), 2u) << ReadFileText(W.ErrorLogPath());
  EXPECT_EQ(L[0], "2020.01.01 00:00:00 an older error");
  // The tags must appear from the outermost handler inward; group 1 takes everything after the
  // date and time so it can be looked up in the diagnostic log below.
  const std::regex Line(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d (UMain\.@108-381@: UMain\.@110-436@: UDevice\.@15-59@: .+))");
  std::smatch M;
  ASSERT_TRUE(std::regex_match(L[1], M, Line)) << L[1];
  EXPECT_TRUE(W.Boxes.empty());
  EXPECT_FALSE(AnyMessageBoxShown());
  // The failed start leaves the window idle rather than half recording.
  EXPECT_EQ(F.State(), ssIdle);
  // The diagnostic log has the same message after its prefix.
  EXPECT_NE(ReadFileText(Log().FileName()).find("ApplicationEventsException: " + M[1].str()), std::string::npos);
}

TEST(Errors, TheErrorLogIsCreatedWithTheFirstError) {
  TSimWindow W;
  auto& F = W.Open();
  ASSERT_FALSE(FileExists(W.ErrorLogPath()));
  // Both a tagged error and a plain std::runtime_error pass through RunGuarded into the log, and
  // each gets its own line.
  RunGuarded([] { throw EVocatraError("UMain.@100-739@: first"); });
  RunGuarded([] { throw std::runtime_error("second"); });
  const auto L = Lines(ReadFileText(W.ErrorLogPath()));
  ASSERT_EQ(L.size(), 2u);
  EXPECT_NE(L[0].find(" UMain.@100-739@: first"), std::string::npos);
  EXPECT_NE(L[1].find(" second"), std::string::npos);
  (void)F;
}

TEST(Errors, AFailingTimerTickReachesTheHandlerAndTheTimerGoesOn) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A");
  auto& F = W.Open();
  W.Sim->FailCall("GetMasterVolumeLevelScalar", E_FAIL, TSimFail::Throw, L"mic1");
  // Waits for a tick after the failure is armed; each tick reads the failing level.
  QSignalSpy Tick(F.tmrUpdateVolume, &QTimer::timeout);
  ASSERT_TRUE(Tick.wait(2000));
  const std::string Text = ReadFileText(W.ErrorLogPath());
  EXPECT_NE(Text.find(" UMain.@101-746@: UDevice.@12-474@: "), std::string::npos) << Text;
  // The exception does not stop the timer, so later ticks still run.
  EXPECT_TRUE(F.tmrUpdateVolume->isActive());
  EXPECT_NE(ReadFileText(Log().FileName()).find("TfrmMain tmrUpdateVolumeTimer: UDevice.@12-474@: "),
            std::string::npos);
}

TEST(Errors, ErrorWindowListIsEmptiedAtCreationAndAtEveryRecording) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.1f);
  auto& F = W.Open();
  TfrmErrors Errors(&F);
  F.SetErrorsWindow(&Errors);
  EXPECT_EQ(Errors.windowTitle(), QString::fromUtf8("Внимание"));
  EXPECT_TRUE(Errors.Memo->toPlainText().isEmpty());
  EXPECT_TRUE(Errors.Memo->isReadOnly());
  EXPECT_EQ(Errors.size(), QSize(392, 216));

  // The link shows the window (not modal); OK closes it.
  F.lblErrorsClick();
  EXPECT_TRUE(Errors.isVisible());
  EXPECT_FALSE(Errors.isModal());
  Errors.btnOK->click();
  EXPECT_FALSE(Errors.isVisible());
  // One is QDialog::Accepted, the result that OK gives.
  EXPECT_EQ(Errors.result(), 1);

  Errors.Memo->setPlainText("old");
  F.ui->edtFileName->setText("e");
  // Starting a recording clears old text from the memo even though the window is not shown.
  ASSERT_TRUE(F.StartRecord());
  EXPECT_TRUE(Errors.Memo->toPlainText().isEmpty());
  F.StopRecord();
}

TEST(Errors, TheNoticeShowsOnlyOnSystemsOlderThanVersion6) {
  // Version 5.1 is below 6, so the notice shows itself on construction without a call to show().
  TOSVersionInfo Xp;
  Xp.MajorVersion = 5;
  Xp.MinorVersion = 1;
  TfrmOSVersion Old(nullptr, Xp);
  EXPECT_TRUE(Old.isVisible());
  EXPECT_FALSE(Old.isModal());
  EXPECT_EQ(Old.windowTitle(), QString::fromUtf8("Версия Windows"));
  EXPECT_EQ(Old.lblDownload->text(), QString::fromUtf8("Скачать предыдущую версию"));
  EXPECT_TRUE(Old.lblDownload->toolTip().endsWith("/download.php?file="));
  Old.btnOK->click();
  EXPECT_FALSE(Old.isVisible());

  // Without an explicit version the window takes GetOSVersion(), which reports 6 here, so no
  // notice appears.
  TfrmOSVersion Current;  // this system counts as version 6
  EXPECT_FALSE(Current.isVisible());
  EXPECT_EQ(GetOSVersion().MajorVersion, 6u);
}

TEST(Errors, SigtermClosesTheWindowAsAUserWouldAndFinishesTheRecording) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
  auto& F = W.Open();
  F.ui->edtFileName->setText("killed");
  ASSERT_TRUE(F.StartRecord());
  QTest::qWait(300);

  TTerminationSignals Signals(&F);
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  ASSERT_EQ(::raise(SIGTERM), 0);
  // The handler only wrote into the pipe: nothing has happened yet.
  EXPECT_EQ(F.State(), ssRecording);
  // The close runs only once the event loop reads the pipe, and it stops the recording the way a
  // user's close does.
  ASSERT_TRUE(Closed.wait(5000));
  EXPECT_EQ(Signals.Received(), 1);
  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_TRUE(FileExists(W.RecordsDir + "killed.wav"));
  // The ticked device is saved as its id followed by a tab, and the line ends in CRLF.
  EXPECT_NE(W.ReadSettings().find("CheckedDevices=mic1\t\r\n"), std::string::npos);

  // A second signal after the close changes nothing.
  ASSERT_EQ(::raise(SIGINT), 0);
  QTest::qWait(100);
  // The signal is still counted, but the window has already closed, so Closed stays at one.
  EXPECT_EQ(Signals.Received(), 2);
  EXPECT_EQ(Closed.count(), 1);
}

}  // namespace
