#include "wave/wave_layout.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "wave/little_endian.h"
#include "wave/sample_frames.h"
#include "wave/message_text.h"
#include "wave/wave_format.h"

namespace tandrel {

namespace {

using namespace format;

constexpr std::uint64_t kChunkHeaderSize = 8;

// Emits the fields of chunks: appends their bytes to a buffer or, without
// one, only counts them. Sizes are counted by the same code that writes the
// bytes, so the two cannot drift apart.
class Emitter {
 public:
  // Appends to `out`; counts only when it is null.
  explicit Emitter(std::vector<std::byte>* out = nullptr) : out_(out) {}

  std::uint64_t Size() const { return size_; }

  void Id(const ChunkId& id) {
    if (out_ != nullptr) le::PutId(*out_, id);
    size_ += 4;
  }
  void U16(std::uint16_t value) {
    if (out_ != nullptr) le::Put16(*out_, value);
    size_ += 2;
  }
  void U32(std::uint32_t value) {
    if (out_ != nullptr) le::Put32(*out_, value);
    size_ += 4;
  }
  void U64(std::uint64_t value) {
    if (out_ != nullptr) le::Put64(*out_, value);
    size_ += 8;
  }
  void Bytes(std::span<const std::byte> bytes) {
    if (out_ != nullptr) out_->insert(out_->end(), bytes.begin(), bytes.end());
    size_ += bytes.size();
  }
  void Text(const std::string& text) { Bytes(std::as_bytes(std::span(text))); }
  void Zeros(std::uint64_t count) {
    if (out_ != nullptr) out_->resize(out_->size() + static_cast<std::size_t>(count));
    size_ += count;
  }

  // A chunk: `id`, the size of what `body` emits, the body, and a pad byte
  // after an odd size, as after every chunk. No chunk written comes near a
  // 32-bit size: the kept chunks and the cue list are held in memory, and
  // bounded far below it.
  template <class Body>
  void Chunk(const ChunkId& id, const Body& body) {
    Emitter counter;
    body(counter);
    const std::uint64_t size = counter.Size();
    if (size > kMaxChunkSize) throw std::logic_error("a chunk beyond what a 32-bit size holds");
    if (out_ == nullptr) {
      size_ += kChunkHeaderSize + size + (size & 1U);
      return;
    }
    Id(id);
    U32(static_cast<std::uint32_t>(size));
    body(*this);
    if (size & 1U) Zeros(1);
  }

