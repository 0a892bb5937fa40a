// Failing a COPY FROM STDIN that the client gives up.
#include "pg/PgSQLProtocol30.h"

namespace qn {

void TPgSQLProtocol30::PutCopyFail(const String &Reason) {
  if (FProtocolState != TPgProtocolState::psCopyIn) {
    throw EAssertionFailed("Assertion failure");
  }
  CheckUsable();
  // A CopyData message the caller left open is dropped unsent.
  while (FNet->OpenSizeBlocks() > 0) {
    FNet->LeaveSizeBlock(true);
  }
  FNet->ClearWriteBuffer();
  BeginMessage('f');
  FNet->WriteString(Reason);
  EndMessage();
  FlushMessage();
  try {
    ProcessMessageQueue(0, false, false);
  } catch (const EPgError &E) {
    // The server answers the failed copy with its own error: expected.
    if (IsBroken() || E.IsFatalError()) {
      throw;
    }
  }
}

}  // namespace qn
