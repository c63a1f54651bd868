// The constants of the wave format that reading and writing share: chunk
// ids, the fixed sizes of the chunks Tandrel reads and writes, and which
// format tags carry extra format bytes. Needs nothing above it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tandrel {

// A chunk identifier: four raw bytes, kept as read.
using ChunkId = std::array<char, 4>;

constexpr ChunkId MakeChunkId(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }

// The value of WaveFile::factSize when the wave has no fact chunk.
inline constexpr std::uint32_t NoFact = 0xFFFFFFFF;

}  // namespace tandrel

namespace tandrel::format {

inline constexpr ChunkId kRiff = MakeChunkId("RIFF");
inline constexpr ChunkId kRf64 = MakeChunkId("RF64");
inline constexpr ChunkId kBw64 = MakeChunkId("BW64");
inline constexpr ChunkId kWave = MakeChunkId("WAVE");
inline constexpr ChunkId kDs64 = MakeChunkId("ds64");
inline constexpr ChunkId kFormat = MakeChunkId("fmt ");
inline constexpr ChunkId kFact = MakeChunkId("fact");
inline constexpr ChunkId kData = MakeChunkId("data");
inline constexpr ChunkId kJunk = MakeChunkId("JUNK");
inline constexpr ChunkId kCue = MakeChunkId("cue ");
inline constexpr ChunkId kList = MakeChunkId("LIST");
inline constexpr ChunkId kAdtl = MakeChunkId("adtl");
inline constexpr ChunkId kLabel = MakeChunkId("labl");
inline constexpr ChunkId kNote = MakeChunkId("note");
inline constexpr ChunkId kLabeledText = MakeChunkId("ltxt");
inline constexpr ChunkId kInfo = MakeChunkId("INFO");
inline constexpr ChunkId kName = MakeChunkId("INAM");
inline constexpr ChunkId kBext = MakeChunkId("bext");
inline constexpr ChunkId kIxml = MakeChunkId("iXML");

// The largest value a 32-bit size holds. In an RF64 or BW64 file, a size
// of this value stands for the one its ds64 chunk holds.
inline constexpr std::uint64_t kMaxChunkSize = 0xFFFFFFFF;

// The ds64 chunk's fields before its table: 64-bit outer size, data size
// and sample count, and the table's length.
inline constexpr std::uint32_t kDs64FieldsSize = 28;

// The format fields every format chunk has, and with cbSize.
inline constexpr std::uint32_t kFormatGroupSize = 16;
inline constexpr std::uint32_t kFormatWithCbSize = 18;

// A cue point: id, position, chunk id, chunk start, block start, sample
// offset.
inline constexpr std::uint32_t kCuePointSize = 24;
// The fields of a labelled text (ltxt) before its text: cue point id,
// sample length, purpose, country, language, dialect, code page.
inline constexpr std::uint32_t kLabeledTextFieldsSize = 20;

// The broadcast audio extension (bext, EBU Tech 3285): where its fields
// lie, and the value that says a loudness field was not measured.
namespace bext {
inline constexpr std::size_t kTimeReferenceAt = 338;
inline constexpr std::size_t kVersionAt = 346;
inline constexpr std::size_t kLoudnessAt = 412;
inline constexpr std::size_t kLoudnessFields = 5;
inline constexpr std::size_t kCodingHistoryAt = 602;
inline constexpr std::uint16_t kLoudnessNotGiven = 0x7FFF;
inline constexpr std::uint16_t kLoudnessVersion = 2;
}  // namespace bext

// The most bytes of one input chunk that a join holds in memory: the
// metadata a take keeps and the cue points of each wave. Recorders write a
// few kilobytes; a larger chunk is no take's identity.
inline constexpr std::uint64_t kMostKeptChunkSize = std::uint64_t{16} << 20;

// Format tags Tandrel tells apart.
inline constexpr std::uint16_t kPcm = 1;
inline constexpr std::uint16_t kMsAdpcm = 2;
inline constexpr std::uint16_t kFloat = 3;
inline constexpr std::uint16_t kALaw = 6;
inline constexpr std::uint16_t kMuLaw = 7;
inline constexpr std::uint16_t kImaAdpcm = 0x11;
inline constexpr std::uint16_t kGsm610 = 0x31;
inline constexpr std::uint16_t kExtensible = 0xFFFE;

// The extra format bytes WAVE_FORMAT_EXTENSIBLE defines: valid bits,
// channel mask and sub-format GUID.
inline constexpr std::size_t kExtensibleSize = 22;

// Whether a format chunk of this tag carries cbSize and the extra bytes it
// counts: every tag but PCM's. Reading keeps them and writing writes them
// back by this one rule, so a wave Tandrel writes joins the waves it came
// from.
constexpr bool HasExtraFormatBytes(std::uint16_t tag) { return tag != kPcm; }

}  // namespace tandrel::format
