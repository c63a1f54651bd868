/*
 * Starts the built tandrel as a child process in a given folder, with standard input on the null
 * device and standard output and error caught in the files out and err of one shared Streams()
 * folder, then waits for it and gathers an Outcome. Start and Finish go as a pair: Finish reads
 * those files, so a later Start truncates what an earlier run wrote. POSIX spawns with
 * posix_spawnp and file actions, Windows with CreateProcessA and inherited handles.
 */
#include "process_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tandrel::testing {

std::string TextOf(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A function-local static, made on first use and shared by every run in the process.
const ScratchDir& Streams() {
  static ScratchDir streams;
  return streams;
}

std::string StandardOutputSoFar() { return TextOf(ReadFile(Streams() / "out")); }

#ifdef _WIN32
Child Start(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::string commandLine = "Tandrel.exe";
  for (const std::string& arg : args) commandLine += " \"" + arg + "\"";
  // Inheritable, so the handles opened below pass to the child, which CreateProcessA is told to
  // let it inherit.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
    return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open("NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = open(Streams() / "out", GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = open(Streams() / "err", GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessA(TANDREL_BINARY, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        dir.path().string().c_str(), &startup, &process) != 0;
  // Taken before the CloseHandle calls, which could change the last error.
  const DWORD code = ::GetLastError();
  ::CloseHandle(startup.hStdInput);
  ::CloseHandle(startup.hStdOutput);
  ::CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot run tandrel: " + ErrorText(static_cast<int>(code)));
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

Outcome Finish(Child child) {
  ::WaitForSingleObject(child, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(child, &status);
  ::CloseHandle(child);
  return {static_cast<int>(status), StandardOutputSoFar(), TextOf(ReadFile(Streams() / "err"))};
}
#else
// The trailing "sh" becomes $0, so the words appended after it (tandrel and its arguments) are $@:
// e.g. sh -c 'ulimit -n 8; exec "$@"' sh BINARY a.wav.
std::vector<std::string> Shell(const std::string& script) { return {"sh", "-c", script + "; exec \"$@\"", "sh"}; }

Child Start(const ScratchDir& dir, const std::vector<std::string>& args, const Launch& launch) {
  // Order: Launch::before, then the wrapper's words, then the binary, then args; argv[0] is
  // whatever comes first, searched for in PATH.
  std::vector<std::string> all = launch.before;
  if (const char* wrapper = std::getenv("TANDREL_WRAPPER"); wrapper != nullptr) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) all.push_back(word);
  }
  all.push_back(TANDREL_BINARY);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into `all`'s strings, which must stay alive and unchanged until the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto closed = [&](int fd) {
    return std::find(launch.closed.begin(), launch.closed.end(), fd) != launch.closed.end();
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  // File actions run in order in the child, after the chdir, so a relative standardError path is
  // taken from `dir`.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (launch.standardOutput >= 0) {
    posix_spawn_file_actions_adddup2(&actions, launch.standardOutput, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, (Streams() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const std::string err = launch.standardError.empty() ? Streams() / "err" : launch.standardError;
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The closes come after the opens, so a listed descriptor ends closed even though it was opened
  // above.
  for (int fd : {0, 1, 2}) {
    if (closed(fd)) posix_spawn_file_actions_addclose(&actions, fd);
  }
  // The streams' files exist and are empty whatever the child does with them.
  WriteText(Streams() / "out", "");
  WriteText(Streams() / "err", "");
  pid_t pid = 0;
  // posix_spawnp returns its error number rather than setting errno, hence strerror(spawned).
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot run tandrel: ") + std::strerror(spawned));
  return pid;
}

Outcome Finish(Child pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137, as a shell reports it.
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return {status, StandardOutputSoFar(), TextOf(ReadFile(Streams() / "err"))};
}

Outcome FinishWithin(Child pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    siginfo_t info{};
    // WNOWAIT peeks without reaping, so Finish can still reap it; si_pid stays 0 while the child
    // runs, and a waitid error also ends the wait.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      // Reaps the killed child; its outcome gives way to status -1.
      Finish(pid);
      return {-1, StandardOutputSoFar(), "still running after a minute"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Finish(pid);
}

void WaitFor(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Returns at the deadline whether or not `ready` ever held.
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool OutputStarted(const ScratchDir& dir, pid_t pid) {
  std::error_code failed;
  const std::string prefix = dir.path().string() + "/";
  // With the error_code a process already gone gives an empty listing instead of an exception.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), failed).string();
    if (target.starts_with(prefix) &&
        (target.ends_with(" (deleted)") || target.substr(prefix.size()).starts_with("."))) {
      return true;
    }
  }
  return false;
}

Bytes ReadAll(int fd) {
  Bytes all;
  std::byte buffer[4096];
  // Stops at the end or at the first failed read.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.insert(all.end(), buffer, buffer + n);
  return all;
}
#endif

Outcome Tandrel(const ScratchDir& dir, const std::vector<std::string>& args) { return Finish(Start(dir, args)); }

}  // namespace tandrel::testing
