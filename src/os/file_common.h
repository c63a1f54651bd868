// What the platforms' file layers share beyond the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tandrel::os {

// The file name of a temporary file for the output called `name`: hidden,
// marked as Tandrel's and numbered, at most `limit` bytes long (the part
// taken from `name` is cut where needed).
std::string TemporaryName(std::string_view name, std::uint64_t number, std::size_t limit);

// Offers `claim` paths `folder` + TemporaryName(name, ..., limit) with
// changing numbers until it takes one, and returns that path. `claim`
// returns false when the path is taken, and throws for anything else; after
// 100 taken names, throws SystemError(`taken`).
std::string ClaimTemporaryName(const std::string& folder, std::string_view name, std::size_t limit, int taken,
                               const std::function<bool(const std::string&)>& claim);

}  // namespace tandrel::os
