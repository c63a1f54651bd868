// Channel masks: the speaker layouts that WAVE_FORMAT_EXTENSIBLE writers put
// in their files when nobody asked them for one.
#pragma once

#include <array>
#include <cstdint>

namespace tandrel {

// A channel mask that a common writer puts in a file of `channels` channels
// by default, and who was seen writing it. Seen: sox 14.4.2, ffmpeg 5.1 and
// libsndfile 1.2.0 (sndfile-convert to .wavex and .rf64), each writing
// 16-bit and 24-bit PCM and 32-bit float of 1 to 8 channels from input with
// no layout of its own; ffmpeg writing what it decoded from Vorbis and AC-3
// streams that it had made from such input; and mplayer's 7-channel default.
//
// The table leaves out what every channel count allows: no mask (sox and
// libsndfile for 3, 5 and 7 channels, ffmpeg from AAC for 7) and the first N
// speaker positions (everyone for 2 and 6, libsndfile for 8, ffmpeg from
// Vorbis for 3).
struct ProducerMask {
  std::uint16_t channels;
  std::uint32_t mask;
  const char* writers;
};

// Speaker bits, lowest first: FL FR FC LFE BL BR FLC FRC BC SL SR.
inline constexpr std::array<ProducerMask, 11> kProducerMasks = {{
    {1, 0x004, "sox (24-bit), ffmpeg (24-bit, float), libsndfile"},  // FC
    {3, 0x00B, "ffmpeg"},                                            // FL FR LFE
    {4, 0x033, "sox, libsndfile, ffmpeg from Vorbis"},               // FL FR BL BR
    {4, 0x107, "ffmpeg"},                                            // FL FR FC BC
    {4, 0x603, "ffmpeg from AC-3"},                                  // FL FR SL SR
    {5, 0x037, "ffmpeg"},                                            // FL FR FC BL BR
    {5, 0x607, "ffmpeg from AC-3"},                                  // FL FR FC SL SR
    {6, 0x60F, "ffmpeg from AC-3"},                                  // FL FR FC LFE SL SR
    {7, 0x70F, "ffmpeg"},                                            // FL FR FC LFE BC SL SR
    {7, 0x727, "mplayer"},                                           // FL FR FC BR BC SL SR
    {8, 0x63F, "sox, ffmpeg"},                                       // FL FR FC LFE BL BR SL SR
}};

// The speaker positions a channel mask can name; its higher bits name none.
inline constexpr unsigned kSpeakerPositions = 18;

// Whether `mask` is a speaker layout that common producers write by default for `channels` channels (0, the first N
// positions, and the measured ones). The first N positions are a layout only while there are N positions.
bool IsConventionalMask(std::uint16_t channels, std::uint32_t mask);

}  // namespace tandrel
