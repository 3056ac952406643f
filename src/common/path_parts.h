#pragma once
// A path written as text, cut into its folder and its last part. Used where a path
// is a name from settings, the catalogue or a mail attachment list rather than a
// path of this machine, so the separators are the caller's choice.

#include <string_view>

/// The two sides of a path's last separator.
struct PathParts {
  /// Everything before the last separator; empty when there is none.
  std::string_view folder;
  /// Everything after the last separator; the whole path when there is none.
  std::string_view name;
  /// Whether the path holds a separator at all ("/a" has the empty folder "").
  bool hasFolder = false;
};

/// Cuts `path` at the last of the characters in `separators`. The views point into
/// `path`.
constexpr PathParts SplitAtLastSeparator(std::string_view path, std::string_view separators) {
  const std::size_t cut = path.find_last_of(separators);
  if (cut == std::string_view::npos) return {{}, path, false};
  return {path.substr(0, cut), path.substr(cut + 1), true};
}
