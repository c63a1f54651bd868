#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "os/file.h"
#include "os/file_common.h"
#include "os/output.h"

namespace tandrel::os {

namespace {

// The pipe size asked for: the most moved in one round.
constexpr int kPipeCapacity = 256 << 10;

// copy_file_range moves at most this much per call; larger ranges loop.
constexpr std::uint64_t kMaxKernelCopy = std::uint64_t{1} << 30;

// The copy cannot be done in the kernel for these files; a plain read and
// write can still do it. EBADF: copy_file_range refuses an output opened for
// appending (standard output redirected with >>).
bool KernelCopyUnsupported(int code) {
  return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP || code == EBADF;
}

// Symbolic links followed at most, as the system does.
constexpr int kMaxLinks = 40;

// The signals after which no temporary file may be left.
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The named temporary files that exist, for the signal handler to remove,
// each by its folder's descriptor and its name, so that a folder renamed
// during the run does not keep it from them: plain buffers, which it may
// read safely. Written only while the ending signals are blocked, so the
// handler never sees one half written.
struct GuardedFile {
  int folder;
  char name[NAME_MAX + 1];  // empty while the slot is free
};
constexpr std::size_t kGuardedFiles = 4;
GuardedFile guarded[kGuardedFiles];
bool handlersInstalled = false;

void RemoveGuardedAndEnd(int signal) {
  for (const GuardedFile& file : guarded) {
    if (file.name[0] != '\0') ::unlinkat(file.folder, file.name, 0);  // result ignored: nothing else can be done while ending
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Still blocked while the handler runs: delivered with the default action
  // as the handler returns, so the exit status tells a shell what happened.
  ::raise(signal);
}

// Blocks the ending signals for its lifetime.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Records the file `name` in the folder open as `folder` for removal by an
// ending signal. Call with the signals blocked. Throws SystemError.
void Guard(int folder, const std::string& name) {
  if (!handlersInstalled) {
    for (int signal : kEndingSignals) {
      struct sigaction current {};
      ::sigaction(signal, nullptr, &current);
      // A signal the caller ignores (nohup, a background job) stays ignored.
      if (current.sa_handler == SIG_IGN) continue;
      struct sigaction handler {};
      handler.sa_handler = RemoveGuardedAndEnd;
      sigemptyset(&handler.sa_mask);
      for (int other : kEndingSignals) sigaddset(&handler.sa_mask, other);
      ::sigaction(signal, &handler, nullptr);
    }
    handlersInstalled = true;
  }
  if (name.empty() || name.size() > NAME_MAX) throw SystemError(ENAMETOOLONG);
  for (GuardedFile& slot : guarded) {
    if (slot.name[0] == '\0') {
      slot.folder = folder;
      name.copy(slot.name, name.size());
      slot.name[name.size()] = '\0';
      return;
    }
  }
  throw SystemError(EMFILE);
}

// Forgets `name` in `folder`. Call with the signals blocked.
void Unguard(int folder, const std::string& name) {
  for (GuardedFile& slot : guarded) {
    if (slot.folder == folder && name == slot.name) slot.name[0] = '\0';
  }
}

// The longest file name the folder open as `folder` takes.
std::size_t NameLimit(int folder) {
  const long limit = ::fpathconf(folder, _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The path through which an open descriptor can be named again.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Reads that waited for the disk (see ReadsThatWaited), and whether one
// could not tell: its file system does not serve a read of cached bytes
// only.
std::atomic<std::uint64_t> readsThatWaited{0};
std::atomic<bool> cacheUntold{false};

// Calls `open`, which returns a descriptor or -1 with errno set, again after
// an interruption, and once more when it failed for want of descriptors and
// the threads that held some on the side gave them back.
template <class Open>
int Opened(Open open) {
  int fd;
  do {
    fd = open();
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    const int code = errno;
    if (!GiveBackDescriptors()) {
      errno = code;
      return fd;
    }
    do {
      fd = open();
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

// Makes the reads of `fd` wait for their bytes, after one said EAGAIN, or
// throws SystemError(EAGAIN) when they already do (`done`). An input is
// opened without waiting (a pipe with no writer would keep the open waiting
// for ever), and the flag stays set while it changes nothing, as on local
// file systems, whose files' reads ignore it: clearing it at every open
// would cost a system call per entry.
void ReadsWait(int fd, bool& done) {
  if (done) throw SystemError(EAGAIN);
  done = true;
  // O_NONBLOCK is the only flag set at the open that F_SETFL changes: no
  // need to read the others first.
  if (::fcntl(fd, F_SETFL, 0) != 0) throw SystemError(errno);
}

FileIdentity IdentityFrom(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  id.regular = S_ISREG(st.st_mode);
  return id;
}

}  // namespace

std::string DescribeError(int code) { return std::strerror(code); }

std::optional<std::uint64_t> ReadsThatWaited() {
  if (cacheUntold.load(std::memory_order_relaxed)) return std::nullopt;
  return readsThatWaited.load(std::memory_order_relaxed);
}

SystemError::SystemError(int code) : std::runtime_error(DescribeError(code)), code_(code) {}

StandardDescriptors OpenStandardDescriptors() {
  StandardDescriptors closed;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) closed.outputClosed = true;
    // The lowest free descriptor: this one, as the lower ones are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) throw SystemError(errno);
    if (opened != fd) {
      ::close(opened);
      throw SystemError(EBADF);
    }
  }
  return closed;
}

void RemoveFile(const std::string& path) noexcept {
  ::unlink(path.c_str());  // result ignored: what cannot be removed is left, as promised
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdentityFrom(st);
}

namespace {

// Whether `st`, what `path` names, is this process's standard output (the
// very file, device or pipe descriptor 1 is); not when `path` itself is the
// null device.
bool IsStandardOutput(const std::string& path, const struct stat& st) {
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || st.st_dev != out.st_dev || st.st_ino != out.st_ino) return false;
  // An output named as the null device itself (not through /dev/stdout)
  // keeps no stream clean: `tandrel pl.txt /dev/null > /dev/null` reports
  // where it always has, on standard output.
  struct stat named {};
  struct stat null {};
  return !(::lstat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && named.st_rdev == null.st_rdev);
}

}  // namespace

std::string FinalTarget(const std::string& path) {
  std::string current = path;
  std::array<char, PATH_MAX> link{};
  for (int links = 0;; ++links) {
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) {
      // Not a link, or nothing there: the end of the chain.
      if (errno == EINVAL || errno == ENOENT) return current;
      throw SystemError(errno);
    }
    if (links == kMaxLinks) throw SystemError(ELOOP);
    if (static_cast<std::size_t>(n) == link.size()) throw SystemError(ENAMETOOLONG);
    const std::string to(link.data(), static_cast<std::size_t>(n));
    current = to.starts_with('/') ? to : FolderOf(current) + to;
  }
}

namespace {

// Where what is written to standard output, `st`, lands in a regular file:
// its end when it appends, else where it stands now.
std::uint64_t StandardOutputStart(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return 0;
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags != -1 && (flags & O_APPEND) != 0) return static_cast<std::uint64_t>(st.st_size);
  const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

}  // namespace

OutputTarget StandardOutputTarget(const std::string& name) {
  OutputTarget target;
  target.kind = OutputTarget::Kind::kStandardOutput;
  target.path = name;
  target.finalPath = name;
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0) {
    target.identity = IdentityFrom(st);
    target.start = StandardOutputStart(st);
  }
  return target;
}

namespace {

// The descriptor of this process that `path` names through its links
// (/dev/fd/N, /proc/self/fd/N, or a link that leads to one), if any.
std::optional<int> DescriptorNamed(const std::string& path) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  std::string current = path;
  std::array<char, PATH_MAX> link{};
  for (int links = 0; links <= kMaxLinks; ++links) {
    for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
      if (!current.starts_with(folder)) continue;
      const std::string number = current.substr(folder.size());
      if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) break;
      return std::stoi(number);
    }
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) == link.size()) return std::nullopt;
    const std::string to(link.data(), static_cast<std::size_t>(n));
    current = to.starts_with('/') ? to : FolderOf(current) + to;
  }
  return std::nullopt;
}

}  // namespace

