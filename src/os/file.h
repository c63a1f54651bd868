// The operating system's file calls, behind one small interface.
//
// Everything Tandrel does with files goes through here: opening inputs for
// reading, creating the output, reading, writing, copying byte ranges from an
// input into the output, and telling whether a file is still the one that was
// opened earlier. Each platform has its own implementation file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null in place of
// any that is closed, so that no file the run opens takes their place and
// receives what is meant for a standard stream. Call it before opening
// anything. Throws SystemError. Does nothing on Windows.
void OpenStandardDescriptors();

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

// Whether `path` names the file that is this process's standard output
// (/dev/stdout, /dev/fd/1, or the very file it was redirected to); not when
// `path` itself is the null device. Always false on Windows.
bool IsStandardOutput(const std::string& path);

// Whether an OutputFile for `path` would write a new file and put it in
// place (the path names a regular file, or nothing), rather than write to
// what the path names (standard output, a device, a pipe).
bool IsReplaceable(const std::string& path);

// Throws SystemError when `path` names an existing file (no folder) that this
// process may not write, as opening it for writing would: a read-only file is
// refused, not replaced.
void CheckWritable(const std::string& path);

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
  // or at least `count + slack`, and never more than `most`. What the new
  // bytes hold is unspecified. Where the file system can insert whole blocks
  // into a file (ext4, XFS) and they add no more than `most`, nothing is
  // moved; elsewhere the bytes are copied up in place, from the end. The
  // file must be open for reading and writing. The current position
  // afterwards is unspecified. Throws SystemError.
  std::uint64_t InsertAtStart(std::uint64_t count, std::uint64_t slack,
                              std::uint64_t most = std::numeric_limits<std::uint64_t>::max());

  // Closes the file and reports what closing it says (a delayed write error,
  // for instance). Throws SystemError; the file is closed either way.
  void Close();

 private:
  friend class RangeCopier;
  friend class OutputFile;
  explicit File(NativeHandle handle) : handle_(handle) {}
  // Inserts whole blocks at the start where the file system can, at least
  // `count` bytes and, where more, at least `count + slack`, but no more
  // than `most`; returns the count, or 0 where it cannot. Throws
  // SystemError.
  std::uint64_t InsertBlocks(std::uint64_t count, std::uint64_t slack, std::uint64_t most);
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
// temporary file beside the target, which Commit() puts in place of the
// target; symbolic links are followed, so the final target is replaced (or
// created, for a dangling link) and the links kept. On Linux the temporary
// file has no name until Commit(), so a run killed in any way leaves
// nothing; where it has a hidden name (no /proc, no unnamed files, Windows),
// an interrupting signal (INT, TERM, HUP, QUIT; not on Windows) removes it
// before the process ends by that signal. The new file
// gets the permissions a plain create would give, or those of the file it
// replaces; a file that is replaced is first synced to the disk, so that a
// crash leaves its old content or the new, never an empty file.
//
// A path that names standard output, a device or a pipe is written in
// place, from its current position (at its end when it was opened for
// appending). Without Commit(), the destructor removes the temporary file.
class OutputFile {
 public:
  // Throws SystemError: the file cannot be created, or an existing file may
  // not be written (CheckWritable).
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  File& file() { return file_; }

  // Closes the file and puts it in place. Throws SystemError.
  void Commit();

 private:
  // What each platform provides (file_posix.cpp, file_win32.cpp).
  //
  // Opens what `path` names for writing where it is: standard output, a
  // device, a pipe. Throws SystemError.
  static File OpenInPlace(const std::string& path);
  // The path of the file `path` finally names, through any symbolic links,
  // whether that file exists or not. Throws SystemError.
  static std::string FinalTarget(const std::string& path);
  // The permission bits (on Windows, the attributes) of the file at `path`;
  // nothing when there is none.
  static std::optional<std::uint32_t> PermissionsOf(const std::string& path);
  // Creates a new empty file in target_'s folder, with the permissions the
  // output is to have, and returns it. Sets `name` to its path, or clears it
  // while the file has no name (Linux). A named file is removed by a signal
  // that ends the run, until RemoveTemporary() or PutInPlace(). May be called
  // again for a further file. Throws SystemError.
  File CreateTemporary(std::string& name);
  // Removes the temporary file called `name`, if any, and clears `name`.
  static void RemoveTemporary(std::string& name) noexcept;
  // Puts file_ (temporary_) in place of target_ and closes it: synced first
  // when it replaces a file, and its folder after. Throws SystemError; the
  // temporary file is then still there to remove.
  void PutInPlace();

  File file_;
  std::string target_;                                // what Commit() replaces
  std::string temporary_;                             // the temporary file's path while it has one
  std::optional<std::uint32_t> replacedPermissions_;  // set when target_ exists
  bool inPlace_ = false;                              // written where the path points
  bool committed_ = false;
};

}  // namespace tandrel::os
