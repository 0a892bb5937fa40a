// The two libraries the ODBC layer loads at run time: the ODBC installer library, through
// which data sources are read from "odbc.ini", and the setup library with the login prompt.
#pragma once

#include <mutex>
#include <sql.h>

#include "odbc/dsn/ODBCSetupLibrary.h"
#include "runtime/System.h"

namespace qn {

class TConnectionStringBuilder;

// TODBCLibLoader: one library loaded on first use and kept until the holder is destroyed.
class TODBCLibLoader {
 public:
  TODBCLibLoader() = default;
  virtual ~TODBCLibLoader();
  TODBCLibLoader(const TODBCLibLoader &) = delete;
  TODBCLibLoader &operator=(const TODBCLibLoader &) = delete;

  // GetLibrary: the module handle, loading the library (and binding its entry points) when
  // that has not succeeded yet; null when it cannot be loaded.
  void *GetLibrary();
  AnsiString LibraryName() const;

  virtual AnsiString DefaultLibraryName() const = 0;
  virtual AnsiString DefaultLibraryPath() const = 0;

 protected:
  virtual void BindEntryPoints(void *Library) = 0;
  // LoadFlags: the dlopen flags of the library.
  virtual int LoadFlags() const;

 private:
  mutable std::mutex FLock;
  void *FLibrary = nullptr;
  AnsiString FLibraryName;
};

// TODBCDSN: the ODBC installer library (unixODBC's libodbcinst).
class TODBCDSN : public TODBCLibLoader {
 public:
  using TGetPrivateProfileStringW = int (*)(const SQLWCHAR *Section, const SQLWCHAR *Entry, const SQLWCHAR *Default,
                                            SQLWCHAR *Buffer, int BufferLength, const SQLWCHAR *FileName);

  ~TODBCDSN() override;
  AnsiString DefaultLibraryName() const override { return "libodbcinst.so.2"; }
  AnsiString DefaultLibraryPath() const override { return AnsiString(); }

  // GetDSNConnectionString: the keys of data source DSN in "odbc.ini" as "Key=Value;"
  // pairs (values quoted by Builder, DRIVER and empty values left out), in the order
  // stored. False when the library or its reader is missing, or the section has no keys.
  bool GetDSNConnectionString(StringView DSN, String &ConnectionString, const TConnectionStringBuilder &Builder);
  // GetDSNValue: the value of one key of data source DSN; empty when it has none.
  String GetDSNValue(StringView DSN, StringView Key);

 protected:
  void BindEntryPoints(void *Library) override;
  // LoadFlags: the installer library stays mapped after it is closed: it keeps the
  // configuration it parsed for the whole process.
  int LoadFlags() const override;

 private:
  String ReadProfileString(const String &Section, const String *Entry);
  TGetPrivateProfileStringW FGetPrivateProfileStringW = nullptr;
};

// TODBCSetup: the setup library beside the driver, whose ConfigConnectionW shows the
// login prompt.
class TODBCSetup : public TODBCLibLoader {
 public:
  ~TODBCSetup() override;
  AnsiString DefaultLibraryName() const override;
  AnsiString DefaultLibraryPath() const override;

  // ShowLoginPrompt: true and the prompt's text in OutConnectionString on OK; false and
  // InConnectionString on cancel or when the text does not fit. Throws "<library> can't be
  // loaded" or "<library> can't be init" when the library or its entry point is missing.
  bool ShowLoginPrompt(SQLHWND WindowHandle, const String &InConnectionString, String &OutConnectionString);

 protected:
  void BindEntryPoints(void *Library) override;

 private:
  TConfigConnectionW FConfigConnectionW = nullptr;
};

// DriverModulePath: the full path of the module this code is linked into.
AnsiString DriverModulePath();

}  // namespace qn
