// The host channel in one process: the window on the simulated back end
// serves its requests on a private session bus, and the test calls them over
// that bus through a second connection, as a host program would, and owns
// host names there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "UActionLink.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "SessionBus.h"
#include "UHostChannelPosix.h"
#include "UHostProtocol.h"
#include "ULog.h"
#include "UPaths.h"
#include "UTagged.h"
#include "UWAV.h"
#include "ui_UMain.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

const QString HostName = QStringLiteral("com.brenwick.KeltoVocatra.Host.test");

// A private bus, a window serving on it through its own connection, and a
// second connection for the host's side, which owns HostName from the start.
class HostChannel : public ::testing::Test {
protected:
  void SetUp() override {
    if (!OnPath("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    Bus = std::make_unique<TSessionBus>();
    static int Serial = 0;
    const QString Suffix = QString::number(++Serial);
    RecorderConnection = "recorder" + Suffix;
    HostConnection = "host" + Suffix;
    Host = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(Q(Bus->Address()), HostConnection));
    ASSERT_TRUE(Host->isConnected());
    ASSERT_TRUE(Host->registerService(HostName));
  }

  void TearDown() override {
    W.Close();
    Host.reset();
    if (!HostConnection.isEmpty()) QDBusConnection::disconnectFromBus(HostConnection);
    if (!RecorderConnection.isEmpty()) QDBusConnection::disconnectFromBus(RecorderConnection);
    Bus.reset();
  }

  // Opens the window as the program would with Args and starts serving.
  TTestMain& Open(const std::vector<std::string>& Args = {"job"}) {
    TTestMain& F = W.Open(Args);
    auto* Channel = new TDBusHostChannel(&F);
    EXPECT_TRUE(Channel->Open(QDBusConnection::connectToBus(Q(Bus->Address()), RecorderConnection)));
    F.SetHostChannel(Channel);
    Service = Channel->ServiceName();
    return F;
  }

  // The same with one microphone, the default capture endpoint, ticked.
  TTestMain& OpenWithAMic(const std::vector<std::string>& Args) {
    W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
    W.SetDefault(eCapture, "mic1");
    return Open(Args);
  }

  // Sends a call to the window and serves the events until its answer came.
  QDBusPendingCall Send(const QString& Method, const QVariantList& Args = {},
                        const QString& Interface = QString::fromLatin1(RecorderInterface),
                        const QString& Path = QString::fromLatin1(RecorderObjectPath)) {
    QDBusMessage M = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    M.setArguments(Args);
    return Host->asyncCall(M, 60000);
  }
  QDBusMessage Call(const QString& Method, const QVariantList& Args = {},
                    const QString& Interface = QString::fromLatin1(RecorderInterface),
                    const QString& Path = QString::fromLatin1(RecorderObjectPath)) {
    QDBusPendingCall P = Send(Method, Args, Interface, Path);
    EXPECT_TRUE(QTest::qWaitFor([&] { return P.isFinished(); }, 60000)) << Method.toStdString();
    return P.reply();
  }
  QVariant Result(const QString& Method, const QVariantList& Args = {}) {
    const QDBusMessage R = Call(Method, Args);
    EXPECT_EQ(R.type(), QDBusMessage::ReplyMessage) << R.errorName().toStdString() << " " << R.errorMessage().toStdString();
    return R.arguments().value(0);
  }

  // Gives a host name of the host's connection up and waits until the window
  // has seen it go.
  void ReleaseHostName(TTestMain& F, const QString& Name) {
    ASSERT_TRUE(Host->unregisterService(Name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !F.HostRunning(); }, 10000));
  }

  std::unique_ptr<TSessionBus> Bus;
  TSimWindow W;
  QString RecorderConnection, HostConnection, Service;
  std::unique_ptr<QDBusConnection> Host;
};

// ---------------------------------------------------------------- the object on the bus

