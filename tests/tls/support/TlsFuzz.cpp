#include "tls/support/TlsFuzz.h"

#include <algorithm>
#include <cstring>

#include "tls/ClientHandshakeLayer.h"
#include "tls/HandshakeLayer.h"
#include "tls/NvSSLExtensions.h"
#include "tls/RecordLayer.h"
#include "tls/Ssl3Mac.h"
#include "tls/support/TlsTestSupport.h"

namespace qn::test {

namespace {

using E = TNvErrorCode;
using CA = TNvSSLCipherAlgorithm;
using CE = TNvSSLConnectionEnd;

// ---- Messages ---------------------------------------------------------------------------

std::string RunReads(THandshakeMessage M, uint8_t Script) {
  for (int Step = 0; Step < 64 && M.RestCount() > 0; ++Step) {
    const int Op = (Script >> ((Step % 4) * 2)) & 3;
    const Integer Before = M.ReadOffset();
    const Integer Rest = M.RestCount();
    Integer Width = 0;
    try {
      switch (Op) {
        case 0:
          Width = 1;
          M.ReadInt8();
          break;
        case 1:
          Width = 3;
          M.ReadInt24();
          break;
        case 2:
          Width = 8;
          M.ReadInt64();
          break;
        case 3: {
          Width = M.Fragment()[Before] + 1;
          M.Read(Width);
          break;
        }
      }
    } catch (const ENvError &Ex) {
      if (Ex.ErrorCode() != E::seInvalidMessage) {
        return "a failed read raised another error";
      }
      if (M.ReadOffset() != Before) {
        return "a failed read moved the position";
      }
      if (Width <= Rest) {
        return "a read that fits failed";
      }
      continue;
    }
    if (Width > Rest || M.ReadOffset() != Before + Width) {
      return "a read went past the end or moved wrongly";
    }
  }
  return "";
}

std::vector<Word> SortedCodes(const TTLSHelloExtensions &L) {
  std::vector<Word> R;
  for (Integer I = 0; I < L.Count(); ++I) {
    const TTLSHelloExtension &X = L.GetExtension(I);
    if (X.GetRegistryIndex() == 14) {
      continue;  // padding is the encoder's own
    }
    R.push_back(X.GetRegistryIndex() == kGreaseExtensionIndex ? 0x0A0A : X.GetTypeCode());
  }
  std::sort(R.begin(), R.end());
  return R;
}

std::string CheckExtensions(THandshakeMessage &M, CE Entity, bool HelloPrefix) {
  if (HelloPrefix) {
    try {
      M.SkipRead(2 + 32);
      M.SkipRead(M.ReadInt8());
      M.SkipRead(3);
    } catch (const ENvError &) {
      return "";
    }
  }
  TTLSHelloExtensions L;
  try {
    L.Parse(M, Entity);
  } catch (const ENvError &) {
    return "";
  } catch (const std::exception &Ex) {
    return std::string("parsing raised a foreign exception: ") + Ex.what();
  }
  // The peer's side writes the list again; the side that parsed it reads it back.
  const CE Other = Entity == CE::ceClient ? CE::ceServer : CE::ceClient;
  THandshakeMessage Again;
  Again.Init(TNvHandshakeType::htClientHello);
  try {
    L.Encode(Again, Other, TNvSSLProtocol::spTls12);
  } catch (const ENvError &) {
    return "";
  } catch (const std::exception &Ex) {
    return std::string("encoding raised a foreign exception: ") + Ex.what();
  }
  Again.Complete();
  THandshakeMessage In(Again.ToBytes(), 0);
  TTLSHelloExtensions Back;
  try {
    Back.Parse(In, Entity);
  } catch (const std::exception &Ex) {
    return std::string("a list written by the encoder does not parse: ") + Ex.what();
  }
  if (SortedCodes(Back) != SortedCodes(L)) {
    return "a re-encoded list parses to other extensions";
  }
  if (In.RestCount() != 0) {
    return "a re-encoded list leaves bytes";
  }
  return "";
}

std::string CheckServiceReads(const THandshakeMessage &Source) {
  TNvSecurityOptions O;
  O.Protocols = TNvSSLProtocols{TNvSSLProtocol::spTls12};
  TRecordLayer Layer(O, TestLayerClass());
  for (int Which = 0; Which < 2; ++Which) {
    THandshakeMessage M = Source;
    try {
      if (Which == 0) {
        Layer.HandshakeLayer().Service().ReadCertificateMessage(M);
      } else {
        Layer.HandshakeLayer().Service().ParseCertificateRequestMessage(M);
      }
    } catch (const ENvError &Ex) {
      if (Ex.ErrorCode() != E::seInvalidMessage) {
        return "a certificate list or request failed with another error";
      }
    } catch (const std::exception &Ex) {
      return std::string("a certificate list or request raised a foreign exception: ") + Ex.what();
    }
    DrainPipe(Layer);
  }
  return "";
}

// ---- Records ----------------------------------------------------------------------------

struct TMode {
  CA Suite;
  TNvSSLProtocol Protocol;
  bool Compressed;
  bool Ssl3Mac;
};

const TMode kModes[] = {
    {CA::caNone, TNvSSLProtocol::spTls12, false, false},
    {CA::caNone, TNvSSLProtocol::spTls13, false, false},
    {CA::caRSA_AES_128_CBC_SHA, TNvSSLProtocol::spTls12, false, false},
    {CA::caRSA_AES_256_CBC_SHA256, TNvSSLProtocol::spTls1, false, false},
    {CA::caRSA_AES_128_GCM_SHA256, TNvSSLProtocol::spTls12, false, false},
    {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, TNvSSLProtocol::spTls12, false, false},
    {CA::caAES_128_GCM_SHA256, TNvSSLProtocol::spTls13, false, false},
    {CA::caRSA_RC4_128_SHA, TNvSSLProtocol::spTls1, false, false},
    {CA::caRSA_3DES_168_CBC_SHA, TNvSSLProtocol::spTls11, true, false},
    {CA::caRSA_AES_128_CBC_SHA, TNvSSLProtocol::spSsl3, false, true},
};
constexpr size_t kModeCount = sizeof(kModes) / sizeof(kModes[0]);

TDirectionKeys FixedKeys(const TMode &Mode) {
  const TCipherDefinition &D = CipherDefinition(Mode.Suite);
  TDirectionKeys K;
  K.Key.assign(static_cast<size_t>(D.KeyMaterialLength), 0x5A);
  if (D.CipherMode != TCipherMode::cmGCM) {
    K.MacKey.assign(D.HashAlgorithm == TNvHashAlgorithm::haSHA256 ? 32 : 20, 0x3C);
  }
  const bool Explicit = D.CipherMode == TCipherMode::cmCBC &&
                        (Mode.Protocol == TNvSSLProtocol::spTls11 || Mode.Protocol == TNvSSLProtocol::spTls12);
  if (!Explicit && D.IVMaterialLength > 0) {
    K.IV.assign(static_cast<size_t>(D.IVMaterialLength), 0x77);
  }
  return K;
}

struct TEndpoint {
  TNvSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  TReceiveBuffer Out{16384};
};

std::unique_ptr<TEndpoint> MakeEnd(const TMode &Mode, CE Entity, bool Local, bool Remote) {
  auto End = std::make_unique<TEndpoint>();
  End->Options.Protocols = TNvSSLProtocols{Mode.Protocol};
  End->Options.Entity = Entity;
  End->Layer = std::make_unique<TRecordLayer>(End->Options, TestLayerClass());
  if (Mode.Suite == CA::caNone) {
    return End;
  }
  if (Mode.Compressed) {
    End->Layer->HandshakeLayer().SessionInfo().Compression = TNvCompression::csRequired;
  }
  const TDirectionKeys K = FixedKeys(Mode);
  auto Mac = [&]() -> std::unique_ptr<TKeyedHashAlgorithm> {
    if (Mode.Ssl3Mac) {
      return std::make_unique<TSsl3RecordMAC>(TNvHashAlgorithm::haSHA1, K.MacKey);
    }
    return MakeMac(Mode.Suite, K);
  };
  if (Local) {
    End->Layer->ChangeLocalState(MakeCipher(Mode.Suite, K), K.IV, Mac());
  }
  if (Remote) {
    End->Layer->ChangeRemoteState(MakeCipher(Mode.Suite, K), K.IV, Mac());
  }
  return End;
}

std::string Open(const TMode &Mode, bool Negotiating, uint8_t Cut, const uint8_t *Data, size_t Size) {
  auto End = MakeEnd(Mode, CE::ceServer, false, true);
  End->Layer->SetIsNegotiating(Negotiating);
  const size_t Chunk = Cut >= 0x80 ? Size : static_cast<size_t>(Cut % 64) + 1;
  size_t Fed = 0;
  size_t Delivered = 0;
  while (Fed < Size) {
    const size_t N = std::min(Chunk, Size - Fed);
    End->In.Append(Data + Fed, static_cast<Integer>(N));
    Fed += N;
    Integer Missing = 0;
    Integer Status = 0;
    try {
      Status = End->Layer->ProcessRecords(End->In, End->Out, Missing);
    } catch (const ENvAlertError &) {
      const TBytes Alert = DrainPipe(*End->Layer);
      if (Alert.size() != 7 || Alert[0] != 21 || Alert[3] != 0 || Alert[4] != 2 || Alert[5] != kAlertLevelFatal) {
        return "a failure did not leave exactly one fatal alert: " + ToHex(Alert);
      }
      return "";
    } catch (const ENvError &Ex) {
      // A fatal alert from the peer; a ChangeCipherSpec for which this test has no keys.
      if (Ex.ErrorCode() != E::seFailureAlert && Ex.ErrorCode() != E::seInvalidCipherAlgorithm) {
        return "processing raised an unexpected error: " + StringToUtf8(Ex.Message());
      }
      return "";
    } catch (const std::exception &Ex) {
      return std::string("processing raised a foreign exception: ") + Ex.what();
    }
    Delivered += static_cast<size_t>(End->Out.DataLength());
    ReadAll(End->Out);
    if (!Mode.Compressed && Delivered > Fed) {
      return "more application data came out than went in";
    }
    if (Missing < 0 || End->In.Unread() + Missing > 5 + 16384 + 2048) {
      return "a missing count beyond the largest record";
    }
    if (Status == kRecordsClosed) {
      return "";
    }
  }
  return "";
}

std::string Seal(const TMode &Mode, uint8_t Cut, const uint8_t *Data, size_t Size) {
  auto Writer = MakeEnd(Mode, CE::ceClient, true, false);
  auto Reader = MakeEnd(Mode, CE::ceServer, false, true);
  Writer->Layer->SetIsNegotiating(false);
  Reader->Layer->SetIsNegotiating(false);
  TBytes SentData;
  std::vector<TBytes> SentMessages;
  TBytes Wire;
  size_t Pos = 0;
  // Types the layer accepts anywhere in a record run.
  static const uint8_t kTypes[] = {11, 12, 13, 14, 15, 16, 4, 8, 99};
  while (Pos + 3 <= Size) {
    const uint8_t Kind = Data[Pos];
    size_t Length = ((Data[Pos + 1] << 8) | Data[Pos + 2]) & 0x7FFF;
    Pos += 3;
    Length = std::min(Length, Size - Pos);
    const uint8_t *Bytes = Data + Pos;
    Pos += Length;
    try {
      if ((Kind & 1) == 0) {
        Writer->Layer->EncryptAndStore(Bytes, static_cast<Integer>(Length), TNvContentType::ctApplicationData);
        SentData.insert(SentData.end(), Bytes, Bytes + Length);
      } else {
        THandshakeMessage M;
        M.Init(static_cast<TNvHandshakeType>(kTypes[(Kind >> 1) % sizeof kTypes]));
        M.WriteBuf0(Bytes, static_cast<Integer>(Length));
        M.Complete();
        Writer->Layer->EncryptAndStoreMessage(M);
        SentMessages.push_back(M.ToBytes());
      }
    } catch (const std::exception &Ex) {
      return std::string("writing failed: ") + Ex.what();
    }
    const TBytes Part = DrainPipe(*Writer->Layer);
    Wire.insert(Wire.end(), Part.begin(), Part.end());
  }
  const size_t Chunk = Cut >= 0x80 ? Wire.size() + 1 : static_cast<size_t>(Cut % 64) + 1;
  TBytes Got;
  for (size_t At = 0; At < Wire.size(); At += Chunk) {
    const size_t N = std::min(Chunk, Wire.size() - At);
    Reader->In.Append(Wire.data() + At, static_cast<Integer>(N));
    Integer Missing = 0;
    try {
      Reader->Layer->ProcessRecords(Reader->In, Reader->Out, Missing);
    } catch (const std::exception &Ex) {
      return std::string("reading what was written failed: ") + Ex.what();
    }
    const TBytes Part = ReadAll(Reader->Out);
    Got.insert(Got.end(), Part.begin(), Part.end());
  }
  if (Got != SentData) {
    return "application data changed on the way";
  }
  const auto &Received = TestLayer(*Reader->Layer).Received;
  if (Received.size() != SentMessages.size()) {
    return "handshake messages were lost or invented";
  }
  for (size_t I = 0; I < Received.size(); ++I) {
    if (Received[I].Wire != SentMessages[I]) {
      return "a handshake message changed on the way";
    }
  }
  return "";
}

}  // namespace

std::string CheckTlsMessage(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return "";
  }
  const uint8_t Sel = Data[0];
  const uint8_t *Rest = Data + 1;
  const size_t N = Size - 1;
  std::unique_ptr<THandshakeMessage> M;
  try {
    M = std::make_unique<THandshakeMessage>(Rest, N, 0);
  } catch (const ENvError &Ex) {
    if (Ex.ErrorCode() != E::seInvalidInputArgs) {
      return "a short message raised another error";
    }
  } catch (const std::exception &Ex) {
    return std::string("parsing a message raised a foreign exception: ") + Ex.what();
  }
  if (!M) {
    // Not a whole message: take the bytes as the body of one.
    THandshakeMessage W;
    W.Init(TNvHandshakeType::htServerHello);
    W.WriteBuf0(Rest, static_cast<Integer>(std::min<size_t>(N, 0xFFFFFF)));
    W.Complete();
    M = std::make_unique<THandshakeMessage>(W.ToBytes(), 0);
  }
  std::string Broken = RunReads(*M, Sel);
  if (!Broken.empty()) {
    return Broken;
  }
  THandshakeMessage ForExtensions = *M;
  Broken = CheckExtensions(ForExtensions, (Sel & 1) ? CE::ceServer : CE::ceClient, (Sel & 2) != 0);
  if (!Broken.empty()) {
    return Broken;
  }
  if ((Sel & 4) != 0) {
    return CheckServiceReads(*M);
  }
  return "";
}

