/*
 * Turns outgoing data into TLS records and incoming bytes back into data, and drives handshake,
 * reading, writing and closing for one connection. Outgoing records are encrypted under the writer
 * lock into a pipe, which FlushToRemote drains to the transport under the reader lock; where both
 * locks are needed, the writer lock comes first. Incoming bytes gather in one receive message,
 * ProcessRecords decrypts the complete records, and application data goes to a buffer while the
 * other types go to the handshake layer. Data is moved by a receive thread, by the readers
 * themselves or by plain blocking reads, depending on the options. The first error or close ends
 * the controller through Dispose, and a stored error is raised by a later call.
 */
#include "tls/RecordLayer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "crypto/Ciphers.h"
#include "keys/SecretBytes.h"
#include "net/RkVio.h"
#include "tls/HandshakeLayer.h"
#include "tls/NvRandom.h"

namespace qn {

namespace {

using E = TNvErrorCode;
using AD = TNvAlertDescription;
using CT = TNvContentType;

// 2^24 = 16777216 records under one key set; past this count EncryptAndStore and ProcessRecords
// ask the handshake layer for a renegotiation. The counters go back to 0 when ChangeLocalState and
// ChangeRemoteState install new keys.
constexpr Int64 kRenegotiateAfter = Int64{1} << 24;
constexpr Integer kRecordHeader = TRecordMessage::kHeaderSize;
// kPeerAlertWaitMs: how long a failed write waits for the alert the peer may have sent
// before it closed (read by the receive thread, or by the writer itself when readers pull).
constexpr Cardinal kPeerAlertWaitMs = 1000;
// kNoTimeLimit: the time-out that stands for none.
constexpr Integer kNoTimeLimit = 2147483647;
// kNegotiationSliceMs: how long a writer waiting for a handshake waits for bytes before it
// looks again whether another thread has ended the handshake.
constexpr Integer kNegotiationSliceMs = 100;

// Big-endian, as TLS puts sequence numbers on the wire and into MAC, nonce and additional data: V
// = 258 gives 0 0 0 0 0 0 1 2.
void PutU64(uint8_t *P, uint64_t V) {
  for (int I = 7; I >= 0; --I) {
    P[I] = static_cast<uint8_t>(V);
    V >>= 8;
  }
}

// Big-endian and cut to 16 bits, so V must lie in 0 to 65535: 300 is stored as 1, 44.
void PutU16(uint8_t *P, Integer V) {
  P[0] = static_cast<uint8_t>(V >> 8);
  P[1] = static_cast<uint8_t>(V);
}

// Constant-time helpers: masks of all ones for true, zero for false.
uint32_t MaskFromBool(uint32_t Bit) { return 0u - (Bit & 1u); }
// MaskLess: A < B for values below 2^31.
uint32_t MaskLess(uint32_t A, uint32_t B) { return MaskFromBool((A - B) >> 31); }
// X | -X has its top bit set for every X but 0. A = B gives X = 0, so the bit is 0 and the flip
// makes the mask all ones; X = 6 sets the bit and the mask becomes 0.
uint32_t MaskEqual(uint32_t A, uint32_t B) {
  const uint32_t X = A ^ B;
  return MaskFromBool(((X | (0u - X)) >> 31) ^ 1u);
}
// Mask must be all ones or zero, as the Mask functions above produce it; a mixed mask would blend
// the bits of A and B.
uint32_t Select(uint32_t Mask, uint32_t A, uint32_t B) { return (Mask & A) | (~Mask & B); }

// Tests the cipher class alone, not the mode, so it is asked where the mode is already known to be
// GCM. The answer decides whether 8 nonce bytes travel with the record.
bool IsAesGcm(const TSymmetricAlgorithm &Cipher) { return Cipher.GetClass() == TCipher_Rijndael::ClassType(); }

// Runs before any key state changes, so a refused cipher leaves the old one in force. cmECB passes
// here and then takes the stream branches of WriteRecord and DecryptRecord, those that are neither
// CBC nor GCM.
void CheckMode(const TSymmetricAlgorithm &Cipher) {
  switch (Cipher.Mode()) {
    case TCipherMode::cmECB:
    case TCipherMode::cmCBC:
    case TCipherMode::cmGCM:
      return;
    case TCipherMode::cmCTR:
      break;
  }
  throw EAssertionFailed("A TLS record cipher is a stream, CBC or AEAD cipher");
}

// Registers how an ENvAlertError is rebuilt with its code and message, for the copy Dispose keeps
// of the error that ended the connection. Each controller's constructor calls this; call_once
// makes the registration happen a single time per process, also when controllers are created on
// several threads.
void RegisterAlertErrorCopy() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterExceptionRecreator(typeid(ENvAlertError), [](const Exception &Source) {
      ENvAlertError Copy(static_cast<const ENvError &>(Source).ErrorCode());
      Copy.SetMessage(Source.Message());
      return std::make_exception_ptr(Copy);
    });
  });
}

}  // namespace

// ---- TRecordLayer -----------------------------------------------------------------------

TRecordLayer::TRecordLayer(TNvSecurityOptions &Options, const THandshakeLayerClass &HandshakeLayerClass)
    : FOptions(Options), FRandom(NvProcessRandom()), FHandshakeLayerClass(HandshakeLayerClass) {
  if (!FHandshakeLayerClass) {
    throw ENvError(E::seInvalidInputArgs);
  }
  // EncryptAndStore puts the records of a whole message into the pipe before FlushToRemote drains
  // them. A writer that paused on a full pipe would wait for a drain that comes only after it has
  // returned.
  TNvPipeOptions PipeOptions;
  PipeOptions.MinimumSegmentSize = 4096;
  PipeOptions.PauseWriterThreshold = 0;
  PipeOptions.ResumeWriterThreshold = 0;
  FPipe = std::make_unique<TNvPipe>(PipeOptions);
  // The layer is given this object while it is still being constructed, so it is created last,
  // after the pipe it may need for its records.
  FHandshakeLayer = FHandshakeLayerClass(*this, FOptions);
  if (!FHandshakeLayer) {
    throw ENvError(E::seInvalidInputArgs);
  }
}

// The handshake layer was created with a reference to this object, so it goes first, while the
// other members still exist. The IVs are wiped because they are part of the key material.
TRecordLayer::~TRecordLayer() {
  FHandshakeLayer.reset();
  WipeBytes(FLocalIV);
  WipeBytes(FRemoteIV);
}

// Puts the record layer back to its state before the first handshake: no ciphers, so records go
// out in clear again, and both sequence numbers at 0. Both locks are held, writer first, so
// neither a store nor a flush sees half of the change. The pipe is kept.
void TRecordLayer::Reinitialize() {
  std::lock_guard<std::recursive_mutex> W(FLockWriter);
  std::lock_guard<std::recursive_mutex> R(FLockReader);
  FHandshakeLayer.reset();
  FInputSequenceNumber = FOutputSequenceNumber = 0;
  FLocalCompressor.reset();
  FRemoteCompressor.reset();
  FEncryptor.reset();
  FDecryptor.reset();
  FLocalHasher.reset();
  FRemoteHasher.reset();
  WipeBytes(FLocalIV);
  WipeBytes(FRemoteIV);
  FExpansionFragmentLength = 2048;
  // WriteData waits on this event while a handshake runs; left signaled from the previous
  // handshake, it would release writers before the new one has finished.
  FWaitNegotiating.ResetEvent();
  FHandshakeLayer = FHandshakeLayerClass(*this, FOptions);
}

bool TRecordLayer::IsNegotiating() const { return FHandshakeLayer->IsNegotiating(); }
void TRecordLayer::SetIsNegotiating(bool Value) { FHandshakeLayer->SetIsNegotiating(Value); }

