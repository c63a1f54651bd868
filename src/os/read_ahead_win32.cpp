// Windows: no read-ahead. Its gain is on a cold cache, which cannot be
// measured under wine, where the Windows build is tested; the run reads
// every entry at its turn, as it always did.
#include "os/read_ahead.h"

namespace tandrel::os {

struct ReadAhead::State {};

ReadAhead::ReadAhead() : ReadAhead(Limits{}) {}

ReadAhead::ReadAhead(Limits) {}

ReadAhead::~ReadAhead() = default;

bool ReadAhead::Wanted() const { return false; }

void ReadAhead::Offer(const std::string&) {}

void ReadAhead::Reached(const std::string&) {}

void ReadAhead::Settle() {}

}  // namespace tandrel::os