TEST_F(HostChannel, ServesUnderANameOfItsProcessWithTheWindowTitleAndTheEightRequests) {
  auto& F = Open({"job"});
  EXPECT_EQ(Service.toStdString(), ServiceNameFor(RecorderServicePrefix, getpid()));
  EXPECT_TRUE(Host->interface()->isServiceRegistered(Service).value());
  EXPECT_EQ(Host->interface()->servicePid(Service).value(), uint(getpid()));

  QDBusMessage Get = Call(QStringLiteral("Get"), {Q(RecorderInterface), QStringLiteral("Title")},
                          QStringLiteral("org.freedesktop.DBus.Properties"));
  ASSERT_EQ(Get.type(), QDBusMessage::ReplyMessage) << Get.errorMessage().toStdString();
  EXPECT_EQ(qvariant_cast<QDBusVariant>(Get.arguments().value(0)).variant().toString(),
            QStringLiteral("Kelto Vocatra [job]"));
  EXPECT_EQ(F.HostChannel()->Title(), F.windowTitle());

  // Every request with its message number, as the interface description says.
  const QDBusMessage Xml = Call(QStringLiteral("Introspect"), {}, QStringLiteral("org.freedesktop.DBus.Introspectable"));
  ASSERT_EQ(Xml.type(), QDBusMessage::ReplyMessage);
  const std::string Text = Xml.arguments().value(0).toString().toStdString();
  for (const THostRequest& R : HostRequests()) {
    char Number[8];
    std::snprintf(Number, sizeof Number, "0x%04X", R.Number);
    const std::regex Method("<method name=\"" + std::string(R.Method) + "\">\\s*<annotation[^>]*value=\"" + Number + " " +
                            R.Message + "\"");
    EXPECT_TRUE(std::regex_search(Text, Method)) << R.Method << " in\n" << Text;
  }

  // Normal mode serves too, under its own title.
  auto& G = Open({});
  EXPECT_EQ(Result(QStringLiteral("Version")).toInt(), 202);
  EXPECT_EQ(G.HostChannel()->Title(), QStringLiteral("Kelto Vocatra 2.2"));
}

// A program that owns no host name is refused every request, with D-Bus's
// AccessDenied, and nothing changes; it may read the title. Once it owns a
// name below the host name it is served.
TEST_F(HostChannel, OnlyAHostIsServedAndTheTitleStaysReadable) {
  auto& F = OpenWithAMic({"job"});
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  TTempDir Out;
  F.ui->edtFileName->setText("before");
  QDBusConnection Stranger = QDBusConnection::connectToBus(Q(Bus->Address()), QStringLiteral("stranger"));
  ASSERT_TRUE(Stranger.isConnected());
  auto CallAs = [&](const QString& Method, const QVariantList& Args, const QString& Interface) {
    QDBusMessage M = QDBusMessage::createMethodCall(Service, Q(RecorderObjectPath), Interface, Method);
    M.setArguments(Args);
    QDBusPendingCall P = Stranger.asyncCall(M, 30000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return P.isFinished(); }, 30000));
    return P.reply();
  };

  for (const THostRequest& R : HostRequests()) {
    QVariantList Args;
    if (R.Argument == THostArgument::FileName) Args << Q(Out / "talk");
    if (R.Argument == THostArgument::ShowFlags) Args << QVariant::fromValue(1u);
    const QDBusMessage Reply = CallAs(QString::fromLatin1(R.Method), Args, Q(RecorderInterface));
    EXPECT_EQ(Reply.type(), QDBusMessage::ErrorMessage) << R.Method;
    EXPECT_EQ(Reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")) << R.Method;
  }
  QTest::qWait(100);
  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_EQ(F.ui->edtFileName->text(), QStringLiteral("before"));
  EXPECT_FALSE(F.isVisible());
  EXPECT_FALSE(F.ui->lblErrors->isVisibleTo(&F));
  EXPECT_EQ(Closed.count(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(Out.Path()));
  EXPECT_FALSE(FileExists(W.ErrorLogPath()));

  const QDBusMessage Title = CallAs(QStringLiteral("Get"), {Q(RecorderInterface), QStringLiteral("Title")},
                                    QStringLiteral("org.freedesktop.DBus.Properties"));
  ASSERT_EQ(Title.type(), QDBusMessage::ReplyMessage) << Title.errorMessage().toStdString();
  EXPECT_EQ(qvariant_cast<QDBusVariant>(Title.arguments().value(0)).variant().toString(),
            QStringLiteral("Kelto Vocatra [job]"));

  ASSERT_TRUE(Stranger.registerService(QStringLiteral("com.brenwick.KeltoVocatra.Host.stranger")));
  const QDBusMessage Version = CallAs(QStringLiteral("Version"), {}, Q(RecorderInterface));
  ASSERT_EQ(Version.type(), QDBusMessage::ReplyMessage) << Version.errorMessage().toStdString();
  EXPECT_EQ(Version.arguments().value(0).toInt(), 202);
  Stranger = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

// ---------------------------------------------------------------- start and stop

TEST_F(HostChannel, StartRecordsIntoTheNamedFileAndEveryStopReturnsItsName) {
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
  W.SetDefault(eCapture, "mic1");
  auto& F = Open();
  TTempDir Out;
  const std::string Name = Out / "talk.wav";

  EXPECT_EQ(Result(QStringLiteral("Start"), {Q(Name)}).toUInt(), 0u);
  EXPECT_EQ(F.State(), ssRecording);
  QTest::qWait(300);
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Name);
  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{Name});
  TWAVFile Wav(Name);
  EXPECT_GT(Wav.DataSize(), 0);
  // A stop while idle answers the latest recording's name all the same.
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Name);
}

