#include "odbc/support/ConnectionStringFuzz.h"

#include "odbc/dialect/ODBC_RedshiftConnectionString.h"
#include "odbc/dsn/ODBCScrambledValue.h"
#include "session/support/PropertyTarget.h"

namespace qn::test {

namespace {

// A target that records every value by code.
struct TRecorder {
  TPropertyTarget Target;
  std::unique_ptr<TODBCRedshiftConnectionStringBuilder> Builder =
      TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(Target.Getter(), Target.Setter(),
                                                                             [](Integer, Variant &) {});
};

String Describe(const Variant &V) {
  if (VarIsNull(V) || VarIsEmpty(V)) {
    return u"?";
  }
  return IntToStr(VarType(V)) + u":" + V.AsString();
}

}  // namespace

String BytesToText(const uint8_t *Data, size_t Size) {
  String S;
  S.reserve(Size / 2);
  for (size_t I = 0; I + 1 < Size; I += 2) {
    S += static_cast<WideChar>(Data[I] | (Data[I + 1] << 8));
  }
  return S;
}

std::string CheckConnectionString(StringView Text) {
  // Unscrambling takes any text; whatever it yields scrambles back to a form that gives it again.
  String Plain = UnscrambleValue(Text);
  if (!Plain.empty() && UnscrambleValue(ScrambleValue(Plain)) != Plain) {
    return "scrambled form of an unscrambled value does not round-trip";
  }
  if (!Text.empty() && UnscrambleValue(ScrambleValue(Text)) != Text) {
    return "scrambled form does not round-trip";
  }

  TRecorder First;
  First.Builder->SetConnectionString(u"User ID=-");
  try {
    First.Builder->SetConnectionString(Text);
  } catch (const Exception &) {
    return std::string();  // refused input: fine
  }
  String Written = First.Builder->ConnectionString();
  TRecorder Second;
  try {
    // A fresh target holds no defaults yet, and setting the text a builder already gives does
    // nothing: both targets get their defaults first.
    Second.Builder->SetConnectionString(u"User ID=-");
    Second.Builder->SetConnectionString(Written);
  } catch (const Exception &E) {
    return "written text does not read back: " + StringToUtf8(Written) + " : " + E.what();
  }
  for (const TConnectionStringParam *P : First.Builder->GetFullParamList()) {
    Variant A = First.Target.GetProp(P->Code());
    Variant B = Second.Target.GetProp(P->Code());
    // A plain secret that is itself a valid scrambled text is written as it stands and
    // unscrambled when read: that ambiguity belongs to the scrambled form.
    if (VarIsStr(A) && !UnscrambleValue(A.AsString()).empty()) {
      continue;
    }
    // A skip value is written like the default, and reads back as the default.
    const Variant &Skip = P->SkipValues();
    if (VarIsArray(Skip)) {
      for (Integer I = VarArrayLowBound(Skip, 1); I <= VarArrayHighBound(Skip, 1); ++I) {
        if (Describe(A) == Describe(VarArrayGet(Skip, {I}))) {
          A = P->DefaultValue();
        }
      }
    }
    if (Describe(A) != Describe(B)) {
      return "value of " + StringToUtf8(P->Name()) + " changed: " + StringToUtf8(Describe(A)) + " -> " +
             StringToUtf8(Describe(B)) + " via " + StringToUtf8(Written);
    }
  }
  return std::string();
}

}  // namespace qn::test
