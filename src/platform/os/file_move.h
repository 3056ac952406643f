#pragma once

#include <string>

/// Moves `from` to `to` unless something already exists at `to`; the check and the
/// move are one step, so a file that appears meanwhile is never replaced. Returns
/// false when the move did not happen (errno tells why).
bool MoveWithoutOverwrite(const std::string& from, const std::string& to);
