// The data-source form as a model without a window system: its pages and controls, the
// mapping of the Redshift keywords onto the controls, the states that depend on the
// values, the name check and what the buttons do. The faces (the terminal form, the
// installer's property list) show it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "odbc/dialect/ODBC_RedshiftConnectionString.h"
#include "setup/RedshiftPingAuthorization.h"
#include "setup/SetupDSN.h"

namespace qn {

enum class TFormPage : uint8_t { General, Advanced, SSLOptions, SSHOptions, HttpOptions, About };
enum class TControlKind : uint8_t { Edit, Masked, Digits, Check, List };
enum class TMessageKind : uint8_t { Warning, Error, Information };

// TFormControl: one control of the form. Code is the keyword it stands for (0: none).
struct TFormControl {
  String Name;
  String Caption;
  TFormPage Page = TFormPage::General;
  TControlKind Kind = TControlKind::Edit;
  Integer Code = 0;
  String Help;
  std::vector<String> Items;
  String Text;
  bool Checked = false;
  int ItemIndex = -1;
  bool Visible = true;
  bool Enabled = true;
};

// PageCaption: the tab text of a page.
String PageCaption(TFormPage Page);
// ProductFullName: the product's name as the form's titles show it.
String ProductFullName();

class TRedshiftConnectionForm {
 public:
  // MessageBox: how the form shows a message; the default keeps the last one only.
  using TMessageHandler = std::function<void(const String &Msg, TMessageKind Kind)>;

  TRedshiftConnectionForm();
  ~TRedshiftConnectionForm();
  TRedshiftConnectionForm(const TRedshiftConnectionForm &) = delete;
  TRedshiftConnectionForm &operator=(const TRedshiftConnectionForm &) = delete;

  std::vector<TFormControl> &Controls() { return FControls; }
  // Control: the control named Name; throws Exception for an unknown name.
  TFormControl &Control(StringView Name);

  // SetConnectionString: loads Value into the controls (every keyword reset first). A value
  // the builder refuses is shown as an error message; the controls keep what was read.
  void SetConnectionString(StringView Value);
  // ConnectionString: the builder's text from the controls, in the form the flags ask for.
  String ConnectionString();
  // DisplayConnectionString: the text for use, every secret value replaced by asterisks; for
  // the "show connection string" view, which offers no copy of it.
  String DisplayConnectionString();
  TODBCRedshiftConnectionStringBuilder &Builder() { return *FBuilder; }

  bool IsLoginPrompt() const { return FIsLoginPrompt; }
  void SetLoginPrompt(bool Value) { FIsLoginPrompt = Value; }
  bool IsTestConnection() const { return FIsTestConnection; }
  void SetTestConnection(bool Value) { FIsTestConnection = Value; }
  // SetDriverName: the driver's name as the installer knows it (the driver a data source
  // is configured with); Test Connection connects through it.
  void SetDriverName(String Value) { FDriverName = std::move(Value); }
  // TestDriverName: the driver Test Connection names: the one set, else the one the data
  // source in the form is stored with, else the product's name.
  String TestDriverName();

  // GetConnectionStringParam / SetConnectionStringParam: the keyword mapping. Throws
  // Exception "Unknown parameter" for a code the form does not know.
  Variant GetConnectionStringParam(Integer Code);
  void SetConnectionStringParam(Integer Code, const Variant &Value);

  void ApplyParamDefaults();
  void UpdateControlStates();
  // ArrangeForShow: runs as the form is shown: clears the test flag, hides what login mode
  // does not show and updates the OK button.
  void ArrangeForShow();
  bool OkEnabled();
  // OkClicked: true when the form may close with OK (outside login mode the name must pass
  // the installer's check; a warning is shown otherwise).
  bool OkClicked();
  // TestConnection: connects through the Driver Manager with the values on screen and shows
  // the outcome.
  void TestConnection();
  // SignInResult: the browser sign-in's answer: only the IAM user and password change. An
  // empty user or password is shown as an error and changes nothing.
  void SignInResult(const String &User, const String &Password);
  // SignInResultText: the same from the sign-in's "IAMUserID=...;IAMPassword=..." text.
  void SignInResultText(const String &Text);

  // SignIn: the "Sign in to PingOne" button: stops a sign-in still waiting, starts a new one
  // with the values on screen (the listener on the callback port, 7890 when it is not a
  // number) and opens the sign-in address. The result and the errors arrive on the
  // listener's thread and are kept for WaitForSignIn.
  void SignIn();
  // WaitForSignIn: on the calling thread, loads the result and shows the messages that the
  // sign-in delivered; waits up to TimeoutMs for them. True once the sign-in has ended.
  bool WaitForSignIn(Integer TimeoutMs);
  // SignInPort: the port the sign-in listens on; 0 when none is listening.
  Integer SignInPort() const;
  void SetSignInUrlOpener(TUrlOpener Opener) { FSignInOpener = std::move(Opener); }
  // SignInUrlOpener: the opener set; empty means the desktop's.
  const TUrlOpener &SignInUrlOpener() const noexcept { return FSignInOpener; }
  void SetSignInEndpoints(TAwsEndpoints Endpoints) { FSignInEndpoints = std::move(Endpoints); }

  void SetMessageHandler(TMessageHandler Handler) { FMessageHandler = std::move(Handler); }
  void ShowMessageBox(const String &Msg, TMessageKind Kind);
  const String &LastMessage() const { return FLastMessage; }
  TSetupDSN &DSN() { return FDSN; }

 private:
  TFormControl &ByCode(Integer Code);
  String Text(StringView Name) { return Control(Name).Text; }
  Integer Number(StringView Name, Integer Fallback);

  std::vector<TFormControl> FControls;
  std::unique_ptr<TODBCRedshiftConnectionStringBuilder> FBuilder;
  TSetupDSN FDSN;
  String FDriverName;
  bool FIsLoginPrompt = false;
  bool FIsTestConnection = false;
  bool FOAuthParamsOnly = false;
  TMessageHandler FMessageHandler;
  String FLastMessage;

  // What the sign-in's thread delivered, for the form's own thread.
  struct TSignInEvent {
    bool IsResult = false;
    String Text;
  };
  void DeliverSignIn(TSignInEvent Event);
  std::unique_ptr<TPingAuthProvider> FAuthProvider;
  TUrlOpener FSignInOpener;
  TAwsEndpoints FSignInEndpoints;
  std::mutex FSignInLock;
  std::condition_variable FSignInChanged;
  std::vector<TSignInEvent> FSignInEvents;
  bool FSignInEnded = false;
};

}  // namespace qn
