#pragma once

#include <string>

/// Moves `from` to `to` unless something already exists at `to`; the check and the
/// move are one step, so a file that appears meanwhile is never replaced. Returns
/// false when the move did not happen (errno tells why).
bool MoveWithoutOverwrite(const std::string& from, const std::string& to);

/// True when something is at `path`, a link that points nowhere included; false
/// for an empty path.
bool EntryExists(const std::string& path);

/// Removes the file (or empty folder) at `path` when there is one; failures are
/// ignored: for temporary files whose removal is a courtesy.
void RemoveQuietly(const std::string& path);
