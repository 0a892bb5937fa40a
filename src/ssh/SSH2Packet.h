// The SSH-2 binary packet protocol (RFC 4253 section 6): the protection of one direction
// (cipher and MAC, or an authenticated cipher), the packet object that builds an outgoing
// packet and extracts an incoming one, the receive buffer, and the data handler that cuts
// complete packets out of it and keeps the receive sequence number.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>

#include "crypto/HMAC.h"
#include "crypto/SymmetricAlgorithm.h"
#include "nvbase/NvZCompression.h"
#include "runtime/System.h"

namespace qn {

class INvRandom;
class TPlainSocket;

namespace ssh {
// The largest packet_length taken, and the most bytes a packet may still miss.
constexpr uint32_t MaxPacketSize = 133120;
// The largest payload that decompression may produce.
constexpr size_t MaxInflatedPayload = 262144;
}  // namespace ssh

// TSshPacketProtection: the keys of one direction. Packet points at packet_length; Length
// counts from there to the end of the padding. Sealing and opening keep per-direction state
// (cipher chaining, counters), so packets go through in sequence order.
class TSshPacketProtection {
 public:
  virtual ~TSshPacketProtection() = default;
  // BlockSize: the padding unit.
  virtual size_t BlockSize() const = 0;
  // LengthExcluded: packet_length is not part of what the padding aligns (encrypt-then-MAC
  // and the authenticated ciphers).
  virtual bool LengthExcluded() const = 0;
  // MacSize: bytes of MAC or tag behind the packet.
  virtual size_t MacSize() const = 0;
  // HeaderSize: bytes needed before packet_length can be read.
  virtual size_t HeaderSize() const = 0;
  // Seal: encrypts the packet in place and writes MacSize bytes to Mac.
  virtual void Seal(uint32_t Sequence, uint8_t *Packet, size_t Length, uint8_t *Mac) = 0;
  // ReadLength: packet_length from the first HeaderSize bytes (which may be decrypted in
  // place; ReadLength runs once per packet).
  virtual uint32_t ReadLength(uint32_t Sequence, uint8_t *Packet) = 0;
  // Open: checks the MAC or tag (ENvError seHashVerificationNotCorrespond, the comparison in
  // constant time) and leaves the packet decrypted in place.
  virtual void Open(uint32_t Sequence, uint8_t *Packet, size_t Length, const uint8_t *Mac) = 0;
};

// TSshPlainProtection: before the first keys: no cipher, no MAC, blocks of 8.
class TSshPlainProtection final : public TSshPacketProtection {
 public:
  size_t BlockSize() const override { return 8; }
  bool LengthExcluded() const override { return false; }
  size_t MacSize() const override { return 0; }
  size_t HeaderSize() const override { return 4; }
  void Seal(uint32_t, uint8_t *, size_t, uint8_t *) override {}
  uint32_t ReadLength(uint32_t Sequence, uint8_t *Packet) override;
  void Open(uint32_t, uint8_t *, size_t, const uint8_t *) override {}
};

// TSshCipherMacProtection: a block cipher transform (CTR or CBC) with an HMAC, computed over
// the plaintext or, with encrypt-then-MAC, over the ciphertext with packet_length in clear.
class TSshCipherMacProtection final : public TSshPacketProtection {
 public:
  // Mac may be null (no MAC).
  TSshCipherMacProtection(std::unique_ptr<ICryptoTransform> Cipher, std::unique_ptr<THMAC> Mac, bool Etm);
  size_t BlockSize() const override { return FBlockSize; }
  bool LengthExcluded() const override { return FEtm; }
  size_t MacSize() const override { return FMacSize; }
  size_t HeaderSize() const override { return FEtm ? 4 : FBlockSize; }
  void Seal(uint32_t Sequence, uint8_t *Packet, size_t Length, uint8_t *Mac) override;
  uint32_t ReadLength(uint32_t Sequence, uint8_t *Packet) override;
  void Open(uint32_t Sequence, uint8_t *Packet, size_t Length, const uint8_t *Mac) override;

 private:
  void ComputeMac(uint32_t Sequence, const uint8_t *Packet, size_t Length, uint8_t *Out);

