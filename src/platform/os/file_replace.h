#pragma once

#include <filesystem>
#include <string_view>

/// Replaces the whole contents of the file at `path` with `bytes` so that a kill, a
/// crash or a full disk leaves either the old file or the new one, never a cut one.
///
/// The new text goes into a temporary file in the same folder, is flushed to the
/// disk and then renamed over the old file; the folder is flushed after the rename.
/// When `path` is a symbolic link, the file it leads to is replaced and the link
/// stays a link. The new file keeps the old one's owner, group and mode; a file
/// that did not exist is created with mode 0600.
///
/// An existing file that this process may not write (read-only, or on a read-only
/// file system) is not replaced, even when its folder would allow the rename.
///
/// Returns false when the file was not replaced (errno tells why); the file is
/// then as it was, and no temporary file is left behind.
bool ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes);
