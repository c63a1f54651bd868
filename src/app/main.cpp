#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "os/file.h"
#include "os/terminal.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A reader of the report that goes away (tandrel ... | head) must not kill
  // the run before the output is saved.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  // Past a file-size limit (ulimit -f) the write fails with "File too
  // large", which ends the run with its message and cleans up.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);
  try {
    const tandrel::os::StandardDescriptors closed = tandrel::os::OpenStandardDescriptors();
    return tandrel::Run(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr,
                        {.errIsTerminal = tandrel::os::StandardErrorIsTerminal(),
                         .errColumns = tandrel::os::StandardErrorColumns(),
                         .reportInBlocks = !tandrel::os::StandardOutputIsLive(),
                         .standardOutputClosed = closed.outputClosed});
  } catch (const std::exception& e) {
    std::cerr << "tandrel: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "tandrel: unexpected failure\n";
  }
  return tandrel::kExitFailed;
}
