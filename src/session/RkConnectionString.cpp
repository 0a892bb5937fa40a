/*
 * Turns a connection string of name=value pairs into typed settings and writes the current
 * settings back as such a string. Parameter objects convert between text and variant, while the
 * builder keeps their list and reaches the settings through the get and set callbacks handed to
 * Construct, which therefore has to run first. Reading splits the text into a list of pairs;
 * successive passes apply the pairs they know and delete them, and a pair left over is an error.
 * Writing leaves out values equal to their default, which works because applying a string first
 * resets the parameters to those defaults. An optional extension builder takes part in each phase
 * on the same list and text, with its owner's quoting and secrecy rules.
 */
#include "session/RkConnectionString.h"

#include <algorithm>
#include <exception>
#include <new>

namespace qn {

namespace {

// ---- Variant access, in one place ------------------------------------------------------

bool IsEmptyValue(const Variant &V) { return VarIsEmpty(V.Deref()); }
bool IsNullValue(const Variant &V) { return VarIsNull(V.Deref()); }
bool IsTextValue(const Variant &V) { return VarIsStr(V); }
bool IsUnknownValue(const Variant &V) {
  TVarType T = VarType(V.Deref()) & varTypeMask;
  return T == varUnknown || T == varDispatch;
}
bool IsBooleanValue(const Variant &V) { return (VarType(V.Deref()) & varTypeMask) == varBoolean; }
// TryOrdinalValue: the value of an integer kind (Boolean is no ordinal here).
bool TryOrdinalValue(const Variant &V, Int64 &Value) {
  // A Boolean counts as ordinal for VarIsOrdinal, so it is excluded by hand; otherwise an integer
  // or enumeration parameter holding True would be written as a number instead of raising a
  // conversion error.
  if (!VarIsOrdinal(V) || IsBooleanValue(V)) {
    return false;
  }
  Value = V.AsInt64();
  return true;
}
String TextOf(const Variant &V) { return V.AsString(); }
bool BooleanOf(const Variant &V) { return V.AsBoolean(); }
// The text form of a value of any kind (the string kind writes it).
String ValueText(const Variant &V) {
  // Booleans get the same two fixed words that the Boolean parameter type writes and GetAsVariant
  // reads back.
  if (IsBooleanValue(V)) {
    return V.AsBoolean() ? u"True" : u"False";
  }
  return V.AsString();
}

// ---- Text ------------------------------------------------------------------------------

String AsciiUpper(StringView S) {
  // Shifts the letters a to z by 32 (97 becomes 65) and leaves other characters alone, so the
  // lookup keys built from names do not depend on the locale.
  String R(S);
  for (WideChar &C : R) {
    if (C >= u'a' && C <= u'z') {
      C = static_cast<WideChar>(C - 32);
    }
  }
  return R;
}

bool SameAsciiText(StringView A, StringView B) { return SameText(A, B); }

String ReplaceAll(StringView S, StringView From, StringView To) { return StringReplace(S, From, To, rfReplaceAll); }

// The order of the passes in both ReadParams and WriteParams; a priority missing here would be
// neither read nor written.
constexpr TConnectionStringParamPriotity PrioritiesHighFirst[] = {
    TConnectionStringParamPriotity::ppHighest, TConnectionStringParamPriotity::ppHigh,
    TConnectionStringParamPriotity::ppNormal, TConnectionStringParamPriotity::ppLow,
    TConnectionStringParamPriotity::ppLowest};

// Stands in for the value of a secret parameter in the error text of CheckedValue; its fixed
// length also hides how long the value was.
constexpr const char16_t *SecretMask = u"***";

}  // namespace

// ---------------------------------------------------------------------------------------
// TConnectionStringParam

TConnectionStringParam::TConnectionStringParam(TConnectionStringParamPriotity APriority, String AName,
                                               std::vector<String> ASupportedNames, Integer ACode,
                                               TConnectionStringParamType ADataType, Variant ADefaultValue,
                                               Variant ASkipValues, const TEnumTypeInfo *ATypeInfo, String AEnumPrefix)
    : FPriority(APriority), FName(std::move(AName)), FNameUpper(AsciiUpper(FName)),
      FSupportedNames(std::move(ASupportedNames)), FCode(ACode), FDataType(ADataType),
      FDefaultValue(std::move(ADefaultValue)), FSkipValues(std::move(ASkipValues)), FTypeInfo(ATypeInfo),
      FEnumPrefix(std::move(AEnumPrefix)) {
  // The upper-case forms are made once here, so that CheckName can compare without converting the
  // names again.
  FSupportedNamesUpper.reserve(FSupportedNames.size());
  for (const String &N : FSupportedNames) {
    FSupportedNamesUpper.push_back(AsciiUpper(N));
  }
}

// Compares exactly, so the caller must pass a name already converted by AsciiUpper; "Port" would
// not match the stored "PORT".
bool TConnectionStringParam::CheckName(StringView NameUpper) const {
  if (NameUpper == FNameUpper) {
    return true;
  }
  for (const String &N : FSupportedNamesUpper) {
    if (NameUpper == N) {
      return true;
    }
  }
  return false;
}

// Empty, Null and interface values are refused before the type is looked at. A caller for which
// Null is legitimate, such as WriteParam, has to test for it first.
String TConnectionStringParam::GetAsString(const Variant &Value) const {
  if (IsEmptyValue(Value)) {
    throw Exception(u"Value can't be Empty");
  }
  if (IsNullValue(Value)) {
    throw Exception(u"Value can't be Null");
  }
  if (IsUnknownValue(Value)) {
    throw Exception(u"Value can't be Unknown");
  }
  // Text is returned as it stands whatever the data type, without a check that it would convert;
  // the type rules below apply to non-text values.
  if (IsTextValue(Value)) {
    return TextOf(Value);
  }
  Int64 Ordinal = 0;
  switch (FDataType) {
    case TConnectionStringParamType::ptInteger:
      if (!TryOrdinalValue(Value, Ordinal)) {
        throw Exception(u"Could not convert into ordinal value");
      }
      return IntToStr(Ordinal);
    case TConnectionStringParamType::ptBoolean:
      if (!IsBooleanValue(Value)) {
        throw Exception(u"Could not convert into boolean value");
      }
      return BooleanOf(Value) ? u"True" : u"False";
    case TConnectionStringParamType::ptString:
      return ValueText(Value);
    case TConnectionStringParamType::ptEnumeration: {
      // The ordinal is used as an index into Members, so it must lie from 0 to the member count
      // less one; with three members, 3 is already refused.
      if (FTypeInfo == nullptr || !TryOrdinalValue(Value, Ordinal) || Ordinal < 0 ||
          Ordinal >= static_cast<Int64>(FTypeInfo->Members.size())) {
        throw Exception(u"Could not convert into enumeration");
      }
      const String &Member = FTypeInfo->Members[static_cast<size_t>(Ordinal)];
      // The prefix is dropped in the written form: with prefix "pr", member "prTCP" is written as
      // "TCP". GetAsVariant puts the prefix back when it looks the name up.
      if (!FEnumPrefix.empty() && Member.starts_with(FEnumPrefix)) {
        return Member.substr(FEnumPrefix.size());
      }
      return Member;
    }
  }
  throw Exception(u"Unknown parameter type");
}

// The inverse of GetAsString for text that came from a connection string. Bad text raises
// EConvertError, which CheckedValue wraps with the parameter name; an unknown enumeration name may
// instead yield the default.
Variant TConnectionStringParam::GetAsVariant(StringView Value) const {
  switch (FDataType) {
    case TConnectionStringParamType::ptInteger: {
      if (FRanged) {
        // A ranged number (a port) is decimal: the run time's hexadecimal forms ("x1", "$1",
        // "0x1") would turn a typing slip into another port.
        const StringView Digits = TrimView(Value);
        // One leading sign is stepped over, and at least one digit must follow: "-5" passes this
        // test and goes on to the range check, while "", "+" and "$1" are refused here.
        const size_t First = !Digits.empty() && (Digits[0] == u'-' || Digits[0] == u'+') ? 1 : 0;
        bool Decimal = Digits.size() > First;
        for (size_t I = First; I < Digits.size() && Decimal; ++I) {
          Decimal = Digits[I] >= u'0' && Digits[I] <= u'9';
        }
        if (!Decimal) {
          throw EConvertError(Format(u"'%s' is not a valid integer value", Value));
        }
      }
      const Integer N = StrToInt(Value);
      // The bounds are inclusive: with a range of 1 to 65535, "65535" is accepted and "65536"
      // raises.
      if (FRanged && (N < FMin || N > FMax)) {
        throw EConvertError(Format(u"'%s' is outside the range %s to %s", Value, IntToStr(FMin), IntToStr(FMax)));
      }
      return Variant(N);
    }
    case TConnectionStringParamType::ptBoolean: {
      // Only the four spellings: another number or word is a mistake, not a switch.
      if (SameAsciiText(Value, u"True") || Value == u"1") {
        return Variant(true);
      }
      if (SameAsciiText(Value, u"False") || Value == u"0") {
        return Variant(false);
      }
      throw EConvertError(Format(u"'%s' is not a valid boolean value; accepted values are: true, false, 1, 0", Value));
    }
    case TConnectionStringParamType::ptString:
      return Variant(String(Value));
    case TConnectionStringParamType::ptEnumeration: {
      // The names are tried in a fixed order: the full member name, the member name without its
      // prefix, then the aliases. A member therefore wins over an alias of the same spelling. The
      // result for a member is its index, the same ordinal that GetAsString takes.
      if (FTypeInfo != nullptr) {
        const std::vector<String> &M = FTypeInfo->Members;
        for (size_t I = 0; I < M.size(); ++I) {
          if (SameAsciiText(M[I], Value)) {
            return Variant(static_cast<Integer>(I));
          }
        }
        if (!FEnumPrefix.empty()) {
          // With prefix "pr", the text "tcp" becomes "prtcp" and matches member "prTCP", since the
          // comparison ignores case.
          String Prefixed = FEnumPrefix + String(Value);
          for (size_t I = 0; I < M.size(); ++I) {
            if (SameAsciiText(M[I], Prefixed)) {
              return Variant(static_cast<Integer>(I));
            }
          }
        }
        for (const auto &[Alias, Ordinal] : FTypeInfo->Aliases) {
          if (SameAsciiText(Alias, Value)) {
            return Variant(Ordinal);
          }
        }
        // A strict type reports an unknown name along with the spellings it takes; for other
        // types, or without type information, the name falls through to the parameter's default
        // without an error.
        if (FTypeInfo->Strict) {
          String Accepted;
          for (const auto &[Alias, Ordinal] : FTypeInfo->Aliases) {
            Accepted += (Accepted.empty() ? u"" : u", ") + Alias;
          }
          for (const String &Member : M) {
            Accepted += (Accepted.empty() ? u"" : u", ") + Member;
          }
          throw EConvertError(Format(u"'%s' is not a valid value; accepted values are: %s", Value, Accepted));
        }
      }
      return FDefaultValue;
    }
  }
  throw Exception(u"Unknown parameter type");
}

// ---------------------------------------------------------------------------------------
// TConnectionStringParser

bool TConnectionStringParser::SkipBracedValue() {
  // Works on a local position, so when the first non-blank character is not "{" the parser stays
  // where it was and the value is read token by token.
  Integer P = Pos;
  while (P <= TextLength && (At(P) == u' ' || At(P) == u'\t' || At(P) == u'\r' || At(P) == u'\n')) {
    ++P;
  }
  if (P > TextLength || At(P) != u'{') {
    return false;
  }
  ++P;
  while (P <= TextLength) {
    WideChar C = At(P);
    if (C == u'}') {
      // A doubled "}}" is a literal brace and does not close the value. In "{a;b}}c}" the braces
      // at 5 and 6 are skipped as a pair, the one at 8 closes, and Pos becomes 9.
      if (P < TextLength && At(P + 1) == u'}') {
        P += 2;
        continue;
      }
      break;
    }
    // Control characters other than tab, CR and LF are refused; Pos is moved to the character
    // first, so that the parser stands on it when the error is raised.
    if (C < u' ' && C != u'\t' && C != u'\r' && C != u'\n') {
      Pos = P;
      RaiseUnknownSymbol(C);
    }
    ++P;
  }
  // A value without a closing brace runs to the end of the text, and the next token is then the
  // end code.
  Pos = P <= TextLength ? P + 1 : TextLength + 1;
  return true;
}

// ---------------------------------------------------------------------------------------
// TConnectionStringBuilder

TConnectionStringBuilder::~TConnectionStringBuilder() {
  // The extension goes first because it holds a pointer back to this builder.
  FExtStringBuilder.reset();
  FParamList.clear();
}

// Checks both callbacks before anything is changed. InitParams registers the parameters before the
// callbacks are stored, so it must not read or write a setting.
void TConnectionStringBuilder::Construct(TGetConnectionStringParamMethod GetPropMethod,
                                         TSetConnectionStringParamMethod SetPropMethod) {
  if (!GetPropMethod || !SetPropMethod) {
    throw EArgumentException(u"Connection string builder: the get and set methods are required");
  }
  InitParams();
  FGetPropMethod = std::move(GetPropMethod);
  FSetPropMethod = std::move(SetPropMethod);
}

void TConnectionStringBuilder::Construct(TGetConnectionStringParamMethod GetPropMethod,
                                         TSetConnectionStringParamMethod SetPropMethod,
                                         TCheckConnectionStringParamDefValueMethod CheckPropDefValueMethod) {
  // Stored before the shared Construct runs, so the method is already in place while InitParams
  // registers the parameters.
  FCheckPropDefValueMethod = std::move(CheckPropDefValueMethod);
  Construct(std::move(GetPropMethod), std::move(SetPropMethod));
}

// The base ignores no parameter. For a code that answers true, ResetParams and WriteParams pass
// over it, and ReadParams takes its pair off the list without converting the value, so the name is
// accepted but has no effect.
bool TConnectionStringBuilder::IgnoreParam(Integer) const { return false; }

// An extension asks its owner, and a builder without an owner treats no code as secret, so the
// decision is made at the head of the chain.
bool TConnectionStringBuilder::IsSecretParam(Integer Code) const {
  return FOwner != nullptr && FOwner->IsSecretParam(Code);
}

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam &Param) {
  return FGetPropMethod(Param.Code());
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam &Param, const Variant &Value) {
  FSetPropMethod(Param.Code(), Value);
}

