// Whether a standard stream reaches a person.
#pragma once

#include <cstddef>

namespace tandrel::os {

// Whether standard error is a terminal (a console on Windows). Throws
// nothing; anything that cannot be examined counts as no terminal.
bool StandardErrorIsTerminal();

// The columns of the terminal (console) standard error shows on; 0 when it
// is none or does not tell.
std::size_t StandardErrorColumns();

}  // namespace tandrel::os
