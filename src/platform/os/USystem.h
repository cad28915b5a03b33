// The calling thread's place with the scheduler, and the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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

// This process's number.
int CurrentProcessId();

// The program's arguments (without its name) in UTF-8. On Windows they come
// from the wide command line: argv holds them in the ANSI code page, which
// loses every letter outside it (a Russian title on a Western system).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace os