// WriteParam sends both the current value and the default through here before comparing them, so
// an encrypt method has to give the same result for the same text, or defaults would be written
// out.
String TConnectionStringBuilder::ConvertVariantToStr(const TConnectionStringParam &Param, const Variant &Value) {
  String S = Param.GetAsString(Value);
  if (FEncryptMethod) {
    S = FEncryptMethod(Param.Code(), S);
  }
  return S;
}

// Decryption comes before the type conversion, because the type rules apply to the plain text.
Variant TConnectionStringBuilder::ConvertStrToVariant(const TConnectionStringParam &Param, const String &Value) {
  if (FDecryptMethod) {
    return Param.GetAsVariant(FDecryptMethod(Param.Code(), Value));
  }
  return Param.GetAsVariant(Value);
}

// Called by Parse for each pair before it is added, with a flag telling whether the value stood in
// quotes; the base accepts everything, and a check refuses a pair by raising.
void TConnectionStringBuilder::CheckParsedParam(const String &, const String &, bool) const {}

std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::Parse(StringView Value, bool AllowDuplicate) const {
  String Text = Trim(Value);
  auto P = TParser::Create<TConnectionStringParser>(Text);
  P->SetOmitBlank(false);
  P->SetOmitInlineComment(true);
  P->SetQuotedString(true);
  // A value is data: words such as "or" keep their letters, "/*" opens no comment.
  P->SetOmitKeywords(true);
  P->SetCommentBegin(u"");

  // ReadValue: the text from the current position to the next ";" outside quotes (or the
  // end); Code becomes the code that ended it.
  auto ReadValue = [&](Integer &Code) {
    // The start is noted before the braces are skipped, so they stay part of the returned text.
    Integer Start = P->CurrPos();
    if (BracedValues()) {
      P->SkipBracedValue();
    }
    // An "=" does not end a value: "a=b=c" gives the name "a" and the value "b=c". Text between a
    // closing brace and the next ";" belongs to the value too.
    do {
      Code = P->GetNextToken();
    } while (Code != lexEnd && Code != lxSemicolon);
    return Text.substr(static_cast<size_t>(Start), static_cast<size_t>(P->PrevPos() - Start));
  };

  auto List = std::make_unique<TStrValueStringList>();
  // Any code but lexEnd will do here, so that the loop runs at least once; for an empty text the
  // first token is the end, the name is empty, and the list comes back empty.
  Integer Code = lexBlank;
  while (Code != lexEnd) {
    Integer NameStart = P->CurrPos();
    do {
      Code = P->GetNextToken();
    } while (Code != lexEnd && Code != lxEqual && Code != lxSemicolon);
    String Name =
        Trim(StringView(Text).substr(static_cast<size_t>(NameStart), static_cast<size_t>(P->PrevPos() - NameStart)));
    String ValueText;
    if (Code == lxEqual) {
      if (Name.empty()) {
        throw EConnectionStringError(u"Connection parameter name missing");
      }
      ValueText = ReadValue(Code);
    } else {
      if (Name.empty()) {
        continue;  // an empty segment
      }
      // A name that ends the text has nothing after it and is added with an empty value.
      if (Code == lxSemicolon) {
        ValueText = ReadValue(Code);  // a name without "=" takes the next segment as its value
      }
    }
    bool WasQuoted = false;
    // Trimming comes before unquoting: blanks around the quotes are dropped and blanks inside them
    // are kept.
    String Unquoted = UnQuoteValue(Trim(ValueText), WasQuoted);
    CheckParsedParam(Name, Unquoted, WasQuoted);
    if (!AllowDuplicate && List->IndexOf(Name) >= 0) {
      throw EConnectionStringError(Format(u"Connection parameter can't be added twice: %s", Name));
    }
    List->Add(Name, Unquoted);
  }
  return List;
}

