// Shared pieces of the TLS tests (hexadecimal data comes from support/Hex.h): a minimal concrete handshake layer and
// protocol service (the real ones are the client and server layers), key installation for
// one suite, the TLS pseudo-random function for key blocks, and pipe draining.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/Hex.h"
#include "tls/HandshakeLayer.h"
#include "tls/RecordLayer.h"

namespace qn::test {

// TTestService: a protocol service of a fixed version that keeps what it is given.
class TTestService final : public THandshakeProtocolService {
 public:
  TTestService(THandshakeLayer &Owner, TNvSSLProtocol Protocol, TNvSSLConnectionEnd Entity)
      : THandshakeProtocolService(Owner, Entity), FProtocol(Protocol) {}
  TTestService(THandshakeProtocolService *Clone, TNvSSLProtocol Protocol, TNvSSLConnectionEnd Entity)
      : THandshakeProtocolService(Clone, Entity), FProtocol(Protocol) {}
  std::unique_ptr<TCipherSuite> InitializeCipherSuite(const TCipherDefinition &, TCipherPart) override;
  void MakeMasterSecret(const TBytes &Premaster, const TBytes &Random, const AnsiString &Label) override {
    SetMasterSecret(Premaster);
    LastRandom = Random;
    LastLabel = Label;
  }
  void WriteFinishedMessage(THandshakeMessage &Message) override { Message.WriteBuf0(TBytes(12, 0xF1)); }
  void VerifyFinishedMessage(const TBytes &, Integer, Integer) override {}
  std::unique_ptr<THashAlgorithm> CreateHMACHash() override;
  TNvSSLProtocol GetProtocol() const override { return FProtocol; }
  TBytes LastRandom;
  AnsiString LastLabel;
  // SuiteMaker: what InitializeCipherSuite returns.
  static std::function<std::unique_ptr<TCipherSuite>()> SuiteMaker;

 private:
  TNvSSLProtocol FProtocol;
};

struct TReceivedMessage {
  TNvHandshakeType Type;
  TBytes Wire;  // header and body
};

// TTestHandshakeLayer: records every message it is handed; StartHandshake sends a small
// ClientHello-shaped message; the handshake ends when EndNegotiation is called.
class TTestHandshakeLayer final : public THandshakeLayer {
 public:
  TTestHandshakeLayer(TRecordLayer &RecordLayer, TNvSecurityOptions &Options);
  void StartHandshake() override;
  void Renegotiate() override { ++Renegotiations; }
  void ProcessHandshakeMessage(THandshakeMessage &Message) override;
  void ReplyToMessage(TNvHandshakeType HandshakeType) override;
  void SetState(TNvHandshakeType State) { FState = State; }
  void SetResumption(bool Value) { FIsSessionResumption = Value; }
  void SetInitialized(bool Value) { FInitialized = Value; }

  std::vector<TReceivedMessage> Received;
  int Renegotiations = 0;
  // OnMessage: called for each received message (after it was recorded).
  std::function<void(TTestHandshakeLayer &, THandshakeMessage &)> OnMessage;
};

// TestLayerClass: makes TTestHandshakeLayer objects.
THandshakeLayerClass TestLayerClass();
TTestHandshakeLayer &TestLayer(TRecordLayer &Layer);

// TDirectionKeys: the key material of one direction.
struct TDirectionKeys {
  TBytes MacKey;
  TBytes Key;
  TBytes IV;
};

// MakeCipher / MakeMac: the keyed objects a suite uses for one direction (as a protocol service
// would build them for TLS).
std::unique_ptr<TSymmetricAlgorithm> MakeCipher(TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys);
std::unique_ptr<TKeyedHashAlgorithm> MakeMac(TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys);
void InstallLocal(TRecordLayer &Layer, TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys);
void InstallRemote(TRecordLayer &Layer, TNvSSLCipherAlgorithm Suite, const TDirectionKeys &Keys);

// TlsPrf: the PRF of RFC 5246 section 5 over HashAlg (TLS 1.2), or of RFC 2246 section 5
// (MD5 and SHA-1 halves) when HashAlg is haNone.
TBytes TlsPrf(TNvHashAlgorithm HashAlg, const TBytes &Secret, std::string_view Label, const TBytes &Seed,
              size_t Length);
// KeyBlock: client then server keys of a TLS 1.0 to 1.2 session (RFC 5246 section 6.3).
struct TKeyBlock {
  TDirectionKeys Client;
  TDirectionKeys Server;
};
TKeyBlock KeyBlock(TNvSSLCipherAlgorithm Suite, TNvSSLProtocol Protocol, const TBytes &MasterSecret,
                   const TBytes &ClientRandom, const TBytes &ServerRandom);

// DrainPipe: every finished record the layer holds.
TBytes DrainPipe(TRecordLayer &Layer);
// Feed: Bytes into Message and ProcessRecords; returns the status.
Integer Feed(TRecordLayer &Layer, TRecordMessage &Message, TReceiveBuffer &Out, const TBytes &Bytes,
             Integer *Missing = nullptr);
// ReadAll: what Out holds.
TBytes ReadAll(TReceiveBuffer &Out);

// ErrorOf: the ENvError code F raises (seSuccess when none); AlertOf: F must raise
// ENvAlertError; its code.
TNvErrorCode ErrorOf(const std::function<void()> &F);

}  // namespace qn::test
