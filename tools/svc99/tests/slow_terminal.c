// Loaded into the svc99 command by the prompt tests: each read of the terminal that finds no
// key waiting is held back a while first, so a Ctrl-C sent as soon as the prompt or the echo
// of the last key shows comes while the line editor is between reads, not in one.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

ssize_t read(int fd, void *buf, size_t n) {
  static ssize_t (*next)(int, void *, size_t);
  if (!next) next = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  int waiting = 0;
  if (fd == STDIN_FILENO && isatty(fd) && ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) {
    const struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return next(fd, buf, n);
}
