#include "ForeignLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// A forked child takes the flock, says so through one pipe and waits on the
// other until the parent closes it.
TForeignLock::TForeignLock(const std::string& Name) {
  int Ready[2];
  if (pipe(Ready) != 0 || pipe(FRelease) != 0) throw std::runtime_error("pipe failed");
  const pid_t Child = fork();
  if (Child == 0) {
    int Fd = open(Name.c_str(), O_RDWR | O_CREAT, 0644);
    flock(Fd, LOCK_EX);
    char C = 1;
    (void)!write(Ready[1], &C, 1);
    (void)!read(FRelease[0], &C, 1);
    _exit(0);
  }
  FChild = Child;
  char C;
  const bool Locked = read(Ready[0], &C, 1) == 1;
  close(Ready[0]);
  close(Ready[1]);
  if (!Locked) throw std::runtime_error("the child did not take the lock");
}

TForeignLock::~TForeignLock() {
  char C = 1;
  (void)!write(FRelease[1], &C, 1);
  waitpid(static_cast<pid_t>(FChild), nullptr, 0);
  close(FRelease[0]);
  close(FRelease[1]);
}