// The limit counts plaintext bytes of one record. It splits what EncryptAndStore sends and also
// bounds what GetMissingCount, ProcessRecords and Decompress accept, so lowering it makes the
// reading side stricter too.
void TRecordLayer::SetMaxRecordLength(Integer Value) {
  if (Value < 1 || Value > kMaxRecordLength) {
    throw ENvError(E::seInvalidInputArgs);
  }
  FMaxRecordLength = Value;
}

TNvSSLProtocol TRecordLayer::Protocol() const { return FHandshakeLayer->GetProtocol(); }
bool TRecordLayer::IsTls13() const { return Protocol() == TNvSSLProtocol::spTls13; }
bool TRecordLayer::IsSsl3() const { return Protocol() == TNvSSLProtocol::spSsl3; }

bool TRecordLayer::UsesPlaintext(TNvContentType ContentType) const {
  // TLS 1.3 sends its compatibility ChangeCipherSpec in clear (RFC 8446 section 5).
  return !FEncryptor || (ContentType == CT::ctChangeCipherSpec && IsTls13() && IsNegotiating());
}

// Installs the keys for sending; the next protected record has sequence number 0. The arguments
// are checked before anything is assigned, and the writer lock keeps a record from being built
// with the new cipher and the old IV or MAC.
void TRecordLayer::ChangeLocalState(std::unique_ptr<TSymmetricAlgorithm> Encryptor, const TBytes &LocalIV,
                                    std::unique_ptr<TKeyedHashAlgorithm> LocalHasher) {
  // Stream and CBC suites always carry a MAC.
  if (!Encryptor || (Encryptor->Mode() != TCipherMode::cmGCM && !LocalHasher)) {
    throw ENvError(E::seInvalidInputArgs);
  }
  CheckMode(*Encryptor);
  std::lock_guard<std::recursive_mutex> W(FLockWriter);
  // Checked before anything changes: the alert still goes out under the old keys.
  if (Encryptor->Mode() == TCipherMode::cmGCM && (LocalIV.size() < 4 || LocalIV.size() > 12)) {
    FHandshakeLayer->SendAlert(AD::adDecodeError, E::seInvalidInputArgs);
  }
  FOutputSequenceNumber = 0;
  FEncryptor = std::move(Encryptor);
  WipeBytes(FLocalIV);
  if (FEncryptor->Mode() == TCipherMode::cmGCM) {
    FLocalIV = LocalIV;
    const size_t Given = FLocalIV.size();
    FLocalIV.resize(12, 0);
    // A 4-byte IV is the implicit part of a TLS 1.2 AES-GCM nonce: bytes 4 to 11 are filled at
    // random here and become the starting value of the explicit part that PrepareLocalNonce counts
    // up. A full 12-byte IV is left as given.
    if (Given < 12) {
      FRandom.Random(FLocalIV, Given, 12 - Given);
    }
    // 13 bytes are the sequence number (8), type (1), version (2) and length (2); the 5 bytes for
    // TLS 1.3 are the record header alone. WriteRecord fills them in for each record.
    FLocalAAD.assign(IsTls13() ? 5 : 13, 0);
  } else if (FEncryptor->Mode() == TCipherMode::cmCBC) {
    // Gives the vector the block size, from which PrepareLocalNonce takes the length of the
    // explicit IV. The zeros are overwritten with random bytes for each TLS 1.1 or 1.2 record.
    FLocalIV.assign(static_cast<size_t>(FEncryptor->BlockSize()), 0);
  }
  FLocalHasher = std::move(LocalHasher);
  if (FHandshakeLayer->SessionInfo().Compression == TNvCompression::csRequired) {
    FLocalCompressor = std::make_unique<TNvZCompression>();
  } else {
    FLocalCompressor.reset();
  }
}

// The receiving counterpart of ChangeLocalState. It belongs between two records, since the next
// protected record is opened with the new cipher and counted as number 0; the handshake layer's
// handlers run at such a point in ProcessRecords.
void TRecordLayer::ChangeRemoteState(std::unique_ptr<TSymmetricAlgorithm> Decryptor, const TBytes &RemoteIV,
                                     std::unique_ptr<TKeyedHashAlgorithm> RemoteHasher) {
  if (!Decryptor || (Decryptor->Mode() != TCipherMode::cmGCM && !RemoteHasher)) {
    throw ENvError(E::seInvalidInputArgs);
  }
  CheckMode(*Decryptor);
  if (Decryptor->Mode() == TCipherMode::cmGCM && (RemoteIV.size() < 4 || RemoteIV.size() > 12)) {
    FHandshakeLayer->SendAlert(AD::adDecodeError, E::seInvalidInputArgs);
  }
  FInputSequenceNumber = 0;
  FDecryptor = std::move(Decryptor);
  WipeBytes(FRemoteIV);
  if (FDecryptor->Mode() == TCipherMode::cmGCM) {
    FRemoteIV = RemoteIV;
    // Unlike the local IV, the rest is padded with zeros and not at random: with AES-GCM before
    // TLS 1.3, DecryptRecord overwrites bytes 4 to 11 with the explicit part that arrives in the
    // record.
    FRemoteIV.resize(12, 0);
    FRemoteAAD.assign(IsTls13() ? 5 : 13, 0);
  } else if (FDecryptor->Mode() == TCipherMode::cmCBC) {
    FRemoteIV.assign(static_cast<size_t>(FDecryptor->BlockSize()), 0);
  }
  FRemoteHasher = std::move(RemoteHasher);
  // Its size serves as the MAC length in DecryptRecord and DecryptCbc, so it has to follow the
  // hasher; without one it is 0.
  FRemoteMac.assign(FRemoteHasher ? static_cast<size_t>(FRemoteHasher->HashSize()) : 0, 0);
  if (FHandshakeLayer->SessionInfo().Compression == TNvCompression::csRequired) {
    FRemoteCompressor = std::make_unique<TNvZCompression>();
  } else {
    FRemoteCompressor.reset();
  }
  // How far a protected record may exceed the plaintext limit. With a limit of 16384,
  // GetMissingCount accepts lengths up to 16640 in TLS 1.3, 17408 without compression and 18432
  // with it.
  FExpansionFragmentLength = IsTls13() ? 256 : (FRemoteCompressor ? 2048 : 1024);
}

// Sets the cipher's IV for the next record and returns how many bytes of it were written to Out,
// to be sent ahead of the ciphertext: one block for CBC in TLS 1.1 and 1.2, 8 for AES-GCM before
// TLS 1.3, otherwise 0. It must run once per record, before the encryption, as a repeated GCM
// nonce under one key breaks the cipher.
Integer TRecordLayer::PrepareLocalNonce(uint8_t *Out) {
  TSymmetricAlgorithm &C = *FEncryptor;
  if (C.Mode() == TCipherMode::cmCBC) {
    const TNvSSLProtocol P = Protocol();
    if (P != TNvSSLProtocol::spTls11 && P != TNvSSLProtocol::spTls12) {
      return 0;  // SSL 3.0 and TLS 1.0 chain the IV from record to record
    }
    // TLS 1.1 and 1.2: a fresh explicit IV per record (RFC 4346 section 6.2.3.2).
    const size_t Block = FLocalIV.size();
    FRandom.Random(FLocalIV, 0, Block);
    C.SetIV(FLocalIV, 0, Block);
    std::memcpy(Out, FLocalIV.data(), Block);
    return static_cast<Integer>(Block);
  }
  if (C.Mode() != TCipherMode::cmGCM) {
    return 0;
  }
  if (IsAesGcm(C) && !IsTls13()) {
    // RFC 5288 section 3: 4 implicit bytes, 8 explicit ones sent with the record; the explicit
    // part counts up from its random start.
    C.SetIV(FLocalIV, 0, 12);
    std::memcpy(Out, FLocalIV.data() + 4, 8);
    // A big-endian increment with carry over bytes 11 down to 4: ...01 FF becomes ...02 00. It
    // stops before byte 3, so the implicit part stays as the handshake derived it.
    for (int I = 11; I >= 4; --I) {
      if (++FLocalIV[static_cast<size_t>(I)] != 0) {
        break;
      }
    }
    return 8;
  }
  // RFC 7905 section 2 and RFC 8446 section 5.3: the IV XOR the sequence number.
  uint8_t Nonce[12];
  std::memcpy(Nonce, FLocalIV.data(), 12);
  uint8_t Seq[8];
  PutU64(Seq, static_cast<uint64_t>(FOutputSequenceNumber));
  // The sequence number lines up with the last 8 of the 12 bytes, so bytes 0 to 3 of the IV stay
  // unchanged. Record 1 flips just the lowest bit of byte 11.
  for (int I = 0; I < 8; ++I) {
    Nonce[4 + I] ^= Seq[I];
  }
  C.SetIV(Nonce, 0, 12);
  return 0;
}

