// Kill points for crash tests, loaded into a child with LD_PRELOAD (Linux test tree only).
//
// Every libc call that changes the disk (creating, truncating or writing a regular file, renaming,
// deleting, making folders, links, flushes, times and modes) is counted once the program calls
// plivek_kill_points_arm(), so that its own setup is not counted. When the count reaches
// PLIVEK_KILL_AT the process is killed with SIGKILL before that call runs: the disk then holds exactly
// what the first PLIVEK_KILL_AT - 1 calls left. A line naming the stopped call goes to standard error.
// Standard input, output and error are never counted, so logging to them moves no kill point.
// PLIVEK_KILL_TRACE (any value) lists every counted call on standard error.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utime.h>

// The dynamic linker can put these functions in front of libc's only if they are exported, even
// when the library is built with hidden visibility by default.
#define EXPORT __attribute__((visibility("default")))

// The counter and the switch are atomic because any thread of the program may make a counted call.
// kill_at and trace are plain variables: they are written before `armed` is set and read only
// after it was seen set.
static atomic_int armed;
static atomic_long counted;
static long kill_at;
static int trace;

// Reads the settings first and arms last, so that no call is counted against a limit not yet read.
// Without PLIVEK_KILL_AT the limit is 0, which no call matches because numbering starts at 1: the
// run then only counts. Arming again does not reset the counter.
EXPORT void plivek_kill_points_arm(void) {
  const char* at = getenv("PLIVEK_KILL_AT");
  kill_at = at != NULL ? atol(at) : 0;
  trace = getenv("PLIVEK_KILL_TRACE") != NULL;
  atomic_store(&armed, 1);
}

// The count after a full run without a kill is the highest PLIVEK_KILL_AT that can still stop the
// same sequence of calls.
EXPORT long plivek_kill_points_count(void) { return atomic_load(&counted); }

static void say(const char* text) {
  // Straight to the kernel: the write wrapper below must not see it.
  syscall(SYS_write, 2, text, strlen(text));
}

// Wrappers call this before the real function, and returning from it lets that function run. With
// PLIVEK_KILL_AT=3 the first two counted calls return and take effect; the third prints its line
// and dies with its change not made. Before arming it does nothing.
static void step(const char* call, const char* first, const char* second) {
  if (!atomic_load(&armed)) {
    return;
  }
  // fetch_add returns the old value, hence the + 1. Each call gets its own number even when
  // threads race, so exactly one call can match kill_at.
  long number = atomic_fetch_add(&counted, 1) + 1;
  if (number != kill_at && !trace) {
    return;
  }
  char line[4096];
  // Gives lines such as "kill point 3: rename a.tmp -> a" or "disk change 1: unlink a". snprintf
  // cuts an overlong line to the buffer.
  snprintf(line, sizeof line, "%s %ld: %s %s%s%s\n", number == kill_at ? "kill point" : "disk change", number, call,
           first != NULL ? first : "", second != NULL ? " -> " : "", second != NULL ? second : "");
  say(line);
  if (number != kill_at) {
    return;
  }
  // SIGKILL cannot be caught, so no exit handler runs and no buffered output is flushed, as in a
  // real crash. Data already handed to the kernel survives, unlike in a power failure.
  kill(getpid(), SIGKILL);
  // Keeps this thread from returning into the real call while the signal takes effect.
  for (;;) {
    pause();
  }
}

// Paths under these trees are devices or kernel interfaces, not files on the disk, so opening
// /dev/null for writing moves no kill point. A null path is not a device path.
static int is_device_path(const char* path) {
  return path != NULL &&
         (strncmp(path, "/dev/", 5) == 0 || strncmp(path, "/proc/", 6) == 0 || strncmp(path, "/sys/", 5) == 0);
}

// O_RDONLY has no bit of its own, so a plain read matches none of these flags. O_RDONLY |
// O_CLOEXEC is not counted; O_WRONLY on an existing file is, even though the open alone changes no
// content.
static int changes_on_open(const char* path, int flags) {
  return !is_device_path(path) && (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR | O_APPEND)) != 0;
}

// The same test for stdio modes: "r" and "rb" only read, while "w", "a" and "r+" each contain one
// of the three characters.
static int changes_on_fopen(const char* path, const char* mode) {
  return !is_device_path(path) && mode != NULL && strpbrk(mode, "wa+") != NULL;
}

