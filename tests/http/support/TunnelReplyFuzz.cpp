/*
 * Parses arbitrary bytes as the tunnel's test reply under a receive time-out taken from the same
 * input, then checks the interval that results. A rejected reply counts as a pass.
 */
#include "http/support/TunnelReplyFuzz.h"

#include "http/RkVioHttp.h"

namespace qn::test {

std::string CheckTunnelReply(const uint8_t *Data, size_t Size) {
  // The first byte picks the receive time-out the interval depends on.
  const Integer Receive = Size > 0 ? static_cast<int8_t>(Data[0]) : 30;
  const AnsiString Payload(reinterpret_cast<const char *>(Data) + (Size > 0 ? 1 : 0), Size > 0 ? Size - 1 : 0);
  TRkVioHttp V(nullptr, nullptr, nullptr, u"h", 1, TIPVersion::ivIPv4);
  // The signed byte covers -128 to 127, so zero and negative time-outs are tried too; 0xFF gives
  // -1.
  V.SetReceiveTimeout(Receive);
  try {
    V.ParseConnectResponse(Payload);
  } catch (const HttpException &) {
    return {};
  } catch (const std::exception &E) {
    return std::string("unexpected exception: ") + E.what();
  }
  if (V.ScriptNotificationTime() < 1000) {
    return "keep-alive interval below one second: " + std::to_string(V.ScriptNotificationTime());
  }
  return {};
}

}  // namespace qn::test
