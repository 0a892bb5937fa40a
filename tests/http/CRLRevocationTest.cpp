// Revocation checked against lists that a test CA made with the openssl tool publishes on a
// loopback HTTP server (Python's http.server over the test's folder), and their cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "http/NvCRLDownload.h"
#include "keys/Certificate.h"
#include "keys/support/TestPki.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::kCaExt;
using test::kLeafExt;
using test::TCertPlan;
using test::TTestPki;
using test::TToolDir;
using S = TNvCertificateStatus;

std::string StatusText(TNvCertificateStatusSet Set) {
  static const char *const Names[] = {"csValid",
                                      "csOtherError",
                                      "csExpired",
                                      "csInsecureSignature",
                                      "csForbiddenSignature",
                                      "csInvalidPolicies",
                                      "csUnknownCriticalExtension",
                                      "csCRLNotFound",
                                      "csCRLIsNotValid",
                                      "csCertificateIsRevoked",
                                      "csInvalidBasicConstraints",
                                      "csInvalidKeyUsage",
                                      "csIssuerNotEqualSubject",
                                      "csInvalidSubjectName",
                                      "csUntrustedRoot",
                                      "csInvalidSignature",
                                      "csInvalidEndEntityUsage"};
  std::string Out = "[";
  for (uint32_t I = 0; I < 17; ++I) {
    if (Set.Contains(static_cast<S>(I))) {
      Out += std::string(Out.size() > 1 ? "," : "") + Names[I];
    }
  }
  return Out + "]";
}

constexpr const char *kServer =
    "import sys, http.server, functools\n"
    "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "h.func.log_message = lambda *a: None\n"
    "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

// TFileServer: serves Folder on a free loopback port until destroyed, with the file server
// above or with Script (which prints its port as the first line).
class TFileServer {
 public:
  explicit TFileServer(const std::string &Folder, const char *Script = nullptr) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    const char *Inline[] = {"python3", "-c", kServer, Folder.c_str(), nullptr};
    const char *FromFile[] = {"python3", Script, Folder.c_str(), nullptr};
    char **Argv = const_cast<char **>(Script == nullptr ? Inline : FromFile);
    if (posix_spawnp(&FPid, "python3", &Actions, nullptr, Argv, environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Line;
    char C;
    while (FPid > 0 && read(Pipe[0], &C, 1) == 1 && C != '\n') {
      Line += C;
    }
    close(Pipe[0]);
    FPort = std::atoi(Line.c_str());
  }
  ~TFileServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
  }
  int Port() const { return FPort; }

 private:
  pid_t FPid = -1;
  int FPort = 0;
};

class CRLRevocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(Server.Port(), 0) << "python3 is needed for the loopback HTTP server";
    const std::string Base = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    const auto Dp = [&](const std::string &Points) {
      return std::string(kLeafExt) + "crlDistributionPoints=" + Points + "\n";
    };
    ASSERT_TRUE(Pki.Make("root", {"/O=Test/CN=Test Root", "", kCaExt}));
    ASSERT_TRUE(Pki.Make("other", {"/O=Test/CN=Other Root", "", kCaExt}));
    ASSERT_TRUE(Pki.Make("inter", {"/O=Test/CN=Test Intermediate", "root", kCaExt}));
    const std::map<std::string, std::string> Leaves = {
        {"good", Dp("URI:" + Base + "inter.crl")},
        {"revoked", Dp("URI:" + Base + "inter.crl")},
        {"held", Dp("URI:" + Base + "inter.crl")},
        {"ldapfirst", Dp("URI:ldap://127.0.0.1/cn=x,URI:" + Base + "inter.crl")},
        {"capitals", Dp("URI:HTTP://127.0.0.1:" + std::to_string(Server.Port()) + "/inter.crl")},
        {"missing", Dp("URI:" + Base + "absent.crl")},
        {"stale", Dp("URI:" + Base + "stale.crl")},
        {"foreign", Dp("URI:" + Base + "other.crl")},
        {"nodp", kLeafExt},
        {"idpmatch", Dp("URI:" + Base + "idpmatch.crl")},
        {"idpother", Dp("URI:" + Base + "idpother.crl")},
        {"idponlyca", Dp("URI:" + Base + "idponlyca.crl")},
    };
    for (const auto &[Name, Ext] : Leaves) {
      ASSERT_TRUE(Pki.Make(Name, {"/CN=" + Name + ".test", "inter", Ext}));
    }
    ASSERT_TRUE(Pki.Revoke("inter", "revoked", "keyCompromise"));
    ASSERT_TRUE(Pki.Revoke("inter", "ldapfirst", "keyCompromise"));
    ASSERT_TRUE(Pki.Revoke("inter", "capitals", "keyCompromise"));
    ASSERT_TRUE(Pki.Revoke("inter", "held", "certificateHold"));
    ASSERT_TRUE(Pki.MakeCRL("inter", "inter.crl"));
    ASSERT_TRUE(Pki.MakeCRL("inter", "stale.crl", 1));
    ASSERT_TRUE(Pki.MakeCRL("other", "other.crl"));
    // lists scoped by an issuing distribution point
    const auto Idp = [&](const std::string &Lines) {
      return "issuingDistributionPoint=critical,@idp\n[idp]\n" + Lines;
    };
    ASSERT_TRUE(Pki.MakeCRL("inter", "idpmatch.crl", 86400, Idp("fullname=URI:" + Base + "idpmatch.crl\n")));
    ASSERT_TRUE(Pki.MakeCRL("inter", "idpother.crl", 86400, Idp("fullname=URI:" + Base + "elsewhere.crl\n")));
    ASSERT_TRUE(Pki.MakeCRL("inter", "idponlyca.crl", 86400, Idp("onlyCA=TRUE\n")));
    // a CA whose key may sign certificates but not lists
    ASSERT_TRUE(Pki.Make("nocrlsign", {"/O=Test/CN=No CRL Signing", "root",
                                       "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"}));
    ASSERT_TRUE(Pki.Make("underncs", {"/CN=underncs.test", "nocrlsign", Dp("URI:" + Base + "ncs.crl")}));
    ASSERT_TRUE(Pki.MakeCRL("nocrlsign", "ncs.crl"));
    Certs["nocrlsign"] = Pki.Load("nocrlsign");
    Certs["underncs"] = Pki.Load("underncs");
    for (const char *N : {"root", "inter"}) {
      Certs[N] = Pki.Load(N);
    }
    for (const auto &[Name, Ext] : Leaves) {
      Certs[Name] = Pki.Load(Name);
    }
    Url = Base + "inter.crl";
  }

  TNvCertificateStatusSet Check(const std::string &Leaf, const TNvObtainCRLEvent &Provider,
                                const std::string &Issuer = "inter") {
    TNvCertificateStatusSet Status;
    TNvCertificateChain::VerifyChain(Provider, {Certs[Leaf].get(), Certs[Issuer].get(), Certs["root"].get()}, Status);
    return Status;
  }

  TNvCRLProvider Provider(TNvCRLCache &Cache, bool AllowHttp = true, TNvObtainCRLEvent Fallback = {}) {
    TNvCRLProvider P;
    P.Cache = &Cache;
    P.AllowLoadCRLByHttp = AllowHttp;
    P.Loader = [](const String &U) { return LoadCRLByHttp(U); };
    P.OnObtainCRL = std::move(Fallback);
    return P;
  }

  TToolDir Dir;
  TTestPki Pki{Dir};
  TFileServer Server{Dir.Path("")};
  std::map<std::string, std::unique_ptr<TNvCertificate>> Certs;
  std::string Url;
};

TEST_F(CRLRevocationTest, StatusesFromListsFetchedOverHttp) {
  std::this_thread::sleep_for(1500ms);  // stale.crl's next update has passed
  struct {
    const char *Leaf;
    TNvCertificateStatusSet Expected;
    int Reason;
  } const Cases[] = {
      {"good", {}, -1},
      {"revoked", {S::csCertificateIsRevoked}, 1},
      {"held", {S::csCertificateIsRevoked}, 6},
      {"ldapfirst", {S::csCertificateIsRevoked}, 1},  // the "http" name is the one used
      {"capitals", {S::csCRLNotFound}, -1},           // "HTTP" is no "http" URL
      {"missing", {S::csCRLNotFound}, -1},            // 404 and no fallback
      {"stale", {S::csCRLIsNotValid}, -1},            // still out of date after the new download
      // a list from another CA: not the certificate's, not signed by its issuer
      {"foreign", {S::csCRLIsNotValid, S::csIssuerNotEqualSubject, S::csInvalidSignature}, -1},
      {"nodp", {}, -1},
      {"idpmatch", {}, -1},
      {"idpother", {S::csCRLIsNotValid}, -1},   // the list is for another point
      {"idponlyca", {S::csCRLIsNotValid}, -1},  // the list covers CA certificates only
  };
  TNvCRLCache Cache(Dir.Path("cache"));
  const TNvCRLProvider P = Provider(Cache);
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Leaf);
    EXPECT_EQ(StatusText(Check(C.Leaf, P)), StatusText(C.Expected));
    EXPECT_EQ(Certs[C.Leaf]->CRLReason(), C.Reason);
  }
  // a list signed by a CA without cRLSign in its key usage
  EXPECT_EQ(StatusText(Check("underncs", P, "nocrlsign")), StatusText({S::csInvalidKeyUsage}));
}