// Only regular files count; pipes, sockets and terminals do not. For a descriptor that is not open
// fstat fails, and the real call is left to report the error.
static int is_counted_fd(int fd) {
  struct stat info;
  return fd > 2 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Finds the path behind a descriptor for the report. readlink writes no terminator, so one byte is
// kept free for it; if the link cannot be read the name is empty. The result points into the
// caller's buffer.
static const char* fd_name(int fd, char* buffer, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, buffer, size - 1);
  buffer[length > 0 ? length : 0] = '\0';
  return buffer;
}

// Checks `armed` before anything else, so that calls made during setup cost no fstat or readlink.
static void step_fd(const char* call, int fd) {
  if (atomic_load(&armed) && is_counted_fd(fd)) {
    char name[1024];
    step(call, fd_name(fd, name, sizeof name), NULL);
  }
}

// Declares a pointer with the wrapped function's own type and looks it up on the first call.
// RTLD_NEXT searches the libraries after this one, which yields libc's version; calling the plain
// name instead would recurse into the wrapper. The pointer is static inside each wrapper, so the
// lookup is kept for later calls.
#define REAL(name)                                            \
  static __typeof__(&name) real_##name;                       \
  if (real_##name == NULL) {                                  \
    real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
  }

// A plain O_RDONLY open comes without a mode, and fetching an argument that was not passed is
// undefined, so 0 is used. O_WRONLY | O_CREAT fetches the caller's mode. The caller owns the list
// and ends it.
static mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

// The pattern for the wrappers below: resolve the real function, count the call, then pass on the
// arguments and the result. Counting comes before the call, so an attempt that then fails has used
// a number too.
EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REAL(open);
  if (changes_on_open(path, flags)) {
    step("open", path, NULL);
  }
  return real_open(path, flags, mode);
}

// Programs built for 64-bit file offsets bind to the 64 names, so those need wrappers of their
// own. They report the plain name, which keeps the trace the same for both builds.
EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REAL(open64);
  if (changes_on_open(path, flags)) {
    step("open", path, NULL);
  }
  return real_open64(path, flags, mode);
}

// The path is checked and printed as given; a relative one is not resolved against `dir`.
EXPORT int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REAL(openat);
  if (changes_on_open(path, flags)) {
    step("openat", path, NULL);
  }
  return real_openat(dir, path, flags, mode);
}

EXPORT int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_argument(flags, args);
  va_end(args);
  REAL(openat64);
  if (changes_on_open(path, flags)) {
    step("openat", path, NULL);
  }
  return real_openat64(dir, path, flags, mode);
}

// creat means create, truncate and write, so there are no flags to test.
EXPORT int creat(const char* path, mode_t mode) {
  REAL(creat);
  step("creat", path, NULL);
  return real_creat(path, mode);
}

// The mode takes the place of the second name in the report: "fopen a.txt -> w".
EXPORT FILE* fopen(const char* path, const char* mode) {
  REAL(fopen);
  if (changes_on_fopen(path, mode)) {
    step("fopen", path, mode);
  }
  return real_fopen(path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
  REAL(fopen64);
  if (changes_on_fopen(path, mode)) {
    step("fopen", path, mode);
  }
  return real_fopen64(path, mode);
}

// The path may be null, which asks for a new mode on the same stream; the report then shows an
// empty name.
EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream) {
  REAL(freopen);
  if (changes_on_fopen(path, mode)) {
    step("freopen", path, mode);
  }
  return real_freopen(path, mode, stream);
}

// Counts calls, not bytes: a buffer written in three pieces gives three kill points, and a kill
// falls between pieces, not inside one.
EXPORT ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  step_fd("write", fd);
  return real_write(fd, data, size);
}

EXPORT ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  REAL(pwrite);
  step_fd("pwrite", fd);
  return real_pwrite(fd, data, size, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  REAL(pwrite64);
  step_fd("pwrite", fd);
  return real_pwrite64(fd, data, size, offset);
}

EXPORT ssize_t writev(int fd, const struct iovec* parts, int count) {
  REAL(writev);
  step_fd("writev", fd);
  return real_writev(fd, parts, count);
}

EXPORT ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  REAL(pwritev);
  step_fd("pwritev", fd);
  return real_pwritev(fd, parts, count, offset);
}

// Only the output descriptor matters, since reading from `in` changes nothing. Here it is the
// first argument; in copy_file_range it is the third.
EXPORT ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  REAL(sendfile);
  step_fd("sendfile", out);
  return real_sendfile(out, in, offset, count);
}

