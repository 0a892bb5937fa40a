// RkConnectionString: table-driven reading and writing of connection strings (pairs
// Name=Value separated by ";") into and from numbered properties of a target object.
//
// A builder never stores values: it reads and writes them through the target's get and set
// callbacks, so a keyword's code is the property code the target's SetProp/GetProp accept.
// A builder may own one extension builder of another class that reads and writes the same
// text through the same callbacks.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/StrValueStringList.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"
#include "sqltext/RkParser.h"

namespace qn {

// EConnectionStringError: a connection string that cannot be read or written.
QN_DECLARE_EXCEPTION(EConnectionStringError, Exception)

// EConnectionStringValueError: a value that a known keyword cannot take. Keyword is the
// keyword's name as its table gives it; the message may show the value (secrets masked).
class EConnectionStringValueError : public EConnectionStringError {
 public:
  EConnectionStringValueError(String Msg, String Keyword)
      : EConnectionStringError(std::move(Msg)), FKeyword(std::move(Keyword)) {}
  const String &Keyword() const noexcept { return FKeyword; }

 private:
  String FKeyword;
};

// Reading and writing order of the parameters: higher first.
enum class TConnectionStringParamPriotity : uint8_t {
  ppLowest = 0,
  ppLow = 1,
  ppNormal = 2,
  ppHigh = 3,
  ppHighest = 4
};

// The value kinds of a parameter.
enum class TConnectionStringParamType : Word { ptInteger, ptBoolean, ptString, ptEnumeration };

// TEnumTypeInfo: an enumeration as the builder sees it: member names in ordinal order (the
// value passed to the target is the ordinal), plus spellings accepted on reading.
struct TEnumTypeInfo {
  String Name;
  std::vector<String> Members;
  // Aliases: further texts accepted on reading (letter case ignored), with their ordinals.
  std::vector<std::pair<String, Integer>> Aliases;
  // Strict: a text that names no member, the empty one included, raises instead of
  // selecting the default.
  bool Strict = false;
};

// TConnectionStringParam: one keyword of a builder's table. Names compare in ASCII upper case.
class TConnectionStringParam {
 public:
  TConnectionStringParam(TConnectionStringParamPriotity APriority, String AName, std::vector<String> ASupportedNames,
                         Integer ACode, TConnectionStringParamType ADataType, Variant ADefaultValue,
                         Variant ASkipValues, const TEnumTypeInfo *ATypeInfo, String AEnumPrefix);

  // CheckName: True when NameUpper (ASCII upper-cased) is the keyword or one of its synonyms.
  bool CheckName(StringView NameUpper) const;
  // GetAsString: the text of a value of this parameter's kind. Throws Exception on an
  // unassigned, Null or interface value and on a value the kind cannot take.
  String GetAsString(const Variant &Value) const;
  // GetAsVariant: the value of a text (a Boolean is true, false, 1 or 0). Throws
  // EConvertError on a bad integer or Boolean, on an integer outside the range set with
  // SetRange and, for a strict enumeration, on a text that names no member.
  Variant GetAsVariant(StringView Value) const;
  // SetRange: the integers an integer parameter takes (any, unless set).
  void SetRange(Int64 Min, Int64 Max) noexcept {
    FMin = Min;
    FMax = Max;
    FRanged = true;
  }

  TConnectionStringParamPriotity Priority() const { return FPriority; }
  const String &Name() const { return FName; }
  const String &NameUpper() const { return FNameUpper; }
  const std::vector<String> &SupportedNames() const { return FSupportedNames; }
  Integer Code() const { return FCode; }
  TConnectionStringParamType DataType() const { return FDataType; }
  const Variant &DefaultValue() const { return FDefaultValue; }
  const Variant &SkipValues() const { return FSkipValues; }
  const TEnumTypeInfo *TypeInfo() const { return FTypeInfo; }
  const String &EnumPrefix() const { return FEnumPrefix; }

 private:
  TConnectionStringParamPriotity FPriority;
  String FName;
  String FNameUpper;
  std::vector<String> FSupportedNames;
  std::vector<String> FSupportedNamesUpper;
  Integer FCode;
  TConnectionStringParamType FDataType;
  Variant FDefaultValue;
  Variant FSkipValues;
  const TEnumTypeInfo *FTypeInfo;
  String FEnumPrefix;
  Int64 FMin = 0;
  Int64 FMax = 0;
  bool FRanged = false;
};

using TGetConnectionStringParamMethod = std::function<Variant(Integer PropCode)>;
using TSetConnectionStringParamMethod = std::function<void(Integer PropCode, const Variant &PropValue)>;
using TCheckConnectionStringParamDefValueMethod = std::function<void(Integer PropCode, Variant &DefValue)>;
using TDecryptEncryptMethod = std::function<String(Integer Code, const String &Value)>;

class TConnectionStringBuilder;

// TConnectionStringBuilderClass: a class reference for extension builders.
struct TConnectionStringBuilderClass {
  std::unique_ptr<TConnectionStringBuilder> (*Create)(TGetConnectionStringParamMethod GetPropMethod,
                                                      TSetConnectionStringParamMethod SetPropMethod);
};

template <class T>
const TConnectionStringBuilderClass *ConnectionStringBuilderClass();

// TConnectionStringParser: the lexer of connection strings; only the double quote opens a
// string.
class TConnectionStringParser : public TParser {
  friend class TParser;