OutputTarget ExamineOutput(const std::string& path) {
  OutputTarget target;
  target.path = path;
  target.finalPath = path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && IsStandardOutput(path, st)) {
    // Written where it is, whatever the file's permissions.
    target.kind = OutputTarget::Kind::kStandardOutput;
    target.identity = IdentityFrom(st);
    target.start = StandardOutputStart(st);
    return target;
  }
  // A file a descriptor of this process writes (2>> log, 3> cues) is
  // written through that descriptor, as standard output is.
  if (const std::optional<int> descriptor = exists ? DescriptorNamed(path) : std::nullopt) {
    const int flags = ::fcntl(*descriptor, F_GETFL);
    if (flags == -1) throw SystemError(errno);
    if ((flags & O_ACCMODE) == O_RDONLY) throw SystemError(EBADF);
    target.kind = OutputTarget::Kind::kInPlace;
    target.identity = IdentityFrom(st);
    target.descriptor = descriptor;
    return target;
  }
  // A folder is no file to write, as opening it for writing would say.
  if (exists && S_ISDIR(st.st_mode)) throw SystemError(EISDIR);
  // The effective user, as open() would check: a 0444 file, or another
  // user's file, is refused as cp refuses it, though its folder would let
  // Tandrel replace it.
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw SystemError(errno);
  if (exists && !S_ISREG(st.st_mode)) {
    target.kind = OutputTarget::Kind::kInPlace;
    target.identity = IdentityFrom(st);
    return target;
  }
  // Links are followed, so the final file is replaced (or created, for a
  // dangling link) and the links kept.
  target.finalPath = FinalTarget(path);
  if (exists) {
    target.kind = OutputTarget::Kind::kReplacedFile;
    target.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    target.replaced = IdentityFrom(st);
  }
  return target;
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(handle_);  // result ignored, as in the destructor
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) ::close(handle_);  // result ignored: the owner closes with Close() when it matters
}