struct TStartCase {
  const char* Name;
  bool Recording;         // a recording into <out>first runs when the request comes
  bool Ticked;            // the one device is ticked
  const char* Requested;  // the name sent
  // expected, as patterns in which <rec> and <out> stand for the records and output folders
  const char* Box;   // the name box afterwards
  TRecorderState State;
  const char* File;  // the one file written ("" none); the stop answers its name
};

void PrintTo(const TStartCase& C, std::ostream* Os) { *Os << C.Name; }

class HostStart : public HostChannel, public ::testing::WithParamInterface<TStartCase> {};

// Pattern with <rec> and <out> replaced by those folders, taken literally.
std::regex Pattern(std::string S, const std::string& Rec, const std::string& Out) {
  auto Literal = [](const std::string& T) { return std::regex_replace(T, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); };
  for (const auto& [Key, Value] : {std::pair<std::string, std::string>{"<rec>", Rec}, {"<out>", Out}})
    for (size_t P; (P = S.find(Key)) != std::string::npos;) S.replace(P, Key.size(), Literal(Value));
  return std::regex(S);
}

std::string Replace(std::string S, const std::string& Key, const std::string& Value) {
  for (size_t P; (P = S.find(Key)) != std::string::npos;) S.replace(P, Key.size(), Value);
  return S;
}

TEST_P(HostStart, FillsTheNameBoxAndStartsOnlyWhenTheRecordButtonCould) {
  const TStartCase& C = GetParam();
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
  W.SetDefault(eCapture, "mic1");
  auto& F = Open();
  TTempDir OutDir;
  const std::string Out = OutDir.Path();
  if (!C.Ticked) W.Tick(0, false);
  if (C.Recording) {
    ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Out + "first")}).toUInt(), 0u);
    ASSERT_EQ(F.State(), ssRecording);
  }

  EXPECT_EQ(Result(QStringLiteral("Start"), {Q(Replace(C.Requested, "<out>", Out))}).toUInt(), 0u);
  const std::string Box = F.ui->edtFileName->text().toStdString();
  EXPECT_TRUE(std::regex_match(Box, Pattern(C.Box, W.RecordsDir, Out))) << Box;
  EXPECT_EQ(F.State(), C.State);
  QTest::qWait(300);
  const std::string Stopped = Result(QStringLiteral("Stop")).toString().toStdString();

  // Exactly the one file, or none, was written.
  std::vector<std::string> Written;
  for (const std::string& D : {W.RecordsDir, Out})
    for (const auto& E : std::filesystem::directory_iterator(D)) Written.push_back(E.path().string());
  if (*C.File) {
    EXPECT_TRUE(std::regex_match(Stopped, Pattern(C.File, W.RecordsDir, Out))) << Stopped;
    EXPECT_EQ(Written, std::vector<std::string>{Stopped});
    EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{Stopped});
  } else {
    EXPECT_EQ(Stopped, "");
    EXPECT_TRUE(Written.empty());
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, HostStart, ::testing::Values(
  //         name                           recording ticked requested       box                            state        file
  TStartCase{"WhileIdleWithAFullName",      false,    true,  "<out>talk",    "<out>talk\\.wav",              ssRecording, "<out>talk\\.wav"},
  TStartCase{"ANameWithoutAFolder",         false,    true,  "talk.mp3",     "<rec>talk\\.wav",              ssRecording, "<rec>talk\\.wav"},
  TStartCase{"AnEmptyNameIsTheDateAndTime", false,    true,  "",             "<rec>\\d{6}_\\d{6}\\.wav",     ssRecording, "<rec>\\d{6}_\\d{6}\\.wav"},
  TStartCase{"WhileRecordingOnlyTheBox",    true,     true,  "<out>second",  "<out>second",                 ssRecording, "<out>first\\.wav"},
  TStartCase{"WithNothingTickedOnlyTheBox", false,    false, "talk",         "talk",                        ssIdle,      ""}
), [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// A stop's warning about a device that left no file comes once the stop has
// done every step (the devices run again). Nothing starts while it is open:
// neither the host's start nor the record button, and nothing records after
// the stop; the record button is back once the stop is over.
TEST_F(HostChannel, NothingStartsWhileAStopIsUnderWayAndItsWarningComesLast) {
  auto& F = OpenWithAMic({});
  TTempDir Out;
  std::ofstream(Out / "blocker") << "x";
  ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Out / "blocker/talk")}).toUInt(), 0u);
  ASSERT_EQ(F.State(), ssRecording);
  QTest::qWait(200);

  TRecThread& Thread = F.DeviceManager()->Devices(0)->RecThread();
  int Boxes = 0;
  bool PausedAtTheBox = true, ButtonRan = true;
  std::optional<QDBusMessage> Started;
  F.MessageBoxHook = [&](const TfrmMain::TMessageBoxRequest& R) {
    EXPECT_EQ(R.Caption, "Внимание");
    ++Boxes;
    PausedAtTheBox = Thread.Paused();
    ButtonRan = ExecuteAction(F.ui->ARecord);
    // The host's start, served right here while the box is open.
    QDBusPendingCall P = Send(QStringLiteral("Start"), {Q(Out / "second")});
    while (!P.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Started = P.reply();
    return 1;
  };
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Out / "blocker/talk.wav");
  ASSERT_EQ(Boxes, 1);
  EXPECT_FALSE(PausedAtTheBox);
  EXPECT_FALSE(ButtonRan);
  ASSERT_TRUE(Started.has_value());
  EXPECT_EQ(Started->arguments().value(0).toUInt(), 0u);

  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_EQ(Thread.FileName(), "");
  QTest::qWait(300);
  EXPECT_FALSE(FileExists(Out / "second.wav"));
  EXPECT_EQ(F.ui->edtFileName->text().toStdString(), Out / "second");
  EXPECT_TRUE(ActionAvailable(F.ui->ARecord));
}

