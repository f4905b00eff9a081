// A preload library for the end-to-end tests: it stands between the tool and
// the C library, so a test can make one chosen call fail, make writes come
// back short, and see which calls were made. Set through the environment:
//
//   FAULT_CALL=read FAULT_NTH=2 FAULT_ERRNO=5
//       the second call of read() fails with errno 5. Calls are counted by
//       family: open (open, open64, openat, __open_2, ...), read, write,
//       lseek, fstat, fcntl, ftruncate, close, malloc.
//   FAULT_SIZE=65535
//       with FAULT_CALL=malloc: count only allocations of this size.
//   FAULT_SHORT_WRITE=1000, FAULT_SHORT_READ=1000
//       writes to and reads from descriptors above 2 move at most this many
//       bytes each.
//   FAULT_SHORT_CONSOLE_WRITE=3
//       writes to standard output move at most this many bytes each.
//   FAULT_ZERO_WRITES=1
//       writes to descriptors above 2 store nothing and return 0.
//   FAULT_ZERO_CONSOLE_WRITE=4
//       the fourth write to standard output stores nothing and returns 0,
//       and so does every later write of the same bytes: a console that
//       turns a text down turns its retries down too.
//   FAULT_CUT_AT_OPEN=2 FAULT_CUT_TO=1000
//       the file the second open() names is cut to 1000 bytes just before
//       it is opened, as if another program had cut it.
//   FAULT_REWRITE_AT_OPEN=2 FAULT_REWRITE_WITH=/path
//       the file the second open() names is written over with the bytes of
//       /path just before it is opened, as if another program had changed
//       it.
//   FAULT_ALIAS_INODE="1234 5678"
//       fstat() of a file whose inode number is 1234 reports 5678, and a
//       device number other than its own: a file of another file system
//       that happens to have inode number 5678.
//   FAULT_ALIAS_SAME_DEVICE=1
//       with FAULT_ALIAS_INODE: the device number stays the file's own,
//       as for another file of the same file system.
//   FAULT_TRACE=/path
//       appends a line per call: "<family> <fd> <size> <result>" (for open
//       "<family> <name> <flags> <result>").
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

extern "C" void* __libc_malloc(size_t size);

