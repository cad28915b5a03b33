// The application's error event: whatever escapes a handler of the main
// thread (a button, an action, a timer, a window's own event) is handed to one
// handler instead of unwinding through Qt's event loop.
//
//   RunGuarded([&] { ... handler body ... });
//
// The main window installs its ApplicationEventsException as the handler;
// until one is installed, the message goes to standard error.
#pragma once

#include <exception>
#include <functional>
#include <string>

using TApplicationExceptionHandler = std::function<void(const std::string& Message)>;

// Installs Handler (an empty one restores the default) and returns the previous one.
TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler Handler);

// Hands Message to the handler. Never throws: a handler that fails itself is
// reported on standard error.
void HandleApplicationException(const std::string& Message) noexcept;

// Runs Body; anything escaping it goes to HandleApplicationException.
template <class F>
void RunGuarded(F&& Body) noexcept {
  try {
    std::forward<F>(Body)();
  } catch (const std::exception& E) {
    HandleApplicationException(E.what());
  } catch (...) {
    HandleApplicationException("Unknown error");
  }
}