// In command-line mode a stop makes no players: the play button the host
// shows stays unavailable (playing nothing would hold the playing state for
// good), and the next start records.
TEST_F(HostChannel, InCommandLineModePlayNeedsAPlayerAndTheNextStartRecords) {
  auto& F = OpenWithAMic({"job"});
  TTempDir Out;
  ASSERT_EQ(Result(QStringLiteral("Show"), {QVariant::fromValue(1u)}).toUInt(), 0u);
  ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Out / "one")}).toUInt(), 0u);
  QTest::qWait(300);
  ASSERT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Out / "one.wav");
  ASSERT_EQ(F.ResultFiles().size(), 1u);

  EXPECT_TRUE(F.ui->btnPlay->isVisible());
  EXPECT_FALSE(F.ui->btnPlay->isEnabled());
  F.ui->btnPlay->click();
  EXPECT_EQ(F.State(), ssIdle);
  ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Out / "two")}).toUInt(), 0u);
  EXPECT_EQ(F.State(), ssRecording);
  QTest::qWait(300);
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Out / "two.wav");
  EXPECT_TRUE(FileExists(Out / "two.wav"));
}

// ---------------------------------------------------------------- stop, quit and abort

// Two microphones at different levels, both ticked, in a window serving the bus.
class HostTwoMics : public HostChannel {
protected:
  TTestMain& OpenTwo(const std::vector<std::string>& Args) {
    W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.25f);
    W.AddEndpoint("mic2", "Mic", "B", eCapture, 0.5f);
    TTestMain& F = Open(Args);
    W.Tick(0);
    W.Tick(1);
    return F;
  }
  void StartAndRecord(const std::string& Name, int Ms = 500) {
    ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Name)}).toUInt(), 0u);
    QTest::qWait(Ms);
  }
  TTempDir Out;
};

TEST_F(HostTwoMics, InCommandLineModeAStopLeavesOneFilePerDevice) {
  auto& F = OpenTwo({"job"});
  StartAndRecord(Out / "talk");
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Out / "talk_1.wav:_2");
  EXPECT_EQ(F.ResultFiles(), (std::vector<std::string>{Out / "talk_1.wav", Out / "talk_2.wav"}));
  EXPECT_FALSE(FileExists(Out / "talk.wav"));
}

TEST_F(HostTwoMics, InNormalModeAStopMergesAsTheStopButtonDoes) {
  auto& F = OpenTwo({});
  StartAndRecord(Out / "talk");
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Out / "talk_1.wav:_2");
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{Out / "talk.wav"});
  EXPECT_FALSE(FileExists(Out / "talk_1.wav"));
  EXPECT_FALSE(FileExists(Out / "talk_2.wav"));
}

TEST_F(HostTwoMics, QuitDuringARecordingEndsTheProgramAndMergesAsInNormalMode) {
  auto& F = OpenTwo({"job"});
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  StartAndRecord(Out / "talk");
  EXPECT_EQ(Result(QStringLiteral("Quit")).toUInt(), 0u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Closed.count() == 1; }, 10000));
  EXPECT_FALSE(F.CommandLineMode());
  TWAVFile Merged(Out / "talk.wav");
  EXPECT_GT(Merged.DataSize(), 0);
  EXPECT_FALSE(FileExists(Out / "talk_1.wav"));
  EXPECT_FALSE(FileExists(Out / "talk_2.wav"));
}

