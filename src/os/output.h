// The output of a run: where it goes, decided once, and the operations the
// join performs on it, behind an interface that tests can replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "os/file.h"

namespace tandrel::os {

// What an output path names, examined once before anything is read.
struct OutputTarget {
  enum class Kind {
    kNewFile,         // nothing yet: a new file is written and put in place
    kReplacedFile,    // a regular file: a new file is written and replaces it
    kInPlace,         // a device or a pipe: written where it is
    kStandardOutput,  // this process's standard output: written where it is
  };
  Kind kind = Kind::kNewFile;
  // The path as named.
  std::string path;
  // For a file, the path it finally names through any symbolic links (on
  // Windows, the path as named); else the path as named.
  std::string finalPath;
  // The permission bits (on Windows, the attributes) of the file replaced.
  std::optional<std::uint32_t> permissions;
  // What standard output, a device or a pipe is, where the system tells:
  // an input that is the same file would be destroyed by writing to it.
  std::optional<FileIdentity> identity;
  // Where the output's first byte lands in what the target holds: past what
  // a regular file given as standard output already holds when it appends
  // or was opened there (`>> file`, `1<> file`); 0 for everything else.
  std::uint64_t start = 0;
  // For a file named through one of this process's descriptors (/dev/fd/N,
  // /proc/self/fd/N, /dev/stderr), that descriptor: it is written through
  // it, where it stands, as standard output is; a file opened anew by that
  // name would start afresh, or replace the file the descriptor writes.
  std::optional<int> descriptor;
  // For kReplacedFile, the file replaced: when it is also an input, its
  // samples live on only in the new file, which must then be on the disk
  // before it takes the old one's place (OutputFile::Durability).
  std::optional<FileIdentity> replaced;

  // Whether the output is a file of its own, which a cue sheet can name and
  // which can be written out of order.
  bool IsFile() const { return kind == Kind::kNewFile || kind == Kind::kReplacedFile; }
  // Whether what is there now is lost when the new file takes its place.
  bool Replaces() const { return kind == Kind::kReplacedFile; }
};

// Examines what `path` names. Throws SystemError when it names a folder or
// an existing file that this process may not write, as opening it for
// writing would say, or when its links cannot be followed.
OutputTarget ExamineOutput(const std::string& path);

// The output file's operations. A file target is written to a new temporary
// file beside it, which Commit() puts in its place, so that a failure never
// leaves a partial file and never touches what was there; a device, a pipe
// or standard output is written where it is. Without Commit(), the
// destructor removes the temporary file.
//
// Every operation throws SystemError when the system refuses it.
class OutputFile {
 public:
  explicit OutputFile(OutputTarget target) : target_(std::move(target)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  virtual ~OutputFile() = default;

  const OutputTarget& target() const { return target_; }

  // Appends `bytes` at the current position.
  virtual void Write(std::span<const std::byte> bytes) = 0;
  // Appends `length` bytes of `from` starting at `offset`; returns the count,
  // below `length` only when `from` ends early.
  virtual std::uint64_t CopyFrom(File& from, std::uint64_t offset, std::uint64_t length) = 0;
  // Writes `bytes` at `offset` (a file target only). The current position
  // afterwards is unspecified.
  virtual void WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
  // Reads what was written at `offset` (a file target only) until `into` is
  // full or the file ends; returns the count. The current position
  // afterwards is unspecified.
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) = 0;

  // The size of the blocks the file system can insert at the start of the
  // file; 0 where it never can.
  virtual std::uint64_t InsertionUnit() = 0;
  // Inserts `count` bytes, a multiple of InsertionUnit(), as whole blocks at
  // the start; returns false, with nothing changed, where the file system
  // refuses (no support, no room, past a size limit). What the new bytes
  // hold is unspecified.
  virtual bool InsertBlocks(std::uint64_t count) = 0;
  // Moves every byte of the file up by `count`, from the end, so that
  // nothing is overwritten before it has been copied.
  virtual void MoveUp(std::uint64_t count) = 0;

  // The steps of Commit(), for a file target: sync the file's bytes to the
  // disk, or only start writing them without waiting (where the system
  // cannot, or starts it itself when the file replaces another, nothing);
  // close it and put it in place of the target (`durably`: the move itself
  // reaches the disk where the system can say so in the call); sync the
  // folder, which makes the move durable where the system cannot.
  virtual void Sync() = 0;
  virtual void StartSync() = 0;
  virtual void PutInPlace(bool durably) = 0;
  virtual void SyncFolder() = 0;
  // Closes what is written in place, reporting what closing says.
  virtual void Close() = 0;

  // What Commit() could not do once the output was in place.
  struct Committed {
    // Why the folder could not be synced: the output is in place, but a
    // crash may still bring back what it replaced.
    std::optional<std::string> folderNotSynced;
  };

  // How Commit() puts a file in place.
  enum class Durability {
    // Waits for nothing: a new file is left to the system; a replaced one
    // has its writing to the disk started first, without waiting for it,
    // unless the file system writes it itself before the rename that
    // replaces the old file is committed (ext4, btrfs). A crash before the
    // system has written it may leave the target empty or partly written
    // where the file system does not: for a target whose every sample lives
    // on in the inputs.
    kStarted,
    // Syncs the file before it takes the target's place and makes the move
    // durable: a crash leaves the old file or the new one, whole. For a
    // target that is also an input, and for --sync.
    kWaited,
  };

  // Completes the output: closes what is written in place; puts a new file
  // in place as `durability` says. Throws SystemError for a failure before
  // the output is in place, which leaves the target as it was.
  Committed Commit(Durability durability = Durability::kStarted);

 private:
  OutputTarget target_;
};

// This process's standard output as the output, whatever it is (a file, a
// pipe, a terminal): what an output named "-" means. Throws nothing.
OutputTarget StandardOutputTarget(const std::string& name);

// Opens the output `target` names: creates the temporary file, or opens the
// device, the pipe or standard output. Throws SystemError.
std::unique_ptr<OutputFile> OpenOutput(const OutputTarget& target);

// How a run opens its output: OpenOutput, or a test's double.
using OutputOpener = std::function<std::unique_ptr<OutputFile>(const OutputTarget& target)>;

}  // namespace tandrel::os