File File::OpenRead(const std::string& path, FileIdentity* identity) {
  // Without waiting: opening a pipe with no writer would wait for ever.
  const int fd = Opened([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    const int code = errno;
    // A socket cannot be opened at all; say what it is rather than why.
    struct stat st {};
    if (code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw NotRegularFile();
    throw SystemError(code);
  }
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw SystemError(errno);
  // A folder is let through: its first read fails with the system's text.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw NotRegularFile();
  if (identity != nullptr) *identity = IdentityFrom(st);
  // O_NONBLOCK stays set until a read says it matters (ReadsWait).
  return file;
}

File File::OpenSequential(const std::string& path) {
  const int fd = Opened([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) throw SystemError(errno);
  return File(fd);
}

File File::Scratch() {
  const char* folder = std::getenv("TMPDIR");
  const std::string in = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  int fd;
  do {
    fd = ::open(in.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return File(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw SystemError(errno);
  // A file system without unnamed files: a named one, whose name goes at once.
  std::string name = in + "/.tandrel-scratch-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw SystemError(errno);
  ::unlink(name.c_str());  // result ignored: a name left behind holds no one's data
  return File(fd);
}

File File::StandardInput() {
  const int fd = Opened([] { return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3); });
  if (fd < 0) throw SystemError(errno);
  return File(fd);
}

bool File::IsRegularFile() const {
  struct stat st {};
  return ::fstat(handle_, &st) == 0 && S_ISREG(st.st_mode);
}

FileIdentity File::Identity() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) throw SystemError(errno);
  return IdentityFrom(st);
}

std::size_t File::Read(std::span<std::byte> into) {
  for (bool waits = false;;) {
    const ssize_t n = ::read(handle_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN) {
      ReadsWait(handle_, waits);
    } else if (errno != EINTR) {
      throw SystemError(errno);
    }
  }
}

std::size_t File::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  std::size_t done = 0;
  // The first read takes only bytes that are cached (RWF_NOWAIT), which
  // costs nothing when they are, the usual case; what it leaves is read as
  // ever, and tells that the file was not cached (ReadsThatWaited).
  bool cachedOnly = !into.empty() && !cacheUntold.load(std::memory_order_relaxed);
  // Whether the cached bytes ran out before the end of `into`: the file
  // ends there, or what follows was not cached.
  bool cachedEnded = false;
  bool waited = false;
  bool waits = false;
  // Whether the system refused a read of cached bytes only, for a file
  // that reads: then it never tells (a folder refuses it too, and fails
  // below).
  bool untold = false;
  while (done < into.size()) {
    const auto at = static_cast<off_t>(offset + done);
    ssize_t n;
    if (cachedOnly) {
      cachedOnly = false;
      iovec rest{into.data() + done, into.size() - done};
      n = ::preadv2(handle_, &rest, 1, at, RWF_NOWAIT);
      if (n < 0) {
        if (errno == EAGAIN) {
          waited = true;
        } else if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
          untold = true;
        } else if (errno != EINTR) {
          throw SystemError(errno);
        }
        continue;
      }
      cachedEnded = n > 0 && static_cast<std::size_t>(n) < rest.iov_len;
    } else {
      n = ::pread(handle_, into.data() + done, into.size() - done, at);
      waited = waited || (cachedEnded && n > 0);
    }
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      ReadsWait(handle_, waits);
    } else if (errno != EINTR) {
      throw SystemError(errno);
    }
  }
  if (untold) cacheUntold.store(true, std::memory_order_relaxed);
  if (waited) readsThatWaited.fetch_add(1, std::memory_order_relaxed);
  return done;
}

