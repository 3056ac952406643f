/*
 * Works out how fresh each entity and system pair is. CheckStandby connects, completes the
 * settings and gets the entity list, then hands over to CheckStandbyOn, which can also be called
 * on a connection already open. That function creates an entry for each requested pair, fills it
 * from two catalogue queries, looks at the database file on disk and lets Classify decide the
 * state last, since it depends on the facts gathered before. Late, Critical and ExitStatus only
 * summarize the resulting pairs.
 */
#include "sync/standby_status.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "catalogue/catalogue_statements.h"
#include "common/silent_run_view.h"
#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "platform/mysql/mysql_session.h"
#include "settings/central_settings.h"
#include "sync/catalogue_params.h"
#include "sync/download/backup_download.h"
#include "sync/download/pending_selection.h"
#include "sync/entity_list.h"
#include "sync/silence_limit.h"
#include "sync/swap/archive_names.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultAlertDays = 2;

// An unreadable list stops the check with an error, so a mistyped setting is not mistaken for
// having no pairs.
std::vector<std::int64_t> Codes(const std::string& list, const char* what) {
  const auto codes = ParseCodeList(list);
  if (!codes) {
    throw std::runtime_error(std::string("A lista de ") + what +
                             " não é uma lista de números inteiros: \"" + list + "\".");
  }
  return *codes;
}

using PairKey = std::pair<std::int64_t, std::int64_t>;

// A code that does not parse becomes 0, so its row finds no entry unless 0 itself was among the
// requested codes.
PairKey KeyOf(const MySqlResult& rows, std::size_t row) {
  return {ParseWholeNumber<std::int64_t>(rows.Field(row, "ID_ENTIDADE")).value_or(0),
          ParseWholeNumber<std::int64_t>(rows.Field(row, "ID_SISTEMA")).value_or(0)};
}

// The path comes from the same naming functions as the archive's turn: with target "/dados",
// entity 12 and file "loja_x_FBK.zip" it is "/dados/12/loja.FDB". The backup flag and the empty
// time affect only other names, not databasePath.
void LookAtDatabase(PairStatus& pair, const std::string& targetPath) {
  const std::string archive = LocalArchivePath(targetPath, std::to_string(pair.entity), pair.file);
  pair.databasePath = WorkOutArchiveNames(archive, true, DateTime{}).databasePath;
  std::error_code ec;
  pair.databasePresent = fs::is_regular_file(pair.databasePath, ec);
  if (pair.databasePresent) {
    // The file may vanish or become unreadable after the test above; the size is then 0 while the
    // pair still counts as present.
    const auto size = fs::file_size(pair.databasePath, ec);
    pair.databaseSize = ec ? 0 : size;
  }
}

std::optional<std::chrono::sys_seconds> ParseTime(const std::string& text) {
  // "yyyy-mm-dd hh:nn:ss", fractions of a second ignored.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto part = [&](std::size_t at, std::size_t length) {
    return ParseWholeNumber<int>(text.substr(at, length), 0);
  };
  const auto y = part(0, 4), mo = part(5, 2), d = part(8, 2), h = part(11, 2), mi = part(14, 2),
             s = part(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*y),
                                         std::chrono::month(static_cast<unsigned>(*mo)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  // Refuses dates that do not exist in the calendar, such as "2023-02-30" or "0000-00-00", which
  // pass the digit checks.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
         std::chrono::seconds(*s);
}

}  // namespace

std::optional<std::int64_t> SecondsBetween(const std::string& from, const std::string& to) {
  const auto a = ParseTime(from);
  const auto b = ParseTime(to);
  // The result is negative when `to` is earlier than `from`: 10:00:00 to 09:59:30 on the same day
  // gives -30.
  if (!a || !b) return std::nullopt;
  return (*b - *a).count();
}

int StandbyStatus::Late() const {
  int n = 0;
  for (const PairStatus& p : pairs) n += p.state == PairState::kLate;
  return n;
}

int StandbyStatus::Critical() const {
  int n = 0;
  for (const PairStatus& p : pairs) n += p.state == PairState::kCritical;
  return n;
}

// Critical is tested first, so one critical pair outweighs any number of late ones.
int StandbyStatus::ExitStatus() const {
  if (Critical() > 0) return 2;
  if (Late() > 0) return 1;
  return 0;
}

int AlertDays(const std::string& ALERT_DAYS) {
  return ParseWholeNumber<int>(text::TrimBlanks(ALERT_DAYS), 0).value_or(kDefaultAlertDays);
}