// Duplicates are let through here because ReadParams settles them. Both builders first read their
// declared parameters, then both get a chance at the unknown names. A name known to both builders
// goes to this one, since its pair is gone when the extension looks. Parameters applied before an
// error stay applied; SetConnectionString is what restores them.
void TConnectionStringBuilder::ReadConnectionString(StringView Value) {
  std::unique_ptr<TStrValueStringList> List = Parse(Value, true);
  ReadParams(*List);
  if (FExtStringBuilder) {
    FExtStringBuilder->ReadParams(*List);
  }
  ReadUnknownParams(*List);
  if (FExtStringBuilder) {
    FExtStringBuilder->ReadUnknownParams(*List);
  }
  if (List->Count() > 0) {
    throw EConnectionStringError(Format(u"Connection parameter name is unknown: %s", List->Keys(0)));
  }
}

// Works on a copy, so the check method can replace the default for the current situation without
// changing the parameter itself.
Variant TConnectionStringBuilder::GetParamDefaultValue(const TConnectionStringParam &Param) {
  Variant V = Param.DefaultValue();
  if (FCheckPropDefValueMethod) {
    FCheckPropDefValueMethod(Param.Code(), V);
  }
  return V;
}

// The length test keeps a lone quote character, which is both first and last, from counting as a
// quoted value.
bool TConnectionStringBuilder::IsQuotedValue(StringView Value) const {
  return Value.size() > 1 && Value.front() == u'"' && Value.back() == u'"';
}

