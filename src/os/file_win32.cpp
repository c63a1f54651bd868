#include "os/file.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "os/file_common.h"
#include "os/output.h"

namespace tandrel::os {

namespace {

// ReadFile and WriteFile move at most this much per call.
constexpr std::uint64_t kMaxTransfer = 1U << 30;

HANDLE Native(NativeHandle handle) { return static_cast<HANDLE>(handle); }

// CreateFileA's "no handle" is INVALID_HANDLE_VALUE; the file layer's is a
// null handle.
NativeHandle Adopt(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? kNoHandle : handle; }

[[noreturn]] void ThrowLastError() { throw SystemError(static_cast<int>(::GetLastError())); }

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  id.modifiedSeconds = (std::int64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  // Only files on a disk have this information.
  id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return id;
}

// Opens `path` only to look at it: no access rights, so it never collides
// with a file open without sharing.
HANDLE OpenToQuery(const std::string& path) {
  return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A file name's longest length in the system's usual file systems.
constexpr std::size_t kNameLimit = 255;

}  // namespace

std::string DescribeError(int code) {
  char* buffer = nullptr;
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Error " + std::to_string(static_cast<DWORD>(code));
  std::string text(buffer, length);  // kept as the system words it, line break included
  ::LocalFree(buffer);
  return text;
}

SystemError::SystemError(int code) : std::runtime_error(DescribeError(code)), code_(code) {}

void RemoveFile(const std::string& path) noexcept {
  ::DeleteFileA(path.c_str());  // result ignored: what cannot be removed is left, as promised
}

// Windows has no read that takes cached bytes only; nothing reads ahead
// there to be told.
std::optional<std::uint64_t> ReadsThatWaited() { return std::nullopt; }

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  const HANDLE handle = OpenToQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return IdentityFrom(info);
}

// Windows opens its standard handles itself; a closed one is a null handle,
// which no file Tandrel opens can take the place of.
StandardDescriptors OpenStandardDescriptors() { return {}; }

// Links are not followed: MoveFileExA replaces what the path names.
std::string FinalTarget(const std::string& path) { return path; }

OutputTarget StandardOutputTarget(const std::string& name) {
  OutputTarget target;
  target.kind = OutputTarget::Kind::kStandardOutput;
  target.path = name;
  target.finalPath = name;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(::GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) target.identity = IdentityFrom(info);
  return target;
}

OutputTarget ExamineOutput(const std::string& path) {
  OutputTarget target;
  target.path = path;
  target.finalPath = FinalTarget(path);
  // Standard output has no path of its own on Windows: never that kind.
  const HANDLE handle = OpenToQuery(path);
  if (handle == INVALID_HANDLE_VALUE) return target;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  const bool folder = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(handle);
  // A folder is no file to write, as opening it for writing would say.
  if (folder) throw SystemError(ERROR_ACCESS_DENIED);
  if (!disk) {
    // A device is written where it is.
    target.kind = OutputTarget::Kind::kInPlace;
    return target;
  }
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return target;
  // What MoveFileExA would say at the end of the run.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) throw SystemError(ERROR_ACCESS_DENIED);
  target.kind = OutputTarget::Kind::kReplacedFile;
  target.permissions = static_cast<std::uint32_t>(attributes);
  if (known) target.replaced = IdentityFrom(info);
  return target;
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(Native(handle_));  // result ignored, as in the destructor
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle)
    ::CloseHandle(Native(handle_));  // result ignored: the owner closes with Close() when it matters
}

File File::OpenRead(const std::string& path, FileIdentity* identity) {
  // Shared with readers only: a first wave that waits with its file open
  // until another joins may be listed again right after itself, and no
  // writer can change an input while it is open.
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
  File file(handle);
  // A console, a device or a pipe: no wave to load, and reads may wait.
  if (::GetFileType(Native(file.handle_)) != FILE_TYPE_DISK) throw NotRegularFile();
  if (identity != nullptr) *identity = file.Identity();
  return file;
}

File File::OpenSequential(const std::string& path) {
  const HANDLE handle =
      ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
  return File(handle);
}

