#pragma once

/// True when descriptor `fd` is connected to the systemd journal. A service manager
/// that hands a service's standard output or error to the journal sets the
/// environment variable JOURNAL_STREAM to that stream's "device:inode" (decimal, as
/// fstat gives them); a descriptor that the program has since redirected elsewhere
/// no longer matches. False when the variable is unset or malformed, or fstat fails.
bool IsJournalStream(int fd);
