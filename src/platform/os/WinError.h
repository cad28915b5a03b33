// Shared by the Windows implementation of the os layer only: the per-thread
// reason behind LastErrorText(), and the conversions between the engine's
// UTF-8 names and the system's UTF-16 ones.
#pragma once

#include <string>

namespace os::detail {

// Keeps Code (a GetLastError value) as the calling thread's last failure;
// returns false so that a failing call can end in `return Fail(GetLastError());`.
bool Fail(unsigned long Code);

// UTF-8 to UTF-16 and back; ill-formed input becomes U+FFFD.
std::wstring Wide(const std::string& Text);
std::string Narrow(const std::wstring& Text);

}  // namespace os::detail