StringView TConnectionStringBuilder::GetCharsToQuote() const { return u"\";="; }

// The extension receives copies of the callbacks, so Construct must have run on this builder. The
// owner pointer is what makes it quote and mask values by this builder's rules.
void TConnectionStringBuilder::SetExtStringBuilderClass(const TConnectionStringBuilderClass *Class) {
  FreeExtStringBuilder();
  FExtStringBuilderClass = Class;
  if (Class != nullptr) {
    FExtStringBuilder = Class->Create(FGetPropMethod, FSetPropMethod);
    FExtStringBuilder->FOwner = this;
    FExtStringBuilder->FCheckPropDefValueMethod = FCheckPropDefValueMethod;
    FExtStringBuilder->SetDecryptMethod(FDecryptMethod);
    FExtStringBuilder->SetEncryptMethod(FEncryptMethod);
  }
}

// Setting the class already in use keeps the existing extension and whatever state it has.
void TConnectionStringBuilder::SetExtStringBuilderClassProp(const TConnectionStringBuilderClass *Class) {
  if (Class != FExtStringBuilderClass) {
    SetExtStringBuilderClass(Class);
  }
}

void TConnectionStringBuilder::FreeExtStringBuilder() { FExtStringBuilder.reset(); }

// A Null default means that the parameter has none. It then keeps its current value, also when a
// new connection string does not mention it.
void TConnectionStringBuilder::ResetParams() {
  for (const auto &Param : FParamList) {
    if (IgnoreParam(Param->Code())) {
      continue;
    }
    Variant Default = GetParamDefaultValue(*Param);
    if (!IsNullValue(Default)) {
      SetParamValue(*Param, Default);
    }
  }
}

