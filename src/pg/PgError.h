// Errors and notices of the PostgreSQL client: the server's ErrorResponse and
// NoticeResponse fields, and the engine's own transport and protocol failures.
#pragma once

#include <memory>
#include <vector>

#include "base/RkError.h"

namespace qn {

enum class TPgSeverity : uint8_t {
  sError = 0,
  sFatal = 1,
  sPanic = 2,
  sWarning = 3,
  sNotice = 4,
  sDebug = 5,
  sInfo = 6,
  sLog = 7,
  sUnknown = 8,
};

// SeverityOfWord: the severity a server severity word names (exact, case-sensitive);
// sUnknown for any other text, a translated word included.
TPgSeverity SeverityOfWord(StringView Word) noexcept;

// SplitSeverity: an old-style error text "WORD: message" split into its severity and the
// trimmed message. Without a colon the whole trimmed text is the message, severity sError.
String SplitSeverity(StringView Text, TPgSeverity &Severity);

// EPgError: a database error of the PostgreSQL client. The message is the server's primary
// message alone. ErrorCode() is the SQLSTATE (or the decimal text of a numeric code); the
// integer code of ERkError is the SQLSTATE read as a decimal number, 0 when it is not one.
class EPgError : public ERkError {
 public:
  EPgError(TPgSeverity Severity, String Msg);
  // A transport failure: the integer code is ErrorCode, the SQLSTATE its decimal text.
  EPgError(TPgSeverity Severity, Integer ErrorCode, String Msg);
  EPgError(TPgSeverity Severity, String ErrorCode, String Msg, String DetailMsg, String Hint, String CallStack,
           String FileName, String ProcedureName, Integer Position, Integer LineNumber);
  // Own: an error the client raises itself with the SQLSTATE of what it refuses (a value it
  // cannot read or send, a call it cannot make); OwnState() gives that state, ServerState()
  // none.
  static EPgError Own(String SqlState, String Msg);
  // Engine: the client's own failure that still names a SQLSTATE (a connection the server
  // closed): not the server's words, so it carries no server tag.
  static EPgError Engine(TPgSeverity Severity, String SqlState, String Msg);

  TPgSeverity Severity() const noexcept { return FSeverity; }
  // ErrorCode: the SQLSTATE text; hides the integer code (ERkError::ErrorCode()).
  const String &ErrorCode() const noexcept { return FErrorCode; }
  Integer IntErrorCode() const noexcept { return ERkError::ErrorCode(); }
  const String &DetailMsg() const noexcept { return FDetailMsg; }
  const String &Hint() const noexcept { return FHint; }
  const String &CallStack() const noexcept { return FCallStack; }
  const String &FileName() const noexcept { return FFileName; }
  const String &ProcedureName() const noexcept { return FProcedureName; }
  Integer Position() const noexcept { return FPosition; }
  Integer LineNumber() const noexcept { return FLineNumber; }

  // IsFatalError: sFatal or sPanic (the server ends the session).
  bool IsFatalError() const noexcept;
  // IsKeyViolation: SQLSTATE 23505 (unique violation).
  bool IsKeyViolation() const noexcept;
  // ServerState: the SQLSTATE the server sent with an ErrorResponse or NoticeResponse when it
  // is a well-formed one (five digits or capitals); empty for the engine's own failures.
  StringView ServerState() const noexcept;
  // OwnState: the SQLSTATE of an error made by Own; empty for any other.
  StringView OwnState() const noexcept;
  // FromServer: the error is a report of the server (ErrorResponse or NoticeResponse fields),
  // whatever its SQLSTATE; false for the engine's own failures.
  bool FromServer() const noexcept { return FFromServer; }
  // FullMessage: the primary message, then "DETAIL: " and "HINT: " lines when the server
  // sent them.
  String FullMessage() const;

 protected:
  void MarkEngine() noexcept { FFromServer = false; }

 private:
  TPgSeverity FSeverity;
  String FErrorCode;
  String FDetailMsg;
  String FHint;
  String FCallStack;
  String FFileName;
  String FProcedureName;
  Integer FPosition = 0;
  Integer FLineNumber = 0;
  bool FFromServer = false;
  bool FOwn = false;
};

// TPgErrors: the notices the engine hands to its notice event; owns its items.
class TPgErrors {
 public:
  void Add(std::unique_ptr<EPgError> Error) { FItems.push_back(std::move(Error)); }
  Integer Count() const noexcept { return static_cast<Integer>(FItems.size()); }
  // GetError: the item at Index (0-based); raises EArgumentOutOfRangeException outside.
  const EPgError &GetError(Integer Index) const;
  void Clear() noexcept { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<EPgError>> FItems;
};

}  // namespace qn
