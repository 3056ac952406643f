#pragma once
// The record kept beside a download in progress, so that a file cut short by a
// kill, a power cut or a Stop can be continued by the next run instead of being
// fetched again from its first byte.
//
// For the local file "F" in a folder, the record is the file ".F.baixando" in the
// same folder. It names the remote file and its size and modification time as
// the server gave them when the local file got its first byte; a later run
// continues the local file only while the server still gives the same three.
// The record is read back as outside input: anything that is not exactly what
// WriteDownloadRecord writes counts as no record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/net/ftp_client.h"

struct DownloadRecord {
  std::string remotePath;
  FtpFileStamp stamp;
};

/// The record's path for the local file `localFile`.
std::filesystem::path DownloadRecordPath(const std::filesystem::path& localFile);

/// The record of `localFile`, or nothing: no record, one that is not a regular
/// file (a link is not followed), bigger than a few KiB, not in the record's form,
/// or with a stamp that is not wholly known. Never throws.
std::optional<DownloadRecord> ReadDownloadRecord(const std::filesystem::path& localFile);

/// Writes the record of `localFile` so that a kill leaves the old record or the
/// new one, never a cut one taken for a record: a private file under a temporary
/// name, renamed over the record (which replaces a link there, never what it points
/// at). Returns false when it was not written (a full disk, a remote path with a
/// control character or too long, a stamp not wholly known); the record may then
/// be the old one or none, and RemoveDownloadRecord should follow. Never throws.
bool WriteDownloadRecord(const std::filesystem::path& localFile, const DownloadRecord& record);

/// Removes the record of `localFile` (and a temporary one a kill left). Returns
/// false when one is still there. Never throws.
bool RemoveDownloadRecord(const std::filesystem::path& localFile);