std::string CheckTlsRecords(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return "";
  }
  const TMode &Mode = kModes[(Data[0] & 0x3F) % kModeCount];
  const bool SealMode = (Data[0] & 0x40) != 0;
  const bool Negotiating = (Data[0] & 0x80) != 0;
  if (SealMode) {
    return Seal(Mode, Data[1], Data + 2, Size - 2);
  }
  return Open(Mode, Negotiating, Data[1], Data + 2, Size - 2);
}

std::string CheckTlsClientHandshake(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return "";
  }
  const uint8_t Mode = Data[0];
  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  TTLSHelloExtensions ServerExtensions;
  ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  ClientExtensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  Options.Protocols = (Mode & 1) != 0 ? TNvSSLProtocols{TNvSSLProtocol::spTls12}
                                      : TNvSSLProtocols::Range(TNvSSLProtocol::spTls1, TNvSSLProtocol::spTls12);
  Options.CipherAlgorithms = {CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_ECDSA_AES_128_CBC_SHA,
                              CA::caDHE_RSA_AES_128_CBC_SHA, CA::caRSA_AES_128_CBC_SHA};
  if ((Mode & 4) != 0) {
    // TLS 1.3 as well: the ServerHello and HelloRetryRequest paths.
    Options.Protocols = TNvSSLProtocols::Range(TNvSSLProtocol::spTls12, TNvSSLProtocol::spTls13);
    Options.CipherAlgorithms.insert(Options.CipherAlgorithms.begin(),
                                    {CA::caAES_128_GCM_SHA256, CA::caCHACHA20_POLY1305_SHA256});
  }
  Options.ClientHelloExtensions = &ClientExtensions;
  Options.ServerHelloExtensions = &ServerExtensions;
  const bool Trust = (Mode & 2) != 0;
  TNvRemoteChainValidation Validation;
  if (Trust) {
    Validation = [](THandshakeLayer &, const std::vector<TBytes> &, const String &) { return E::seSuccess; };
  }
  try {
    TRecordLayer Layer(Options, ClientHandshakeLayerClass(Validation));
    Layer.CreateClientHelloControlBytes();
    DrainPipe(Layer);
    TRecordMessage In;
    TReceiveBuffer Out(1 << 16);
    Feed(Layer, In, Out, TBytes(Data + 1, Data + Size));
    if (!Layer.IsNegotiating() && Layer.HandshakeLayer().RemoteCertificate() == nullptr) {
      return "a handshake ended without the server's certificate";
    }
  } catch (const ENvError &) {
  } catch (const std::exception &Ex) {
    return std::string("another exception: ") + Ex.what();
  }
  return "";
}

}  // namespace qn::test

