// Users: their record, the key they own and the write-back through a file storage.
#include <gtest/gtest.h>

#include <filesystem>

#include "keys/FileStorage.h"
#include "keys/User.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::TToolDir;
using UA = TNvUserAuthentication;
using CP = TNvSSHChannelPermission;

// Returns a clone of the coded error that Fn threw, or seSuccess when it threw none, so that a
// test can compare codes in one expression. Other exceptions pass through and fail the test.
template <typename F>
ENvError Raised(F &&Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    return E.Clone();
  }
  return ENvError(TNvErrorCode::seSuccess);
}

// Record writing in the SSH wire encoding, for records of other versions.
struct TRecord {
  // The record so far; each writer below appends to it and returns the object, so a record reads
  // as one chain ending in .Bytes.
  TBytes Bytes;
  TRecord &U8(uint8_t V) {
    Bytes.push_back(V);
    return *this;
  }
  // Most significant byte first: U32(5) appends 00 00 00 05.
  TRecord &U32(uint32_t V) {
    for (int S = 24; S >= 0; S -= 8)
      Bytes.push_back(static_cast<uint8_t>(V >> S));
    return *this;
  }
  // The length in bytes, then the text without a terminator: Str("u") appends 00 00 00 01 75, and
  // an empty text is four zero bytes.
  TRecord &Str(const std::string &S) {
    U32(static_cast<uint32_t>(S.size()));
    Bytes.insert(Bytes.end(), S.begin(), S.end());
    return *this;
  }
};

// The reference hash, from the openssl tool. With -r the output line starts with the digest, and
// SHA-1 makes 40 hex digits. A failure is reported with EXPECT, since ASSERT cannot be used in a
// function that returns a value.
std::string Sha1Hex(const TToolDir &Dir, const std::string &Text) {
  Dir.Write("pw", Text);
  EXPECT_TRUE(Dir.Run("(openssl dgst -sha1 -r pw > hash.txt)"));
  return Dir.ReadText("hash.txt").substr(0, 40);
}

TEST(User, PasswordHashIsSha1OfTheUtf8Bytes) {
  TToolDir Dir;
  TNvUser U;
  // The second text has characters of two, three and four bytes in UTF-8, the last of them a
  // surrogate pair in UTF-16, so hashing the UTF-16 units or a narrowed text would not match.
  for (const char16_t *Password : {u"simple", u"gr\u00fc\u00dfe \u4e2d\u6587 \U0001F600"}) {
    U.SetPassword(Password);
    EXPECT_EQ(StringToUtf8(U.HashPassword()), Sha1Hex(Dir, StringToUtf8(Password)));
  }
  // No password means no hash, and not the SHA-1 of zero bytes.
  U.SetPassword(String());
  EXPECT_EQ(U.HashPassword(), String());
}

