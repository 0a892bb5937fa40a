/*
 * Splits and rebuilds the text forms HTTP uses: URLs, delimited lists, "name: value" lines,
 * challenge parameters and version numbers. TNvHttpPairList keeps ordered pairs with lookup by
 * name; ParseJSONArray fills one, and derived header lists hook into Add through CheckNewPair. The
 * parser functions keep no state and report absent parts as empty strings, whereas version parsing
 * and assignment from a wrong class throw. ParseURL takes the scheme first and then cuts pieces
 * off one shrinking string, so the order of its steps decides what each part may contain.
 */
#include "http/NvHttpParser.h"

namespace qn {

// ---- TNvHttpPairList -----------------------------------------------------------

void TNvHttpPairList::Add(const String &Key, const String &Value) {
  // The check runs before the insert, so a throw leaves the list as it was. Duplicate names are
  // accepted.
  CheckNewPair(Key, Value);
  FItems.push_back({Key, Value});
}

// The first match wins, so with duplicates GetName and SetName reach just the earliest pair;
// letter case is ignored.
Integer TNvHttpPairList::IndexOf(StringView Key) const noexcept {
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (SameText(FItems[I].Key, Key)) {
      return static_cast<Integer>(I);
    }
  }
  return -1;
}

String TNvHttpPairList::GetName(StringView Key) const {
  const Integer I = IndexOf(Key);
  // A missing name and an empty value look the same here; a caller that must tell them apart asks
  // Contains.
  return I < 0 ? String() : FItems[static_cast<size_t>(I)].Value;
}

void TNvHttpPairList::SetName(const String &Key, const String &Value) {
  const Integer I = IndexOf(Key);
  if (I >= 0) {
    // An existing name is updated without CheckNewPair, which sees new pairs only.
    FItems[static_cast<size_t>(I)].Value = Value;
  } else {
    Add(Key, Value);
  }
}

// ---- TNvHttpParser -----------------------------------------------------------------

