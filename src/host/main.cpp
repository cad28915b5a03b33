// The host tool: see UHostTool.h.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>

#include "UHostTool.h"

int main(int argc, char** argv) {
  // A standard stream left closed would be taken by the first descriptor Qt
  // opens (an event descriptor, the bus socket), and requests would be read
  // from it or answers written into it: it reads and writes nothing instead.
  for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; ++Fd)
    if (::fcntl(Fd, F_GETFD) == -1) (void)::open("/dev/null", O_RDWR);

  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kelto-vocatra-host"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VOCATRA_FILE_VERSION));
  // Every argument as it was given, or none: one that is not text (bytes
  // that are not UTF-8) would reach the recorder changed.
  QStringList Args;
  for (int I = 1; I < argc; ++I) {
    Args << QString::fromLocal8Bit(argv[I]);
    if (Args.back().toLocal8Bit() != QByteArray(argv[I])) {
      std::fprintf(stderr, "kelto-vocatra-host: argument %d is not UTF-8 text\n", I);
      return HostExitUsage;
    }
  }
  return RunHostTool(Args);
}