// ---- TLS 1.3 extension bodies -------------------------------------------------------------

#include "tls/NvSSLExtensions.h"

namespace qn::test {

std::string CheckTls13Extension(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return {};
  }
  const TNvSSLConnectionEnd Side = (Data[0] & 1) != 0 ? TNvSSLConnectionEnd::ceServer : TNvSSLConnectionEnd::ceClient;
  std::unique_ptr<TTLSHelloExtension> X;
  switch ((Data[0] >> 1) % 7) {
    case 0:
      X = std::make_unique<TTLSKeyShareExtension>();
      break;
    case 1:
      X = std::make_unique<TTLSPreSharedKeyExtension>();
      break;
    case 2:
      X = std::make_unique<TTLSSupportedVersionsExtension>();
      break;
    case 3:
      X = std::make_unique<TTLSPskKeyExchangeModesExtension>();
      break;
    case 4:
      X = std::make_unique<TTLSEarlyDataExtension>();
      break;
    case 5:
      X = std::make_unique<TTLSCookieExtension>();
      break;
    default:
      X = std::make_unique<TTLSPostHandshakeAuthExtension>();
      break;
  }
  const size_t BodySize = std::min<size_t>(Size - 1, 0xFFFF);
  TBytes Wire = {0x01, 0, static_cast<uint8_t>(BodySize >> 8), static_cast<uint8_t>(BodySize)};
  Wire.insert(Wire.end(), Data + 1, Data + 1 + BodySize);
  try {
    THandshakeMessage M(Wire, 0);
    X->Entity = Side;
    X->Parse(M);
  } catch (const ENvError &) {
    return {};
  } catch (const std::exception &Ex) {
    return std::string("parse raised a non-ENvError: ") + Ex.what();
  }
  // The writer is the side that did not read.
  const TNvSSLConnectionEnd Writer =
      Side == TNvSSLConnectionEnd::ceServer ? TNvSSLConnectionEnd::ceClient : TNvSSLConnectionEnd::ceServer;
  try {
    THandshakeMessage Out;
    Out.Init(TNvHandshakeType::htClientHello);
    X->Entity = Writer;
    X->EncodeData(Out);
    auto *Share = dynamic_cast<TTLSKeyShareExtension *>(X.get());
    if (Share != nullptr && Share->Count() == 1) {
      Out.Complete();
      const TBytes Again = Out.ToBytes();
      THandshakeMessage In(Again, 0);
      TTLSKeyShareExtension Back;
      Back.Entity = Side;
      Back.Parse(In);
      if (Back.Count() != 1 || Back.GetKExNamedGroup(0) != Share->GetKExNamedGroup(0)) {
        return "a key share read back names another group";
      }
    }
  } catch (const ENvError &) {
    // A ticket past its lifetime, a curve without generation: refused, not broken.
  } catch (const std::exception &Ex) {
    return std::string("write raised a non-ENvError: ") + Ex.what();
  }
  return {};
}

}  // namespace qn::test

