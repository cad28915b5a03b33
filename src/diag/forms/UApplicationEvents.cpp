/*
 * Keeps one error handler in a function-local static and hands messages to it. When none is
 * installed, or when the handler itself throws, the message goes to standard error.
 */
#include "UApplicationEvents.h"

#include <cstdio>
#include <utility>

namespace {

TApplicationExceptionHandler& Current() {
  static TApplicationExceptionHandler Handler;
  return Handler;
}

}  // namespace

TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler Handler) {
  return std::exchange(Current(), std::move(Handler));
}

void HandleApplicationException(const std::string& Message) noexcept {
  try {
    if (Current()) {
      Current()(Message);
      return;
    }
    std::fprintf(stderr, "Kelto Vocatra: %s\n", Message.c_str());
  } catch (const std::exception& E) {
    // The handler's own error is printed first, and the original message after it.
    std::fprintf(stderr, "Kelto Vocatra: %s\n  (while reporting: %s)\n", E.what(), Message.c_str());
  } catch (...) {
    std::fprintf(stderr, "Kelto Vocatra: %s\n", Message.c_str());
  }
}
