// The TLS 1.3 key schedule (RFC 8446 section 7): HKDF (RFC 5869) with the TLS labels, the
// early, handshake, application and resumption stages, traffic keys, Finished values,
// resumption PSKs and binders, key updates, and the handshake transcript with the
// HelloRetryRequest substitution (RFC 8446 section 4.4.1).
#pragma once

#include <memory>
#include <string_view>

#include "asn1/X509Extensions.h"
#include "crypto/HMAC.h"
#include "tls/NvSSLTypes.h"

namespace qn {

// THMACDeriveKeyBytes: the HKDF-Expand stream T(1) | T(2) | ... of RFC 5869 section 2.3;
// GetBytes hands it out in pieces, each call continuing where the last one stopped.
class THMACDeriveKeyBytes {
 public:
  // A null hash class or an empty secret raises ENvError(seInvalidInputArgs).
  THMACDeriveKeyBytes(THashAlgorithmClass HashClass, const TBytes &Secret, const TBytes &Info);
  ~THMACDeriveKeyBytes();
  THMACDeriveKeyBytes(const THMACDeriveKeyBytes &) = delete;
  THMACDeriveKeyBytes &operator=(const THMACDeriveKeyBytes &) = delete;

  void Reset();
  // GetBytes: a negative count raises ENvError(seInvalidInputArgs); more than 255 blocks in
  // all raises it too, as RFC 5869 allows no more.
  TBytes GetBytes(Integer Count);

 private:
  void NextBlock();
  std::unique_ptr<THMAC> FHMAC;
  TBytes FInfo;  // the info bytes and the counter byte
  TBytes FTi;
  TBytes FNextBytes;
  Integer FReadCount = 0;
};

struct TTls13TrafficKeys {
  TBytes Key;
  TBytes IV;
  ~TTls13TrafficKeys();
};

// TTls13KeySchedule: the secrets of one TLS 1.3 negotiation under the suite's hash. The
// stages run in order: early, handshake, application, resumption; each reads the running
// secret the previous one left. Secrets no longer needed are overwritten with zeros.
class TTls13KeySchedule {
 public:
  // Hash: haSHA384 for the SHA-384 suites, otherwise SHA-256.
  explicit TTls13KeySchedule(TNvHashAlgorithm Hash = TNvHashAlgorithm::haSHA256);
  ~TTls13KeySchedule();
  TTls13KeySchedule(const TTls13KeySchedule &) = delete;
  TTls13KeySchedule &operator=(const TTls13KeySchedule &) = delete;

  THashAlgorithmClass HashClass() const { return FHashClass; }
  Integer HashLength() const;
  TBytes Hash(const uint8_t *Data, size_t Count) const;
  TBytes Hash(const TBytes &Data) const { return Hash(Data.data(), Data.size()); }
  const TBytes &EmptyHash() const { return FEmptyHash; }

  TBytes HkdfExtract(const TBytes &Salt, const TBytes &IKM) const;
  TBytes HkdfExpand(const TBytes &PRK, const TBytes &Info, Integer Length) const;
  // HkdfExpandLabel: a label or context too long for its length byte raises
  // ENvError(seInvalidInputArgs).
  TBytes HkdfExpandLabel(const TBytes &Secret, std::string_view Label, const TBytes &Context, Integer Length) const;
  TBytes DeriveSecret(const TBytes &Secret, std::string_view Label, const TBytes &TranscriptHash) const;

  // MakeEarlySecret: an empty PSK stands for H zero bytes; only a real one makes the binder
  // keys.
  void MakeEarlySecret(const TBytes &PreSharedKey);
  void MakeHandshakeTrafficSecret(const TBytes &SharedSecret, const TBytes &TranscriptHash);
  void MakeApplicationTrafficSecret(const TBytes &TranscriptHash);
  void MakeResumptionMasterSecret(const TBytes &TranscriptHash);
  void UpdateClientApplicationTrafficSecret();
  void UpdateServerApplicationTrafficSecret();

