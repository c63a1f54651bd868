#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "os/terminal.h"

namespace tandrel::os {

// Only a console has a console mode: a file or a pipe has none.
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace tandrel::os
