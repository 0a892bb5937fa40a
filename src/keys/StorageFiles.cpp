#include "keys/StorageFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "runtime/StreamErrors.h"

namespace qn::storage_files {

namespace {

String Name(const AnsiString &FileName) { return Utf8ToString(FileName); }

[[noreturn]] void RaiseOpen(const AnsiString &FileName, int Err) {
  throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {Name(FileName), SysErrorMessage(Err)}));
}

[[noreturn]] void RaiseCreate(const AnsiString &FileName, int Err) {
  throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {Name(FileName), SysErrorMessage(Err)}));
}

struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) {
      close(Fd);
    }
  }
};

bool ReadAll(int Fd, TBytes &Out) {
  Out.clear();
  uint8_t Buf[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0) {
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
  TFd F{open(FileName.c_str(), O_RDONLY | O_CLOEXEC)};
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

TBytes ReadFileBytes(const AnsiString &FileName) {
  TBytes Out;
  if (!TryReadFileBytes(FileName, Out)) {
    RaiseOpen(FileName, errno);
  }
  return Out;
}

void WritePrivateFile(const AnsiString &FileName, std::span<const uint8_t> Data) {
  // "." + name keeps the temporary file out of the storage's listing.
  AnsiString Temp = FolderOf(FileName) + "/." + BaseOf(FileName) + ".XXXXXX";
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
  F.Fd = -1;
  if (rename(Temp.c_str(), FileName.c_str()) != 0) {
    const int Err = errno;
    unlink(Temp.c_str());
    RaiseCreate(FileName, Err);
  }
}

void ForceFolders(const AnsiString &Folder) {
  if (Folder.empty() || DirectoryExists(Folder)) {
    return;
  }
  const auto Slash = Folder.find_last_of('/');
  if (Slash != AnsiString::npos && Slash > 0) {
    ForceFolders(Folder.substr(0, Slash));
  }
  if (mkdir(Folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    RaiseLastOSError();
  }
  if (!DirectoryExists(Folder)) {
    RaiseLastOSError(ENOTDIR);
  }
}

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
