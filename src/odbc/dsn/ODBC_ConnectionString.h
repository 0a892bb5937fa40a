// The connection-string builder of an ODBC connection: the ODBC keywords, the ODBC brace
// form of values, unknown keywords accepted with a flag, the required-value check, the
// detection of how a connection string names its data source, and secret values kept in
// their scrambled form.
#pragma once

#include <span>

#include "session/RkConnectionString.h"

namespace qn {

// TStringTypesMode members (ordinals): stmDefault, stmAnsi, stmUnicode.
const TEnumTypeInfo &StringTypesModeTypeInfo();

class TODBCConnectionStringBuilder : public TConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 public:
  // HasUnknownParams: the last text read held a keyword that no table knows.
  bool HasUnknownParams() const { return FHasUnknownParams; }
  // NeedRequiredParams: after the last read, a required value is missing.
  bool NeedRequiredParams() const { return FNeedRequiredParams; }

  // UnQuoteValue: a value in braces loses them ("}}" inside stands for "}"); otherwise the
  // double-quote rule.
  String UnQuoteValue(StringView Value, bool &WasQuoted) const override;

  // DetectConnectionStringType: the DRIVER, DSN, FILEDSN and SAVEFILE values of In, and the
  // remaining pairs (DRIVER kept, empty values dropped) written back in OutConnectionString.
  void DetectConnectionStringType(StringView InConnectionString, String &Driver, String &DSN, String &FileDSN,
                                  String &SaveFile, String &OutConnectionString) const;

  // The builder's hooks: secret values are unscrambled when read (only by a builder created
  // with the default-value check) and always scrambled when written.
  String DecryptParamValue(Integer Code, const String &Value) const;
  String EncryptParamValue(Integer Code, const String &Value) const;

  // CheckRequiredParams: True when every required value reads back as non-empty text.
  virtual bool CheckRequiredParams();
  bool IsSecretParam(Integer Code) const override;

 protected:
  TODBCConnectionStringBuilder() = default;

  void Construct(TGetConnectionStringParamMethod GetPropMethod, TSetConnectionStringParamMethod SetPropMethod) override;
  void Construct(TGetConnectionStringParamMethod GetPropMethod, TSetConnectionStringParamMethod SetPropMethod,
                 TCheckConnectionStringParamDefValueMethod CheckPropDefValueMethod) override;
  void InitParams() override;
  void ReadConnectionString(StringView Value) override;
  bool IsQuotedValue(StringView Value) const override;
  StringView GetCharsToQuote() const override;
  bool BracedValues() const override { return true; }
  bool ReadUnknownParam(const String &Name, const String &Value) override;

  // CheckRequiredCodes: False when one of Codes reads back as empty (or no) text.
  bool CheckRequiredCodes(std::span<const Integer> Codes);

 private:
  bool FHasUnknownParams = false;
  bool FNeedRequiredParams = false;
  bool FNeedDecryptParams = false;
};

}  // namespace qn