TEST(User, RecordsOfEveryVersionDecode) {
  struct TCase {
    const char *Name;
    TBytes Record;
    String Domain, HomePath, Hash, ExtData;
    TNvSSHChannelPermissions Permissions;
  };
  // The hash expected for the version 1 record, which carries the password "pw" but no hash of its
  // own.
  const String Hash1 = [] {
    TNvUser H;
    H.SetPassword(u"pw");
    return H.HashPassword();
  }();
  // The layouts grow with the version: after the name and three single bytes, version 1 has the
  // password; version 2 puts the domain before it and the hash after it; version 4 adds the home
  // path after the domain, and tagged fields at the end.
  const TCase Cases[] = {
      // version 1: no domain, home path, hash or tags; the hash comes from the password
      {"v1", TRecord().U8(1).Str("u").U8(0).U8(1).U8(0).Str("pw").U8(0).Bytes, u"", u"", Hash1, u"",
       TNvUser::AllPermissions},
      {"v2", TRecord().U8(2).Str("u").U8(0).U8(1).U8(0).Str("dom").Str("pw").Str("cafe").U8(0).Bytes, u"dom", u"",
       u"cafe", u"", TNvUser::AllPermissions},
      // tags compare without case; 5 grants local forwarding and the shell
      {"v4 lower-case tags",
       TRecord()
           .U8(4)
           .Str("u")
           .U8(0)
           .U8(1)
           .U8(0)
           .Str("d")
           .Str("/h")
           .Str("pw")
           .Str("beef")
           .U8(0)
           .Str("sshperms")
           .U32(5)
           .Str("ExtData")
           .Str("more")
           .Bytes,
       u"d", u"/h", u"beef", u"more", TNvSSHChannelPermissions{CP::cpAllowLocalForwarding, CP::cpAllowShell}},
      // an unknown tag is skipped on its own; three bytes left over end the record
      {"v4 unknown tag",
       TRecord()
           .U8(4)
           .Str("u")
           .U8(0)
           .U8(0)
           .U8(0)
           .Str("")
           .Str("")
           .Str("")
           .Str("")
           .U8(0)
           .Str("OTHER")
           .Str("SSHPERMS")
           .U32(0)
           .U8(1)
           .U8(2)
           .U8(3)
           .Bytes,
       u"", u"", u"", u"", TNvSSHChannelPermissions{}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvUser U;
    // The name has to be set first: decoding compares it with the one in the record, and a
    // difference in case alone is refused, as the bad record "another name" shows.
    U.SetUserName(u"u");
    U.DecodeUserRecord(C.Record);
    EXPECT_TRUE(U.Ready());
    EXPECT_EQ(U.Domain(), C.Domain);
    EXPECT_EQ(U.HomePath(), C.HomePath);
    EXPECT_EQ(U.HashPassword(), C.Hash);
    EXPECT_EQ(U.ExtData(), C.ExtData);
    EXPECT_EQ(U.SSHChannelPermissions(), C.Permissions);
  }
  // bad records
  const struct {
    // The explicit lengths in the two key cases keep the zero byte, at which a plain literal would
    // end.
    const char *Name;
    TBytes Record;
    TNvErrorCode Code;
  } Bad[] = {
      {"version 5", TRecord().U8(5).Str("u").U8(0).U8(0).U8(0).Str("").U8(0).Bytes, TNvErrorCode::seWrongDataFormat},
      {"version 0", TRecord().U8(0).Bytes, TNvErrorCode::seWrongDataFormat},
      {"another name", TRecord().U8(1).Str("U").U8(0).U8(0).U8(0).Str("").U8(0).Bytes, TNvErrorCode::seWrongDataFormat},
      {"cut short", TRecord().U8(2).Str("u").U8(0).U8(0).U8(0).Str("domain").Bytes, TNvErrorCode::seUnexpectedEOP},
      {"key kind 3", TRecord().U8(1).Str("u").U8(1).U8(0).U8(0).Str("").U8(1).Str(std::string("\x03\x00", 2)).Bytes,
       TNvErrorCode::seWrongDataFormat},
      {"broken key", TRecord().U8(1).Str("u").U8(1).U8(0).U8(0).Str("").U8(1).Str(std::string("\x01\x00junk", 6)).Bytes,
       TNvErrorCode::seBrokenKey},
  };
  for (const auto &B : Bad) {
    SCOPED_TRACE(B.Name);
    // A new user for each record, so that nothing from an earlier failure carries over.
    TNvUser U;
    U.SetUserName(u"u");
    EXPECT_EQ(Raised([&] { U.DecodeUserRecord(B.Record); }).ErrorCode(), B.Code);
  }
}

TEST(User, KeysOfEachKindSurviveTheRecord) {
  TToolDir Dir;
  struct TCase {
    const char *Name;
    const char *GenArgs;
    bool Private;
  };
  const TCase Cases[] = {
      {"rsa private", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", true},
      {"dsa private", "-algorithm DSA -pkeyopt dsa_paramgen_bits:2048", true},
      {"ec private", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", true},
      {"ed25519 private", "-algorithm ED25519", true},
      {"rsa public", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", false},
      {"ec public", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    if (std::string(C.Name).starts_with("dsa")) {
      // DSA keys are generated from domain parameters, so this takes two commands where the other
      // kinds take one.
      ASSERT_TRUE(
          Dir.Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out p.pem && "
                  "openssl genpkey -paramfile p.pem -out key.pem"));
    } else {
      ASSERT_TRUE(Dir.Run(std::string("openssl genpkey ") + C.GenArgs + " -out key.pem"));
    }
    TNvKey Key;
    // For the public cases the key is then replaced by its own exported public part, which drops
    // the private one.
    Key.ImportPEM(Dir.ReadText("key.pem"));
    if (!C.Private)
      Key.ImportPublicKeyInfo(Key.ExportPublicKeyInfo());
    TNvUser U;
    U.SetUserName(u"keyed");
    // Must come before SetKey, which is refused while public-key authentication is off.
    U.SetAuthentications({UA::uaPublicKey, UA::uaPassword});
    U.SetKey(Key);
    TNvUser Back;
    Back.SetUserName(u"keyed");
    Back.DecodeUserRecord(U.EncodeUserRecord(true, true));
    ASSERT_NE(Back.Key(), nullptr);
    EXPECT_TRUE(Back.Key()->Equals(Key));
    EXPECT_EQ(Back.Key()->IsPrivate(), C.Private);
    if (C.Private) {
      // the private part signs what the tool verifies
      Dir.Write("msg", std::string("by the decoded key"));
      // The same bytes as the file msg, which the tool verifies against.
      const TBytes Msg{'b', 'y', ' ', 't', 'h', 'e', ' ', 'd', 'e', 'c', 'o', 'd', 'e', 'd', ' ', 'k', 'e', 'y'};
      const bool Ed = std::string(C.Name).starts_with("ed");
      Dir.Write("sig", Back.Key()->Sign(Msg, TNvHashAlgorithm::haSHA256, TNvPaddingMode::pmPKCS1));
      ASSERT_TRUE(Dir.Run("openssl pkey -in key.pem -pubout -out pub.pem"));
      // Ed25519 signs the message itself and not a digest made beforehand, so the tool has to take
      // the raw input; the other kinds are verified over SHA-256.
      EXPECT_TRUE(Dir.Run(Ed ? "openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in msg -sigfile sig"
                             : "openssl dgst -sha256 -verify pub.pem -signature sig msg"));
    }
    // without secrets only the public part goes into the record
    TNvUser Public;
    Public.SetUserName(u"keyed");
    // U still holds the private key in the private cases, so its absence here is the work of the
    // encoder's arguments. Equals is true all the same, because it accepts a private and a public
    // key of one pair.
    Public.DecodeUserRecord(U.EncodeUserRecord(false, false));
    EXPECT_TRUE(Public.Key()->Equals(Key));
    EXPECT_FALSE(Public.Key()->IsPrivate());
  }
}

TEST(User, AuthenticationsOwnTheKey) {
  TNvUser U;
  U.SetUserName(u"u");
  EXPECT_EQ(U.Key(), nullptr);
  TNvKey Ed;
  Ed.GenerateEd25519();
  EXPECT_EQ(Raised([&] { U.SetKey(Ed); }).ErrorCode(), TNvErrorCode::seKeyAuthNotSupported);
  // Turning on public-key authentication creates the key object at once, before any key is set;
  // turning it off further down removes it, and pointers to it must not be used after that.
  U.SetAuthentications({UA::uaPublicKey});
  ASSERT_NE(U.Key(), nullptr);
  U.SetKey(Ed);
  EXPECT_TRUE(U.Key()->Equals(Ed));
  // the user owns its key: no list may take it over
  TNvMemoryStorage Storage;
  // Named first, so that the refusal below cannot come from a missing name.
  U.Key()->SetKeyName(u"owned");
  EXPECT_EQ(Raised([&] { Storage.Keys().Add(U.Key(), true); }).ErrorCode(), TNvErrorCode::seInvalidOperation);
  EXPECT_EQ(Storage.Keys().Count(), 0);
  U.SetAuthentications({});
  EXPECT_EQ(U.Key(), nullptr);
  EXPECT_EQ(Raised([&] { U.SetKey(Ed); }).ErrorCode(), TNvErrorCode::seKeyAuthNotSupported);
  // users are equal by exact name
  TNvUser Same, Other;
  Same.SetUserName(u"u");
  Other.SetUserName(u"U");
  EXPECT_TRUE(U.Equals(Same));
  EXPECT_FALSE(U.Equals(Other));
}

class UserInFileStorage : public ::testing::Test {
 protected:
  void SetUp() override { Storage.SetPath(Utf8ToString(Dir.Path("users"))); }
  // Opens a second storage on the same folder with the same settings. It shares no objects with
  // Storage, so what it returns was read from the files and proves that a change was written.
  std::unique_ptr<TNvFileStorage> Reopen() const {
    auto S = std::make_unique<TNvFileStorage>();
    S->SetPath(Storage.Path());
    S->SetPassword(Storage.Password());
    S->SetStoreUserPassword(Storage.StoreUserPassword());
    return S;
  }
  // Declared before Storage and therefore destroyed after it, so the storage is closed while the
  // folder object still exists.
  TToolDir Dir;
  TNvFileStorage Storage;
};

TEST_F(UserInFileStorage, EveryChangeIsWrittenBack) {
  Storage.SetPassword(u"storage secret");
  auto New = std::make_unique<TNvUser>();
  New->SetUserName(u"dave");
  // Added before its properties are set, so the values checked below can reach the file only
  // through the write-back of the single changes.
  Storage.Users().Add(New.release(), true);
  TNvUser *U = Storage.Users().UserByName(u"dave");
  U->SetPassword(u"dave's password");
  U->SetDomain(u"corp");
  U->SetSSHChannelPermissions({CP::cpAllowSFTP});
  U->SetAuthentications({UA::uaPublicKey, UA::uaOSAuthentication});
  // a change to the user's key saves the user too
  TNvKey Ed;
  Ed.GenerateEd25519();
  // Changes the key through the object the user owns, without a call to the user itself; SetKey
  // would not test that path.
  U->Key()->Assign(Ed);
  auto Other = Reopen();
  TNvUser *Back = Other->Users().UserByName(u"dave");
  EXPECT_EQ(Back->Password(), u"dave's password");
  EXPECT_EQ(Back->HashPassword(), U->HashPassword());
  EXPECT_EQ(Back->Domain(), u"corp");
  EXPECT_EQ(Back->SSHChannelPermissions(), TNvSSHChannelPermissions{CP::cpAllowSFTP});
  EXPECT_EQ(Back->Authentications(), (TNvUserAuthentications{UA::uaPublicKey, UA::uaOSAuthentication}));
  ASSERT_NE(Back->Key(), nullptr);
  EXPECT_TRUE(Back->Key()->Equals(Ed));
  EXPECT_TRUE(Back->Key()->IsPrivate());
}

TEST_F(UserInFileStorage, SecretsStayOutOfClearAndUnstoredPasswords) {
  // StoreUserPassword off: the password is not written, its hash is
  Storage.SetPassword(u"x");
  // Reopen copies this setting too, so both storages work under the same rule.
  Storage.SetStoreUserPassword(false);
  auto New = std::make_unique<TNvUser>();
  New->SetUserName(u"erin");
  New->SetPassword(u"not stored");
  Storage.Users().Add(New.release(), true);
  {
    auto Other = Reopen();
    TNvUser *Back = Other->Users().UserByName(u"erin");
    EXPECT_EQ(Back->Password(), String());
    // The hash is enough to check a password later, so it has to survive although the password
    // does not.
    EXPECT_EQ(Back->HashPassword(), Storage.Users().UserByName(u"erin")->HashPassword());
  }
  // an empty storage password writes a plain container: neither the password nor the
  // private part of the key goes into it
  TNvFileStorage Plain;
  Plain.SetPath(Utf8ToString(Dir.Path("plain")));
  auto U = std::make_unique<TNvUser>();
  U->SetUserName(u"frank");
  U->SetPassword(u"clear-text-never");
  // Set before SetKey, which otherwise refuses the key.
  U->SetAuthentications({UA::uaPublicKey});
  TNvKey Ed;
  Ed.GenerateEd25519();
  U->SetKey(Ed);
  Plain.Users().Add(U.release(), true);
  // The file is named after the user, with the extension usr.
  const std::string Content = Dir.ReadText("plain/frank.usr");
  EXPECT_EQ(Content.substr(0, 4), "KXP2");
  TNvFileStorage Again;
  Again.SetPath(Plain.Path());
  TNvUser *Back = Again.Users().UserByName(u"frank");
  EXPECT_EQ(Back->Password(), String());
  EXPECT_EQ(Back->HashPassword(), Plain.Users().UserByName(u"frank")->HashPassword());
  ASSERT_NE(Back->Key(), nullptr);
  // Equality alone would not show that the private part is gone, hence the separate check of
  // IsPrivate.
  EXPECT_TRUE(Back->Key()->Equals(Ed));
  EXPECT_FALSE(Back->Key()->IsPrivate());
  // the object in memory keeps both
  EXPECT_EQ(Plain.Users().UserByName(u"frank")->Password(), u"clear-text-never");
  EXPECT_TRUE(Plain.Users().UserByName(u"frank")->Key()->IsPrivate());
}

TEST_F(UserInFileStorage, CopiesBetweenSameNamedUsersAreReadyAndSaved) {
  Storage.SetPassword(u"p");
  auto New = std::make_unique<TNvUser>();
  New->SetUserName(u"gina");
  Storage.Users().Add(New.release(), true);
  // an assignment from a detached user of the same name
  TNvUser Source;
  Source.SetUserName(u"gina");
  Source.SetHomePath(u"/home/gina");
  TNvUser *Target = Storage.Users().UserByName(u"gina");
  // Target is in a list, so the assignment is also a change to be saved, and the target must be
  // ready afterwards.
  Target->Assign(Source);
  EXPECT_TRUE(Target->Ready());
  // The temporary storage owns the user it returns and lives until the comparison is done.
  EXPECT_EQ(Reopen()->Users().UserByName(u"gina")->HomePath(), u"/home/gina");
  // the copy Add leaves in the user's former list is ready and stays in its storage
  TNvFileStorage Second;
  Second.SetPath(Utf8ToString(Dir.Path("second")));
  Second.SetPassword(u"q");
  // Target itself moves to the second storage, and the first list gets a copy in its place. Target
  // must not be used for the first storage from here on.
  Second.Users().Add(Target, true);
  TNvUser *Left = Storage.Users().UserByName(u"gina");
  ASSERT_NE(Left, Target);
  EXPECT_TRUE(Left->Ready());
  EXPECT_EQ(Left->HomePath(), u"/home/gina");
  // Changing the copy and reading it from the files shows that it is tied to the first storage and
  // not merely left in memory.
  Left->SetExtData(u"changed in the first storage");
  EXPECT_EQ(Reopen()->Users().UserByName(u"gina")->ExtData(), u"changed in the first storage");
  EXPECT_EQ(Target->UserList(), &Second.Users());
}

}  // namespace
}  // namespace qn
