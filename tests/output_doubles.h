// Doubles of the output file for tests: one that keeps what is written in
// memory, and one that makes the Nth call of a kind fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/output.h"

namespace tandrel::testing {

// An output written where it is (a pipe, a device), whose bytes stay in
// memory: what a run writes at the end, without a device to write to.
class MemoryOutput final : public os::OutputFile {
 public:
  // `bytes` receives what is written and must outlive the output.
  MemoryOutput(const os::OutputTarget& target, std::vector<std::byte>& bytes) : OutputFile(target), bytes_(bytes) {}

  void Write(std::span<const std::byte> bytes) override;
  std::uint64_t CopyFrom(os::File& from, std::uint64_t offset, std::uint64_t length) override;
  // The operations of a file output: a pipe has none of them.
  void WriteAt(std::uint64_t, std::span<const std::byte>) override;
  std::size_t ReadAt(std::uint64_t, std::span<std::byte>) override;
  std::uint64_t InsertionUnit() override;
  bool InsertBlocks(std::uint64_t) override;
  void MoveUp(std::uint64_t) override;
  void Sync() override;
  void StartSync() override;
  void PutInPlace(bool) override;
  void SyncFolder() override;
  void Close() override { closed_ = true; }

  bool closed() const { return closed_; }

 private:
  std::vector<std::byte>& bytes_;
  bool closed_ = false;
};

// The output's operations, as a fault plan names them.
enum class Operation {
  kOpen, kWrite, kWriteAt, kCopy, kInsert, kMove, kSync, kStartSync, kPutInPlace, kSyncFolder, kClose
};

// Makes the `nth` call (from 1) of `operation` on an output opened through
// Opener() fail with the system error `code` (an `nth` of 0 fails none);
// with `path`, only calls on the output whose target is named so count.
// kOpen is the opening itself. The
// other calls go to the real output (os::OpenOutput). For kInsert, a `code`
// of 0 makes the file system refuse the insertion (InsertBlocks returns
// false) instead.
class FaultPlan {
 public:
  FaultPlan(Operation operation, int nth, int code, std::string path = {})
      : operation_(operation), nth_(nth), code_(code), path_(std::move(path)) {}

  // Opens outputs that follow this plan, which must outlive them.
  os::OutputOpener Opener();

  // Counts a call of `operation` on the output `target`; true when it is
  // the one to fail.
  bool Fails(Operation operation, const os::OutputTarget& target);
  int code() const { return code_; }
  // How many calls of the planned kind were made.
  int calls() const { return calls_; }
  // How many calls of `operation` were made.
  int Calls(Operation operation) const;

 private:
  Operation operation_;
  int nth_;
  int code_;
  std::string path_;
  int calls_ = 0;
  std::map<Operation, int> all_;
};

}  // namespace tandrel::testing
