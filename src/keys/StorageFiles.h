// File access of the storages and imports: whole-file reads, private writes, folders.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runtime/System.h"

namespace qn::storage_files {

// The most read from one file: no key file of any form comes near MaxKeyFileSize, while
// certificate bundles and known-hosts lists get more room.
constexpr size_t MaxKeyFileSize = size_t{1} << 20;
constexpr size_t MaxListFileSize = size_t{4} << 20;

enum class TFileRead { frRead, frCannotOpen, frNotRegular, frTooLarge, frOpenToOthers, frReadFailed };

// ReadBoundedFile: the whole regular file FileName into Out, at most MaxSize bytes. The open
// never waits (a FIFO, a device). With OwnerOnly a file that group or others may use is
// refused, as for private keys; RootGroupMayRead lets a file root owns be read by its group
// (libpq's rule for TLS keys the system keeps). Err: the errno of a failed open or read.
TFileRead ReadBoundedFile(const AnsiString &FileName, size_t MaxSize, bool OwnerOnly, TBytes &Out, int &Err,
                          bool RootGroupMayRead = false);
// FileReadRefusal: what a result other than frRead means, naming the file and the fix.
String FileReadRefusal(const AnsiString &FileName, TFileRead Result, size_t MaxSize, int Err);
// ReadFileBytes: the whole regular file, at most MaxSize bytes; EFOpenError when it cannot be
// opened or read, is no regular file or is larger.
TBytes ReadFileBytes(const AnsiString &FileName, size_t MaxSize = MaxListFileSize);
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
