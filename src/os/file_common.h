// What the platforms' file layers share beyond the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/file.h"
#include "os/output.h"

namespace tandrel::os {

// The file name of a temporary file for the output called `name`: hidden,
// marked as Tandrel's and numbered, at most `limit` bytes long (the part
// taken from `name` is cut where needed).
std::string TemporaryName(std::string_view name, std::uint64_t number, std::size_t limit);

// Offers `claim` paths `folder` + TemporaryName(name, ..., limit) with
// changing numbers until it takes one, and returns that path. `claim`
// returns false when the path is taken, and throws for anything else; after
// 100 taken names, throws SystemError(`taken`).
std::string ClaimTemporaryName(const std::string& folder, std::string_view name, std::size_t limit, int taken,
                               const std::function<bool(const std::string&)>& claim);

// The path of the file `path` finally names, through any symbolic links,
// whether that file exists or not (on Windows, `path` itself: its moves
// replace what the path names). Throws SystemError.
std::string FinalTarget(const std::string& path);  // platform

// Whether the file system that holds the folder `path` starts writing a
// file to the disk itself when a rename replaces another file with it, and
// commits the rename only after it, as ext4 (unless mounted noauto_da_alloc)
// and btrfs do: a replaced output's writing is then left to it. False where
// that cannot be told, and on Windows.
bool RenameWritesTheFileFirst(const std::string& path);  // platform

// How many reads of open files (File::ReadAt) in this process have found
// bytes that were not yet in the system's cache and waited for the disk;
// nothing where the system cannot tell. A run learns from it, at no cost,
// whether the entries it meets are cached (see ReadAhead). Throws nothing.
std::optional<std::uint64_t> ReadsThatWaited();  // platform

// Descriptors held on the side by threads that work for the run (the
// read-ahead's helpers), which the run takes back when it runs out: while a
// lender is registered, an open of the file layer that fails for want of
// descriptors (EMFILE, ENFILE) asks it to give back what it holds, then
// tries once more.
class DescriptorLender {
 public:
  // Closes every descriptor it holds and opens none from then on; returns
  // once they are all closed. Called from the thread whose open failed.
  virtual void GiveBack() noexcept = 0;

 protected:
  ~DescriptorLender() = default;
};

// Registers `lender` until Unregister(lender); it must outlive that. Throws
// std::bad_alloc.
void Register(DescriptorLender& lender);
void Unregister(DescriptorLender& lender) noexcept;

// Has every registered lender give back its descriptors; returns whether
// there was any. Throws nothing.
bool GiveBackDescriptors() noexcept;

// The output as the system writes it. Members marked so are each platform's
// (file_posix.cpp, file_win32.cpp); the rest is shared.
class FileOutput final : public OutputFile {
 public:
  // Creates the temporary file beside a file target, or opens a device, a
  // pipe or standard output where it is. Throws SystemError.
  explicit FileOutput(const OutputTarget& target);
  // Removes the temporary file unless it was put in place.
  ~FileOutput() override;

  void Write(std::span<const std::byte> bytes) override { file_.Write(bytes); }
  std::uint64_t CopyFrom(File& from, std::uint64_t offset, std::uint64_t length) override {
    return copier_.Copy(from, offset, length, file_);
  }
  void WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override { file_.WriteAt(offset, bytes); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) override { return file_.ReadAt(offset, into); }
  std::uint64_t InsertionUnit() override;             // platform
  bool InsertBlocks(std::uint64_t count) override;    // platform
  void MoveUp(std::uint64_t count) override;
  void Sync() override;                               // platform
  void StartSync() override;                          // platform
  void PutInPlace(bool durably) override;             // platform
  void SyncFolder() override;                         // platform
  void Close() override { file_.Close(); }

 private:
  // Opens the device, the pipe or standard output. Throws SystemError.
  static File OpenInPlace(const OutputTarget& target);  // platform
  // Creates a new empty file in the target's folder, with the permissions
  // the output is to have, and returns it. Sets `name` to its path, or
  // clears it while the file has no name (Linux). A named file is removed
  // by a signal that ends the run, until RemoveTemporary() or PutInPlace().
  // Throws SystemError.
  File CreateTemporary(std::string& name);  // platform
  // Removes the temporary file called `name`, if any, and clears `name`.
  void RemoveTemporary(std::string& name) noexcept;  // platform

  File file_;
  // The target's folder, where the system can name files through it.
  File folder_;
  RangeCopier copier_;
  std::string temporary_;  // the temporary file's path while it has one
  bool placed_ = false;
};

}  // namespace tandrel::os