// A quit that arrives while a stop's merge serves the window is handled
// there, but the close waits until the merge is done, as a user's close does:
// closing at once would free the devices and the result list under the stop.
TEST_F(HostTwoMics, QuitDuringAStopsMergeWaitsForTheMerge) {
  auto& F = OpenTwo({});
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  StartAndRecord(Out / "late");

  std::optional<QDBusPendingCall> Quit;
  int ClosedDuringMerge = -1;
  F.DuringPostProcessing = [&] {
    if (Quit) return;
    Quit = Send(QStringLiteral("Quit"));
    // Served right here, inside the merge, until its answer has come back.
    while (!Quit->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ClosedDuringMerge = Closed.count();
  };
  const std::string Stopped = Result(QStringLiteral("Stop")).toString().toStdString();
  ASSERT_TRUE(Quit.has_value()) << "the merge never served the window";
  EXPECT_EQ(Quit->reply().type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(ClosedDuringMerge, 0);
  EXPECT_EQ(Stopped, Out / "late_1.wav:_2");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Closed.count() == 1; }, 5000));
  TWAVFile Merged(Out / "late.wav");
  EXPECT_GT(Merged.DataSize(), 0);
}

// A quit of a hidden recorder whose recording left no file: the close stops
// the recording as in normal mode, and the warning about the device goes to
// the log, not into a box nobody sees. The quit has its answer before the
// close begins.
TEST_F(HostChannel, AQuitAnswersFirstAndAHiddenRecorderShowsNoBox) {
  auto& F = OpenWithAMic({"job"});
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  TTempDir Out;
  std::ofstream(Out / "blocker") << "x";
  ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Out / "blocker/talk")}).toUInt(), 0u);
  ASSERT_EQ(F.State(), ssRecording);
  const size_t LogBefore = ReadFileText(Log().FileName()).size();

  F.WMHostQuit();
  EXPECT_EQ(Closed.count(), 0);
  EXPECT_EQ(F.State(), ssRecording);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed.count() == 1; }, 10000));
  EXPECT_TRUE(W.Boxes.empty());
  const std::string Logged = ReadFileText(Log().FileName()).substr(LogBefore);
  EXPECT_NE(Logged.find("TfrmMain MessageBox: Внимание: Не удалось сохранить запись с устройств:\nMic"),
            std::string::npos)
      << Logged;
}

TEST_F(HostTwoMics, AbortStopsShowsTheErrorLinkAndRebuildsTheRows) {
  auto& F = OpenTwo({"job"});
  ASSERT_FALSE(F.ui->lblErrors->isVisibleTo(&F));
  StartAndRecord(Out / "cut");
  const QPointer<QFrame> OldRow = F.DevicePanels().at(0).Panel;
  EXPECT_EQ(Result(QStringLiteral("Abort")).toUInt(), 0u);
  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_EQ(F.ResultFiles(), (std::vector<std::string>{Out / "cut_1.wav", Out / "cut_2.wav"}));
  EXPECT_TRUE(F.ui->lblErrors->isVisibleTo(&F));
  EXPECT_TRUE(OldRow.isNull());
  EXPECT_EQ(F.DevicePanels().size(), 2u);
  EXPECT_EQ(W.TickedRows(), (std::vector<int>{0, 1}));
}

// ---------------------------------------------------------------- show, hide, version, refresh

struct TShowCase {
  uint32_t Flags;
  bool Buttons;
};

void PrintTo(const TShowCase& C, std::ostream* Os) { *Os << "flags " << C.Flags; }

class HostShow : public HostChannel, public ::testing::WithParamInterface<TShowCase> {};

