#pragma once
// Unpacking a downloaded archive with the outside tool for its kind, so that a
// failed extraction is never taken for a good one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

/// Unpacks `archive` into `staging`, an existing empty folder that belongs to the
/// caller alone, with the tool for `extension`: unrar for "rar", unzip for any other.
/// The tool is the one in `home` when there is one there, else the one on PATH; it
/// gets its arguments one by one (never through a shell), runs in `home`, and can
/// never wait for input (see TFuncoes::RunConsoleProgram).
///
/// Returns the extracted file named `expectedName`: the one regular file (not a
/// symbolic link, not a folder) directly in `staging` whose name is `expectedName`
/// read as UTF-8, or, for a name that is not valid UTF-8 (an archive made on Windows
/// stores names in a code page), read as Windows-1252 or else as code page 850.
/// Returns std::nullopt when the archive holds no such file.
///
/// Throws std::runtime_error("Falha ao descompactar o arquivo " + archive + ": " +
/// reason) when the tool cannot be started, ends with a non-zero exit status (a CRC
/// error, a truncated or damaged archive, an encrypted one, a full disk, an unknown
/// method...) or is ended by a signal, and when it extracts nothing at all (an empty
/// archive). The reason is the tool's line that names the fault (see
/// ExtractionFaultLine), or what the system says when it wrote nothing. After a throw `staging` may
/// hold partial files: the caller removes it with the folder.
std::optional<std::filesystem::path> ExtractArchive(const std::filesystem::path& home,
                                                    const std::string& archive,
                                                    const std::string& extension,
                                                    const std::filesystem::path& staging,
                                                    const std::string& expectedName);

/// The bytes that unpacking `archive` writes: the total of the tool's listing (unzip
/// -l, unrar l) of every file it holds. Nothing when the tool cannot list it (a
/// damaged archive, which the extraction then reports, or a listing of another form).
std::optional<std::uint64_t> UnpackedSize(const std::filesystem::path& home,
                                          const std::string& archive, const std::string& extension);

/// The line of a tool's complaint that names the fault: the first line, in this
/// order of weight, that tells of a full disk, a bad checksum, a file that is no
/// archive of its kind or a password; else the last line that holds more than
/// blanks. A line that goes on with other sentences is cut after the one that
/// names the fault. Blanks around it go.
std::string ExtractionFaultLine(const std::string& output);
