/*
 * Answers terminal.h through isatty, fstat and the TIOCGWINSZ ioctl.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/terminal.h"

namespace tandrel::os {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsLive() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return true;
  if (S_ISREG(st.st_mode)) return false;
  // A character device is live only as a terminal, so the null device is not; pipes and sockets
  // are.
  return !S_ISCHR(st.st_mode) || ::isatty(STDOUT_FILENO) == 1;
}

std::size_t StandardErrorColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace tandrel::os