// Header must already hold the length of the plaintext fragment, not the length on the wire; both
// directions therefore call InitHeader first. The result is then read from Hasher.Hash().
void TRecordLayer::ComputeMac(TKeyedHashAlgorithm &Hasher, Int64 SequenceNumber, const uint8_t *Header,
                              const uint8_t *Data, Integer DataLength) {
  uint8_t Seq[8];
  PutU64(Seq, static_cast<uint64_t>(SequenceNumber));
  Hasher.TransformBlock(Seq, 0, 8);
  if (IsSsl3()) {
    // RFC 6101 section 5.2.3.1: type and length, no version.
    Hasher.TransformBlock(Header, 0, 1);
    // Skips bytes 1 and 2 of the header, the version, and takes bytes 3 and 4, the length.
    Hasher.TransformBlock(Header, 3, 2);
  } else {
    Hasher.TransformBlock(Header, 0, kRecordHeader);
  }
  Hasher.TransformFinalBlock(Data, 0, static_cast<size_t>(DataLength));
}

// Builds one record directly in the pipe's memory: header, explicit nonce, then the data, which is
// encrypted in place. The caller holds the writer lock, has set type and version in FSendMessage,
// and keeps Count within the record limit, because the memory asked for is Count plus a fixed
// overhead.
void TRecordLayer::WriteRecord(const uint8_t *Data, Integer Count) {
  TNvPipeWriter &Writer = FPipe->Writer();
  const TNvMemoryRef Memory = Writer.GetMemory(Count + kRecordOverhead);
  uint8_t *Record = Memory.Data();
  uint8_t *Body = Record + kRecordHeader;
  Integer Length;
  if (UsesPlaintext(FSendMessage.ContentType)) {
    if (Count > 0) {
      std::memcpy(Body, Data, static_cast<size_t>(Count));
    }
    Length = Count;
    FSendMessage.DataLength = Count;
  } else {
    TSymmetricAlgorithm &C = *FEncryptor;
    const Integer Explicit = PrepareLocalNonce(Body);
    uint8_t *Plain = Body + Explicit;
    Integer DataLength = Count;
    if (FLocalCompressor && Count > 0) {
      // Compressed data can be longer than its input, so the compressor gets the whole block
      // except the header, the nonce and 1024 bytes, which stay free for the MAC and padding
      // behind it.
      Integer OutCount = Memory.Length - kRecordHeader - Explicit - 1024;
      FLocalCompressor->Compress(Data, 0, Count, Plain, 0, OutCount, true);
      DataLength = OutCount;
    } else if (Count > 0) {
      std::memcpy(Plain, Data, static_cast<size_t>(Count));
    }
    FSendMessage.DataLength = DataLength;
    Integer Fragment = DataLength;
    if (FLocalHasher) {
      // A temporary header with the plaintext length, as the MAC covers it. The final header with
      // the wire length overwrites it at the end.
      FSendMessage.InitHeader(Record, DataLength);
      ComputeMac(*FLocalHasher, FOutputSequenceNumber, Record, Plain, DataLength);
      const TBytes &Mac = FLocalHasher->Hash();
      std::memcpy(Plain + Fragment, Mac.data(), Mac.size());
      Fragment += static_cast<Integer>(Mac.size());
    }
    if (C.Mode() == TCipherMode::cmCBC) {
      const Integer Block = C.BlockSize();
      // Pads so that data, MAC, padding and the length byte fill whole blocks. With 5 data bytes,
      // a 20-byte MAC and 16-byte blocks, Fragment is 25, 26 % 16 = 10 and Pad = 6; 25 + 6 + 1 =
      // 32.
      const Integer Pad = (Block - (Fragment + 1) % Block) % Block;
      if (IsSsl3()) {
        FRandom.Random(Plain, static_cast<size_t>(Fragment), static_cast<size_t>(Pad));
        Plain[Fragment + Pad] = static_cast<uint8_t>(Pad);
      } else {
        // Writes Pad + 1 bytes of value Pad, so the length byte is covered as well: Pad = 6 gives
        // seven bytes of 6. In SSL 3.0, above, the padding is random and its last byte alone
        // carries the length.
        std::memset(Plain + Fragment, Pad, static_cast<size_t>(Pad) + 1);
      }
      Fragment += Pad + 1;
      C.EncodeBuffer(Plain, 0, static_cast<size_t>(Fragment), Plain, 0);
      Length = Explicit + Fragment;
    } else if (C.Mode() == TCipherMode::cmGCM) {
      uint8_t *AAD = FLocalAAD.data();
      if (IsTls13()) {
        // RFC 8446 section 5.2: the real type ends the inner plaintext; the outer type is
        // application_data and the header is the additional data.
        Plain[Fragment++] = ContentTypeCode(FSendMessage.ContentType);
        AAD[0] = ContentTypeCode(CT::ctApplicationData);
        AAD[1] = FSendMessage.Version.Major;
        AAD[2] = FSendMessage.Version.Minor;
        // The length as it will stand in the outer header, tag included: 100 data bytes and the
        // type byte make 101, and with a 16-byte tag 117. The receiver authenticates the header it
        // got, so the two must agree.
        PutU16(AAD + 3, Fragment + kAeadTagSize);
      } else {
        // RFC 5246 section 6.2.3.3.
        PutU64(AAD, static_cast<uint64_t>(FOutputSequenceNumber));
        AAD[8] = ContentTypeCode(FSendMessage.ContentType);
        AAD[9] = FSendMessage.Version.Major;
        AAD[10] = FSendMessage.Version.Minor;
        // Before TLS 1.3 the length authenticated is that of the plaintext, without explicit nonce
        // and tag.
        PutU16(AAD + 11, Fragment);
      }
      C.FAAD = FLocalAAD;
      C.EncodeBuffer(Plain, 0, static_cast<size_t>(Fragment), Plain, 0);
      const TBytes Tag = C.AEADTag();
      std::memcpy(Plain + Fragment, Tag.data(), kAeadTagSize);
      Length = Explicit + Fragment + kAeadTagSize;
    } else {
      C.EncodeBuffer(Plain, 0, static_cast<size_t>(Fragment), Plain, 0);
      Length = Explicit + Fragment;
    }
    // Counts protected records only; records sent in clear leave the number alone, so the first
    // record under new keys is number 0 on both sides.
    ++FOutputSequenceNumber;
  }
  FSendMessage.MessageLength = Length;
  // The outer header is made from a copy, so FSendMessage keeps the real content type for the next
  // piece that EncryptAndStore writes.
  TRecordMessageInfo Outer = FSendMessage;
  if (!UsesPlaintext(FSendMessage.ContentType) && IsTls13()) {
    Outer.ContentType = CT::ctApplicationData;
  }
  Outer.InitHeader(Record, Length);
  Writer.Advance(kRecordHeader + Length);
  const TNvFlushResult Result = Writer.Flush(0);
  if (Result.IsCanceled || Result.IsCompleted) {
    // The pipe is gone: no alert can be written either.
    throw ENvAlertError(E::seErrorHandshakeProcedure);
  }
}

