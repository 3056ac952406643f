#include "catalogue/catalogue_statements.h"

namespace catalogue {

namespace {

constexpr const char* kTimeFormat = "yyyy-mm-dd hh:nn:ss";

// "?, ?, ?": one placeholder per value.
std::string Placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

// Each candidate (a pending upload) is joined, left outer, with the synchronized
// uploads of its entity and system; Dias counts the calendar days from the latest
// synchronization time among them to the database server's date. A pair without
// one has no Dias (NULL), and its uploads are never selected.
//
// The synchronized uploads are grouped per pair before the join, which gives the
// same rows as grouping the joined rows per candidate, but reads each pair's
// history once instead of once per candidate. Grouping by SINC_CONTINGENCIA as well
// lets the server take each pair's latest time from the index on (state, entity,
// system, time) with one look-up per pair; without that index the statement still
// reads the table only twice.
constexpr const char* kSelectionHead =
    "SELECT E.ID, E.ID_ENTIDADE, E.ID_SISTEMA, E.NOME_PASTA, E.NOME_ARQUIVO, "
    "E.DATAHORA_ENVIO, E.CORROMPIDO, DATEDIFF(CURDATE(), S.ULTIMA_CONTINGENCIA) AS Dias "
    "FROM envio_autom E "
    "LEFT OUTER JOIN ("
    "SELECT SINC_CONTINGENCIA, ID_ENTIDADE, ID_SISTEMA, "
    "MAX(DATAHORA_CONTINGENCIA) AS ULTIMA_CONTINGENCIA "
    "FROM envio_autom WHERE SINC_CONTINGENCIA = 1 "
    "GROUP BY SINC_CONTINGENCIA, ID_ENTIDADE, ID_SISTEMA"
    ") S ON S.ID_ENTIDADE = E.ID_ENTIDADE AND S.ID_SISTEMA = E.ID_SISTEMA ";

constexpr const char* kSelectionTail =
    "AND E.CORROMPIDO IN (0, 1) AND E.SINC_CONTINGENCIA = 0 AND E.NOME_PASTA <> '0' "
    "AND DATEDIFF(CURDATE(), S.ULTIMA_CONTINGENCIA) > ? "
    "ORDER BY E.ID_ENTIDADE, E.ID_SISTEMA, E.DATAHORA_ENVIO DESC";

// "ID_ENTIDADE IN (?, ...) AND ID_SISTEMA IN (?, ...)" for `prefix` (a table
// alias and its point, or nothing), with the codes as its parameters.
std::string PairFilter(const std::string& prefix, const std::vector<std::int64_t>& entities,
                       const std::vector<std::int64_t>& systems, std::vector<SqlValue>& params) {
  for (const std::int64_t code : entities) params.emplace_back(code);
  for (const std::int64_t code : systems) params.emplace_back(code);
  return prefix + "ID_ENTIDADE IN (" + Placeholders(entities.size()) + ") AND " + prefix +
         "ID_SISTEMA IN (" + Placeholders(systems.size()) + ")";
}

}  // namespace

std::string FormatTime(const DateTime& t) { return FormatDateTime(t, kTimeFormat); }

MySqlResult ReadCentralSettings(MySqlSession& session) {
  return session.Query("select * from contingencia_config limit 1");
}

MySqlResult ReadFtpSettings(MySqlSession& session) {
  return session.Query("SELECT * FROM bkp_config WHERE ID = 1 ");
}

std::string InsertRunRow(MySqlSession& session, const DateTime& start,
                         const std::string& entityList) {
  session.Execute(
      "INSERT INTO contingencia (DataHoraInicio, DataHoraFinal, Status, Entidades) "
      "VALUES (?, ?, ?, ?)",
      {FormatTime(start), std::string(kRunNotFinished), std::string("1"), entityList});
  return std::to_string(session.LastInsertId());
}

void CloseRunRow(MySqlSession& session, const std::string& runId, const DateTime& end,
                 const std::string& errorMessage, std::size_t archiveCount) {
  session.Execute(
      "UPDATE contingencia SET DataHoraFinal = ?, Status = ?, MensagemErro = ?, "
      "QtdeArquivos = ? WHERE id = ?",
      {FormatTime(end), std::string(errorMessage.empty() ? "0" : "1"), errorMessage,
       static_cast<std::int64_t>(archiveCount), runId});
}

void CloseInterruptedRunRow(MySqlSession& session, const std::string& runId, const DateTime& now) {
  session.Execute(
      "UPDATE contingencia SET Status = '1', DataHoraFinal = ?, MensagemErro = ? "
      "WHERE id = ? AND DataHoraFinal = ?",
      {FormatTime(now), std::string(kRunInterrupted), runId, std::string(kRunNotFinished)});
}

std::vector<std::string> FindOpenRunRows(MySqlSession& session, const std::string& start,
                                         const std::string& entities) {
  const MySqlResult rows = session.Query(
      "SELECT id FROM contingencia WHERE DataHoraInicio = ? AND Entidades = ? "
      "AND DataHoraFinal = ? AND Status = '1' AND MensagemErro IS NULL ORDER BY id",
      {start, entities, std::string(kRunNotFinished)});
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rows.RowCount(); ++i) ids.push_back(rows.Field(i, "id"));
  return ids;
}

// The message column is left out, not written as NULL: a shared catalogue may
// declare it NOT NULL with a default, and the row then keeps that default.
void InsertSynchronizedDetail(MySqlSession& session, const std::string& runId,
                              const std::string& uploadId) {
  session.Execute(
      "INSERT INTO contingencia_detalhe (Id_contingencia, Id_backup, Status) VALUES (?, ?, ?)",
      {runId, uploadId, std::string("0")});
}

