/*
 * Splits a backslash-separated path at its last backslash: the directory keeps that backslash, and
 * the stem drops it and the last extension.
 */
#include "wave/wave_file.h"

namespace tandrel {

std::string DirectoryOf(std::string_view path) {
  const auto slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string StemOf(std::string_view path) {
  const auto slash = path.rfind('\\');
  const auto start = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  // A dot inside a directory name is no extension: for "a.b\c" the stem is "c".
  const auto end = dot == std::string_view::npos || dot < start ? path.size() : dot;
  return std::string(path.substr(start, end - start));
}

}  // namespace tandrel
