#pragma once
// The selection of the pending uploads of a run: for each entity and system, its
// pending uploads, newest first, when the last synchronization of that entity and
// system is older than the interval.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mysql/mysql_session.h"

/// What the selection asks the catalogue for (catalogue::PendingUploads).
struct PendingSelection {
  std::vector<std::int64_t> entityCodes;
  std::vector<std::int64_t> systemCodes;
  int intervalDays = 0;
};

/// The selection for the entity codes of `entityList` (joined by ", "), the system
/// codes of `systemList` (the setting ID_SISTEMAS, joined by commas) and the
/// interval `interval` in days (the setting INTERVALO; 0 when it is not a whole
/// number), each code a whole number, so that no outside value can enter the SQL
/// text. Throws std::runtime_error with the user's text when a list is
/// empty, is "0" (no entity), or holds an element that is not a whole number.
PendingSelection BuildPendingSelection(const std::string& entityList, const std::string& systemList,
                                       const std::string& interval);

/// The codes of a comma-separated list, each trimmed of blanks; none when the list
/// is empty or an element is not a whole number.
std::optional<std::vector<std::int64_t>> ParseCodeList(const std::string& list);

/// The interval setting as a number of days: a whole number (blanks around it
/// allowed), or 0.
int IntervalDays(const std::string& interval);
