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

// The warning for a wave whose data chunk declares more than the file holds,
// or nothing.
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
    playlist = os::File::OpenSequential(playlistPath);
  } catch (const std::exception& e) {
    throw RunFailure("Can't open playlist " + playlistPath + ": " + e.what());
  }
  // Replacing the playlist would destroy the list while it is being read.
  if (const auto output = os::IdentityOf(outputPath); output && output->SameFileAs(playlist.Identity())) {
    throw RunFailure("Can't write " + outputPath + ": it is the playlist");
  }
  // The wave itself goes to standard output: the report must not mix in.
  const bool toStandardOutput = os::IsStandardOutput(outputPath);
  std::ostream& report = toStandardOutput ? err : out;
  // Standard output is written where it is, whatever the file's permissions.
  if (!toStandardOutput) {
    try {
      os::CheckWritable(outputPath);
    } catch (const std::exception& e) {
      throw RunFailure("Can't write " + outputPath + ": " + e.what());
    }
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
  // Where the writer copies samples as they join, the record keeps none of
  // their pieces, so memory does not grow with the paths.
  if (writer->Streams()) accumulated.samples.clear();
  // The wave that joined last: its incomplete frame, if any, is left out
  // when another joins.
  std::string lastJoined = firstPath;

  while (NextLine(lines, line, playlistPath)) {
    const std::string path = PathOfLine(line);
    if (path.empty()) continue;
    report << "Concatting file " << path << ": ";
    std::string warning;
    try {
      os::File file = os::File::OpenRead(path);
      FileSource source(file);
      const WaveFile entry(source, path);
      warning = ShortDataWarning(entry);
      const std::uint64_t leftOut = accumulated.PartialFrameBytes();
      accumulated = std::move(accumulated).Append(entry);
      writer->Append(entry, source);
      if (writer->Streams()) accumulated.samples.clear();
      if (leftOut > 0) {
        warning += "Warning: " + lastJoined + ": " + std::to_string(leftOut) +
                   " bytes after the last whole sample frame left out\n";
      }
      lastJoined = path;
      report << "ok.\n" << std::flush;
    } catch (const std::exception& e) {
      report << "error: " << e.what() << '\n' << std::flush;
    }
    Print(err, warning);
  }

  accumulated.SetFileName(outputPath);
  JoinWriter::Written written;
  try {
    written = writer->Finish(accumulated);
  } catch (const std::exception& e) {
    throw RunFailure("Can't write " + outputPath + ": " + e.what());
  }
  if (written.rf64) Print(err, "Warning: " + outputPath + " is larger than 4 GiB; written as RF64\n");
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
