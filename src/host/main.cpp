// The host tool: see UHostTool.h.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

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
  QStringList Args = QCoreApplication::arguments();
  Args.removeFirst();
  return RunHostTool(Args);
}