namespace {

struct Settings {
  const char* call = nullptr;
  long nth = 0;
  int error = EIO;
  long malloc_size = -1;
  long short_write = 0;
  long short_read = 0;
  long short_console_write = 0;
  bool zero_writes = false;
  long zero_console_write = 0;
  long cut_at_open = 0;
  long cut_to = 0;
  long rewrite_at_open = 0;
  const char* rewrite_with = nullptr;
  unsigned long long alias_inode_of = 0;
  unsigned long long alias_inode_as = 0;
  bool alias_same_device = false;
  int trace_fd = -1;
};

long calls_seen = 0;
long opens_seen = 0;
long console_writes_seen = 0;
// The bytes of the console write that stored nothing, once there was one.
std::string* console_text_turned_down = nullptr;

const Settings& Get() {
  static const Settings settings = [] {
    Settings s;
    s.call = getenv("FAULT_CALL");
    if (const char* nth = getenv("FAULT_NTH")) s.nth = atol(nth);
    if (const char* error = getenv("FAULT_ERRNO")) s.error = atoi(error);
    if (const char* size = getenv("FAULT_SIZE")) s.malloc_size = atol(size);
    if (const char* bytes = getenv("FAULT_SHORT_WRITE")) s.short_write = atol(bytes);
    if (const char* bytes = getenv("FAULT_SHORT_READ")) s.short_read = atol(bytes);
    if (const char* bytes = getenv("FAULT_SHORT_CONSOLE_WRITE")) s.short_console_write = atol(bytes);
    if (const char* zero = getenv("FAULT_ZERO_WRITES")) s.zero_writes = atoi(zero) != 0;
    if (const char* nth = getenv("FAULT_ZERO_CONSOLE_WRITE")) s.zero_console_write = atol(nth);
    if (const char* nth = getenv("FAULT_CUT_AT_OPEN")) s.cut_at_open = atol(nth);
    if (const char* length = getenv("FAULT_CUT_TO")) s.cut_to = atol(length);
    if (const char* nth = getenv("FAULT_REWRITE_AT_OPEN")) s.rewrite_at_open = atol(nth);
    s.rewrite_with = getenv("FAULT_REWRITE_WITH");
    if (const char* inodes = getenv("FAULT_ALIAS_INODE")) {
      sscanf(inodes, "%llu %llu", &s.alias_inode_of, &s.alias_inode_as);
    }
    if (const char* same = getenv("FAULT_ALIAS_SAME_DEVICE")) s.alias_same_device = atoi(same) != 0;
    if (const char* path = getenv("FAULT_TRACE")) {
      // Raw system calls, so the library doesn't see its own work.
      s.trace_fd = static_cast<int>(
          syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    }
    return s;
  }();
  return settings;
}

// Whether this call of family is the one to fail; counts it.
bool ShouldFail(const char* family) {
  const Settings& s = Get();
  if (s.call == nullptr || strcmp(s.call, family) != 0) return false;
  return ++calls_seen == s.nth;
}

void Trace(const char* family, const std::string& what, long long result) {
  const Settings& s = Get();
  if (s.trace_fd < 0) return;
  const std::string line =
      std::string(family) + " " + what + " " + std::to_string(result) + "\n";
  syscall(SYS_write, s.trace_fd, line.data(), line.size());
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string Numbers(long long a, long long b) {
  return std::to_string(a) + " " + std::to_string(b);
}

// Every open variant funnels through here; the real call is always openat,
// raw, so the 64-bit-offset variants add O_LARGEFILE as the C library's do.
// Writes the bytes of the file at from over the file name of dirfd, all
// by raw calls, so that none is traced as the tool's.
void Rewrite(int dirfd, const char* name, const char* from) {
  const int source = static_cast<int>(syscall(SYS_openat, AT_FDCWD, from, O_RDONLY | O_CLOEXEC));
  const int target = static_cast<int>(syscall(SYS_openat, dirfd, name, O_WRONLY | O_TRUNC | O_CLOEXEC));
  char buffer[65536];
  for (long count; source >= 0 && target >= 0 && (count = syscall(SYS_read, source, buffer, sizeof buffer)) > 0;) {
    syscall(SYS_write, target, buffer, count);
  }
  if (source >= 0) syscall(SYS_close, source);
  if (target >= 0) syscall(SYS_close, target);
}

int Open(int dirfd, const char* name, int flags, mode_t mode) {
  ++opens_seen;
  if (opens_seen == Get().rewrite_at_open && Get().rewrite_with != nullptr) Rewrite(dirfd, name, Get().rewrite_with);
  if (opens_seen == Get().cut_at_open) {
    // Raw, so that the cut is not itself traced as the tool's.
    const int fd = static_cast<int>(syscall(SYS_openat, dirfd, name, O_WRONLY | O_CLOEXEC));
    if (fd >= 0) {
      syscall(SYS_ftruncate, fd, static_cast<off_t>(Get().cut_to));
      syscall(SYS_close, fd);
    }
  }
  if (ShouldFail("open")) {
    Trace("open", std::string(name) + " " + std::to_string(flags), -1);
    errno = Get().error;
    return -1;
  }
  const int fd = static_cast<int>(syscall(SYS_openat, dirfd, name, flags, mode));
  Trace("open", std::string(name) + " " + std::to_string(flags), fd);
  return fd;
}

mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

ssize_t Read(const char* name, int fd, void* buffer, size_t size) {
  using Function = ssize_t (*)(int, void*, size_t);
  static const Function real = Real<Function>(name);
  if (ShouldFail("read")) {
    Trace("read", Numbers(fd, size), -1);
    errno = Get().error;
    return -1;
  }
  size_t asked = size;
  if (fd > 2 && Get().short_read > 0 && asked > static_cast<size_t>(Get().short_read)) {
    asked = static_cast<size_t>(Get().short_read);
  }
  const ssize_t count = real(fd, buffer, asked);
  Trace("read", Numbers(fd, size), count);
  return count;
}

ssize_t Write(int fd, const void* buffer, size_t size) {
  using Function = ssize_t (*)(int, const void*, size_t);
  static const Function real = Real<Function>("write");
  if (ShouldFail("write")) {
    Trace("write", Numbers(fd, size), -1);
    errno = Get().error;
    return -1;
  }
  if (fd > 2 && Get().zero_writes) {
    Trace("write", Numbers(fd, size), 0);
    return 0;
  }
  if (fd == 1 && Get().zero_console_write > 0) {
    const std::string text(static_cast<const char*>(buffer), size);
    if (++console_writes_seen == Get().zero_console_write) console_text_turned_down = new std::string(text);
    if (console_text_turned_down != nullptr && *console_text_turned_down == text) {
      Trace("write", Numbers(fd, size), 0);
      return 0;
    }
  }
  size_t asked = size;
  if (fd > 2 && Get().short_write > 0 && asked > static_cast<size_t>(Get().short_write)) {
    asked = static_cast<size_t>(Get().short_write);
  }
  if (fd == 1 && Get().short_console_write > 0 &&
      asked > static_cast<size_t>(Get().short_console_write)) {
    asked = static_cast<size_t>(Get().short_console_write);
  }
  const ssize_t count = real(fd, buffer, asked);
  Trace("write", Numbers(fd, size), count);
  return count;
}

// The 32-bit and the 64-bit-offset variants of a call differ in their
// argument types on 32-bit systems, so each wrapper passes its own real
// function.
template <typename Offset>
Offset Seek(Offset (*real)(int, Offset, int), int fd, Offset offset, int whence) {
  if (ShouldFail("lseek")) {
    Trace("lseek", Numbers(fd, offset), -1);
    errno = Get().error;
    return -1;
  }
  const Offset result = real(fd, offset, whence);
  Trace("lseek", Numbers(fd, offset), result);
  return result;
}

template <typename Status>
int Stat(int (*real)(int, Status*), int fd, Status* status) {
  if (ShouldFail("fstat")) {
    Trace("fstat", Numbers(fd, 0), -1);
    errno = Get().error;
    return -1;
  }
  const int result = real(fd, status);
  const Settings& s = Get();
  if (result == 0 && s.alias_inode_of != 0 && status->st_ino == s.alias_inode_of) {
    status->st_ino = s.alias_inode_as;
    if (!s.alias_same_device) status->st_dev ^= 1;
  }
  Trace("fstat", Numbers(fd, 0), result);
  return result;
}

template <typename Offset>
int Truncate(int (*real)(int, Offset), int fd, Offset length) {
  if (ShouldFail("ftruncate")) {
    Trace("ftruncate", Numbers(fd, length), -1);
    errno = Get().error;
    return -1;
  }
  const int result = real(fd, length);
  Trace("ftruncate", Numbers(fd, length), result);
  return result;
}

// The commands the tool uses take an int or nothing; reading a long from
// the arguments covers both on the ABIs this runs on.
int Control(int (*real)(int, int, ...), int fd, int command, long argument) {
  if (ShouldFail("fcntl")) {
    Trace("fcntl", Numbers(fd, command), -1);
    errno = Get().error;
    return -1;
  }
  const int result = real(fd, command, argument);
  Trace("fcntl", Numbers(fd, command), result);
  return result;
}

}  // namespace

extern "C" {

int open(const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open(AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open(AT_FDCWD, name, flags | O_LARGEFILE, mode);
}

int openat(int dirfd, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open(dirfd, name, flags, mode);
}

int openat64(int dirfd, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open(dirfd, name, flags | O_LARGEFILE, mode);
}

int __open_2(const char* name, int flags) { return Open(AT_FDCWD, name, flags, 0); }
int __open64_2(const char* name, int flags) {
  return Open(AT_FDCWD, name, flags | O_LARGEFILE, 0);
}

ssize_t read(int fd, void* buffer, size_t size) { return Read("read", fd, buffer, size); }
ssize_t __read_chk(int fd, void* buffer, size_t size, size_t) {
  return Read("read", fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) { return Write(fd, buffer, size); }

off_t lseek(int fd, off_t offset, int whence) {
  static const auto real = Real<off_t (*)(int, off_t, int)>("lseek");
  return Seek(real, fd, offset, whence);
}
off64_t lseek64(int fd, off64_t offset, int whence) {
  static const auto real = Real<off64_t (*)(int, off64_t, int)>("lseek64");
  return Seek(real, fd, offset, whence);
}

int fstat(int fd, struct stat* status) {
  static const auto real = Real<int (*)(int, struct stat*)>("fstat");
  return Stat(real, fd, status);
}
int fstat64(int fd, struct stat64* status) {
  static const auto real = Real<int (*)(int, struct stat64*)>("fstat64");
  return Stat(real, fd, status);
}

int ftruncate(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  return Truncate(real, fd, length);
}
int ftruncate64(int fd, off64_t length) {
  static const auto real = Real<int (*)(int, off64_t)>("ftruncate64");
  return Truncate(real, fd, length);
}

int fcntl(int fd, int command, ...) {
  static const auto real = Real<int (*)(int, int, ...)>("fcntl");
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  return Control(real, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  static const auto real = Real<int (*)(int, int, ...)>("fcntl64");
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  return Control(real, fd, command, argument);
}

int close(int fd) {
  using Function = int (*)(int);
  static const Function real = Real<Function>("close");
  if (ShouldFail("close")) {
    Trace("close", Numbers(fd, 0), -1);
    // The descriptor is really closed, as a failed close leaves it on Linux.
    real(fd);
    errno = Get().error;
    return -1;
  }
  const int result = real(fd);
  Trace("close", Numbers(fd, 0), result);
  return result;
}

void* malloc(size_t size) {
  const Settings& s = Get();
  if (s.malloc_size >= 0 && static_cast<long>(size) == s.malloc_size && ShouldFail("malloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

}  // extern "C"
