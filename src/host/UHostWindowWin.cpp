// The recorder's host window over Win32: see UHostWindow.h.
#include "UHostWindow.h"

#include <windows.h>

#include <exception>
#include <string>

#include "UHostProtocol.h"

namespace {

// The timer's identifier on the window: the procedure tells the host-watch tick from any other
// WM_TIMER by it, and WatchHost sets and kills the timer under the same number.
constexpr UINT_PTR WatchTimer = 1;

// Converts UTF-8 to the wide text Win32 takes, through the protocol's UTF-16 conversion; copying
// unit by unit holds because wchar_t has 16 bits on Windows.
std::wstring Wide(std::string_view Utf8) {
  const std::u16string U = Utf8ToUtf16(Utf8);
  return std::wstring(U.begin(), U.end());
}

// Reads exactly Length UTF-16 units as UTF-8, so the text needs no terminating zero.
std::string Utf8(const wchar_t* Text, size_t Length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(Text), Length));
}

// Converted once on first use and kept for the life of the process, so the same pointer stays
// valid for both RegisterClassExW and CreateWindowExW.
const wchar_t* ClassName() {
  static const std::wstring Name = Wide(RecorderWindowClass);
  return Name.c_str();
}

}  // namespace

// Reached from the window procedure through GWLP_USERDATA; Window is null whenever no window
// exists, set by Open and cleared by Close or by WM_NCDESTROY.
struct THostWindow::TImpl {
  IHostRequests& Handler;
  HWND Window = nullptr;

