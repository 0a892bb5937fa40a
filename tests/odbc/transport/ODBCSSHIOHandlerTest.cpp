// The SSH handler's key folder: the one the user names, else the user's data folder by the
// XDG base-directory rules; never the process's current folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "odbc/transport/ODBC_SSHIOHandler.h"

namespace qn {
namespace {

// TEnvSetting: an environment variable set (or removed, for null) for one scope.
class TEnvSetting {
 public:
  TEnvSetting(const char *Name, const char *Value) : FName(Name) {
    const char *Old = getenv(Name);
    FHad = Old != nullptr;
    FOld = FHad ? Old : "";
    if (Value != nullptr) {
      setenv(Name, Value, 1);
    } else {
      unsetenv(Name);
    }
  }
  ~TEnvSetting() {
    if (FHad) {
      setenv(FName.c_str(), FOld.c_str(), 1);
    } else {
      unsetenv(FName.c_str());
    }
  }
  TEnvSetting(const TEnvSetting &) = delete;
  TEnvSetting &operator=(const TEnvSetting &) = delete;

 private:
  std::string FName;
  std::string FOld;
  bool FHad = false;
};

TEST(ODBCSSHIOHandler, KeyFolderIsTheNamedOneOrTheUsersDataFolder) {
  struct TCase {
    const char *Name;
    const char16_t *Path;  // SSH Storage Path
    const char *XdgDataHome;
    const char *Home;
    const char16_t *Want;
  } Cases[] = {
      {"named folder wins", u"/srv/keys", "/data", "/home/u", u"/srv/keys"},
      {"XDG data folder", u"", "/data", "/home/u", u"/data/Quillonar/ssh"},
      {"no XDG: the home's share folder", u"", nullptr, "/home/u", u"/home/u/.local/share/Quillonar/ssh"},
      {"relative XDG is ignored", u"", "data", "/home/u", u"/home/u/.local/share/Quillonar/ssh"},
      {"empty XDG is ignored", u"", "", "/home/u", u"/home/u/.local/share/Quillonar/ssh"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TEnvSetting Xdg("XDG_DATA_HOME", C.XdgDataHome);
    TEnvSetting Home("HOME", C.Home);
    TSSHOptions Options;
    Options.SetPath(C.Path);
    const String Folder = TODBCSSHIOHandler::KeyFolder(Options);
    EXPECT_EQ(StringToUtf8(Folder), StringToUtf8(C.Want));
  }
}

}  // namespace
}  // namespace qn
