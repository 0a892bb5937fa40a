/*
 * Reads whole files, writes files by way of a temporary one and manages their folders, directly on
 * POSIX calls. ReadFileBytes runs ReadBoundedFile and turns any result but success into an
 * exception worded by FileReadRefusal, while callers that want to decide for themselves use the
 * result code. WritePrivateFile builds a temporary name, fills that file through WriteAll and
 * renames it into place. No state is kept between calls, and descriptors are held in TFd so that
 * early returns and exceptions close them.
 */
#include "keys/StorageFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "runtime/StreamErrors.h"

namespace qn::storage_files {

namespace {

String Name(const AnsiString &FileName) { return Utf8ToString(FileName); }

// Err is passed in rather than read from errno here, because the caller's cleanup may have changed
// errno by then.
[[noreturn]] void RaiseCreate(const AnsiString &FileName, int Err) {
  throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {Name(FileName), SysErrorMessage(Err)}));
}

// Owns one descriptor and closes it at scope exit; -1 means nothing to close. Don't copy a TFd:
// both copies would close the same descriptor.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) {
      close(Fd);
    }
  }
};

// Appends chunks of up to 64 KiB until read returns 0, the end of the file. On failure Out still
// holds what came before the error.
bool ReadAll(int Fd, TBytes &Out) {
  Out.clear();
  uint8_t Buf[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0) {
      // A signal interrupted the call before any byte was transferred, so it is simply repeated.
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (N == 0) {
      return true;
    }
    Out.insert(Out.end(), Buf, Buf + N);
  }
}

// write may accept fewer bytes than asked, so the loop goes on from Done until the whole span is
// out. Empty Data succeeds without a call.
bool WriteAll(int Fd, std::span<const uint8_t> Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// "a.pem" gives ".", "/a.pem" gives "/" and "/etc/keys/a.pem" gives "/etc/keys".
AnsiString FolderOf(const AnsiString &FileName) {
  const auto Slash = FileName.rfind('/');
  if (Slash == AnsiString::npos) {
    return ".";
  }
  return Slash == 0 ? AnsiString("/") : FileName.substr(0, Slash);
}

AnsiString BaseOf(const AnsiString &FileName) {
  const auto Slash = FileName.rfind('/');
  return Slash == AnsiString::npos ? FileName : FileName.substr(Slash + 1);
}

}  // namespace

