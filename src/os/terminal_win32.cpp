#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "os/terminal.h"

namespace tandrel::os {

// Only a console has a console mode: a file or a pipe has none.
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// A file on a disk, or a device that is no console (NUL), is not read as it
// comes; a console or a pipe is.
bool StandardOutputIsLive() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = ::GetFileType(out);
  if (type == FILE_TYPE_DISK) return false;
  DWORD mode = 0;
  return type != FILE_TYPE_CHAR || ::GetConsoleMode(out, &mode) != 0;
}

std::size_t StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace tandrel::os
