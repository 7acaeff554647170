/* The transmitter that a pseudo-terminal lacks, preloaded into vendrix by the
 * benchmark.
 *
 * On a serial port, tcdrain() returns once the last byte written has left
 * the line: 10 bit times per byte at the port's rate. On a pseudo-terminal it
 * returns at once, while collector-sim --pace takes the bytes in at the
 * line's rate. Without this, the program's wait after a frame would run
 * while the simulator still receives the frame, and at 9600 a long frame
 * outlasts the program's whole reply window.
 *
 * write() to a descriptor whose rate was set with tcsetattr() keeps the
 * time at which the line will have sent everything; tcdrain() sleeps until
 * then. Nothing else changes: the bytes go out at once as before.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFd = 4096 };

static long long byteNs[kMaxFd];  /* 0: not a port of ours */
static long long lineFreeNs[kMaxFd];

static long long NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long RateOf(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
  }
}

int tcsetattr(int fd, int action, const struct termios* t) {
  static int (*real)(int, int, const struct termios*);
  if (!real) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
  const int rc = real(fd, action, t);
  if (rc == 0 && fd >= 0 && fd < kMaxFd) {
    const long rate = RateOf(cfgetospeed(t));
    byteNs[fd] = rate ? 10000000000LL / rate : 0;
  }
  return rc;
}

int close(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (fd >= 0 && fd < kMaxFd) byteNs[fd] = lineFreeNs[fd] = 0;
  return real(fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const ssize_t r = real(fd, buf, n);
  if (r > 0 && fd >= 0 && fd < kMaxFd && byteNs[fd] != 0) {
    const long long now = NowNs();
    const long long start = lineFreeNs[fd] > now ? lineFreeNs[fd] : now;
    lineFreeNs[fd] = start + r * byteNs[fd];
  }
  return r;
}

int tcdrain(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "tcdrain");
  const int rc = real(fd);
  if (rc == 0 && fd >= 0 && fd < kMaxFd && lineFreeNs[fd] > NowNs()) {
    const struct timespec until = {(time_t)(lineFreeNs[fd] / 1000000000LL),
                                   (long)(lineFreeNs[fd] % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
  }
  return rc;
}