void TConnectionStringBuilder::ReadParam(const TConnectionStringParam &Param, const String &Value) {
  CheckedValue(Param, Value, true);
}

// Converts the text and, with Apply, hands the result to the setting; without it the conversion is
// just a check, as needed for repeated keywords. Failures of the conversion and of the set
// callback are reported in the same form, with the parameter's name.
Variant TConnectionStringBuilder::CheckedValue(const TConnectionStringParam &Param, const String &Value, bool Apply) {
  auto Fail = [&](StringView Inner) {
    StringView Shown = IsSecretParam(Param.Code()) ? StringView(SecretMask) : StringView(Value);
    throw EConnectionStringValueError(
        Format(u"Invalid connection parameter or value:\r\n  %s=%s", Param.Name(), Shown) + u"\r\n" + String(Inner),
        Param.Name());
  };
  try {
    Variant V = ConvertStrToVariant(Param, Value);
    if (Apply) {
      SetParamValue(Param, V);
    }
    return V;
  } catch (const EConnectionStringError &) {
    // Rethrown before the general handlers, so that it keeps its type and its own message instead
    // of being wrapped a second time.
    throw;
  } catch (const std::bad_alloc &) {
    // Running out of memory is not a fault of the value. It derives from std::exception, so this
    // handler must stand before that one.
    throw;
  } catch (const Exception &E) {
    Fail(E.Message());
  } catch (const std::exception &E) {
    Fail(Utf8ToString(E.what()));
  }
  // Not reached, because Fail throws in each case; it is here to give the function a return value
  // on this path.
  return Variant();
}

// Claims no pair, so unknown names stay in the list and ReadConnectionString reports them.
bool TConnectionStringBuilder::ReadUnknownParam(const String &, const String &) { return false; }

