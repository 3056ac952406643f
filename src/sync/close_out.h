#pragma once
// The run's close-out, its last step after either ending: it counts and frees the
// pending-archive list, clears the stop flag, drops the FTP connection, closes the
// run's catalogue row, saves the run log to "[Erro-]Log-ddmmyyyy-hhnnss.log" in the
// home folder, mails the report when the settings ask for it, gives the buttons
// back their idle state and closes the run's catalogue connection.
//
// The run row is closed before the log is saved, so that a failure to close it is
// in the log file and in the mailed log.
//
// It raises nothing on the failures it expects. A run row that cannot be closed
// (or no connection to close it), a log file that cannot be written and a report
// that cannot be mailed fail the run: the error flag is set, "{ERRO} " + the
// failure's text is logged and shown in an "ERRO" balloon. The mail comes after
// the run row is closed: the row keeps the synchronization's own status. Either way the window and
// the catalogue connection return to idle.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/clock.h"
#include "platform/mysql/mysql_session.h"
#include "platform/net/ftp_client.h"
#include "sync/run_context.h"

/// What the close-out needs of the run.
struct RunSummary {
  std::string runId;  // empty: the run wrote no row
  bool failed = false;
  std::string failureMessage;  // of the failure that ended the run; may be empty
  DateTime endTime;
  std::size_t archiveCount = 0;  // archives downloaded (QtdeArquivos)
  /// The run's warning lines so far; the report counts them.
  std::function<int()> warnings;
  /// Called once the run row is closed, before the log is saved, while the
  /// catalogue connection is open and known to answer: what the run still reads
  /// of the catalogue, whose log lines belong in the saved log.
  std::function<void()> afterRunRow;
};

/// What the close-out came to.
struct CloseOutResult {
  bool failed = false;        // the run's error flag after the close-out's own failures
  bool mailed = false;        // the report was due: the scheduler counts its failures from 0 then
  bool runRowClosed = false;  // the run row got its end
  std::filesystem::path logFile;  // the saved run log's name (also when it could not be saved)
};

/// Runs the close-out of `run`: `ftp` is disconnected, `context.catalogue` closed.
/// `FTentativas` is the scheduler's retry counter.
CloseOutResult FinalizarProcessamento(const RunContext& context, const RunSummary& run,
                                      FtpClient& ftp, int FTentativas);

/// The SMTP port of the report: EMAIL_SmtpPort as a whole number, 587 when it is
/// not one.
std::int32_t ReportSmtpPort(const std::string& EMAIL_SmtpPort);

/// Whether the report is mailed: EMAIL_ACTIVE, and either EMAIL_ONLY_WITH_ERROR is
/// off or the run had errors and no retry is pending (FTentativas 0 or above 3).
bool ReportIsMailed(const TVariaveis& settings, bool errorFlag, int FTentativas);