namespace {

bool IsSchemeChar(WideChar C) noexcept {
  return C == u'+' || C == u'-' || C == u'.' || (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') ||
         (C >= u'a' && C <= u'z');
}

bool IsJsonBlank(WideChar C) noexcept { return C == u'\t' || C == u'\n' || C == u'\r' || C == u' '; }

String StripOneQuote(String S) {
  if (!S.empty() && S.front() == u'"') {
    S.erase(0, 1);
  }
  if (!S.empty() && S.back() == u'"') {
    S.pop_back();
  }
  return S;
}

}  // namespace

String TNvHttpParser::ParseScheme(String &ParseString) {
  const size_t Len = ParseString.size();
  if (Len <= 2) {
    return String();
  }
  size_t I = 0;
  // Stopping at Len - 2 keeps the index I + 1 below inside the string.
  while (I < Len - 2 && IsSchemeChar(ParseString[I])) {
    ++I;
  }
  if (ParseString[I] == u':' && ParseString[I + 1] == u'/') {
    String Result = ParseString.substr(0, I + 1);
    ParseString.erase(0, I + 1);
    return Result;
  }
  return String();
}

TNvHttpParser::TUrlParts TNvHttpParser::ParseURL(StringView URL) {
  TUrlParts R;
  String Path(URL);
  R.Scheme = ParseScheme(Path);
  // The fragment goes first because it may hold a "?", and both go before the host is cut because
  // either may hold a "/".
  size_t P = Path.find(u'#');
  if (P != String::npos) {
    R.Fragment = Path.substr(P);
    Path.erase(P);
  }
  P = Path.find(u'?');
  if (P != String::npos) {
    R.Query = Path.substr(P);
    Path.erase(P);
  }
  if (Path.size() >= 2 && Path[0] == u'/' && Path[1] == u'/') {
    P = Path.find(u'/', 2);
    const size_t End = P == String::npos ? Path.size() : P;
    R.NetworkLocation = Path.substr(2, End - 2);
    Path.erase(0, End);
  } else if (Path.find(u'/') == String::npos) {
    // Without a slash the whole text is the host, as in "h:81"; in the next branch the host ends
    // at the first slash, as in "h/a". A single leading slash leaves the host empty.
    R.NetworkLocation = Path;
    Path.clear();
  } else if (Path[0] != u'/') {
    P = Path.find(u'/');
    R.NetworkLocation = Path.substr(0, P);
    Path.erase(0, P);
  }
  P = Path.find(u';');
  if (P != String::npos) {
    R.Parameters = Path.substr(P);
    Path.erase(P);
  }
  // A dot anywhere in the path makes its last segment the resource: "/a/b.htm" becomes "/a/" and
  // "b.htm", while "/a/b" stays whole.
  if (Path.find(u'.') != String::npos) {
    P = Path.rfind(u'/');
    if (P != String::npos) {
      R.Resource = Path.substr(P + 1);
      Path.erase(P + 1);
    }
  }
  if (Path.empty()) {
    Path = u"/";
  }
  R.Path = std::move(Path);
  if (!R.NetworkLocation.empty()) {
    String &NL = R.NetworkLocation;
    P = NL.find(u'@');
    if (P != String::npos) {
      R.User = NL.substr(0, P);
      NL.erase(0, P + 1);
    }
    // The first colon splits, so the password may contain more of them.
    P = R.User.find(u':');
    if (P != String::npos) {
      R.Password = R.User.substr(P + 1);
      R.User.erase(P);
    }
    // An IPv6 literal carries colons of its own: the port separator follows its "]".
    size_t From = 0;
    // An unclosed bracket turns the port search off, since a colon could belong to the address.
    // For "[::1]:81" the search starts at 5, after the bracket, and gives port ":81".
    bool Searchable = true;
    if (!NL.empty() && NL[0] == u'[') {
      const size_t Close = NL.find(u']');
      Searchable = Close != String::npos;
      From = Searchable ? Close + 1 : 0;
    }
    P = Searchable ? NL.find(u':', From) : String::npos;
    if (P != String::npos) {
      R.Port = NL.substr(P);
      NL.erase(P);
    }
  }
  return R;
}

// Numbers count from 1, so "a,b,c" with 2 gives "b". A number below 1 or past the last word gives
// an empty string, the same as an empty word.
String TNvHttpParser::NthWord(StringView InputString, WideChar Delimiter, Integer Number) {
  if (Number < 1) {
    return String();
  }
  size_t Start = 0;
  for (Integer Word = 1; Word < Number; ++Word) {
    const size_t P = InputString.find(Delimiter, Start);
    if (P == StringView::npos) {
      return String();
    }
    Start = P + 1;
  }
  if (Start > InputString.size()) {
    return String();
  }
  const size_t P = InputString.find(Delimiter, Start);
  return String(InputString.substr(Start, P == StringView::npos ? StringView::npos : P - Start));
}

// Counts the delimiters plus one, so "a," has 2 words, though ParseTokens gives one item for it.
Integer TNvHttpParser::WordsCount(StringView InputString, WideChar Delimiter) noexcept {
  if (InputString.empty()) {
    return 0;
  }
  Integer Count = 1;
  for (WideChar C : InputString) {
    if (C == Delimiter) {
      ++Count;
    }
  }
  return Count;
}

// The first colon splits, which keeps "h:81" whole in "Host: h:81". Token must not point into Key,
// because Key is overwritten before the value is read from Token.
void TNvHttpParser::ParseKeyValue(StringView Token, String &Key, String &Value) {
  const size_t P = Token.find(u':');
  if (P == StringView::npos) {
    Key = String(Token);
    Value.clear();
    return;
  }
  Key = String(Token.substr(0, P));
  Value = Trim(Token.substr(P + 1));
}

// Empty items between delimiters are kept, while a delimiter at the end adds none: "a,,b," gives
// "a", "" and "b".
std::vector<String> TNvHttpParser::ParseTokens(StringView Tokens, WideChar Delimiter) {
  std::vector<String> Result;
  size_t Start = 0;
  for (size_t I = 0; I < Tokens.size(); ++I) {
    if (Tokens[I] == Delimiter) {
      Result.push_back(Trim(Tokens.substr(Start, I - Start)));
      Start = I + 1;
    }
  }
  if (Start < Tokens.size()) {
    Result.push_back(Trim(Tokens.substr(Start)));
  }
  return Result;
}

bool TNvHttpParser::ContainsItem(StringView Token, StringView Tokens) {
  for (const String &Item : ParseTokens(Tokens, u',')) {
    if (AnsiSameText(Item, Token)) {
      return true;
    }
  }
  return false;
}

// Acts on the first item equal to OldItem, ignoring case and surrounding blanks. An empty NewItem
// removes it; when nothing matches, a non-empty NewItem is appended. In "a, close, b", removing
// "close" cuts from index 2 through the comma at 8 and leaves "a, b".
String TNvHttpParser::AppendOrReplaceHeaderItem(StringView Header, StringView OldItem, StringView NewItem) {
  size_t Start = 0;
  while (true) {
    const size_t Comma = Header.find(u',', Start);
    if (Comma == StringView::npos) {
      break;
    }
    if (AnsiSameText(TrimView(Header.substr(Start, Comma - Start)), OldItem)) {
      if (NewItem.empty()) {
        return String(Header.substr(0, Start)) + String(Header.substr(Comma + 1));
      }
      if (Start == 0) {
        return String(NewItem) + String(Header.substr(Comma));
      }
      return String(Header.substr(0, Start)) + u" " + String(NewItem) + String(Header.substr(Comma));
    }
    Start = Comma + 1;
  }
  // The last item: only when the header does not end with a comma.
  if (Start < Header.size() && AnsiSameText(TrimView(Header.substr(Start)), OldItem)) {
    if (Start == 0) {
      return String(NewItem);
    }
    if (!NewItem.empty()) {
      return String(Header.substr(0, Start)) + u" " + String(NewItem);
    }
    // Start - 1 drops the comma before the last item too: "a, close" becomes "a".
    return String(Header.substr(0, Start - 1));
  }
  if (Header.empty()) {
    return String(NewItem);
  }
  if (!NewItem.empty()) {
    return String(Header) + u", " + String(NewItem);
  }
  return String(Header);
}

// Reads pairs divided by commas, with "=" or ":" inside each and the braces optional, so it also
// serves the parameters of a Digest challenge. The text realm="a,b", qop=auth gives "a,b" for
// realm and "auth" for qop.
std::unique_ptr<TNvHttpPairList> TNvHttpParser::ParseJSONArray(StringView JSON) {
  auto List = std::make_unique<TNvHttpPairList>();
  auto TrimBlanks = [](StringView &S) {
    while (!S.empty() && IsJsonBlank(S.front())) {
      S.remove_prefix(1);
    }
    while (!S.empty() && IsJsonBlank(S.back())) {
      S.remove_suffix(1);
    }
  };
  StringView S = JSON;
  TrimBlanks(S);
  if (S.size() >= 2 && S.front() == u'{' && S.back() == u'}') {
    S = S.substr(1, S.size() - 2);
    TrimBlanks(S);
  }
  const size_t Len = S.size();
  size_t ItemStart = 0;
  size_t I = 0;
  while (ItemStart < Len) {
    size_t NameEnd = StringView::npos;
    size_t ValueStart = StringView::npos;
    I = ItemStart;
    bool Unclosed = false;
    while (I < Len && S[I] != u',') {
      const WideChar C = S[I];
      // Jumping over the quoted run hides the commas, "=" and ":" inside it from the scan.
      if (C == u'"') {
        const size_t Close = S.find(u'"', I + 1);
        if (Close == StringView::npos) {
          Unclosed = true;
          break;
        }
        I = Close + 1;
        continue;
      }
      if (C == u'=' || C == u':') {
        NameEnd = I;
        ValueStart = I + 1;
        while (ValueStart < Len && IsJsonBlank(S[ValueStart])) {
          ++ValueStart;
        }
      }
      ++I;
    }
    // Without a closing quote the item's end is unknown, so it is dropped and the pairs before it
    // are kept.
    if (Unclosed) {
      break;
    }
    String Name;
    String Value;
    if (NameEnd == StringView::npos) {
      Name = String(S.substr(ItemStart, I - ItemStart));
    } else {
      Name = String(S.substr(ItemStart, NameEnd - ItemStart));
      if (ValueStart < I) {
        Value = String(S.substr(ValueStart, I - ValueStart));
      }
    }
    Name = StripOneQuote(std::move(Name));
    Value = StripOneQuote(std::move(Value));
    if (!Name.empty()) {
      List->Add(Name, Value);
    }
    if (I >= Len) {
      break;
    }
    ItemStart = I + 1;
    while (ItemStart < Len && IsJsonBlank(S[ItemStart])) {
      ++ItemStart;
    }
  }
  return List;
}

// Scheme carries its colon, as ParseScheme returns it. An empty or unknown scheme gives 80.
String GetDefaultPort(StringView Scheme) {
  static const struct {
    const char16_t *Scheme;
    const char16_t *Port;
  } Table[] = {{u"http:", u"80"},   {u"https:", u"443"}, {u"ws:", u"80"},    {u"wss:", u"443"},    {u"ftp:", u"21"},
               {u"telnet:", u"23"}, {u"smtp:", u"25"},   {u"whois:", u"43"}, {u"whois++:", u"63"}, {u"gopher:", u"70"},
               {u"pop3:", u"110"},  {u"nntp:", u"119"},  {u"news:", u"119"}, {u"imap2:", u"143"},  {u"irc:", u"194"},
               {u"wais:", u"210"},  {u"imap3:", u"220"}, {u"ldap:", u"389"}};
  if (!Scheme.empty()) {
    for (const auto &E : Table) {
      if (AnsiSameText(Scheme, E.Scheme)) {
        return E.Port;
      }
    }
  }
  return u"80";
}

// ---- TNvVersion ------------------------------------------------------------------

std::unique_ptr<TNvPersistent> TNvVersion::Clone() const {
  auto R = std::make_unique<TNvVersion>();
  R->Assign(this);
  return R;
}

void TNvVersion::Assign(const TNvPersistent *Source) {
  const auto *V = dynamic_cast<const TNvVersion *>(Source);
  if (V == nullptr) {
    RaiseAssignError(Source);
  }
  Major = V->Major;
  Minor = V->Minor;
  Build = V->Build;
  Revision = V->Revision;
}

// Parse marks absent parts with -1, so "1.1" and "1.1.0" are not equal.
bool TNvVersion::IsEqual(const TNvVersion &Obj) const noexcept {
  return Major == Obj.Major && Minor == Obj.Minor && Build == Obj.Build && Revision == Obj.Revision;
}

// Each dot stores the part before it, and the code after the loop stores the last one. "1.1" sets
// Major 1 and Minor 1, with Build and Revision -1. Empty parts count as 0, at least one dot is
// needed, and a throw can leave earlier fields already changed.
void TNvVersion::Parse(StringView Value) {
  constexpr Integer MaxPart = 0x7FFFFFF;
  auto Fail = []() { throw EConvertError("Invalid version format"); };
  Integer Part = 0;
  int Dots = 0;
  for (WideChar C : Value) {
    if (C == u'.') {
      switch (++Dots) {
        case 1:
          Major = Part;
          break;
        case 2:
          Minor = Part;
          break;
        case 3:
          Build = Part;
          break;
        default:
          Fail();
      }
      Part = 0;
    } else if (C >= u'0' && C <= u'9') {
      Part = Part * 10 + (C - u'0');
      // Checking after each digit keeps the next step within 32 bits: the largest accepted part,
      // 134217727, times 10 plus 9 is 1342177279.
      if (Part > MaxPart) {
        Fail();
      }
    } else {
      Fail();
    }
  }
  switch (Dots) {
    case 0:
      Fail();
      break;
    case 1:
      Minor = Part;
      Build = -1;
      Revision = -1;
      break;
    case 2:
      Build = Part;
      Revision = -1;
      break;
    default:
      Revision = Part;
      break;
  }
}

String TNvVersion::ToString() const {
  String R = IntToStr(Major) + u"." + IntToStr(Minor);
  // A negative part is absent and not printed, so a version parsed from "1.1" prints as "1.1"
  // again.
  if (Build >= 0) {
    R += u"." + IntToStr(Build);
  }
  if (Revision >= 0) {
    R += u"." + IntToStr(Revision);
  }
  return R;
}

// ---- TNvNetworkCredential, TNvWebProxy -----------------------------------------------

std::unique_ptr<TNvPersistent> TNvNetworkCredential::Clone() const {
  auto R = std::make_unique<TNvNetworkCredential>();
  R->Assign(this);
  return R;
}

void TNvNetworkCredential::Assign(const TNvPersistent *Source) {
  const auto *C = dynamic_cast<const TNvNetworkCredential *>(Source);
  if (C == nullptr) {
    RaiseAssignError(Source);
  }
  AuthenticationType = C->AuthenticationType;
  Domain = C->Domain;
  Password = C->Password;
  UserName = C->UserName;
}

std::unique_ptr<TNvPersistent> TNvWebProxy::Clone() const {
  auto R = std::make_unique<TNvWebProxy>();
  R->Assign(this);
  return R;
}

void TNvWebProxy::Assign(const TNvPersistent *Source) {
  const auto *P = dynamic_cast<const TNvWebProxy *>(Source);
  if (P == nullptr) {
    RaiseAssignError(Source);
  }
  Address = P->Address;
  Port = P->Port;
  SocksVersion = P->SocksVersion;
  // The credentials are copied field by field through their own Assign, which also carries the
  // authentication type and domain over.
  FCredentials.Assign(&P->FCredentials);
}

}  // namespace qn