// The pairs a pass has read leave the list together at its end (or at a failure), so a text
// of many pairs is read in linear time.
void TConnectionStringBuilder::ReadUnknownParams(TStrValueStringList &ParamStrList) {
  std::vector<bool> Read(static_cast<size_t>(ParamStrList.Count()), false);
  try {
    for (Integer I = 0; I < ParamStrList.Count(); ++I) {
      // Nothing is deleted during the loop, so the marks keep matching the list's indices. A pair
      // whose reading raises is still unmarked and stays in the list.
      Read[static_cast<size_t>(I)] = ReadUnknownParam(ParamStrList.Keys(I), ParamStrList.Values(I));
    }
  } catch (...) {
    ParamStrList.DeleteMarked(Read);
    throw;
  }
  ParamStrList.DeleteMarked(Read);
}

void TConnectionStringBuilder::ReadParams(TStrValueStringList &ParamStrList) {
  // The first pair of a keyword (or of any of its synonyms) wins, as SQLDriverConnect
  // wants: text appended later cannot undo what the application set.
  std::vector<Integer> Seen;
  // Parameters of higher priority are applied first, wherever they stand in the text.
  for (TConnectionStringParamPriotity Priority : PrioritiesHighFirst) {
    // Made anew for each pass, since the pass before has shortened the list and shifted its
    // indices.
    std::vector<bool> Read(static_cast<size_t>(ParamStrList.Count()), false);
    try {
      for (Integer I = 0; I < ParamStrList.Count(); ++I) {
        const TConnectionStringParam *Found = nullptr;
        // Several parameters may share a name; this pass takes the first one of its own priority.
        // The pair is deleted afterwards, so a parameter of lower priority with that name does not
        // receive it.
        if (const auto *Named = ParamsNamed(AsciiUpper(ParamStrList.Keys(I)))) {
          for (const TConnectionStringParam *Param : *Named) {
            if (Param->Priority() == Priority) {
              Found = Param;
              break;
            }
          }
        }
        if (Found == nullptr) {
          continue;
        }
        // Keyed by code, which a name and its synonyms share, and kept across the passes. If Host
        // is a synonym of Server, "Server=a;Host=b" applies "a" and merely checks "b".
        if (std::find(Seen.begin(), Seen.end(), Found->Code()) == Seen.end()) {
          Seen.push_back(Found->Code());
          if (!IgnoreParam(Found->Code())) {
            ReadParam(*Found, ParamStrList.Values(I));
          }
        } else if (!IgnoreParam(Found->Code())) {
          CheckedValue(*Found, ParamStrList.Values(I), false);  // not applied, but a mistake is still one
        }
        Read[static_cast<size_t>(I)] = true;
      }
    } catch (...) {
      ParamStrList.DeleteMarked(Read);
      throw;
    }
    ParamStrList.DeleteMarked(Read);
  }
}

void TConnectionStringBuilder::WriteParam(String &ConnectionString, const TConnectionStringParam &Param) {
  try {
    Variant V = GetParamValue(Param);
    if (IsNullValue(V)) {
      return;
    }
    // Empty text in a setting that is not a string means that no value is set; GetAsString would
    // let it through and produce a bare "Name=".
    if (Param.DataType() != TConnectionStringParamType::ptString && IsTextValue(V) && TextOf(V).empty()) {
      return;
    }
    String Text = ConvertVariantToStr(Param, V);
    Variant Default = GetParamDefaultValue(Param);
    // The skip values are consulted just for parameters that have a default; with a Null default,
    // any value that got this far is written.
    if (!IsNullValue(Default)) {
      // With a default of 5432 a value of 5432 is left out, and reading the text back restores it
      // through ResetParams.
      if (Text == ConvertVariantToStr(Param, Default)) {
        return;
      }
      const Variant &Skip = Param.SkipValues();
      if (VarIsArray(Skip)) {
        // The 1 is the array's dimension, not an index; the bounds are asked for, so the loop does
        // not depend on where the array starts.
        for (Integer I = VarArrayLowBound(Skip, 1); I <= VarArrayHighBound(Skip, 1); ++I) {
          if (Text == Param.GetAsString(VarArrayGet(Skip, {I}))) {
            return;
          }
        }
      } else if (!IsNullValue(Skip) && !IsEmptyValue(Skip) && Text == Param.GetAsString(Skip)) {
        return;
      }
    }
    AppendParamStr(ConnectionString, Param.Name(), Text);
  } catch (const EConnectionStringError &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const Exception &E) {
    throw EConnectionStringError(Format(u"Internal error\r\nConnection parameter: %s", Param.Name()) + u"\r\n" +
                                 E.Message());
  } catch (const std::exception &E) {
    throw EConnectionStringError(Format(u"Internal error\r\nConnection parameter: %s", Param.Name()) + u"\r\n" +
                                 Utf8ToString(E.what()));
  }
}

void TConnectionStringBuilder::WriteUnknownParams(String &) {}

