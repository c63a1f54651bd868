#include <unistd.h>

#include "os/terminal.h"

namespace tandrel::os {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace tandrel::os
