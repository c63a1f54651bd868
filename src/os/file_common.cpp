// The parts of the file layer that every platform shares.
#include "os/file_common.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "os/file.h"
#include "os/output.h"

namespace tandrel::os {

namespace {
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;

// The file ended before its known size while being moved: it changed under
// Tandrel's feet.
#ifdef _WIN32
constexpr int kShortRead = 38;  // ERROR_HANDLE_EOF
#else
constexpr int kShortRead = EIO;
#endif
constexpr std::string_view kTemporaryMark = ".tandrel-";

// The lenders of descriptors, and the lock that keeps one from going while
// it gives back.
std::mutex lendersLock;
std::vector<DescriptorLender*> lenders;
#ifdef _WIN32
constexpr const char* kFolderSeparators = "\\/";
constexpr const char* kNameStarts = "\\/:";
#else
constexpr const char* kFolderSeparators = "/";
constexpr const char* kNameStarts = "/";
#endif
}  // namespace

void Register(DescriptorLender& lender) {
  const std::lock_guard lock(lendersLock);
  lenders.push_back(&lender);
}

void Unregister(DescriptorLender& lender) noexcept {
  const std::lock_guard lock(lendersLock);
  std::erase(lenders, &lender);
}

bool GiveBackDescriptors() noexcept {
  const std::lock_guard lock(lendersLock);
  for (DescriptorLender* lender : lenders) lender->GiveBack();
  return !lenders.empty();
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of(kFolderSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Place::SameAs(const Place& other) const {
  if (file || other.file) return file && other.file && file->SameFileAs(*other.file);
  return folder && other.folder && folder->SameFileAs(*other.folder) && name == other.name;
}

Place PlaceOf(const std::string& path) {
  Place place;
  std::string final = path;
  try {
    final = FinalTarget(path);
  } catch (const SystemError&) {
    // a loop, or a link too long: the path as named
  }
  place.file = IdentityOf(final);
  if (!place.file) {
    const std::string folder = FolderOf(final);
    place.folder = IdentityOf(folder.empty() ? "." : folder);
    place.name = FileNameOf(final);
  }
  return place;
}

bool IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
#ifdef _WIN32
  const char c = path[0];
  if (c == '\\' || c == '/') return true;
  return path.size() >= 2 && path[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
#else
  return path[0] == '/';
#endif
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of(kNameStarts);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::span<std::byte> RangeCopier::Buffer() {
  if (buffer_.empty()) buffer_.resize(kCopyBufferSize);
  return buffer_;
}

std::uint64_t RangeCopier::CopyThroughBuffer(File& from, std::uint64_t offset, std::uint64_t length, File& to) {
  const std::span<std::byte> buffer = Buffer();
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    const std::size_t got = from.ReadAt(offset + done, buffer.first(want));
    to.Write(buffer.first(got));
    done += got;
    if (got < want) break;
  }
  return done;
}

void FileOutput::MoveUp(std::uint64_t count) {
  if (count == 0) return;
  // Copy every byte up by `count`, from the end, so nothing is overwritten
  // before it has been copied.
  const std::uint64_t size = file_.Identity().size;
  std::vector<std::byte> buffer(std::min<std::uint64_t>(kCopyBufferSize, size));
  for (std::uint64_t end = size; end > 0;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(end, buffer.size()));
    const std::uint64_t start = end - length;
    const std::span<std::byte> part = std::span(buffer).first(length);
    if (file_.ReadAt(start, part) != length) throw SystemError(kShortRead);
    file_.WriteAt(start + count, part);
    end = start;
  }
}

std::string TemporaryName(std::string_view name, std::uint64_t number, std::size_t limit) {
  const std::string digits = std::to_string(number);
  const std::size_t fixed = 1 + kTemporaryMark.size() + digits.size();
  // An output name near the limit must not fail at the end of the run
  // because the temporary name is longer: its own part is cut instead.
  const std::string_view kept = name.substr(0, limit > fixed ? limit - fixed : 0);
  std::string result;
  result.reserve(fixed + kept.size());
  result.push_back('.');
  result.append(kept);
  result.append(kTemporaryMark);
  result.append(digits);
  return result;
}

std::string ClaimTemporaryName(const std::string& folder, std::string_view name, std::size_t limit, int taken,
                               const std::function<bool(const std::string&)>& claim) {
  // Two runs writing beside each other start from different numbers.
  const std::uint64_t seed = std::random_device()();
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + TemporaryName(name, seed + attempt * 7919, limit);
    if (claim(candidate)) return candidate;
  }
  throw SystemError(taken);
}

FileOutput::FileOutput(const OutputTarget& target) : OutputFile(target) {
  if (target.IsFile()) {
    file_ = CreateTemporary(temporary_);
  } else {
    file_ = OpenInPlace(target);
  }
}

FileOutput::~FileOutput() {
  if (placed_) return;
  file_ = File();
  RemoveTemporary(temporary_);
}

OutputFile::Committed OutputFile::Commit(Durability durability) {
  if (!target_.IsFile()) {
    Close();
    return {};
  }
  // Waiting for the disk to write the whole output can take longer than the
  // join itself: only what exists nowhere else is worth it. A new output can
  // lose in a crash only what was not there before; a replaced one, what
  // the inputs can make again, and its writing is started now so that the
  // window is short.
  const bool durably = durability == Durability::kWaited;
  if (durably) {
    Sync();
  } else if (target_.Replaces()) {
    StartSync();
  }
  PutInPlace(durably);
  Committed committed;
  if (durably) {
    // The output is in place and whole: a failure now cannot undo that, and
    // at worst a crash brings back the old file, never a broken one.
    try {
      SyncFolder();
    } catch (const SystemError& e) {
      committed.folderNotSynced = e.what();
    }
  }
  return committed;
}

std::unique_ptr<OutputFile> OpenOutput(const OutputTarget& target) { return std::make_unique<FileOutput>(target); }

}  // namespace tandrel::os