void File::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      throw SystemError(errno);
    }
  }
}

void File::WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(handle_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    } else if (errno != EINTR) {
      throw SystemError(errno);
    }
  }
}

std::uint64_t FileOutput::InsertionUnit() {
  struct statvfs fs {};
  if (::fstatvfs(file_.handle_, &fs) != 0) return 0;
  return fs.f_bsize;
}

bool FileOutput::InsertBlocks(std::uint64_t count) {
  for (;;) {
    if (::fallocate(file_.handle_, FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(count)) == 0) return true;
    if (errno == EINTR) continue;
    // The file system cannot insert blocks, or not of this size, or has no
    // room or allows no larger file for them: moving the bytes may still do.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS || errno == ENOTTY || errno == ENOSPC ||
        errno == EFBIG) {
      return false;
    }
    throw SystemError(errno);
  }
}

void File::Close() {
  if (handle_ == kNoHandle) return;
  const int fd = handle_;
  handle_ = kNoHandle;
  // On Linux the descriptor is released even when close reports an error,
  // so it is never closed twice.
  if (::close(fd) != 0 && errno != EINTR) throw SystemError(errno);
}

void RangeCopier::OpenPipe() {
  pipeTried_ = true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  pipeRead_ = File(ends[0]);
  pipeWrite_ = File(ends[1]);
  // The system may refuse the size and keep its default.
  int capacity = ::fcntl(ends[1], F_SETPIPE_SZ, kPipeCapacity);
  if (capacity <= 0) capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
  pipeCapacity_ = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
}

void RangeCopier::ClosePipe() {
  pipeRead_ = File();
  pipeWrite_ = File();
  pipeCapacity_ = 0;
}

void RangeCopier::EmptyPipeInto(std::size_t count, File& to) {
  try {
    while (count > 0) {
      const ssize_t n = ::splice(pipeRead_.handle_, nullptr, to.handle_, nullptr, count, SPLICE_F_MOVE);
      if (n > 0) {
        count -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n == 0 || errno == EINVAL) {
        // The output takes no bytes from a pipe (some devices, /dev/full
        // among them): what the pipe holds goes through the buffer.
        const std::span<std::byte> buffer = Buffer();
        while (count > 0) {
          const std::size_t got = pipeRead_.Read(buffer.first(std::min(count, buffer.size())));
          if (got == 0) throw SystemError(EIO);
          to.Write(buffer.first(got));
          count -= got;
        }
        ClosePipe();
      } else {
        throw SystemError(errno);
      }
    }
  } catch (...) {
    // Bytes left in the pipe must never reach a later copy.
    ClosePipe();
    throw;
  }
}