TEST_P(HostShow, ShowsTheWindowOnTopWithTheButtonsOfBitZero) {
  W.AddEndpoint("mic1", "Mic", "A");
  W.SetDefault(eCapture, "mic1");
  auto& F = Open({"job"});
  ASSERT_FALSE(F.isVisible());
  EXPECT_EQ(Result(QStringLiteral("Show"), {QVariant::fromValue(uint(GetParam().Flags))}).toUInt(), 0u);
  EXPECT_TRUE(F.isVisible());
  EXPECT_TRUE(F.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(F.FShowFlags, int(GetParam().Flags));
  EXPECT_EQ(F.ui->btnRecord->isVisible(), GetParam().Buttons);
  EXPECT_EQ(F.ui->btnPlay->isVisible(), GetParam().Buttons);
  EXPECT_TRUE(F.ui->btnClose->isVisible());

  EXPECT_EQ(Result(QStringLiteral("Hide")).toUInt(), 0u);
  EXPECT_FALSE(F.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Flags, HostShow,
                         ::testing::Values(TShowCase{0, false}, TShowCase{1, true}, TShowCase{2, false},
                                           TShowCase{0xFFFFFFFFu, true}),
                         [](const auto& Info) { return "Flags" + std::to_string(Info.param.Flags); });

TEST_F(HostChannel, VersionAndRefresh) {
  W.AddEndpoint("mic1", "Mic", "A");
  W.SetDefault(eCapture, "mic1");
  auto& F = Open({"job"});
  EXPECT_EQ(Result(QStringLiteral("Version")).toInt(), VersionNumber(FileVersion()));
  EXPECT_EQ(Result(QStringLiteral("Version")).toInt(), 202);

  // Refresh brings the buttons in line with flags changed behind the window's back.
  F.show();
  ASSERT_FALSE(F.ui->btnRecord->isVisible());
  F.FShowFlags = 1;
  EXPECT_EQ(Result(QStringLiteral("Refresh")).toUInt(), 0u);
  EXPECT_TRUE(F.ui->btnRecord->isVisible());
}

// ---------------------------------------------------------------- the host and closing

TEST_F(HostChannel, TheCloseButtonOnlyHidesWhileAHostRunsAndTheWatchEndsTheProgramWhenItIsGone) {
  auto& F = Open({"job"});
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  ASSERT_TRUE(F.HostRunning());
  Result(QStringLiteral("Show"), {QVariant::fromValue(1u)});
  F.ui->btnClose->click();
  EXPECT_FALSE(F.isVisible());
  F.tmrCloseTimer();
  EXPECT_EQ(Closed.count(), 0);

  ReleaseHostName(F, HostName);
  F.tmrCloseTimer();
  EXPECT_EQ(Closed.count(), 1);
}

struct THostNameCase {
  const char* Name;
  bool IsHost;
};

void PrintTo(const THostNameCase& C, std::ostream* Os) { *Os << C.Name; }

class HostNames : public HostChannel, public ::testing::WithParamInterface<THostNameCase> {};

// A name counts when it is the host name or below it: the window then sees a
// host, and the name's owner may call. Anyone else's calls are refused.
TEST_P(HostNames, OnlyTheHostNameAndNamesBelowItCount) {
  const QString Name = QString::fromLatin1(GetParam().Name);
  const bool IsHost = GetParam().IsHost;
  auto Admitted = [&] {
    const QDBusMessage R = Call(QStringLiteral("Version"));
    if (R.type() == QDBusMessage::ReplyMessage) return true;
    EXPECT_EQ(R.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    return false;
  };
  // Owned before the window starts: found by the first look at the bus.
  ASSERT_TRUE(Host->unregisterService(HostName));
  ASSERT_TRUE(Host->registerService(Name));
  auto& F = Open({"job"});
  EXPECT_EQ(F.HostRunning(), IsHost);
  EXPECT_EQ(Admitted(), IsHost);
  // Given up and taken again while the window watches. A call made after the
  // change reaches the window after the bus has told it of the change.
  ASSERT_TRUE(Host->unregisterService(Name));
  EXPECT_FALSE(Admitted());
  EXPECT_FALSE(F.HostRunning());
  ASSERT_TRUE(Host->registerService(Name));
  EXPECT_EQ(Admitted(), IsHost);
  EXPECT_EQ(F.HostRunning(), IsHost);
  // Two hosts: the first to go leaves the other.
  ASSERT_TRUE(Host->registerService(HostName));
  ASSERT_TRUE(Host->unregisterService(Name));
  EXPECT_TRUE(Admitted());
  EXPECT_TRUE(F.HostRunning());
}

INSTANTIATE_TEST_SUITE_P(Table, HostNames,
                         ::testing::Values(THostNameCase{"com.brenwick.KeltoVocatra.Host", true},
                                           THostNameCase{"com.brenwick.KeltoVocatra.Host.pid42_2", true},
                                           THostNameCase{"com.brenwick.KeltoVocatra.Host.a.b", true},
                                           THostNameCase{"com.brenwick.KeltoVocatra.Hostile", false},
                                           THostNameCase{"com.brenwick.KeltoVocatra", false},
                                           THostNameCase{"com.brenwick.KeltoVocatra.Recorder.pid1", false}),
                         [](const auto& Info) {
                           std::string N = Info.param.Name;
                           std::replace(N.begin(), N.end(), '.', '_');
                           return N;
                         });

TEST_F(HostChannel, ABusThatIsGoneFindsNoHost) {
  auto& F = Open({"job"});
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  ASSERT_TRUE(F.HostRunning());
  Host.reset();
  QDBusConnection::disconnectFromBus(HostConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !F.HostRunning(); }, 10000));
  F.tmrCloseTimer();
  EXPECT_EQ(Closed.count(), 1);
}

// ---------------------------------------------------------------- failures

TEST_F(HostChannel, AFailingHandlerIsLoggedWithItsTagsAndTheCallAnswersItsNeutralResult) {
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.25f);
  W.AddEndpoint("mic2", "Mic", "B", eCapture, 0.5f);
  auto& F = Open({});
  W.Tick(0);
  W.Tick(1);
  TTempDir Out;

  W.Sim->FailCall("SetMute", E_FAIL, TSimFail::Throw, L"mic2");
  EXPECT_EQ(Result(QStringLiteral("Start"), {Q(Out / "a")}).toUInt(), 0u);
  std::string Log = ReadFileText(W.ErrorLogPath());
  EXPECT_NE(Log.find(" UMain.@47-774@: UMain.@108-381@: UMain.@110-436@: UDevice.@15-59@: "), std::string::npos) << Log;

  // A stop whose merge fails answers an empty name, not the result name.
  W.Sim->ClearFailures();
  ASSERT_EQ(F.State(), ssIdle);
  ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Out / "b")}).toUInt(), 0u);
  ASSERT_EQ(F.State(), ssRecording);
  QTest::qWait(300);
  F.DuringPostProcessing = [] { throw EVocatraError("no more events"); };
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString(), QString());
  F.DuringPostProcessing = nullptr;
  Log = ReadFileText(W.ErrorLogPath());
  EXPECT_NE(Log.find(" UMain.@48-650@: UMain.@109-612@: UMain.@111-740@: UMain.@39-827@: "), std::string::npos) << Log;
  // The window goes on serving.
  EXPECT_EQ(Result(QStringLiteral("Version")).toInt(), 202);
  // The failed start had numbered its files already: the numbers go on.
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Out / "b_3.wav:_4");
}