// Within one priority the parameters appear in the order of their registration, so the same
// settings give the same order of text.
void TConnectionStringBuilder::WriteParams(String &ConnectionString) {
  for (TConnectionStringParamPriotity Priority : PrioritiesHighFirst) {
    for (const auto &Param : FParamList) {
      if (Param->Priority() == Priority && !IgnoreParam(Param->Code())) {
        WriteParam(ConnectionString, *Param);
      }
    }
  }
}

// Both builders append to one string, which lets AppendParamStr place the separators correctly
// across the seam. The order mirrors the passes of ReadConnectionString.
String TConnectionStringBuilder::ConnectionString() {
  String S;
  WriteParams(S);
  if (FExtStringBuilder) {
    FExtStringBuilder->WriteParams(S);
  }
  WriteUnknownParams(S);
  if (FExtStringBuilder) {
    FExtStringBuilder->WriteUnknownParams(S);
  }
  return S;
}

void TConnectionStringBuilder::ApplyConnectionString(StringView Value) {
  // An unchanged text ends here, so the settings are not reset and set again. The comparison is
  // exact: the same content with other letter case or order goes through the full reset and read.
  if (Value == ConnectionString()) {
    return;
  }
  if (FExtStringBuilder) {
    FExtStringBuilder->ResetParams();
  }
  ResetParams();
  ReadConnectionString(Value);
}

void TConnectionStringBuilder::SetConnectionString(StringView Value) {
  // Taken before anything is changed, so a failure while writing it leaves the settings as they
  // were.
  String Previous = ConnectionString();
  try {
    ApplyConnectionString(Value);
  } catch (...) {
    std::exception_ptr Failure = std::current_exception();
    try {
      // The previous text was written through the encrypt method and is read through the decrypt
      // method, so the restore relies on the two being inverses.
      ApplyConnectionString(Previous);
    } catch (...) {
      // The first failure is the one to report.
    }
    std::rethrow_exception(Failure);
  }
}

// Lists this builder's parameters, then those of its extensions. The pointers are borrowed: they
// end when a parameter is replaced by RegisterParam or its builder is freed.
std::vector<const TConnectionStringParam *> TConnectionStringBuilder::GetFullParamList() const {
  std::vector<const TConnectionStringParam *> List;
  for (const TConnectionStringBuilder *B = this; B != nullptr; B = B->FExtStringBuilder.get()) {
    for (const auto &Param : B->FParamList) {
      List.push_back(Param.get());
    }
  }
  return List;
}

// RegisterParam keeps codes unique within one builder; the same code in the extension is found
// only if this builder lacks it. Null means that neither has it.
const TConnectionStringParam *TConnectionStringBuilder::FindParamByCode(Integer Code) const {
  for (auto It = FParamList.rbegin(); It != FParamList.rend(); ++It) {
    if ((*It)->Code() == Code) {
      return It->get();
    }
  }
  return FExtStringBuilder ? FExtStringBuilder->FindParamByCode(Code) : nullptr;
}

const TConnectionStringParam *TConnectionStringBuilder::FindParamByName(StringView Name) const {
  if (const auto *Named = ParamsNamed(AsciiUpper(Name))) {
    // An index entry holds at least one parameter, so front is valid. It is the one registered
    // first, whatever its priority, whereas ReadParams chooses by priority.
    return Named->front();
  }
  return FExtStringBuilder ? FExtStringBuilder->FindParamByName(Name) : nullptr;
}

String TConnectionStringBuilder::QuoteValue(StringView Value) const {
  if (FOwner != nullptr) {
    return FOwner->QuoteValue(Value);  // an extension writes into its owner's text
  }
  // A value that looks quoted is quoted again, and blanks at its ends are protected, so that
  // reading the written text gives the value back unchanged.
  bool Needs = IsQuotedValue(Value) || (!Value.empty() && (Value.front() <= u' ' || Value.back() <= u' '));
  // An empty value needs no quotes and is written as "Name=".
  if (!Needs) {
    StringView Special = GetCharsToQuote();
    for (WideChar C : Value) {
      // Characters above 0xFF are not looked up, so a character in GetCharsToQuote has an effect
      // only up to that code.
      if (C <= 0xFF && Special.find(C) != StringView::npos) {
        Needs = true;
        break;
      }
    }
  }
  if (!Needs) {
    return String(Value);
  }
  // Inner quotes are doubled so that they do not end the value: a;b"c becomes "a;b""c", and
  // UnQuoteValue turns it back.
  return u"\"" + ReplaceAll(Value, u"\"", u"\"\"") + u"\"";
}

// The separator goes in front of a pair unless the string is still empty, so the text neither
// starts nor ends with one. The name is written unquoted.
void TConnectionStringBuilder::AppendParamStr(String &ConnectionString, StringView Name, StringView Value) const {
  if (!ConnectionString.empty()) {
    ConnectionString += u';';
  }
  ConnectionString += Name;
  ConnectionString += u'=';
  ConnectionString += QuoteValue(Value);
}

