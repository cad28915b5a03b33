// The error-tag convention shared by the units that raise errors.
//
// An operation states its location tag once, at its top, and runs its body
// through Tagged(). Whatever std::exception escapes the body comes out as an
// EVocatraError whose message is the tag followed by the caught message, so
// tags pile up outermost first as an error travels outward:
//   "UMain.@108-381@: UMain.@110-436@: UDevice.@15-59@: ..."
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

// The general error class of the program.
class EVocatraError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace vocatra::detail {
[[noreturn]] void RethrowTagged(const char* Tag, const std::exception& E);
[[noreturn]] void RethrowTaggedLogged(const char* Tag, const std::string& LogPrefix, const std::exception& E);
}  // namespace vocatra::detail

// Runs Body; any std::exception escaping it is raised again as EVocatraError
// with Tag in front of its message. Returns what Body returns.
template <class F>
decltype(auto) Tagged(const char* Tag, F&& Body) {
  try {
    return std::forward<F>(Body)();
  } catch (const std::exception& E) {
    vocatra::detail::RethrowTagged(Tag, E);
  }
}

// Like Tagged, but first writes LogPrefix followed by the caught message to the
// global log (for operations that log what they caught before raising again).
template <class F>
decltype(auto) TaggedLogged(const char* Tag, const std::string& LogPrefix, F&& Body) {
  try {
    return std::forward<F>(Body)();
  } catch (const std::exception& E) {
    vocatra::detail::RethrowTaggedLogged(Tag, LogPrefix, E);
  }
}