struct TBadCall {
  const char* Name;
  const char* Method;
  QVariantList Args;
  const char* Interface;  // null: the recorder's
  const char* Path;       // null: the window's
};

void PrintTo(const TBadCall& C, std::ostream* Os) { *Os << C.Name; }

class HostBadCall : public HostChannel, public ::testing::WithParamInterface<TBadCall> {};

TEST_P(HostBadCall, GetsADBusErrorAndChangesNothing) {
  const TBadCall& C = GetParam();
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
  W.SetDefault(eCapture, "mic1");
  auto& F = Open({"job"});
  F.ui->edtFileName->setText("before");
  const QDBusMessage R = Call(QString::fromLatin1(C.Method), C.Args,
                              C.Interface ? QString::fromLatin1(C.Interface) : QString::fromLatin1(RecorderInterface),
                              C.Path ? QString::fromLatin1(C.Path) : QString::fromLatin1(RecorderObjectPath));
  EXPECT_EQ(R.type(), QDBusMessage::ErrorMessage);
  EXPECT_TRUE(R.errorName().startsWith(QStringLiteral("org.freedesktop.DBus.Error."))) << R.errorName().toStdString();
  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_EQ(F.ui->edtFileName->text(), QStringLiteral("before"));
  EXPECT_FALSE(F.isVisible());
  EXPECT_FALSE(FileExists(W.ErrorLogPath()));
  EXPECT_EQ(Result(QStringLiteral("Version")).toInt(), 202);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, HostBadCall, ::testing::Values(
  TBadCall{"StartWithANumber",   "Start",   {QVariant::fromValue(int(5))}, nullptr, nullptr},
  TBadCall{"StartWithTwoNames",  "Start",   {QStringLiteral("a"), QStringLiteral("b")}, nullptr, nullptr},
  TBadCall{"StartWithoutAName",  "Start",   {}, nullptr, nullptr},
  TBadCall{"ShowWithText",       "Show",    {QStringLiteral("1")}, nullptr, nullptr},
  TBadCall{"ShowWithASignedInt", "Show",    {QVariant::fromValue(int(1))}, nullptr, nullptr},
  TBadCall{"StopWithAnArgument", "Stop",    {QVariant::fromValue(uint(1))}, nullptr, nullptr},
  TBadCall{"AnUnknownMethod",    "Record",  {QStringLiteral("a")}, nullptr, nullptr},
  TBadCall{"AnotherInterface",   "Start",   {QStringLiteral("a")}, "com.example.Other", nullptr},
  TBadCall{"AnotherObject",      "Start",   {QStringLiteral("a")}, nullptr, "/Other"},
  TBadCall{"SettingTheTitle",    "Set",     {QString::fromLatin1(RecorderInterface), QStringLiteral("Title"),
                                             QVariant::fromValue(QDBusVariant(QStringLiteral("x")))},
                                            "org.freedesktop.DBus.Properties", nullptr}
), [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// Names travel whole: a long one that the file system takes is recorded under
// its full length. One longer than the name box holds would be cut: it is
// refused as a start that fails is (answered 0, the reason in the error log),
// and nothing changes; one of exactly that length is taken.
TEST_F(HostChannel, LongNamesAreTakenWholeOrRefused) {
  auto& F = OpenWithAMic({"job"});
  TTempDir Out;
  std::string Folder = Out.Path();
  for (char C : {'a', 'b', 'c', 'd'}) Folder += std::string(200, C) + "/";
  ASSERT_TRUE(ForceDirectories(Folder));
  const std::string Long = Folder + std::string(200, 'e') + ".wav";
  ASSERT_EQ(Result(QStringLiteral("Start"), {Q(Long)}).toUInt(), 0u);
  QTest::qWait(300);
  EXPECT_EQ(Result(QStringLiteral("Stop")).toString().toStdString(), Long);
  EXPECT_TRUE(FileExists(Long));

  // The box counts UTF-16 units: a character beyond the first plane is two.
  const int Box = F.ui->edtFileName->maxLength();
  const QString Prefix = Q(Out / "x/");
  const QString Face = QString::fromUtf8("\xF0\x9F\x98\x80");
  const struct {
    const char* Case;
    QString Name;
    bool Taken;
  } Cases[] = {
      {"as long as the box holds", Prefix + QString(Box - Prefix.size(), QLatin1Char('a')), true},
      {"one more", Prefix + QString(Box - Prefix.size() + 1, QLatin1Char('a')), false},
      {"fewer characters, more units", Prefix + Face.repeated((Box - Prefix.size()) / 2 + 1), false},
      {"a megabyte", Prefix + QString(1024 * 1024, QLatin1Char('a')), false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    F.ui->edtFileName->setText("before");
    std::filesystem::remove(W.ErrorLogPath());
    EXPECT_EQ(Result(QStringLiteral("Start"), {C.Name}).toUInt(), 0u);
    const std::string Log = FileExists(W.ErrorLogPath()) ? ReadFileText(W.ErrorLogPath()) : "";
    if (C.Taken) {
      EXPECT_EQ(F.State(), ssRecording);
      EXPECT_EQ(Log, "");
      EXPECT_TRUE(Result(QStringLiteral("Stop")).toString().startsWith(C.Name));
    } else {
      EXPECT_EQ(F.State(), ssIdle);
      EXPECT_EQ(F.ui->edtFileName->text(), QStringLiteral("before"));
      EXPECT_NE(Log.find(" UMain.@47-774@: the file name is " + std::to_string(C.Name.size()) +
                         " characters long, the name box holds " + std::to_string(Box) + ": nothing started"),
                std::string::npos)
          << Log.substr(0, 300);
    }
  }
  EXPECT_TRUE(F.ResultFiles().empty());
  EXPECT_TRUE(std::filesystem::is_empty(Out / "x"));  // no file of that length can be made
  EXPECT_EQ(Result(QStringLiteral("Version")).toInt(), 202);
}

// Once the window has closed (the program is ending), a call that still
// arrives does nothing: the devices are gone.
TEST_F(HostChannel, CallsAfterTheWindowClosedDoNothing) {
  W.AddEndpoint("mic1", "Mic", "A");
  W.SetDefault(eCapture, "mic1");
  auto& F = Open({});
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  ASSERT_TRUE(F.close());
  ASSERT_EQ(Closed.count(), 1);
  for (const THostRequest& R : HostRequests()) {
    QVariantList Args;
    if (R.Argument == THostArgument::FileName) Args << QStringLiteral("late");
    if (R.Argument == THostArgument::ShowFlags) Args << QVariant::fromValue(1u);
    const QDBusMessage Reply = Call(QString::fromLatin1(R.Method), Args);
    ASSERT_EQ(Reply.type(), QDBusMessage::ReplyMessage) << R.Method;
    EXPECT_EQ(Reply.arguments().value(0).toString(), R.Result == THostResult::ResultName ? "" : "0") << R.Method;
  }
  EXPECT_FALSE(F.isVisible());
  EXPECT_EQ(F.ui->edtFileName->text(), QString());
}

// Without a bus the window works, and no host is ever found.
TEST(HostChannelWithoutBus, NoBusNoHost) {
  TSimWindow W;
  auto& F = W.Open({"job"});
  auto* Channel = new TDBusHostChannel(&F);
  EXPECT_FALSE(Channel->Open(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                           QStringLiteral("nobus"))));
  F.SetHostChannel(Channel);
  QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
  EXPECT_FALSE(F.HostRunning());
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  F.tmrCloseTimer();
  EXPECT_EQ(Closed.count(), 1);
}

}  // namespace
