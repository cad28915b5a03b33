// kelto-vocatra-host: a host program for scripts and people. It starts the
// recorder in command-line mode and drives it with requests read from
// standard input while it holds a host name ("run"), sends one request to a
// running recorder (one-shot forms), or lists the running recorders ("list").
// The usage text (HostToolUsage) describes it in full.
#pragma once

#include <QString>
#include <QStringList>

#include "UHostCommandLine.h"

QString HostToolUsage();

// Runs the tool with Args (without the program name); reads requests from
// standard input in "run", writes results to standard output and reasons to
// standard error. Needs a QCoreApplication.
int RunHostTool(const QStringList& Args);
