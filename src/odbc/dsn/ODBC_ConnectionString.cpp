/*
 * Reads and writes ODBC connection strings on top of the general builder. The base class parses
 * the text and calls back into the overrides here for quoting, for unknown keywords and for the
 * scrambling of secret values. Reading leaves two flags behind, one for unknown keywords and one
 * for missing required values, and both describe the last text read. DetectConnectionStringType
 * stands apart from this: it splits a text into its data source keywords and the remaining pairs
 * without touching the flags.
 */
#include "odbc/dsn/ODBC_ConnectionString.h"

#include "odbc/dsn/ODBCScrambledValue.h"
#include "odbc/handles/ODBCProps.h"

namespace qn {

namespace {

using enum TConnectionStringParamPriotity;
using enum TConnectionStringParamType;

// Only a to z change, whatever the locale, so a keyword compares the same on every system.
String AsciiUpper(StringView S) {
  String R(S);
  for (WideChar &C : R) {
    if (C >= u'a' && C <= u'z') {
      C = static_cast<WideChar>(C - 32);
    }
  }
  return R;
}

// The size test comes first because front() and back() must not be called on an empty text. "{}"
// counts as braced and unquotes to the empty text.
bool IsBraced(StringView Value) { return Value.size() > 1 && Value.front() == u'{' && Value.back() == u'}'; }

}  // namespace

const TEnumTypeInfo &StringTypesModeTypeInfo() {
  // Built on the first call and kept as a static, so the address that InitParams hands to AddParam
  // is the same each time and does not dangle.
  static const TEnumTypeInfo Info{u"TStringTypesMode",
                                  {u"stmDefault", u"stmAnsi", u"stmUnicode"},
                                  {{u"Default", 0}, {u"Ansi", 1}, {u"Unicode", 2}},
                                  true};
  return Info;
}

void TODBCConnectionStringBuilder::Construct(TGetConnectionStringParamMethod GetPropMethod,
                                             TSetConnectionStringParamMethod SetPropMethod) {
  // Both hooks capture this builder's address, so they may be called only while the builder
  // exists.
  SetDecryptMethod([this](Integer Code, const String &Value) { return DecryptParamValue(Code, Value); });
  SetEncryptMethod([this](Integer Code, const String &Value) { return EncryptParamValue(Code, Value); });
  TConnectionStringBuilder::Construct(std::move(GetPropMethod), std::move(SetPropMethod));
  FHasUnknownParams = false;
  FNeedRequiredParams = false;
  FNeedDecryptParams = false;
}

void TODBCConnectionStringBuilder::Construct(TGetConnectionStringParamMethod GetPropMethod,
                                             TSetConnectionStringParamMethod SetPropMethod,
                                             TCheckConnectionStringParamDefValueMethod CheckPropDefValueMethod) {
  TConnectionStringBuilder::Construct(std::move(GetPropMethod), std::move(SetPropMethod),
                                      std::move(CheckPropDefValueMethod));
  // Set after the base call, because the two-argument Construct clears this flag. Without it
  // DecryptParamValue hands scrambled secrets back as they are.
  FNeedDecryptParams = true;
}

void TODBCConnectionStringBuilder::InitParams() {
  AddParam(ppHigh, u"DRIVER", {}, prODBCDriver, ptString, Variant(u""));
  AddParam(ppHigh, u"DSN", {}, prODBCDSN, ptString, Variant(u""));
  AddParam(ppHigh, u"FILEDSN", {}, prODBCFileDSN, ptString, Variant(u""));
  AddParam(ppHigh, u"SAVEFILE", {}, prODBCSaveFile, ptString, Variant(u""));
  AddParam(ppHigh, u"Description", {}, prODBCDescription, ptString, Variant(u""));
  AddParam(ppNormal, u"AllowNullStringsInMetadata", {}, prAllowNullStringsInMetadata, ptBoolean, Variant(true));
  AddParam(ppNormal, u"EmptyStringsAsNullInMetadata", {}, prEmptyStringsAsNullInMetadata, ptBoolean, Variant(false));
  AddParam(ppNormal, u"RegionalNumberSettings", {}, prRegionalNumberSettings, ptBoolean, Variant(false));
  AddParam(ppNormal, u"RegionalDateTimeSettings", {}, prRegionalDateTimeSettings, ptBoolean, Variant(false));
  AddParam(ppNormal, u"String Types", {u"StringTypes"}, prStringTypes, ptEnumeration, Variant(Integer(0)),
           &StringTypesModeTypeInfo(), u"stm");
  AddParam(ppNormal, u"ODBC Behavior", {u"ODBCBehavior", u"ODBC Behaviour", u"ODBCBehaviour"}, prODBCBehavior,
           ptInteger, Variant(Integer(0)));
}

void TODBCConnectionStringBuilder::ReadConnectionString(StringView Value) {
  // ReadUnknownParam only sets this flag, so it has to be cleared before each read or an earlier
  // text's result would remain.
  FHasUnknownParams = false;
  TConnectionStringBuilder::ReadConnectionString(Value);
  // Checked after the read, since CheckRequiredCodes looks at the values through the property
  // getter and not at the text.
  FNeedRequiredParams = !CheckRequiredParams();
}

bool TODBCConnectionStringBuilder::IsQuotedValue(StringView Value) const {
  return IsBraced(Value) || TConnectionStringBuilder::IsQuotedValue(Value);
}

StringView TODBCConnectionStringBuilder::GetCharsToQuote() const { return u"\";={}"; }

bool TODBCConnectionStringBuilder::ReadUnknownParam(const String &, const String &) {
  FHasUnknownParams = true;
  return true;
}

String TODBCConnectionStringBuilder::UnQuoteValue(StringView Value, bool &WasQuoted) const {
  // Blanks inside the braces belong to the value.
  if (IsBraced(Value)) {
    // Takes off the outer braces first, then halves the doubled ones: "{a}}b}" gives "a}}b" and
    // then "a}b".
    WasQuoted = true;
    return StringReplace(Value.substr(1, Value.size() - 2), u"}}", u"}", rfReplaceAll);
  }
  return TConnectionStringBuilder::UnQuoteValue(Value, WasQuoted);
}

// No value is required at this level, so NeedRequiredParams stays false unless an override reports
// a missing one, for instance through CheckRequiredCodes.
bool TODBCConnectionStringBuilder::CheckRequiredParams() { return true; }

bool TODBCConnectionStringBuilder::CheckRequiredCodes(std::span<const Integer> Codes) {
  for (Integer Code : Codes) {
    Variant V = GetPropMethod()(Code);
    // An unset variant, a null and an empty string count as missing. A value of another type, such
    // as the number 0 or False, counts as present.
    if (VarIsEmpty(V) || VarIsNull(V) || (VarIsStr(V) && V.AsString().empty())) {
      return false;
    }
  }
  return true;
}

bool TODBCConnectionStringBuilder::IsSecretParam(Integer Code) const {
  return Code == prPassword || Code == prSSHPassword || Code == prSSHClientKeyPassword || Code == prHttpPassword ||
         Code == prProxyPassword;
}

String TODBCConnectionStringBuilder::DecryptParamValue(Integer Code, const String &Value) const {
  if (!Value.empty() && FNeedDecryptParams && IsSecretParam(Code)) {
    String Plain = UnscrambleValue(Value);
    // An empty result means the value was not in scrambled form, so a password written in plain
    // text falls through and is returned unchanged.
    if (!Plain.empty()) {
      return Plain;
    }
  }
  return Value;
}

String TODBCConnectionStringBuilder::EncryptParamValue(Integer Code, const String &Value) const {
  // An empty secret stays empty: its scrambled form never unscrambles, so it would read back as a
  // literal password.
  if (!Value.empty() && IsSecretParam(Code)) {
    // This test lets a value be written again and again without being scrambled twice.
    if (!UnscrambleValue(Value).empty()) {
      return Value;  // already scrambled
    }
    return ScrambleValue(Value);
  }
  return Value;
}

void TODBCConnectionStringBuilder::DetectConnectionStringType(StringView InConnectionString, String &Driver,
                                                              String &DSN, String &FileDSN, String &SaveFile,
                                                              String &OutConnectionString) const {
  // The outputs are cleared before the input is parsed, so InConnectionString must not be a view
  // of one of them.
  Driver.clear();
  DSN.clear();
  FileDSN.clear();
  SaveFile.clear();
  OutConnectionString.clear();
  std::unique_ptr<TStrValueStringList> List = Parse(InConnectionString, true);
  // The pairs left out go in one pass: a text of many pairs is read in linear time.
  std::vector<bool> LeftOut(static_cast<size_t>(List->Count()), false);
  for (Integer I = 0; I < List->Count(); ++I) {
    String Name = AsciiUpper(List->Keys(I));
    const String &Value = List->Values(I);
    if (Name == u"DRIVER") {
      // The pair itself stays in the list, even with an empty value, because this branch is taken
      // before the test for empty values. When a keyword is repeated, the last value wins.
      Driver = Value;
    } else if (Name == u"DSN" || Name == u"FILEDSN" || Name == u"SAVEFILE") {
      (Name == u"DSN" ? DSN : Name == u"FILEDSN" ? FileDSN : SaveFile) = Value;
      LeftOut[static_cast<size_t>(I)] = true;
    } else if (Value.empty()) {
      LeftOut[static_cast<size_t>(I)] = true;
    }
    // Braces still around a value after reading are the value's own characters: they stay.
  }
  List->DeleteMarked(LeftOut);
  // With values that need no quoting, "DSN=a;DRIVER=x;UID=;PWD=p" gives DSN "a", Driver "x" and
  // the text "DRIVER=x;PWD=p".
  for (Integer J = 0; J < List->Count(); ++J) {
    if (J > 0) {
      OutConnectionString += u';';
    }
    OutConnectionString += List->Keys(J);
    OutConnectionString += u'=';
    OutConnectionString += QuoteValue(List->Values(J));
  }
}

}  // namespace qn
