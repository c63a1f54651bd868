#include "wave/wave_layout.h"

#include <algorithm>
#include <stdexcept>

#include "wave/little_endian.h"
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
  // after an odd size, as after every chunk. Throws WaveError "Too many
  // markers for the format" for a body beyond a 32-bit size: only the
  // marker chunks can grow so large.
  template <class Body>
  void Chunk(const ChunkId& id, const Body& body) {
    Emitter counter;
    body(counter);
    const std::uint64_t size = counter.Size();
    if (size > kMaxChunkSize) throw WaveError("Too many markers for the format");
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

// The texts of a cue point, as the adtl list writes them: a join marker has
// its label only.
const std::string* LabelOf(const Marker& marker) { return &marker.label; }
const std::string* NoteOf(const Marker&) { return nullptr; }
const LabeledText* TextOf(const Marker&) { return nullptr; }
const std::string* LabelOf(const CuePoint& point) { return point.label ? &*point.label : nullptr; }
const std::string* NoteOf(const CuePoint& point) { return point.note ? &*point.note : nullptr; }
const LabeledText* TextOf(const CuePoint& point) { return point.text ? &*point.text : nullptr; }

// A text of the adtl list: the cue point's id, the text and its zero byte.
void EmitText(Emitter& out, const ChunkId& id, std::uint32_t cueId, const std::string& text) {
  out.Chunk(id, [&](Emitter& chunk) {
    chunk.U32(cueId);
    chunk.Text(text);
    chunk.Zeros(1);
  });
}

// The cue chunk and the LIST chunk of type adtl with each cue point's
// texts, for the points a cue point can hold, numbered from 1 in the order
// given. No list when no point has a text.
template <class Point>
void EmitMarkers(Emitter& out, std::span<const Point> points) {
  auto holds = [](const Point& point) { return CuePointHolds(point.frame); };
  const auto count = static_cast<std::uint64_t>(std::count_if(points.begin(), points.end(), holds));
  if (count == 0) return;
  // Each cue point: id, position, chunk id, chunk start, block start, offset.
  out.Chunk(kCue, [&](Emitter& cue) {
    cue.U32(static_cast<std::uint32_t>(count));
    std::uint32_t id = 0;
    for (const Point& point : points) {
      if (!holds(point)) continue;
      const auto frame = static_cast<std::uint32_t>(point.frame);
      cue.U32(++id);
      cue.U32(frame);
      cue.Id(kData);
      cue.U32(0);
      cue.U32(0);
      cue.U32(frame);
    }
  });
  const bool anyText = std::any_of(points.begin(), points.end(), [&](const Point& point) {
    return holds(point) && (LabelOf(point) != nullptr || NoteOf(point) != nullptr || TextOf(point) != nullptr);
  });
  if (!anyText) return;
  // Every label comes before any other text: libsndfile (and so the
  // editors built on it) stops reading the list at the first note or
  // labelled text.
  out.Chunk(kList, [&](Emitter& list) {
    list.Id(kAdtl);
    auto each = [&](const auto& emit) {
      std::uint32_t id = 0;
      for (const Point& point : points) {
        if (holds(point)) emit(point, ++id);
      }
    };
    each([&](const Point& point, std::uint32_t id) {
      if (const std::string* label = LabelOf(point)) EmitText(list, kLabel, id, *label);
    });
    each([&](const Point& point, std::uint32_t id) {
      if (const std::string* note = NoteOf(point)) EmitText(list, kNote, id, *note);
    });
    each([&](const Point& point, std::uint32_t id) {
      const LabeledText* text = TextOf(point);
      if (text == nullptr) return;
      list.Chunk(kLabeledText, [&](Emitter& ltxt) {
        ltxt.U32(id);
        ltxt.U32(text->sampleLength);
        ltxt.Id(text->purpose);
        ltxt.U16(text->country);
        ltxt.U16(text->language);
        ltxt.U16(text->dialect);
        ltxt.U16(text->codePage);
        if (!text->text.empty()) {
          ltxt.Text(text->text);
          ltxt.Zeros(1);
        }
      });
    });
  });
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
      const std::uint64_t frames = wave.nBlockAlign > 0 ? wave.dataSize / wave.nBlockAlign : 0;
      ds64.U64(outer);
      ds64.U64(wave.dataSize);
      ds64.U64(wave.factSize != NoFact ? wave.factSampleCount : frames);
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

WaveError ChangedDuringRun(const std::string& path) {
  return WaveError(Printable(path) + " was changed or removed during the run");
}

OutputLayout::OutputLayout(const WaveFile& wave, std::span<const Marker> markers) : wave_(wave) {
  Emitter trailer(&trailer_);
  // An odd-sized data chunk is followed by a pad byte, as after every chunk.
  if (wave.dataSize & 1U) trailer.Zeros(1);
  for (const Marker& marker : markers) {
    if (!CuePointHolds(marker.frame)) leftOut_.push_back(marker);
  }
  EmitMarkers(trailer, markers);
}

OutputLayout::OutputLayout(const WaveFile& wave, std::span<const CuePoint> cuePoints, const TakeMetadata& take)
    : wave_(wave), kept_(take.chunks) {
  Emitter trailer(&trailer_);
  if (wave.dataSize & 1U) trailer.Zeros(1);
  EmitMarkers(trailer, cuePoints);
}

std::uint64_t OutputLayout::HeaderSize(bool rf64) const {
  Emitter counter;
  EmitHeader(counter, wave_, kept_, rf64, 0, 0);
  return counter.Size();
}

std::uint64_t OutputLayout::OuterSize(std::uint64_t room) const {
  return room - 8 + wave_.dataSize + trailer_.size();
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
