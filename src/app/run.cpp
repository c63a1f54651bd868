#include "app/run.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "app/playlist.h"
#include "os/file.h"
#include "wave/join_writer.h"
#include "wave/wave_file.h"

namespace tandrel {

namespace {

// A failure that ends the run; what() is the whole message.
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool NextLine(LineReader& lines, std::string& line, const std::string& playlistPath) {
  try {
    return lines.Next(line);
  } catch (const std::exception& e) {
    throw RunFailure("Can't read playlist " + playlistPath + ": " + e.what());
  }
}

// The warning for a wave whose reader took another count of sample bytes
// than its data chunk declares (see WaveFile's loading constructor), or
// nothing.
std::string ShortDataWarning(const WaveFile& wave) {
  if (wave.declaredDataSize == wave.dataSize) return {};
  return "Warning: " + wave.fileName + ": data chunk declares " + std::to_string(wave.declaredDataSize) + " bytes, " +
         std::to_string(wave.dataSize) + " present; using " + std::to_string(wave.dataSize) + "\n";
}

void Print(std::ostream& stream, const std::string& text) {
  if (!text.empty()) stream << text << std::flush;
}

int JoinPlaylist(const std::string& playlistPath, const std::string& outputPath, std::ostream& out, std::ostream& err) {
  os::File playlist;
  try {
    playlist = os::File::OpenRead(playlistPath);
  } catch (const std::exception& e) {
    throw RunFailure("Can't open playlist " + playlistPath + ": " + e.what());
  }
  // Replacing the playlist would destroy the list while it is being read.
  if (const auto output = os::IdentityOf(outputPath); output && output->SameFileAs(playlist.Identity())) {
    throw RunFailure("Can't write " + outputPath + ": it is the playlist");
  }

  LineReader lines([&playlist](std::span<std::byte> into) { return playlist.Read(into); });
  // Line 1 is a title, unless it is the only line: then it names the first
  // wave, which a missing line 2 leaves in place.
  std::string line;
  NextLine(lines, line, playlistPath);
  NextLine(lines, line, playlistPath);
  const std::string firstPath = PathOfLine(line);
  std::optional<JoinWriter> writer;
  WaveFile accumulated;
  try {
    os::File file = os::File::OpenRead(firstPath);
    FileSource source(file);
    accumulated = WaveFile(source, firstPath);
    Print(err, ShortDataWarning(accumulated));
    writer.emplace(outputPath, accumulated, source);
  } catch (const std::exception& e) {
    throw RunFailure("Can't load " + firstPath + ": " + e.what());
  }

  while (NextLine(lines, line, playlistPath)) {
    const std::string path = PathOfLine(line);
    if (path.empty()) continue;
    out << "Concatting file " << path << ": ";
    std::string warning;
    try {
      os::File file = os::File::OpenRead(path);
      FileSource source(file);
      const WaveFile entry(source, path);
      warning = ShortDataWarning(entry);
      accumulated = std::move(accumulated).Join(entry);
      writer->Append(entry, source);
      out << "ok.\n" << std::flush;
    } catch (const std::exception& e) {
      out << "error: " << e.what() << '\n' << std::flush;
    }
    Print(err, warning);
  }

  accumulated.SetFileName(outputPath);
  try {
    writer->Finish(accumulated);
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + outputPath + ": " + e.what());
  }
  return kExitSaved;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) {
    out << "Usage: Tandrel.exe playlist.txt outfile.wav\n" << std::flush;
    return kExitUsage;
  }
  try {
    return JoinPlaylist(args[1], args[2], out, err);
  } catch (const RunFailure& e) {
    err << e.what() << '\n' << std::flush;
  } catch (const std::exception& e) {
    err << "Can't join " << args[1] << ": " << e.what() << '\n' << std::flush;
  }
  return kExitFailed;
}

}  // namespace tandrel
