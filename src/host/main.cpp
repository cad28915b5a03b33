// The host tool: see UHostTool.h.
#include <QCoreApplication>

#include "UHostTool.h"

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kelto-vocatra-host"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VOCATRA_FILE_VERSION));
  QStringList Args = QCoreApplication::arguments();
  Args.removeFirst();
  return RunHostTool(Args);
}
