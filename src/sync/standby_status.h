#pragma once
// How fresh the standby is: for each entity the parent server lists and each
// system of ID_SISTEMAS, the last synchronized upload, its age, the uploads still
// pending and the live database file. Reads only: nothing is written to the
// catalogue or to any folder, and no lock is taken.
//
// Thresholds follow the selection's rhythm (a healthy pair is synchronized again
// only after INTERVALO days): late when the age passes INTERVALO + ALERT_DAYS,
// critical past INTERVALO + 2 x ALERT_DAYS, when the live database file is
// missing, or when the pair has uploads but none was ever synchronized.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mysql/mysql_session.h"
#include "settings/variaveis.h"

enum class PairState { kOk, kLate, kCritical };

struct PairStatus {
  std::int64_t entity = 0;
  std::int64_t system = 0;
  // The upload synchronized last; `synchronized` false when there is none.
  bool synchronized = false;
  std::string file;            // NOME_ARQUIVO
  std::string sent;            // DATAHORA_ENVIO, "yyyy-mm-dd hh:nn:ss"
  std::string synchronizedAt;  // DATAHORA_CONTINGENCIA
  int ageDays = 0;             // calendar days from `sent` to the server's date
  // Seconds from `sent` to the server's clock; absent when either cannot be read.
  std::optional<std::int64_t> ageSeconds;
  std::int64_t uploads = 0;   // of the pair, in any state
  std::int64_t pending = 0;   // that a run could still pick
  std::string newestPending;  // DATAHORA_ENVIO of the newest of those; "" when none
  // The live database the last synchronized upload's name yields.
  std::string databasePath;
  bool databasePresent = false;
  std::uintmax_t databaseSize = 0;
  PairState state = PairState::kOk;
  std::string reason;  // "sem envios", "nunca sincronizado", "banco ausente", "" otherwise
};

struct StandbyStatus {
  std::string serverDate;  // the catalogue server's date, "yyyy-mm-dd"
  std::string serverTime;  // ... and clock, "yyyy-mm-dd hh:nn:ss"
  int intervalDays = 0;    // INTERVALO as the selection reads it
  int alertDays = 0;       // ALERT_DAYS
  bool deepValidation = false;
  std::vector<PairStatus> pairs;  // by entity in the parent server's order, then system

  int Late() const;
  int Critical() const;
  /// As monitoring plugins read it: 0 all fine, 1 some pair late, 2 some critical.
  int ExitStatus() const;
};

/// The ALERT_DAYS setting as a number of days: a whole number from 0 (blanks
/// around it allowed), else 2.
int AlertDays(const std::string& ALERT_DAYS);

/// The state of a pair from its facts (`synchronized`, `ageDays`, `uploads`,
/// `databasePresent`) and the thresholds; sets `state` and `reason`.
void Classify(PairStatus& pair, int intervalDays, int alertDays);

/// The seconds from `from` to `to`, both "yyyy-mm-dd hh:nn:ss" of one clock;
/// absent when either is not such a time.
std::optional<std::int64_t> SecondsBetween(const std::string& from, const std::string& to);

/// Checks the standby: connects to the catalogue with the settings' values, reads
/// the central settings over a copy of `settings`, asks the parent server for the
/// entity list (as a run does, without logging) and reads each pair's uploads.
/// Throws with the user's text when any of that fails. The catalogue connection
/// follows the rules of the runs; `warning` receives the "{warning}" line of a
/// catalogue certificate trusted on first use.
StandbyStatus CheckStandby(TVariaveis settings,
                           const std::function<void(const std::string&)>& warning = {});

/// The same check on an open catalogue connection, for the entity list
/// `entityList` ("0" or codes joined by ", ") already asked of the parent server
/// with the central settings already in `settings`: what a run has at its end.
StandbyStatus CheckStandbyOn(MySqlSession& catalogue, const TVariaveis& settings,
                             const std::string& entityList);
