/*
 * Exercises SSH packet reading in two passes, with the first input byte choosing the protection
 * and the piece size. The first pass hands the remaining bytes to a receiver as raw wire data,
 * where only packet errors may be raised. The second treats them as payloads, wraps them with a
 * sender and expects a new receiver to return them unchanged. Both passes collect packets in a
 * sink that also checks payload length.
 */
#include "ssh/support/SSH2PacketFuzz.h"

#include <algorithm>
#include <vector>

#include "crypto/Random.h"
#include "nvbase/NvConsts.h"
#include "ssh/KeyExchanger.h"
#include "ssh/SSH2Packet.h"

namespace qn::test {

namespace {

class TSink final : public TSsh2DataHandler {
 public:
  std::vector<TBytes> Payloads;
  // Must be set before data arrives: with the initial 0, any non-empty payload counts as broken.
  size_t Limit = 0;
  std::string Broken;
  void OnPacket(TSsh2Packet &Packet) override {
    if (Packet.PayloadLength() > Limit) {
      Broken = "a payload longer than the bytes given";
    }
    Payloads.emplace_back(Packet.Payload().begin(), Packet.Payload().end());
  }
  void OnError(const std::exception_ptr &) override {}
  void OnClosed() override {}
};

struct TKind {
  TNvSymmetricAlgorithm Cipher;
  TNvHMACAlgorithm Mac;
  bool Plain;
};

const TKind kKinds[] = {
    {TNvSymmetricAlgorithm::saAES128_ctr, TNvHMACAlgorithm::hmacSHA2_256, true},
    {TNvSymmetricAlgorithm::saAES128_ctr, TNvHMACAlgorithm::hmacSHA2_256, false},
    {TNvSymmetricAlgorithm::saAES128_cbc, TNvHMACAlgorithm::hmacSHA2_256_etm, false},
    {TNvSymmetricAlgorithm::saAES128_gcm, TNvHMACAlgorithm::hmacSHA2_256, false},
    {TNvSymmetricAlgorithm::saChaCha20Poly1305, TNvHMACAlgorithm::hmacSHA2_256, false},
};

// Secret and hash are constants, so separately built sending and receiving ends get matching keys
// and an input behaves the same on every run. The secret is a four-byte length, 4, followed by
// four bytes.
std::unique_ptr<TSshPacketProtection> Keys(const TKind &K, bool ForSending) {
  if (K.Plain) {
    return std::make_unique<TSshPlainProtection>();
  }
  const TBytes Secret = {0, 0, 0, 4, 1, 2, 3, 4};
  const TBytes Hash(32, 0x42);
  return TKeyExchanger::DeriveDirectionKeys(TNvHashAlgorithm::haSHA256, Secret, Hash, Hash, false, ForSending, K.Cipher,
                                            K.Mac, TNvCompressionAlgorithm::csaNone)
      .Protection;
}

// Garbage may be refused with these codes only; another code from the first pass is reported as a
// failure.
bool PacketCode(TNvErrorCode C) {
  return C == TNvErrorCode::seInvalidPacketSize || C == TNvErrorCode::seInvalidPaddingSize ||
         C == TNvErrorCode::seHashVerificationNotCorrespond || C == TNvErrorCode::seInvalidMessage;
}

}  // namespace

std::string CheckSSH2Packets(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return {};
  }
  // The first byte serves twice: 19 gives kind 19 % 5 = 4, ChaCha20-Poly1305, and a piece of 1 + 2
  // * 37 = 75 bytes. Pieces range from 1 to 1148 bytes and are never empty, so the loops below
  // end.
  const TKind &Kind = kKinds[Data[0] % std::size(kKinds)];
  const size_t Piece = 1 + (Data[0] >> 3) * 37;
  const std::span<const uint8_t> Body(Data + 1, Size - 1);
  {
    TSink Sink;
    Sink.Limit = Body.size();
    Sink.SetProtection(Keys(Kind, false));
    TDataPacket Buffer;
    try {
      for (size_t At = 0; At < Body.size(); At += Piece) {
        Buffer.Append(Body.subspan(At, std::min(Piece, Body.size() - At)));
        Integer Need = 0;
        Sink.OnData(Buffer, Need);
        // Checked after every piece, since a hostile length field must not make the receiver ask
        // for more than a packet may hold.
        if (Need < 0 || static_cast<uint32_t>(Need) > ssh::MaxPacketSize) {
          return "bytes asked for outside the packet limit";
        }
      }
    } catch (const ENvError &E) {
      if (!PacketCode(E.ErrorCode())) {
        return "an error that is not a packet error: " + StringToUtf8(E.Message());
      }
    } catch (const std::exception &E) {
      return std::string("an exception other than ENvError: ") + E.what();
    }
    if (!Sink.Broken.empty()) {
      return Sink.Broken;
    }
  }
  // The bytes as payloads, in pieces of the chosen size, through both ends.
  std::vector<TBytes> Sent;
  // A body of 100 bytes in pieces of 38 becomes payloads of 38, 38 and 24 bytes.
  for (size_t At = 0; At < Body.size(); At += Piece) {
    Sent.emplace_back(Body.begin() + static_cast<std::ptrdiff_t>(At),
                      Body.begin() + static_cast<std::ptrdiff_t>(std::min(Body.size(), At + Piece)));
  }
  TSsh2Packet Sender;
  Sender.SetProtection(Keys(Kind, true));
  TSink Sink;
  Sink.Limit = Body.size();
  Sink.SetProtection(Keys(Kind, false));
  TDataPacket Buffer;
  TNvRandomLFSR Random;
  uint32_t Sequence = 0;
  for (const TBytes &P : Sent) {
    Sender.InitWithPayload(P, Sequence++, Random);
    // The wire bytes are appended before Sender is set up again for the next payload.
    Buffer.Append(Sender.WireBytes());
  }
  Integer Need = 0;
  Sink.OnData(Buffer, Need);
  // One OnData call must deliver every packet in order, and a Need of zero shows that no partial
  // packet is left waiting.
  if (Sink.Payloads != Sent || Need != 0) {
    return "payloads did not come back unchanged";
  }
  return {};
}

}  // namespace qn::test
