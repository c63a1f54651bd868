// The failures that end a run, as its steps raise them and Run() reports
// them.
#pragma once

#include <stdexcept>
#include <string>

namespace tandrel {

// A failure that ends the run with status 2; what() is the whole message.
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line found wrong once the run looks at the files it names, which
// ends the run as a wrong option does (status 1); what() is the problem, as a
// wrong option's is worded.
class UsageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tandrel