std::uint64_t RangeCopier::CopyThroughPipe(File& from, std::uint64_t offset, std::uint64_t length, File& to) {
  std::uint64_t done = 0;
  bool waits = false;
  while (done < length && pipeCapacity_ > 0) {
    auto in = static_cast<loff_t>(offset + done);
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, pipeCapacity_));
    const ssize_t n = ::splice(from.handle_, &in, pipeWrite_.handle_, nullptr, chunk, SPLICE_F_MOVE);
    if (n > 0) {
      EmptyPipeInto(static_cast<std::size_t>(n), to);
      done += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN) {
      // The input's flag makes the move not wait (the pipe itself is
      // empty).
      ReadsWait(from.handle_, waits);
    } else if (errno == EINVAL) {
      // The input's file system cannot fill a pipe.
      ClosePipe();
    } else if (errno != EINTR) {
      throw SystemError(errno);
    }
  }
  return done;
}

std::uint64_t RangeCopier::CopyInKernel(File& from, std::uint64_t offset, std::uint64_t length, File& to) {
  std::uint64_t done = 0;
  bool waits = false;
  while (done < length && inKernel_) {
    auto in = static_cast<off_t>(offset + done);
    const std::uint64_t chunk = std::min(length - done, kMaxKernelCopy);
    const ssize_t n = ::copy_file_range(from.handle_, &in, to.handle_, nullptr, static_cast<std::size_t>(chunk), 0);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      break;
    } else if (KernelCopyUnsupported(errno)) {
      inKernel_ = false;
    } else if (errno == EAGAIN) {
      ReadsWait(from.handle_, waits);
    } else if (errno != EINTR) {
      throw SystemError(errno);
    }
  }
  return done;
}

std::uint64_t RangeCopier::Copy(File& from, std::uint64_t offset, std::uint64_t length, File& to) {
  if (length == 0) return 0;
  if (!pipeTried_) OpenPipe();
  std::uint64_t done = CopyThroughPipe(from, offset, length, to);
  if (done < length && pipeCapacity_ == 0) done += CopyInKernel(from, offset + done, length - done, to);
  // The source ends early, or its file system reports its files as empty or
  // cannot copy in the kernel: a plain read tells.
  if (done < length) done += CopyThroughBuffer(from, offset + done, length - done, to);
  return done;
}

File FileOutput::OpenInPlace(const OutputTarget& target) {
  int fd;
  if (target.kind == OutputTarget::Kind::kStandardOutput) {
    // Descriptor 1 itself, not the path opened again: that would fail for a
    // socket and start an appended file afresh. Its own copy, so that closing
    // it leaves standard output open.
    fd = Opened([] { return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); });
  } else if (target.descriptor) {
    fd = Opened([&target] { return ::fcntl(*target.descriptor, F_DUPFD_CLOEXEC, 3); });
  } else {
    // Anything else than a device or a pipe (a folder) fails to open with
    // the system's own reason.
    fd = Opened([&] { return ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC); });
  }
  if (fd < 0) throw SystemError(errno);
  return File(fd);
}

