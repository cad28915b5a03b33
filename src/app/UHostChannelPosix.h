// The recorder's side of the host channel on Linux, on the D-Bus session bus: the
// object that stands for the main window (its adaptor is generated from
// com.brenwick.KeltoVocatra.Recorder.xml), the bus name of this process, and
// the watch over the host names that answers "does a host exist".
//
// Only the host is served: a request whose sender owns no host name
// (com.brenwick.KeltoVocatra.Host or a name below it) is answered
// org.freedesktop.DBus.Error.AccessDenied and changes nothing; any program of
// the user could otherwise hide the window and record the microphone unseen.
// The Title property stays readable to all.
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
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

#include "UHostChannel.h"

class QDBusServiceWatcher;
class TfrmMain;

class TDBusHostChannel : public THostChannel, protected QDBusContext {
  Q_OBJECT
  Q_PROPERTY(QString Title READ Title)

public:
  // A child of Form: it lives as long as the window does.
  explicit TDBusHostChannel(TfrmMain* Form);
  ~TDBusHostChannel() override;

  // Registers the window's object and a bus name of this process on Bus and
  // starts watching the host names. False, with a log entry, when Bus is not
  // connected or the object cannot be registered; the window then works
  // without a host.
  bool Open(const QDBusConnection& Bus);

  // Whether some program owns a host name now (as last told by the bus).
  bool HostRunning() const override { return !FHostOwners.isEmpty(); }
  // The bus name this process serves under ("" before Open succeeded).
  const QString& ServiceName() const { return FServiceName; }
  QString Title() const override;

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
  // Whether the request in hand may be served; if not, it has been answered
  // AccessDenied.
  bool Admitted(const char* Method);
  bool OwnsHostName(const QString& Sender) const;
  template <class F>
  bool Serve(const char* Method, F&& Handler);
  void Close();

  TfrmMain* FForm;
  std::optional<QDBusConnection> FBus;
  QString FServiceName;
  bool FObjectRegistered = false;
  QDBusServiceWatcher* FWatcher = nullptr;
  // The host names owned now, each with its owner's unique connection name.
  QHash<QString, QString> FHostOwners;
};
