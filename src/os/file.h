// The operating system's file calls, behind one small interface.
//
// Everything Tandrel does with files goes through here: opening inputs for
// reading, creating the output, reading, writing, copying byte ranges from an
// input into the output, and telling whether a file is still the one that was
// opened earlier. Each platform has its own implementation file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandrel::os {

#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;  // a file descriptor
inline constexpr NativeHandle kNoHandle = -1;
#endif

// The operating system's description of an error code, exactly as the system
// words it.
std::string DescribeError(int code);

// A failed system call. what() is the system's description of the code.
class SystemError : public std::runtime_error {
 public:
  explicit SystemError(int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// What tells one version of a file from another: which file it is (device and
// inode), and its size and modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
  // Same file, whatever its content now.
  bool SameFileAs(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of the file a path names, following symbolic links; nothing
// when the path names no file (or cannot be examined).
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Whether an OutputFile for `path` would write a new file and put it in
// place (the path names a regular file, or nothing), rather than write to
// what the path names (a device, a pipe).
bool IsReplaceable(const std::string& path);

// An open file. Move-only; the destructor closes it.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing file for reading. Throws SystemError.
  static File OpenRead(const std::string& path);

  // The identity of the open file. Throws SystemError.
  FileIdentity Identity() const;

  // Reads up to into.size() bytes from the current position; returns the
  // count, which is 0 only at the end of the file. Throws SystemError.
  std::size_t Read(std::span<std::byte> into);

  // Reads at `offset` until `into` is full or the file ends; returns the
  // count. The current position afterwards is unspecified. Throws
  // SystemError.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into);

  // Writes all of `bytes` at the current position. Throws SystemError.
  void Write(std::span<const std::byte> bytes);

  // Writes all of `bytes` at `offset`. The current position afterwards is
  // unspecified. Throws SystemError.
  void WriteAt(std::uint64_t offset, std::span<const std::byte> bytes);

  // Makes room for at least `count` bytes before the file's first byte,
  // moving everything after it; returns the count added, which is `count`
  // or at least `count + slack`. What the new bytes hold is unspecified.
  // Where the file system can insert whole blocks into a file (ext4, XFS),
  // nothing is moved; elsewhere the bytes are copied up in place, from the
  // end. The file must be open for reading and writing. The current position
  // afterwards is unspecified. Throws SystemError.
  std::uint64_t InsertAtStart(std::uint64_t count, std::uint64_t slack);

  // Closes the file and reports what closing it says (a delayed write error,
  // for instance). Throws SystemError; the file is closed either way.
  void Close();

 private:
  friend class RangeCopier;
  friend class OutputFile;
  explicit File(NativeHandle handle) : handle_(handle) {}
  // Inserts whole blocks at the start where the file system can, at least
  // `count` bytes and, where more, at least `count + slack`; returns the
  // count, or 0 where it cannot. Throws SystemError.
  std::uint64_t InsertBlocks(std::uint64_t count, std::uint64_t slack);
  NativeHandle handle_ = kNoHandle;
};

// Copies byte ranges from inputs to an output: in the kernel where the
// system offers it, else through one reused buffer. On Linux the bytes move
// through a pipe the copier owns, which the kernel fills with references to
// the input's cached pages and empties into the output; where a file cannot
// go through a pipe, copy_file_range is tried before the buffer.
class RangeCopier {
 public:
  // Copies `length` bytes starting at `offset` in `from` to the current
  // position of `to`. Returns the count copied, which is below `length` only
  // when `from` ends early. Throws SystemError.
  std::uint64_t Copy(File& from, std::uint64_t offset, std::uint64_t length, File& to);

 private:
  std::span<std::byte> Buffer();
  std::uint64_t CopyThroughBuffer(File& from, std::uint64_t offset, std::uint64_t length, File& to);
  std::uint64_t CopyThroughPipe(File& from, std::uint64_t offset, std::uint64_t length, File& to);
  std::uint64_t CopyInKernel(File& from, std::uint64_t offset, std::uint64_t length, File& to);
  void OpenPipe();
  void ClosePipe();
  void EmptyPipeInto(std::size_t count, File& to);
  bool inKernel_ = true;
  bool pipeTried_ = false;
  File pipeRead_;
  File pipeWrite_;
  std::size_t pipeCapacity_ = 0;
  std::vector<std::byte> buffer_;
};

// The output file, written so that a failure never leaves a partial file and
// never touches what the path named before.
//
// For a path that names a regular file, or nothing, the bytes go to a new
// temporary file beside the target, which Commit() renames over the target;
// a symbolic link is followed, so its target is replaced and the link kept.
// The new file gets the permissions a plain create would give, or those of
// the file it replaces. A path that names a device or a pipe is written
// directly. Without Commit(), the destructor removes the temporary file.
class OutputFile {
 public:
  // Throws SystemError.
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  File& file() { return file_; }

  // Closes the file and puts it in place. Throws SystemError.
  void Commit();

 private:
  File file_;
  std::string target_;     // what Commit() replaces
  std::string temporary_;  // empty when writing directly
  bool committed_ = false;
};

}  // namespace tandrel::os