  static LRESULT CALLBACK Proc(HWND W, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT Serve(const THostRequest& R, WPARAM WParam);

  // Runs a handler call: an error becomes a refusal, the caller then answers
  // the neutral result.
  template <class F>
  bool Guarded(uint32_t Number, F&& Call) {
    try {
      Call();
      return true;
    } catch (const std::exception& E) {
      // Both catch arms report through Tell, which swallows anything Refused throws, so only the
      // false return leaves this method.
      Tell(Number, E.what());
    } catch (...) {
      Tell(Number, "an unknown error");
    }
    return false;
  }
  void Tell(uint32_t Number, const std::string& Why) {
    try {
      Handler.Refused(Number, Why);
    } catch (...) {
      // Nothing may leave a window procedure.
    }
  }
};

// Messages that come before WM_NCCREATE, or after WM_NCDESTROY has cleared the slot, find no TImpl
// and get default handling.
LRESULT CALLBACK THostWindow::TImpl::Proc(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    auto* Create = reinterpret_cast<CREATESTRUCTW*>(LParam);
    // The TImpl pointer that Open passes as CreateWindowExW's last argument arrives in
    // lpCreateParams; storing it in the user data is what lets every later message find Self.
    SetWindowLongPtrW(W, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
    return DefWindowProcW(W, Message, WParam, LParam);
  }
  auto* Self = reinterpret_cast<TImpl*>(GetWindowLongPtrW(W, GWLP_USERDATA));
  if (!Self) return DefWindowProcW(W, Message, WParam, LParam);
  switch (Message) {
    case WM_TIMER:
      // A timer with another identifier falls through to DefWindowProcW.
      if (WParam != WatchTimer) break;
      // With the host present a tick does nothing; with none, HostGone runs on every tick until
      // the watch is turned off or the host window appears. Number 0 marks a refusal that no
      // request caused.
      if (!THostWindow::HostRunning()) Self->Guarded(0, [&] { Self->Handler.HostGone(); });
      return 0;
    case WM_CLOSE:
      // Returning 0 without DefWindowProcW keeps the window, because default handling of WM_CLOSE
      // would destroy it.
      Self->Guarded(0, [&] { Self->Handler.CloseRequested(); });
      return 0;
    case WM_NCDESTROY:
      // Clearing the slot stops later messages from reaching this TImpl, and the null Window makes
      // IsOpen false even when the window was destroyed without Close.
      SetWindowLongPtrW(W, GWLP_USERDATA, 0);
      Self->Window = nullptr;
      break;
    default:
      // Only message numbers found in the protocol's request table are served; all others get
      // default handling.
      if (const THostRequest* R = FindHostRequestByNumber(Message)) return Self->Serve(*R, WParam);
  }
  return DefWindowProcW(W, Message, WParam, LParam);
}

// Answers 0 unless a case below returns something else; a request in the table with no case here
// also answers 0.
LRESULT THostWindow::TImpl::Serve(const THostRequest& R, WPARAM WParam) {
  IHostRequests& H = Handler;
  switch (R.Number) {
    case 0x0401: {
      const ATOM Atom = LOWORD(WParam);
      // One unit more than a name may have: a longer name shows as such
      // instead of being cut to a name the host never asked for.
      wchar_t Buffer[AtomNameLimit + 2];
      // The call returns the units copied without the terminator, or 0 for an unknown atom, which
      // then reads as the empty name. With a limit of 10 the buffer holds 12: an 11-unit name
      // returns 11 and is refused, while a name of exactly 10 passes.
      const UINT Length = Atom ? GlobalGetAtomNameW(Atom, Buffer, UINT(AtomNameLimit + 2)) : 0;
      // The atom is deleted before any check, so the sender's atom is released whether the name is
      // then taken, refused or empty.
      if (Atom) GlobalDeleteAtom(Atom);
      if (Length > AtomNameLimit) {
        Tell(R.Number, "the name in atom " + std::to_string(Atom) + " is longer than " +
                           std::to_string(AtomNameLimit) + " characters: nothing started");
        return 0;
      }
      const std::string Name = Utf8(Buffer, Length);
      Guarded(R.Number, [&] { H.Start(Name); });
      return 0;
    }
    case 0x0402: {
      std::string Name;
      // A Stop that throws and an empty name both answer 0, and no atom is made.
      if (!Guarded(R.Number, [&] { Name = H.Stop(); }) || Name.empty()) return 0;
      const std::wstring W = Wide(Name);
      // On success the new atom belongs to the receiver to delete; on failure the answer is 0 and
      // the refusal carries GetLastError's code.
      const ATOM Atom = GlobalAddAtomW(W.c_str());
      if (!Atom)
        Tell(R.Number, "no atom holds the result name " + Name + " (error " + std::to_string(GetLastError()) + ")");
      return Atom;
    }
    case 0x0403: Guarded(R.Number, [&] { H.Quit(); }); return 0;
    // Show receives the low 32 bits of WParam as its flags.
    case 0x0404: Guarded(R.Number, [&] { H.Show(static_cast<uint32_t>(WParam)); }); return 0;
    case 0x0405: Guarded(R.Number, [&] { H.Hide(); }); return 0;
    case 0x0406: {
      int32_t Number = 0;
      // A Version that throws answers 0. Widening through uint32_t keeps a negative number to its
      // 32 bits: -1 answers 0xFFFFFFFF, not a sign-extended 64-bit value.
      if (!Guarded(R.Number, [&] { Number = H.Version(); })) Number = 0;
      // The number in the low 32 bits, as a 32-bit receiver reads it.
      return static_cast<LRESULT>(static_cast<uint32_t>(Number));
    }
    case 0x040A: Guarded(R.Number, [&] { H.Abort(); }); return 0;
    case 0x040B: Guarded(R.Number, [&] { H.Refresh(); }); return 0;
  }
  return 0;
}

// The handler is held by reference, so it has to outlive this object.
THostWindow::THostWindow(IHostRequests& Handler) : F(new TImpl{Handler}) {}

THostWindow::~THostWindow() { Close(); }

bool THostWindow::Open(const std::string& Title, std::string& Error) {
  // Opening again first destroys any window this object already has, so each object has at most
  // one.
  Close();
  const HINSTANCE Instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  Class.lpfnWndProc = &TImpl::Proc;
  Class.hInstance = Instance;
  Class.lpszClassName = ClassName();
  // A second window of the process finds the class there already.
  if (!RegisterClassExW(&Class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    // The error code is read on this line, before any other call can change it.
    Error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Top-level (a message-only window is not found by FindWindow) and never
  // shown: what shows is the recorder's own window.
  F->Window = CreateWindowExW(0, ClassName(), Wide(Title).c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              Instance, F.get());
  // Error comes with a false return; on success Window has already been filled in by the creation
  // call.
  if (!F->Window) {
    Error = "cannot create the window (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

void THostWindow::SetTitle(const std::string& Title) {
  // Does nothing while no window is open.
  if (F->Window) SetWindowTextW(F->Window, Wide(Title).c_str());
}

void THostWindow::Close() {
  // DestroyWindow already clears Window through WM_NCDESTROY; the assignment after it leaves
  // Window null whether or not the destroy succeeded.
  if (F->Window) DestroyWindow(F->Window);
  F->Window = nullptr;
}

bool THostWindow::IsOpen() const { return F->Window != nullptr; }

void* THostWindow::Handle() const { return F->Window; }

void THostWindow::WatchHost(bool On) {
  // Without a window there is no timer to set or kill, so the call does nothing; a watch asked for
  // before Open does not start later by itself.
  if (!F->Window) return;
  if (On)
    SetTimer(F->Window, WatchTimer, HostWatchMs, nullptr);
  else
    KillTimer(F->Window, WatchTimer);
}

// Matches by class name alone, whatever the title, and looks again on each call.
bool THostWindow::HostRunning() {
  static const std::wstring Class = Wide(HostWindowClass);
  return FindWindowW(Class.c_str(), nullptr) != nullptr;
}
