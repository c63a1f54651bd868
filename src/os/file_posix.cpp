#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/file.h"

namespace tandrel::os {

namespace {

// The pipe size asked for: the most moved in one round.
constexpr int kPipeCapacity = 256 << 10;

// copy_file_range moves at most this much per call; larger ranges loop.
constexpr std::uint64_t kMaxKernelCopy = std::uint64_t{1} << 30;

// The copy cannot be done in the kernel for these files; a plain read and
// write can still do it.
bool KernelCopyUnsupported(int code) { return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP; }

FileIdentity IdentityFrom(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return id;
}

std::string DirectoryPart(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string DescribeError(int code) { return std::strerror(code); }

SystemError::SystemError(int code) : std::runtime_error(DescribeError(code)), code_(code) {}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdentityFrom(st);
}

bool IsReplaceable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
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

File File::OpenRead(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw SystemError(errno);
  return File(fd);
}

FileIdentity File::Identity() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) throw SystemError(errno);
  return IdentityFrom(st);
}

std::size_t File::Read(std::span<std::byte> into) {
  for (;;) {
    const ssize_t n = ::read(handle_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw SystemError(errno);
  }
}

std::size_t File::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(handle_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw SystemError(errno);
    }
  }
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

std::uint64_t File::InsertBlocks(std::uint64_t count, std::uint64_t slack) {
  struct statvfs fs {};
  if (::fstatvfs(handle_, &fs) != 0 || fs.f_bsize == 0) return 0;
  const std::uint64_t block = fs.f_bsize;
  std::uint64_t size = (count + block - 1) / block * block;
  if (size != count && size < count + slack) size += block;
  for (;;) {
    if (::fallocate(handle_, FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(size)) == 0) return size;
    if (errno == EINTR) continue;
    // The file system cannot insert blocks, or not of this size.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS || errno == ENOTTY) return 0;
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
  while (done < length && pipeCapacity_ > 0) {
    auto in = static_cast<loff_t>(offset + done);
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, pipeCapacity_));
    const ssize_t n = ::splice(from.handle_, &in, pipeWrite_.handle_, nullptr, chunk, SPLICE_F_MOVE);
    if (n > 0) {
      EmptyPipeInto(static_cast<std::size_t>(n), to);
      done += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      break;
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

OutputFile::OutputFile(const std::string& path) : target_(path) {
  struct stat st {};
  std::optional<mode_t> keepMode;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe cannot be replaced, only written to; anything
      // else (a directory) fails to open with the system's own reason.
      int fd;
      do {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) throw SystemError(errno);
      file_ = File(fd);
      return;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) throw SystemError(errno);
    target_ = resolved;
    std::free(resolved);
    keepMode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw SystemError(errno);
  }

  const std::string stem = DirectoryPart(target_) + "/." + NamePart(target_) + ".tandrel-";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto seed = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20);
  for (int attempt = 0;; ++attempt) {
    std::string candidate = stem + std::to_string(seed + static_cast<unsigned long>(attempt) * 7919UL);
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_ = File(fd);
      temporary_ = std::move(candidate);
      break;
    }
    if ((errno != EEXIST && errno != EINTR) || attempt == 100) throw SystemError(errno);
  }
  if (keepMode && ::fchmod(file_.handle_, *keepMode) != 0) {
    const int code = errno;
    file_ = File();
    ::unlink(temporary_.c_str());  // the constructor fails, so no destructor will
    throw SystemError(code);
  }
}

OutputFile::~OutputFile() {
  if (committed_ || temporary_.empty()) return;
  file_ = File();
  ::unlink(temporary_.c_str());  // result ignored: nothing more can be done about a leftover here
}

void OutputFile::Commit() {
  file_.Close();
  if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw SystemError(errno);
  }
  committed_ = true;
}

}  // namespace tandrel::os
