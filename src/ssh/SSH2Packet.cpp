/*
 * Turns payloads into SSH-2 binary packets and back. For sending, InitWithPayload compresses if
 * asked, pads and frames the payload, then has the current protection encrypt and authenticate it
 * in place. For receiving, bytes gather in a TDataPacket; TSsh2DataHandler first learns the length
 * through the protection's ReadLength, waits until the whole packet is there, then lets
 * InitFromStream open, check and unpack it. Sealing and opening must follow packet order, because
 * sequence numbers, the GCM nonce and chained cipher state move on with each packet.
 */
#include "ssh/SSH2Packet.h"

#include <algorithm>
#include <cstring>

#include "crypto/ChaCha20.h"
#include "crypto/Ciphers.h"
#include "crypto/Random.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"
#include "ssh/PlainSocket.h"

namespace qn {

namespace {

uint32_t GetBE32(const uint8_t *P) {
  return (static_cast<uint32_t>(P[0]) << 24) | (static_cast<uint32_t>(P[1]) << 16) |
         (static_cast<uint32_t>(P[2]) << 8) | static_cast<uint32_t>(P[3]);
}

void PutBE32(uint8_t *P, uint32_t V) {
  P[0] = static_cast<uint8_t>(V >> 24);
  P[1] = static_cast<uint8_t>(V >> 16);
  P[2] = static_cast<uint8_t>(V >> 8);
  P[3] = static_cast<uint8_t>(V);
}

[[noreturn]] void RaiseMacError() { throw ENvError(TNvErrorCode::seHashVerificationNotCorrespond); }

[[noreturn]] void RaiseCode(TNvErrorCode Code, Int64 Value) {
  throw ENvError::CreateFmt(NvErrorMessage(Code), {Value}, Code);
}

// Writes through a volatile pointer so that the compiler cannot drop the clearing of key memory
// that is not read again.
void WipeMemory(uint8_t *P, size_t N) {
  volatile uint8_t *V = P;
  for (size_t I = 0; I < N; ++I) {
    V[I] = 0;
  }
}

}  // namespace

// ---- Protections ----------------------------------------------------------------------------

uint32_t TSshPlainProtection::ReadLength(uint32_t /*Sequence*/, uint8_t *Packet) { return GetBE32(Packet); }

TSshCipherMacProtection::TSshCipherMacProtection(std::unique_ptr<ICryptoTransform> Cipher, std::unique_ptr<THMAC> Mac,
                                                 bool Etm)
    : FCipher(std::move(Cipher)), FMac(std::move(Mac)), FEtm(Etm) {
  // Packets are padded to at least 8 bytes even without a cipher or with a smaller cipher block;
  // ReadLength also decrypts this many bytes to reach the length.
  FBlockSize = FCipher ? static_cast<size_t>(std::max(FCipher->BlockSize(), 8)) : 8;
  FMacSize = FMac ? static_cast<size_t>(FMac->HashSize()) : 0;
}

// The MAC covers the sequence number as four big-endian bytes, then Packet from its length field
// on. Out must have room for FMacSize bytes; Open passes a 64-byte buffer.
void TSshCipherMacProtection::ComputeMac(uint32_t Sequence, const uint8_t *Packet, size_t Length, uint8_t *Out) {
  uint8_t Seq[4];
  PutBE32(Seq, Sequence);
  FMac->TransformBlock(Seq, 0, 4);
  FMac->TransformFinalBlock(Packet, 0, Length);
  std::memcpy(Out, FMac->Hash().data(), FMacSize);
}

void TSshCipherMacProtection::Seal(uint32_t Sequence, uint8_t *Packet, size_t Length, uint8_t *Mac) {
  // Encrypt-then-MAC leaves the four length bytes in clear and authenticates the ciphertext. The
  // other mode authenticates the plaintext first and then encrypts everything, the length
  // included, so the two steps cannot be swapped in either branch.
  if (FEtm) {
    if (FCipher) {
      FCipher->TransformBlock(Packet, 4, Length - 4);
    }
    if (FMac) {
      ComputeMac(Sequence, Packet, Length, Mac);
    }
    return;
  }
  if (FMac) {
    ComputeMac(Sequence, Packet, Length, Mac);
  }
  if (FCipher) {
    FCipher->TransformBlock(Packet, 0, Length);
  }
}

// Without encrypt-then-MAC the first block is decrypted in place, which also advances the cipher.
// It must therefore run once per packet, before Open; TSsh2DataHandler sees to that with
// FHeaderRead.
uint32_t TSshCipherMacProtection::ReadLength(uint32_t /*Sequence*/, uint8_t *Packet) {
  if (!FEtm && FCipher) {
    FCipher->TransformBlock(Packet, 0, FBlockSize);
  }
  return GetBE32(Packet);
}

void TSshCipherMacProtection::Open(uint32_t Sequence, uint8_t *Packet, size_t Length, const uint8_t *Mac) {
  uint8_t Computed[64];
  // The MAC is over ciphertext here, so a forged packet is rejected before any of it is decrypted.
  if (FEtm) {
    if (FMac) {
      ComputeMac(Sequence, Packet, Length, Computed);
      if (!ConstantTimeEquals({Computed, FMacSize}, {Mac, FMacSize})) {
        RaiseMacError();
      }
    }
    if (FCipher) {
      FCipher->TransformBlock(Packet, 4, Length - 4);
    }
    return;
  }
  // Continues after the block that ReadLength already decrypted; starting at 0 would run the
  // cipher over it twice. The MAC is over plaintext, so it can be checked only after this.
  if (FCipher && Length > FBlockSize) {
    FCipher->TransformBlock(Packet, FBlockSize, Length - FBlockSize);
  }
  if (FMac) {
    ComputeMac(Sequence, Packet, Length, Computed);
    if (!ConstantTimeEquals({Computed, FMacSize}, {Mac, FMacSize})) {
      RaiseMacError();
    }
  }
}

TSshAesGcmProtection::TSshAesGcmProtection(const TBytes &Key, const TBytes &Nonce)
    : FCipher(std::make_unique<TCipher_Rijndael>()) {
  if (Nonce.size() < sizeof(FNonce)) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  FCipher->SetMode(TCipherMode::cmGCM);
  FCipher->SetKey(Key);
  std::memcpy(FNonce, Nonce.data(), sizeof(FNonce));
}

TSshAesGcmProtection::~TSshAesGcmProtection() { WipeMemory(FNonce, sizeof(FNonce)); }

// Carries from byte 11 down to byte 4: a counter ending in 00 FF becomes 01 00. Bytes 0 to 3 stay
// as the key exchange gave them.
void TSshAesGcmProtection::NextNonce() noexcept {
  // RFC 5647 section 7.1: the invocation counter is the last 64 bits, big-endian.
  for (int I = 11; I >= 4; --I) {
    if (++FNonce[I] != 0) {
      break;
    }
  }
}

// The length field travels in clear but is bound to the tag as additional data. The nonce comes
// from the object's own counter instead of the sequence number, so both ends must step it once per
// packet.
void TSshAesGcmProtection::Seal(uint32_t /*Sequence*/, uint8_t *Packet, size_t Length, uint8_t *Mac) {
  FCipher->SetIV(FNonce, 0, sizeof(FNonce));
  FCipher->FAAD.assign(Packet, Packet + 4);
  FCipher->EncodeBuffer(Packet, 4, Length - 4, Packet, 4);
  const TBytes Tag = FCipher->AEADTag();
  std::memcpy(Mac, Tag.data(), 16);
  NextNonce();
}

uint32_t TSshAesGcmProtection::ReadLength(uint32_t /*Sequence*/, uint8_t *Packet) { return GetBE32(Packet); }

void TSshAesGcmProtection::Open(uint32_t /*Sequence*/, uint8_t *Packet, size_t Length, const uint8_t *Mac) {
  FCipher->SetIV(FNonce, 0, sizeof(FNonce));
  FCipher->FAAD.assign(Packet, Packet + 4);
  FCipher->SetReceivedTag(Mac, 0, 16);
  // Stepping before the decryption moves the counter on even when DecodeBuffer throws. SetIV has
  // already been given the nonce of this packet.
  NextNonce();
  try {
    FCipher->DecodeBuffer(Packet, 4, Length - 4, Packet, 4);
  } catch (const ENvError &) {
    throw;
  } catch (const Exception &) {
    RaiseMacError();
  }
}

// The 64 key bytes hold two ChaCha20 keys: the first 32 for the payload and the tag, the last 32
// for the length field alone.
TSshChaChaPolyProtection::TSshChaChaPolyProtection(const TBytes &Key) {
  if (Key.size() < 64) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  std::memcpy(FMainKey, Key.data(), 32);
  std::memcpy(FHeaderKey, Key.data() + 32, 32);
}

TSshChaChaPolyProtection::~TSshChaChaPolyProtection() {
  WipeMemory(FMainKey, sizeof(FMainKey));
  WipeMemory(FHeaderKey, sizeof(FHeaderKey));
}

namespace {

// Sequence 258 gives the nonce 00 00 00 00 00 00 01 02. It repeats once the 32-bit sequence number
// does, so the keys must change before that.
void SequenceNonce(uint32_t Sequence, uint8_t *Nonce) {
  std::memset(Nonce, 0, 4);
  PutBE32(Nonce + 4, Sequence);
}

}  // namespace

void TSshChaChaPolyProtection::Tag(uint32_t Sequence, const uint8_t *Packet, size_t Length, uint8_t *Out) const {
  uint8_t Nonce[8];
  SequenceNonce(Sequence, Nonce);
  uint8_t PolyKey[32] = {};
  // The one-time Poly1305 key is the start of the main key's block 0. The payload is encrypted
  // from block 1, so the two never share key stream.
  TChaCha20::XorKeyStream(FMainKey, Nonce, 0, PolyKey, sizeof(PolyKey));
  TPoly1305::Mac(PolyKey, Packet, Length, Out);
  WipeMemory(PolyKey, sizeof(PolyKey));
}

void TSshChaChaPolyProtection::Seal(uint32_t Sequence, uint8_t *Packet, size_t Length, uint8_t *Mac) {
  uint8_t Nonce[8];
  SequenceNonce(Sequence, Nonce);
  TChaCha20::XorKeyStream(FHeaderKey, Nonce, 0, Packet, 4);
  TChaCha20::XorKeyStream(FMainKey, Nonce, 1, Packet + 4, Length - 4);
  // Computed last, since the tag covers the encrypted length and the encrypted payload.
  Tag(Sequence, Packet, Length, Mac);
}

uint32_t TSshChaChaPolyProtection::ReadLength(uint32_t Sequence, uint8_t *Packet) {
  // The tag covers the encrypted length, so it stays encrypted in the buffer until Open.
  uint8_t Nonce[8];
  SequenceNonce(Sequence, Nonce);
  uint8_t Length[4];
  std::memcpy(Length, Packet, 4);
  TChaCha20::XorKeyStream(FHeaderKey, Nonce, 0, Length, 4);
  return GetBE32(Length);
}

void TSshChaChaPolyProtection::Open(uint32_t Sequence, uint8_t *Packet, size_t Length, const uint8_t *Mac) {
  uint8_t Computed[16];
  // Open checks the tag on the untouched ciphertext, then decrypts the length and the rest in
  // place.
  Tag(Sequence, Packet, Length, Computed);
  if (!ConstantTimeEquals({Computed, sizeof(Computed)}, {Mac, sizeof(Computed)})) {
    RaiseMacError();
  }
  uint8_t Nonce[8];
  SequenceNonce(Sequence, Nonce);
  TChaCha20::XorKeyStream(FHeaderKey, Nonce, 0, Packet, 4);
  TChaCha20::XorKeyStream(FMainKey, Nonce, 1, Packet + 4, Length - 4);
}

// ---- TSsh2Packet ------------------------------------------------------------------------------

TSsh2Packet::TSsh2Packet() : FData(1024), FProtection(std::make_unique<TSshPlainProtection>()) {}

TSsh2Packet::~TSsh2Packet() = default;

// Null goes back to the plain protection, so FProtection is never empty.
void TSsh2Packet::SetProtection(std::unique_ptr<TSshPacketProtection> Protection) {
  FProtection = Protection ? std::move(Protection) : std::make_unique<TSshPlainProtection>();
}

void TSsh2Packet::InitWithPayload(std::span<const uint8_t> Payload, uint32_t Sequence, INvRandom &Random) {
  std::span<const uint8_t> Body = Payload;
  if (FCompression) {
    // Room for the payload plus a tenth plus 12 bytes, rounded up to a multiple of 256: 1000 bytes
    // give 1112, so 1280.
    const size_t Room = (Payload.size() + Payload.size() / 10 + 267) / 256 * 256;
    if (FScratch.size() < Room) {
      FScratch.resize(Room);
    }
    Integer Out = static_cast<Integer>(Room);
    FCompression->Compress(Payload.data(), 0, static_cast<Integer>(Payload.size()), FScratch.data(), 0, Out, true);
    Body = {FScratch.data(), static_cast<size_t>(Out)};
  }
  const size_t B = FProtection->BlockSize();
  const size_t M = FProtection->MacSize();
  const size_t N = Body.size();
  // Padding fills the packet to a multiple of B, counting the length field unless the protection
  // excludes it. With B = 8 and N = 12, it is 11 - 4 = 7: PacketLength is 20, and 24 with the
  // length field. With B = 16 and the field excluded, 15 - 12 = 3 is below the minimum of 4, so it
  // becomes 19 and PacketLength is 32.
  ptrdiff_t Padding = (FProtection->LengthExcluded() ? 15 : 11) - static_cast<ptrdiff_t>(N % B);
  if (Padding < 4) {
    Padding += static_cast<ptrdiff_t>(B);
  }
  const size_t P = static_cast<size_t>(Padding);
  const size_t PacketLength = P + N + 1;
  if (PacketLength > ssh::MaxPacketSize) {
    RaiseCode(TNvErrorCode::seInvalidPacketSize, static_cast<Int64>(PacketLength));
  }
  // Layout of FData: sequence number (4), packet length (4), padding length (1), payload, padding,
  // MAC.
  FPacketLength = 8 + PacketLength + M;
  if (FData.size() < FPacketLength) {
    FData.resize(FPacketLength);
  }
  PutBE32(FData.data(), Sequence);
  PutBE32(FData.data() + 4, static_cast<uint32_t>(PacketLength));
  FData[8] = static_cast<uint8_t>(P);
  if (N > 0) {
    std::memmove(FData.data() + 9, Body.data(), N);
  }
  Random.Random(FData.data(), 9 + N, P);
  FPacketLengthField = static_cast<uint32_t>(PacketLength);
  FPayloadLength = 0;
  // Starts at the length field, leaving the sequence number in front untouched. The padding must
  // be filled in by now, as it is encrypted and authenticated too.
  FProtection->Seal(Sequence, FData.data() + 4, PacketLength + 4, FData.data() + 8 + PacketLength);
}

void TSsh2Packet::WriteTo(TPlainSocket &Socket) const { Socket.Write(WireBytes()); }

// Packet points at the length field, with the MAC right after the PacketLength + 4 bytes. The
// content is decrypted in the caller's buffer, then copied or inflated into FData, so the payload
// outlives changes to that buffer.
void TSsh2Packet::InitFromStream(uint8_t *Packet, uint32_t PacketLength, uint32_t Sequence) {
  if (PacketLength < 5 || PacketLength > ssh::MaxPacketSize) {
    RaiseCode(TNvErrorCode::seInvalidPacketSize, PacketLength);
  }
  FProtection->Open(Sequence, Packet, PacketLength + 4, Packet + 4 + PacketLength);
  // Readable only after Open. With PacketLength 20 and padding 7 the payload is 12 bytes; with 5
  // and 4 it is empty.
  const uint32_t Padding = Packet[4];
  if (Padding < 4 || Padding + 1 > PacketLength) {
    RaiseCode(TNvErrorCode::seInvalidPaddingSize, Padding);
  }
  const size_t Count = PacketLength - Padding - 1;
  if (FCompression) {
    Inflate(Packet + 5, Count);
    return;
  }
  if (FData.size() < Count) {
    FData.resize(Count);
  }
  std::memcpy(FData.data(), Packet + 5, Count);
  FPayloadLength = Count;
}

void TSsh2Packet::Inflate(const uint8_t *Data, size_t Count) {
  size_t Produced = 0;
  Integer InOffset = 0;
  Integer InCount = static_cast<Integer>(Count);
  try {
    for (;;) {
      if (FData.size() < Produced + std::max<size_t>(4 * static_cast<size_t>(InCount), 1024)) {
        FData.resize(Produced + std::max<size_t>(4 * static_cast<size_t>(InCount), 1024));
      }
      // Allows one byte beyond the limit, so that too large a payload shows up as Produced >
      // MaxInflatedPayload instead of looking like a full buffer. Produced is within the limit at
      // each pass, so the room is at least 1.
      Integer Out = static_cast<Integer>(std::min(FData.size() - Produced, ssh::MaxInflatedPayload + 1 - Produced));
      const bool Done =
          FCompression->Decompress(Data, InOffset, InCount, FData.data(), static_cast<Integer>(Produced), Out);
      Produced += static_cast<size_t>(Out);
      if (Produced > ssh::MaxInflatedPayload) {
        RaiseCode(TNvErrorCode::seInvalidPacketSize, static_cast<Int64>(Produced));
      }
      if (Done) {
        break;
      }
    }
  } catch (const ENvError &) {
    throw;
  } catch (const Exception &) {
    throw ENvError(TNvErrorCode::seInvalidMessage);
  }
  FPayloadLength = Produced;
}

// ---- TDataPacket ------------------------------------------------------------------------------

void TDataPacket::CheckAndRealloc(size_t Count) {
  // Growing may move the storage, so pointers into Data do not survive this call.
  if (Data.size() - WriteOffset < Count) {
    Data.resize(WriteOffset + Count);
  }
}

void TDataPacket::ReduceBuffer() {
  if (ReadOffset == WriteOffset) {
    ReadOffset = WriteOffset = 0;
    return;
  }
  const size_t Left = Unread();
  // Short leftovers near the front stay where they are to save the copy. A header that ReadLength
  // decrypted in place moves along with the rest, so a half-received packet can be continued.
  if (Left > 1024 || ReadOffset > 1024) {
    std::memmove(Data.data(), Data.data() + ReadOffset, Left);
    ReadOffset = 0;
    WriteOffset = Left;
  }
}

void TDataPacket::Append(std::span<const uint8_t> Bytes) {
  CheckAndRealloc(Bytes.size());
  if (!Bytes.empty()) {
    std::memcpy(Data.data() + WriteOffset, Bytes.data(), Bytes.size());
  }
  WriteOffset += Bytes.size();
}

// ---- TSsh2DataHandler ---------------------------------------------------------------------------

TSsh2Packet *TSsh2DataHandler::ReadPacket(TDataPacket &DataPacket, Integer &NeedBytes) {
  // A null result with NeedBytes 0 means the buffer is empty; otherwise NeedBytes is what the
  // header or the packet still lacks.
  NeedBytes = 0;
  const size_t Unread = DataPacket.Unread();
  if (Unread == 0) {
    return nullptr;
  }
  TSshPacketProtection &Protection = FPacket.Protection();
  uint8_t *Start = DataPacket.Data.data() + DataPacket.ReadOffset;
  // FHeaderRead and FPacketLength last across calls, so a packet that arrives in pieces has its
  // length read once.
  if (!FHeaderRead) {
    const size_t Header = Protection.HeaderSize();
    if (Unread < Header) {
      NeedBytes = static_cast<Integer>(Header - Unread);
      return nullptr;
    }
    FPacketLength = Protection.ReadLength(FSequence, Start);
    FHeaderRead = true;
    // A packet shorter than the header block would have taken bytes of the next one.
    if (FPacketLength < 5 || FPacketLength > ssh::MaxPacketSize || FPacketLength + 4 < Header) {
      RaiseCode(TNvErrorCode::seInvalidPacketSize, FPacketLength);
    }
  }
  // For a packet length of 20 and a 32-byte MAC, Whole is 56; with 40 bytes unread, NeedBytes
  // becomes 16.
  const size_t Whole = static_cast<size_t>(FPacketLength) + 4 + Protection.MacSize();
  if (Unread < Whole) {
    const size_t Missing = Whole - Unread;
    if (Missing > ssh::MaxPacketSize) {
      RaiseCode(TNvErrorCode::seInvalidPacketSize, static_cast<Int64>(Missing));
    }
    NeedBytes = static_cast<Integer>(Missing);
    return nullptr;
  }
  // The state moves on before the packet is opened and returned, so a sequence number set while
  // the packet is handled is not overwritten by this increment.
  const uint32_t Sequence = FSequence;
  FHeaderRead = false;
  DataPacket.ReadOffset += Whole;
  FSequence = Sequence + 1;  // wraps at 2^32 (RFC 4253 section 6.4)
  FPacket.InitFromStream(Start, FPacketLength, Sequence);
  return &FPacket;
}

void TSsh2DataHandler::OnData(TDataPacket &DataPacket, Integer &NeedBytes) {
  NeedBytes = 0;
  // ReadPacket fetches the protection anew each time, so keys installed in OnPacket apply to the
  // next packet even if it is already buffered. Each pass reuses FPacket, so OnPacket must copy
  // what it wants to keep.
  while (TSsh2Packet *Packet = ReadPacket(DataPacket, NeedBytes)) {
    OnPacket(*Packet);
  }
  DataPacket.ReduceBuffer();
}

// Takes a single packet and leaves later ones unread. The result stays valid until the next packet
// is read.
TSsh2Packet *TSsh2DataHandler::ProcessData(TDataPacket &DataPacket, Integer &NeedBytes) {
  TSsh2Packet *Packet = ReadPacket(DataPacket, NeedBytes);
  if (Packet != nullptr) {
    DataPacket.ReduceBuffer();
  }
  return Packet;
}

}  // namespace qn