TEST_F(CRLRevocationTest, CacheFilesOutliveTheProcessCache) {
  const String U(Url.begin(), Url.end());
  const String Name = TNvCRLCache::HashedName(U);
  // the name is the SHA-1 of the URL, as any other process computes it
  ASSERT_TRUE(Dir.Run("printf '%s' '" + Url + "' | openssl sha1 -r | cut -c1-40 > sha.txt"));
  EXPECT_EQ(StringToUtf8(Name) + "\n", Dir.ReadText("sha.txt"));
  {
    TNvCRLCache Cache(Dir.Path("cache"));
    EXPECT_EQ(StatusText(Check("revoked", Provider(Cache))), StatusText({S::csCertificateIsRevoked}));
  }
  const std::string File = Dir.Path("cache/" + StringToUtf8(Name) + ".crl");
  struct stat St {};
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  EXPECT_EQ(Dir.ReadBytes("cache/" + StringToUtf8(Name) + ".crl"), Dir.ReadBytes("inter.crl"));

  // a new cache over the folder, downloads forbidden and the server's list gone: the file
  // still answers
  ASSERT_TRUE(Dir.Run("rm inter.crl"));
  TNvCRLCache Next(Dir.Path("cache"));
  int FallbackCalls = 0;
  const TNvObtainCRLEvent Fallback = [&](TNvCertificate &, const TNvGeneralNames &, bool, TNvCRL *&) {
    ++FallbackCalls;
  };
  EXPECT_EQ(StatusText(Check("revoked", Provider(Next, false, Fallback))), StatusText({S::csCertificateIsRevoked}));
  EXPECT_EQ(FallbackCalls, 0);
  // an empty cache with downloads forbidden asks the fallback
  TNvCRLCache Empty(Dir.Path("empty"));
  EXPECT_EQ(StatusText(Check("revoked", Provider(Empty, false, Fallback))), StatusText({S::csCRLNotFound}));
  EXPECT_EQ(FallbackCalls, 1);
}

TEST_F(CRLRevocationTest, FallbackAfterAFailedDownload) {
  TNvCRLCache Cache(Dir.Path("cache"));
  TNvCRL Own;
  Own.ImportFrom(Dir.ReadBytes("inter.crl"));
  std::vector<bool> Updates;
  const TNvObtainCRLEvent Fallback = [&](TNvCertificate &, const TNvGeneralNames &, bool Update, TNvCRL *&CRL) {
    Updates.push_back(Update);
    CRL = &Own;
  };
  // absent.crl is a 404: the fallback's list decides ("missing" is not listed in it)
  EXPECT_EQ(StatusText(Check("missing", Provider(Cache, true, Fallback))), StatusText({}));
  EXPECT_EQ(Updates, std::vector<bool>{false});
}