 private:
  std::vector<std::byte>* out_;
  std::uint64_t size_ = 0;
};

// A text of the adtl list: the cue point's id, the text and its zero byte.
void EmitText(Emitter& out, const ChunkId& id, std::uint32_t cueId, const std::string& text) {
  out.Chunk(id, [&](Emitter& chunk) {
    chunk.U32(cueId);
    chunk.Text(text);
    chunk.Zeros(1);
  });
}

// What the cue point `point` numbered `id` adds to the cue list: its cue
// entry, and its label, note and labelled text where it has them.
struct PointEmitters {
  Emitter& entry;
  Emitter& label;
  Emitter& note;
  Emitter& text;
};

void EmitPoint(const PointEmitters& out, const CuePoint& point, std::uint32_t id) {
  // Id, position, chunk id, chunk start, block start, sample offset.
  const auto frame = static_cast<std::uint32_t>(point.frame);
  out.entry.U32(id);
  out.entry.U32(frame);
  out.entry.Id(kData);
  out.entry.U32(0);
  out.entry.U32(0);
  out.entry.U32(frame);
  if (point.label) EmitText(out.label, kLabel, id, *point.label);
  if (point.note) EmitText(out.note, kNote, id, *point.note);
  if (point.text) {
    const LabeledText& text = *point.text;
    out.text.Chunk(kLabeledText, [&](Emitter& ltxt) {
      ltxt.U32(id);
      ltxt.U32(text.sampleLength);
      ltxt.Id(text.purpose);
      ltxt.U16(text.country);
      ltxt.U16(text.language);
      ltxt.U16(text.dialect);
      ltxt.U16(text.codePage);
      if (!text.text.empty()) {
        ltxt.Text(text.text);
        ltxt.Zeros(1);
      }
    });
  }
}

// The cue chunk and the LIST chunk of type adtl of `cues`. No list when no
// point has a text.
void EmitMarkers(Emitter& out, const CueList& cues) {
  if (cues.Count() == 0) return;
  out.Chunk(kCue, [&](Emitter& cue) {
    cue.U32(cues.Count());
    cue.Bytes(cues.Entries());
  });
  if (cues.Labels().empty() && cues.Notes().empty() && cues.Texts().empty()) return;
  out.Chunk(kList, [&](Emitter& list) {
    list.Id(kAdtl);
    list.Bytes(cues.Labels());
    list.Bytes(cues.Notes());
    list.Bytes(cues.Texts());
  });
}

// The ds64 chunk's sample count: the fact chunk's where the wave keeps one,
// else the frames its samples decode to, as the markers count them (a
// block of ADPCM or GSM is many frames); 0, which readers take as "count
// the samples yourselves", where the format does not tell.
std::uint64_t SampleCount(const WaveFile& wave) {
  if (wave.factSize != NoFact) return wave.factSampleCount;
  return FramesIn(wave, wave.dataSize).value_or(0);
}

// The header of `wave`, in the plain or the RF64 form, with an outer size of
// `outer` and, when `junk` is not 0, a JUNK chunk of `junk` bytes in all
// before the data chunk's header.
void EmitHeader(Emitter& out, const WaveFile& wave, std::span<const KeptChunk> kept, bool rf64, std::uint64_t outer,
                std::uint64_t junk) {
  if (rf64) {
    // Always RF64, even for a wave read as BW64: sox and libsndfile open
    // RF64 but not BW64.
    out.Id(kRf64);
    out.U32(static_cast<std::uint32_t>(kMaxChunkSize));
    out.Id(wave.waveId);
    out.Chunk(kDs64, [&](Emitter& ds64) {
      ds64.U64(outer);
      ds64.U64(wave.dataSize);
      ds64.U64(SampleCount(wave));
      ds64.U32(0);  // no table
    });
  } else {
    out.Id(kRiff);
    out.U32(static_cast<std::uint32_t>(outer));
    out.Id(wave.waveId);
  }
  // Written sizes always match what follows them, whatever the input's
  // chunks claimed.
  out.Chunk(wave.fmtId, [&](Emitter& format) {
    format.U16(wave.wFormatTag);
    format.U16(wave.nChannels);
    format.U32(wave.nSamplesPerSec);
    format.U32(wave.nAvgBytesPerSec);
    format.U16(wave.nBlockAlign);
    format.U16(wave.wBitsPerSample);
    if (HasExtraFormatBytes(wave.wFormatTag)) {
      format.U16(wave.cbSize);
      format.Bytes(wave.extraBytes);
    }
  });
  if (wave.factSize != NoFact) {
    out.Chunk(kFact, [&](Emitter& fact) {
      // A count beyond 32 bits is the ds64 chunk's to tell; 0xFFFFFFFF says so.
      fact.U32(static_cast<std::uint32_t>(std::min(wave.factSampleCount, kMaxChunkSize)));
    });
  }
  for (const KeptChunk& chunk : kept) {
    out.Chunk(chunk.id, [&](Emitter& body) { body.Bytes(chunk.body); });
  }
  if (junk > 0) {
    out.Id(kJunk);
    out.U32(static_cast<std::uint32_t>(junk - kChunkHeaderSize));
    out.Zeros(junk - kChunkHeaderSize);
  }
  out.Id(wave.dataId);
  out.U32(rf64 ? static_cast<std::uint32_t>(kMaxChunkSize) : static_cast<std::uint32_t>(wave.dataSize));
}

}  // namespace

bool CuePointHolds(std::uint64_t frame) { return frame <= kMaxChunkSize; }

CueList::Held CueList::Hold(CuePoint&& point) {
  if (!CuePointHolds(point.frame)) return Held::kBeyondCuePoint;
  if (full_) return Held::kFull;
  const std::uint32_t id = count_ + 1;
  Emitter counter;
  EmitPoint({counter, counter, counter, counter}, point, id);
  if (counter.Size() > kMostBytes - Bytes()) {
    full_ = true;
    return Held::kFull;
  }
  // Each append either completes or leaves its vector as it was, so a
  // failure leaves no half point behind.
  const std::size_t sizes[] = {entries_.size(), labels_.size(), notes_.size(), texts_.size()};
  try {
    Emitter entry(&entries_), label(&labels_), note(&notes_), text(&texts_);
    EmitPoint({entry, label, note, text}, point, id);
  } catch (...) {
    entries_.resize(sizes[0]);
    labels_.resize(sizes[1]);
    notes_.resize(sizes[2]);
    texts_.resize(sizes[3]);
    throw;
  }
  count_ = id;
  return Held::kYes;
}

WaveError ChangedDuringRun(const std::string& path) {
  return WaveError(Printable(path) + " was changed or removed during the run");
}

OutputLayout::OutputLayout(const WaveFile& wave) : wave_(wave) {
  // An odd-sized data chunk is followed by a pad byte, as after every chunk.
  if (wave.dataSize & 1U) pad_.push_back(std::byte{0});
  trailerSize_ = pad_.size();
}

OutputLayout::OutputLayout(const WaveFile& wave, const CueList& cues, std::span<const KeptChunk> kept)
    : OutputLayout(wave) {
  kept_ = kept;
  // A data chunk of size 0 is "to the end of the file" to some readers
  // (ffmpeg): after it they would take the marker chunks for samples.
  if (wave.dataSize == 0 || cues.Count() == 0) return;
  cues_ = &cues;
  Emitter counter;
  EmitMarkers(counter, cues);
  trailerSize_ += counter.Size();
  // The chunks' headers; their bodies stay in the list. Every piece is of
  // even size, so no pad byte follows them.
  Emitter cueHeader(&cueHeader_);
  cueHeader.Id(kCue);
  cueHeader.U32(static_cast<std::uint32_t>(4 + cues.Entries().size()));
  cueHeader.U32(cues.Count());
  const std::uint64_t texts = cues.Labels().size() + cues.Notes().size() + cues.Texts().size();
  if (texts > 0) {
    Emitter listHeader(&listHeader_);
    listHeader.Id(kList);
    listHeader.U32(static_cast<std::uint32_t>(4 + texts));
    listHeader.Id(kAdtl);
  }
  // The pieces are the bytes EmitMarkers counts.
  std::uint64_t pieces = 0;
  for (const std::span<const std::byte> piece : TrailerPieces()) pieces += piece.size();
  if (pieces != trailerSize_) throw std::logic_error("the trailer's pieces do not add up to its size");
}

std::vector<std::span<const std::byte>> OutputLayout::TrailerPieces() const {
  std::vector<std::span<const std::byte>> pieces = {pad_};
  if (cues_ == nullptr) return pieces;
  for (const std::span<const std::byte> piece :
       {std::span<const std::byte>(cueHeader_), cues_->Entries(), std::span<const std::byte>(listHeader_),
        cues_->Labels(), cues_->Notes(), cues_->Texts()}) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

std::vector<std::byte> OutputLayout::Trailer() const {
  std::vector<std::byte> whole;
  for (const std::span<const std::byte> piece : TrailerPieces()) whole.insert(whole.end(), piece.begin(), piece.end());
  return whole;
}

std::uint64_t OutputLayout::HeaderSize(bool rf64) const {
  Emitter counter;
  EmitHeader(counter, wave_, kept_, rf64, 0, 0);
  return counter.Size();
}

std::uint64_t OutputLayout::OuterSize(std::uint64_t room) const {
  return room - 8 + wave_.dataSize + trailerSize_;
}

bool OutputLayout::NeedsRf64(std::uint64_t room) const {
  // A fact chunk's count beyond 32 bits has only the ds64 chunk to hold it.
  const bool longCount = wave_.factSize != NoFact && wave_.factSampleCount > kMaxChunkSize;
  return wave_.dataSize > kMaxChunkSize || OuterSize(room) > kMaxChunkSize || longCount;
}

bool OutputLayout::Fits(std::uint64_t room) const {
  const std::uint64_t need = HeaderSize(NeedsRf64(room));
  return room == need || room >= need + kChunkHeaderSize;
}

std::uint64_t OutputLayout::MinimalRoom() const {
  const std::uint64_t plain = HeaderSize(false);
  return NeedsRf64(plain) ? HeaderSize(true) : plain;
}

std::optional<std::uint64_t> OutputLayout::RoomFor(std::uint64_t room, std::uint64_t unit) const {
  std::uint64_t grown = room;
  // Growing can make the output RF64, whose header is larger: at most a few
  // rounds, since it never turns back.
  while (!Fits(grown)) {
    const std::uint64_t need = HeaderSize(NeedsRf64(grown));
    std::uint64_t add = grown < need ? need - grown : need + kChunkHeaderSize - grown;
    if (unit > 0) add = (add + unit - 1) / unit * unit;
    grown += add;
  }
  // Room beyond what the header needs must not take an output that fits
  // the plain layout past its limit.
  if (unit > 0 && NeedsRf64(grown) && !NeedsRf64(*RoomFor(room, 0))) return std::nullopt;
  return grown;
}

std::vector<std::byte> OutputLayout::Header(std::uint64_t room) const {
  if (!Fits(room)) throw std::logic_error("header room of " + std::to_string(room) + " bytes does not fit");
  const bool rf64 = NeedsRf64(room);
  std::vector<std::byte> out;
  out.reserve(static_cast<std::size_t>(room));
  Emitter emitter(&out);
  EmitHeader(emitter, wave_, kept_, rf64, OuterSize(room), room - HeaderSize(rf64));
  return out;
}

}  // namespace tandrel