  std::unique_ptr<ICryptoTransform> FCipher;
  std::unique_ptr<THMAC> FMac;
  bool FEtm;
  size_t FBlockSize;
  size_t FMacSize;
};

// TSshAesGcmProtection: AES-GCM as RFC 5647 uses it: packet_length in clear as additional
// data, a 12-byte nonce whose last 8 bytes count the packets, a 16-byte tag.
class TSshAesGcmProtection final : public TSshPacketProtection {
 public:
  // Key: 16 or 32 bytes; Nonce: the 12-byte initial value.
  TSshAesGcmProtection(const TBytes &Key, const TBytes &Nonce);
  ~TSshAesGcmProtection() override;
  size_t BlockSize() const override { return 16; }
  bool LengthExcluded() const override { return true; }
  size_t MacSize() const override { return 16; }
  size_t HeaderSize() const override { return 4; }
  void Seal(uint32_t Sequence, uint8_t *Packet, size_t Length, uint8_t *Mac) override;
  uint32_t ReadLength(uint32_t Sequence, uint8_t *Packet) override;
  void Open(uint32_t Sequence, uint8_t *Packet, size_t Length, const uint8_t *Mac) override;

 private:
  void NextNonce() noexcept;

  std::unique_ptr<TSymmetricAlgorithm> FCipher;
  uint8_t FNonce[12];
};

// TSshChaChaPolyProtection: the chacha20-poly1305 construction of OpenSSH: a 64-byte key
// whose second half encrypts packet_length and whose first half encrypts the rest and keys
// Poly1305 (block 0 of its stream), the sequence number as nonce, a 16-byte tag over the
// encrypted packet.
class TSshChaChaPolyProtection final : public TSshPacketProtection {
 public:
  explicit TSshChaChaPolyProtection(const TBytes &Key);
  ~TSshChaChaPolyProtection() override;
  size_t BlockSize() const override { return 8; }
  bool LengthExcluded() const override { return true; }
  size_t MacSize() const override { return 16; }
  size_t HeaderSize() const override { return 4; }
  void Seal(uint32_t Sequence, uint8_t *Packet, size_t Length, uint8_t *Mac) override;
  uint32_t ReadLength(uint32_t Sequence, uint8_t *Packet) override;
  void Open(uint32_t Sequence, uint8_t *Packet, size_t Length, const uint8_t *Mac) override;

 private:
  void Tag(uint32_t Sequence, const uint8_t *Packet, size_t Length, uint8_t *Out) const;

  uint8_t FMainKey[32];
  uint8_t FHeaderKey[32];
};

// TSsh2Packet: one packet object, reused. Built packets lie in Data() as sequence number (4),
// packet_length (4), padding_length (1), payload, padding, MAC; a received packet leaves its
// payload alone at the start. Its buffer grows and never shrinks.
class TSsh2Packet {
 public:
  TSsh2Packet();
  ~TSsh2Packet();
  TSsh2Packet(const TSsh2Packet &) = delete;
  TSsh2Packet &operator=(const TSsh2Packet &) = delete;

  // InitWithPayload: builds the packet of Payload (message number first) under the current
  // protection: compressed (with a partial flush), padded with random bytes to the block
  // size and at least 4 bytes (RFC 4253 section 6), sealed. A compression error raises and
  // nothing is built.
  void InitWithPayload(std::span<const uint8_t> Payload, uint32_t Sequence, INvRandom &Random);
  // WireBytes: the built packet as it goes on the wire.
  std::span<const uint8_t> WireBytes() const noexcept { return {FData.data() + 4, FPacketLength - 4}; }
  // PacketLength: the built packet's packet_length.
  uint32_t PacketLengthField() const noexcept { return FPacketLengthField; }
  void WriteTo(TPlainSocket &Socket) const;

  // InitFromStream: checks and extracts the packet at Packet (packet_length already read by
  // the protection's ReadLength as PacketLength, MAC behind it). Raises ENvError:
  // seInvalidPacketSize, seInvalidPaddingSize, seHashVerificationNotCorrespond; a payload that
  // does not inflate raises seInvalidMessage.
  void InitFromStream(uint8_t *Packet, uint32_t PacketLength, uint32_t Sequence);

  // Payload of the received packet; valid until the next packet is extracted.
  std::span<const uint8_t> Payload() const noexcept { return {FData.data(), FPayloadLength}; }
  size_t PayloadLength() const noexcept { return FPayloadLength; }
  // PacketType: the message number, 0 for an empty payload.
  Byte PacketType() const noexcept { return FPayloadLength > 0 ? FData[0] : 0; }

