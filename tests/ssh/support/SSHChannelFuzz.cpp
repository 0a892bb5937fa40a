/*
 * Drives the channel layer with messages built from arbitrary bytes, using no socket. Each payload
 * is framed by a sending TSsh2Packet, parsed again by a receiver and handed to the connection's
 * dispatch, so messages arrive there as real received packets. The first byte sets the scene
 * (which channels are confirmed, whether forwarding requests are waiting), and the rest is cut
 * into messages. After each of those, both channels are checked for their window and their
 * buffered data.
 */
#include "ssh/support/SSHChannelFuzz.h"

#include "crypto/Random.h"
#include "ssh/SSH2Channel.h"
#include "ssh/SSH2Connection.h"
#include "ssh/SSHData.h"

namespace qn::test {

namespace {

// TOfflineConnection: open for channels, but with no socket: whatever it sends is dropped.
class TOfflineConnection final : public TSsh2Connection {
 public:
  explicit TOfflineConnection(const TSshConnectionParameters &P) : TSsh2Connection(P) { FClosed = false; }
  ~TOfflineConnection() override { Dispose(); }
  // Enters at the dispatch step, so the reading of a transport is bypassed.
  void Feed(TSsh2Packet &Packet) { DispatchPacket(Packet); }
};

class TReceiver final : public TSsh2DataHandler {
 public:
  void OnPacket(TSsh2Packet &) override {}
  void OnError(const std::exception_ptr &) override {}
  void OnClosed() override {}
};

// TFeeder: turns payloads into received packets through the packet layer.
struct TFeeder {
  TNvRandomLFSR Random;
  TSsh2Packet Tx;
  TReceiver Rx;
  TDataPacket Buffer;
  uint32_t Sequence = 0;

  // Wraps one payload and parses it back; a null result means no whole packet came out, which the
  // caller reports as a broken rule. Sequence goes up by one per packet.
  TSsh2Packet *Packet(std::span<const uint8_t> Payload) {
    Tx.InitWithPayload(Payload, Sequence++, Random);
    const std::span<const uint8_t> Wire = Tx.WireBytes();
    // std::copy does not grow its destination, so room is asked for before the write offset is
    // used.
    Buffer.CheckAndRealloc(Wire.size());
    std::copy(Wire.begin(), Wire.end(), Buffer.Data.begin() + static_cast<std::ptrdiff_t>(Buffer.WriteOffset));
    Buffer.WriteOffset += Wire.size();
    Integer Need = 0;
    return Rx.ProcessData(Buffer, Need);
  }
};

}  // namespace

std::string CheckSSHChannelMessages(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return {};
  }
  TNvRandomLFSR Random;
  TSshConnectionParameters Params;
  Params.Random = &Random;
  Params.WindowSize = 32768;
  // Declared after Random and Params and before the channels: destruction runs in reverse, so the
  // channels go while the connection they refer to still exists.
  TOfflineConnection Connection(Params);
  TSsh2Channel Forward(Connection, TNvChannelType::ctForwardedLocalToRemote, -1, 0, 0);
  TSsh2Channel Session(Connection, TNvChannelType::ctSession, -1, 0, 0);
  TFeeder Feeder;
  const uint8_t Flags = Data[0];
  size_t DataSent = 0;
  auto Dispatch = [&](std::span<const uint8_t> Payload) -> std::string {
    TSsh2Packet *P = Feeder.Packet(Payload);
    if (P == nullptr) {
      return "the packet layer did not give the packet back";
    }
    try {
      Connection.Feed(*P);
    } catch (const ENvError &) {
    } catch (const std::exception &E) {
      return std::string("not an ENvError: ") + E.what();
    } catch (...) {
      return "not an ENvError";
    }
    return {};
  };
  // Bit 0 confirms channel 1 and bit 1 channel 2; without its bit a channel is still opening when
  // the messages arrive.
  for (Integer ID = 1; ID <= 2; ++ID) {
    if ((Flags & ID) != 0) {
      TSSH2DataStream S;
      S.WriteByte(ssh::MsgChannelOpenConfirmation);
      S.WriteUInt32(static_cast<Cardinal>(ID));
      S.WriteUInt32(100 + static_cast<Cardinal>(ID));
      // Window and maximum packet size both come from the flags: 0x13 gives a window of 0x1300
      // (4864) and packets of 0x100 (256), while 0x03 gives a window of 768 and a packet size of
      // 0.
      S.WriteUInt32(static_cast<Cardinal>(Flags) << 8);
      S.WriteUInt32(static_cast<Cardinal>(Flags & 0xF0) << 4);
      if (std::string Broken = Dispatch(S.Written()); !Broken.empty()) {
        return Broken;
      }
    }
  }
  // With flag 4, forwarding requests wait for the answers that come (withdrawn at once, so
  // a success is cancelled); one for port 0 reads the port from its answer.
  if ((Flags & 4) != 0) {
    // Made before the message loop, so that a later request success or failure (types 81 and 82,
    // selectors 1 and 2) can meet them.
    for (Integer Port : {0, 5439}) {
      if (Connection.OpenForwardedPort(u"127.0.0.1", Port, u"127.0.0.1", 1, 0)) {
        return "a forwarding request succeeded without an answer";
      }
    }
  }
  size_t Pos = 1;
  while (Pos + 3 <= Size) {
    const uint8_t Selector = Data[Pos];
    // The length is cut to what is left after the 3-byte header: with Size 10 and Pos 1, a stated
    // 256 becomes 6. The loop condition keeps the subtraction from going below zero.
    const size_t Length = std::min<size_t>((size_t{Data[Pos + 1]} << 8) | Data[Pos + 2], Size - Pos - 3);
    const std::span<const uint8_t> Body(Data + Pos + 3, Length);
    Pos += 3 + Length;
    // Types run from 80 to 100. Selector 35 gives 80 + 14 = 94, channel data, and its top bits (35
    // >> 5 = 1) address channel 2.
    const uint8_t Type = static_cast<uint8_t>(80 + Selector % 21);
    TSSH2DataStream S(Length + 16);
    S.WriteByte(Type);
    if (Type >= ssh::MsgChannelFirst) {
      S.WriteUInt32(1 + (Selector >> 5) % 3);  // 3 is no channel
    }
    S.WriteBuf(Body);
    if (Type == ssh::MsgChannelData || Type == ssh::MsgChannelExtendedData) {
      // Counts the whole body, length fields included, so it is an upper bound for both channels
      // together.
      DataSent += Length;
    }
    if (std::string Broken = Dispatch(S.Written()); !Broken.empty()) {
      return Broken;
    }
    for (TSsh2Channel *C : {&Forward, &Session}) {
      if (C->GetRemainedWindowSize() < 0) {
        return "the receive window went below zero";
      }
      if (static_cast<size_t>(C->DataLength()) > DataSent) {
        return "more data buffered than sent";
      }
    }
  }
  return {};
}

}  // namespace qn::test