// ---- Server handshake -----------------------------------------------------------------------

#include "tls/ServerHandshakeLayer.h"
#include "tls/Tls13HandshakeProtocol.h"
#include "tls/TlsCertificate.h"

namespace qn::test {

namespace {

// A fixed self-signed P-256 certificate and its key: the fuzzer makes no keys of its own.
const char kFuzzCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBdDCCARugAwIBAgIUL2K+21JMrfjH+0HwYx3vxSrZPQEwCgYIKoZIzj0EAwIw\n"
    "DzENMAsGA1UEAwwEZnV6ejAgFw0yNjEyMjgwMjI4NTRaGA8yMTI2MTIwNDAyMjg1\n"
    "NFowDzENMAsGA1UEAwwEZnV6ejBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABILB\n"
    "qFN8x48hQFfDI7YeGmt8JPsBMQ1OqY9yVdVyfoEwNIp+4IOi0ukBVj3zsoDI7Uz8\n"
    "066mvt+YSYcf2eAX70mjUzBRMB0GA1UdDgQWBBQaC4dzHSscwInEpYlD6hNYK9hO\n"
    "aDAfBgNVHSMEGDAWgBQaC4dzHSscwInEpYlD6hNYK9hOaDAPBgNVHRMBAf8EBTAD\n"
    "AQH/MAoGCCqGSM49BAMCA0cAMEQCIBtrx54GCNlbWlYzF0SAFrwwEyugEewiByM/\n"
    "9EHToddLAiB/0US2WoG2AFe6NQEPiCD49Z/bVYsLArvXUPhCzonxOA==\n"
    "-----END CERTIFICATE-----\n";
const char kFuzzKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgHvLEl3ZiN5z19S1E\n"
    "vj/vtKv3kcDhJCYjCa4hGOva1BmhRANCAASCwahTfMePIUBXwyO2HhprfCT7ATEN\n"
    "TqmPclXVcn6BMDSKfuCDotLpAVY987KAyO1M/NOupr7fmEmHH9ngF+9J\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace

std::string CheckTlsServerHandshake(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return "";
  }
  static TTlsCertificate *Own = [] {
    auto Certificate = TTlsCertificate::FromPem(kFuzzCertificate);
    Certificate->Key().ImportPEM(kFuzzKey);
    return Certificate.release();
  }();
  const uint8_t Mode = Data[0];
  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  TTLSHelloExtensions ServerExtensions;
  Options.Entity = TNvSSLConnectionEnd::ceServer;
  Options.Protocols = (Mode & 1) != 0 ? TNvSSLProtocols{TNvSSLProtocol::spTls12}
                                      : TNvSSLProtocols::Range(TNvSSLProtocol::spTls1, TNvSSLProtocol::spTls12);
  Options.CipherAlgorithms = {CA::caECDHE_ECDSA_AES_128_GCM_SHA256, CA::caECDHE_ECDSA_AES_128_CBC_SHA,
                              CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, CA::caAES_128_GCM_SHA256,
                              CA::caCHACHA20_POLY1305_SHA256};
  const bool Tls13 = (Mode & 16) != 0;
  if (Tls13) {
    Options.Protocols = TNvSSLProtocols::Range(TNvSSLProtocol::spTls12, TNvSSLProtocol::spTls13);
  }
  Options.IsClientCertificateRequired = (Mode & 2) != 0;
  Options.ClientInitiatedRenegotiationIsAllowed = (Mode & 4) != 0;
  Options.NewSessionTicketDistributedCount = (Mode & 8) != 0 ? 1 : 0;
  Options.ClientHelloExtensions = &ClientExtensions;
  Options.ServerHelloExtensions = &ServerExtensions;
  TNvRemoteChainValidation Validation = [](THandshakeLayer &, const std::vector<TBytes> &, const String &) {
    return E::seSuccess;
  };
  TRecordLayer Layer(Options,
                     ServerHandshakeLayerClass(
                         [](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &List) { List = {Own}; },
                         Validation, nullptr, Tls13 ? TlsAllProtocolServiceFactory() : TlsProtocolServiceFactory()));
  bool OurAlert = false;
  try {
    TRecordMessage In;
    TReceiveBuffer Out(1 << 16);
    Feed(Layer, In, Out, TBytes(Data + 1, Data + Size));
    if (!Layer.IsNegotiating()) {
      return "a handshake ended without the client's Finished";
    }
  } catch (const ENvAlertError &) {
    OurAlert = true;
  } catch (const ENvError &) {
  } catch (const std::exception &Ex) {
    return std::string("another exception: ") + Ex.what();
  }
  if (OurAlert) {
    const TBytes Written = DrainPipe(Layer);
    size_t Pos = 0, Last = Written.size();
    while (Pos + 5 <= Written.size()) {
      Last = Pos;
      Pos += 5 + ((static_cast<size_t>(Written[Pos + 3]) << 8) | Written[Pos + 4]);
    }
    if (Last + 7 != Written.size() || Written[Last] != 21 || Written[Last + 5] != kAlertLevelFatal) {
      return "an alert error without a fatal alert record last";
    }
  }
  return "";
}

}  // namespace qn::test
