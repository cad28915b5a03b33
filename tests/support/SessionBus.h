// A private D-Bus session bus for one test, so that tests of the host channel
// never meet (or need) the desktop's own bus.
//
//   TSessionBus Bus;                      // starts dbus-daemon; throws if it cannot
//   Env.push_back(Bus.EnvEntry());        // DBUS_SESSION_BUS_ADDRESS=... for a child
//   QDBusConnection::connectToBus(QString::fromStdString(Bus.Address()), "name");
//
// The daemon runs with a configuration of its own (no service activation, so
// nothing installed on the machine is ever started by it), listens on a
// socket in its own temporary folder, and is stopped (its whole process
// group) by the destructor; if the test process dies first the kernel kills
// it too (parent-death signal, tied to the thread that started it).
#pragma once

#include <sys/types.h>

#include <string>

class TSessionBus {
public:
  TSessionBus();
  ~TSessionBus();
  TSessionBus(const TSessionBus&) = delete;
  TSessionBus& operator=(const TSessionBus&) = delete;

  // The address clients connect to ("unix:path=...,guid=...").
  const std::string& Address() const { return FAddress; }
  std::string EnvEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + FAddress; }
  const std::string& Dir() const { return FDir; }

  // Kills the daemon and waits for it; idempotent. Every client is cut off.
  void Stop();

private:
  std::string FDir;  // trailing "/"
  std::string FAddress;
  pid_t FPid = -1;
};
