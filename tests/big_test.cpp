// Outputs beyond 4 GiB, from sparse inputs: the zeros cost no disk, and a
// few marked places tell where every byte went. These write gigabytes, so
// they carry their own test name prefix (Big) and CTest label.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/run.h"
#include "os/file.h"
#include "test_support.h"
#include "wave/little_endian.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Format;
using testing::Pattern;
using testing::ScratchDir;

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

// A canonical 16-bit stereo wave of `dataSize` bytes of zeros, which the
// file system keeps as a hole, with `marks` written at the given offsets of
// its data.
void SetLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

void SparseWave(const std::string& path, std::uint32_t dataSize,
                const std::vector<std::pair<std::uint64_t, Bytes>>& marks, const Format& format = {}) {
  Bytes header = testing::CanonicalWave(format, {});
  SetLe32(header, 4, 36 + dataSize);
  SetLe32(header, 40, dataSize);
  testing::WriteFile(path, header);
  std::filesystem::resize_file(path, 44 + std::uint64_t{dataSize});
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [offset, bytes] : marks) {
    file.seekp(static_cast<std::streamoff>(44 + offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (!file) throw std::runtime_error("cannot write " + path);
}

Bytes ReadAt(const std::string& path, std::uint64_t offset, std::size_t count) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  Bytes out(count);
  file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
  out.resize(static_cast<std::size_t>(file.gcount()));
  return out;
}

struct Chunks {
  std::string form;                            // RIFF or RF64
  std::vector<std::pair<std::string, std::uint64_t>> list;  // id, offset of its body
  std::uint64_t dataOffset = 0;
};

// Walks the chunks of `path` up to its data chunk.
Chunks WalkChunks(const std::string& path) {
  const Bytes head = ReadAt(path, 0, 16384);
  Chunks chunks;
  chunks.form.assign(reinterpret_cast<const char*>(head.data()), 4);
  std::size_t at = 12;
  while (at + 8 <= head.size()) {
    const std::string id(reinterpret_cast<const char*>(head.data() + at), 4);
    chunks.list.emplace_back(id, at + 8);
    if (id == "data") {
      chunks.dataOffset = at + 8;
      break;
    }
    const std::uint32_t size = le::Get32(head, at + 4);
    at += 8 + size + (size & 1U);
  }
  return chunks;
}

struct RunResult {
  int status;
  std::string out, err;
};

RunResult RunPlaylist(const std::string& playlist, const std::string& output) {
  std::ostringstream out, err;
  const int status = Run({"tandrel", playlist, output}, out, err);
  return {status, out.str(), err.str()};
}

// A join whose output passes 4 GiB inside its second wave: RF64, with every
// byte where it belongs, and no input read twice to get there.
TEST(Big, JoinCrossingFourGibibytesIsWrittenAsRf64) {
  ScratchDir dir;
  const std::uint32_t aSize = 0xFFFF0000U, bSize = 0x30000U;
  const Bytes aStart = Pattern(64, 1), aEnd = Pattern(64, 2), bStart = Pattern(64, 3), crossing = Pattern(64, 4),
              bEnd = Pattern(64, 5);
  // The output's 4 GiB mark falls 0x10000 bytes into b, less the header.
  const std::uint64_t crossingInB = kFourGiB - aSize - 32;
  SparseWave(dir / "a.wav", aSize, {{0, aStart}, {aSize - 64, aEnd}});
  SparseWave(dir / "b.wav", bSize, {{0, bStart}, {crossingInB, crossing}, {bSize - 64, bEnd}});
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n");

  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Concatting file " + (dir / "b.wav") + ": ok.\n");
  EXPECT_EQ(r.err, "Warning: " + (dir / "out.wav") + " is larger than 4 GiB; written as RF64\n");

  const std::uint64_t dataSize = std::uint64_t{aSize} + bSize;
  const Chunks chunks = WalkChunks(dir / "out.wav");
  ASSERT_EQ(chunks.form, "RF64");
  ASSERT_GE(chunks.list.size(), 3U);
  EXPECT_EQ(chunks.list[0].first, "ds64");
  EXPECT_EQ(chunks.list[1].first, "fmt ");
  // An output this large takes whole blocks in front of its samples where
  // the file system inserts them: what the header leaves of them is a JUNK
  // chunk. Where it cannot, the bytes are moved up, and there is none.
  const bool junk = chunks.list.size() == 4 && chunks.list[2].first == "JUNK";
  EXPECT_EQ(chunks.list.size(), junk ? 4U : 3U);
  if (const std::optional<bool> inserts = testing::InsertsBlocks(dir.path().string())) {
    EXPECT_EQ(junk, *inserts);
  }
  EXPECT_EQ(chunks.list.back().first, "data");
  const std::uint64_t fileSize = std::filesystem::file_size(dir / "out.wav");
  EXPECT_EQ(fileSize, chunks.dataOffset + dataSize);

  const Bytes head = ReadAt(dir / "out.wav", 0, 80);
  EXPECT_EQ(le::Get32(head, 4), 0xFFFFFFFFU);
  EXPECT_EQ(le::Get32(head, 16), 28U);
  EXPECT_EQ(le::Get64(head, 20), fileSize - 8);
  EXPECT_EQ(le::Get64(head, 28), dataSize);
  EXPECT_EQ(le::Get64(head, 36), dataSize / 4);
  EXPECT_EQ(le::Get32(ReadAt(dir / "out.wav", chunks.dataOffset - 4, 4), 0), 0xFFFFFFFFU);

  const std::string out = dir / "out.wav";
  EXPECT_EQ(ReadAt(out, chunks.dataOffset, 64), aStart);
  EXPECT_EQ(ReadAt(out, chunks.dataOffset + aSize - 64, 64), aEnd);
  EXPECT_EQ(ReadAt(out, chunks.dataOffset + aSize, 64), bStart);
  EXPECT_EQ(ReadAt(out, chunks.dataOffset + aSize + crossingInB, 64), crossing);
  EXPECT_EQ(ReadAt(out, chunks.dataOffset + dataSize - 64, 64), bEnd);
  EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"a.wav", "b.wav", "list.txt", "out.wav"}));
}

