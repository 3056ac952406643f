#pragma once
// The names of the files of one archive's turn, worked out from the archive's
// path, the refusal of names that would touch a database the turn did not make,
// and where a download lands in its entity's folder. Pure: nothing here looks at
// the disk.

#include <optional>
#include <string>

#include "common/clock.h"

/// The files of one archive, all in the archive's own folder F. The live database
/// is named after the archive's name up to its first "_"; the archive unpacks
/// beside it to a file named like the archive without its kind marker.
struct ArchiveNames {
  std::string extension;      // of the archive, lower case, without "."
  std::string databaseName;   // name up to the first "_", + ".FDB"
  std::string databasePath;   // F/databaseName: the live database
  std::string setAsidePath;   // F/bkp_ddmmyyyy-hhnnss_databaseName
  std::string extractedFile;  // "_FBK."/"_FDB." + extension replaced by ".FBK"/".FDB"
  std::string restoredFile;   // extractedFile with the extension ".FDB"
};

/// Works out the names of the archive at `archivePath`; `backup` for kind "0"
/// (the archive holds a backup), `now` the time stamp of the set-aside name.
ArchiveNames WorkOutArchiveNames(const std::string& archivePath, bool backup, const DateTime& now);

/// The database that the turn of an archive with these names (`backup` as for
/// WorkOutArchiveNames) would delete or replace, or nothing: the live database when
/// the unpacked or restored file would carry its name, or the file that goes live
/// when its name is one that only databases the turn did not make carry (a live
/// database, named up to the first "_", a set-aside copy "bkp_..." or a put-back
/// failure "Erro-..."). Such an archive is refused before anything is touched.
std::optional<std::string> DatabaseTheTurnWouldTouch(const ArchiveNames& names, bool backup);

/// The own name of one run's restore of `restoredFile`: beside it, hidden, and
/// never the name of a database ("." + name + ".restaurando-" + the run's id).
std::string RestoreTempName(const std::string& restoredFile, const std::string& runId);

/// "Erro-" + the file's name, beside it: where a new database that failed is kept.
std::string ErrorNameOf(const std::string& path);

/// The folder part of `path` ("." when it has none) and its file name; "/"
/// separates.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);
/// True when `a` and `b` name the same file, lexically.
bool SamePath(const std::string& a, const std::string& b);

/// Where the download of the catalogue's file name `file` for the entity `entity`
/// lands: the entity's folder under `targetPath`, and the name's last component.
std::string LocalArchivePath(const std::string& targetPath, const std::string& entity,
                             const std::string& file);

/// `text` with `separator` appended, unless it already ends with it. An empty text
/// stays empty.
std::string GarantirSeparador(const std::string& text, char separator);
