/*
 * Builds wave files as byte vectors for the tests, one chunk at a time. Put16, Put32 and Put64
 * write little-endian integers, Chunk wraps a body in an id and a size, and RiffWave or OuterWave
 * put chunks behind an outer header, with Format, Ds64 and ExtensibleExtra supplying bodies.
 * SparseSource serves a large file as a head, a run of zeros and a tail without storing the zeros.
 * ScratchDir and TmpfsDir give a test a folder that is removed afterwards. SamplesOf, DataChunkOf
 * and WithoutJunk take written waves apart again by walking their chunk headers.
 */
#include "test_support.h"

#include "app/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#endif

namespace tandrel::testing {

Bytes ToBytes(std::string_view text) {
  Bytes out;
  // Each char becomes one byte unchanged, so "data" gives its four bytes in order.
  for (char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Low byte first: 0x1234 gives the bytes 0x34 then 0x12.
void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) {
  // Shifts of 0, 8, 16 and 24 write the four bytes least significant first.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

void Put64(Bytes& out, std::uint64_t value) {
  // The low 32 bits go first, which keeps the whole 64-bit value little-endian.
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The seed is folded into a fixed starting state, and each byte is the top byte of the state after
// one multiply-and-add step. Output depends only on seed and position, so Pattern(4, 1) is a
// prefix of Pattern(6, 1).
Bytes Pattern(std::size_t count, unsigned seed) {
  Bytes out(count);
  std::uint32_t state = 2166136261U ^ seed;
  for (auto& b : out) {
    state = state * 16777619U + 12345U;
    b = static_cast<std::byte>(state >> 24);
  }
  return out;
}

Bytes Format::Body() const {
  Bytes out;
  Put16(out, tag);
  Put16(out, channels);
  Put32(out, rate);
  // The byte rate is the rate times the block alignment: 44100 Hz, 2 channels and 16 bits give
  // 44100 × 4 = 176400.
  Put32(out, rate * BlockAlign());
  Put16(out, BlockAlign());
  Put16(out, bits);
  // An empty `extra` still writes cbSize 0, which makes an 18-byte body, while an unset one leaves
  // the 16 common bytes alone.
  if (extra) {
    Put16(out, static_cast<std::uint16_t>(extra->size()));
    Append(out, *extra);
  }
  // The trailing bytes are zeros that cbSize does not count.
  out.resize(out.size() + trailing);
  return out;
}

Bytes Chunk(std::string_view id, const Bytes& body, std::optional<std::uint32_t> declared, bool pad) {
  Bytes out = ToBytes(id);
  // The size field states the body's length unless `declared` overrides it, so a test can write a
  // size that disagrees with the bytes.
  Put32(out, declared.value_or(static_cast<std::uint32_t>(body.size())));
  Append(out, body);
  // The pad byte is never counted in the size: a 5-byte body gives 8 + 5 + 1 = 14 bytes with a
  // size field of 5.
  if (pad && body.size() % 2 == 1) out.push_back(std::byte{0});
  return out;
}

Bytes RiffWave(std::initializer_list<Bytes> chunks) {
  Bytes rest = ToBytes("WAVE");
  for (const Bytes& chunk : chunks) Append(rest, chunk);
  Bytes out = ToBytes("RIFF");
  // The outer size covers "WAVE" and every chunk, so it is 4 plus the chunks' total length.
  Put32(out, static_cast<std::uint32_t>(rest.size()));
  Append(out, rest);
  return out;
}

Bytes OuterWave(std::string_view outer, std::uint32_t size, std::initializer_list<Bytes> chunks) {
  Bytes out = ToBytes(outer);
  // `size` is written as given, with no check against the chunks that follow.
  Put32(out, size);
  Append(out, ToBytes("WAVE"));
  for (const Bytes& chunk : chunks) Append(out, chunk);
  return out;
}

Bytes Ds64(std::uint64_t riffSize, std::uint64_t dataSize, std::uint64_t sampleCount,
           std::initializer_list<Ds64Entry> table) {
  Bytes body;
  Put64(body, riffSize);
  Put64(body, dataSize);
  Put64(body, sampleCount);
  // The body is three 64-bit values and a 32-bit entry count, 28 bytes, then 12 bytes for each
  // entry with a four-character id.
  Put32(body, static_cast<std::uint32_t>(table.size()));
  for (const Ds64Entry& entry : table) {
    Append(body, ToBytes(entry.id));
    Put64(body, entry.size);
  }
  return Chunk("ds64", body);
}

Bytes ExtensibleExtra(std::uint16_t validBits, std::uint32_t mask, std::uint32_t subFormat, const GuidTail& tail) {
  Bytes out;
  Put16(out, validBits);
  Put32(out, mask);
  Put32(out, subFormat);
  // The twelve tail bytes follow the sub-format's four bytes, making 22 bytes with the fields
  // before them.
  for (unsigned char b : tail) out.push_back(static_cast<std::byte>(b));
  return out;
}

Bytes CanonicalWave(const Format& format, const Bytes& samples) {
  // The data chunk is built unpadded, so an odd number of samples ends the file with no pad byte.
  return RiffWave({Chunk("fmt ", format.Body()), Chunk("data", samples, std::nullopt, false)});
}

SparseSource::SparseSource(Bytes head, std::uint64_t size, Bytes tail)
    : head_(std::move(head)), size_(size), tail_(std::move(tail)) {
  // Needing head and tail to fit inside `size` keeps tailStart at or after the end of the head.
  if (head_.size() + tail_.size() > size_) throw std::invalid_argument("SparseSource: head and tail overlap");
}

std::size_t SparseSource::ReadAt(std::uint64_t offset, std::span<std::byte> into) {
  // With a 4-byte head, size 10 and a 2-byte tail, tailStart is 8.
  const std::uint64_t tailStart = size_ - tail_.size();
  std::size_t count = 0;
  // Reading stops at the end of the source: in the example above, reading 6 bytes at offset 6
  // returns 4, namely zeros at 6 and 7 and the tail at 8 and 9.
  for (; count < into.size() && offset + count < size_; ++count) {
    const std::uint64_t at = offset + count;
    into[count] = at < head_.size() ? head_[static_cast<std::size_t>(at)]
                  : at >= tailStart ? tail_[static_cast<std::size_t>(at - tailStart)]
                                    : std::byte{0};
  }
  return count;
}

#ifdef _WIN32
// Windows reports a path-not-found error for most bad paths and access denied for a folder opened
// as a file.
const PlatformErrors kErrors = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,  ERROR_PATH_NOT_FOUND};

std::string AsWritten(std::string text) {
  std::string out;
  for (char c : text) {
    // A CR goes before each LF: "a\nb" becomes "a\r\nb".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
#else
// On POSIX systems every bad path reports that nothing exists there, apart from a folder used as a
// file and a path through a file.
const PlatformErrors kErrors = {ENOENT, ENOENT, ENOENT, ENOENT, EISDIR, ENOTDIR};

std::string AsWritten(std::string text) { return text; }
#endif

std::string ErrorText(int code) { return os::DescribeError(code); }

ScratchDir::ScratchDir() {
  const auto base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    // The folder name is a random number under the temporary folder, and create_directory returns
    // false when that name is already taken.
    path_ = base / ("tandrel-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
    // Attempts 0 to 100 are tried, 101 in all, before giving up.
    if (attempt == 100) throw std::runtime_error("cannot make a scratch folder in " + base.string());
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Owner permissions are added back to the folder itself first, so a test that took them away
  // does not stop its removal. Errors go to `ignored` instead of being thrown.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

#ifndef _WIN32
TmpfsDir::TmpfsDir(std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  // The ScratchDir base has already made the folder before the mount. On failure failure_ holds
  // the system's text, and that empty-or-not state is what mounted() reports.
  if (::mount("tandrel-test", path().c_str(), "tmpfs", 0, options.c_str()) != 0) failure_ = std::strerror(errno);
}

TmpfsDir::~TmpfsDir() {
  // The body runs before ~ScratchDir, so the tmpfs is detached before the folder under it is
  // removed.
  if (mounted()) ::umount2(path().c_str(), MNT_DETACH);  // result ignored: nothing more to do for a test
}
#endif

#ifdef _WIN32
std::optional<bool> InsertsBlocks(const std::string&) { return false; }
#else
std::optional<bool> InsertsBlocks(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) throw std::runtime_error("cannot examine " + folder);
  // The answer comes from the file system's type as statfs reports it, and any type not listed
  // here gives nullopt.
  switch (fs.f_type) {
    case XFS_SUPER_MAGIC:
      return true;
    case TMPFS_MAGIC:
      return false;
    case EXT4_SUPER_MAGIC: {
      // ext2 and ext3 share the magic number; only a file mapped by extents
      // takes inserted blocks. A new file shows how new files are mapped.
      std::string probe = folder + "/.probe-XXXXXX";
      // mkstemp replaces the XXXXXX in `probe` with a unique name, so the path it builds is the
      // one unlinked afterwards.
      const int fd = ::mkstemp(probe.data());
      if (fd < 0) throw std::runtime_error("cannot make a file in " + folder);
      int flags = 0;
      const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      ::close(fd);
      ::unlink(probe.c_str());
      // When the flags cannot be read, the mapping is unknown and the caller gets nullopt rather
      // than a guess.
      if (!known) return std::nullopt;
      return (static_cast<unsigned>(flags) & FS_EXTENT_FL) != 0;
    }
    default:
      return std::nullopt;
  }
}
#endif

std::vector<std::string> ScratchDir::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes the listing independent of the order in which the directory is iterated.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that failed to open has already set the stream's failbit, so this single check covers
  // failures to open, write and flush.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, std::string_view text) { WriteFile(path, ToBytes(text)); }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  Bytes out;
  // istreambuf_iterator takes every byte, whitespace included, with no formatting.
  std::transform(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), std::back_inserter(out),
                 [](char c) { return static_cast<std::byte>(c); });
  return out;
}

Bytes SamplesOf(const Bytes& wave) {
  // Chunks begin at byte 12, after "RIFF", the outer size and "WAVE".
  std::size_t at = 12;
  while (at + 8 <= wave.size()) {
    const Bytes id(wave.begin() + static_cast<std::ptrdiff_t>(at), wave.begin() + static_cast<std::ptrdiff_t>(at + 4));
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size |= std::to_integer<std::size_t>(wave[at + 4 + i]) << (8 * i);
    // The samples run to the end of the file whatever the data size says. In a canonical wave with
    // a 16-byte format chunk, the data header sits at 36 and the samples start at 44.
    if (id == ToBytes("data")) return Bytes(wave.begin() + static_cast<std::ptrdiff_t>(at + 8), wave.end());
    // The walk skips the 8-byte header, the body and one pad byte for an odd size, so a 16-byte
    // format chunk at 12 leads to the next chunk at 36.
    at += 8 + size + size % 2;
  }
  throw std::runtime_error("no data chunk");
}

Bytes DataChunkOf(const Bytes& wave) {
  const Bytes rest = SamplesOf(wave);
  // Everything before the samples is the header, and its last four bytes are the data chunk's size
  // field.
  const Bytes header(wave.begin(), wave.end() - static_cast<std::ptrdiff_t>(rest.size()));
  std::size_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) size |= std::to_integer<std::size_t>(header[header.size() - 4 + i]) << (8 * i);
  // The size is cut to the bytes present: 5 samples followed by a pad byte leave `rest` at 6 bytes
  // and return 5.
  return Bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(size, rest.size())));
}

Bytes WithoutJunk(const Bytes& wave) {
  Bytes out(wave.begin(), wave.begin() + 12);
  std::size_t at = 12;
  while (at + 8 <= wave.size()) {
    const Bytes id(wave.begin() + static_cast<std::ptrdiff_t>(at), wave.begin() + static_cast<std::ptrdiff_t>(at + 4));
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size |= std::to_integer<std::size_t>(wave[at + 4 + i]) << (8 * i);
    // The data chunk always runs to the end of the file. Other chunks end after their padded size,
    // held to the file's length.
    const std::size_t end = id == ToBytes("data") ? wave.size() : std::min(wave.size(), at + 8 + size + size % 2);
    if (id != ToBytes("JUNK")) out.insert(out.end(), wave.begin() + static_cast<std::ptrdiff_t>(at),
                                          wave.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  // The outer size is recomputed because dropped JUNK chunks shrink the file, and it counts
  // everything after the first 8 bytes.
  const auto outer = static_cast<std::uint32_t>(out.size() - 8);
  for (std::size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<std::byte>((outer >> (8 * i)) & 0xFF);
  return out;
}

RunResult RunInProcess(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  // Run writes to the string streams instead of the console, so the test sees exactly what was
  // printed.
  const int status = Run(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace tandrel::testing
