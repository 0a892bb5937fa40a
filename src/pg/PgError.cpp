/*
 * Builds the client's error objects and records where each came from. The constructor with the
 * full field list marks an error as the server's; Own and Engine build through it and then take
 * that mark away, and the other two constructors leave it unset. ServerState and OwnState rely on
 * these marks, so a caller can tell a reported SQLSTATE from one the client chose. The helpers
 * turn severity words and SQLSTATE texts into enum and integer values.
 */
#include "pg/PgError.h"

#include <limits>

namespace qn {

namespace {

struct TSeverityWord {
  StringView Word;
  TPgSeverity Severity;
};

constexpr TSeverityWord SeverityWords[] = {
    {u"ERROR", TPgSeverity::sError},     {u"FATAL", TPgSeverity::sFatal},   {u"PANIC", TPgSeverity::sPanic},
    {u"WARNING", TPgSeverity::sWarning}, {u"NOTICE", TPgSeverity::sNotice}, {u"DEBUG", TPgSeverity::sDebug},
    {u"INFO", TPgSeverity::sInfo},       {u"LOG", TPgSeverity::sLog},
};

// DecimalCode: a SQLSTATE read as a plain decimal number; 0 when it is not one (letters, a
// hexadecimal prefix, blanks or an overflow all give 0).
Integer DecimalCode(StringView Text) noexcept {
  if (Text.empty()) {
    return 0;
  }
  // One leading sign is accepted; a sign with nothing behind it gives 0. "23505" gives 23505,
  // "08006" gives 8006 and "42P01" gives 0.
  bool Negative = Text[0] == u'-';
  size_t I = (Negative || Text[0] == u'+') ? 1 : 0;
  if (I == Text.size()) {
    return 0;
  }
  Int64 V = 0;
  for (; I < Text.size(); ++I) {
    if (Text[I] < u'0' || Text[I] > u'9') {
      return 0;
    }
    V = V * 10 + (Text[I] - u'0');
    // One above the maximum is let through because the sign is applied later: with a 32-bit
    // Integer, "-2147483648" must survive, while the positive 2147483648 is refused by the range
    // test below. Stopping here also keeps V from overflowing on long digit strings.
    if (V > static_cast<Int64>(std::numeric_limits<Integer>::max()) + 1) {
      return 0;
    }
  }
  V = Negative ? -V : V;
  if (V > std::numeric_limits<Integer>::max() || V < std::numeric_limits<Integer>::min()) {
    return 0;
  }
  return static_cast<Integer>(V);
}

}  // namespace

TPgSeverity SeverityOfWord(StringView Word) noexcept {
  for (const TSeverityWord &W : SeverityWords) {
    if (W.Word == Word) {
      return W.Severity;
    }
  }
  return TPgSeverity::sUnknown;
}

String SplitSeverity(StringView Text, TPgSeverity &Severity) {
  // Only the first colon splits: "ERROR: a: b" gives sError and "a: b". The word before it is not
  // kept in the message, even when it names no severity.
  size_t Colon = Text.find(u':');
  if (Colon == StringView::npos) {
    Severity = TPgSeverity::sError;
    return Trim(Text);
  }
  Severity = SeverityOfWord(Trim(Text.substr(0, Colon)));
  return Trim(Text.substr(Colon + 1));
}

// Leaves the SQLSTATE empty and the integer code 0.
EPgError::EPgError(TPgSeverity Severity, String Msg) : ERkError(0, std::move(Msg)), FSeverity(Severity) {}

EPgError::EPgError(TPgSeverity Severity, Integer ErrorCode, String Msg)
    : ERkError(ErrorCode, std::move(Msg)), FSeverity(Severity), FErrorCode(IntToStr(ErrorCode)) {}

// The base class is initialised before the members, so DecimalCode reads ErrorCode before it is
// moved into FErrorCode.
EPgError::EPgError(TPgSeverity Severity, String ErrorCode, String Msg, String DetailMsg, String Hint, String CallStack,
                   String FileName, String ProcedureName, Integer Position, Integer LineNumber)
    : ERkError(DecimalCode(ErrorCode), std::move(Msg)), FSeverity(Severity), FErrorCode(std::move(ErrorCode)),
      FDetailMsg(std::move(DetailMsg)), FHint(std::move(Hint)), FCallStack(std::move(CallStack)),
      FFileName(std::move(FileName)), FProcedureName(std::move(ProcedureName)), FPosition(Position),
      FLineNumber(LineNumber), FFromServer(true) {}

EPgError EPgError::Own(String SqlState, String Msg) {
  EPgError E(TPgSeverity::sError, std::move(SqlState), std::move(Msg), String(), String(), String(), String(), String(),
             0, 0);
  // The constructor has just set this mark; left on, ServerState would pass the client's own state
  // off as the server's.
  E.FFromServer = false;
  E.FOwn = true;
  return E;
}

EPgError EPgError::Engine(TPgSeverity Severity, String SqlState, String Msg) {
  EPgError E(Severity, std::move(SqlState), std::move(Msg), String(), String(), String(), String(), String(), 0, 0);
  E.FFromServer = false;
  return E;
}

// The view points into this object and is valid only while the error lives.
StringView EPgError::OwnState() const noexcept { return FOwn ? StringView(FErrorCode) : StringView(); }

bool EPgError::IsFatalError() const noexcept {
  return FSeverity == TPgSeverity::sFatal || FSeverity == TPgSeverity::sPanic;
}

// Compares the text alone, whatever the origin of the error.
bool EPgError::IsKeyViolation() const noexcept { return FErrorCode == u"23505"; }

StringView EPgError::ServerState() const noexcept {
  if (!FFromServer || FErrorCode.size() != 5) {
    return StringView();
  }
  for (char16_t C : FErrorCode) {
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z'))) {
      return StringView();
    }
  }
  return FErrorCode;
}

String EPgError::FullMessage() const {
  String Text = Message();
  if (!FDetailMsg.empty()) {
    Text += u"\nDETAIL: ";
    Text += FDetailMsg;
  }
  if (!FHint.empty()) {
    Text += u"\nHINT: ";
    Text += FHint;
  }
  return Text;
}

const EPgError &TPgErrors::GetError(Integer Index) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) {
    throw EArgumentOutOfRangeException("Argument out of range");
  }
  // The reference survives later Add calls, because the vector moves only pointers; Clear ends it.
  return *FItems[static_cast<size_t>(Index)];
}

}  // namespace qn
