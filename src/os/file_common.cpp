// The parts of the file layer that every platform shares.
#include "os/file_common.h"

#include <algorithm>
#include <random>

#include "os/file.h"

namespace tandrel::os {

namespace {
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;
constexpr std::string_view kTemporaryMark = ".tandrel-";
}  // namespace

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

OutputFile::OutputFile(const std::string& path) : target_(path) {
  if (!IsReplaceable(path)) {
    file_ = OpenInPlace(path);
    inPlace_ = true;
    return;
  }
  target_ = FinalTarget(path);
  // Refused now, before the run reads anything, rather than replaced.
  CheckWritable(target_);
  replacedPermissions_ = PermissionsOf(target_);
  file_ = CreateTemporary(temporary_);
}

OutputFile::~OutputFile() {
  if (committed_) return;
  file_ = File();
  RemoveTemporary(temporary_);
}

void OutputFile::Commit() {
  if (inPlace_) {
    file_.Close();
  } else {
    PutInPlace();
  }
  committed_ = true;
}

}  // namespace tandrel::os
