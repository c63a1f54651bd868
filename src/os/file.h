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

 protected:
  SystemError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}

 private:
  int code_;
};

// An input that is no regular file (a pipe, a socket, a device), which
// cannot be read as a wave and may block whoever opens or reads it. code()
// is 0: the system has no error for this.
class NotRegularFile : public SystemError {
 public:
  NotRegularFile() : SystemError(0, "Not a regular file") {}
};

// Which standard descriptors were closed when the process started.
struct StandardDescriptors {
  bool outputClosed = false;
};

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null in place of
// any that is closed, so that no file the run opens takes their place and
// receives what is meant for a standard stream, and says which were closed.
// Call it before opening anything. Throws SystemError. Does nothing on
// Windows.
StandardDescriptors OpenStandardDescriptors();

// What tells one version of a file from another: which file it is (device and
// inode), and its size and modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  // A regular file (not a pipe, a terminal, a device or a folder).
  bool regular = false;

  bool operator==(const FileIdentity&) const = default;
  // Same file, whatever its content now.
  bool SameFileAs(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of the file a path names, following symbolic links; nothing
// when the path names no file (or cannot be examined).
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Where a path leads once its symbolic links are followed: the file there,
// or, where there is none yet (a new name, or a link to nothing), the folder
// the file would be made in, and its name there.
struct Place {
  std::optional<FileIdentity> file;
  std::optional<FileIdentity> folder;
  std::string name;

  // Whether two places are one: the same file, or no file yet and the same
  // name in the same folder.
  bool SameAs(const Place& other) const;
};

// The place `path` leads to, as the system finds it (".." after a link to a
// folder leads up from where the link leads). Throws nothing: what cannot
// be examined is left out.
Place PlaceOf(const std::string& path);

// Removes the file `path` names; one that cannot be removed is left.
void RemoveFile(const std::string& path) noexcept;

// The folder part of `path`: everything up to and including its last
// separator, or nothing when it has none. Separators are '/' and, on
// Windows, '\\' too.
std::string FolderOf(const std::string& path);

// Whether `path` is absolute: it starts with '/' (on Windows, with '\\' or
// '/' or a drive letter and ':').
bool IsAbsolutePath(const std::string& path);

// The file name of `path`: what follows its folder part (on Windows, its
// drive too).
std::string FileNameOf(const std::string& path);

// An open file. Move-only; the destructor closes it.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing input for reading without waiting on it: a regular
  // file (or a folder, whose reads fail). Throws NotRegularFile for a pipe, a
  // socket or a device, SystemError when it cannot be opened. When
  // `identity` is given, it receives the open file's identity, from the same
  // look that checks what the file is.
  static File OpenRead(const std::string& path, FileIdentity* identity = nullptr);

  // Opens an existing file of any kind for reading from start to end, as a
  // playlist is read: a pipe too, waiting for its writer. Throws SystemError.
  static File OpenSequential(const std::string& path);

  // A new file for scratch data, in the system's folder for temporary files
  // (TMPDIR, else /tmp; on Windows, the user's temporary folder), opened for
  // reading and writing and gone once closed: it has no name, or loses it
  // at once. Throws SystemError.
  static File Scratch();

  // This process's standard input, as a file of its own (closing it leaves
  // standard input open), read from start to end like OpenSequential's.
  // Throws SystemError.
  static File StandardInput();

  // The identity of the open file. Throws SystemError.
  FileIdentity Identity() const;

  // Whether the open file is a regular file (not a pipe, a terminal or a
  // device), whose reads never wait for a writer. Throws nothing.
  bool IsRegularFile() const;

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

  // Closes the file and reports what closing it says (a delayed write error,
  // for instance). Throws SystemError; the file is closed either way.
  void Close();

 private:
  friend class RangeCopier;
  friend class FileOutput;
  explicit File(NativeHandle handle) : handle_(handle) {}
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

}  // namespace tandrel::os