  // TrafficKeys: the record key and IV (RFC 8446 section 7.3) of a traffic secret.
  TTls13TrafficKeys TrafficKeys(const TBytes &TrafficSecret, Integer KeyLength) const;
  // FinishedVerifyData: HMAC(finished key of BaseKey, TranscriptHash).
  TBytes FinishedVerifyData(const TBytes &BaseKey, const TBytes &TranscriptHash) const;
  // ResumptionPsk: the PSK of one ticket (RFC 8446 section 4.6.1).
  TBytes ResumptionPsk(const TBytes &ResumptionMasterSecret, const TBytes &TicketNonce) const;
  // ComputeBinder: runs the early stage with the ticket's PSK and returns the binder over
  // the truncated ClientHello (RFC 8446 section 4.2.11.2), after Transcript, the messages
  // before it (after a HelloRetryRequest: the first hello's message_hash and the retry).
  TBytes ComputeBinder(const uint8_t *TruncatedHello, size_t Count, const TBytes &ResumptionMasterSecret,
                       const TBytes &TicketNonce, const TBytes &Transcript = {});
  // WriteBinder: the ClientHello (with its handshake header) ends in its pre-shared-key
  // extension with one binder of H placeholder bytes; the binder replaces them.
  void WriteBinder(TBytes &ClientHello, const TBytes &ResumptionMasterSecret, const TBytes &TicketNonce,
                   const TBytes &Transcript = {});
  // BinderMatches: the received binder of identity Index (of Count, all H bytes long) is right
  // for this ClientHello; compared in constant time.
  bool BinderMatches(const TBytes &ClientHello, Integer IdentityCount, const TBytes &ReceivedBinder,
                     const TBytes &ResumptionMasterSecret, const TBytes &TicketNonce);

  const TBytes &EarlySecret() const { return FEarlySecret; }
  const TBytes &ResBinderKey() const { return FResBinderKey; }
  const TBytes &FinishedBinderKey() const { return FFinishedBinderKey; }
  const TBytes &DerivedSecret() const { return FDerivedSecret; }
  const TBytes &HandshakeSecret() const { return FHandshakeSecret; }
  const TBytes &ClientHandshakeTrafficSecret() const { return FClientHandshakeTrafficSecret; }
  const TBytes &ServerHandshakeTrafficSecret() const { return FServerHandshakeTrafficSecret; }
  const TBytes &MasterSecret() const { return FMasterSecret; }
  const TBytes &ClientApplicationTrafficSecret() const { return FClientApplicationTrafficSecret; }
  const TBytes &ServerApplicationTrafficSecret() const { return FServerApplicationTrafficSecret; }
  const TBytes &ResumptionMasterSecret() const { return FResumptionMasterSecret; }
  // Client/ServerTrafficSecret: the secret the current keys of each direction come from.
  const TBytes &ClientTrafficSecret() const { return FClientTrafficSecret; }
  const TBytes &ServerTrafficSecret() const { return FServerTrafficSecret; }
  // ClearHandshakeTrafficSecrets: once both Finished messages are done.
  void ClearHandshakeTrafficSecrets();

  // KeepIntermediates: keep the early and handshake secrets readable (for checking the
  // schedule against published traces); off, they are wiped at once.
  bool KeepIntermediates = false;

 private:
  THashAlgorithmClass FHashClass;
  TBytes FEmptyHash;
  TBytes FEarlySecret;
  TBytes FResBinderKey;
  TBytes FFinishedBinderKey;
  TBytes FDerivedSecret;
  TBytes FHandshakeSecret;
  TBytes FMasterSecret;
  TBytes FClientHandshakeTrafficSecret;
  TBytes FServerHandshakeTrafficSecret;
  TBytes FClientApplicationTrafficSecret;
  TBytes FServerApplicationTrafficSecret;
  TBytes FClientTrafficSecret;
  TBytes FServerTrafficSecret;
  TBytes FResumptionMasterSecret;
};

// TTls13Transcript: the handshake messages hashed so far (each with its 4-byte header).
class TTls13Transcript {
 public:
  explicit TTls13Transcript(THashAlgorithmClass HashClass);
  void Add(const uint8_t *Message, size_t Count);
  void Add(const TBytes &Message) { Add(Message.data(), Message.size()); }
  // Hash: the transcript hash of every message added so far.
  TBytes Hash() const;
  // ReplaceWithMessageHash: after a HelloRetryRequest, the first ClientHello becomes one
  // message_hash message (type 254) whose body is its hash; call it when the transcript holds
  // exactly ClientHello1.
  void ReplaceWithMessageHash();
  void Clear() { FMessages.clear(); }

 private:
  THashAlgorithmClass FHashClass;
  TBytes FMessages;
};

}  // namespace qn