// Expects the database facts to be filled in already: a synchronized pair left with
// databasePresent false is critical whatever its age.
void Classify(PairStatus& pair, int intervalDays, int alertDays) {
  pair.reason.clear();
  if (!pair.synchronized) {
    // The selection never picks a pair without a synchronized upload.
    pair.state = pair.uploads > 0 ? PairState::kCritical : PairState::kOk;
    pair.reason = pair.uploads > 0 ? "nunca sincronizado" : "sem envios";
    return;
  }
  if (!pair.databasePresent) {
    pair.state = PairState::kCritical;
    pair.reason = "banco ausente";
    return;
  }
  // With an interval of 7 and 2 alert days the limits are 9 and 11: age 9 is fine, 10 and 11 are
  // late, 12 is critical. The sums use long long because large settings could overflow an int.
  const long long late = static_cast<long long>(intervalDays) + alertDays;
  const long long critical = late + alertDays;
  pair.state = pair.ageDays > critical ? PairState::kCritical
               : pair.ageDays > late   ? PairState::kLate
                                       : PairState::kOk;
}

StandbyStatus CheckStandby(TVariaveis settings,
                           const std::function<void(const std::string&)>& warning) {
  // The order matters: the connection uses the values the caller passed, the central settings are
  // then read through it into the local copy, and the entity list is asked for with the completed
  // settings.
  MySqlSession catalogue(CatalogueParams(settings, warning));
  CarregarConfigCentral(catalogue, settings);
  // Asked as a run asks, but there is no run log to write.
  SilentRunView silent;
  const SystemClock clock;
  return CheckStandbyOn(catalogue, settings, BuscarEntidades(settings, false, silent, clock));
}

StandbyStatus CheckStandbyOn(MySqlSession& catalogue, const TVariaveis& settings,
                             const std::string& entityList) {
  StandbyStatus status;
  status.serverDate = catalogue::ServerDate(catalogue);
  // The ages in seconds come from the server's own clock, as the days do.
  status.serverTime = catalogue.Query("SELECT NOW() AS Agora").Field(0, "Agora");
  status.intervalDays = IntervalDays(settings.INTERVALO);
  status.alertDays = AlertDays(settings.ALERT_DAYS);
  status.deepValidation = settings.FB_DEEP_VALIDATION;

  // "0" means no entities: the answer carries the dates and thresholds but no pairs, so ExitStatus
  // gives 0.
  if (entityList == "0") return status;
  const std::vector<std::int64_t> entities = Codes(entityList, "entidades");
  const std::vector<std::int64_t> systems = Codes(settings.ID_SISTEMAS, "sistemas (ID_SISTEMAS)");

  // Filled before any query, so a pair without a single upload still appears in the answer. The
  // catalogue's rows only update these entries and never add one.
  std::map<PairKey, PairStatus> byPair;
  for (const std::int64_t entity : entities) {
    for (const std::int64_t system : systems) {
      PairStatus& pair = byPair[{entity, system}];
      pair.entity = entity;
      pair.system = system;
    }
  }
  const MySqlResult last = catalogue::LastSynchronizedUploads(catalogue, entities, systems);
  for (std::size_t row = 0; row < last.RowCount(); ++row) {
    const auto found = byPair.find(KeyOf(last, row));
    // The first row met for a pair wins; later ones, and rows of pairs not asked for, are skipped.
    if (found == byPair.end() || found->second.synchronized) continue;  // newest ID first
    PairStatus& pair = found->second;
    pair.synchronized = true;
    pair.file = last.Field(row, "NOME_ARQUIVO");
    pair.sent = last.Field(row, "DATAHORA_ENVIO");
    pair.synchronizedAt = last.Field(row, "DATAHORA_CONTINGENCIA");
    pair.ageDays = ParseWholeNumber<int>(last.Field(row, "Idade")).value_or(0);
    // Measured against the one server time read at the start, so the ages of all pairs refer to
    // the same moment.
    pair.ageSeconds = SecondsBetween(pair.sent, status.serverTime);
  }
  const MySqlResult counts = catalogue::UploadCounts(catalogue, entities, systems);
  for (std::size_t row = 0; row < counts.RowCount(); ++row) {
    const auto found = byPair.find(KeyOf(counts, row));
    if (found == byPair.end()) continue;
    PairStatus& pair = found->second;
    pair.uploads = ParseWholeNumber<std::int64_t>(counts.Field(row, "Envios")).value_or(0);
    pair.pending = ParseWholeNumber<std::int64_t>(counts.Field(row, "Pendentes")).value_or(0);
    pair.newestPending = counts.Field(row, "UltimoPendente");
  }

  // In the parent server's order of entities, a code listed twice once.
  for (const std::int64_t entity : entities) {
    for (const std::int64_t system : systems) {
      const auto found = byPair.find({entity, system});
      if (found == byPair.end()) continue;
      PairStatus pair = std::move(found->second);
      // Erasing the entry makes a repeated code find nothing the second time, so the moved-from
      // status is never used again.
      byPair.erase(found);
      // Only a synchronized pair has a file name to derive the path from, and this must precede
      // Classify, which reads databasePresent.
      if (pair.synchronized) LookAtDatabase(pair, settings.TargetPath);
      Classify(pair, status.intervalDays, status.alertDays);
      status.pairs.push_back(std::move(pair));
    }
  }
  return status;
}
