// The data-source form as a model: the keyword mapping, the states that follow the values,
// login mode and the connection-string view.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/SysUtils.h"
#include "setup/ConnectionForm.h"
#include "setup/HelpUtils.h"
#include "setup/ServerEnumerator.h"

namespace qn {
namespace {

std::string U8(const String &S) { return StringToUtf8(S); }

// Each row uses a fresh form, so no value carries over. The saved pair need not repeat the loaded
// one: Server comes back as Data Source, and verify-full as smVerifyFull.
TEST(ConnectionForm, LoadsKeywordsIntoControlsAndReadsThemBack) {
  struct TCase {
    const char16_t *Text;     // loaded
    const char16_t *Control;  // the control it lands in
    const char16_t *Shown;    // its text, "[x]"/"[ ]" for a check box, or the item
    const char16_t *Back;     // the pair the saved string holds (empty: none)
  };
  const TCase Cases[] = {
      {u"Server=h1", u"edServer", u"h1", u"Data Source=h1"},
      {u"Host=h2;Port=5440", u"edPort", u"5440", u"Port=5440"},
      {u"User ID=u", u"edUsername", u"u", u"User ID=u"},
      {u"Database=d", u"edDatabase", u"d", u"Database=d"},
      {u"Use SSL=True", u"cbUseSSL", u"[x]", u"Use SSL=True"},
      {u"SSL Mode=smDisable", u"cbSSLMode", u"", u"SSL Mode=smDisable"},
      {u"SSL Mode=verify-full", u"cbSSLMode", u"smVerifyFull", u"SSL Mode=smVerifyFull"},
      {u"ODBC Behavior=2", u"cbODBCBehavior", u"Ver 2.x", u"ODBC Behavior=2"},
      {u"ODBC Behavior=3", u"cbODBCBehavior", u"Ver 3.x", u"ODBC Behavior=3"},
      {u"ODBC Behavior=7", u"cbODBCBehavior", u"Default", u""},
      {u"String Types=Unicode", u"cbStringTypes", u"Unicode (SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR)",
       u"String Types=Unicode"},
      {u"IP Version=ivIPv6", u"cbIPVersion", u"IPv6", u"IP Version=ivIPv6"},
      {u"Authentication=PingOneBrowserBased", u"cbAuthentication", u"PingOne Browser-Based",
       u"Authentication=PingOneBrowserBased"},
      {u"CallbackPort=8000", u"edCallbackPort", u"8000", u"CallbackPort=8000"},
      {u"Description=my source", u"edDSNDescription", u"my source", u"Description=my source"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    TRedshiftConnectionForm Form;
    Form.SetConnectionString(C.Text);
    // An empty message means that loading raised no complaint, which holds even for ODBC
    // Behavior=7, a value that just falls back to Default.
    EXPECT_EQ(Form.LastMessage(), u"");
    const TFormControl &Ctl = Form.Control(C.Control);
    // Brings the three kinds of control to one comparable text. A list with no selection has a
    // negative ItemIndex and gives an empty string, so the items are never indexed with it.
    String Shown = Ctl.Kind == TControlKind::Check ? String(Ctl.Checked ? u"[x]" : u"[ ]")
                   : Ctl.Kind == TControlKind::List
                       ? (Ctl.ItemIndex >= 0 ? Ctl.Items[static_cast<size_t>(Ctl.ItemIndex)] : String())
                       : Ctl.Text;
    EXPECT_EQ(U8(Shown), U8(C.Shown));
    const std::string Saved = U8(Form.ConnectionString());
    // Only rows with a pair to find are searched; an empty Back skips the check.
    if (*C.Back != 0) {
      EXPECT_NE(Saved.find(U8(C.Back)), std::string::npos) << Saved;
    }
  }
}

TEST(ConnectionForm, NumbersFallBackWhenTheTextIsNoNumber) {
  TRedshiftConnectionForm Form;
  Form.Control(u"edPort").Text = u"abc";
  Form.Control(u"edCallbackPort").Text = u"";
  Form.Control(u"edConnectionTimeout").Text = u"x";
  // None of the three texts is a number, the empty one included, so reading gives the defaults
  // 5439, 7890 and 15 and does not throw.
  EXPECT_EQ(Form.GetConnectionStringParam(25).AsInteger(), 5439);
  EXPECT_EQ(Form.GetConnectionStringParam(60009).AsInteger(), 7890);
  EXPECT_EQ(Form.GetConnectionStringParam(4).AsInteger(), 15);
  // An unknown code is refused in both directions, while a bad text in a known field is not.
  EXPECT_THROW(Form.GetConnectionStringParam(12345), Exception);
  EXPECT_THROW(Form.SetConnectionStringParam(12345, Variant(Integer(1))), Exception);
}

// The same form builds two strings: one to save, which follows the check box, and one for use,
// which carries the password whatever the box says.
TEST(ConnectionForm, PasswordIsSavedOnlyWithSavePasswordButAlwaysUsed) {
  TRedshiftConnectionForm Form;
  Form.SetConnectionString(u"DSN=a;User ID=u;Password=secret");
  // The form ticks the box itself when the loaded string has a password, so saving a loaded source
  // again does not lose it.
  EXPECT_TRUE(Form.Control(u"cbAllowSavePassword").Checked);
  EXPECT_NE(U8(Form.ConnectionString()).find("Password="), std::string::npos);
  Form.Control(u"cbAllowSavePassword").Checked = false;
  const std::string Saved = U8(Form.ConnectionString());
  EXPECT_EQ(Saved.find("Password"), std::string::npos) << Saved;
  EXPECT_NE(Saved.find("DSN=a"), std::string::npos) << Saved;
  EXPECT_EQ(Saved.find("DRIVER"), std::string::npos) << Saved;
  // Switches to the string for use: the DSN name drops out and DRIVER takes the front, the reverse
  // of the saved form checked above.
  Form.SetTestConnection(true);
  const std::string Used = U8(Form.ConnectionString());
  EXPECT_NE(Used.find("Password="), std::string::npos) << Used;
  EXPECT_EQ(Used.find("DSN="), std::string::npos) << Used;
  // rfind with position 0 can match only at the start, so this asks whether the string begins with
  // the driver pair.
  EXPECT_EQ(Used.rfind("DRIVER=" + U8(ProductFullName()) + ";", 0), 0u) << Used;
  // The secret never leaves in the clear.
  EXPECT_EQ(Used.find("secret"), std::string::npos) << Used;
  // A password keyword with nothing after it does not count as a password and leaves the box
  // clear.
  Form.SetConnectionString(u"Password=");
  EXPECT_FALSE(Form.Control(u"cbAllowSavePassword").Checked);
}

TEST(ConnectionForm, ShownConnectionStringHidesEverySecret) {
  TRedshiftConnectionForm Form;
  // One distinct value per secret, so a failure names the field that leaked.
  Form.SetConnectionString(
      u"DSN=a;User ID=u;Password=pw1;SSH Password=pw2;Http Password=pw3;"
      u"Proxy Password=pw4;SSH Client Key Password=pw5;IAMPassword=pw6");
  const std::string Shown = U8(Form.DisplayConnectionString());
  for (const char *Secret : {"pw1", "pw2", "pw3", "pw4", "pw5", "pw6"}) {
    EXPECT_EQ(Shown.find(Secret), std::string::npos) << Secret << " in " << Shown;
  }
  // Nor its scrambled form, which anyone can turn back.
  EXPECT_EQ(Shown.find('$'), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("Password=********"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("User ID=u"), std::string::npos) << Shown;
  // Building the shown string must not leave the form in test mode, or a later ConnectionString
  // would hold the password and lose the DSN name.
  EXPECT_FALSE(Form.IsTestConnection());
}

// Loading a string brings the other controls in step by itself; a change made directly on a
// control needs UpdateControlStates afterwards.
TEST(ConnectionForm, AuthenticationAndSslModeDriveTheOtherControls) {
  TRedshiftConnectionForm Form;
  Form.SetConnectionString(u"Authentication=raPingOneBrowserBased");
  EXPECT_FALSE(Form.Control(u"edPassword").Visible);
  EXPECT_FALSE(Form.Control(u"cbAllowSavePassword").Visible);
  EXPECT_TRUE(Form.Control(u"edInitiateSsoUrl").Visible);
  EXPECT_TRUE(Form.Control(u"edCallbackPort").Visible);
  EXPECT_TRUE(Form.Control(u"cbAllowSaveIamPassword").Visible);
  // This string names no authentication, yet the list is back at its first item: a load starts
  // from the defaults and does not merge into the earlier values.
  Form.SetConnectionString(u"Server=x");
  EXPECT_EQ(Form.Control(u"cbAuthentication").ItemIndex, 0);
  EXPECT_TRUE(Form.Control(u"edPassword").Visible);
  EXPECT_FALSE(Form.Control(u"edIamUserId").Visible);

  Form.SetConnectionString(u"Trust Server Certificate=True;SSL Mode=smVerifyFull");
  // The string asks for trust, but smVerifyFull overrides it: the box is both cleared and
  // disabled.
  EXPECT_FALSE(Form.Control(u"cbSSLTrustServerCertificate").Checked);
  EXPECT_FALSE(Form.Control(u"cbSSLTrustServerCertificate").Enabled);
  Form.Control(u"cbSSLMode").ItemIndex = 1;  // smPrefer
  Form.UpdateControlStates();
  EXPECT_TRUE(Form.Control(u"cbSSLTrustServerCertificate").Enabled);
  // Leaving smVerifyFull only enables the box again; the True that was loaded is gone and does not
  // come back.
  EXPECT_FALSE(Form.Control(u"cbSSLTrustServerCertificate").Checked);
}

TEST(ConnectionForm, LoginModeShowsTheConnectionFieldsOnly) {
  TRedshiftConnectionForm Form;
  // Set before the values are loaded and before ArrangeForShow, which the visibility checks below
  // depend on.
  Form.SetLoginPrompt(true);
  Form.SetConnectionString(u"Server=h;User ID=u");
  Form.ArrangeForShow();
  for (const TFormControl &C : Form.Controls()) {
    SCOPED_TRACE(U8(C.Name));
    // Names what must be hidden: controls off the General page, the two DSN fields and whatever
    // has Save in its caption. Other controls are not judged here.
    if (C.Page != TFormPage::General || C.Name == u"edDSNName" || C.Name == u"edDSNDescription" ||
        C.Caption.find(u"Save") != String::npos) {
      EXPECT_FALSE(C.Visible);
    }
  }
  EXPECT_TRUE(Form.Control(u"edPassword").Visible);
  // OK closes without a name and without the name check, for use.
  EXPECT_TRUE(Form.OkClicked());
  // OkClicked has turned on test mode, so the string read next is the one for use, with the
  // password and without a DSN name.
  EXPECT_TRUE(Form.IsTestConnection());
}

// Blanks around the name do not count. OkClicked refuses by itself as well, so the rule does not
// depend on the button being disabled.
TEST(ConnectionForm, NameOfBlanksLeavesOkDisabled) {
  TRedshiftConnectionForm Form;
  Form.Control(u"edDSNName").Text = u"   ";
  EXPECT_FALSE(Form.OkEnabled());
  EXPECT_FALSE(Form.OkClicked());
  Form.Control(u"edDSNName").Text = u" a ";
  EXPECT_TRUE(Form.OkEnabled());
}

TEST(ConnectionForm, SignInResultChangesOnlyTheIamLogin) {
  TRedshiftConnectionForm Form;
  Form.SetConnectionString(u"Server=h;User ID=u;IAMRole=r");
  // Fills the two IAM fields only; the server and role loaded before must survive, since the
  // connection still needs them.
  Form.SignInResult(u"iam-user", u"iam-pw");
  EXPECT_EQ(Form.Control(u"edIamUserId").Text, u"iam-user");
  EXPECT_EQ(Form.Control(u"edIamPassword").Text, u"iam-pw");
  EXPECT_EQ(Form.Control(u"edServer").Text, u"h");
  EXPECT_EQ(Form.Control(u"edIamRole").Text, u"r");
  EXPECT_EQ(Form.LastMessage(), u"Success");
}

// User and password are taken only as a pair: if either is empty, both old values stay and the
// error is shown.
TEST(ConnectionForm, SignInResultWithoutCredentialsIsAnError) {
  struct TCase {
    const char16_t *Text;  // as the sign-in hands it over
    const char *Message;
    const char16_t *User;
    const char16_t *Password;
  };
  const char *const Empty = "Authorization error: \r\nThe sign-in gave no database user name or password";
  // The last row covers quoting: inside double quotes a semicolon belongs to the value and a
  // doubled quote stands for one, so the password reads a;b="c. The IAM: prefix of the user stays.
  const TCase Cases[] = {
      {u"IAMUserID=;IAMPassword=", Empty, u"old", u"old-pw"},
      {u"IAMUserID=u;IAMPassword=", Empty, u"old", u"old-pw"},
      {u"IAMUserID=;IAMPassword=p", Empty, u"old", u"old-pw"},
      {u"", Empty, u"old", u"old-pw"},
      {u"IAMUserID=IAM:u;IAMPassword=\"a;b=\"\"c\"", "Success", u"IAM:u", u"a;b=\"c"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    TRedshiftConnectionForm Form;
    // Gives the form an earlier login, so that a failed sign-in can be seen to leave it alone.
    Form.SetConnectionString(u"Server=h;IAMUserID=old;IAMPassword=old-pw");
    Form.SignInResultText(C.Text);
    EXPECT_EQ(U8(Form.LastMessage()), C.Message);
    EXPECT_EQ(Form.Control(u"edIamUserId").Text, C.User);
    EXPECT_EQ(Form.Control(u"edIamPassword").Text, C.Password);
    EXPECT_EQ(Form.Control(u"edServer").Text, u"h");
  }
}

TEST(ConnectionForm, RefusedValueIsShownAndTheRestKept) {
  TRedshiftConnectionForm Form;
  std::vector<String> Shown;
  // Collects the messages for the checks below and expects each of them to be an error.
  Form.SetMessageHandler([&Shown](const String &Msg, TMessageKind Kind) {
    EXPECT_EQ(Kind, TMessageKind::Error);
    Shown.push_back(Msg);
  });
  Form.SetConnectionString(u"Server=h;SSL Mode=bogus");
  // An ASSERT, not an EXPECT, because the next line reads Shown[0] and must not run on an empty
  // list.
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(U8(Shown[0]).find("SSL Mode"), std::string::npos) << U8(Shown[0]);
}

TEST(HelpUtils, AddressesGetAScheme) {
  const std::pair<const char16_t *, const char16_t *> Cases[] = {
      {u"HTTPS://Example.com", u"HTTPS://Example.com"}, {u"http://a", u"http://a"}, {u"  https://b", u"  https://b"},
      {u"www.example.com", u"http://www.example.com"},  {u"", u"http://"},
  };
  for (const auto &[In, Out] : Cases) {
    SCOPED_TRACE(U8(In));
    EXPECT_EQ(UrlForOpening(In), Out);
  }
}

TEST(HelpUtils, OpensThroughXdgOpen) {
  // A stand-in xdg-open on PATH records what it was given.
  char Dir[] = "/tmp/quillonar-xdg-XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  const std::string Log = std::string(Dir) + "/log";
  const std::string Script = std::string(Dir) + "/xdg-open";
  {
    FILE *F = fopen(Script.c_str(), "w");
    ASSERT_NE(F, nullptr);
    // The doubled percent sign comes out as one, so the script holds printf '%s\n' "$1". It
    // appends, so the second call does not wipe out the first.
    fprintf(F, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n", Log.c_str());
    fclose(F);
  }
  // Without the execute bit the search along PATH would pass over the script.
  chmod(Script.c_str(), 0755);
  const char *OldPath = getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string Saved = OldPath != nullptr ? OldPath : "";
  setenv("PATH", (std::string(Dir) + ":" + Saved).c_str(), 1);
  OpenUrl(u"www.example.com");
  MailTo(u"support@example.com");
  setenv("PATH", Saved.c_str(), 1);
  std::string Lines;
  // Polls every 20 ms, at most 250 times, so about 5 seconds before giving up; it ends early once
  // the mail address has arrived.
  for (int I = 0; I < 250 && Lines.find("mailto:") == std::string::npos; ++I) {  // the opener is detached
    usleep(20000);
    FILE *F = fopen(Log.c_str(), "r");
    if (F != nullptr) {
      char Buf[256] = {};
      size_t N = fread(Buf, 1, sizeof(Buf) - 1, F);
      fclose(F);
      // Replaces the text on each round, as the whole file is read again from its start, up to 255
      // bytes.
      Lines.assign(Buf, N);
    }
  }
  EXPECT_NE(Lines.find("http://www.example.com\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("mailto:support@example.com\n"), std::string::npos) << Lines;
  std::string Rm = std::string("rm -rf ") + Dir;
  EXPECT_EQ(system(Rm.c_str()), 0);
}

// Even for a named service the list is empty, so the form has no servers to suggest.
TEST(ServerEnumerator, OffersNoServers) { EXPECT_TRUE(GetServerList({u"redshift"}, 5).empty()); }

}  // namespace
}  // namespace qn