bool TryReadFileBytes(const AnsiString &FileName, TBytes &Out) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the open.
  TFd F{open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (F.Fd < 0) {
    return false;
  }
  struct stat St;
  if (fstat(F.Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return ReadAll(F.Fd, Out);
}

TFileRead ReadBoundedFile(const AnsiString &FileName, size_t MaxSize, bool OwnerOnly, TBytes &Out, int &Err,
                          bool RootGroupMayRead) {
  Out.clear();
  // Stays 0 for the refusals that have no system error behind them, such as a file that is too
  // large.
  Err = 0;
  TFd F{open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (F.Fd < 0) {
    Err = errno;
    return TFileRead::frCannotOpen;
  }
  // The checks use the open descriptor, not the path, so the file examined is the one read even if
  // the name is replaced meanwhile.
  struct stat St;
  if (fstat(F.Fd, &St) != 0) {
    Err = errno;
    return TFileRead::frReadFailed;
  }
  if (!S_ISREG(St.st_mode)) {
    return TFileRead::frNotRegular;
  }
  if (OwnerOnly) {
    // With the exception in force, a root-owned file of mode 0640 passes, since its only group or
    // other bit is the allowed 0040; 0660 and 0644 are still refused.
    const mode_t Allowed = RootGroupMayRead && St.st_uid == 0 ? S_IRGRP : 0;
    if ((St.st_mode & (S_IRWXG | S_IRWXO) & ~Allowed) != 0) {
      return TFileRead::frOpenToOthers;
    }
  }
  // Tested before the buffer is sized, so an oversized file costs no memory.
  if (St.st_size < 0 || static_cast<uint64_t>(St.st_size) > MaxSize) {
    return TFileRead::frTooLarge;
  }
  // One byte beyond the ceiling tells a file that grew since fstat.
  Out.resize(static_cast<size_t>(St.st_size) + 1);
  size_t Done = 0;
  for (;;) {
    // A file of 1000 bytes gets a buffer of 1001: the first read normally fills 1000 and the next
    // returns 0, so this branch is not reached. If the file grew, the buffer doubles to 2002,
    // capped at MaxSize + 1; filling that last byte proves the file is over the limit.
    if (Done == Out.size()) {
      if (Done > MaxSize) {
        Out.clear();
        return TFileRead::frTooLarge;
      }
      Out.resize(std::min(Out.size() * 2, MaxSize + 1));
    }
    const ssize_t N = read(F.Fd, Out.data() + Done, Out.size() - Done);
    if (N < 0) {
      if (errno == EINTR) {
        continue;
      }
      Err = errno;
      Out.clear();
      return TFileRead::frReadFailed;
    }
    if (N == 0) {
      break;
    }
    Done += static_cast<size_t>(N);
  }
  // Cuts off the spare room, leaving exactly the bytes read.
  Out.resize(Done);
  return TFileRead::frRead;
}

// Err matters only for a failed open or read; the other results explain themselves.
String FileReadRefusal(const AnsiString &FileName, TFileRead Result, size_t MaxSize, int Err) {
  const String File = Name(FileName);
  switch (Result) {
    case TFileRead::frRead:
      return String();
    case TFileRead::frCannotOpen:
      return Format(u"Cannot open file \"%s\". %s", {File, SysErrorMessage(Err)});
    case TFileRead::frNotRegular:
      return u"Cannot read \"" + File + u"\": it is not a regular file";
    case TFileRead::frTooLarge:
      // Shifting by 20 turns bytes into whole MiB: 4194304 becomes 4.
      return u"Cannot read \"" + File + u"\": it is larger than " + IntToStr(static_cast<Int64>(MaxSize >> 20)) +
             u" MiB, more than a file of its kind holds";
    case TFileRead::frOpenToOthers:
      return u"The private key file \"" + File +
             u"\" may be read or changed by group or others, so it is not used: allow its owner only (chmod 600 \"" +
             File + u"\")";
    case TFileRead::frReadFailed:
      break;
  }
  return Format(u"Cannot read file \"%s\". %s", {File, SysErrorMessage(Err)});
}

TBytes ReadFileBytes(const AnsiString &FileName, size_t MaxSize) {
  TBytes Out;
  int Err = 0;
  const TFileRead Result = ReadBoundedFile(FileName, MaxSize, false, Out, Err);
  if (Result != TFileRead::frRead) {
    throw EFOpenError(FileReadRefusal(FileName, Result, MaxSize, Err));
  }
  return Out;
}

// The order matters: the data is synced before the rename, so the final name is not given to a
// file whose bytes have yet to reach the disk. Until the rename succeeds, an existing FileName is
// untouched.
void WritePrivateFile(const AnsiString &FileName, std::span<const uint8_t> Data) {
  // "." + name keeps the temporary file out of the storage's listing.
  AnsiString Temp = FolderOf(FileName) + "/." + BaseOf(FileName) + ".XXXXXX";
  // mkostemp replaces the X characters inside Temp itself, so from here on Temp is the real name
  // that unlink and rename need.
  TFd F{mkostemp(Temp.data(), O_CLOEXEC)};
  if (F.Fd < 0) {
    RaiseCreate(FileName, errno);
  }
  // mkostemp creates the file with mode 0600 already; fchmod keeps that under any umask
  if (fchmod(F.Fd, S_IRUSR | S_IWUSR) != 0 || !WriteAll(F.Fd, Data) || fsync(F.Fd) != 0) {
    const int Err = errno;
    unlink(Temp.c_str());
    RaiseCreate(FileName, Err);
  }
  close(F.Fd);
  // Keeps the destructor from closing the number again, which another thread may have been given
  // since.
  F.Fd = -1;
  if (rename(Temp.c_str(), FileName.c_str()) != 0) {
    const int Err = errno;
    unlink(Temp.c_str());
    RaiseCreate(FileName, Err);
  }
}

// Recurses to the nearest existing parent, then creates folders on the way back: for "a/b/c" with
// only "a" present, "a/b" is made first. The Slash > 0 test ends the recursion below the root.
void ForceFolders(const AnsiString &Folder) {
  if (Folder.empty() || DirectoryExists(Folder)) {
    return;
  }
  const auto Slash = Folder.find_last_of('/');
  if (Slash != AnsiString::npos && Slash > 0) {
    ForceFolders(Folder.substr(0, Slash));
  }
  // EEXIST is tolerated because another process may have made the folder since the check, and
  // because "a/b/" already had "a/b" made by the recursion.
  if (mkdir(Folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    RaiseLastOSError();
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the result is checked
  // once more.
  if (!DirectoryExists(Folder)) {
    RaiseLastOSError(ENOTDIR);
  }
}

// stat follows links, so a link to a regular file counts and a dangling one does not.
bool FileExists(const AnsiString &FileName) {
  struct stat St;
  return stat(FileName.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool DirectoryExists(const AnsiString &Folder) {
  struct stat St;
  return stat(Folder.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool DeleteFile(const AnsiString &FileName) { return unlink(FileName.c_str()) == 0; }

bool RenameFile(const AnsiString &From, const AnsiString &To) { return rename(From.c_str(), To.c_str()) == 0; }

bool RemoveFolder(const AnsiString &Folder) { return rmdir(Folder.c_str()) == 0; }

// Names come in the order the directory yields them; callers that need a stable order sort them.
std::vector<AnsiString> ListFiles(const AnsiString &Folder) {
  std::vector<AnsiString> Out;
  std::unique_ptr<DIR, int (*)(DIR *)> D(opendir(Folder.empty() ? "." : Folder.c_str()), closedir);
  if (!D) {
    return Out;
  }
  while (dirent *E = readdir(D.get())) {
    const AnsiString N = E->d_name;
    if (N == "." || N == "..") {
      continue;
    }
    if (FileExists((Folder.empty() ? AnsiString(".") : Folder) + "/" + N)) {
      Out.push_back(N);
    }
  }
  return Out;
}

}  // namespace qn::storage_files
