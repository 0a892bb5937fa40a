/*
 * Carries out the two setup requests, data-source configuration and login prompt, on a connection
 * form created for the one call. SetupConfigDSN turns the attribute list into key/value pairs,
 * lays them over the stored ones for a configure, loads the form, shows it when there is a parent
 * window and writes the form's string key by key. Failures inside travel as a thrown TFailure and
 * become a posted installer error and a 0 result in one place. SetupConfigConnection stores
 * nothing: it shows the form and copies the resulting string to the caller's buffer.
 */
#include "setup/SetupEntries.h"

#include <cstring>

namespace qn {

namespace {

constexpr WORD AddDSN = ODBC_ADD_DSN;
constexpr WORD ConfigDSN = ODBC_CONFIG_DSN;
constexpr WORD RemoveDSN = ODBC_REMOVE_DSN;

// Cuts the space and every character below it, tabs and line ends among them, from both ends. Both
// loops stop where B meets E, so a blank string gives an empty one.
String Trim(StringView S) {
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

String FromW(const SQLWCHAR *S) {
  String Out;
  for (; S != nullptr && *S != 0; ++S) {
    Out.push_back(static_cast<char16_t>(*S));
  }
  return Out;
}

// TAttributes: the first string of the list, the data-source name it holds ("DSN=" at any
// place in it) and every further string, each followed by ";".
struct TAttributes {
  String First;
  String OldName;
  String Rest;
};

// Walks NUL-ended strings up to the empty one that closes the list; a null list gives empty
// fields. "DSN=Sales\0UID=bob\0\0" gives First "DSN=Sales", OldName "Sales" and Rest "UID=bob;".
TAttributes ReadAttributes(const SQLWCHAR *List) {
  TAttributes A;
  bool First = true;
  for (const SQLWCHAR *P = List; P != nullptr && *P != 0;) {
    String Item = FromW(P);
    P += Item.size() + 1;
    if (First) {
      A.First = Item;
      First = false;
    } else {
      A.Rest += Item + u";";
    }
  }
  if (size_t Pos = A.First.find(u"DSN="); Pos != String::npos) {
    A.OldName = Trim(StringView(A.First).substr(Pos + 4));
  }
  return A;
}

// TFailure: a request that ends in an installer error.
struct TFailure {
  DWORD Code;
  String Message;
};

[[noreturn]] void Fail(DWORD Code, String Message) { throw TFailure{Code, std::move(Message)}; }

// Two names match when they lead to the same parameter entry, however they are spelled. An unknown
// name matches nothing, not even itself, because a null lookup is refused.
bool SameParam(const TConnectionStringBuilder &B, const String &Name, const String &Other) {
  const TConnectionStringParam *P = B.FindParamByName(Name);
  return P != nullptr && P == B.FindParamByName(Other);
}

BOOL DoConfigDSN(TRedshiftConnectionForm &Form, HWND Parent, WORD Request, const String &Driver,
                 const SQLWCHAR *Attributes, const TShowForm &Show) {
  TSetupDSN &DSN = Form.DSN();
  TODBCRedshiftConnectionStringBuilder &B = Form.Builder();
  const TAttributes A = ReadAttributes(Attributes);
  if (Request == RemoveDSN) {
    // Removing a data source that does not exist counts as done.
    if (A.OldName.empty() || !DSN.DSNExists(A.OldName)) {
      return 1;
    }
    if (!DSN.RemoveDSN(A.OldName)) {
      Fail(ODBC_ERROR_REMOVE_DSN_FAILED, u"The data source " + A.OldName + u" could not be removed");
    }
    return 1;
  }
  if (Request != AddDSN && Request != ConfigDSN) {
    Fail(ODBC_ERROR_INVALID_REQUEST_TYPE, u"Unknown request");
  }
  // The pairs to load: for a configure the stored keys first, the attributes over them.
  // Stored keys the form does not know are kept aside and written back unchanged.
  std::vector<std::pair<String, String>> Pairs;
  std::vector<std::pair<String, String>> Kept;
  if (Request == ConfigDSN) {
    String Stored;
    if (A.OldName.empty() || !DSN.GetDSNConnectionString(A.OldName, Stored, B)) {
      Fail(ODBC_ERROR_INVALID_DSN, u"The data source " + A.OldName + u" does not exist");
    }
    std::unique_ptr<TStrValueStringList> List = B.Parse(Stored, true);
    for (Integer I = 0; I < List->Count(); ++I) {
      if (B.FindParamByName(List->Keys(I)) != nullptr) {
        Pairs.emplace_back(List->Keys(I), List->Values(I));
      } else {
        Kept.emplace_back(List->Keys(I), List->Values(I));
      }
    }
  }
  const String Given = A.First.empty() ? A.Rest : A.First + u";" + A.Rest;
  std::unique_ptr<TStrValueStringList> List = B.Parse(Given, true);
  for (Integer I = 0; I < List->Count(); ++I) {
    const String &Key = List->Keys(I);
    bool Replaced = false;
    for (auto &P : Pairs) {
      if (SameParam(B, P.first, Key)) {
        // The given key and value take over the stored pair's place, so the order stays; a key
        // without a match is appended below.
        P = {Key, List->Values(I)};
        Replaced = true;
      }
    }
    if (!Replaced) {
      Pairs.emplace_back(Key, List->Values(I));
    }
  }
  String Working;
  for (const auto &P : Pairs) {
    B.AppendParamStr(Working, P.first, P.second);
  }
  bool Failed = false;
  // Set before the string is loaded, so that an error reported during loading is noted for the
  // silent path. Warnings do not count.
  Form.SetMessageHandler(
      [&Failed](const String &, TMessageKind Kind) { Failed = Failed || Kind == TMessageKind::Error; });
  Form.SetConnectionString(Working);
  if (!Driver.empty()) {
    Form.SetDriverName(Driver);  // the name the data source is configured with
  }
  if (Parent == nullptr) {
    // A silent call has nobody to correct the input, so it stops at unknown keywords, at a noted
    // error, or when the form would not enable OK.
    if (B.HasUnknownParams()) {
      Fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, String());
    }
    if (Failed) {
      Fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, Form.LastMessage());
    }
    if (!Form.OkEnabled()) {
      Fail(ODBC_ERROR_INVALID_NAME, u"No data-source name");
    }
  } else {
    switch (Show(Form)) {
      case TFormResult::Ok:
        break;
      // Fail does not return, so these two cases cannot run into each other.
      case TFormResult::Cancel:
        Fail(ODBC_ERROR_USER_CANCELED, u"Cancelled by the user");
      case TFormResult::NoTerminal:
        Fail(ODBC_ERROR_USER_CANCELED, u"No terminal to show the data-source form on: cancelled");
    }
  }
  Form.SetTestConnection(false);
  const String Name = Form.Control(u"edDSNName").Text;
  // A configure that renames removes the old entry; an add never removes what its
  // attributes name.
  if (Request == ConfigDSN && !A.OldName.empty() && DSN.DSNExists(A.OldName) && !DSN.RemoveDSN(A.OldName)) {
    Fail(ODBC_ERROR_REMOVE_DSN_FAILED, u"The data source " + A.OldName + u" could not be removed");
  }
  // For a configure the old entry is gone by now, even when the name has not changed. The entry is
  // built anew: the driver first, then the form's keys, then the kept ones.
  if (!DSN.CreateDSN(Name, Driver)) {
    Fail(ODBC_ERROR_CREATE_DSN_FAILED, u"The data source " + Name + u" could not be created");
  }
  std::unique_ptr<TStrValueStringList> Out = B.Parse(Form.ConnectionString(), true);
  for (Integer I = 0; I < Out->Count(); ++I) {
    // The name already serves as the section's title, so it is not written as a key.
    if (Out->Keys(I) != u"DSN") {
      if (!DSN.SetDSNConnectionString(Name, Out->Keys(I), Out->Values(I))) {
        Fail(ODBC_ERROR_WRITING_SYSINFO_FAILED, u"The key " + Out->Keys(I) + u" could not be written");
      }
    }
  }
  for (const auto &P : Kept) {
    if (!DSN.SetDSNConnectionString(Name, P.first, P.second)) {
      Fail(ODBC_ERROR_WRITING_SYSINFO_FAILED, u"The key " + P.first + u" could not be written");
    }
  }
  return 1;
}

}  // namespace