 public:
  bool IsStringQuote(WideChar Ch) const override { return Ch == u'"'; }
  // SkipBracedValue: when the text at Pos continues, after blanks, with "{", moves Pos past
  // the braced part (to just after the first "}" that is not doubled, or to the end) and
  // returns True; otherwise changes nothing.
  bool SkipBracedValue();

 protected:
  TConnectionStringParser() = default;
};

// TConnectionStringBuilder: the base of every builder. Create one with Create<T>(...), which
// runs the class's InitParams before storing the callbacks.
class TConnectionStringBuilder {
 public:
  virtual ~TConnectionStringBuilder();
  TConnectionStringBuilder(const TConnectionStringBuilder &) = delete;
  TConnectionStringBuilder &operator=(const TConnectionStringBuilder &) = delete;

  template <class T>
  static std::unique_ptr<T> Create(TGetConnectionStringParamMethod GetPropMethod,
                                   TSetConnectionStringParamMethod SetPropMethod) {
    std::unique_ptr<T> B(new T());
    static_cast<TConnectionStringBuilder *>(B.get())->Construct(std::move(GetPropMethod), std::move(SetPropMethod));
    return B;
  }
  template <class T>
  static std::unique_ptr<T> Create(TGetConnectionStringParamMethod GetPropMethod,
                                   TSetConnectionStringParamMethod SetPropMethod,
                                   TCheckConnectionStringParamDefValueMethod CheckPropDefValueMethod) {
    std::unique_ptr<T> B(new T());
    static_cast<TConnectionStringBuilder *>(B.get())->Construct(std::move(GetPropMethod), std::move(SetPropMethod),
                                                                std::move(CheckPropDefValueMethod));
    return B;
  }

  // ConnectionString: the text built from the target's current values.
  String ConnectionString();
  // SetConnectionString: resets every parameter and reads Value; nothing happens when Value is
  // what ConnectionString gives now. On failure the previous text is set again and the
  // exception passes on.
  void SetConnectionString(StringView Value);

  // Parse: the pairs of Value in text order, values unquoted. Throws EConnectionStringError on
  // a missing name and, unless AllowDuplicate, on a name given twice; Exception from the lexer
  // on a control character.
  std::unique_ptr<TStrValueStringList> Parse(StringView Value, bool AllowDuplicate) const;
  // ReadParams: reads and removes the pairs of this table's keywords; of pairs naming the
  // same keyword (synonyms included) only the first is applied, and every one is checked.
  void ReadParams(TStrValueStringList &ParamStrList);
  void WriteParams(String &ConnectionString);
  // GetFullParamList: this table followed by the extension chain's (not owned).
  std::vector<const TConnectionStringParam *> GetFullParamList() const;
  const TConnectionStringParam *FindParamByCode(Integer Code) const;
  const TConnectionStringParam *FindParamByName(StringView Name) const;
  // QuoteValue: Value as written: in double quotes (inner ones doubled) when it contains a
  // character that needs it, looks quoted already, or starts or ends with a blank. An
  // extension builder quotes by the rules of the builder that owns it.
  String QuoteValue(StringView Value) const;
  const TConnectionStringParam *GetParam(Integer Index) const { return Params(Index); }
  const TConnectionStringParam *Params(Integer Index) const { return FParamList.at(static_cast<size_t>(Index)).get(); }
  Integer ParamCount() const { return static_cast<Integer>(FParamList.size()); }
  void AppendParamStr(String &ConnectionString, StringView Name, StringView Value) const;
  void SetDecryptMethod(TDecryptEncryptMethod Method);
  void SetEncryptMethod(TDecryptEncryptMethod Method);

  const TConnectionStringBuilderClass *ExtStringBuilderClass() const { return FExtStringBuilderClass; }
  TConnectionStringBuilder *ExtStringBuilder() const { return FExtStringBuilder.get(); }
  // SetExtStringBuilderClass: replaces the extension builder unless the class is the same.
  void SetExtStringBuilderClassProp(const TConnectionStringBuilderClass *Class);

  // UnQuoteValue: Value without its quotes, and whether it had them.
  virtual String UnQuoteValue(StringView Value, bool &WasQuoted) const;

 protected:
  TConnectionStringBuilder() = default;

  // Construct: the two-callback constructor: InitParams, then the callbacks are stored.
  virtual void Construct(TGetConnectionStringParamMethod GetPropMethod, TSetConnectionStringParamMethod SetPropMethod);
  // Construct: the three-callback constructor: the check method, then the two-callback one.
  virtual void Construct(TGetConnectionStringParamMethod GetPropMethod, TSetConnectionStringParamMethod SetPropMethod,
                         TCheckConnectionStringParamDefValueMethod CheckPropDefValueMethod);

