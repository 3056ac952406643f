#pragma once
// The run's close-out, its last step after either ending: it counts and frees the
// pending-archive list, clears the stop flag, drops the FTP connection, saves the
// run log to "[Erro-]Log-ddmmyyyy-hhnnss.log" in the home folder, mails the report
// when the settings ask for it (FTentativas back to 0 then), gives the buttons back
// their idle state, closes the run's catalogue row and closes the catalogue
// connection.
//
// It raises nothing on the failures it expects: a mail that cannot be sent, a log
// file that cannot be written and a run row that cannot be updated are logged, and
// the window and the catalogue connection still return to idle.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/mysql/mysql_session.h"
#include "platform/net/ftp_client.h"
#include "sync/run_context.h"
#include "sync/run_values.h"

/// The core's long-lived objects that the close-out winds up.
struct CloseOutTargets {
  FtpClient& ftp;                            // disconnected
  std::unique_ptr<MySqlSession>& catalogue;  // the run's connection: row updated, then closed
  int& FTentativas;                          // the scheduler's retry counter
};

/// Runs the close-out. `context.catalogue` is cleared with the connection.
void FinalizarProcessamento(RunContext& context, RunValues& values, CloseOutTargets targets);

/// The SMTP port of the report: EMAIL_SmtpPort as a whole number, 587 when it is
/// not one.
std::int32_t ReportSmtpPort(const std::string& EMAIL_SmtpPort);

/// Whether the report is mailed: EMAIL_ACTIVE, and either EMAIL_ONLY_WITH_ERROR is
/// off or the run had errors and no retry is pending (FTentativas 0 or above 3).
bool ReportIsMailed(const TVariaveis& settings, bool errorFlag, int FTentativas);
