/*
 * Checks SSH packet framing and protection by building wire bytes with a TSsh2Packet and feeding
 * them to a TCollector, whose OnData hands finished packets to OnPacket. Keys makes matching
 * protections for the two ends, Payload makes predictable message bodies, and Send joins several
 * packets into one stream. Both ends need their protection or compression installed before the
 * first packet and must see the packets in the order sent, because sequence numbers and
 * compression state run on from packet to packet. The tests cover padding, split arrival, damaged
 * bytes, bad length fields, sequence wrap and compression.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/Hashes.h"
#include "crypto/Random.h"
#include "nvbase/NvConsts.h"
#include "ssh/KeyExchanger.h"
#include "ssh/SSH2Packet.h"
#include "support/Hex.h"

namespace qn {
namespace {

using SA = TNvSymmetricAlgorithm;
using H = TNvHMACAlgorithm;

// TCollector: a data handler that keeps every payload it is given.
class TCollector final : public TSsh2DataHandler {
 public:
  std::vector<TBytes> Payloads;
  void OnPacket(TSsh2Packet &Packet) override {
    // The bytes are copied out because Packet is only lent for the call, while the tests compare
    // Payloads after OnData has returned.
    Payloads.emplace_back(Packet.Payload().begin(), Packet.Payload().end());
  }
  // The tests see failures as exceptions thrown out of OnData, so nothing is recorded here.
  void OnError(const std::exception_ptr &) override {}
  void OnClosed() override {}
  using TSsh2DataHandler::SetSequence;
};

struct TKind {
  const char *Name;
  SA Cipher;
  H Mac;
  bool Plain;  // no keys at all
};

// The padding test picks rows by index (0, 1, 2 and 6), so new rows belong at the end.
const TKind kKinds[] = {
    {"none", SA::saAES128_ctr, H::hmacSHA2_256, true},
    {"aes128-ctr hmac-sha2-256", SA::saAES128_ctr, H::hmacSHA2_256, false},
    {"aes256-ctr hmac-sha2-512-etm", SA::saAES256_ctr, H::hmacSHA2_512_etm, false},
    {"aes192-cbc hmac-sha1", SA::saAES192_cbc, H::hmacSHA1, false},
    {"aes128-cbc hmac-sha2-256-etm", SA::saAES128_cbc, H::hmacSHA2_256_etm, false},
    {"3des-cbc hmac-sha2-256", SA::saTripleDES_cbc, H::hmacSHA2_256, false},
    {"aes128-gcm", SA::saAES128_gcm, H::hmacSHA2_256, false},
    {"aes256-gcm", SA::saAES256_gcm, H::hmacSHA2_256, false},
    {"chacha20-poly1305", SA::saChaCha20Poly1305, H::hmacSHA2_256, false},
};

// Keys: the two ends of one direction, derived from fixed secrets.
std::unique_ptr<TSshPacketProtection> Keys(const TKind &K, bool ForSending) {
  if (K.Plain) {
    return std::make_unique<TSshPlainProtection>();
  }
  // A length prefix of 0x20 = 32 followed by the 32 secret bytes 01 to 20 (hex).
  const TBytes Secret = test::Hex("00000020 0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  const TBytes Hash(32, 0x42);
  // Only ForSending differs between the two ends. All other inputs are the same, so the sender's
  // and the receiver's keys match.
  return TKeyExchanger::DeriveDirectionKeys(TNvHashAlgorithm::haSHA256, Secret, Hash, Hash, true, ForSending, K.Cipher,
                                            K.Mac, TNvCompressionAlgorithm::csaNone)
      .Protection;
}

// Bytes step by 7 from Seed, modulo 256, and the first is then replaced: Payload(4, 1) is 94, 8,
// 15, 22. Size 0 gives an empty payload.
TBytes Payload(size_t Size, uint8_t Seed) {
  TBytes P(Size);
  for (size_t I = 0; I < Size; ++I) {
    P[I] = static_cast<uint8_t>(Seed + I * 7);
  }
  if (Size > 0) {
    P[0] = 94;  // a message number
  }
  return P;
}

// Tries payload sizes 0 to 70 so that each remainder of the block size comes up under each
// protection.
TEST(SSH2Packet, PaddingAlignsThePacketToTheBlockWithAtLeastFourBytes) {
  TNvRandomLFSR Random;
  for (const TKind &K : kKinds) {
    SCOPED_TRACE(K.Name);
    TSsh2Packet Packet;
    Packet.SetProtection(Keys(K, true));
    const size_t B = Packet.Protection().BlockSize();
    const bool Excluded = Packet.Protection().LengthExcluded();
    for (size_t N = 0; N <= 70; ++N) {
      Packet.InitWithPayload(Payload(N, 1), 0, Random);
      const uint32_t Length = Packet.PacketLengthField();
      // The length field counts the padding-length byte, the payload and the padding, but neither
      // itself nor the MAC.
      const size_t Padding = Length - N - 1;
      EXPECT_GE(Padding, 4u) << N;
      // Padding needs at most B - 1 bytes beyond the minimum of 4. The bound is 4 wider when the
      // length field is left out of the alignment.
      EXPECT_LT(Padding, 4 + B + (Excluded ? 4 : 0)) << N;
      // With the length field excluded only the bytes after it fill whole blocks; otherwise its 4
      // bytes count too.
      EXPECT_EQ((Excluded ? Length : Length + 4) % B, 0u) << N;
      EXPECT_EQ(Packet.WireBytes().size(), 4 + Length + Packet.Protection().MacSize());
    }
  }
  // The worked values: empty payloads and an 8-byte one under a 16-byte block.
  struct TCase {
    size_t Kind;
    size_t PayloadSize;
    uint32_t PacketLength;
  };
  // For row 1 with 8 bytes, 4 + 1 + 8 = 13 would need 3 bytes of padding to reach 16, which is
  // below 4, so it goes on to 32: padding 19, length 28. Row 2 leaves the length out, so an empty
  // payload takes 1 + 15 = 16.
  for (const TCase &C : {TCase{0, 0, 12}, TCase{1, 0, 12}, TCase{1, 8, 28}, TCase{2, 0, 16}, TCase{6, 0, 16}}) {
    TSsh2Packet Packet;
    Packet.SetProtection(Keys(kKinds[C.Kind], true));
    Packet.InitWithPayload(Payload(C.PayloadSize, 1), 0, Random);
    EXPECT_EQ(Packet.PacketLengthField(), C.PacketLength) << kKinds[C.Kind].Name << " " << C.PayloadSize;
  }
}

// Send: the wire bytes of payloads sent in turn from sequence number First.
TBytes Send(TSsh2Packet &Packet, const std::vector<TBytes> &Payloads, uint32_t First) {
  TNvRandomLFSR Random;
  TBytes Wire;
  uint32_t Sequence = First;
  for (const TBytes &P : Payloads) {
    // One Packet serves the whole run, so its protection and compression state carry over.
    // Sequence is 32-bit and unsigned, so it wraps to 0 by itself.
    Packet.InitWithPayload(P, Sequence++, Random);
    Wire.insert(Wire.end(), Packet.WireBytes().begin(), Packet.WireBytes().end());
  }
  return Wire;
}

TEST(SSH2Packet, EveryProtectionCarriesPacketsCutAtAnyPoint) {
  std::vector<TBytes> Payloads;
  for (size_t N : {1, 5, 16, 17, 100, 1000, 35000}) {
    Payloads.push_back(Payload(N, static_cast<uint8_t>(N)));
  }
  for (const TKind &K : kKinds) {
    SCOPED_TRACE(K.Name);
    TSsh2Packet Sender;
    Sender.SetProtection(Keys(K, true));
    const TBytes Wire = Send(Sender, Payloads, 0);
    // The same bytes arriving in pieces of several sizes, one receiver each.
    for (size_t Piece : {1, 3, 64, 4096, 1 << 20}) {
      TCollector Receiver;
      Receiver.SetProtection(Keys(K, false));
      TDataPacket Buffer;
      Integer Need = 0;
      for (size_t At = 0; At < Wire.size(); At += Piece) {
        // The last piece is cut to what is left, so a piece of 1 << 20 delivers the whole stream
        // at once.
        Buffer.Append({Wire.data() + At, std::min(Piece, Wire.size() - At)});
        Receiver.OnData(Buffer, Need);
        // Zero is allowed here, since a piece may end exactly on a packet boundary.
        if (At + Piece < Wire.size()) {
          EXPECT_GE(Need, 0);
        }
      }
      EXPECT_EQ(Need, 0);
      EXPECT_EQ(Receiver.Payloads, Payloads) << Piece;
      EXPECT_EQ(Receiver.Sequence(), Payloads.size());
      EXPECT_FALSE(Buffer.HasUnreadData());
    }
  }
}

TEST(SSH2Packet, AChangedByteFailsTheMacOrTag) {
  const std::vector<TBytes> Payloads = {Payload(40, 3)};
  for (const TKind &K : kKinds) {
    if (K.Plain) {
      continue;
    }
    SCOPED_TRACE(K.Name);
    TSsh2Packet Sender;
    Sender.SetProtection(Keys(K, true));
    const TBytes Wire = Send(Sender, Payloads, 0);
    // Past the length field: the body, its last byte and the first and last MAC bytes.
    const size_t MacSize = Sender.Protection().MacSize();
    // With a 4-byte length and 1-byte padding length, position 6 is the second payload byte.
    for (size_t Pos : {size_t{6}, Wire.size() - MacSize - 1, Wire.size() - MacSize, Wire.size() - 1}) {
      TBytes Bad = Wire;
      Bad[Pos] ^= 0x01;
      TCollector Receiver;
      Receiver.SetProtection(Keys(K, false));
      TDataPacket Buffer;
      Buffer.Append(Bad);
      Integer Need = 0;
      // Stays at seSuccess if OnData doesn't throw, which then fails the check below.
      TNvErrorCode Code = TNvErrorCode::seSuccess;
      try {
        Receiver.OnData(Buffer, Need);
      } catch (const ENvError &E) {
        Code = E.ErrorCode();
      }
      // A non-ETM cipher-and-MAC decrypts the changed byte first: under CBC a change in the
      // first block garbles the length and padding fields, which may fail before the MAC.
      const bool InBody = Pos < Wire.size() - MacSize;
      EXPECT_TRUE(Code == TNvErrorCode::seHashVerificationNotCorrespond ||
                  (InBody && (Code == TNvErrorCode::seInvalidPaddingSize || Code == TNvErrorCode::seInvalidPacketSize)))
          << Pos << " " << static_cast<int>(Code);
      EXPECT_TRUE(Receiver.Payloads.empty());
    }
  }
}

TEST(SSH2Packet, LengthAndPaddingFieldsAreChecked) {
  struct TCase {
    const char *Wire;  // a plain packet (no keys)
    TNvErrorCode Code;
    Integer Need;  // for an incomplete packet
  };
  // Length 0x0c = 12 covers the padding-length byte, payload and padding. Padding 0x0a leaves 12 -
  // 1 - 10 = 1 payload byte, 5e; padding 3 is under the minimum of 4, and padding 12 leaves no
  // room for its own length byte. The cut packet has 14 of its 16 bytes, so Need is 2; with 3 of
  // the 4 length bytes, Need is 1.
  const TCase Cases[] = {
      {"00000000", TNvErrorCode::seInvalidPacketSize, 0},
      {"000f4240", TNvErrorCode::seInvalidPacketSize, 0},          // 1000000
      {"00000003 02 0000", TNvErrorCode::seInvalidPacketSize, 0},  // shorter than any packet
      {"0000000c 03 5e 00000000000000000000", TNvErrorCode::seInvalidPaddingSize, 0},
      {"0000000c 0c 5e 00000000000000000000", TNvErrorCode::seInvalidPaddingSize, 0},  // padding beyond the packet
      {"0000000c 0a 5e 00000000000000000000", TNvErrorCode::seSuccess, 0},
      {"0000000c 0a 5e 0000000000000000", TNvErrorCode::seSuccess, 2},
      {"000000", TNvErrorCode::seSuccess, 1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Wire);
    TCollector Receiver;
    TDataPacket Buffer;
    Buffer.Append(test::Hex(C.Wire));
    // Starting at -1 shows whether OnData really set Need, as 0 is a valid answer.
    Integer Need = -1;
    TNvErrorCode Code = TNvErrorCode::seSuccess;
    try {
      Receiver.OnData(Buffer, Need);
    } catch (const ENvError &E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, C.Code);
    if (C.Code == TNvErrorCode::seSuccess) {
      EXPECT_EQ(Need, C.Need);
    }
  }
}

TEST(SSH2Packet, SequenceNumbersWrapAtTwoToTheThirtySecond) {
  // A MAC without a cipher leaves the packet readable, so the MAC can be checked by hand:
  // HMAC over the 32-bit sequence number and the packet (RFC 4253 section 6.4).
  const TBytes MacKey(32, 0x11);
  // Builds a new protection per call, because each end owns its own.
  auto MacOnly = [&] {
    return std::make_unique<TSshCipherMacProtection>(
        nullptr, std::make_unique<THMAC>(THash_SHA2_256::ClassType(), MacKey), false);
  };
  const std::vector<TBytes> Payloads = {Payload(10, 1), Payload(11, 2), Payload(12, 3), Payload(13, 4)};
  TSsh2Packet Sender;
  Sender.SetProtection(MacOnly());
  TNvRandomLFSR Random;
  TBytes Wire;
  const uint32_t Sequences[] = {0xFFFFFFFE, 0xFFFFFFFF, 0, 1};
  for (size_t I = 0; I < Payloads.size(); ++I) {
    Sender.InitWithPayload(Payloads[I], Sequences[I], Random);
    const std::span<const uint8_t> Bytes = Sender.WireBytes();
    THMAC Expected(THash_SHA2_256::ClassType(), MacKey);
    TBytes Input = test::Hex("00000000");
    for (int B = 0; B < 4; ++B) {
      // Most significant byte first: 0xFFFFFFFE becomes ff ff ff fe.
      Input[static_cast<size_t>(B)] = static_cast<uint8_t>(Sequences[I] >> (24 - 8 * B));
    }
    // The last 32 bytes are the SHA-256 MAC itself, so they are left out of its input.
    Input.insert(Input.end(), Bytes.begin(), Bytes.end() - 32);
    EXPECT_EQ(Expected.ComputeHash(Input), TBytes(Bytes.end() - 32, Bytes.end())) << I;
    Wire.insert(Wire.end(), Bytes.begin(), Bytes.end());
  }
  TCollector Receiver;
  // The receiver must start at the sender's first number, or the first MAC would not match.
  Receiver.SetSequence(0xFFFFFFFE);
  Receiver.SetProtection(MacOnly());
  TDataPacket Buffer;
  Buffer.Append(Wire);
  Integer Need = 0;
  Receiver.OnData(Buffer, Need);
  EXPECT_EQ(Receiver.Payloads, Payloads);
  // Four packets on from 0xFFFFFFFE: 0xFFFFFFFF, 0, 1, 2.
  EXPECT_EQ(Receiver.Sequence(), 2u);
}

TEST(SSH2Packet, CompressedPayloadsInflateAcrossPackets) {
  TSsh2Packet Sender;
  Sender.SetCompression(std::make_shared<TNvZCompression>());
  std::vector<TBytes> Payloads;
  for (int I = 0; I < 6; ++I) {
    Payloads.push_back(TBytes(static_cast<size_t>(500 * (I + 1)), static_cast<uint8_t>('a' + I)));
  }
  const TBytes Wire = Send(Sender, Payloads, 0);
  size_t Raw = 0;
  for (const TBytes &P : Payloads) {
    Raw += P.size();
  }
  // Raw is 500 * (1 + 2 + 3 + 4 + 5 + 6) = 10500 bytes, so the wire must stay under 2625, framing
  // included.
  EXPECT_LT(Wire.size(), Raw / 4);
  TCollector Receiver;
  // The receiver gets its own compression object, since each end keeps its own stream state.
  Receiver.SetCompression(std::make_shared<TNvZCompression>());
  TDataPacket Buffer;
  Buffer.Append(Wire);
  Integer Need = 0;
  Receiver.OnData(Buffer, Need);
  EXPECT_EQ(Receiver.Payloads, Payloads);
}

}  // namespace
}  // namespace qn