// Splits the data into records of at most FMaxRecordLength bytes: with a limit of 16384, 40000
// bytes become 16384, 16384 and 7232. The pieces go out under one hold of the writer lock, so
// records of another thread cannot fall between them. Nothing is sent yet; the caller flushes.
void TRecordLayer::EncryptAndStore(const uint8_t *Data, Integer Size, TNvContentType ContentType) {
  std::lock_guard<std::recursive_mutex> W(FLockWriter);
  FSendMessage.ContentType = ContentType;
  FSendMessage.Version = TNvSSLVersionHelper::GetVersion(Protocol());
  Integer Done = 0;
  // The test comes at the end, so a Size of 0 still writes one empty record.
  do {
    const Integer Piece = std::min(Size - Done, FMaxRecordLength);
    WriteRecord(Data + Done, Piece);
    Done += Piece;
  } while (Done < Size);
  if (FOutputSequenceNumber > kRenegotiateAfter &&
      (FOptions.Entity == TNvSSLConnectionEnd::ceServer || FOptions.UseClientInitiatedRenegotiation)) {
    FHandshakeLayer->RequestRenegotiation();
  }
}

void TRecordLayer::EncryptAndStoreMessage(const THandshakeMessage &Message) {
  EncryptAndStore(Message.Fragment(), Message.WriteOffset(), CT::ctHandshake);
}

// Holds the writer lock over the whole step, so the records the handshake layer stores stay
// together; the lock is recursive, which lets EncryptAndStore take it again on this thread. The
// bytes reach the peer with the caller's next FlushToRemote, and the two methods below work the
// same way.
void TRecordLayer::CreateClientHelloControlBytes() {
  std::lock_guard<std::recursive_mutex> W(FLockWriter);
  FHandshakeLayer->StartHandshake();
}

void TRecordLayer::CreateRenegotiateControlBytes() {
  std::lock_guard<std::recursive_mutex> W(FLockWriter);
  FHandshakeLayer->RequestRenegotiation();
}

void TRecordLayer::CreateShutdownControlBytes() {
  std::lock_guard<std::recursive_mutex> W(FLockWriter);
  FHandshakeLayer->SendCloseNotify();
}

// Tells how many bytes are still needed before the next step: the rest of the header, then the
// rest of the body. With 3 bytes held it returns 2; with the full header and a length of 100 it
// returns 100. Zero or less means a complete record, or no bytes held: a 50-byte record with 120
// bytes held gives 50 + 5 - 120 = -65.
Integer TRecordLayer::GetMissingCount(const TRecordMessage &Message) {
  const Integer Unread = Message.Unread();
  if (Unread <= 0) {
    return 0;
  }
  if (Unread < kRecordHeader) {
    return kRecordHeader - Unread;
  }
  const uint8_t *H = Message.Fragment.data() + Message.ReadOffset;
  const Integer Length = (H[3] << 8) | H[4];
  // Tested as soon as the header is in, so an excessive length is refused before a body of that
  // size is awaited or buffered.
  if (Length > FMaxRecordLength + FExpansionFragmentLength) {
    FHandshakeLayer->SendAlert(AD::adRecordOverflow, E::seInvalidMessageLength);
  }
  return Length + kRecordHeader - Unread;
}

// Decrypts a CBC record in place, checks padding and MAC together and leaves Message pointing at
// the data. For 48 bytes after the IV, a 20-byte MAC and a pad value of 6, MaxData is 27 and the
// data is 27 - 6 = 21 bytes long.
void TRecordLayer::DecryptCbc(TRecordMessage &Message, uint8_t *Body, Integer Length) {
  TSymmetricAlgorithm &C = *FDecryptor;
  const Integer Block = C.BlockSize();
  const Integer MacSize = static_cast<Integer>(FRemoteMac.size());
  if (Length % Block != 0) {
    FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seInvalidMessageLength);
  }
  const TNvSSLProtocol P = Protocol();
  Integer Explicit = 0;
  if (P == TNvSSLProtocol::spTls11 || P == TNvSSLProtocol::spTls12) {
    Explicit = Block;
  }
  // Public lengths only: the IV, at least one block, and room for the MAC and the pad byte.
  if (Length - Explicit < std::max(Block, MacSize + 1)) {
    FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seInvalidMessageLength);
  }
  if (Explicit > 0) {
    C.SetIV(Body, 0, static_cast<size_t>(Block));
  }
  uint8_t *Plain = Body + Explicit;
  const Integer Fragment = Length - Explicit;
  C.DecodeBuffer(Plain, 0, static_cast<size_t>(Fragment), Plain, 0);

  // From here on nothing branches on the pad value or the data: a bad pad and a bad MAC take
  // the same path and give the same error (RFC 5246 section 6.2.3.2, note on timing).
  const uint32_t Pad = Plain[Fragment - 1];
  const uint32_t MaxData = static_cast<uint32_t>(Fragment - MacSize - 1);
  uint32_t Good = ~MaskLess(MaxData, Pad);  // Fragment >= MacSize + Pad + 1
  if (!IsSsl3()) {
    // A pad value is at most 255, so with the length byte at most 256 bytes can belong to the
    // padding. The loop walks the same bytes whatever Pad says, and InPad masks out those beyond
    // it.
    const uint32_t ToCheck = std::min<uint32_t>(256, static_cast<uint32_t>(Fragment));
    for (uint32_t I = 0; I < ToCheck; ++I) {
      const uint32_t InPad = ~MaskLess(Pad, I);  // I <= Pad
      const uint32_t Byte = Plain[static_cast<uint32_t>(Fragment) - 1 - I];
      Good &= ~(InPad & ~MaskEqual(Byte, Pad));
    }
  }
  // With a bad pad the record is treated as having no padding, so DataLength stays inside the
  // buffer and the MAC is still computed over real bytes. The record is refused afterwards because
  // Good is 0.
  const uint32_t DataLength = Select(Good, MaxData - Pad, MaxData);
  // The MAC sits just before the padding; gather it without an address that depends on Pad.
  std::fill(FRemoteMac.begin(), FRemoteMac.end(), 0);
  // The MAC can start at most 255 bytes before MaxData. The loop reads each possible start and
  // keeps just the bytes where Start equals DataLength, so the memory accesses are the same for
  // each pad value.
  const uint32_t WindowStart = MaxData > 255 ? MaxData - 255 : 0;
  for (uint32_t Start = WindowStart; Start <= MaxData; ++Start) {
    const uint8_t Hit = static_cast<uint8_t>(MaskEqual(Start, DataLength));
    for (Integer J = 0; J < MacSize; ++J) {
      FRemoteMac[static_cast<size_t>(J)] |= static_cast<uint8_t>(Plain[Start + static_cast<uint32_t>(J)] & Hit);
    }
  }
  // Rewrites the header in the receive buffer with the data length for the MAC. The wire length
  // was read from it beforehand, and ProcessRecords later uses that to step to the next record.
  Message.InitHeader(static_cast<Integer>(DataLength));
  ComputeMac(*FRemoteHasher, FInputSequenceNumber, Message.Fragment.data() + Message.ReadOffset, Plain,
             static_cast<Integer>(DataLength));
  const bool MacGood = ConstantTimeEquals(FRemoteHasher->Hash(), FRemoteMac);
  // Hash as many bytes again as the padding hid, so the work done does not tell the pad.
  const uint32_t Hidden = MaxData - DataLength;
  FRemoteHasher->TransformBlock(Plain, 0, Hidden);
  FRemoteHasher->Initialize();
  // A single & evaluates both sides; && would skip the second test after a bad MAC and so make the
  // path depend on the cause.
  if (!(MacGood & (Good != 0))) {
    FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seCorruptMessage);
  }
  Message.DataOffset = static_cast<Integer>(Plain - Message.Fragment.data());
  Message.DataLength = static_cast<Integer>(DataLength);
}

