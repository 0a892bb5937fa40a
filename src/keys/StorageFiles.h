// File access of the storages and imports: whole-file reads, private writes, folders.
#pragma once

#include <span>
#include <vector>

#include "runtime/System.h"

namespace qn::storage_files {

// ReadFileBytes: the whole file; EFOpenError when it cannot be opened or read.
TBytes ReadFileBytes(const AnsiString &FileName);
// TryReadFileBytes: false when the file cannot be opened (a missing file, a folder).
[[nodiscard]] bool TryReadFileBytes(const AnsiString &FileName, TBytes &Out);
// WritePrivateFile: replaces FileName with Data, readable and writable by the owner only
// (mode 0600). The bytes go to a new file in the same folder that then takes the name, so a
// reader never sees a partial file and a link in FileName's place is replaced, never
// followed. EFCreateError when the file cannot be written.
void WritePrivateFile(const AnsiString &FileName, std::span<const uint8_t> Data);
// ForceFolders: creates Folder and its missing parents, mode 0700; EOSError on failure.
void ForceFolders(const AnsiString &Folder);
bool FileExists(const AnsiString &FileName);
bool DirectoryExists(const AnsiString &Folder);
// DeleteFile / RenameFile: false (errno set) on failure.
bool DeleteFile(const AnsiString &FileName);
bool RenameFile(const AnsiString &From, const AnsiString &To);
// RemoveFolder: removes an empty folder; false otherwise.
bool RemoveFolder(const AnsiString &Folder);
// ListFiles: the names of the regular files in Folder (no path), empty when it cannot be read.
std::vector<AnsiString> ListFiles(const AnsiString &Folder);

}  // namespace qn::storage_files
