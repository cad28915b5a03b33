// The calling thread's place with the scheduler, and the local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace os {

// Runs the calling thread above normal priority, where the system allows it;
// a refusal leaves the thread as it was.
void RaiseThreadPriority();
// Names the calling thread for the system's tools (task lists, profilers).
// Name is kept short: some systems cut it at 15 characters.
void NameThread(const char* Name);

// T as the local calendar time.
std::tm LocalTime(std::time_t T);

// The machine's clock in 100 ns units from an arbitrary start, one that
// time-keeping daemons do not slew: a rate measured against it is the
// hardware's, not the daemon's corrections.
int64_t MachineClockNow();

}  // namespace os
