/*
 * Asks Windows for the number of handles the current process holds.
 */
#include "OpenHandles.h"

#include <windows.h>

size_t OpenHandleCount() {
  DWORD N = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &N);
  return N;
}
