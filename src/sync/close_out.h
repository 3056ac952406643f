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

#include <cstdint>
#include <string>

#include "platform/mysql/mysql_session.h"
#include "platform/net/ftp_client.h"
#include "sync/run_context.h"
#include "sync/run_values.h"

/// Runs the close-out: `ftp` is disconnected, `context.catalogue` closed;
/// `values.errorFlag` is set when the close-out itself fails. `FTentativas` is the
/// scheduler's retry counter. Returns true when the report was mailed: the
/// scheduler counts its failures from 0 again then.
bool FinalizarProcessamento(RunContext& context, RunValues& values, FtpClient& ftp,
                            int FTentativas);

/// The SMTP port of the report: EMAIL_SmtpPort as a whole number, 587 when it is
/// not one.
std::int32_t ReportSmtpPort(const std::string& EMAIL_SmtpPort);

/// Whether the report is mailed: EMAIL_ACTIVE, and either EMAIL_ONLY_WITH_ERROR is
/// off or the run had errors and no retry is pending (FTentativas 0 or above 3).
bool ReportIsMailed(const TVariaveis& settings, bool errorFlag, int FTentativas);
