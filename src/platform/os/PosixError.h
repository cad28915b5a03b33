// Shared by the POSIX implementation of the os layer only: the per-thread
// reason behind LastErrorText().
#pragma once

namespace os::detail {

// Keeps Code (an errno value) as the calling thread's last failure; returns
// false so that a failing call can end in `return Fail(errno);`.
bool Fail(int Code);

}  // namespace os::detail
