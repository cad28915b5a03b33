/*
 * Counts this process's open descriptors as the entries listed under /proc/self/fd.
 */
#include "OpenHandles.h"

#include <filesystem>

size_t OpenHandleCount() {
  size_t N = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
  return N;
}