void InsertFailedDetail(MySqlSession& session, const std::string& runId,
                        const std::string& uploadId, const std::string& message) {
  session.Execute(
      "INSERT INTO contingencia_detalhe (Id_contingencia, Id_backup, Status, MensagemErro) "
      "VALUES (?, ?, ?, ?)",
      {runId, uploadId, std::string("1"), message});
}

bool HasDetail(MySqlSession& session, const std::string& runId, const std::string& uploadId) {
  const MySqlResult rows = session.Query(
      "SELECT COUNT(*) AS N FROM contingencia_detalhe WHERE Id_contingencia = ? AND Id_backup = ?",
      {runId, uploadId});
  return rows.Field(0, "N") != "0";
}

void MarkSynchronized(MySqlSession& session, const std::string& uploadId, const DateTime& now) {
  session.Execute(
      "UPDATE envio_autom SET SINC_CONTINGENCIA = 1, DATAHORA_CONTINGENCIA = ? WHERE ID = ?",
      {FormatTime(now), uploadId});
}

bool IsSynchronized(MySqlSession& session, const std::string& uploadId) {
  const MySqlResult rows =
      session.Query("SELECT SINC_CONTINGENCIA FROM envio_autom WHERE ID = ?", {uploadId});
  return !rows.Empty() && rows.Field(0, "SINC_CONTINGENCIA") == "1";
}

void SupersedeOlder(MySqlSession& session, const std::string& uploadId, const std::string& entityId,
                    const std::string& systemId) {
  session.Execute(
      "UPDATE envio_autom AS outro JOIN envio_autom AS sinc ON sinc.ID = ? "
      "SET outro.SINC_CONTINGENCIA = 2 "
      "WHERE outro.SINC_CONTINGENCIA = 0 AND outro.ID_ENTIDADE = ? AND outro.ID_SISTEMA = ? "
      "AND outro.ID <> ? AND outro.DATAHORA_ENVIO <= sinc.DATAHORA_ENVIO",
      {uploadId, entityId, systemId, uploadId});
}

std::string PendingUploadsSql(std::size_t entityCount, std::size_t systemCount) {
  return std::string(kSelectionHead) + "WHERE E.ID_ENTIDADE IN (" + Placeholders(entityCount) +
         ") AND E.ID_SISTEMA IN (" + Placeholders(systemCount) + ") " + kSelectionTail;
}

std::vector<SqlValue> PendingUploadsParams(const std::vector<std::int64_t>& entities,
                                           const std::vector<std::int64_t>& systems,
                                           int intervalDays) {
  std::vector<SqlValue> params(entities.begin(), entities.end());
  params.insert(params.end(), systems.begin(), systems.end());
  params.emplace_back(static_cast<std::int64_t>(intervalDays));
  return params;
}

MySqlResult PendingUploads(MySqlSession& session, const std::vector<std::int64_t>& entities,
                           const std::vector<std::int64_t>& systems, int intervalDays) {
  return session.Query(PendingUploadsSql(entities.size(), systems.size()),
                       PendingUploadsParams(entities, systems, intervalDays));
}

std::string ServerDate(MySqlSession& session) {
  return session.Query("SELECT CURDATE() AS Hoje").Field(0, "Hoje");
}

MySqlResult LastSynchronizedUploads(MySqlSession& session,
                                    const std::vector<std::int64_t>& entities,
                                    const std::vector<std::int64_t>& systems) {
  std::vector<SqlValue> params;
  const std::string inner = PairFilter("", entities, systems, params);
  return session.Query(
      "SELECT E.ID_ENTIDADE, E.ID_SISTEMA, E.NOME_ARQUIVO, E.DATAHORA_ENVIO, "
      "E.DATAHORA_CONTINGENCIA, DATEDIFF(CURDATE(), E.DATAHORA_ENVIO) AS Idade "
      "FROM envio_autom E JOIN ("
      "SELECT ID_ENTIDADE, ID_SISTEMA, MAX(DATAHORA_CONTINGENCIA) AS ULTIMA "
      "FROM envio_autom WHERE SINC_CONTINGENCIA = 1 AND " +
          inner +
          " GROUP BY ID_ENTIDADE, ID_SISTEMA"
          ") S ON S.ID_ENTIDADE = E.ID_ENTIDADE AND S.ID_SISTEMA = E.ID_SISTEMA "
          "AND E.DATAHORA_CONTINGENCIA = S.ULTIMA "
          "WHERE E.SINC_CONTINGENCIA = 1 "
          "ORDER BY E.ID_ENTIDADE, E.ID_SISTEMA, E.ID DESC",
      params);
}

MySqlResult UploadCounts(MySqlSession& session, const std::vector<std::int64_t>& entities,
                         const std::vector<std::int64_t>& systems) {
  // What a run could pick, as the selection says it: pending, of a known kind,
  // with a folder.
  constexpr const char* kPickable =
      "SINC_CONTINGENCIA = 0 AND CORROMPIDO IN (0, 1) AND NOME_PASTA <> '0'";
  std::vector<SqlValue> params;
  const std::string filter = PairFilter("", entities, systems, params);
  return session.Query(std::string("SELECT ID_ENTIDADE, ID_SISTEMA, COUNT(*) AS Envios, "
                                   "SUM(") +
                           kPickable + ") AS Pendentes, MAX(CASE WHEN " + kPickable +
                           " THEN DATAHORA_ENVIO END) AS UltimoPendente "
                           "FROM envio_autom WHERE " +
                           filter +
                           " GROUP BY ID_ENTIDADE, ID_SISTEMA "
                           "ORDER BY ID_ENTIDADE, ID_SISTEMA",
                       params);
}

}  // namespace catalogue
