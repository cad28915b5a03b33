// The recorder's side of the host channel on Windows, without Qt: a hidden
// top-level window of class "TfrmMain" that takes the host's requests as
// window messages (WM_USER+$01 ... $0B, the file names in global atoms) and
// hands each to a handler, and the watch for the host's window (class
// "DezavizazAzezIdiv").
//
//   Start (0x0401): the atom in the low 16 bits of WParam is read (at most
//     AtomNameLimit UTF-16 units) and deleted, whatever follows; an empty or
//     unknown atom is the empty name. A longer name would be cut on reading
//     and record into another file: it is refused (Refused), not started.
//   Stop (0x0402): answers a new global atom holding the result name, which
//     the receiver deletes; 0 for an empty name or one no atom can hold.
//   Version (0x0406): answers the number; the others answer 0.
// Requests are served whoever sends them: a window message carries no
// sender to check.
//
// The window lives on the thread that opened it; that thread's message loop
// (Qt's, or a plain GetMessage loop) delivers the requests, one at a time.
// Implemented in UHostWindowWin.cpp (Windows only); this header is
// standard C++.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// What the recorder does for each request. Names are UTF-8. A handler that
// throws answers the request's neutral result (0, no atom) and is told of it
// through Refused.
class IHostRequests {
public:
  virtual ~IHostRequests() = default;
  virtual void Start(const std::string& FileName) = 0;  // 0x0401
  virtual std::string Stop() = 0;                       // 0x0402: the result name
  virtual void Quit() = 0;                              // 0x0403
  virtual void Show(uint32_t Flags) = 0;                // 0x0404
  virtual void Hide() = 0;                              // 0x0405
  virtual int32_t Version() = 0;                        // 0x0406
  virtual void Abort() = 0;                             // 0x040A
  virtual void Refresh() = 0;                           // 0x040B
  // A request not carried out as asked (Number is its message), and why.
  virtual void Refused(uint32_t Number, const std::string& Why) = 0;
  // The window was asked to close (WM_CLOSE): the recorder's close rules
  // decide; the window itself stays until the channel closes.
  virtual void CloseRequested() = 0;
  // The host watch found no host window (once per tick while none exists).
  virtual void HostGone() {}
};

class THostWindow {
public:
  explicit THostWindow(IHostRequests& Handler);
  ~THostWindow();
  THostWindow(const THostWindow&) = delete;
  THostWindow& operator=(const THostWindow&) = delete;

  // Creates the window on the calling thread, titled Title (UTF-8). False,
  // with the reason in Error, when it cannot be made.
  bool Open(const std::string& Title, std::string& Error);
  void SetTitle(const std::string& Title);
  // Destroys the window (on its own thread).
  void Close();
  bool IsOpen() const;
  // The window's handle (an HWND), null when not open.
  void* Handle() const;

  // Every HostWatchMs while On, HostGone when no host window exists.
  void WatchHost(bool On);
  // Whether a top-level window of the host's class exists now.
  static bool HostRunning();

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