// Opens the record at ReadOffset in place and sets DataOffset, DataLength and, in TLS 1.3, the
// real content type. Type, version and MessageLength must be filled in from the header first, and
// the whole record must be in the buffer.
void TRecordLayer::DecryptRecord(TRecordMessage &Message) {
  uint8_t *Header = Message.Fragment.data() + Message.ReadOffset;
  uint8_t *Body = Header + kRecordHeader;
  const Integer Length = Message.MessageLength;
  Message.Decompressed = false;
  // The same condition as UsesPlaintext, for the receiving direction. It returns before the
  // sequence number is raised, as the peer does not count such records either.
  if (!FDecryptor || (Message.ContentType == CT::ctChangeCipherSpec && IsTls13() && IsNegotiating())) {
    Message.DataOffset = static_cast<Integer>(Body - Message.Fragment.data());
    Message.DataLength = Length;
    return;
  }
  TSymmetricAlgorithm &C = *FDecryptor;
  const Integer MacSize = static_cast<Integer>(FRemoteMac.size());
  // An empty record under a stream cipher is just its MAC.
  if (FRemoteHasher && Length < MacSize) {
    FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seInvalidMessageLength);
  }
  if (C.Mode() == TCipherMode::cmCBC) {
    DecryptCbc(Message, Body, Length);
  } else if (C.Mode() == TCipherMode::cmGCM) {
    uint8_t Nonce[12];
    std::memcpy(Nonce, FRemoteIV.data(), 12);
    Integer Explicit = 0;
    const bool ExplicitNonce = IsAesGcm(C) && !IsTls13();
    // Guards CipherLength below from going negative. With a 16-byte tag the shortest body is 24
    // bytes with an explicit nonce and 16 without.
    if (Length < kAeadTagSize + (ExplicitNonce ? 8 : 0)) {
      FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seInvalidMessageLength);
    }
    if (ExplicitNonce) {
      std::memcpy(Nonce + 4, Body, 8);
      Explicit = 8;
    } else {
      uint8_t Seq[8];
      PutU64(Seq, static_cast<uint64_t>(FInputSequenceNumber));
      for (int I = 0; I < 8; ++I) {
        Nonce[4 + I] ^= Seq[I];
      }
    }
    uint8_t *Cipher = Body + Explicit;
    // The plaintext length, which is also what the additional data holds before TLS 1.3: a body of
    // 40 bytes with an explicit nonce and a 16-byte tag leaves 40 - 8 - 16 = 16.
    const Integer CipherLength = Length - Explicit - kAeadTagSize;
    uint8_t *AAD = FRemoteAAD.data();
    if (IsTls13()) {
      std::memcpy(AAD, Header, kRecordHeader);
    } else {
      PutU64(AAD, static_cast<uint64_t>(FInputSequenceNumber));
      AAD[8] = Header[0];
      AAD[9] = Header[1];
      AAD[10] = Header[2];
      PutU16(AAD + 11, CipherLength);
    }
    C.SetIV(Nonce, 0, 12);
    C.FAAD = FRemoteAAD;
    // The tag lies directly behind the ciphertext. It is handed over before decoding, so that a
    // mismatch can surface as an exception from DecodeBuffer.
    C.SetReceivedTag(Cipher, static_cast<size_t>(CipherLength), kAeadTagSize);
    try {
      C.DecodeBuffer(Cipher, 0, static_cast<size_t>(CipherLength), Cipher, 0);
    } catch (const ENvError &) {
      throw;
    } catch (const Exception &) {
      // A forged or damaged record: tell the peer, as RFC 5246 6.2.3.3 and RFC 8446 5.2 ask.
      FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seCorruptMessage);
    }
    Integer DataLength = CipherLength;
    if (IsTls13()) {
      // RFC 8446 section 5.4: zero padding, then the real content type.
      while (DataLength > 0 && Cipher[DataLength - 1] == 0) {
        --DataLength;
      }
      if (DataLength == 0) {
        FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seCorruptMessage);
      }
      // The last non-zero byte is the real type: the bytes "h", "i", 23, 0, 0 give application
      // data of length 2. The outer type was application_data in clear and says nothing about the
      // content.
      const CT Inner = TNvLayersHelper::FindContentType(Cipher[DataLength - 1]);
      if (Inner == CT::ctChangeCipherSpec) {
        FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seCorruptMessage);
      }
      Message.ContentType = Inner;
      --DataLength;
    }
    Message.DataOffset = static_cast<Integer>(Cipher - Message.Fragment.data());
    Message.DataLength = DataLength;
  } else {
    // Stream cipher: data then MAC.
    C.DecodeBuffer(Body, 0, static_cast<size_t>(Length), Body, 0);
    const Integer DataLength = Length - MacSize;
    std::memcpy(FRemoteMac.data(), Body + DataLength, static_cast<size_t>(MacSize));
    Message.DataOffset = static_cast<Integer>(Body - Message.Fragment.data());
    Message.DataLength = DataLength;
    if (FRemoteHasher) {
      Message.InitHeader(DataLength);
      ComputeMac(*FRemoteHasher, FInputSequenceNumber, Header, Body, DataLength);
      if (!ConstantTimeEquals(FRemoteHasher->Hash(), FRemoteMac)) {
        FHandshakeLayer->SendAlert(AD::adBadRecordMac, E::seCorruptMessage);
      }
    }
  }
  if (FRemoteCompressor && Message.DataLength > 0) {
    Decompress(Message);
  }
  // Reached only by a record that passed its checks, after the nonce, additional data and MAC have
  // used the old value.
  ++FInputSequenceNumber;
}

// Inflates the record into a buffer of its own and points DataOffset and DataLength there.
// Produced is both the write position and the running total, so each pass gets just the room that
// is left.
void TRecordLayer::Decompress(TRecordMessage &Message) {
  // Room for one byte more than a record may hold (RFC 5246 section 6.2.2): a full buffer
  // means the record inflates too far, and nothing the inflater still holds is lost unseen.
  const Integer Capacity = FMaxRecordLength + 1;
  Message.Uncompress.assign(static_cast<size_t>(Capacity), 0);
  Integer InOffset = Message.DataOffset;
  Integer InCount = Message.DataLength;
  Integer Produced = 0;
  try {
    for (;;) {
      Integer OutCount = Capacity - Produced;
      const bool Done = FRemoteCompressor->Decompress(Message.Fragment.data(), InOffset, InCount,
                                                      Message.Uncompress.data(), Produced, OutCount);
      Produced += OutCount;
      if (Produced >= Capacity) {
        FHandshakeLayer->SendAlert(AD::adRecordOverflow, E::seInvalidMessageLength);
      }
      if (Done) {
        break;
      }
    }
  } catch (const ENvZLibError &) {
    FHandshakeLayer->SendAlert(AD::adDecompressionFailure, E::seCorruptMessage);
  }
  Message.Decompressed = true;
  Message.DataOffset = 0;
  Message.DataLength = Produced;
}