File FileOutput::CreateTemporary(std::string& name) {
  // Every name is made in the target's folder through its descriptor: a
  // path near the system's limit does not grow past it with a temporary
  // name, and a folder renamed during the run still holds what is removed
  // or renamed in it.
  const std::string folderPath = FolderOf(target().finalPath);
  const int fd =
      Opened([&] { return ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) throw SystemError(errno);
  folder_ = File(fd);
  File file;
  name.clear();
  // Unnamed until it is complete, so that even SIGKILL or a crash leaves
  // nothing. It gets its name through /proc; without /proc, or on a file
  // system that has no unnamed files, a named file serves.
  const int unnamed = Opened([this] { return ::openat(folder_.handle_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
  if (unnamed >= 0) {
    file = File(unnamed);
    if (::access(DescriptorPath(unnamed).c_str(), F_OK) != 0) file = File();
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    throw SystemError(errno);
  }
  if (file.handle_ == kNoHandle) {
    const int in = folder_.handle_;
    name = ClaimTemporaryName("", FileNameOf(target().finalPath), NameLimit(in), EEXIST,
                              [&file, in](const std::string& candidate) {
                                const EndingSignalsBlocked blocked;
                                const int created = Opened([&] {
                                  return ::openat(in, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                                });
                                if (created < 0) {
                                  if (errno == EEXIST) return false;
                                  throw SystemError(errno);
                                }
                                file = File(created);
                                try {
                                  Guard(in, candidate);
                                } catch (...) {
                                  file = File();
                                  ::unlinkat(in, candidate.c_str(), 0);  // result ignored: failing already
                                  throw;
                                }
                                return true;
                              });
  }
  if (const auto& permissions = target().permissions;
      permissions && ::fchmod(file.handle_, static_cast<mode_t>(*permissions)) != 0) {
    const int code = errno;
    file = File();
    RemoveTemporary(name);
    throw SystemError(code);
  }
  return file;
}

void FileOutput::RemoveTemporary(std::string& name) noexcept {
  if (name.empty()) return;
  const EndingSignalsBlocked blocked;
  ::unlinkat(folder_.handle_, name.c_str(), 0);  // result ignored: nothing more can be done about a leftover here
  Unguard(folder_.handle_, name);
  name.clear();
}

void FileOutput::Sync() {
  if (::fsync(file_.handle_) != 0) throw SystemError(errno);
}

namespace {

// RenameWritesTheFileFirst, for the file system that holds `fd`.
bool WritesBeforeAReplacingRename(int fd) {
#ifdef __linux__
  struct statfs about {};
  if (::fstatfs(fd, &about) != 0) return false;
  constexpr unsigned long kExt4 = 0xEF53, kBtrfs = 0x9123683E;
  const auto type = static_cast<unsigned long>(about.f_type);
  return type == kExt4 || type == kBtrfs;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

bool RenameWritesTheFileFirst(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool writes = WritesBeforeAReplacingRename(fd);
  ::close(fd);
  return writes;
}

void FileOutput::StartSync() {
  // The rename starts it there: asking as well hands the whole file to the
  // disk's queue twice, and the first request waits for the queue (0.8-1.3 s
  // for 2 GiB here).
  if (WritesBeforeAReplacingRename(file_.handle_)) return;
  for (;;) {
    if (::sync_file_range(file_.handle_, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return;
    // A file system that cannot say: the system writes the file in its own
    // time.
    if (errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == ESPIPE) return;
    if (errno != EINTR) throw SystemError(errno);
  }
}

void FileOutput::PutInPlace(bool) {
  const int in = folder_.handle_;
  if (temporary_.empty()) {
    const std::string from = DescriptorPath(file_.handle_);
    // link() cannot replace a file, so the name is a temporary one, renamed
    // over the target below.
    temporary_ = ClaimTemporaryName(
        "", FileNameOf(target().finalPath), NameLimit(in), EEXIST, [&from, in](const std::string& candidate) {
          const EndingSignalsBlocked blocked;
          if (::linkat(AT_FDCWD, from.c_str(), in, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST || errno == EINTR) return false;
            throw SystemError(errno);
          }
          try {
            Guard(in, candidate);
          } catch (...) {
            ::unlinkat(in, candidate.c_str(), 0);  // result ignored: failing already
            throw;
          }
          return true;
        });
  }
  file_.Close();
  const EndingSignalsBlocked blocked;
  if (::renameat(in, temporary_.c_str(), in, FileNameOf(target().finalPath).c_str()) != 0) throw SystemError(errno);
  Unguard(in, temporary_);
  temporary_.clear();
  placed_ = true;
}

// On Linux a rename reaches the disk with its folder.
void FileOutput::SyncFolder() {
  if (::fsync(folder_.handle_) != 0 && errno != EINVAL) throw SystemError(errno);
}

}  // namespace tandrel::os
