// The installer calls of the setup library: the driver's data-source reader plus the
// writing side (create, remove, write a key), the name check and posting an installer
// error, all bound at run time from unixODBC's installer library.
#pragma once

#include "odbc/dsn/ODBC_DSN.h"

namespace qn {

class TSetupDSN : public TODBCDSN {
 public:
  ~TSetupDSN() override;

  // Each returns the installer's answer; false also when the library or the call is missing.
  bool CreateDSN(const String &Name, const String &Driver);
  bool RemoveDSN(const String &Name);
  bool SetDSNConnectionString(const String &Name, const String &Key, const String &Value);
  // CheckDSN: the installer accepts Name as a data-source name.
  bool CheckDSN(const String &Name);
  // DSNExists: the data source has a section in "odbc.ini".
  bool DSNExists(const String &Name);
  // PostDSNError: hands an installer error to the caller of ConfigDSNW.
  void PostDSNError(unsigned ErrorCode, const String &ErrorMsg);

 protected:
  void BindEntryPoints(void *Library) override;

 private:
  using TWriteDSNToIniW = BOOL (*)(const SQLWCHAR *DSN, const SQLWCHAR *Driver);
  using TRemoveDSNFromIniW = BOOL (*)(const SQLWCHAR *DSN);
  using TValidDSNW = BOOL (*)(const SQLWCHAR *DSN);
  using TWritePrivateProfileStringW = BOOL (*)(const SQLWCHAR *Section, const SQLWCHAR *Entry, const SQLWCHAR *String,
                                               const SQLWCHAR *FileName);
  using TPostInstallerErrorW = SQLRETURN (*)(DWORD Code, const SQLWCHAR *Msg);
  using TGetPrivateProfileStringW = int (*)(const SQLWCHAR *Section, const SQLWCHAR *Entry, const SQLWCHAR *Default,
                                            SQLWCHAR *Buffer, int BufferLength, const SQLWCHAR *FileName);

  TWriteDSNToIniW FWriteDSNToIniW = nullptr;
  TRemoveDSNFromIniW FRemoveDSNFromIniW = nullptr;
  TValidDSNW FValidDSNW = nullptr;
  TWritePrivateProfileStringW FWritePrivateProfileStringW = nullptr;
  TPostInstallerErrorW FPostInstallerErrorW = nullptr;
  TGetPrivateProfileStringW FGetProfile = nullptr;
};

}  // namespace qn