void TConnectionStringBuilder::SetDecryptMethod(TDecryptEncryptMethod Method) {
  // Copied here and moved below; the order matters, since the move may leave Method empty. Both
  // builders need the method because each converts its own parameters.
  FDecryptMethod = Method;
  if (FExtStringBuilder) {
    FExtStringBuilder->SetDecryptMethod(std::move(Method));
  }
}

void TConnectionStringBuilder::SetEncryptMethod(TDecryptEncryptMethod Method) {
  FEncryptMethod = Method;
  if (FExtStringBuilder) {
    FExtStringBuilder->SetEncryptMethod(std::move(Method));
  }
}

// Undoes QuoteValue: the outer quotes go and each doubled quote becomes one. The caller trims
// first, since a blank before the opening quote would make the value count as unquoted.
String TConnectionStringBuilder::UnQuoteValue(StringView Value, bool &WasQuoted) const {
  // Blanks inside the quotes belong to the value.
  if (Value.size() > 1 && Value.front() == u'"' && Value.back() == u'"') {
    WasQuoted = true;
    return ReplaceAll(Value.substr(1, Value.size() - 2), u"\"\"", u"\"");
  }
  WasQuoted = false;
  return String(Value);
}

const std::vector<const TConnectionStringParam *> *TConnectionStringBuilder::ParamsNamed(
    const String &NameUpper) const {
  // Built on the first lookup after a change; an empty index is the sign that it has to be built.
  // The returned pointer holds until RegisterParam clears the index.
  if (FNameIndex.empty()) {
    for (const auto &Param : FParamList) {
      FNameIndex[Param->NameUpper()].push_back(Param.get());
      for (const String &Name : Param->SupportedNames()) {
        std::vector<const TConnectionStringParam *> &Named = FNameIndex[AsciiUpper(Name)];
        // Keeps a parameter from being listed twice when a synonym equals its own name apart from
        // case. Looking at the last entry is enough, because the names of one parameter are added
        // in one go.
        if (Named.empty() || Named.back() != Param.get()) {
          Named.push_back(Param.get());
        }
      }
    }
  }
  const auto Found = FNameIndex.find(NameUpper);
  return Found == FNameIndex.end() ? nullptr : &Found->second;
}

void TConnectionStringBuilder::RegisterParam(std::unique_ptr<TConnectionStringParam> Param) {
  // The index holds plain pointers to the parameters, and a replacement below destroys the old
  // object, so the index is dropped first.
  FNameIndex.clear();
  for (auto &Existing : FParamList) {
    if (Existing->Code() == Param->Code()) {
      // A second registration of a code replaces the first in place, so the parameter keeps its
      // position in the written string.
      Existing = std::move(Param);
      return;
    }
  }
  FParamList.push_back(std::move(Param));
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity Priority, String Name,
                                        std::vector<String> SupportedNames, Integer Code,
                                        TConnectionStringParamType DataType, Variant DefaultValue,
                                        const TEnumTypeInfo *TypeInfo, String EnumPrefix) {
  // The Null passed for the skip values means that WriteParam leaves out just the default.
  RegisterParam(std::make_unique<TConnectionStringParam>(Priority, std::move(Name), std::move(SupportedNames), Code,
                                                         DataType, std::move(DefaultValue), Variant::Null(), TypeInfo,
                                                         std::move(EnumPrefix)));
}

// The parameter must already be registered; an unknown code changes nothing. Registering the code
// again afterwards puts a new object in place, so its range has to be set again. GetAsVariant
// applies the range to integer parameters.
void TConnectionStringBuilder::SetParamRange(Integer Code, Int64 Min, Int64 Max) {
  for (const auto &Param : FParamList) {
    if (Param->Code() == Code) {
      Param->SetRange(Min, Max);
    }
  }
}

void TConnectionStringBuilder::AddParamWithSkipValues(TConnectionStringParamPriotity Priority, String Name,
                                                      std::vector<String> SupportedNames, Integer Code,
                                                      TConnectionStringParamType DataType, Variant DefaultValue,
                                                      std::vector<Variant> SkipValues, const TEnumTypeInfo *TypeInfo,
                                                      String EnumPrefix) {
  // The skip values become a variant array, which WriteParam walks. With default 0 and skip value
  // -1, neither 0 nor -1 is written, while 5 is.
  RegisterParam(std::make_unique<TConnectionStringParam>(
      Priority, std::move(Name), std::move(SupportedNames), Code, DataType, std::move(DefaultValue),
      VarArrayOf(std::span<const Variant>(SkipValues)), TypeInfo, std::move(EnumPrefix)));
}

}  // namespace qn
