// The recorder's side of the host channel on the D-Bus session bus: the
// object that stands for the main window (its adaptor is generated from
// com.brenwick.KeltoVocatra.Recorder.xml), the bus name of this process, and
// the watch over the host names that answers "does a host exist".
//
// Every call runs the window's handler of that request through the one guard
// (RunGuarded): a handler that fails has its error logged by the
// application's error handler, and the call still answers its neutral result
// (0 or an empty name); D-Bus errors are left to D-Bus itself (wrong
// arguments, unknown methods). Once the window is closing, calls do nothing
// and answer their neutral result.
//
// All of it lives on the window's thread: calls arrive there as events, one
// at a time, as window messages would.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QDBusServiceWatcher;
class TfrmMain;

class THostChannel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Title READ Title)

public:
  // A child of Form: it lives as long as the window does.
  explicit THostChannel(TfrmMain* Form);
  ~THostChannel() override;

  // Registers the window's object and a bus name of this process on Bus and
  // starts watching the host names. False, with a log entry, when Bus is not
  // connected or the object cannot be registered; the window then works
  // without a host.
  bool Open(const QDBusConnection& Bus);

  // Whether some program owns a host name now (as last told by the bus).
  bool HostRunning() const { return !FHosts.isEmpty(); }
  // The bus name this process serves under ("" before Open succeeded).
  const QString& ServiceName() const { return FServiceName; }
  QString Title() const;

public Q_SLOTS:
  // The requests, as the adaptor hands them on.
  uint Start(const QString& FileName);
  QString Stop();
  uint Quit();
  uint Show(uint Flags);
  uint Hide();
  int Version();
  uint Abort();
  uint Refresh();

private:
  void HostOwnerChanged(const QString& Name, const QString& OldOwner, const QString& NewOwner);
  template <class F>
  bool Serve(F&& Handler);
  void Close();

  TfrmMain* FForm;
  std::optional<QDBusConnection> FBus;
  QString FServiceName;
  bool FObjectRegistered = false;
  QDBusServiceWatcher* FWatcher = nullptr;
  QSet<QString> FHosts;
};