BOOL SetupConfigDSN(HWND Parent, WORD Request, const SQLWCHAR *Driver, const SQLWCHAR *Attributes,
                    const TShowForm &Show) {
  // Declared outside the try block because the handlers post their error through its DSN object.
  // If creating the form is what failed, it is still null and the call returns 0 without posting.
  std::unique_ptr<TRedshiftConnectionForm> Form;
  try {
    Form = std::make_unique<TRedshiftConnectionForm>();
    return DoConfigDSN(*Form, Parent, Request, FromW(Driver), Attributes, Show);
  } catch (const TFailure &F) {
    if (Form) {
      Form->DSN().PostDSNError(F.Code, F.Message);
    }
  } catch (const Exception &E) {
    if (Form) {
      Form->DSN().PostDSNError(ODBC_ERROR_GENERAL_ERR, E.Message());
    }
  } catch (const std::exception &E) {
    if (Form) {
      Form->DSN().PostDSNError(ODBC_ERROR_GENERAL_ERR, Utf8ToString(E.what()));
    }
  } catch (...) {
    if (Form) {
      Form->DSN().PostDSNError(ODBC_ERROR_GENERAL_ERR, u"Unknown error");
    }
  }
  return 0;
}

BOOL SetupConfigConnection(HWND, const SQLWCHAR *InConnectionString, SQLWCHAR *OutConnectionString,
                           SQLSMALLINT BufferLength, SQLSMALLINT *OutLength, const TShowForm &Show) {
  try {
    if (OutLength != nullptr) {
      *OutLength = 0;
    }
    TRedshiftConnectionForm Form;
    Form.SetLoginPrompt(true);
    Form.SetConnectionString(FromW(InConnectionString));
    const TFormResult Result = Show(Form);
    if (Result == TFormResult::NoTerminal) {
      Form.DSN().PostDSNError(ODBC_ERROR_USER_CANCELED, u"No terminal to show the login form on: cancelled");
    }
    if (Result != TFormResult::Ok) {
      return 0;
    }
    Form.SetTestConnection(true);
    const String Text = Form.ConnectionString();
    // The terminator needs a place too, hence the >=: a buffer of 10 takes at most 9 characters. A
    // longer text is not cut; the call returns 0 and leaves the buffer untouched.
    if (OutConnectionString == nullptr || BufferLength <= 0 || Text.size() >= static_cast<size_t>(BufferLength)) {
      return 0;
    }
    std::memcpy(OutConnectionString, Text.data(), Text.size() * sizeof(SQLWCHAR));
    OutConnectionString[Text.size()] = 0;
    if (OutLength != nullptr) {
      *OutLength = static_cast<SQLSMALLINT>(Text.size());
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace qn
