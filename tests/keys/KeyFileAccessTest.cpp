// Files read whole as keys, certificates and lists: only regular files, a ceiling on the size
// that holds before anything is read, and private keys that are their owner's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "keys/Certificate.h"
#include "keys/Key.h"
#include "keys/StorageFiles.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"
#include "runtime/StreamErrors.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::TToolDir;

// Refusal: the message of the exception Fn raises; empty when it returns.
std::string Refusal(const std::function<void()> &Fn) {
  try {
    Fn();
  } catch (const Exception &E) {
    return StringToUtf8(E.Message());
  }
  return std::string();
}

// PeakGrowthMiB: how far the resident set's high-water mark rises while Fn runs.
long PeakGrowthMiB(const std::function<void()> &Fn) {
  auto ReadKiB = [](const char *Field) {
    std::ifstream In("/proc/self/status");
    std::string Line;
    while (std::getline(In, Line)) {
      if (Line.rfind(Field, 0) == 0) {
        return std::stol(Line.substr(std::string(Field).size()));
      }
    }
    return 0L;
  };
  // "5" resets the high-water mark to the present resident set.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long Before = ReadKiB("VmRSS:");
  Fn();
  return (ReadKiB("VmHWM:") - Before) / 1024;
}

class KeyFileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm ED25519 -out key.pem 2>/dev/null"));
    ASSERT_TRUE(Dir.Run("openssl req -x509 -key key.pem -subj /CN=t -days 1 -out cert.pem 2>/dev/null"));
    ASSERT_EQ(chmod(Dir.Path("key.pem").c_str(), 0600), 0);
  }
  // Sized: a file of Size zero bytes that takes no room on the disk.
  std::string Sized(const std::string &Name, off_t Size) const {
    const std::string Path = Dir.Path(Name);
    std::ofstream(Path).close();
    EXPECT_EQ(truncate(Path.c_str(), Size), 0);
    EXPECT_EQ(chmod(Path.c_str(), 0600), 0);
    return Path;
  }
  TToolDir Dir;
};

TEST_F(KeyFileAccess, PrivateKeyOpenToGroupOrOthersIsRefusedNamingTheFix) {
  const std::string Path = Dir.Path("key.pem");
  // As root, a file root owns may be read by its group: the group cases take another owner.
  const bool Root = geteuid() == 0;
  struct TCase {
    mode_t Mode;
    bool Taken;
  } Cases[] = {
      {0600, true}, {0400, true}, {0644, false}, {0604, false}, {0640, false}, {0660, false}, {0620, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Mode));
    ASSERT_EQ(chmod(Path.c_str(), C.Mode), 0);
    if (Root) {
      ASSERT_EQ(chown(Path.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    }
    TNvKey Key;
    const std::string Text = Refusal([&] { Key.ImportFrom(Utf8ToString(Path), StringView(), true); });
    if (C.Taken) {
      EXPECT_EQ(Text, "");
      EXPECT_TRUE(Key.IsPrivate());
      continue;
    }
    EXPECT_NE(Text.find(Path), std::string::npos) << Text;
    EXPECT_NE(Text.find("chmod 600"), std::string::npos) << Text;
    EXPECT_FALSE(Key.Ready());
    // A public key or a file read without the owner rule takes the same file.
    TNvKey Public;
    EXPECT_EQ(Refusal([&] { Public.ImportFrom(Utf8ToString(Path), StringView()); }), "");
  }
  if (Root) {
    // libpq's rule for keys the system keeps: root's file, readable by its group, when asked
    // for; OpenSSH's rule (the default) refuses it.
    ASSERT_EQ(chown(Path.c_str(), 0, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(Path.c_str(), 0640), 0);
    TNvKey Key;
    EXPECT_EQ(Refusal([&] { Key.ImportFrom(Utf8ToString(Path), StringView(), true, true); }), "");
    TNvKey Strict;
    EXPECT_NE(Refusal([&] { Strict.ImportFrom(Utf8ToString(Path), StringView(), true); }).find("chmod 600"),
              std::string::npos);
    EXPECT_FALSE(Strict.Ready());
  }
}

TEST_F(KeyFileAccess, DevicesFifosAndOutsizedFilesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Dir.Path("fifo").c_str(), 0600), 0);
  const std::string Fifo = Dir.Path("fifo");
  const std::string BigKey = Sized("big.key", (1 << 20) + 1);
  const std::string Huge = Sized("huge.pem", off_t{256} << 20);
  struct TCase {
    const char *Name;
    std::function<void()> Read;
    const char *Says;
  } Cases[] = {
      {"key from /dev/zero", [] { TNvKey().ImportFrom(u"/dev/zero", StringView()); }, "not a regular file"},
      {"private key from /dev/zero", [] { TNvKey().ImportFrom(u"/dev/zero", StringView(), true); },
       "not a regular file"},
      {"key from a FIFO without a writer", [&] { TNvKey().ImportFrom(Utf8ToString(Fifo), StringView()); },
       "not a regular file"},
      {"key from a folder", [&] { TNvKey().ImportFrom(Utf8ToString(Dir.Path("")), StringView()); },
       "not a regular file"},
      {"key one byte above 1 MiB", [&] { TNvKey().ImportFrom(Utf8ToString(BigKey), StringView()); },
       "larger than 1 MiB"},
      {"private key of 256 MiB", [&] { TNvKey().ImportFrom(Utf8ToString(Huge), StringView(), true); },
       "larger than 1 MiB"},
      {"certificate from /dev/zero", [] { TNvCertificate().ImportFromFile(u"/dev/zero"); }, "not a regular file"},
      {"certificate from a FIFO", [&] { TNvCertificate().ImportFromFile(Utf8ToString(Fifo)); }, "not a regular file"},
      {"certificate bundle of 256 MiB", [&] { TNvCertificate().ImportFromFile(Utf8ToString(Huge)); },
       "larger than 4 MiB"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Text;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_LT(PeakGrowthMiB([&] { Text = Refusal(C.Read); }), 16);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
    EXPECT_NE(Text.find(C.Says), std::string::npos) << Text;
  }
  // Just below the ceilings the files are read (and then judged by their content).
  const std::string AtLimit = Sized("limit.key", 1 << 20);
  EXPECT_EQ(Refusal([&] { TNvKey().ImportFrom(Utf8ToString(AtLimit), StringView()); }).find("larger"),
            std::string::npos);
  const std::string Bundle = Dir.Path("bundle.pem");
  {
    std::ofstream Out(Bundle);
    const std::string Cert = Dir.ReadText("cert.pem");
    for (int I = 0; I < 2000; ++I) {
      Out << Cert;  // about 1.2 MiB of certificates
    }
  }
  TNvCertificate Cert;
  EXPECT_EQ(Refusal([&] { Cert.ImportFromFile(Utf8ToString(Bundle)); }), "");
  EXPECT_TRUE(Cert.Ready());
}

TEST_F(KeyFileAccess, MissingKeyFileStaysNotFound) {
  // The SSH transport tries a missing key file again for a while; the other refusals are final.
  try {
    TNvKey().ImportFrom(Utf8ToString(Dir.Path("none")), StringView(), true);
    ADD_FAILURE() << "imported a missing file";
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seObjectNotFound);
  }
  EXPECT_THROW(TNvKey().ImportFrom(u"/dev/zero", StringView()), EFOpenError);
}

}  // namespace
}  // namespace qn
