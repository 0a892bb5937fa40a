/*
 * Builds the single message of an aggregate exception, skipping null entries in its list.
 */
#include "base/BaseExceptions.h"

namespace qn {

namespace {

String JoinMessages(const AggregateException::TExceptions &List) {
  String Msg;
  for (const auto &E : List) {
    if (E == nullptr) {
      continue;
    }
    if (!Msg.empty() && !E->Message().empty()) {
      Msg.append(u"\r\n");
    }
    Msg.append(E->Message());
  }
  return Msg;
}

}  // namespace

// The base is initialised first, so JoinMessages reads the list before it moves.
AggregateException::AggregateException(TExceptions AExceptions)
    : Exception(JoinMessages(AExceptions)), FExceptions(std::move(AExceptions)) {}

}  // namespace qn