// The largest output the 32-bit sizes hold stays plain RIFF, byte for byte
// what a smaller join would be.
TEST(Big, LargestPlainOutputStaysRiff) {
  ScratchDir dir;
  const std::uint32_t aSize = 0xFFFF0000U, bSize = 0xFFDAU;
  const Bytes bEnd = Pattern(64, 5);
  SparseWave(dir / "a.wav", aSize, {});
  SparseWave(dir / "b.wav", bSize, {{bSize - 64, bEnd}});
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n");

  const RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::uint32_t dataSize = aSize + bSize;
  EXPECT_EQ(std::filesystem::file_size(dir / "out.wav"), 44 + std::uint64_t{dataSize});
  Bytes header = testing::CanonicalWave(Format{}, {});
  SetLe32(header, 4, 36 + dataSize);
  SetLe32(header, 40, dataSize);
  EXPECT_EQ(ReadAt(dir / "out.wav", 0, 44), header);
  EXPECT_EQ(le::Get32(header, 4), 0xFFFFFFFEU);
  EXPECT_EQ(ReadAt(dir / "out.wav", 44 + std::uint64_t{dataSize} - 64, 64), bEnd);
}

// A lone RF64 wave above 4 GiB is written back byte for byte: its room is
// known from the start. Joined with a small plain wave, it stays RF64.
TEST(Big, LoneRf64WaveAboveFourGibibytes) {
  ScratchDir dir;
  const std::uint64_t dataSize = kFourGiB + 0x10000;
  const Bytes start = Pattern(64, 1), end = Pattern(64, 2);
  Bytes header = testing::ToBytes("RF64");
  testing::Put32(header, 0xFFFFFFFFU);
  testing::Append(header, testing::ToBytes("WAVEds64"));
  testing::Put32(header, 28);
  for (const std::uint64_t value : {72 + dataSize, dataSize, dataSize / 4}) {
    testing::Put32(header, static_cast<std::uint32_t>(value));
    testing::Put32(header, static_cast<std::uint32_t>(value >> 32));
  }
  testing::Put32(header, 0);
  testing::Append(header, testing::Chunk("fmt ", Format{}.Body()));
  testing::Append(header, testing::ToBytes("data"));
  testing::Put32(header, 0xFFFFFFFFU);
  ASSERT_EQ(header.size(), 80U);
  testing::WriteFile(dir / "big.wav", header);
  std::filesystem::resize_file(dir / "big.wav", 80 + dataSize);
  {
    std::fstream file(dir / "big.wav", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(80);
    file.write(reinterpret_cast<const char*>(start.data()), 64);
    file.seekp(static_cast<std::streamoff>(80 + dataSize - 64));
    file.write(reinterpret_cast<const char*>(end.data()), 64);
  }
  const Bytes small = Pattern(400, 3);
  testing::WriteFile(dir / "small.wav", testing::CanonicalWave(Format{}, small));

  testing::WriteText(dir / "list.txt", dir / "big.wav");
  RunResult r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Warning: " + (dir / "out.wav") + " is larger than 4 GiB; written as RF64\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "out.wav"), 80 + dataSize);
  EXPECT_EQ(ReadAt(dir / "out.wav", 0, 144), ReadAt(dir / "big.wav", 0, 144));
  EXPECT_EQ(ReadAt(dir / "out.wav", 80 + dataSize - 64, 64), end);
  std::filesystem::remove(dir / "out.wav");

  testing::WriteText(dir / "list.txt", "t\n" + (dir / "big.wav") + "\n" + (dir / "small.wav") + "\n");
  r = RunPlaylist(dir / "list.txt", dir / "out.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Concatting file " + (dir / "small.wav") + ": ok.\n");
  const Bytes head = ReadAt(dir / "out.wav", 0, 80);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), testing::ToBytes("RF64"));
  EXPECT_EQ(le::Get64(head, 28), dataSize + small.size());
  EXPECT_EQ(std::filesystem::file_size(dir / "out.wav"), 80 + dataSize + small.size());
  EXPECT_EQ(ReadAt(dir / "out.wav", 80, 64), start);
  EXPECT_EQ(ReadAt(dir / "out.wav", 80 + dataSize, small.size()), small);
}

