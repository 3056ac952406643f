// Times the pending-upload selection on a catalogue shaped like a year of daily
// uploads: 1,000 entities x 3 systems x 333 days = 999,000 rows of envio_autom.
// Each day's upload of a pair is superseded (2), synchronized (1) about one day in
// four, and pending (0) for the last three days. The selection asks for all 1,000
// entities and the 3 systems with an interval of 4 days.
//
//   selection_bench [RUNS]
//
// The catalogue server comes from CATALOGUE_* (scripts/services/mariadb.sh env);
// the bench makes a throw-away database with the schema's tables, and drops it at
// the end. It reports the median time of the program's statement with the schema's
// indexes and without them, beside the same selection written as one join of each
// candidate with every synchronized upload of its pair, grouped per candidate, and
// checks that both give the same rows.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/catalogue_statements.h"
#include "integration/catalogue_env.h"
#include "sync/download/pending_selection.h"

namespace {

constexpr int kEntities = 1000;
constexpr const char* kSystems = "1, 2, 3";
constexpr const char* kInterval = "4";

constexpr const char* kFill =
    "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
    "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) "
    "SELECT e.seq, s.seq, CONCAT('CLI', e.seq), "
    "CONCAT('DB', e.seq, 'S', s.seq, '_', d.seq, '_FBK.zip'), "
    "CURDATE() - INTERVAL (333 - d.seq) DAY + INTERVAL 2 HOUR, 0, "
    "CASE WHEN d.seq > 330 THEN 0 WHEN (d.seq + e.seq + s.seq) % 4 = 0 THEN 1 ELSE 2 END, "
    "CASE WHEN d.seq <= 330 AND (d.seq + e.seq + s.seq) % 4 = 0 "
    "THEN CURDATE() - INTERVAL (333 - d.seq) DAY + INTERVAL 22 HOUR END "
    "FROM seq_1_to_1000 e CROSS JOIN seq_1_to_3 s CROSS JOIN seq_1_to_333 d";

// The join of every candidate with all the synchronized uploads of its pair, grouped
// per candidate; the placeholders are those of the program's statement.
std::string JoinPerCandidate(const std::string& entityPlaceholders) {
  return "SELECT E.ID, E.ID_ENTIDADE, E.ID_SISTEMA, E.NOME_PASTA, E.NOME_ARQUIVO, "
         "E.DATAHORA_ENVIO, E.CORROMPIDO, "
         "DATEDIFF(CURDATE(), MAX(S.DATAHORA_CONTINGENCIA)) AS Dias "
         "FROM envio_autom E LEFT OUTER JOIN envio_autom S ON S.ID_ENTIDADE = E.ID_ENTIDADE "
         "AND S.ID_SISTEMA = E.ID_SISTEMA AND S.SINC_CONTINGENCIA = 1 "
         "WHERE E.ID_ENTIDADE IN (" +
         entityPlaceholders +
         ") AND E.ID_SISTEMA IN (?, ?, ?) AND E.CORROMPIDO IN (0, 1) "
         "AND E.SINC_CONTINGENCIA = 0 AND E.NOME_PASTA <> '0' "
         "GROUP BY E.ID, E.ID_ENTIDADE, E.ID_SISTEMA, E.NOME_PASTA, E.NOME_ARQUIVO, "
         "E.DATAHORA_ENVIO, E.CORROMPIDO "
         "HAVING DATEDIFF(CURDATE(), MAX(S.DATAHORA_CONTINGENCIA)) > ? "
         "ORDER BY E.ID_ENTIDADE, E.ID_SISTEMA, E.DATAHORA_ENVIO DESC";
}

struct Timing {
  double medianMs = 0;
  double minMs = 0;
  double maxMs = 0;
  std::vector<std::string> ids;  // of the last run
  bool timedOut = false;
};

Timing Time(MySqlSession& session, const std::string& sql, const std::vector<SqlValue>& params,
            int runs) {
  Timing timing;
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    MySqlResult rows;
    try {
      rows = session.Query(sql, params);
    } catch (const MySqlError& error) {
      std::printf("  (%s)\n", error.what());
      timing.timedOut = true;
      return timing;
    }
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    timing.ids.clear();
    for (std::size_t row = 0; row < rows.RowCount(); ++row) {
      timing.ids.push_back(rows.Field(row, "ID"));
    }
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  timing.medianMs = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  timing.minMs = times.front();
  timing.maxMs = times.back();
  return timing;
}

void Report(const char* what, const Timing& timing, int runs) {
  if (timing.timedOut) {
    std::printf("  %-32s did not finish within the limit\n", what);
    return;
  }
  std::printf("  %-32s median %9.1f ms (min %.1f, max %.1f, %d runs), %zu rows\n", what,
              timing.medianMs, timing.minMs, timing.maxMs, runs, timing.ids.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  if (!TestCatalogue::ServerFromEnvironment()) {
    std::fprintf(stderr, "CATALOGUE_HOST is not set (export scripts/services/mariadb.sh env)\n");
    return 2;
  }
  TestCatalogue catalogue;
  MySqlSession& session = catalogue.Admin();

  const auto fillStart = std::chrono::steady_clock::now();
  session.Execute(kFill);
  session.Query("ANALYZE TABLE envio_autom");
  const double fillSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count();
  const MySqlResult counts = session.Query(
      "SELECT SUM(SINC_CONTINGENCIA = 0) AS P, SUM(SINC_CONTINGENCIA = 1) AS S, "
      "SUM(SINC_CONTINGENCIA = 2) AS R, COUNT(*) AS T FROM envio_autom");
  std::printf(
      "envio_autom: %s rows (%s pending, %s synchronized, %s superseded), filled in %.1f s\n",
      counts.Field(0, "T").c_str(), counts.Field(0, "P").c_str(), counts.Field(0, "S").c_str(),
      counts.Field(0, "R").c_str(), fillSeconds);

  std::string entities;
  std::string placeholders;
  for (int entity = 1; entity <= kEntities; ++entity) {
    entities += (entity > 1 ? ", " : "") + std::to_string(entity);
    placeholders += entity > 1 ? ", ?" : "?";
  }
  const PendingSelection selection = BuildPendingSelection(entities, kSystems, kInterval);
  const std::string sql =
      catalogue::PendingUploadsSql(selection.entityCodes.size(), selection.systemCodes.size());
  const std::vector<SqlValue> params = catalogue::PendingUploadsParams(
      selection.entityCodes, selection.systemCodes, selection.intervalDays);
  const std::string joinPerCandidate = JoinPerCandidate(placeholders);
  // Statements that outlast this are cut off by the server.
  const std::string limited = "SET STATEMENT max_statement_time = 60 FOR ";
  const int slowRuns = std::max(1, runs / 4);

  std::printf("with the schema's indexes:\n");
  session.Query(sql, params);  // warm the caches
  const Timing program = Time(session, sql, params, runs);
  Report("program's statement", program, runs);
  const Timing joined = Time(session, limited + joinPerCandidate, params, slowRuns);
  Report("join per candidate", joined, slowRuns);
  if (!joined.timedOut && joined.ids != program.ids) {
    std::printf("  THE TWO STATEMENTS GAVE DIFFERENT ROWS\n");
    return 1;
  }

  session.Execute("ALTER TABLE envio_autom DROP INDEX ix_envio_autom_estado");
  session.Query("ANALYZE TABLE envio_autom");
  std::printf("without them (primary key only):\n");
  const Timing bare = Time(session, sql, params, slowRuns);
  Report("program's statement", bare, slowRuns);
  if (bare.ids != program.ids) {
    std::printf("  THE STATEMENT GAVE OTHER ROWS WITHOUT THE INDEX\n");
    return 1;
  }
  Report("join per candidate", Time(session, limited + joinPerCandidate, params, 1), 1);
  return 0;
}
