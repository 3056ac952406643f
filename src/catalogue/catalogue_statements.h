#pragma once
// Every statement that the program sends to the catalogue (MySQL), one named
// function each: the central settings, the run row, the per-upload outcome rows,
// the upload marks and the selection of pending uploads. Every outside value is a
// bound parameter; no outside text enters the SQL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/mysql/mysql_session.h"

namespace catalogue {

/// The catalogue's form of a date-time: "yyyy-mm-dd hh:nn:ss".
std::string FormatTime(const DateTime& t);

/// The end of a run row that has not been closed yet.
inline constexpr const char* kRunNotFinished = "1001-01-01 00:00:00";
/// The error message of a run row closed after its run was killed.
inline constexpr const char* kRunInterrupted = "Processamento interrompido";

// --- Central settings -------------------------------------------------------

/// The first row of contingencia_config (no row when the table is empty).
MySqlResult ReadCentralSettings(MySqlSession& session);
/// The row of bkp_config with ID 1 (no row when there is none).
MySqlResult ReadFtpSettings(MySqlSession& session);

// --- The run row (contingencia) ---------------------------------------------

/// Opens a run row: started at `start`, not finished, Status '1', the entity
/// list as the parent server gave it. Returns the row's id as text.
std::string InsertRunRow(MySqlSession& session, const DateTime& start,
                         const std::string& entityList);
/// Gives the run row its end: Status '0' when `errorMessage` is empty, else '1'.
void CloseRunRow(MySqlSession& session, const std::string& runId, const DateTime& end,
                 const std::string& errorMessage, std::size_t archiveCount);
/// Closes a row left open by a killed run as interrupted at `now`. A row that
/// already holds a real end is left as it is.
void CloseInterruptedRunRow(MySqlSession& session, const std::string& runId, const DateTime& now);

/// The ids of the run rows still open (the placeholder end, Status '1', no message)
/// that started at `start` ("yyyy-mm-dd hh:nn:ss") with the entity list `entities`.
std::vector<std::string> FindOpenRunRows(MySqlSession& session, const std::string& start,
                                         const std::string& entities);

// --- Per-upload outcome rows (contingencia_detalhe) -------------------------

/// The upload was synchronized in this run: Status '0'; the message column is not
/// written and keeps its default.
void InsertSynchronizedDetail(MySqlSession& session, const std::string& runId,
                              const std::string& uploadId);
/// The upload failed in this run: Status '1' and the error's text.
void InsertFailedDetail(MySqlSession& session, const std::string& runId,
                        const std::string& uploadId, const std::string& message);
/// True when the run already holds an outcome row for the upload.
bool HasDetail(MySqlSession& session, const std::string& runId, const std::string& uploadId);

// --- Uploads (envio_autom) --------------------------------------------------

/// Marks an upload as synchronized at `now`.
void MarkSynchronized(MySqlSession& session, const std::string& uploadId, const DateTime& now);
/// True when the upload is marked as synchronized.
bool IsSynchronized(MySqlSession& session, const std::string& uploadId);
/// Marks the other pending uploads of the synchronized upload's entity and system
/// as superseded, those not newer than it; an upload registered since then stays
/// pending.
void SupersedeOlder(MySqlSession& session, const std::string& uploadId, const std::string& entityId,
                    const std::string& systemId);

/// The selection of pending uploads for `entityCount` entity codes and
/// `systemCount` system codes. Parameters: the entity codes, the system codes,
/// then the interval in days. Result columns: ID, ID_ENTIDADE, ID_SISTEMA,
/// NOME_PASTA, NOME_ARQUIVO, DATAHORA_ENVIO, CORROMPIDO and Dias, ordered by
/// entity, system and upload time, newest first.
std::string PendingUploadsSql(std::size_t entityCount, std::size_t systemCount);

/// The values of PendingUploadsSql's placeholders: the entity codes, the system
/// codes, then the interval in days, each an integer.
std::vector<SqlValue> PendingUploadsParams(const std::vector<std::int64_t>& entities,
                                           const std::vector<std::int64_t>& systems,
                                           int intervalDays);

/// The pending uploads of the entities `entities` in the systems `systems`, each
/// code bound as an integer of its own, for pairs last synchronized more than
/// `intervalDays` days ago: PendingUploadsSql's statement and columns.
MySqlResult PendingUploads(MySqlSession& session, const std::vector<std::int64_t>& entities,
                           const std::vector<std::int64_t>& systems, int intervalDays);

// --- Standby freshness (reads only) ---------------------------------------

/// The database server's current date, "yyyy-mm-dd".
std::string ServerDate(MySqlSession& session);

/// For each pair of the entity and system codes that has a synchronized upload:
/// the one synchronized last (of equal times, the highest ID first). Columns:
/// ID_ENTIDADE, ID_SISTEMA, NOME_ARQUIVO, DATAHORA_ENVIO, DATAHORA_CONTINGENCIA
/// and Idade, the calendar days from DATAHORA_ENVIO to the server's date; ordered
/// by entity, system and ID, newest first.
MySqlResult LastSynchronizedUploads(MySqlSession& session,
                                    const std::vector<std::int64_t>& entities,
                                    const std::vector<std::int64_t>& systems);

/// For each pair of the entity and system codes that has any upload: Envios, how
/// many; Pendentes, how many a run could still pick (pending, of a known kind, with
/// a folder); UltimoPendente, the DATAHORA_ENVIO of the newest of those (NULL when
/// there is none).
MySqlResult UploadCounts(MySqlSession& session, const std::vector<std::int64_t>& entities,
                         const std::vector<std::int64_t>& systems);

}  // namespace catalogue