  // SetProtection: the keys for the packets that follow (null: none).
  void SetProtection(std::unique_ptr<TSshPacketProtection> Protection);
  TSshPacketProtection &Protection() noexcept { return *FProtection; }
  // SetCompression: zlib for the packets that follow (null: none).
  void SetCompression(std::shared_ptr<INvCompression> Compression) { FCompression = std::move(Compression); }
  bool Compressed() const noexcept { return FCompression != nullptr; }

 private:
  void Inflate(const uint8_t *Data, size_t Count);

  size_t FPacketLength = 0;  // built: bytes of FData in use (sequence number through MAC)
  uint32_t FPacketLengthField = 0;
  size_t FPayloadLength = 0;
  TBytes FData;
  TBytes FScratch;
  std::unique_ptr<TSshPacketProtection> FProtection;
  std::shared_ptr<INvCompression> FCompression;
};

// TDataPacket: the receive buffer; unread bytes lie from ReadOffset to WriteOffset.
class TDataPacket {
 public:
  static constexpr size_t InitialSize = 264192;
  TDataPacket() : Data(InitialSize) {}

  TBytes Data;
  size_t ReadOffset = 0;
  size_t WriteOffset = 0;

  size_t Unread() const noexcept { return WriteOffset - ReadOffset; }
  bool HasUnreadData() const noexcept { return ReadOffset < WriteOffset; }
  // CheckAndRealloc: at least Count bytes free behind WriteOffset.
  void CheckAndRealloc(size_t Count);
  // ReduceBuffer: empties a fully read buffer; moves the unread bytes to the front when more
  // than 1024 of them are waiting or the read position passed 1024.
  void ReduceBuffer();
  // Append: copies bytes behind WriteOffset (for feeding the buffer directly).
  void Append(std::span<const uint8_t> Bytes);
};

// TDataHandler: the receiver of a socket's data.
class TDataHandler {
 public:
  virtual ~TDataHandler() = default;
  // OnData: takes what it can of the buffer; NeedBytes tells how many bytes a started packet
  // still misses (0: nothing started).
  virtual void OnData(TDataPacket &DataPacket, Integer &NeedBytes) = 0;
  virtual void OnError(const std::exception_ptr &E) = 0;
  virtual void OnClosed() = 0;
};

// TSsh2DataHandler: cuts SSH-2 packets out of a receive buffer.
class TSsh2DataHandler : public TDataHandler {
 public:
  TSsh2DataHandler() = default;

  // OnData: cuts every complete packet and hands each to OnPacket. A packet that fails its
  // checks raises (the stream cannot be read on after it); the buffer is compacted at the end.
  void OnData(TDataPacket &DataPacket, Integer &NeedBytes) override;
  // ProcessData: cuts one packet for a synchronous reader: the packet (valid until the next
  // cut), or null with NeedBytes the bytes missing (0 when nothing is buffered).
  TSsh2Packet *ProcessData(TDataPacket &DataPacket, Integer &NeedBytes);
  virtual void OnPacket(TSsh2Packet &Packet) = 0;

  // SetProtection / SetCompression: for the next packet cut.
  void SetProtection(std::unique_ptr<TSshPacketProtection> Protection) { FPacket.SetProtection(std::move(Protection)); }
  void SetCompression(std::shared_ptr<INvCompression> Compression) { FPacket.SetCompression(std::move(Compression)); }
  // Sequence: the receive sequence number of the next packet; wraps at 2^32.
  uint32_t Sequence() const noexcept { return FSequence; }
  // ResetSequence: starts counting at 0 again (strict key exchange after SSH_MSG_NEWKEYS).
  void ResetSequence() noexcept { FSequence = 0; }

 protected:
  // SetSequence: the receive sequence number of the next packet (tests start near the wrap).
  void SetSequence(uint32_t Value) noexcept { FSequence = Value; }

 private:
  TSsh2Packet *ReadPacket(TDataPacket &DataPacket, Integer &NeedBytes);

  bool FHeaderRead = false;
  uint32_t FPacketLength = 0;
  std::atomic<uint32_t> FSequence{0};  // read by other threads (ReceiveSequence)
  TSsh2Packet FPacket;
};

}  // namespace qn
