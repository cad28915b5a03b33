/*
 * Runs the host tool on the D-Bus session bus. RunHostTool parses the arguments with
 * ParseHostCommandLine and dispatches to help, version, run, list or a one-shot request. Recorders
 * finds recorder services with their process ids and titles, and Send turns a parsed request into
 * one blocking method call and its answer into text. OneShot picks a single recorder and holds a
 * host name for one call. Run starts a recorder, waits for it on the bus, lets TRunSession serve
 * standard input line by line, and finally stops the recorder and waits for it to end. Results go
 * to standard output and reasons to standard error.
 */
#include "UHostTool.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UHostProtocol.h"

namespace {

// Answers to "list" come from recorders that may be busy; a title that takes
// longer than this is left empty.
constexpr int TitleTimeoutMs = 5000;
// The interval at which Run checks, while it waits, whether the started recorder has taken its bus
// name.
constexpr int PollMs = 50;

// Each line is flushed at once, so a script reading the answers gets each one as soon as it is
// printed.
void Out(const QString& Line) {
  const QByteArray Bytes = Line.toUtf8();
  std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Also flushed per line, so error lines and result lines come out in the order they happen.
void Err(const QString& Line) {
  const QByteArray Bytes = ("kelto-vocatra-host: " + Line).toUtf8();
  std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

struct TRecorder {
  QString Service;
  qint64 Pid = 0;
  QString Title;
};

// The line format of list and of the several-matches report: pid, bus name and title, separated by
// tabs.
QString Describe(const TRecorder& R) {
  return QString::number(R.Pid) + '\t' + R.Service + '\t' + R.Title;
}

// The recorders on the bus, by process id; their titles too when asked.
std::vector<TRecorder> Recorders(const QDBusConnection& Bus, bool WithTitles = true) {
  std::vector<TRecorder> List;
  // Lists every name on the bus and keeps those under the recorder prefix; a failed listing gives
  // an empty list, which callers read as no recorder.
  const QDBusReply<QStringList> Names = Bus.interface()->registeredServiceNames();
  if (!Names.isValid()) return List;
  for (const QString& Name : Names.value()) {
    if (!IsRecorderServiceName(Name.toStdString())) continue;
    TRecorder R;
    R.Service = Name;
    const QDBusReply<uint> Pid = Bus.interface()->servicePid(Name);
    // A name whose owner left between the listing and this call is dropped.
    if (!Pid.isValid()) continue;  // gone meanwhile
    R.Pid = Pid.value();
    if (!WithTitles) {
      List.push_back(R);
      continue;
    }
    QDBusMessage Get = QDBusMessage::createMethodCall(Name, QString::fromLatin1(RecorderObjectPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    Get << QString::fromLatin1(RecorderInterface) << QStringLiteral("Title");
    // Each title is a blocking Properties.Get with its own 5 s limit, so list can wait that long
    // for each busy recorder; a failed Get leaves the title empty.
    const QDBusMessage Reply = Bus.call(Get, QDBus::Block, TitleTimeoutMs);
    if (Reply.type() == QDBusMessage::ReplyMessage && !Reply.arguments().isEmpty())
      R.Title = qvariant_cast<QDBusVariant>(Reply.arguments().front()).variant().toString();
    List.push_back(R);
  }
  // Sorted by pid, so list output and the several-matches report come in a stable order.
  std::sort(List.begin(), List.end(), [](const TRecorder& A, const TRecorder& B) { return A.Pid < B.Pid; });
  return List;
}

// Sends one request and waits for its answer: the result as text, or the
// reason it was refused in Error.
std::optional<QString> Send(const QDBusConnection& Bus, const QString& Service, const TParsedRequest& P,
                            int TimeoutMs, QString& Error) {
  const THostRequest& R = *P.Request;
  QDBusMessage Call = QDBusMessage::createMethodCall(Service, QString::fromLatin1(RecorderObjectPath),
                                                     QString::fromLatin1(RecorderInterface),
                                                     QString::fromLatin1(R.Method));
  // The argument follows the request's kind: a file name as a string, show flags as an unsigned
  // integer, and nothing otherwise.
  if (R.Argument == THostArgument::FileName) Call << QString::fromStdString(P.FileName);
  if (R.Argument == THostArgument::ShowFlags) Call << uint(P.Flags);
  // Any reply other than a method return, whether an error or a timeout, makes the request
  // refused, with the bus error name and message in Error.
  const QDBusMessage Reply = Bus.call(Call, QDBus::Block, TimeoutMs);
  if (Reply.type() != QDBusMessage::ReplyMessage) {
    Error = QString::fromLatin1(R.Word) + " refused: " + Reply.errorName() + ": " + Reply.errorMessage();
    return std::nullopt;
  }
  // value(0) gives an empty variant when the reply has no arguments, which then prints as an empty
  // string or 0 below.
  const QVariant Value = Reply.arguments().value(0);
  switch (R.Result) {
    case THostResult::ResultName: return Value.toString();
    case THostResult::Version: return QString::number(Value.toInt());
    case THostResult::Zero: return QString::number(Value.toUInt());
  }
  return QString();
}

// The recorder program: next to this tool, else on PATH.
QString DefaultProgram() {
  const QString Beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kelto-vocatra"));
  // isExecutable requires the file to exist and be runnable; when neither place has the program,
  // the bare name is returned.
  if (QFileInfo(Beside).isExecutable()) return Beside;
  const QString OnPath = QStandardPaths::findExecutable(QStringLiteral("kelto-vocatra"));
  return OnPath.isEmpty() ? QStringLiteral("kelto-vocatra") : OnPath;
}

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Takes this process's host name: a recorder serves only its host.
bool TakeHostName(QDBusConnection& Bus, QString& Name) {
  // The name carries this process's pid, so two tools running at the same time ask for different
  // names.
  Name = QString::fromStdString(ServiceNameFor(HostServicePrefix, QCoreApplication::applicationPid()));
  if (Bus.registerService(Name)) return true;
  Err("cannot take the host name " + Name + ": " + Bus.lastError().message());
  return false;
}

int OneShot(QDBusConnection Bus, const THostOptions& O, const TParsedRequest& P) {
  QString Error;
  QString Service;
  // A --name is used as given once the bus reports it registered; without one, all recorders are
  // filtered by --pid or --title and exactly one must remain.
  if (O.Name) {
    if (!Bus.interface()->isServiceRegistered(Q(*O.Name)).value()) {
      Err("no recorder is named " + Q(*O.Name));
      return HostExitNoRecorder;
    }
    Service = Q(*O.Name);
  } else {
    std::vector<TRecorder> Found = Recorders(Bus);
    std::erase_if(Found, [&](const TRecorder& R) {
      // A recorder whose title could not be read has an empty title, so it never matches a
      // non-empty --title.
      return (O.Pid && R.Pid != *O.Pid) || (O.Title && R.Title != Q(*O.Title));
    });
    if (Found.empty()) {
      Err(O.Pid      ? "no recorder runs as process " + QString::number(*O.Pid)
          : O.Title  ? "no recorder has the title \"" + Q(*O.Title) + "\""
                     : QStringLiteral("no recorder is running"));
      return HostExitNoRecorder;
    }
    if (Found.size() > 1) {
      Err(QString::number(Found.size()) + " recorders match; choose one with --pid, --title or --name:");
      for (const TRecorder& R : Found) Err("  " + Describe(R));
      return HostExitSeveral;
    }
    Service = Found.front().Service;
  }

  QString HostName;
  // The host name is taken only after the recorder is chosen, held for the single call, and given
  // up right after it, whether or not the call worked.
  if (!TakeHostName(Bus, HostName)) return HostExitFailure;
  const std::optional<QString> Result = Send(Bus, Service, P, O.TimeoutMs, Error);
  Bus.unregisterService(HostName);
  if (!Result) {
    Err(Error);
    return HostExitRefused;
  }
  Out(*Result);
  return HostExitOk;
}

int List(const QDBusConnection& Bus) {
  const std::vector<TRecorder> Found = Recorders(Bus);
  if (Found.empty()) {
    Err(QStringLiteral("no recorder is running"));
    return HostExitNoRecorder;
  }
  for (const TRecorder& R : Found) Out(Describe(R));
  return HostExitOk;
}

// How a process ended, for a message: "was killed by signal 9", "ended with
// exit code 3".
QString HowItEnded(const QProcess& P) {
  return P.exitStatus() == QProcess::CrashExit ? "was killed by signal " + QString::number(P.exitCode())
                                               : "ended with exit code " + QString::number(P.exitCode());
}

// Only a normal exit with code 0 counts as ending well; a death by signal is a crash exit whatever
// its code.
bool EndedWell(const QProcess& P) {
  return P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
}

// The requests of "run": standard input read as it comes, without blocking
// the event loop, so that the recorder is watched all the while: its end
// stops the reading at once, also while the tool waits for the next line.
class TRunSession {
public:
  enum class TEnd {
    Input,     // the end of standard input
    Quit,      // a quit was answered: the recorder ends, nothing more can be asked
    Recorder,  // the recorder is gone
  };

  TRunSession(const QDBusConnection& Bus, const QString& Service, const THostOptions& O, QProcess& Recorder)
      : FBus(Bus), FService(Service), FOptions(O), FRecorder(Recorder) {}

  // Connects to the recorder's end before checking its state; a recorder that has already stopped
  // ends the session before any input is read.
  TEnd Exec() {
    QObject::connect(&FRecorder, &QProcess::finished, &FLoop, [this] { Finish(TEnd::Recorder); });
    if (FRecorder.state() == QProcess::NotRunning) return TEnd::Recorder;
    // The notifier fires whenever standard input is readable, including at its end, when read
    // returns 0.
    QSocketNotifier Notifier(STDIN_FILENO, QSocketNotifier::Read);
    FNotifier = &Notifier;
    QObject::connect(&Notifier, &QSocketNotifier::activated, &FLoop, [this] { Read(); });
    // Runs until Finish quits the loop; nothing else quits it.
    FLoop.exec();
    // The notifier lives in this stack frame, so the pointer is cleared before the notifier is
    // destroyed.
    FNotifier = nullptr;
    return FEnd;
  }

  // HostExitOk, or the code of the last line that failed.
  int Exit() const { return FExit; }

private:
  void Finish(TEnd End) {
    // Only the first end counts: an answered quit and the recorder's exit can both arrive, and the
    // first reason is the one kept.
    if (FEnded) return;
    FEnded = true;
    FEnd = End;
    // Disabled so that no further reads happen between quit() and the return of exec().
    if (FNotifier) FNotifier->setEnabled(false);
    FLoop.quit();
  }

  void Read() {
    char Buffer[65536];
    // One read per notification; when the 64 KiB buffer fills, the remaining bytes are read at the
    // next activation.
    const ssize_t N = ::read(STDIN_FILENO, Buffer, sizeof Buffer);
    // An interrupted or not-yet-ready read waits for the next notification; any other error leaves
    // N non-positive and is handled like the end of input.
    if (N < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (N > 0) FLines.Append(Buffer, size_t(N));
    // Every whole line now; after the end of input the rest as the last one.
    for (std::string Line; !FEnded && FLines.Next(Line);) Serve(Line);
    // Returns while input continues or once the session has ended; only at the end of input is the
    // unterminated rest served and the session finished.
    if (N > 0 || FEnded) return;
    if (const std::optional<std::string> Rest = FLines.Rest()) Serve(*Rest);
    Finish(TEnd::Input);
  }

  void Serve(const std::string& Line) {
    const THostLineServed S =
        ServeHostLine(Line, ++FLineNumber, false, [this](const TParsedRequest& P, std::string& Error) {
          QString Why;
          const std::optional<QString> Result = Send(FBus, FService, P, FOptions.TimeoutMs, Why);
          Error = Why.toStdString();
          return Result ? std::optional<std::string>(Result->toStdString()) : std::nullopt;
        });
    if (S.Skipped) return;
    if (!S.Error.empty()) Err(Q(S.Error));
    // An empty output line is printed even for a failed line, keeping one output line per request
    // line.
    Out(Q(S.Output));
    // FExit keeps the code of the last failed line; a later success does not reset it.
    if (S.Exit != HostExitOk) FExit = S.Exit;
    // A recorder that has died fails every request: seen here, it ends the
    // reading (its end is reported by the caller).
    if (S.SendFailed &&
        (FRecorder.state() == QProcess::NotRunning || FRecorder.waitForFinished(RecorderGoneMs)))
      Finish(TEnd::Recorder);
    // Quit is set only when a quit was answered, so it never follows a failed send.
    if (S.Quit) Finish(TEnd::Quit);
  }

  // How long a failed request waits to see whether the recorder is gone.
  static constexpr int RecorderGoneMs = 200;

  QDBusConnection FBus;
  QString FService;
  // FOptions and FRecorder refer to Run's objects, which outlive the session.
  const THostOptions& FOptions;
  QProcess& FRecorder;
  QEventLoop FLoop;
  QSocketNotifier* FNotifier = nullptr;
  // Keeps the bytes of a partial line from one read to the next.
  THostLineSplitter FLines;
  // Counts every line served, skipped ones included, for the "line N:" prefix.
  int FLineNumber = 0;
  int FExit = HostExitOk;
  bool FEnded = false;
  TEnd FEnd = TEnd::Input;
};

// Sends a request of the tool's own (no line of the input asked for it).
bool SendOwn(const QDBusConnection& Bus, const QString& Service, const char* Word, int TimeoutMs, QString& Error) {
  TParsedRequest P;
  // Builds the request with no argument, which suits stop and quit, the only words passed here.
  P.Request = FindHostRequestByWord(Word);
  return Send(Bus, Service, P, TimeoutMs, Error).has_value();
}

int Run(QDBusConnection Bus, const THostOptions& O, const QStringList& RecorderArgs) {
  // The host name comes first: the recorder's first look for a host must
  // find one.
  QString HostName;
  if (!TakeHostName(Bus, HostName)) return HostExitFailure;

  // Deliberately never deleted while it runs: QProcess kills its process when
  // destroyed, and a recorder left behind must keep finishing its files.
  auto* Recorder = new QProcess;
  // --program overrides the lookup beside the tool and on PATH.
  Recorder->setProgram(O.Program ? Q(*O.Program) : DefaultProgram());
  Recorder->setArguments(RecorderArgs);
  // Our standard output carries the results alone; the recorder's errors go
  // where ours go.
  Recorder->setStandardInputFile(QProcess::nullDevice());
  Recorder->setStandardOutputFile(QProcess::nullDevice());
  Recorder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  Recorder->start();
  // On a failure to start nothing runs, so the process object is freed at once.
  if (!Recorder->waitForStarted()) {
    Err("cannot start " + Recorder->program() + ": " + Recorder->errorString());
    delete Recorder;
    return HostExitNoRecorder;
  }
  // The pid ties the started process to its bus name, since recorders are matched by the pid the
  // bus reports for them.
  const qint64 Pid = Recorder->processId();
  const QString Who = "the recorder (process " + QString::number(Pid) + ")";

  QString Service;
  const QDeadlineTimer Appear(HostAppearSeconds * 1000);
  // Each pass lists recorder names without titles and then waits up to PollMs (50 ms) for the
  // process to end, for up to HostAppearSeconds (60 s) in all.
  while (Service.isEmpty()) {
    for (const TRecorder& R : Recorders(Bus, false))
      if (R.Pid == Pid) Service = R.Service;
    if (!Service.isEmpty()) break;
    // A recorder that ends before its name appears is reported with the way it ended, and its
    // process object is freed.
    if (Recorder->waitForFinished(PollMs) || Recorder->state() == QProcess::NotRunning) {
      Err("the recorder " + HowItEnded(*Recorder) + " before it served on the bus");
      delete Recorder;
      return HostExitNoRecorder;
    }
    if (Appear.hasExpired()) {
      Err(Who + " did not appear on the bus within " + QString::number(HostAppearSeconds) + " s");
      // On a timeout the process object is left in place, following the rule above that a running
      // recorder is never deleted.
      return HostExitNoRecorder;
    }
  }

  TRunSession Session(Bus, Service, O, *Recorder);
  const TRunSession::TEnd End = Session.Exec();
  int Exit = Session.Exit();
  // Only an end of input sends stop and quit here; after an answered quit, or once the recorder is
  // gone, nothing more is sent.
  if (End == TRunSession::TEnd::Input) {
    // The input is all there is: the recorder stops (one file per endpoint)
    // and quits. Left to its host watch it would record on for as long as
    // any other host runs.
    QString Error;
    // Quit is sent only after stop has worked; Error holds the reason of whichever failed.
    if (!SendOwn(Bus, Service, "stop", O.TimeoutMs, Error) || !SendOwn(Bus, Service, "quit", O.TimeoutMs, Error))
      Err("at the end of input: " + Error + "; the recorder ends by itself once no host runs");
  }

  // Without a host the recorder ends by itself (within its 10 s host watch).
  Bus.unregisterService(HostName);
  // (waitForFinished answers false for a process already seen to end.)
  if (Recorder->state() != QProcess::NotRunning && !Recorder->waitForFinished(O.TimeoutMs)) {
    // Returns without deleting, so the recorder that is still running is not killed.
    Err(Who + " is still running");
    return HostExitFailure;
  }
  // A bad end replaces the session's exit code with 7; an early end with a good exit keeps the
  // session's code and only reports that input was left unread.
  if (!EndedWell(*Recorder)) {
    Err(Who + " " + HowItEnded(*Recorder));
    Exit = HostExitRecorderFailed;
  } else if (End == TRunSession::TEnd::Recorder) {
    Err(Who + " ended before the input did; the rest of the input is not read");
  }
  delete Recorder;
  return Exit;
}

}  // namespace

QString HostToolUsage() {
  return QStringLiteral(
      "Usage:\n"
      "  kelto-vocatra-host [--timeout SECONDS] run [--program PATH] [--] ARG [MORE...]\n"
      "  kelto-vocatra-host [--timeout SECONDS] [--pid PID | --title TITLE | --name BUSNAME] REQUEST [ARGUMENT]\n"
      "  kelto-vocatra-host list\n"
      "  kelto-vocatra-host --help | --version\n"
      "\n"
      "The host program of Kelto Vocatra, for scripts and people, on the D-Bus\n"
      "session bus (DBUS_SESSION_BUS_ADDRESS).\n"
      "\n"
      "run      starts the recorder in command-line mode with ARG (shown in its title\n"
      "         as \"Kelto Vocatra [ARG]\") and holds a host name while it runs. Reads\n"
      "         requests from standard input, one per line, and prints one line per\n"
      "         request: its result, or an empty line when it failed (the reason goes\n"
      "         to standard error). Blank lines and lines starting with # are skipped.\n"
      "         At the end of input the tool sends stop (a running recording is left\n"
      "         as one WAV file per endpoint) and quit itself, printing nothing for\n"
      "         them; after quit, or at the end of input, it gives the host name up\n"
      "         and waits for the recorder to end. Should those two requests fail,\n"
      "         the recorder ends by itself within 10 seconds once no host runs,\n"
      "         finishing the files of a running recording. The tool watches its\n"
      "         recorder: when the recorder is gone, the reading stops at once, and\n"
      "         a recorder killed by a signal or ending with a non-zero code is\n"
      "         reported on standard error (exit code 7).\n"
      "         --program  the recorder to start (default: kelto-vocatra beside this\n"
      "                    tool, else the one on PATH)\n"
      "list     prints the running recorders, one per line: process id, bus name and\n"
      "         window title, separated by tabs.\n"
      "REQUEST  sends one request to a running recorder and prints its result. Without\n"
      "         --pid, --title or --name, exactly one recorder must be running. The\n"
      "         tool owns the host name com.brenwick.KeltoVocatra.Host.pid<PID> for\n"
      "         the call: a recorder serves only a caller that owns\n"
      "         com.brenwick.KeltoVocatra.Host or a name below it, and refuses any\n"
      "         other with org.freedesktop.DBus.Error.AccessDenied (its Title\n"
      "         property stays readable to all; list reads it).\n"
      "\n"
      "Requests (a word or its message number, such as 0x0401):\n"
      "  start FILE      0x0401  record into FILE (relative names go below the records\n"
      "                          folder; \".wav\" is added); prints 0\n"
      "  stop            0x0402  stop; prints the result name: the first file, then\n"
      "                          \":_N\" per further file (/r/talk_1.wav:_2)\n"
      "  quit            0x0403  end the recorder (a running recording is merged); 0\n"
      "  show [buttons]  0x0404  show the window on top; \"buttons\" (or flags 1) shows\n"
      "                          the record and play buttons; prints 0\n"
      "  hide            0x0405  hide the window; prints 0\n"
      "  version         0x0406  prints the version (202 for 2.2)\n"
      "  abort           0x040A  stop, show \"Есть ошибки\", rebuild the devices; 0\n"
      "  refresh         0x040B  bring the controls up to date; prints 0\n"
      "In run, the file name of start is the rest of the line after the blanks that\n"
      "follow the word. A line that is not UTF-8 text or holds a NUL byte is refused\n"
      "(the name would reach the recorder changed), and so is an argument that is\n"
      "not UTF-8. The recorder refuses a name longer than its name box holds\n"
      "(32767 UTF-16 units) as a failed start: it answers 0 and records nothing.\n"
      "\n"
      "Options:\n"
      "  --timeout SECONDS  how long one request may take (default 600)\n"
      "\n"
      "Exit codes: 0 done; 1 the host name could not be taken or the recorder would\n"
      "not end; 2 bad command line or request line; 3 no session bus; 4 no recorder\n"
      "found (or the started one never served); 5 several recorders match; 6 a\n"
      "request was refused or not answered; 7 (run) the recorder was killed by a\n"
      "signal or ended with a non-zero exit code. Otherwise, in run, the code of the\n"
      "last failed request line.\n");
}

int RunHostTool(const QStringList& Args) {
  std::vector<std::string> Utf8;
  // toStdString gives UTF-8, the encoding ParseHostCommandLine expects.
  for (const QString& A : Args) Utf8.push_back(A.toStdString());
  THostCommandLine C;
  std::string Error;
  // Parsing comes before any bus connection, so help, version and usage errors work without a
  // session bus.
  if (!ParseHostCommandLine(Utf8, C, Error)) {
    Err(Q(Error));
    Err(QStringLiteral("see kelto-vocatra-host --help"));
    return HostExitUsage;
  }
  if (C.Command == THostCommand::Help) {
    // The usage text already ends in a newline, so it is written with fputs rather than Out.
    std::fputs(HostToolUsage().toUtf8().constData(), stdout);
    return HostExitOk;
  }
  if (C.Command == THostCommand::Version) {
    Out(QStringLiteral("kelto-vocatra-host ") + QCoreApplication::applicationVersion());
    return HostExitOk;
  }

  const QDBusConnection Bus = QDBusConnection::sessionBus();
  if (!Bus.isConnected()) {
    Err("no session bus: " + Bus.lastError().message());
    return HostExitNoBus;
  }
  switch (C.Command) {
    case THostCommand::Run: {
      QStringList RecorderArgs;
      for (const std::string& A : C.RecorderArgs) RecorderArgs << Q(A);
      return Run(Bus, C.Options, RecorderArgs);
    }
    case THostCommand::List: return List(Bus);
    // Request is the only command left here, because help and version have already returned.
    default: return OneShot(Bus, C.Options, C.Request);
  }
}