// Handles the complete records in Message and stops at a partial one, reporting in MissingCount
// how many bytes it lacks, or at a close. The status is that of the last record handled, or
// kRecordsIncomplete if there was none. The caller must keep other threads from using Message
// meanwhile.
Integer TRecordLayer::ProcessRecords(TRecordMessage &Message, TReceiveBuffer &DecryptedBuffer, Integer &MissingCount) {
  Integer Status = kRecordsIncomplete;
  MissingCount = 0;
  for (;;) {
    if (Message.Unread() == 0) {
      MissingCount = 0;
      break;
    }
    const Integer Missing = GetMissingCount(Message);
    if (Missing > 0) {
      MissingCount = Missing;
      break;
    }
    const uint8_t *H = Message.Fragment.data() + Message.ReadOffset;
    Message.ContentType = TNvLayersHelper::FindContentType(H[0]);
    Message.Version = {H[1], H[2]};
    Message.MessageLength = (H[3] << 8) | H[4];
    // In TLS 1.3 this replaces the content type with the inner one, so the switch has to come
    // after it.
    DecryptRecord(Message);
    if (Message.DataLength > FMaxRecordLength) {
      FHandshakeLayer->SendAlert(AD::adRecordOverflow, E::seInvalidMessageLength);
    }
    switch (Message.ContentType) {
      case CT::ctApplicationData:
        // Application data in the middle of a handshake is refused, so nothing reaches the reader
        // under keys that are not yet agreed.
        if (IsNegotiating()) {
          FHandshakeLayer->SendAlert(AD::adUnexpectedMessage, E::seErrorHandshakeProcedure);
        }
        DecryptedBuffer.Write(Message.Data(), 0, Message.DataLength);
        Status = kRecordsHandled;
        break;
      case CT::ctChangeCipherSpec:
        Status = FHandshakeLayer->ProcessChangeCipherSpec(Message.Data(), Message.DataLength);
        break;
      case CT::ctHandshake:
        Status = FHandshakeLayer->ProcessHandshakeRecord(Message.Data(), Message.DataLength);
        break;
      case CT::ctAlert:
        Status = FHandshakeLayer->ProcessAlert(Message.Data(), Message.DataLength);
        break;
      case CT::ctHeartBeat:
      case CT::ctUnknown:
        FHandshakeLayer->SendAlert(AD::adUnexpectedMessage, E::seUnknownMessageType);
    }
    // Moves on by the wire length, not by the shorter DataLength, and only after the handler is
    // done with the bytes.
    Message.ReadOffset += kRecordHeader + Message.MessageLength;
    // What follows a close stays unread in Message, which lets the callers find it and raise
    // seDataSentAfterShutdown.
    if (Status == kRecordsClosed) {
      break;
    }
  }
  Message.ReduceBuffer();
  const bool MayRenegotiate =
      FOptions.Entity == TNvSSLConnectionEnd::ceServer || FOptions.UseClientInitiatedRenegotiation;
  // Once a renegotiation has started the peer gets 20 more records beyond the limit, for those
  // already on their way; after that the connection is ended with an alert.
  if (FHandshakeLayer->IsRenegotiationStarted() && FInputSequenceNumber > kRenegotiateAfter + 20) {
    FHandshakeLayer->SendAlert(AD::adUnexpectedMessage, E::seErrorHandshakeProcedure);
  } else if (FInputSequenceNumber > kRenegotiateAfter && MayRenegotiate) {
    FHandshakeLayer->RequestRenegotiation();
  }
  return Status;
}

// ---- TSecureController ------------------------------------------------------------------

TSecureController::TSecureController(TNvSecurityOptions &Options, const THandshakeLayerClass &HandshakeLayerClass)
    : FOptions(Options), FReceiveMessage(std::make_unique<TRecordMessage>()),
      FRecordLayer(std::make_unique<TRecordLayer>(Options, HandshakeLayerClass)),
      FDecryptedBuffer(std::make_unique<TReceiveBuffer>(16384)) {
  RegisterAlertErrorCopy();
}

// Close runs OnClose if the controller has not ended yet; with DisableCloseOnDestroy set that is
// left out, and the owner must have closed it if it wants the notification.
TSecureController::~TSecureController() {
  if (!FOptions.DisableCloseOnDestroy) {
    try {
      Close();
    } catch (...) {
      // Nothing can be reported from a destructor.
    }
  }
}

TNvSSLSessionInfo &TSecureController::SessionInfo() const { return FRecordLayer->HandshakeLayer().SessionInfo(); }

bool TSecureController::IsDisposed() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  return FIsDisposed;
}

// Checks the settings first, so that a wrong one is reported before a byte is sent. A server with
// AsyncStartTLS returns without negotiating; its handshake then advances as received bytes are
// processed.
void TSecureController::StartTLS() {
  if (!OnSendDataToRemote || !OnReceiveDataFromRemote) {
    throw ENvError(E::seInvalidInputArgs);
  }
  if (FOptions.Protocols.Empty()) {
    throw ENvError(E::seNormalConnectionIsNotSupported);
  }
  if (FOptions.CipherAlgorithms.empty()) {
    throw ENvError(E::seInvalidCipherAlgorithm);
  }
  const bool Server = FOptions.Entity == TNvSSLConnectionEnd::ceServer;
  if (Server && !FOptions.OnCertificateRequest) {
    throw ENvError(E::seServerCertificateNotSpecified);
  }
  if (!Server || !FOptions.AsyncStartTLS) {
    Negotiate();
  }
}

// Runs a fresh handshake on the same controller. The callbacks, the receive message and the buffer
// of decrypted data are kept.
void TSecureController::ReStart() {
  FRecordLayer->Reinitialize();
  StartTLS();
}

// Drives the handshake on the calling thread. The client speaks first; then each round receives
// some bytes, lets the handshake layer answer and flushes the answer, since the peer waits for it
// before it sends more.
void TSecureController::Negotiate() {
  if (FOptions.Entity == TNvSSLConnectionEnd::ceClient) {
    FRecordLayer->CreateClientHelloControlBytes();
    FlushToRemote();
  }
  while (FRecordLayer->IsNegotiating()) {
    if (IsDisposed()) {
      RaiseLastException();
      throw ENvError(E::seConnectionClosed);
    }
    ReceiveFromRemote(0);
    ProcessReceivedAndFlush();
  }
}

// A Count of 0 means "something to work on": bytes already held are enough, otherwise one receive
// of up to kReceiveChunk bytes. A positive Count is read in full, over several receives if need
// be. An end of the transport raises seConnectionClosed in both cases.
void TSecureController::ReceiveFromRemote(Integer Count) {
  TRecordMessage &M = *FReceiveMessage;
  if (Count <= 0) {
    if (M.Unread() > 0) {
      return;
    }
    if (IsDisposed()) {
      throw ENvError(E::seConnectionClosed);
    }
    M.CheckAndRealloc(kReceiveChunk);
    const Integer Got = OnReceiveDataFromRemote(M.Fragment.data(), M.WriteOffset, kReceiveChunk);
    if (Got <= 0) {
      throw ENvError(E::seConnectionClosed);
    }
    M.WriteOffset += std::min(Got, kReceiveChunk);
    return;
  }
  M.CheckAndRealloc(Count);
  Integer Left = Count;
  while (Left > 0) {
    if (IsDisposed()) {
      throw ENvError(E::seConnectionClosed);
    }
    const Integer Got = OnReceiveDataFromRemote(M.Fragment.data(), M.WriteOffset, Left);
    if (Got <= 0) {
      throw ENvError(E::seConnectionClosed);
    }
    const Integer Taken = std::min(Got, Left);
    M.WriteOffset += Taken;
    Left -= Taken;
  }
}

// Blocks until no partial record is left. For a record of 200 bytes of which 3 header bytes are
// here, it receives 2, learns the length, receives 200 and then decrypts.
Integer TSecureController::ProcessReceived() {
  Integer Missing = 0;
  Integer Status = FRecordLayer->ProcessRecords(*FReceiveMessage, *FDecryptedBuffer, Missing);
  while (Missing > 0) {
    ReceiveFromRemote(Missing);
    Status = FRecordLayer->ProcessRecords(*FReceiveMessage, *FDecryptedBuffer, Missing);
  }
  return Status;
}

Integer TSecureController::ProcessReceivedAndFlush() { return ProcessReceivedThenFlush(true); }

Integer TSecureController::ProcessReceivedAndHandOff() { return ProcessReceivedThenFlush(false); }

// Wait true blocks until this thread can flush; false leaves the records to the thread that is
// flushing now, so a receiver is not held up by a blocked send.
Integer TSecureController::ProcessReceivedThenFlush(bool Wait) {
  Integer Status;
  try {
    Status = ProcessReceived();
  } catch (...) {
    // An alert written on the way out must still reach the peer.
    if (!IsDisposed()) {
      FlushToRemote(Wait);
    }
    throw;
  }
  if (!IsDisposed()) {
    FlushToRemote(Wait);
  }
  return Status;
}

// Takes the writer lock, so the caller must not hold the reader lock: elsewhere the writer lock is
// taken first, and the reverse order could deadlock.
bool TSecureController::Negotiating() {
  std::lock_guard<std::recursive_mutex> Guard(FRecordLayer->WriterLock());
  return FRecordLayer->IsNegotiating();
}