namespace {

// A copy of a standard handle, so that closing it leaves the standard one
// open.
HANDLE StandardHandle(DWORD which) {
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (::DuplicateHandle(process, ::GetStdHandle(which), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    ThrowLastError();
  }
  return copy;
}

}  // namespace

File File::Scratch() {
  char folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH) ThrowLastError();
  char name[MAX_PATH + 1];
  if (::GetTempFileNameA(folder, "tnd", 0, name) == 0) ThrowLastError();
  // Gone when closed, and kept in memory where it fits.
  const HANDLE handle = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    ::DeleteFileA(name);  // result ignored: failing already
    throw SystemError(static_cast<int>(code));
  }
  return File(Adopt(handle));
}

File File::StandardInput() { return File(StandardHandle(STD_INPUT_HANDLE)); }

bool File::IsRegularFile() const { return ::GetFileType(Native(handle_)) == FILE_TYPE_DISK; }

FileIdentity File::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(Native(handle_), &info) == 0) ThrowLastError();
  return IdentityFrom(info);
}

std::size_t File::Read(std::span<std::byte> into) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::uint64_t>(into.size(), kMaxTransfer));
  if (::ReadFile(Native(handle_), into.data(), want, &got, nullptr) == 0) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer of a pipe is done
    ThrowLastError();
  }
  return got;
}

std::size_t File::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(into.size() - done, kMaxTransfer));
    if (::ReadFile(Native(handle_), into.data() + done, want, &got, &at) == 0) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      ThrowLastError();
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void File::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(bytes.size(), kMaxTransfer));
    if (::WriteFile(Native(handle_), bytes.data(), want, &put, nullptr) == 0) ThrowLastError();
    bytes = bytes.subspan(put);
  }
}

void File::WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(bytes.size(), kMaxTransfer));
    if (::WriteFile(Native(handle_), bytes.data(), want, &put, &at) == 0) ThrowLastError();
    bytes = bytes.subspan(put);
    offset += put;
  }
}

void File::Close() {
  if (handle_ == kNoHandle) return;
  const HANDLE handle = Native(handle_);
  handle_ = kNoHandle;
  if (::CloseHandle(handle) == 0) ThrowLastError();
}

std::uint64_t RangeCopier::Copy(File& from, std::uint64_t offset, std::uint64_t length, File& to) {
  // Windows has no copy between two open files in the kernel.
  return CopyThroughBuffer(from, offset, length, to);
}

// Windows cannot insert into a file: the bytes are moved.
std::uint64_t FileOutput::InsertionUnit() { return 0; }
bool FileOutput::InsertBlocks(std::uint64_t) { return false; }

File FileOutput::OpenInPlace(const OutputTarget& target) {
  if (target.kind == OutputTarget::Kind::kStandardOutput) return File(StandardHandle(STD_OUTPUT_HANDLE));
  // A device cannot be replaced, only written to; a folder fails to open
  // with the system's own reason.
  const HANDLE handle =
      ::CreateFileA(target.path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
  return File(handle);
}

File FileOutput::CreateTemporary(std::string& name) {
  const std::string& finalPath = target().finalPath;
  File file;
  name = ClaimTemporaryName(
      FolderOf(finalPath), FileNameOf(finalPath), kNameLimit, ERROR_FILE_EXISTS, [&file](const std::string& candidate) {
        const HANDLE handle =
            ::CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
          if (::GetLastError() == ERROR_FILE_EXISTS) return false;
          ThrowLastError();
        }
        file = File(Adopt(handle));
        return true;
      });
  return file;
}

void FileOutput::RemoveTemporary(std::string& name) noexcept {
  if (name.empty()) return;
  ::DeleteFileA(name.c_str());  // result ignored: nothing more can be done about a leftover here
  name.clear();
}

void FileOutput::Sync() {
  if (::FlushFileBuffers(Native(file_.handle_)) == 0) ThrowLastError();
}

// Windows has no way to start writing a file without waiting for it: the
// system writes it in its own time.
bool RenameWritesTheFileFirst(const std::string&) { return false; }

void FileOutput::StartSync() {}

void FileOutput::PutInPlace(bool durably) {
  file_.Close();
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durably ? MOVEFILE_WRITE_THROUGH : 0);
  if (::MoveFileExA(temporary_.c_str(), target().finalPath.c_str(), flags) == 0) ThrowLastError();
  temporary_.clear();
  placed_ = true;
}

// The move was written through to the disk, folder entry included.
void FileOutput::SyncFolder() {}

}  // namespace tandrel::os
