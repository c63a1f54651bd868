// Which waves may join: the refusals and their texts, and the layouts that
// describe the same samples however they are written.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "test_support.h"
#include "wave/wave_file.h"

namespace tandrel {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::Format;
using testing::Pattern;
using testing::PrintTo;
using testing::RiffWave;

WaveFile Record(const Bytes& file, const std::string& name) {
  // The file's bytes are read through a MemorySource, so no file on disk is involved.
  MemorySource source(file);
  return WaveFile(source, name);
}

WaveFile Pcm(std::size_t bytes, const std::string& name, Format format = {}) {
  // The samples are always Pattern(bytes, 1), so two files differ only in their format and length.
  return Record(testing::CanonicalWave(format, Pattern(bytes, 1)), name);
}

struct RefusalCase {
  const char* name;
  Format other;
  const char* message;
};

class JoinRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each case must refuse in both orders with the same text. That makes the check symmetric and
// shows which field it reports first when several differ.
TEST_P(JoinRefusal, NamesTheFirstDifference) {
  const RefusalCase& c = GetParam();
  // Bits of 4 give a derived block alignment of 2 channels × 1 byte = 2, and the four extra bytes
  // make cbSize 4.
  const Format base{.tag = 2, .channels = 2, .rate = 44100, .bits = 4, .extra = Pattern(4, 1)};
  const WaveFile first = Pcm(64, "first.wav", base);
  const WaveFile second = Pcm(64, "second.wav", c.other);
  // Both orders are tried, and a return from CheckJoinable without a throw counts as a failure
  // naming the second file.
  for (const auto& [joined, entry] : {std::pair(&first, &second), std::pair(&second, &first)}) {
    try {
      CheckJoinable(*joined, *entry);
      ADD_FAILURE() << entry->fileName << " joined";
    } catch (const WaveError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

Format With(void (*change)(Format&)) {
  // The same base as the test, so a case's changes are its only differences from the first file.
  Format f{.tag = 2, .channels = 2, .rate = 44100, .bits = 4, .extra = Pattern(4, 1)};
  change(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(Mismatch, JoinRefusal,
                         ::testing::Values(RefusalCase{"FormatTag", With([](Format& f) {
                                                         f.tag = 1;
                                                         // Both the tag and the extra bytes differ here, and
                                                         // the expected text names the tag.
                                                         f.extra.reset();
                                                       }),
                                                       "Can't concatenate waves with different format tags"},
                                           RefusalCase{"TagBeforeChannels", With([](Format& f) {
                                                         f.tag = 3;
                                                         f.channels = 1;
                                                       }),
                                                       "Can't concatenate waves with different format tags"},
                                           RefusalCase{"Channels", With([](Format& f) {
                                                         f.channels = 1;
                                                         f.rate = 22050;
                                                       }),
                                                       "Can't concatenate waves with different channel counts"},
                                           RefusalCase{"SampleRate", With([](Format& f) { f.rate = 48000; }),
                                                       "Can't concatenate waves with different sample rates"},
                                           RefusalCase{"SampleSize", With([](Format& f) { f.bits = 3; }),
                                                       "Can't concatenate waves with different sample sizes"},
                                           RefusalCase{"BlockAlign", With([](Format& f) { f.blockAlign = 4; }),
                                                       "Can't concatenate waves with different block alignments"},
                                           RefusalCase{"ExtraBytes", With([](Format& f) { f.extra = Pattern(4, 2); }),
                                                       "Can't concatenate waves with different format details"},
                                           RefusalCase{"CbSize", With([](Format& f) { f.extra = Pattern(6, 1); }),
                                                       "Can't concatenate waves with different format details"}),
                         testing::CaseName());

Format Extensible(std::uint16_t channels, std::uint16_t bits, std::uint16_t validBits, std::uint32_t mask,
                  std::uint32_t subFormat = 1) {
  // Extensible extra bytes are 2 + 4 + 4 + 12 = 22, with the standard GUID tail unless one is
  // given.
  return Format{.tag = 0xFFFE, .channels = channels, .rate = 48000, .bits = bits,
                .extra = testing::ExtensibleExtra(validBits, mask, subFormat)};
}

Format Plain(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
  // No extra bytes, so the format body is the plain 16 bytes.
  return Format{.tag = tag, .channels = channels, .rate = 48000, .bits = bits};
}

// Which pairs of format chunks describe the same samples, and so join
// whichever comes first; every other pair keeps the refusal it had before
// such pairs joined.
struct LayoutCase {
  const char* name;
  Format a;
  Format b;
  const char* refusal;  // nullptr: the pair joins
};

std::vector<LayoutCase> LayoutCases() {
  const char* tags = "Can't concatenate waves with different format tags";
  const char* details = "Can't concatenate waves with different format details";
  const char* masks = "Can't concatenate waves with different channel masks";
  Format float18 = Plain(3, 2, 32);
  // An empty `extra` writes cbSize 0, an 18-byte float format body, which joins its extensible
  // form.
  float18.extra = Bytes{};
  Format floatWithExtra = Plain(3, 2, 32);
  // cbSize 2 with two zero bytes is refused against the extensible form, unlike float18.
  floatWithExtra.extra = Bytes(2);
  // Some writers pad the extension past its 22 bytes: zero bytes say
  // nothing more; other bytes might.
  auto padded = [](Format format, std::size_t size, std::byte fill = std::byte{0}) {
    // Only called on formats whose `extra` is set, and `format` is a copy, so the original is
    // unchanged.
    format.extra->resize(size, fill);
    return format;
  };
  // Two nonzero bytes past the 22 are refused with the format-tags text, whereas zero padding to
  // 25 or 26 joins.
  const Format longerExtensible = padded(Extensible(2, 24, 24, 3), 24, std::byte{1});
  Format wideContainer = Extensible(2, 24, 24, 3);
  // An alignment of 8 against the derived 2 × 3 = 6 bytes.
  wideContainer.blockAlign = 8;
  Format otherRate = Extensible(2, 24, 24, 3);
  // 44100 against the 48000 that Plain gives.
  otherRate.rate = 44100;
  Format ambisonic = Extensible(4, 16, 16, 0);
  // A GUID tail other than the standard one, which the table expects to be refused as a different
  // tag.
  ambisonic.extra = testing::ExtensibleExtra(16, 0, 1, {0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00});
  return {
      {"Pcm24Stereo", Plain(1, 2, 24), Extensible(2, 24, 24, 0x3), nullptr},
      {"Pcm16Stereo", Plain(1, 2, 16), Extensible(2, 16, 16, 0x3), nullptr},
      {"ValidBitsZero", Plain(1, 2, 24), Extensible(2, 24, 0, 0x3), nullptr},
      {"NoChannelMask", Plain(1, 2, 24), Extensible(2, 24, 24, 0), nullptr},
      {"MonoFrontLeft", Plain(1, 1, 16), Extensible(1, 16, 16, 0x1), nullptr},
      {"MonoFrontCentre", Plain(1, 1, 16), Extensible(1, 16, 16, 0x4), nullptr},
      {"SixChannels", Plain(1, 6, 16), Extensible(6, 16, 16, 0x3F), nullptr},
      {"Float", Plain(3, 2, 32), Extensible(2, 32, 32, 0x3, 3), nullptr},
      {"FloatWithCbSizeZero", float18, Extensible(2, 32, 32, 0x3, 3), nullptr},
      {"TwoExtensiblesMaskAndNone", Extensible(2, 24, 24, 0x3), Extensible(2, 24, 0, 0), nullptr},
      {"ValidBitsBelowSampleSize", Plain(1, 2, 24), Extensible(2, 24, 20, 0x3), tags},
      // What sox, ffmpeg and libsndfile write by default (see channel_masks.h).
      {"QuadSox", Plain(1, 4, 16), Extensible(4, 16, 16, 0x33), nullptr},
      {"QuadFfmpeg", Plain(1, 4, 16), Extensible(4, 16, 16, 0x107), nullptr},
      {"FivePointOneSide", Plain(1, 6, 24), Extensible(6, 24, 24, 0x60F), nullptr},
      {"SevenPointOne", Plain(3, 8, 32), Extensible(8, 32, 32, 0x63F, 3), nullptr},
      {"EightFirstPositions", Plain(1, 8, 16), Extensible(8, 16, 16, 0xFF), nullptr},
      {"UnconventionalMask", Plain(1, 2, 16), Extensible(2, 16, 16, 0x6), masks},
      {"MonoFrontRight", Plain(1, 1, 16), Extensible(1, 16, 16, 0x2), masks},
      {"MaskOfMoreChannels", Plain(1, 2, 16), Extensible(2, 16, 16, 0x7), masks},
      {"QuadMaskOfSixChannels", Plain(1, 4, 16), Extensible(4, 16, 16, 0x3F), masks},
      {"MaskAndValidBits", Plain(1, 2, 24), Extensible(2, 24, 20, 0x6), tags},
      {"PcmSubFormatAgainstFloat", Plain(3, 2, 32), Extensible(2, 32, 32, 0x3, 1), tags},
      {"FloatSubFormatAgainstPcm", Plain(1, 2, 32), Extensible(2, 32, 32, 0x3, 3), tags},
      {"OtherSubFormat", Plain(1, 2, 16), Extensible(2, 16, 16, 0x3, 2), tags},
      {"OtherGuidTail", Plain(1, 4, 16), ambisonic, tags},
      {"ExtraBytesBeyondTheFields", Plain(1, 2, 24), longerExtensible, tags},
      {"ExtensionPaddedTo25", Plain(1, 2, 24), padded(Extensible(2, 24, 24, 3), 25), nullptr},
      {"ExtensionPaddedTo26", Plain(1, 2, 24), padded(Extensible(2, 24, 24, 3), 26), nullptr},
      {"FloatExtensionPadded", Plain(3, 2, 32), padded(Extensible(2, 32, 0, 3, 3), 26), nullptr},
      {"PaddedAndNot", Extensible(2, 24, 24, 3), padded(Extensible(2, 24, 0, 0), 26), nullptr},
      {"PaddedSameUnconventionalMask", Extensible(2, 16, 16, 0x6), padded(Extensible(2, 16, 16, 0x6), 26), nullptr},
      {"PaddedOtherUnconventionalMask", Extensible(2, 16, 16, 0x6), padded(Extensible(2, 16, 16, 0x5), 26), masks},
      {"PaddedUnconventionalMaskAgainstPlain", Plain(1, 2, 16), padded(Extensible(2, 16, 16, 0x6), 25), masks},
      {"FloatWithExtraBytes", floatWithExtra, Extensible(2, 32, 32, 0x3, 3), tags},
      {"ChannelCountsDiffer", Plain(1, 2, 16), Extensible(6, 16, 16, 0x3F), tags},
      {"SampleRatesDiffer", Plain(1, 2, 24), otherRate, tags},
      {"BlockAlignmentsDiffer", Plain(1, 2, 24), wideContainer, tags},
      {"TwoExtensiblesUnconventionalMask", Extensible(2, 16, 16, 0x3), Extensible(2, 16, 16, 0x6), masks},
      {"TwoExtensiblesSameUnconventionalMask", Extensible(2, 16, 16, 0x6), Extensible(2, 16, 16, 0x6), nullptr},
      {"TwoExtensiblesSubFormats", Extensible(2, 32, 32, 0x3, 1), Extensible(2, 32, 32, 0x3, 3), details},
      {"TwoExtensiblesChannelCounts", Extensible(2, 16, 16, 0x3), Extensible(6, 16, 16, 0x3F),
       "Can't concatenate waves with different channel counts"},
  };
}

class JoinLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JoinLayout, JoinsTheSameSamplesWhicheverWayWritten) {
  const LayoutCase& c = GetParam();
  // The two files have different sample lengths, 96 and 48 bytes, so the outcome rests on the
  // formats alone.
  const WaveFile a = Pcm(96, "a.wav", c.a);
  const WaveFile b = Pcm(48, "b.wav", c.b);
  // Each pair is checked in both orders under a trace naming the order, and both orders must give
  // the same outcome.
  for (const auto& [first, second] : {std::pair(&a, &b), std::pair(&b, &a)}) {
    SCOPED_TRACE(first->fileName + " then " + second->fileName);
    try {
      CheckJoinable(*first, *second);
      EXPECT_EQ(c.refusal, nullptr) << "joined";
    } catch (const WaveError& e) {
      // A refusal where the case expects a join stops the test here, and the message shows the
      // text it got.
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

// The cases are built once, when the suite is set up, and each test is named after its case's
// `name`.
INSTANTIATE_TEST_SUITE_P(Equivalent, JoinLayout, ::testing::ValuesIn(LayoutCases()), testing::CaseName());

}  // namespace
}  // namespace tandrel