// Drains the pipe to the transport; the reader lock keeps records in order when several threads
// flush. A failed send is not thrown but passed to Dispose, so callers that must report it call
// RaiseLastException afterwards.
void TSecureController::FlushToRemote(bool Wait) {
  // Set before the lock is tried: whoever holds it clears the flag and then drains, so a
  // record stored before the flag was set always goes out.
  FFlushPending = true;
  std::exception_ptr Failure;
  for (;;) {
    std::unique_lock<std::recursive_mutex> Guard(FRecordLayer->ReaderLock(), std::defer_lock);
    if (Wait) {
      Guard.lock();
    } else if (!Guard.try_lock()) {
      return;
    }
    FFlushPending = false;
    TNvPipeReader &Reader = FRecordLayer->Pipe().Reader();
    TNvReadResult Result;
    while (!Failure && Reader.TryRead(Result)) {
      if (!Result.Buffer) {
        Reader.AdvanceTo(TNvSequencePosition());
        break;
      }
      try {
        TNvSequencePosition Pos = Result.Buffer->StartPos();
        TNvMemoryRef Piece;
        while (Result.Buffer->TryGet(Pos, Piece)) {
          if (Piece.Length > 0) {
            OnSendDataToRemote(Piece.Data(), 0, Piece.Length);
          }
          if (Pos.IsEmpty()) {
            break;
          }
        }
      } catch (...) {
        Failure = std::current_exception();
      }
      // Marks the block as consumed after a failed send too; the connection ends then, and sending
      // part of a record twice would garble the stream.
      Reader.AdvanceTo(Result.Buffer->EndPos());
    }
    Guard.unlock();
    if (Failure) {
      if (Wait && (FOptions.AsyncReadMode || FReaderPulls) && !Negotiating()) {
        // A peer that closed may have said why first (a TLS 1.3 server judges the client's
        // certificate after the handshake): its alert, read within a moment, ends the
        // connection in place of the failed write, as libpq reads on after a failed write.
        if (FOptions.AsyncReadMode) {
          FDecryptedBuffer->WaitForData(1, kPeerAlertWaitMs);
        } else {
          ReadPeerAlert(kPeerAlertWaitMs);
        }
      }
      // Disposed outside the lock: Dispose takes the writer lock, which is taken before the
      // reader lock elsewhere.
      Dispose(Failure);
      return;
    }
    // Covers a thread that set the flag and failed try_lock while this one was finishing its
    // drain: its record would otherwise stay in the pipe. The next round need not wait, since a
    // thread that has the lock by then drains for both.
    if (!FFlushPending) {
      return;
    }
    // Records stored meanwhile by a thread that found the lock taken.
    Wait = false;
  }
}

// Stores the data as records and sends them, after waiting for a running handshake to end. The
// loop looks again after each wait, because another handshake may have started in between.
Integer TSecureController::WriteData(const uint8_t *Data, Integer Offset, Integer Count) {
  RaiseLastException();
  if (IsDisposed()) {
    throw ENvError(E::seConnectionClosed);
  }
  const Cardinal Wait = FOptions.Timeout > 0 ? static_cast<Cardinal>(FOptions.Timeout) : 0;
  for (;;) {
    {
      // Checked and stored under one hold of the writer lock: a handshake the receive thread
      // starts meanwhile (renegotiation) cannot get application data behind its first flight.
      std::lock_guard<std::recursive_mutex> Guard(FRecordLayer->WriterLock());
      if (!FRecordLayer->IsNegotiating()) {
        FRecordLayer->EncryptAndStore(Data + Offset, Count, TNvContentType::ctApplicationData);
        break;
      }
    }
    if (FReaderPulls && !FOptions.AsyncReadMode && !PullingHere()) {
      // No receive thread moves the handshake on: the writer takes the peer's records.
      if (!PullWhileNegotiating(Wait) || IsDisposed()) {
        RaiseLastException();
        throw ENvError(E::seTimeoutSession);
      }
      continue;
    }
    if (FRecordLayer->WaitNegotiating().WaitFor(Wait) != TWaitResult::wrSignaled || IsDisposed()) {
      throw ENvError(E::seTimeoutSession);
    }
  }
  FlushToRemote();
  // FlushToRemote keeps a send error in the controller, so without this call a failed write would
  // return Count as if it had worked.
  RaiseLastException();
  return Count;
}

// Three ways to get data: the caller pulls and decrypts with a time limit, it waits for the
// receive thread, or, with neither set, it blocks here record by record. In each case data already
// decrypted is handed out first.
Integer TSecureController::ReadData(uint8_t *Data, Integer Offset, Integer Count) {
  if (FReaderPulls && !FOptions.AsyncReadMode) {
    RaiseLastException();
    if (FDecryptedBuffer->DataLength() == 0) {
      const Integer Limit = FOptions.Timeout;
      // PullForData takes a negative number as no limit, so both 0 and kNoTimeLimit are turned
      // into -1.
      PullForData(Limit > 0 && Limit < kNoTimeLimit ? Limit : -1);
    }
    const Integer Got = FDecryptedBuffer->Read(Data, Offset, Count);
    RaiseLastException();
    return Got;
  }
  if (FOptions.AsyncReadMode) {
    RaiseLastException();
    FDecryptedBuffer->WaitForData(1, FOptions.Timeout > 0 ? static_cast<Cardinal>(FOptions.Timeout) : 0);
    const Integer Got = FDecryptedBuffer->Read(Data, Offset, Count);
    RaiseLastException();
    return Got;
  }
  Integer Got = FDecryptedBuffer->Read(Data, Offset, Count);
  while (Got == 0) {
    if (IsDisposed()) {
      return 0;
    }
    // Asks for a header first; ProcessReceived then fetches just the body, so this way of reading
    // takes nothing from the transport beyond the current record.
    ReceiveFromRemote(kRecordHeader);
    const Integer Status = ProcessReceivedAndFlush();
    Got = FDecryptedBuffer->Read(Data, Offset, Count);
    if (Status == kRecordsClosed) {
      Dispose(nullptr);
      return Got;
    }
  }
  return Got;
}

bool TSecureController::WaitForData(Integer DataLen, Cardinal MillisecondsTimeout) {
  return FDecryptedBuffer->WaitForData(DataLen, MillisecondsTimeout);
}

// Returns true when there is data or the connection has ended, so that the next read answers at
// once, and false when the time is up. A negative time means no limit.
bool TSecureController::PullForData(Integer MillisecondsTimeout) {
  using Clock = std::chrono::steady_clock;
  const bool Limited = MillisecondsTimeout >= 0;
  const Clock::time_point Until = Clock::now() + std::chrono::milliseconds(Limited ? MillisecondsTimeout : 0);
  for (;;) {
    if (Available() > 0 || IsDisposed() || FPeerClosed) {
      return true;
    }
    if (PullingHere()) {
      // Raised from inside a pull (a notification that reads): only what is decrypted.
      return false;
    }
    // Read before the wait and compared again under the pull lock. If another thread has pulled
    // meanwhile, the bytes that ended the wait may be gone, and a receive here could block past
    // the time limit.
    const uint64_t Seen = FPulls.load();
    if (!Limited) {
      PullOnce(Seen);
      continue;
    }
    // The wait comes first, so the receive below never blocks past the time given; a
    // time of 0 still takes what has already arrived.
    const Int64 Left =
        std::max<Int64>(0, std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count());
    bool Ready = false;
    try {
      Ready = !OnWaitForDataFromRemote || OnWaitForDataFromRemote(static_cast<Integer>(Left));
    } catch (...) {
      // A transport that can no longer wait has failed.
      Dispose(std::current_exception());
      return true;
    }
    if (!Ready) {
      // Another reader may have decrypted data during the wait, so the state is looked at once
      // more before reporting a time-out.
      return Available() > 0 || IsDisposed();
    }
    PullOnce(Seen);
    if (Left == 0) {
      return Available() > 0 || IsDisposed() || FPeerClosed;
    }
  }
}

