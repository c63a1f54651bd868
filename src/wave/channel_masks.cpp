/*
 * Matches a mask against the default layouts writers use.
 */
#include "wave/channel_masks.h"

#include <algorithm>

namespace tandrel {

bool IsConventionalMask(std::uint16_t channels, std::uint32_t mask) {
  if (mask == 0) return true;
  // Two channels need 0x3; past kSpeakerPositions the first-N test is skipped.
  if (channels <= kSpeakerPositions && mask == (std::uint32_t{1} << channels) - 1) return true;
  return std::any_of(kProducerMasks.begin(), kProducerMasks.end(),
                     [&](const ProducerMask& seen) { return seen.channels == channels && seen.mask == mask; });
}

}  // namespace tandrel