EXPORT ssize_t sendfile64(int out, int in, off64_t* offset, size_t count) {
  REAL(sendfile64);
  step_fd("sendfile", out);
  return real_sendfile64(out, in, offset, count);
}

EXPORT ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t count,
                               unsigned int flags) {
  REAL(copy_file_range);
  step_fd("copy_file_range", out);
  return real_copy_file_range(in, in_offset, out, out_offset, count, flags);
}

EXPORT int ftruncate(int fd, off_t size) {
  REAL(ftruncate);
  step_fd("ftruncate", fd);
  return real_ftruncate(fd, size);
}

EXPORT int ftruncate64(int fd, off64_t size) {
  REAL(ftruncate64);
  step_fd("ftruncate", fd);
  return real_ftruncate64(fd, size);
}

EXPORT int truncate(const char* path, off_t size) {
  REAL(truncate);
  step("truncate", path, NULL);
  return real_truncate(path, size);
}

// A flush changes no visible content, but counting it gives a kill point between the last write
// and whatever follows the flush.
EXPORT int fsync(int fd) {
  REAL(fsync);
  step_fd("fsync", fd);
  return real_fsync(fd);
}

EXPORT int fdatasync(int fd) {
  REAL(fdatasync);
  step_fd("fdatasync", fd);
  return real_fdatasync(fd);
}

// A kill here leaves both names as they were, for example a finished temporary file beside the old
// target.
EXPORT int rename(const char* from, const char* to) {
  REAL(rename);
  step("rename", from, to);
  return real_rename(from, to);
}

EXPORT int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  step("renameat", from, to);
  return real_renameat(from_dir, from, to_dir, to);
}

EXPORT int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  step("renameat2", from, to);
  return real_renameat2(from_dir, from, to_dir, to, flags);
}

EXPORT int unlink(const char* path) {
  REAL(unlink);
  step("unlink", path, NULL);
  return real_unlink(path);
}

// With AT_REMOVEDIR in the flags this removes a folder; both uses are counted alike.
EXPORT int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  step("unlinkat", path, NULL);
  return real_unlinkat(dir, path, flags);
}

EXPORT int rmdir(const char* path) {
  REAL(rmdir);
  step("rmdir", path, NULL);
  return real_rmdir(path);
}

EXPORT int remove(const char* path) {
  REAL(remove);
  step("remove", path, NULL);
  return real_remove(path);
}

// Counted even when the folder already exists and the real call fails, so code that makes its
// folders on each start uses up numbers here.
EXPORT int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  step("mkdir", path, NULL);
  return real_mkdir(path, mode);
}

EXPORT int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat);
  step("mkdirat", path, NULL);
  return real_mkdirat(dir, path, mode);
}

EXPORT int link(const char* from, const char* to) {
  REAL(link);
  step("link", from, to);
  return real_link(from, to);
}

EXPORT int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(linkat);
  step("linkat", from, to);
  return real_linkat(from_dir, from, to_dir, to, flags);
}

// Printed in argument order, target first: "symlink target -> path", where the second name is the
// link being made.
EXPORT int symlink(const char* target, const char* path) {
  REAL(symlink);
  step("symlink", target, path);
  return real_symlink(target, path);
}

EXPORT int symlinkat(const char* target, int dir, const char* path) {
  REAL(symlinkat);
  step("symlinkat", target, path);
  return real_symlinkat(target, dir, path);
}

EXPORT int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  step("chmod", path, NULL);
  return real_chmod(path, mode);
}

// Goes through step_fd, so unlike chmod by path it counts only for regular files above descriptor
// 2.
EXPORT int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  step_fd("fchmod", fd);
  return real_fchmod(fd, mode);
}

EXPORT int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  step("fchmodat", path, NULL);
  return real_fchmodat(dir, path, mode, flags);
}

// On Linux a null path means `dir` itself is the file; the report then has an empty name.
EXPORT int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  REAL(utimensat);
  step("utimensat", path, NULL);
  return real_utimensat(dir, path, times, flags);
}

EXPORT int futimens(int fd, const struct timespec times[2]) {
  REAL(futimens);
  step_fd("futimens", fd);
  return real_futimens(fd, times);
}

EXPORT int utimes(const char* path, const struct timeval times[2]) {
  REAL(utimes);
  step("utimes", path, NULL);
  return real_utimes(path, times);
}

EXPORT int utime(const char* path, const struct utimbuf* times) {
  REAL(utime);
  step("utime", path, NULL);
  return real_utime(path, times);
}
