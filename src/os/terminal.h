// Whether a standard stream reaches a person.
#pragma once

#include <cstddef>

namespace tandrel::os {

// Whether standard error is a terminal (a console on Windows). Throws
// nothing; anything that cannot be examined counts as no terminal.
bool StandardErrorIsTerminal();

// Whether what is written to standard output may be read as it comes: a
// terminal (a console), a pipe, a socket, or anything that cannot be
// examined. A file, or a device that is no terminal (the null device), is
// not: no one reads it line by line. Throws nothing.
bool StandardOutputIsLive();

// The columns of the terminal (console) standard error shows on; 0 when it
// is none or does not tell.
std::size_t StandardErrorColumns();

}  // namespace tandrel::os
