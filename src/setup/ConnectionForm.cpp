/*
 * Holds the fields of a Redshift data source dialog as a table of controls and translates between
 * them and a connection string. The string builder calls back with a parameter code: the getter
 * reads a control when a string is built, and the setter fills one when a string is taken in.
 * FIsTestConnection selects between a string to be stored and one to connect with, which differ in
 * passwords, driver and data source name. A browser sign-in runs in a separate provider whose
 * callbacks only queue events. WaitForSignIn later applies those events to the controls on its
 * caller's thread.
 */
#include "setup/ConnectionForm.h"

#include "odbc/dialect/ODBCRedshift.h"

namespace qn {

namespace {

using enum TFormPage;
using enum TControlKind;

// Counts every character up to U+0020 as blank, so tabs, line breaks and other control characters
// go as well. Text made only of such characters gives an empty string.
String TrimBlanks(StringView S) {
  size_t B = 0;
  size_t E = S.size();
  while (B < E && S[B] <= u' ') {
    ++B;
  }
  while (E > B && S[E - 1] <= u' ') {
    --E;
  }
  return String(S.substr(B, E - B));
}

// Accepts digits only, so a sign, a decimal point or an empty field fails. Value is left untouched
// on failure, which lets the caller choose a fallback.
bool ParseInteger(const String &Text, Integer &Value) {
  const String T = TrimBlanks(Text);
  // Ten characters are enough for the largest Integer and cannot overflow the Int64 sum. Leading
  // zeros count too, so 22 written with eleven digits is refused.
  if (T.empty() || T.size() > 10) {
    return false;
  }
  Int64 V = 0;
  for (char16_t C : T) {
    if (C < u'0' || C > u'9') {
      return false;
    }
    V = V * 10 + (C - u'0');
  }
  // 2147483647 passes, while 2147483648 still has ten digits and is stopped here.
  if (V > 0x7FFFFFFF) {
    return false;
  }
  Value = static_cast<Integer>(V);
  return true;
}

String IntText(Integer V) { return Utf8ToString(std::to_string(V)); }

// Builds the table that the rest of the form works on. Name is the key for Control and Code the
// key for ByCode, so both must stay unique and agree with the literals and case labels used below.
// The password's save box has code 0 because no parameter carries it; its state follows from
// whether a password is present.
std::vector<TFormControl> MakeControls() {
  auto C = [](const char16_t *Name, const char16_t *Caption, TFormPage Page, TControlKind Kind, Integer Code,
              const char16_t *Help, std::vector<String> Items = {}) {
    TFormControl F;
    F.Name = Name;
    F.Caption = Caption;
    F.Page = Page;
    F.Kind = Kind;
    F.Code = Code;
    F.Help = Help;
    F.Items = std::move(Items);
    return F;
  };
  // The order of a list's Items is part of the stored format, since the getter and setter turn
  // ItemIndex into the parameter's value. Inserting an entry in the middle would change what
  // existing connection strings mean.
  return {
      C(u"edDSNName", u"Data Source Name", General, Edit, 10002, u"Name of the data source"),
      C(u"edDSNDescription", u"Description", General, Edit, 10006, u"Description of the data source"),
      C(u"edServer", u"Server", General, Edit, 3, u"Host name or address of the Redshift cluster"),
      C(u"edPort", u"Port", General, Digits, 25, u"Port of the cluster (default 5439)"),
      C(u"edDatabase", u"Database", General, Edit, 24, u"Database to connect to"),
      C(u"cbAuthentication", u"Authentication", General, List, 60001, u"How the connection signs in",
        {u"Default", u"PingOne Browser-Based"}),
      C(u"edUsername", u"User ID", General, Edit, 1, u"Login name"),
      C(u"edPassword", u"Password", General, Masked, 2, u"Login password (stored scrambled)"),
      C(u"cbAllowSavePassword", u"Save Password", General, Check, 0, u"Store the password with the data source"),
      C(u"edInitiateSsoUrl", u"Initiate SSO URL", General, Edit, 60002, u"PingOne sign-in address"),
      C(u"edAwsAccountId", u"AWS Account ID", General, Edit, 60003, u"AWS account of the cluster"),
      C(u"edCallbackPort", u"Callback Port", General, Digits, 60009, u"Loopback port of the sign-in (default 7890)"),
      C(u"edIamProvider", u"IAM Provider", General, Edit, 60004, u"IAM identity provider"),
      C(u"edIamRole", u"IAM Role", General, Edit, 60005, u"IAM role to assume"),
      C(u"edIamUserId", u"IAM User ID", General, Edit, 60006, u"Database user of the sign-in"),
      C(u"edIamPassword", u"IAM Password", General, Masked, 60007, u"Temporary password of the sign-in"),
      C(u"cbAllowSaveIamPassword", u"Save Password", General, Check, 60008, u"Store the IAM password"),
      C(u"cbEmptyStringsAsNullInMetadata", u"Empty Strings as NULL", Advanced, Check, 10010,
        u"Catalog results give NULL for empty strings"),
      C(u"cbAllowNullStringsInMetadata", u"Allow NULL Strings", Advanced, Check, 10009,
        u"Catalog results may hold NULL strings"),
      C(u"edConnectionTimeout", u"Connection Timeout", Advanced, Digits, 4, u"Seconds a login may take (default 15)"),
      C(u"cbIPVersion", u"IP Version", Advanced, List, 80, u"Address family", {u"IPv4", u"IPv6", u"IPBoth"}),
      C(u"edMinFetchRows", u"Min Fetch Rows", Advanced, Digits, 10014, u"Rows fetched at least (default 200)"),
      C(u"cbUseMultipleConnections", u"Use Multiple Connections", Advanced, Check, 46,
        u"Open further connections for concurrent statements"),
      C(u"cbODBCBehavior", u"ODBC Behavior", Advanced, List, 10019, u"ODBC version the driver behaves as",
        {u"Default", u"Ver 2.x", u"Ver 3.x"}),
      C(u"cbStringTypes", u"String Types", Advanced, List, 10018, u"SQL types reported for strings",
        {u"Default", u"Ansi (SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR)",
         u"Unicode (SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR)"}),
      C(u"cbRegionalNumberSettings", u"Numbers", Advanced, Check, 10012, u"Local regional settings for numbers"),
      C(u"cbRegionalDateTimeSettings", u"Dates and Times", Advanced, Check, 10013,
        u"Local regional settings for dates and times"),
      C(u"cbUseSSL", u"Use SSL", SSLOptions, Check, 61, u"Connect through TLS"),
      C(u"edCACert", u"CA Certificate", SSLOptions, Edit, 62, u"File of the trusted CA certificates"),
      C(u"edCert", u"Certificate", SSLOptions, Edit, 63, u"Client certificate file"),
      C(u"edKey", u"Key", SSLOptions, Edit, 64, u"Client key file"),
      C(u"cbSSLMode", u"Mode", SSLOptions, List, 1018, u"TLS mode",
        {u"smRequire", u"smPrefer", u"smAllow", u"smVerifyCA", u"smVerifyFull"}),
      C(u"cbSSLIgnoreServerCertificateValidity", u"Ignore Server Certificate Validity", SSLOptions, Check, 66,
        u"Accept an expired server certificate"),
      C(u"cbSSLIgnoreServerCertificateConstraints", u"Ignore Server Certificate Constraints", SSLOptions, Check, 67,
        u"Accept a server certificate whose constraints do not fit"),
      C(u"cbSSLTrustServerCertificate", u"Trust Server Certificate", SSLOptions, Check, 68,
        u"Accept any server certificate"),
      C(u"cbSSLIgnoreServerCertificateInsecurity", u"Ignore Server Certificate Insecurity", SSLOptions, Check, 69,
        u"Accept a weak server certificate"),
      C(u"cbUseSSH", u"Use SSH", SSHOptions, Check, 71, u"Connect through an SSH tunnel"),
      C(u"edSSHHostName", u"Host Name", SSHOptions, Edit, 72, u"SSH server"),
      C(u"edSSHPort", u"Port", SSHOptions, Digits, 73, u"SSH port (default 22)"),
      C(u"edSSHUserName", u"User Name", SSHOptions, Edit, 74, u"SSH user"),
      C(u"edSSHPassword", u"Password", SSHOptions, Masked, 75, u"SSH password"),
      C(u"edSSHClientKey", u"Client Private Key", SSHOptions, Edit, 76, u"SSH client key"),
      C(u"edSSHClientKeyPassword", u"Password for Key", SSHOptions, Masked, 79, u"Password of the client key"),
      C(u"edSSHServerKey", u"Server Public Key", SSHOptions, Edit, 77, u"SSH server key"),
      C(u"edStoragePath", u"Storage Path", SSHOptions, Edit, 78, u"Folder of the key storage"),
      C(u"edSSHHostKey", u"Trusted Host Key", SSHOptions, Edit, 96,
        u"SSH server key fingerprint (SHA256:...) or key line"),
      C(u"edSSHKnownHosts", u"Known Hosts File", SSHOptions, Edit, 97, u"Known-hosts file of the trusted server keys"),
      C(u"cbUseHttp", u"Use HTTP or HTTPS", HttpOptions, Check, 50, u"Connect through the HTTP tunnel"),
      C(u"edHttpUrl", u"URL", HttpOptions, Edit, 51, u"Address of the tunnel script"),
      C(u"edHttpUserName", u"User Name", HttpOptions, Edit, 52, u"HTTP user"),
      C(u"edHttpPassword", u"Password", HttpOptions, Masked, 53, u"HTTP password"),
      C(u"cbHttpTrustServerCertificate", u"Trust Server Certificate", HttpOptions, Check, 54,
        u"Accept any HTTPS server certificate"),
      C(u"edProxyHostName", u"Proxy Host Name", HttpOptions, Edit, 55, u"HTTP proxy"),
      C(u"edProxyPort", u"Proxy Port", HttpOptions, Digits, 56, u"Proxy port"),
      C(u"edProxyUserName", u"Proxy User Name", HttpOptions, Edit, 57, u"Proxy user"),
      C(u"edProxyPassword", u"Proxy Password", HttpOptions, Masked, 58, u"Proxy password"),
  };
}

}  // namespace

String PageCaption(TFormPage Page) {
  switch (Page) {
    case General:
      return u"General";
    case Advanced:
      return u"Advanced Settings";
    case SSLOptions:
      return u"SSL Options";
    case SSHOptions:
      return u"SSH Options";
    case HttpOptions:
      return u"HTTP and HTTPS Options";
    case About:
      return u"About";
  }
  // Reached only by a value outside the enumeration.
  return String();
}

String ProductFullName() {
  return u"Quillonar ODBC Driver for " + TODBCRedshiftDriverInfo::Instance().ProductCoreName();
}

// The order matters: the controls exist before the body runs, the builder's callbacks need them,
// and ApplyParamDefaults needs the builder. Both callbacks capture this, so the form must stay at
// its address while the builder lives.
TRedshiftConnectionForm::TRedshiftConnectionForm() : FControls(MakeControls()) {
  // A handler that does nothing lets ShowMessageBox call it without a check until another one is
  // set.
  FMessageHandler = [](const String &, TMessageKind) {};
  // These texts repeat the fallbacks in GetConnectionStringParam, so change both together. The SSH
  // port is not set here because ApplyParamDefaults takes it from the builder.
  Control(u"edPort").Text = u"5439";
  Control(u"edConnectionTimeout").Text = u"15";
  Control(u"edMinFetchRows").Text = u"200";
  Control(u"edCallbackPort").Text = u"7890";
  Control(u"edProxyPort").Text = u"0";
  Control(u"cbAuthentication").ItemIndex = 0;
  Control(u"cbIPVersion").ItemIndex = 0;
  Control(u"cbODBCBehavior").ItemIndex = 0;
  Control(u"cbStringTypes").ItemIndex = 0;
  Control(u"cbSSLMode").ItemIndex = 0;
  FBuilder = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(
      [this](Integer Code) { return GetConnectionStringParam(Code); },
      [this](Integer Code, const Variant &Value) { SetConnectionStringParam(Code, Value); });
  ApplyParamDefaults();
}

TRedshiftConnectionForm::~TRedshiftConnectionForm() {
  // A sign-in still waiting stops before anything it could call goes.
  FAuthProvider.reset();
}

TFormControl &TRedshiftConnectionForm::Control(StringView Name) {
  for (TFormControl &C : FControls) {
    if (C.Name == Name) {
      return C;
    }
  }
  throw Exception(u"Unknown control " + String(Name));
}

// Finds the first control with the code. An unknown code throws, so the reference returned is
// always a real control.
TFormControl &TRedshiftConnectionForm::ByCode(Integer Code) {
  for (TFormControl &C : FControls) {
    if (C.Code == Code) {
      return C;
    }
  }
  throw Exception(u"Unknown parameter");
}

// Fallback replaces empty, malformed and too large text, but a typed 0 is a valid number and is
// kept.
Integer TRedshiftConnectionForm::Number(StringView Name, Integer Fallback) {
  Integer V = 0;
  return ParseInteger(Control(Name).Text, V) ? V : Fallback;
}

void TRedshiftConnectionForm::ShowMessageBox(const String &Msg, TMessageKind Kind) {
  // Stored before the handler runs, so the last message is already up to date if the handler looks
  // at it.
  FLastMessage = Msg;
  FMessageHandler(Msg, Kind);
}

// An exception that arrives here is shown as a message and goes no further, so the caller has to
// look at the last message to learn of a failure.
void TRedshiftConnectionForm::SetConnectionString(StringView Value) {
  try {
    FBuilder->SetConnectionString(Value);
  } catch (const Exception &E) {
    ShowMessageBox(E.Message(), TMessageKind::Error);
  }
}

String TRedshiftConnectionForm::ConnectionString() { return FBuilder->ConnectionString(); }

// Tries three sources in order: the driver name taken from a connection string, the Driver value
// of the registered data source, and last the product's full name.
String TRedshiftConnectionForm::TestDriverName() {
  if (!FDriverName.empty()) {
    return FDriverName;
  }
  // The name the data source was configured with is the one the Driver Manager knows.
  const String &Name = Control(u"edDSNName").Text;
  if (!Name.empty()) {
    if (String Driver = FDSN.GetDSNValue(Name, u"Driver"); !Driver.empty()) {
      return Driver;
    }
  }
  return ProductFullName();
}

// Builds the string as for a connection, so that the driver and unsaved passwords take part, then
// parses it again and masks the secret values. The flag is put back on both the normal and the
// failing path, because a leftover true would put unsaved passwords into the next stored string.
String TRedshiftConnectionForm::DisplayConnectionString() {
  const bool Was = FIsTestConnection;
  FIsTestConnection = true;
  String Text;
  try {
    Text = FBuilder->ConnectionString();
  } catch (...) {
    FIsTestConnection = Was;
    throw;
  }
  FIsTestConnection = Was;
  std::unique_ptr<TStrValueStringList> Pairs = FBuilder->Parse(Text, true);
  String Out;
  for (Integer I = 0; I < Pairs->Count(); ++I) {
    const TConnectionStringParam *P = FBuilder->FindParamByName(Pairs->Keys(I));
    String Value = Pairs->Values(I);
    // The mask has a fixed length, so it does not give away how long the secret is. An empty
    // secret stays empty, which shows that none was entered.
    if (P != nullptr && FBuilder->IsSecretParam(P->Code()) && !Value.empty()) {
      Value = u"********";
    }
    FBuilder->AppendParamStr(Out, Pairs->Keys(I), Value);
  }
  return Out;
}

// The builder's read callback. A parameter added to the builder needs a case here and in
// SetConnectionStringParam, since both throw for a code they do not list.
Variant TRedshiftConnectionForm::GetConnectionStringParam(Integer Code) {
  // Saving means the string is to be stored with the data source, not used to connect.
  const bool Saving = !FIsTestConnection;
  switch (Code) {
    case 1:
    case 3:
    case 24:
    case 51:
    case 52:
    case 53:
    case 55:
    case 57:
    case 58:
    case 62:
    case 63:
    case 64:
    case 72:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 79:
    case 96:
    case 97:
    case 10006:
    case 60002:
    case 60003:
    case 60004:
    case 60005:
    case 60006:
      return Variant(ByCode(Code).Text);
    case 2:
      // A stored string carries the password only when the save box is ticked. A string to connect
      // with carries what was typed either way. The IAM password below follows the same rule with
      // its own box.
      return Variant(Saving && !Control(u"cbAllowSavePassword").Checked ? String() : Control(u"edPassword").Text);
    case 60007:
      return Variant(Saving && !Control(u"cbAllowSaveIamPassword").Checked ? String() : Control(u"edIamPassword").Text);
    case 4:
      // The numeric fields go through Number, so a cleared or mistyped field yields the default;
      // an empty port gives 5439.
      return Variant(Number(u"edConnectionTimeout", 15));
    case 25:
      return Variant(Number(u"edPort", 5439));
    case 56:
      return Variant(Number(u"edProxyPort", 0));
    case 73:
      return Variant(Number(u"edSSHPort", 22));
    case 10014:
      return Variant(Number(u"edMinFetchRows", 200));
    case 60009:
      return Variant(Number(u"edCallbackPort", 7890));
    case 46:
    case 50:
    case 54:
    case 61:
    case 66:
    case 67:
    case 68:
    case 69:
    case 71:
    case 10009:
    case 10010:
    case 10012:
    case 10013:
    case 60008:
      return Variant(ByCode(Code).Checked);
    case 80:
    case 10018:
      // ItemIndex is -1 when nothing is selected; that is reported as 0, the first entry.
      return Variant(Integer(std::max(0, ByCode(Code).ItemIndex)));
    case 60001:
      return Variant(Integer(static_cast<uint8_t>(Control(u"cbAuthentication").ItemIndex)));
    case 1018:
      // The stored modes start at 1, so smRequire at index 0 gives 1 and smVerifyFull at index 4
      // gives 5. No selection gives 0, which the setter turns back into no selection.
      return Variant(Integer(Control(u"cbSSLMode").ItemIndex + 1));
    case 10019: {
      const int I = Control(u"cbODBCBehavior").ItemIndex;
      // The value is the ODBC major version, not the index: entry 1 (Ver 2.x) gives 2, entry 2
      // (Ver 3.x) gives 3, and Default gives 0.
      return Variant(Integer(I == 1 ? 2 : I == 2 ? 3 : 0));
    }
    // From here to 1040 the parameters have no control and always yield these constants. The
    // setter accepts the same codes and ignores their values.
    case 90:
      return Variant(true);
    case 1001:
      return Variant(String(u"public"));
    case 1003:
      return Variant(String(u"UTF8"));
    case 1017:
      return Variant(Integer(1));
    case 1040:
      return Variant(false);
    case 10001:
      // Driver and data source name exclude each other: a string to connect with names the driver
      // and leaves 10002 empty, while a stored one does the reverse.
      if (Saving) {
        return Variant(String());
      }
      return Variant(TestDriverName());
    case 10002:
      return Variant(Saving ? Control(u"edDSNName").Text : String());
    case 10003:
    case 10004:
      return Variant(String());
    default:
      throw Exception(u"Unknown parameter");
  }
}

// The builder's write callback, the counterpart of GetConnectionStringParam. Values outside a
// list's range are mapped to a fixed entry or to no selection, so a bad number in a string does
// not raise an error here.
void TRedshiftConnectionForm::SetConnectionStringParam(Integer Code, const Variant &Value) {
  // Set while a sign-in result is applied. Only the IAM user and password get through, so whatever
  // else the builder passes cannot overwrite what the user has typed. The save box for the IAM
  // password also keeps its state.
  if (FOAuthParamsOnly) {
    if (Code == 60006 || Code == 60007) {
      ByCode(Code).Text = Value.AsString();
    }
    return;
  }
  switch (Code) {
    case 1:
    case 3:
    case 24:
    case 51:
    case 52:
    case 53:
    case 55:
    case 57:
    case 58:
    case 62:
    case 63:
    case 64:
    case 72:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 79:
    case 96:
    case 97:
    case 10002:
    case 10006:
    case 60002:
    case 60003:
    case 60004:
    case 60005:
    case 60006:
      ByCode(Code).Text = Value.AsString();
      return;
    case 2:
      Control(u"edPassword").Text = Value.AsString();
      // No parameter records this box, so a password found in the string is taken to mean that it
      // was saved.
      Control(u"cbAllowSavePassword").Checked = !Control(u"edPassword").Text.empty();
      return;
    case 60007:
      Control(u"edIamPassword").Text = Value.AsString();
      // Parameter 60008 writes this box too, so the later of the two calls decides its state.
      Control(u"cbAllowSaveIamPassword").Checked = !Control(u"edIamPassword").Text.empty();
      return;
    case 4:
    case 25:
    case 56:
    case 73:
    case 10014:
    case 60009:
      // Numbers are kept as text, as if typed, and Number parses them again when a string is
      // built.
      ByCode(Code).Text = IntText(Value.AsInteger());
      return;
    case 46:
    case 50:
    case 54:
    case 61:
    case 66:
    case 67:
    case 68:
    case 69:
    case 71:
    case 10009:
    case 10010:
    case 10012:
    case 10013:
    case 60008:
      ByCode(Code).Checked = Value.AsBoolean();
      return;
    case 80: {
      const Integer V = Value.AsInteger();
      // Only 0 to 2 are entries of the list; a value such as 7 selects IPv4.
      Control(u"cbIPVersion").ItemIndex = V >= 0 && V <= 2 ? V : 0;
      return;
    }
    case 10018: {
      const Integer V = Value.AsInteger();
      Control(u"cbStringTypes").ItemIndex = V >= 0 && V <= 2 ? V : 0;
      return;
    }
    case 10019: {
      const Integer V = Value.AsInteger();
      // Reverses the getter's mapping: 2 selects entry 1, 3 selects entry 2, and other values
      // select Default.
      Control(u"cbODBCBehavior").ItemIndex = V == 2 ? 1 : V == 3 ? 2 : 0;
      return;
    }
    case 60001: {
      const Integer V = Value.AsInteger();
      Control(u"cbAuthentication").ItemIndex = V == 1 ? 1 : 0;
      // Needed because the choice decides which sign-in fields are visible.
      UpdateControlStates();
      return;
    }
    case 1018: {
      const Integer V = Value.AsInteger();
      // Modes 1 to 5 become entries 0 to 4, so 4 selects smVerifyCA. Anything else, such as 0 or
      // 6, leaves the list without a selection.
      Control(u"cbSSLMode").ItemIndex = V >= 1 && V <= 5 ? V - 1 : -1;
      UpdateControlStates();
      return;
    }
    case 10001:
      // Has no control; TestDriverName prefers this name over the registered one.
      FDriverName = Value.AsString();
      return;
    case 90:
    case 1001:
    case 1003:
    case 1017:
    case 1040:
    case 10003:
    case 10004:
      return;
    default:
      throw Exception(u"Unknown parameter");
  }
}

// Takes the starting state of these boxes and the SSH port from the builder's own parameter table,
// so those defaults are kept in one place.
void TRedshiftConnectionForm::ApplyParamDefaults() {
  for (Integer Code : {10009, 10010, 10012, 10013, 66, 67, 68, 69}) {
    const TConnectionStringParam *P = FBuilder->FindParamByCode(Code);
    // A parameter that is missing or whose default is not Boolean leaves its box as it was.
    if (P != nullptr && P->DefaultValue().VarType() == varBoolean) {
      ByCode(Code).Checked = P->DefaultValue().AsBoolean();
    }
  }
  if (const TConnectionStringParam *P = FBuilder->FindParamByCode(73); P != nullptr) {
    Control(u"edSSHPort").Text = IntText(P->DefaultValue().AsInteger());
  }
  // Runs last because the loop may have ticked the box that trusts any server certificate, whose
  // state depends on the TLS mode.
  UpdateControlStates();
}

// Derives the enabled and visible states from the TLS mode and the authentication choice. It can
// be called repeatedly and has to follow a change to either list.
void TRedshiftConnectionForm::UpdateControlStates() {
  TFormControl &Trust = Control(u"cbSSLTrustServerCertificate");
  const int Mode = Control(u"cbSSLMode").ItemIndex;
  // Entries 3 and 4 are smVerifyCA and smVerifyFull. Accepting any certificate contradicts them,
  // so the box is cleared as well as disabled. Going back to another mode enables it again but
  // does not bring the tick back.
  if (Mode == 3 || Mode == 4) {
    Trust.Checked = false;
    Trust.Enabled = false;
  } else {
    Trust.Enabled = true;
  }
  const bool PingOne = Control(u"cbAuthentication").ItemIndex == 1;
  // The plain password and the PingOne fields replace each other. The user ID stays visible in
  // both cases, since SignIn passes it on too.
  Control(u"edPassword").Visible = !PingOne;
  Control(u"cbAllowSavePassword").Visible = !PingOne && !FIsLoginPrompt;
  for (const char16_t *Name : {u"edInitiateSsoUrl", u"edAwsAccountId", u"edIamProvider", u"edIamRole", u"edIamUserId",
                               u"edIamPassword", u"edCallbackPort"}) {
    Control(Name).Visible = PingOne;
  }
  Control(u"cbAllowSaveIamPassword").Visible = PingOne && !FIsLoginPrompt;
}

// Prepares the form each time it is shown. A login prompt keeps only the fields of the General
// page that are needed to sign in.
void TRedshiftConnectionForm::ArrangeForShow() {
  FIsTestConnection = false;
  // Has to come before the hiding below, because it sets Visible on some of the same controls.
  UpdateControlStates();
  if (FIsLoginPrompt) {
    Control(u"edDSNName").Visible = false;
    Control(u"edDSNDescription").Visible = false;
    for (TFormControl &C : FControls) {
      // Finds the save boxes by the word in their caption, so rewording a caption affects this
      // test.
      if (C.Page != TFormPage::General || (C.Kind == Check && C.Caption.find(u"Save") != String::npos)) {
        C.Visible = false;
      }
    }
  }
}

// A login prompt stores nothing and so needs no name. Otherwise a name made only of blanks counts
// as missing.
bool TRedshiftConnectionForm::OkEnabled() { return FIsLoginPrompt || !TrimBlanks(Control(u"edDSNName").Text).empty(); }

bool TRedshiftConnectionForm::OkClicked() {
  if (!OkEnabled()) {
    return false;
  }
  if (FIsLoginPrompt) {
    // Leaves the flag set after the dialog closes, so the string built next contains the password
    // as typed and the driver instead of a data source name.
    FIsTestConnection = true;
    return true;
  }
  FIsTestConnection = false;
  // Checks the name as typed, including blanks at either end, since that is the text the getter
  // will store.
  if (!FDSN.CheckDSN(Control(u"edDSNName").Text)) {
    ShowMessageBox(u"Invalid character in data source name or the data source name is too long.",
                   TMessageKind::Warning);
    return false;
  }
  return true;
}

// Puts the database user and password from a sign-in into the form. Both must be present; if one
// is empty an error is shown and the controls keep their values.
void TRedshiftConnectionForm::SignInResult(const String &User, const String &Password) {
  if (User.empty() || Password.empty()) {
    ShowMessageBox(u"Authorization error: \r\nThe sign-in gave no database user name or password", TMessageKind::Error);
    return;
  }
  FOAuthParamsOnly = true;
  try {
    // Goes through the builder so that the values take the same path as any connection string.
    // They are quoted because a password may contain characters that separate parameters.
    FBuilder->SetConnectionString(u"IAMUserID=" + FBuilder->QuoteValue(User) + u";IAMPassword=" +
                                  FBuilder->QuoteValue(Password));
  } catch (const Exception &E) {
    // The flag must be cleared on this path as well, or later connection strings would change
    // nothing but the two IAM fields.
    FOAuthParamsOnly = false;
    ShowMessageBox(E.Message(), TMessageKind::Error);
    return;
  }
  FOAuthParamsOnly = false;
  ShowMessageBox(u"Success", TMessageKind::Information);
}

// Reads a sign-in result given as connection-string text. Names are resolved to codes through the
// builder, and other parameters are ignored. A missing user or password stays empty and is refused
// by SignInResult.
void TRedshiftConnectionForm::SignInResultText(const String &Text) {
  String User;
  String Password;
  try {
    std::unique_ptr<TStrValueStringList> Pairs = FBuilder->Parse(Text, true);
    for (Integer I = 0; I < Pairs->Count(); ++I) {
      const TConnectionStringParam *P = FBuilder->FindParamByName(Pairs->Keys(I));
      if (P != nullptr && P->Code() == 60006) {
        User = Pairs->Values(I);
      } else if (P != nullptr && P->Code() == 60007) {
        Password = Pairs->Values(I);
      }
    }
  } catch (const Exception &E) {
    ShowMessageBox(E.Message(), TMessageKind::Error);
    return;
  }
  SignInResult(User, Password);
}

// Called from the provider's callbacks. It only queues the event under the lock and touches no
// control, which leaves the form's state to the thread that calls WaitForSignIn.
void TRedshiftConnectionForm::DeliverSignIn(TSignInEvent Event) {
  {
    std::lock_guard<std::mutex> L(FSignInLock);
    FSignInEvents.push_back(std::move(Event));
    // An error message ends the wait just as a result does.
    FSignInEnded = true;
  }
  FSignInChanged.notify_all();
}

void TRedshiftConnectionForm::SignIn() {
  // The old provider goes first, so it cannot add a late event after the queue has been cleared
  // below.
  FAuthProvider.reset();
  {
    std::lock_guard<std::mutex> L(FSignInLock);
    FSignInEvents.clear();
    FSignInEnded = false;
  }
  auto P = std::make_unique<TPingAuthProvider>();
  P->ProductName = ProductFullName();
  P->AwsAccountId = Text(u"edAwsAccountId");
  P->AwsProviderName = Text(u"edIamProvider");
  P->AwsRoleName = Text(u"edIamRole");
  P->SetRedshiftServerName(Text(u"edServer"));
  P->RedshiftUserName = Text(u"edUsername");
  P->RedshiftDatabaseName = Text(u"edDatabase");
  P->ProxyHostName = Text(u"edProxyHostName");
  P->ProxyPort = Number(u"edProxyPort", 0);
  P->ProxyUserName = Text(u"edProxyUserName");
  P->ProxyPassword = Text(u"edProxyPassword");
  P->Endpoints = FSignInEndpoints;
  P->UrlOpener = FSignInOpener;
  // The callbacks hold this, which is why the destructor drops the provider before the other
  // members go.
  P->OnAuthorization = [this](const String &Result) { DeliverSignIn({true, Result}); };
  P->OnMessage = [this](const String &Msg) { DeliverSignIn({false, Msg}); };
  // Stored before the start, so the form already owns the provider, and SignInPort can ask it for
  // its port, once the sign-in is under way.
  FAuthProvider = std::move(P);
  FAuthProvider->StartOAuth(Text(u"edInitiateSsoUrl"), u"https://aws.amazon.com/redshift/",
                            {Number(u"edCallbackPort", 7890)});
}

// Gives 0 when no sign-in has been started.
Integer TRedshiftConnectionForm::SignInPort() const { return FAuthProvider ? FAuthProvider->LocalPort() : 0; }

// Waits for the sign-in to end, then handles the queued events in order of arrival. The result
// tells whether it ended, not whether it succeeded. The ended flag stays set until the next
// SignIn, so a repeated call returns true at once with no events to handle.
bool TRedshiftConnectionForm::WaitForSignIn(Integer TimeoutMs) {
  std::vector<TSignInEvent> Events;
  bool Ended = false;
  {
    std::unique_lock<std::mutex> L(FSignInLock);
    // A negative timeout counts as 0 and merely polls. The predicate covers an event that arrived
    // before the wait as well as spurious wake-ups.
    FSignInChanged.wait_for(L, std::chrono::milliseconds(std::max<Integer>(TimeoutMs, 0)),
                            [this] { return FSignInEnded; });
    // Takes the events out under the lock but handles them after it is released, so a slow message
    // handler does not block the provider's callbacks, and one that starts another sign-in does
    // not deadlock.
    Events.swap(FSignInEvents);
    Ended = FSignInEnded;
  }
  for (const TSignInEvent &E : Events) {
    if (E.IsResult) {
      SignInResultText(E.Text);
    } else {
      ShowMessageBox(E.Text, TMessageKind::Error);
    }
  }
  return Ended;
}

}  // namespace qn
