// Whether a standard stream reaches a person.
#pragma once

namespace tandrel::os {

// Whether standard error is a terminal (a console on Windows). Throws
// nothing; anything that cannot be examined counts as no terminal.
bool StandardErrorIsTerminal();

}  // namespace tandrel::os
