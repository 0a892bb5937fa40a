#include "setup/PropertyList.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "session/RkProps.h"
#include "setup/ConnectionForm.h"

namespace qn {

namespace {

// The SSL Mode keyword's code.
constexpr Integer SSLModeCode = 1018;

// FollowsSSLMode: a switch whose default depends on SSL Mode (every certificate check on
// under verify-ca and verify-full, the certificate not judged below them).
bool FollowsSSLMode(Integer Code) {
  return Code == prSSLIgnoreServerCertificateValidity || Code == prSSLIgnoreServerCertificateConstraints ||
         Code == prSSLTrustServerCertificate;
}

// ListedEmptyHelp: for a keyword whose mere presence changes what the connection does, what
// its absence means; it is listed empty, which a data source keeps as no value at all, so
// one written from the list connects as a connection string without the key does. Null for
// the others, listed with their defaults.
const char16_t *ListedEmptyHelp(Integer Code) {
  if (FollowsSSLMode(Code)) {
    return u" (empty: as SSL Mode decides)";
  }
  switch (Code) {
    case prUseSSL:
      return u" (empty: as SSL Mode decides; with neither, TLS first and in clear only when the server refuses TLS)";
    case SSLModeCode:
      return u" (empty: require with Use SSL=true; with neither, TLS first and in clear only when the server "
             u"refuses TLS)";
    case prConnectionTimeout:
      return u" (empty: the application's login time-out, else 15)";
    default:
      return nullptr;
  }
}

struct TChoices {
  std::vector<AnsiString> Texts;
  std::vector<const char *> Pointers;
};

// ChoiceTexts: the keyword texts of a choice's items, kept for the process: the installer
// frees the arrays, never their texts.
const char *const *ChoiceTexts(const TConnectionStringParam &P) {
  static auto *All = new std::map<Integer, std::unique_ptr<TChoices>>();
  static std::mutex Lock;
  std::lock_guard<std::mutex> Guard(Lock);
  if (auto It = All->find(P.Code()); It != All->end()) {
    return It->second->Pointers.data();
  }
  auto C = std::make_unique<TChoices>();
  if (ListedEmptyHelp(P.Code()) != nullptr) {
    C->Texts.emplace_back();
  }
  if (P.DataType() == TConnectionStringParamType::ptBoolean) {
    C->Texts.push_back(StringToUtf8(P.GetAsString(Variant(false))));
    C->Texts.push_back(StringToUtf8(P.GetAsString(Variant(true))));
  } else if (P.TypeInfo() != nullptr) {
    // As the builder writes them, so that the listed default is one of the choices.
    for (size_t I = 0; I < P.TypeInfo()->Members.size(); ++I) {
      C->Texts.push_back(StringToUtf8(P.GetAsString(Variant(static_cast<Integer>(I)))));
    }
  } else if (P.Code() == 10019) {
    C->Texts = {"0", "2", "3"};
  }
  for (const AnsiString &T : C->Texts) {
    C->Pointers.push_back(T.c_str());
  }
  C->Pointers.push_back(nullptr);
  const char *const *Texts = C->Pointers.data();
  (*All)[P.Code()] = std::move(C);
  return Texts;
}

void Copy(char *To, const AnsiString &From) {
  std::strncpy(To, From.c_str(), INI_MAX_PROPERTY_VALUE);
  To[INI_MAX_PROPERTY_VALUE] = '\0';
}

char **ArrayOf(const char *const *Texts) {
  size_t N = 0;
  while (Texts[N] != nullptr) {
    ++N;
  }
  auto **Array = static_cast<char **>(std::calloc(N + 1, sizeof(char *)));
  if (Array != nullptr) {
    for (size_t I = 0; I < N; ++I) {
      Array[I] = const_cast<char *>(Texts[I]);
    }
  }
  return Array;
}

}  // namespace

int AppendFormProperties(HODBCINSTPROPERTY First) {
  if (First == nullptr) {
    return ODBCINST_ERROR;
  }
  try {
    HODBCINSTPROPERTY Last = First;
    while (Last->pNext != nullptr) {
      Last = Last->pNext;
    }
    TRedshiftConnectionForm Form;
    TODBCRedshiftConnectionStringBuilder &B = Form.Builder();
    for (const TFormControl &C : Form.Controls()) {
      // The name and description rows are the installer's own properties.
      if (C.Code == 0 || C.Code == 10002 || C.Code == 10006) {
        continue;
      }
      const TConnectionStringParam *P = B.FindParamByCode(C.Code);
      if (P == nullptr) {
        continue;
      }
      auto *Prop = static_cast<HODBCINSTPROPERTY>(std::calloc(1, sizeof(ODBCINSTPROPERTY)));
      if (Prop == nullptr) {
        return ODBCINST_ERROR;
      }
      Copy(Prop->szName, StringToUtf8(P->Name()));
      String Value;
      String Help = C.Caption + u": " + C.Help;
      if (const char16_t *Empty = ListedEmptyHelp(P->Code())) {
        Help += Empty;
      } else {
        try {
          Value = P->GetAsString(P->DefaultValue());
        } catch (const Exception &) {
          Value.clear();
        }
      }
      Copy(Prop->szValue, StringToUtf8(Value));
      Prop->pszHelp = strdup(StringToUtf8(Help).c_str());
      switch (C.Kind) {
        case TControlKind::Edit:
        case TControlKind::Digits:
          Prop->nPromptType = ODBCINST_PROMPTTYPE_TEXTEDIT;
          break;
        case TControlKind::Masked:
          Prop->nPromptType = ODBCINST_PROMPTTYPE_TEXTEDIT_PASSWORD;
          break;
        case TControlKind::Check:
          Prop->nPromptType = ODBCINST_PROMPTTYPE_LISTBOX;
          Prop->aPromptData = ArrayOf(ChoiceTexts(*P));
          break;
        case TControlKind::List:
          Prop->nPromptType = ODBCINST_PROMPTTYPE_LISTBOX;
          Prop->aPromptData = ArrayOf(ChoiceTexts(*P));
          break;
      }
      Last->pNext = Prop;
      Last = Prop;
    }
    return ODBCINST_SUCCESS;
  } catch (...) {
    return ODBCINST_ERROR;
  }
}

}  // namespace qn