// One receive at most, then the complete records in the buffer are processed. A partial record
// stays in FReceiveMessage for the next pull, which keeps the time limit with the caller. Errors
// are not thrown but end the controller.
void TSecureController::PullOnce(uint64_t Seen) {
  std::lock_guard<std::mutex> Guard(FPullLock);
  if (IsDisposed() || FPeerClosed || FPulls.load() != Seen) {
    return;
  }
  ++FPulls;
  // Records the pulling thread for as long as FPullLock is held, on each way out. PullingHere lets
  // a handler that reads or writes from inside the pull turn back instead of locking the
  // non-recursive mutex twice.
  struct TInside {
    std::atomic<std::thread::id> &Owner;
    explicit TInside(std::atomic<std::thread::id> &O) : Owner(O) { Owner = std::this_thread::get_id(); }
    ~TInside() { Owner = std::thread::id(); }
  } Inside(FPullingThread);
  try {
    TRecordMessage &M = *FReceiveMessage;
    // A complete record already held, such as one that came with the handshake's last flight, is
    // processed without a receive, which might block although there is data.
    if (M.Unread() == 0 || FRecordLayer->GetMissingCount(M) > 0) {
      // Whatever the transport has, up to a window: several records cost one receive.
      M.CheckAndRealloc(kReceiveChunk);
      const Integer Got = OnReceiveDataFromRemote(M.Fragment.data(), M.WriteOffset, kReceiveChunk);
      if (Got <= 0) {
        // The peer closed, between records or in the middle of one: the end of the data.
        Dispose(nullptr);
        return;
      }
      M.WriteOffset += std::min(Got, kReceiveChunk);
    }
    Integer Missing = 0;
    const Integer Status = FRecordLayer->ProcessRecords(M, *FDecryptedBuffer, Missing);
    if (!IsDisposed()) {
      // Handed to a flush that runs on another thread, so a blocked write cannot hold up
      // the reader.
      FlushToRemote(false);
    }
    if (Status == kRecordsClosed) {
      // Nothing may follow the peer's close_notify.
      if (M.Unread() > 0) {
        throw ENvError(E::seDataSentAfterShutdown);
      }
      if (Options().DisableCloseSocketOnShutdownAlert) {
        // Ends reading without disposing the controller, so writes remain possible after the
        // peer's close_notify.
        FPeerClosed = true;
      } else {
        Dispose(nullptr);
      }
    }
  } catch (const SocketException &E) {
    // A reset is the peer going away, as a close is: the end of the data.
    Dispose(E.ErrorCode() == ECONNRESET ? nullptr : std::current_exception());
  } catch (...) {
    // An alert written on the way out must still reach the peer; the error ends the
    // connection and the next read or write reports it.
    if (!IsDisposed()) {
      FlushToRemote(false);
    }
    Dispose(std::current_exception());
  }
}

// Returns true once the handshake is over, false when the time ran out or the connection ended.
// PullOnce keeps errors in the controller, so WriteData raises the stored one before it falls back
// to a time-out error.
bool TSecureController::PullWhileNegotiating(Cardinal MillisecondsTimeout) {
  using Clock = std::chrono::steady_clock;
  const bool Limited = MillisecondsTimeout < static_cast<Cardinal>(kNoTimeLimit);
  const Clock::time_point Until = Clock::now() + std::chrono::milliseconds(Limited ? MillisecondsTimeout : 0);
  while (Negotiating()) {
    if (IsDisposed() || FPeerClosed) {
      return false;
    }
    // In slices: a reader on another thread may end the handshake while this one waits.
    Integer Slice = kNegotiationSliceMs;
    if (Limited) {
      const Int64 Ms = std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count();
      if (Ms <= 0) {
        return false;
      }
      Slice = static_cast<Integer>(std::min<Int64>(Ms, kNegotiationSliceMs));
    }
    const uint64_t Seen = FPulls.load();
    try {
      if (OnWaitForDataFromRemote && !OnWaitForDataFromRemote(Slice)) {
        continue;
      }
    } catch (...) {
      Dispose(std::current_exception());
      return false;
    }
    PullOnce(Seen);
  }
  return true;
}

// Gives an alert the chance to end the controller through PullOnce. Dispose keeps the first error,
// so the write failure that FlushToRemote reports afterwards then changes nothing; without an
// alert in time, the write failure stands.
void TSecureController::ReadPeerAlert(Cardinal MillisecondsTimeout) {
  if (PullingHere()) {
    return;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Until = Clock::now() + std::chrono::milliseconds(MillisecondsTimeout);
  while (!IsDisposed() && !FPeerClosed) {
    const Int64 Left = std::chrono::ceil<std::chrono::milliseconds>(Until - Clock::now()).count();
    if (Left <= 0) {
      return;
    }
    const uint64_t Seen = FPulls.load();
    try {
      if (OnWaitForDataFromRemote && !OnWaitForDataFromRemote(static_cast<Integer>(Left))) {
        return;
      }
    } catch (...) {
      return;
    }
    PullOnce(Seen);
  }
}

// Starts a renegotiation and returns after sending the first message; the handshake goes on as the
// peer's records are processed. Refused while another handshake runs or after the end.
void TSecureController::QueueRenegotiate() {
  if (IsDisposed() || Negotiating()) {
    throw ENvError(E::seInvalidOperation);
  }
  FRecordLayer->CreateRenegotiateControlBytes();
  FlushToRemote();
  RaiseLastException();
}

// Sends close_notify but does not end the controller, so the peer's remaining data can still be
// read. On a controller that has already ended without an error to raise it does nothing.
void TSecureController::Shutdown() {
  RaiseLastException();
  if (IsDisposed()) {
    return;
  }
  if (Negotiating()) {
    throw ENvError(E::seInvalidOperation);
  }
  FRecordLayer->CreateShutdownControlBytes();
  FlushToRemote();
}

// Ends the controller once: the first caller's error is kept, null meaning a normal close, and
// later calls return at once. The steps are ordered: flag and error first, then the handler, then
// the release of those who wait.
void TSecureController::Dispose(const std::exception_ptr &E) {
  TNvNotifyEvent Handler;
  {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    if (FIsDisposed) {
      return;
    }
    FIsDisposed = true;
    FLastException = E ? RecreateException(E) : nullptr;
    // Copied under the lock: Close may clear it on another thread while this one runs it.
    Handler = OnClose;
  }
  // Runs without FLock, so the handler may wait for another thread that is asking IsDisposed or
  // GetLastException.
  if (Handler) {
    try {
      Handler();
    } catch (...) {
      // A failing close handler does not stop the controller from ending.
    }
  }
  {
    // Ends the handshake state, so loops that run while negotiating stop; a writer in WriteData
    // finds the controller disposed when it looks again.
    std::lock_guard<std::recursive_mutex> Guard(FRecordLayer->WriterLock());
    FRecordLayer->SetIsNegotiating(false);
  }
  // Comes last, so a reader that finds the buffer closed also finds the disposed flag and the
  // error already set.
  FDecryptedBuffer->CloseBuffer();
}

void TSecureController::Close() {
  // Dispose fires OnClose for the first end, whatever caused it; Close must not fire it again.
  Dispose(nullptr);
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  OnClose = nullptr;
}

// Leaves the error in place, unlike RaiseLastException, so asking does not take it away from the
// next read or write.
std::exception_ptr TSecureController::GetLastException() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  return FLastException;
}

// Takes the error out before throwing it, so it is raised once; later calls find just the disposed
// state. The throw happens after FLock is released.
void TSecureController::RaiseLastException() {
  std::exception_ptr E;
  {
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    E = FLastException;
    FLastException = nullptr;
  }
  if (E) {
    std::rethrow_exception(E);
  }
}

}  // namespace qn
