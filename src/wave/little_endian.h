// Little-endian integers and chunk ids in byte buffers, one byte at a time,
// whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wave/wave_format.h"

namespace tandrel::le {

// Reads the bytes at `at` and `at + 1`, low byte first, so bytes 0x34, 0x12 give 0x1234; the
// caller keeps both within the span.
inline std::uint16_t Get16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1])
                                                                               << 8);
}

// Shifts each byte into its place, so bytes 01 02 03 04 read as 0x04030201 on any host.
inline std::uint32_t Get32(std::span<const std::byte> bytes, std::size_t at) {
  return std::to_integer<std::uint32_t>(bytes[at]) | std::to_integer<std::uint32_t>(bytes[at + 1]) << 8 |
         std::to_integer<std::uint32_t>(bytes[at + 2]) << 16 | std::to_integer<std::uint32_t>(bytes[at + 3]) << 24;
}

inline std::uint64_t Get64(std::span<const std::byte> bytes, std::size_t at) {
  // The high half is widened to 64 bits before the shift by 32, which a 32-bit value could not
  // take.
  return std::uint64_t{Get32(bytes, at)} | std::uint64_t{Get32(bytes, at + 4)} << 32;
}

// The four bytes in file order, as characters, with no swap: ids are kept as written.
inline ChunkId GetId(std::span<const std::byte> bytes, std::size_t at) {
  return {static_cast<char>(bytes[at]), static_cast<char>(bytes[at + 1]), static_cast<char>(bytes[at + 2]),
          static_cast<char>(bytes[at + 3])};
}

// Appends rather than overwrites, so a header is built by calling these in field order.
inline void Put16(std::vector<std::byte>& out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

inline void Put32(std::vector<std::byte>& out, std::uint32_t value) {
  // Lowest byte first: 0x12345678 appends 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

inline void Put64(std::vector<std::byte>& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

inline void PutId(std::vector<std::byte>& out, const ChunkId& id) {
  for (char c : id) out.push_back(static_cast<std::byte>(c));
}

}  // namespace tandrel::le
