#include "UHostChannelPosix.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include <string>

#include "UApplicationEvents.h"
#include "UHostProtocol.h"
#include "ULog.h"
#include "UMain.h"
#include "recorder_adaptor.h"

namespace {

// Attempts at a bus name of our own before the channel gives up.
constexpr int ServiceNameAttempts = 8;

}  // namespace

TDBusHostChannel::TDBusHostChannel(TfrmMain* Form) : THostChannel(Form), FForm(Form) {
  new RecorderAdaptor(this);
}

TDBusHostChannel::~TDBusHostChannel() {
  Close();
}

bool TDBusHostChannel::Open(const QDBusConnection& Bus) {
  Close();
  if (!Bus.isConnected()) {
    Log().Write("THostChannel Open: no session bus (" + Bus.lastError().message().toStdString() + ")");
    return false;
  }
  FBus = Bus;

  // The watch goes first, so that a host appearing while the present names
  // are read is still seen.
  FWatcher = new QDBusServiceWatcher(QString::fromLatin1(HostServicePrefix) + QLatin1Char('*'), Bus,
                                     QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(FWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TDBusHostChannel::HostOwnerChanged);
  const QDBusReply<QStringList> Names = FBus->interface()->registeredServiceNames();
  if (Names.isValid())
    for (const QString& Name : Names.value())
      if (IsHostServiceName(Name.toStdString()))
        if (const QDBusReply<QString> Owner = FBus->interface()->serviceOwner(Name); Owner.isValid())
          FHostOwners.insert(Name, Owner.value());

  if (!FBus->registerObject(QString::fromLatin1(RecorderObjectPath), this, QDBusConnection::ExportAdaptors)) {
    Log().Write("THostChannel Open: cannot register " + std::string(RecorderObjectPath));
    Close();
    return false;
  }
  FObjectRegistered = true;
  const long long Pid = QCoreApplication::applicationPid();
  for (int Attempt = 1; Attempt <= ServiceNameAttempts && FServiceName.isEmpty(); ++Attempt) {
    const QString Name = QString::fromStdString(ServiceNameFor(RecorderServicePrefix, Pid, Attempt));
    if (FBus->registerService(Name)) FServiceName = Name;
  }
  if (FServiceName.isEmpty()) {
    Log().Write("THostChannel Open: no bus name of our own (" + FBus->lastError().message().toStdString() + ")");
    Close();
    return false;
  }
  Log().Write("THostChannel Open: " + FServiceName.toStdString() + " " + RecorderObjectPath);
  return true;
}

void TDBusHostChannel::Close() {
  if (FBus) {
    // Giving the name back is a call that waits for its answer: whatever was
    // sent before it (the answer to a quit) has reached the bus by then.
    if (!FServiceName.isEmpty()) FBus->unregisterService(FServiceName);
    if (FObjectRegistered) FBus->unregisterObject(QString::fromLatin1(RecorderObjectPath));
  }
  delete FWatcher;
  FWatcher = nullptr;
  FServiceName.clear();
  FObjectRegistered = false;
  FHostOwners.clear();
  FBus.reset();
}

void TDBusHostChannel::HostOwnerChanged(const QString& Name, const QString&, const QString& NewOwner) {
  if (!IsHostServiceName(Name.toStdString())) return;
  if (NewOwner.isEmpty())
    FHostOwners.remove(Name);
  else
    FHostOwners.insert(Name, NewOwner);
}

bool TDBusHostChannel::OwnsHostName(const QString& Sender) const {
  for (auto It = FHostOwners.cbegin(); It != FHostOwners.cend(); ++It)
    if (It.value() == Sender) return true;
  // Those are as up to date as the bus has told us (it tells of a new owner
  // before it hands on that owner's later calls); for a caller not among
  // them the bus itself has the last word.
  const QDBusReply<QStringList> Names = FBus->interface()->registeredServiceNames();
  if (!Names.isValid()) return false;
  for (const QString& Name : Names.value())
    if (IsHostServiceName(Name.toStdString()))
      if (const QDBusReply<QString> Owner = FBus->interface()->serviceOwner(Name);
          Owner.isValid() && Owner.value() == Sender)
        return true;
  return false;
}

bool TDBusHostChannel::Admitted(const char* Method) {
  // The window's own calls do not come over the bus.
  if (!calledFromDBus()) return true;
  const QString Sender = message().service();
  if (FBus && OwnsHostName(Sender)) return true;
  Log().Write("THostChannel: " + std::string(Method) + " refused to " + Sender.toStdString() +
              ", which owns no host name");
  sendErrorReply(QDBusError::AccessDenied,
                 QStringLiteral("%1 is for the host: the caller must own %2 or a name below it")
                     .arg(QString::fromLatin1(Method), QString::fromLatin1(HostServicePrefix)));
  return false;
}

QString TDBusHostChannel::Title() const {
  return FForm->windowTitle();
}

template <class F>
bool TDBusHostChannel::Serve(const char* Method, F&& Handler) {
  if (!Admitted(Method) || FForm->Closing()) return false;
  bool Done = false;
  RunGuarded([&] {
    Handler();
    Done = true;
  });
  return Done;
}

uint TDBusHostChannel::Start(const QString& FileName) {
  Serve("Start", [&] { FForm->WMHostStart(FileName.toStdString()); });
  return 0;
}

QString TDBusHostChannel::Stop() {
  std::string Name;
  if (!Serve("Stop", [&] { Name = FForm->WMHostStop(); })) Name.clear();
  return QString::fromStdString(Name);
}

uint TDBusHostChannel::Quit() {
  Serve("Quit", [&] { FForm->WMHostQuit(); });
  return 0;
}

uint TDBusHostChannel::Show(uint Flags) {
  Serve("Show", [&] { FForm->WMHostShow(Flags); });
  return 0;
}

uint TDBusHostChannel::Hide() {
  Serve("Hide", [&] { FForm->WMHostHide(); });
  return 0;
}

int TDBusHostChannel::Version() {
  int Number = 0;
  if (!Serve("Version", [&] { Number = FForm->WMHostVersion(); })) Number = 0;
  return Number;
}

uint TDBusHostChannel::Abort() {
  Serve("Abort", [&] { FForm->WMHostAbort(); });
  return 0;
}

uint TDBusHostChannel::Refresh() {
  Serve("Refresh", [&] { FForm->WMHostRefresh(); });
  return 0;
}

THostChannel* OpenHostChannel(TfrmMain* Form) {
  auto* Channel = new TDBusHostChannel(Form);
  Channel->Open(QDBusConnection::sessionBus());
  return Channel;
}