// --markers beyond 4 GiB of 8-bit mono: a wave that begins past the frames
// a cue point can count gets no marker, and a warning says so; the others
// keep theirs.
TEST(Big, MarkerBeyondACuePointIsLeftOut) {
  ScratchDir dir;
  const Format mono8{.tag = 1, .channels = 1, .rate = 8000, .bits = 8};
  SparseWave(dir / "a.wav", 0xFFFFFF00U, {}, mono8);
  SparseWave(dir / "b.wav", 0x200, {}, mono8);
  SparseWave(dir / "c.wav", 0x100, {}, mono8);
  testing::WriteText(dir / "list.txt",
                     "t\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n" + (dir / "c.wav") + "\n");
  std::ostringstream out, err;
  EXPECT_EQ(tandrel::Run({"tandrel", "--markers", dir / "list.txt", dir / "out.wav"}, out, err), 0);
  EXPECT_EQ(err.str(), "Warning: " + (dir / "out.wav") + " is larger than 4 GiB; written as RF64\nWarning: " +
                           (dir / "c.wav") + ": no marker: frame 4294967552 is beyond what a cue point can hold\n");
  const std::uint64_t dataSize = std::uint64_t{0xFFFFFF00U} + 0x200 + 0x100;
  const Chunks chunks = WalkChunks(dir / "out.wav");
  ASSERT_EQ(chunks.form, "RF64");
  // Two cue points, at the first frames of a and b.
  const Bytes cue = ReadAt(dir / "out.wav", chunks.dataOffset + dataSize, 12 + 2 * 24);
  ASSERT_EQ(cue.size(), 12U + 2 * 24);
  EXPECT_EQ(Bytes(cue.begin(), cue.begin() + 4), testing::ToBytes("cue "));
  EXPECT_EQ(le::Get32(cue, 4), 4U + 2 * 24);
  EXPECT_EQ(le::Get32(cue, 8), 2U);
  EXPECT_EQ(le::Get32(cue, 12 + 4), 0U);
  EXPECT_EQ(le::Get32(cue, 12 + 24 + 4), 0xFFFFFF00U);
}

#ifndef _WIN32
// A disk that fills up just when the output needs room for its RF64
// header: nothing is left behind and the old output stays. The tmpfs holds
// the samples and the header they had, not one page more.
TEST(Big, FullDiskWhileCrossingLeavesTheOldOutput) {
  ScratchDir dir;
  const std::uint32_t aSize = 0xFFFF0000U;
  // 44 + the data ends 6 bytes before a page boundary: the 36 bytes more
  // of the RF64 header need one more page.
  const std::uint32_t bSize = 0x30000U + 4096 - 44 - 6;
  const std::uint64_t pages = (44 + std::uint64_t{aSize} + bSize + 4095) / 4096;
  ASSERT_EQ((44 + std::uint64_t{aSize} + bSize) % 4096, 4090U);
  const testing::TmpfsDir small((pages + 1) * 4096);
  if (!small.mounted()) {
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs in CI: " << small.failure();
    GTEST_SKIP() << "cannot mount a tmpfs here (" << small.failure() << ")";
  }
  SparseWave(dir / "a.wav", aSize, {});
  SparseWave(dir / "b.wav", bSize, {});
  testing::WriteText(dir / "list.txt", "t\n" + (dir / "a.wav") + "\n" + (dir / "b.wav") + "\n");
  testing::WriteText(small / "out.wav", "old output");

  const RunResult r = RunPlaylist(dir / "list.txt", small / "out.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Can't write " + (small / "out.wav") + ": " + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(small.Listing(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(testing::ReadFile(small / "out.wav"), testing::ToBytes("old output"));
}
#endif

}  // namespace
}  // namespace tandrel
