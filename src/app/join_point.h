// Where the waves of a join begin in the output.
#pragma once

#include <cstdint>
#include <string>

namespace tandrel {

// One wave that joined: its path as the playlist writes it, and the sample
// frame of the output its samples begin at (the sample bytes joined before
// it over the block alignment, or over 1 when the alignment is 0).
struct JoinPoint {
  std::string path;
  std::uint64_t frame = 0;
};

}  // namespace tandrel
