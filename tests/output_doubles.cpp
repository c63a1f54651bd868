/*
 * Implements the test doubles for outputs. MemoryOutput appends what Write and CopyFrom give to a
 * vector the caller owns, and Close only marks it closed; every other file operation throws
 * logic_error. FaultPlan::Opener counts the opening, then wraps the real output in FaultyOutput,
 * which asks the same plan before forwarding each call. ReadAt and InsertionUnit are forwarded
 * without being counted.
 */
#include "output_doubles.h"

#include <stdexcept>

namespace tandrel::testing {

namespace {

[[noreturn]] void NotAFile() { throw std::logic_error("a file operation on an output written in place"); }

// The real output, with the calls a plan names failing.
class FaultyOutput final : public os::OutputFile {
 public:
  FaultyOutput(std::unique_ptr<os::OutputFile> real, FaultPlan& plan)
      : OutputFile(real->target()), real_(std::move(real)), plan_(plan) {}

  void Write(std::span<const std::byte> bytes) override {
    Check(Operation::kWrite);
    real_->Write(bytes);
  }
  std::uint64_t CopyFrom(os::File& from, std::uint64_t offset, std::uint64_t length) override {
    Check(Operation::kCopy);
    return real_->CopyFrom(from, offset, length);
  }
  void WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
    Check(Operation::kWriteAt);
    real_->WriteAt(offset, bytes);
  }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> into) override { return real_->ReadAt(offset, into); }
  std::uint64_t InsertionUnit() override { return real_->InsertionUnit(); }
  bool InsertBlocks(std::uint64_t count) override {
    if (plan_.Fails(Operation::kInsert, target())) {
      // A code of 0 stands for the file system refusing the insertion rather than an error.
      if (plan_.code() == 0) return false;
      throw os::SystemError(plan_.code());
    }
    return real_->InsertBlocks(count);
  }
  void MoveUp(std::uint64_t count) override {
    Check(Operation::kMove);
    real_->MoveUp(count);
  }
  void Sync() override {
    Check(Operation::kSync);
    real_->Sync();
  }
  void StartSync() override {
    Check(Operation::kStartSync);
    real_->StartSync();
  }
  void PutInPlace(bool durably) override {
    Check(Operation::kPutInPlace);
    real_->PutInPlace(durably);
  }
  void SyncFolder() override {
    Check(Operation::kSyncFolder);
    real_->SyncFolder();
  }
  void Close() override {
    Check(Operation::kClose);
    real_->Close();
  }

 private:
  void Check(Operation operation) {
    if (plan_.Fails(operation, target())) throw os::SystemError(plan_.code());
  }

  std::unique_ptr<os::OutputFile> real_;
  FaultPlan& plan_;
};

}  // namespace

void MemoryOutput::Write(std::span<const std::byte> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

std::uint64_t MemoryOutput::CopyFrom(os::File& from, std::uint64_t offset, std::uint64_t length) {
  // Appends and returns only the bytes actually read: with a length of 100 and 40 bytes got, 40
  // are appended.
  std::vector<std::byte> part(static_cast<std::size_t>(length));
  const std::size_t got = from.ReadAt(offset, part);
  bytes_.insert(bytes_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(got));
  return got;
}

void MemoryOutput::WriteAt(std::uint64_t, std::span<const std::byte>) { NotAFile(); }
std::size_t MemoryOutput::ReadAt(std::uint64_t, std::span<std::byte>) { NotAFile(); }
std::uint64_t MemoryOutput::InsertionUnit() { NotAFile(); }
bool MemoryOutput::InsertBlocks(std::uint64_t) { NotAFile(); }
void MemoryOutput::MoveUp(std::uint64_t) { NotAFile(); }
void MemoryOutput::Sync() { NotAFile(); }
void MemoryOutput::StartSync() { NotAFile(); }
void MemoryOutput::PutInPlace(bool) { NotAFile(); }
void MemoryOutput::SyncFolder() { NotAFile(); }

os::OutputOpener FaultPlan::Opener() {
  return [this](const os::OutputTarget& target) -> std::unique_ptr<os::OutputFile> {
    // The opening is counted and may fail before the real output is opened, so a failed open
    // creates nothing.
    if (Fails(Operation::kOpen, target)) throw os::SystemError(code_);
    return std::make_unique<FaultyOutput>(os::OpenOutput(target), *this);
  };
}

bool FaultPlan::Fails(Operation operation, const os::OutputTarget& target) {
  ++all_[operation];
  // Every call is counted in all_, but only matching calls advance calls_. With kWrite, nth 2 and
  // path o.cue, writes to o.wav never count, and only the second o.cue write fails. An nth of 0 is
  // never reached.
  if (operation != operation_ || (!path_.empty() && target.path != path_)) return false;
  return ++calls_ == nth_;
}

int FaultPlan::Calls(Operation operation) const {
  // find keeps a const lookup from inserting a zero entry.
  const auto found = all_.find(operation);
  return found == all_.end() ? 0 : found->second;
}

}  // namespace tandrel::testing