// The client's own storage holds lists under the hashed URL too: it answers without a
// download, and of two lists the one whose next update is later wins (the stored one on a tie).
TEST_F(CRLRevocationTest, ListsOfTheClientsStorage) {
  ASSERT_TRUE(Pki.MakeCRL("inter", "longer.crl", 172800));
  const String Name = TNvCRLCache::HashedName(Utf8ToString(Url));
  const auto *Points = Certs["revoked"]->Extensions().FindExtensionByClass<TNvCertCRLDistributionPointsExtension>();
  ASSERT_NE(Points, nullptr);
  const TNvGeneralNames &Names = Points->Points.at(0).DistributionPointName;
  const auto Load = [&](const char *File) {
    auto L = std::make_unique<TNvCRL>();
    L->ImportFrom(Dir.ReadBytes(File));
    return L;
  };
  struct {
    const char *What;
    const char *Cached;  // the list in the cache, or none
    const char *Stored;  // the list in the storage, or none
    bool Update;
    const char *Expected;  // "cached", "stored" or "none"
  } const Cases[] = {
      {"only the storage's", nullptr, "inter.crl", false, "stored"},
      {"the storage's is newer", "inter.crl", "longer.crl", false, "stored"},
      {"the cache's is newer", "longer.crl", "inter.crl", false, "cached"},
      {"a tie", "inter.crl", "inter.crl", false, "stored"},
      {"only the cache's", "inter.crl", nullptr, false, "cached"},
      {"an update asked for", "inter.crl", "inter.crl", true, "none"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    TNvCRLCache Cache((AnsiString()));
    TNvMemoryStorage Storage;
    TNvCRL *Cached = C.Cached != nullptr ? Cache.Replace(Name, Load(C.Cached)) : nullptr;
    TNvCRL *Stored = nullptr;
    if (C.Stored != nullptr) {
      auto L = Load(C.Stored);
      L->SetItemName(Name);
      Stored = L.get();
      Storage.CRLs().Add(L.release(), true);
    }
    TNvCRLProvider P = Provider(Cache, false);
    P.Storage = &Storage;
    TNvCRL *Got = nullptr;
    P(*Certs["revoked"], Names, C.Update, Got);
    const std::string Which = Got == nullptr ? "none" : Got == Cached ? "cached" : Got == Stored ? "stored" : "?";
    EXPECT_EQ(Which, C.Expected);
  }
  // Through the chain check: the stored list alone revokes the certificate, nothing downloaded.
  // A downloaded list comes named for the storage.
  TNvCRLCache Empty((AnsiString()));
  TNvMemoryStorage Storage;
  std::unique_ptr<TNvCRL> L = LoadCRLByHttp(Utf8ToString(Url));
  EXPECT_EQ(L->CRLName(), Name);
  Storage.CRLs().Add(L.release(), true);
  TNvCRLProvider P = Provider(Empty, false);
  EXPECT_EQ(StatusText(Check("revoked", P)), StatusText({S::csCRLNotFound}));
  P.Storage = &Storage;
  EXPECT_EQ(StatusText(Check("revoked", P)), StatusText({S::csCertificateIsRevoked}));
}

// A download given a time ends by it, whatever the server does; a body past the ceiling is
// refused before it is read to its end; an error page is not read.
TEST_F(CRLRevocationTest, TimedDownloadsEndInTimeAndStopAtTheCeiling) {
  ASSERT_TRUE(Dir.Run("mkdir -p lists && cp inter.crl lists/"));
  TFileServer Lists(Dir.Path("lists"), QN_CRL_SERVER);
  ASSERT_GT(Lists.Port(), 0);
  const std::string Base = "http://127.0.0.1:" + std::to_string(Lists.Port()) + "/";
  using Clock = std::chrono::steady_clock;
  struct TCase {
    const char *Name;
    std::string Path;
    std::optional<int> Seconds;  // the time the download has; none: no limit
    const char *Says;            // a part of the error; null: the list arrives
    double MaxSeconds;
  } Cases[] = {
      {"in time", "file/inter.crl", 5, nullptr, 4},
      {"no limit", "file/inter.crl", std::nullopt, nullptr, 4},
      {"held back past the time", "slow/30/inter.crl", 2, "took longer", 3.5},
      {"no time left at all", "file/inter.crl", 0, "took longer", 0.5},
      {"a body without end", "endless", 20, "larger than 16 MiB", 15},
      {"a body declared too large", "declared", 20, "larger than 16 MiB", 2},
      {"an error page", "file/absent.crl", 5, "Not Found", 2},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvCRLDownloadTime Time;
    if (C.Seconds) {
      Time.Until = Clock::now() + std::chrono::seconds(*C.Seconds);
    }
    const Clock::time_point Start = Clock::now();
    std::string Error;
    std::unique_ptr<TNvCRL> List;
    try {
      List = LoadCRLByHttp(Utf8ToString(Base + C.Path), nullptr, Time);
    } catch (const Exception &E) {
      Error = StringToUtf8(E.Message());
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - Start).count(), C.MaxSeconds);
    if (C.Says == nullptr) {
      EXPECT_EQ(Error, "");
      ASSERT_NE(List, nullptr);
      EXPECT_EQ(List->RawData(), Dir.ReadBytes("inter.crl"));
    } else {
      EXPECT_EQ(List, nullptr);
      EXPECT_NE(Error.find(C.Says), std::string::npos) << Error;
    }
  }
}

TEST_F(CRLRevocationTest, ListFields) {
  TNvCRL CRL;
  CRL.ImportFrom(Dir.ReadBytes("inter.crl.pem"));
  EXPECT_EQ(CRL.RawData(), Dir.ReadBytes("inter.crl"));
  EXPECT_TRUE(CRL.IssuerName().Equals(Certs["inter"]->SubjectName()));
  EXPECT_EQ(CRL.Version(), 2);
  EXPECT_EQ(CRL.RevokedCertificates().size(), 4u);
  EXPECT_TRUE(CRL.IsSignedBy(*Certs["inter"]));
  EXPECT_FALSE(CRL.IsSignedBy(*Certs["root"]));
  EXPECT_GT(CRL.NextUpdate(), CRL.ThisUpdate());
  // PEM export read back by the tool
  const TBytes Pem = CRL.ExportTo(true);
  Dir.Write("ours.pem", Pem);
  EXPECT_TRUE(Dir.Run("openssl crl -in ours.pem -noout"));
  TNvCRL Bad;
  for (const TBytes &Data : {TBytes{}, TBytes{0x30, 0x03, 0x02, 0x01, 0x01}}) {
    try {
      Bad.ImportFrom(Data);
      ADD_FAILURE() << "accepted";
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seWrongCRLContext);
    }
  }
}

}  // namespace
}  // namespace qn
