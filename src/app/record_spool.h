// Records written to a scratch file as a run goes and read back once at its
// end, so that what a run gathers per entry costs no memory however many
// entries there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"

namespace tandrel {

// A record is a sequence of fields, each a number (64 bits) or a text.
class RecordSpool {
 public:
  // Opens the scratch file (os::File::Scratch). Throws os::SystemError.
  RecordSpool();

  // Appends a field to the record being written.
  void Number(std::uint64_t value);
  void Text(std::string_view text);
  // Ends the record being written. Throws os::SystemError.
  void EndRecord();

  // Reads the fields back, in the order they were written.
  class Reader {
   public:
    // Whether another record follows.
    bool More() const;
    // The next field of the record at hand. Throw os::SystemError.
    std::uint64_t Number();
    std::string Text();

   private:
    friend class RecordSpool;
    explicit Reader(RecordSpool& spool) : spool_(spool) {}
    void Need(std::size_t count);
    std::uint64_t Get(int bytes);

    RecordSpool& spool_;
    std::vector<std::byte> block_;
    std::size_t at_ = 0;
    std::uint64_t read_ = 0;
  };

  // Writes what is pending and reads every record from the start. Throws
  // os::SystemError.
  Reader Read();

 private:
  void Put(std::uint64_t value, int bytes);
  void Flush();

  os::File file_;
  std::vector<std::byte> pending_;
  std::uint64_t written_ = 0;
};

}  // namespace tandrel
