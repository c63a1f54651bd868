// What messages and side files write of what they quote: a path or a text
// taken from a playlist or a file, and a count of frames in seconds. Shared
// by the join's warnings and the run's messages, so that each is written
// one way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel {

// `text` as a message may print it: each control byte (below 0x20, and
// 0x7F) written as \xNN in lower-case hex, every other byte as it is, so a
// path without control bytes is quoted byte for byte and none can move the
// cursor, ring or clear a terminal.
std::string Printable(std::string_view text);

// `frames` frames at `rate` a second, in seconds, with the fewest digits
// that read back as the same double (enough to give the frame back); "0"
// for a rate of 0.
std::string SecondsText(std::uint64_t frames, std::uint32_t rate);

}  // namespace tandrel