  virtual void InitParams() = 0;
  virtual bool IgnoreParam(Integer Code) const;
  virtual Variant GetParamValue(const TConnectionStringParam &Param);
  virtual void SetParamValue(const TConnectionStringParam &Param, const Variant &Value);
  virtual String ConvertVariantToStr(const TConnectionStringParam &Param, const Variant &Value);
  virtual Variant ConvertStrToVariant(const TConnectionStringParam &Param, const String &Value);
  virtual void CheckParsedParam(const String &Name, const String &Value, bool WasQuoted) const;
  virtual void ReadConnectionString(StringView Value);
  virtual Variant GetParamDefaultValue(const TConnectionStringParam &Param);
  virtual bool IsQuotedValue(StringView Value) const;
  // GetCharsToQuote: the characters (up to U+00FF) that make QuoteValue quote a value.
  virtual StringView GetCharsToQuote() const;
  // BracedValues: a value that starts with "{" runs to its closing "}" (ODBC form).
  virtual bool BracedValues() const { return false; }
  // IsSecretParam: the value is a secret, which an error message never shows. An extension
  // builder asks the builder that owns it.
  virtual bool IsSecretParam(Integer Code) const;
  virtual void SetExtStringBuilderClass(const TConnectionStringBuilderClass *Class);
  virtual void FreeExtStringBuilder();
  virtual void ResetParams();
  virtual void ReadParam(const TConnectionStringParam &Param, const String &Value);
  // CheckedValue: Value read as Param's kind, and set on the target when Apply; throws
  // EConnectionStringValueError naming the keyword (a secret's value masked) when Param or
  // the target cannot take it.
  Variant CheckedValue(const TConnectionStringParam &Param, const String &Value, bool Apply);
  virtual bool ReadUnknownParam(const String &Name, const String &Value);
  virtual void ReadUnknownParams(TStrValueStringList &ParamStrList);
  virtual void WriteParam(String &ConnectionString, const TConnectionStringParam &Param);
  virtual void WriteUnknownParams(String &ConnectionString);

  void AddParam(TConnectionStringParamPriotity Priority, String Name, std::vector<String> SupportedNames, Integer Code,
                TConnectionStringParamType DataType, Variant DefaultValue, const TEnumTypeInfo *TypeInfo = nullptr,
                String EnumPrefix = String());
  void AddParamWithSkipValues(TConnectionStringParamPriotity Priority, String Name, std::vector<String> SupportedNames,
                              Integer Code, TConnectionStringParamType DataType, Variant DefaultValue,
                              std::vector<Variant> SkipValues, const TEnumTypeInfo *TypeInfo = nullptr,
                              String EnumPrefix = String());

  const TGetConnectionStringParamMethod &GetPropMethod() const { return FGetPropMethod; }
  // SetParamRange: the integers the parameter with Code (of this table) takes.
  void SetParamRange(Integer Code, Int64 Min, Int64 Max);

 private:
  void RegisterParam(std::unique_ptr<TConnectionStringParam> Param);
  void ApplyConnectionString(StringView Value);
  // ParamsNamed: the parameters of this table that NameUpper names, in table order (null for
  // none), from an index built on first use.
  const std::vector<const TConnectionStringParam *> *ParamsNamed(const String &NameUpper) const;

  std::vector<std::unique_ptr<TConnectionStringParam>> FParamList;
  mutable std::unordered_map<String, std::vector<const TConnectionStringParam *>> FNameIndex;
  TGetConnectionStringParamMethod FGetPropMethod;
  TSetConnectionStringParamMethod FSetPropMethod;
  TCheckConnectionStringParamDefValueMethod FCheckPropDefValueMethod;
  TDecryptEncryptMethod FDecryptMethod;
  TDecryptEncryptMethod FEncryptMethod;
  const TConnectionStringBuilderClass *FExtStringBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FExtStringBuilder;
  const TConnectionStringBuilder *FOwner = nullptr;  // the builder this one extends
};

// TRkConnectionStringBuilder: the base of the database layer's builders; registers nothing.
class TRkConnectionStringBuilder : public TConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 protected:
  TRkConnectionStringBuilder() = default;
  void InitParams() override {}
  bool IgnoreParam(Integer Code) const override { return Code == -8; }
};

template <class T>
const TConnectionStringBuilderClass *ConnectionStringBuilderClass() {
  static const TConnectionStringBuilderClass Class{
      [](TGetConnectionStringParamMethod Get,
         TSetConnectionStringParamMethod Set) -> std::unique_ptr<TConnectionStringBuilder> {
        return TConnectionStringBuilder::Create<T>(std::move(Get), std::move(Set));
      }};
  return &Class;
}

}  // namespace qn
