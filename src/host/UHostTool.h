// kelto-vocatra-host: a host program for scripts and people. It starts the
// recorder in command-line mode and drives it with requests read from
// standard input while it holds a host name ("run"), sends one request to a
// running recorder (one-shot forms), or lists the running recorders ("list").
// The usage text (HostToolUsage) describes it in full.
#pragma once

#include <QString>
#include <QStringList>

// Exit codes of the tool.
enum THostExit : int {
  HostExitOk = 0,
  HostExitFailure = 1,     // the host name could not be taken, the recorder would not end
  HostExitUsage = 2,       // bad command line, or a request line that is not a request
  HostExitNoBus = 3,       // no session bus
  HostExitNoRecorder = 4,  // no recorder found (or the started one never appeared)
  HostExitSeveral = 5,     // several recorders match a one-shot request
  HostExitRefused = 6,     // a request was answered with an error, or not at all
  HostExitRecorderFailed = 7,  // run: the recorder was killed by a signal or ended with a non-zero code
};

QString HostToolUsage();

// Runs the tool with Args (without the program name); reads requests from
// standard input in "run", writes results to standard output and reasons to
// standard error. Needs a QCoreApplication.
int RunHostTool(const QStringList& Args);
