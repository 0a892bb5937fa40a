// Hello extensions: bodies, the list encoding with its exchanges and padding, parsing with
// fenced reads and duplicate rules, copying; and the security options.
#include <gtest/gtest.h>

#include "runtime/ListError.h"
#include "tls/NvSSLExtensions.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using E = TNvErrorCode;
using CE = TNvSSLConnectionEnd;

// Body: the extension's body as written by EncodeData for Entity.
std::string Body(TTLSHelloExtension &X, CE Entity = CE::ceClient) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htClientHello);
  X.Entity = Entity;
  X.EncodeData(M);
  const TBytes B = M.ToBytes();
  // The first four bytes are the handshake header, one type byte and a 24-bit length. Cutting them
  // off leaves just what EncodeData wrote, so the expected strings in the tests start at the
  // extension body without its type code and length.
  return ToHex(std::span<const uint8_t>(B).subspan(4));
}

// ParseBody: parses Hex as the whole body of X, the message fenced as the list does.
void ParseBody(TTLSHelloExtension &X, const char *HexBody, CE Entity = CE::ceClient) {
  const TBytes B = Hex(HexBody);
  // The header is written by hand: type 1 for a ClientHello, then the body size as a 24-bit
  // big-endian number. For the body 003f the wire is 01 000002 003f. The announced length is what
  // ends the message for X.Parse, so a field that asks for more bytes than HexBody holds runs into
  // it.
  TBytes Wire = {0x01, static_cast<uint8_t>(B.size() >> 16), static_cast<uint8_t>(B.size() >> 8),
                 static_cast<uint8_t>(B.size())};
  Wire.insert(Wire.end(), B.begin(), B.end());
  THandshakeMessage M(Wire, 0);
  X.Entity = Entity;
  X.Parse(M);
}

// Block: a ClientHello-like message holding Prefix bytes and then the list's encoding.
THandshakeMessage EncodeList(TTLSHelloExtensions &L, Integer Prefix, CE Entity = CE::ceClient,
                             TNvHandshakeType Type = TNvHandshakeType::htClientHello,
                             TNvSSLProtocol Protocol = TNvSSLProtocol::spTls12) {
  THandshakeMessage M;
  M.Init(Type);
  // The skipped bytes stand in for the fixed part of a hello. Their content doesn't matter but
  // their number does, because the padding is worked out from the length of the whole body and not
  // from that of the extensions.
  M.SkipWrite(Prefix);
  L.Encode(M, Entity, Protocol);
  M.Complete();
  return M;
}

// TypeCodes: the items' type codes; a GREASE item (whose value is its own random one) reads
// as kAnyGrease.
constexpr Word kAnyGrease = 0x0A0A;
std::vector<Word> TypeCodes(const TTLSHelloExtensions &L) {
  std::vector<Word> R;
  for (Integer I = 0; I < L.Count(); ++I) {
    const TTLSHelloExtension &X = L.GetExtension(I);
    R.push_back(X.GetRegistryIndex() == kGreaseExtensionIndex ? kAnyGrease : X.GetTypeCode());
  }
  return R;
}

TEST(HelloExtensions, RegistryMapsCodesToClasses) {
  struct TCase {
    Word Code;
    const char *ClassName;
  };
  // The last six rows mark the border of the GREASE range. Such a code has two equal bytes that
  // both end in the digit A, as in 0x7A7A. 0x0A1A has the right last digits but unequal bytes, so
  // it must map to the unknown class like 0x1234.
  const TCase Cases[] = {
      {0, "TTLSServerNameExtension"},
      {1, "TTLSMaxFragmentLengthExtension"},
      {28, "TTLSRecordSizeLimitExtension"},
      {23, "TTLSExtendedMasterSecretExtension"},
      {35, "TTLSSessionTicketExtension"},
      {13, "TTLSSignatureAlgorithmsExtension"},
      {5, "TTLSCertificateStatusRequestExtension"},
      {18, "TTLSSignedCertificateTimestampExtension"},
      {16, "TTLSApplicationLayerProtocolNegotiationExtension"},
      {30032, "TTLSChannelIdExtension"},
      {10, "TTLSSupportedGroupsExtension"},
      {11, "TTLSEllipticCurvePointFormatsExtension"},
      {65281, "TTLSRenegotiationIndicationExtension"},
      {21, "TTLSClientHelloPaddingExtension"},
      {43, "TTLSSupportedVersionsExtension"},
      {45, "TTLSPskKeyExchangeModesExtension"},
      {41, "TTLSPreSharedKeyExtension"},
      {42, "TTLSEarlyDataExtension"},
      {44, "TTLSCookieExtension"},
      {50, "TTLSSignatureAlgorithmsCertExtension"},
      {49, "TTLSPostHandshakeAuthExtension"},
      {0x0A0A, "TTLSGreaseExtension"},
      {0xFAFA, "TTLSGreaseExtension"},
      {0x7A7A, "TTLSGreaseExtension"},
      {0x0A1A, "TTLSUnknownExtension"},
      {0x1234, "TTLSUnknownExtension"},
      {0xFFFF, "TTLSUnknownExtension"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Code);
    EXPECT_STREQ(TTLSHelloExtensions::GetExtensionClass(C.Code)->ClassName, C.ClassName);
    auto X = TTLSHelloExtensions::GetExtensionClass(C.Code)->Create();
    // The unknown and GREASE classes each serve many codes, so a new object can't tell which code
    // it was looked up by. The other classes stand for one code, and a fresh object must report
    // it.
    if (X->GetRegistryIndex() != kUnknownExtensionIndex && X->GetRegistryIndex() != kGreaseExtensionIndex) {
      EXPECT_EQ(X->GetTypeCode(), C.Code);
    }
  }
}

TEST(HelloExtensions, BodiesAsWritten) {
  TTLSServerNameExtension Sni;
  // The name has 14 bytes. With its type byte and 16-bit length the entry takes 17, hence the list
  // length 0011. A server only acknowledges the extension, so the same object writes an empty body
  // when Entity is ceServer.
  Sni.ServerNames = {u"db.example.com"};
  EXPECT_EQ(Body(Sni),
            "0011"
            "00"
            "000e" +
                ToHex(test::Bytes("db.example.com")));
  EXPECT_EQ(Body(Sni, CE::ceServer), "");
  TTLSServerNameExtension Empty;
  EXPECT_EQ(Body(Empty), "0003000000");  // an empty list gains an empty name
  // Encoding isn't read-only here: the empty name is added to ServerNames itself and stays in the
  // object after the message is written.
  EXPECT_EQ(Empty.ServerNames.size(), 1u);

  auto Sig = TTLSSignatureAlgorithmsExtension::CreateDefault();
  // 001a is 26 bytes, or 13 schemes of two bytes. The round trip test further down counts on the
  // same 13.
  EXPECT_EQ(Body(*Sig),
            "001a"
            "0401050106010403050306030804080508060809080a080b0807");

  TTLSSupportedGroupsExtension Groups;
  // The three Add overloads take different enum types but fill one list, which is written in the
  // order of the calls. Three codes of two bytes give the length 0006.
  Groups.Add(TNvECName::x25519);
  Groups.Add(TNvFiniteFieldGroupType::ffDHE2048);
  Groups.Add(TNvKExNamedGroupType::kex_secp256r1);
  EXPECT_EQ(Body(Groups),
            "0006"
            "001d"
            "0100"
            "0017");
  // The GREASE code is kept in a field beside the list and is written ahead of the groups. It
  // counts towards the length, which goes from 6 to 8.
  Groups.GreaseType = TNvGreaseType::gt3A3A;
  EXPECT_EQ(Body(Groups),
            "0008"
            "3a3a"
            "001d"
            "0100"
            "0017");

  TTLSEllipticCurvePointFormatsExtension Formats;
  // An empty set can't be written as it is. EncodeData puts the uncompressed format into it,
  // giving a count of 1 and the code 0, and the change remains in Formats.
  Formats.Formats = TNvECPointFormats();
  EXPECT_EQ(Body(Formats), "0100");
  EXPECT_TRUE(Formats.Formats.Contains(TNvECPointFormat::ecpfUncompressed));

  TTLSRenegotiationIndicationExtension Reneg;
  EXPECT_EQ(Body(Reneg), "00");
  // The arguments after the bytes are an offset and a count. The server's value starts at offset
  // 2, so the leading ffaa must not show up in any body below.
  Reneg.SetClientFinishedMessage(Hex("0102030405060708090a0b0c"), 0, 12);
  Reneg.SetServerFinishedMessage(Hex("ffaa1112131415161718191a1b1c"), 2, 12);
  // Until this call the body is the single length byte 00. Afterwards a client sends its own 12
  // bytes (0c), while a server sends the client's half followed by its own, 24 bytes in all (18).
  Reneg.Renegotiate();
  EXPECT_EQ(Body(Reneg), "0c0102030405060708090a0b0c");
  EXPECT_EQ(Body(Reneg, CE::ceServer),
            "18"
            "0102030405060708090a0b0c"
            "1112131415161718191a1b1c");

  TTLSApplicationLayerProtocolNegotiationExtension Alpn;
  // Every name has a one-byte length: 1 + 2 for h2 and 1 + 8 for http/1.1 make 12, the 000c in
  // front.
  Alpn.ProtocolNames = {u"h2", u"http/1.1"};
  EXPECT_EQ(Body(Alpn),
            "000c"
            "026832"
            "08" +
                ToHex(test::Bytes("http/1.1")));

  TTLSCertificateStatusRequestExtension Status;
  // Status type 1 is followed by two empty lists, each no more than a 16-bit length of zero.
  EXPECT_EQ(Body(Status), "0100000000");
  TTLSMaxFragmentLengthExtension Mfl;
  Mfl.MaxFragmentLength = TNvMaxFragmentLengthType::mfl_2_10;
  EXPECT_EQ(Body(Mfl), "02");
  EXPECT_EQ(Mfl.MaxFragmentLengthInByte(), 1024);
  // The codes run from 1 to 4, where 2 means 2^10 = 1024 bytes. With 5 the encoder refuses to
  // write, but the size query doesn't fail: it falls back to the full record size of 16384.
  Mfl.MaxFragmentLength = static_cast<TNvMaxFragmentLengthType>(5);
  EXPECT_EQ(test::ErrorOf([&] { Body(Mfl); }), E::seInvalidInputArgs);
  EXPECT_EQ(Mfl.MaxFragmentLengthInByte(), 16384);

  TTLSSupportedVersionsExtension Versions;
  Versions.Versions = TNvSSLProtocols{TNvSSLProtocol::spTls12, TNvSSLProtocol::spTls13};
  EXPECT_EQ(Body(Versions), "0403040303");
  // The offer leaves out TLS 1.1, so one version of two bytes remains. The server form has no
  // length byte and writes 0304 even though TLS 1.3 isn't in this set, so the caller must decide
  // whether a server sends the extension at all.
  Versions.Versions = TNvSSLProtocols{TNvSSLProtocol::spTls11, TNvSSLProtocol::spTls12};
  EXPECT_EQ(Body(Versions), "020303");
  EXPECT_EQ(Body(Versions, CE::ceServer), "0304");

  TTLSPskKeyExchangeModesExtension Modes;
  EXPECT_EQ(Body(Modes), "020001");
  // An empty set is written as if it held kemPskOnly, code 0. Including that mode by hand
  // therefore gives the same bytes.
  Modes.Modes = TNvPskKeyExchangeModes();
  EXPECT_EQ(Body(Modes), "0100");
  Modes.Modes.Include(TNvPskKeyExchangeMode::kemPskOnly);
  EXPECT_EQ(Body(Modes), "0100");
  // The set is emptied again so that kemPskWithECDHE stands alone. With kemPskOnly left in it the
  // body would list two modes, as the default 020001 does.
  Modes.Modes = TNvPskKeyExchangeModes();
  Modes.Modes.Include(TNvPskKeyExchangeMode::kemPskWithECDHE);
  EXPECT_EQ(Body(Modes), "0101");

  TTLSEarlyDataExtension Early;
  EXPECT_EQ(Body(Early), "");
  // A size that was not set leaves the body empty. Once set, it is written as a 32-bit number.
  Early.MaxEarlyDataSize = 0x4000;
  EXPECT_EQ(Body(Early), "00004000");
}

TEST(HelloExtensions, BodiesAsRead) {
  struct TCase {
    const char *Name;
    std::function<std::unique_ptr<TTLSHelloExtension>()> Make;
    const char *Body;
    CE Entity;
    E Expected;
  };
  // Tag is passed only for its type. The inner lambda makes a new object by default construction
  // on each call, so what the table row passes in is not itself parsed into.
  auto Of = [](auto Tag) {
    return []() -> std::unique_ptr<TTLSHelloExtension> { return std::make_unique<decltype(Tag)>(); };
  };
  // Entity is the side that reads, so ceServer means the body came from a client. In these rows
  // seInvalidMessage means the bytes ran out, while seWrongExtensionData means they could be read
  // but their size or value isn't allowed. The record size limit accepts 64 to 16385, and both
  // ends are tested together with their neighbours.
  const TCase Cases[] = {
      {"max fragment 4", Of(TTLSMaxFragmentLengthExtension()), "04", CE::ceServer, E::seSuccess},
      {"max fragment 5", Of(TTLSMaxFragmentLengthExtension()), "05", CE::ceServer, E::seWrongExtensionData},
      {"max fragment 0", Of(TTLSMaxFragmentLengthExtension()), "00", CE::ceServer, E::seWrongExtensionData},
      {"record size 63", Of(TTLSRecordSizeLimitExtension()), "003f", CE::ceClient, E::seWrongExtensionData},
      {"record size 64", Of(TTLSRecordSizeLimitExtension()), "0040", CE::ceClient, E::seSuccess},
      {"record size 16385", Of(TTLSRecordSizeLimitExtension()), "4001", CE::ceClient, E::seSuccess},
      {"record size 16386", Of(TTLSRecordSizeLimitExtension()), "4002", CE::ceClient, E::seWrongExtensionData},
      {"record size short", Of(TTLSRecordSizeLimitExtension()), "40", CE::ceClient, E::seInvalidMessage},
      {"extended master secret with a body", Of(TTLSExtendedMasterSecretExtension()), "00", CE::ceClient,
       E::seWrongExtensionData},
      {"server name of type 1", Of(TTLSServerNameExtension()), "000401000161", CE::ceServer, E::seWrongExtensionData},
      {"server name list past the body", Of(TTLSServerNameExtension()), "0009000003616263", CE::ceServer,
       E::seInvalidMessage},
      {"server name past its list", Of(TTLSServerNameExtension()), "000400000561626364", CE::ceServer,
       E::seInvalidMessage},
      {"empty server name answer", Of(TTLSServerNameExtension()), "", CE::ceClient, E::seSuccess},
      {"GREASE of one byte", Of(TTLSGreaseExtension()), "00", CE::ceClient, E::seSuccess},
      {"GREASE of two bytes", Of(TTLSGreaseExtension()), "0000", CE::ceClient, E::seWrongExtensionData},
      {"status request answer", Of(TTLSCertificateStatusRequestExtension()), "", CE::ceClient, E::seSuccess},
      {"status request from a client", Of(TTLSCertificateStatusRequestExtension()), "", CE::ceServer,
       E::seInvalidMessage},
      {"early data of 2 bytes", Of(TTLSEarlyDataExtension()), "0001", CE::ceClient, E::seWrongExtensionData},
      {"post-handshake auth with a body", Of(TTLSPostHandshakeAuthExtension()), "00", CE::ceServer,
       E::seWrongExtensionData},
      {"TLS 1.2 chosen by a TLS 1.3 server", Of(TTLSSupportedVersionsExtension()), "0303", CE::ceClient,
       E::seWrongExtensionData},
      {"draft 28 chosen: never offered", Of(TTLSSupportedVersionsExtension()), "7f1c", CE::ceClient,
       E::seWrongExtensionData},
      {"renegotiation data on a first handshake is parsed", Of(TTLSRenegotiationIndicationExtension()),
       "0c0102030405060708090a0b0c", CE::ceServer, E::seSuccess},
      {"renegotiation data shorter than announced", Of(TTLSRenegotiationIndicationExtension()), "0c0102", CE::ceServer,
       E::seInvalidMessage},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto X = C.Make();
    EXPECT_EQ(test::ErrorOf([&] { ParseBody(*X, C.Body, C.Entity); }), C.Expected);
  }
  TTLSSupportedGroupsExtension Groups;
  // GREASE, x25519, an unknown code, secp384r1, ffdhe3072, and an odd byte at the end.
  ParseBody(Groups,
            "000b"
            "dada"
            "001d"
            "1234"
            "0018"
            "0101"
            "00");
  // The length 000b covers five codes and one spare byte. The GREASE and unknown codes are
  // dropped, which leaves three groups in the order the peer sent them, and the spare byte is no
  // error.
  ASSERT_EQ(Groups.Count(), 3);
  EXPECT_EQ(Groups.GetKExNamedGroup(0), TNvKExNamedGroupType::kex_x25519);
  EXPECT_EQ(Groups.GetKExNamedGroup(1), TNvKExNamedGroupType::kex_secp384r1);
  EXPECT_EQ(Groups.GetKExNamedGroup(2), TNvKExNamedGroupType::kex_ffDHE3072);
  // A GREASE code received from the peer must not end up in GreaseType, since that field makes our
  // own encoder write one.
  EXPECT_EQ(Groups.GreaseType, TNvGreaseType::gtNone);
  EXPECT_THROW(Groups.GetKExNamedGroup(3), EListError);

  TTLSSignatureAlgorithmsExtension Sig;
  ParseBody(Sig,
            "0008"
            "0804"
            "fefe"
            "0403"
            "0201");
  // The unknown fefe is dropped and the later schemes move up, so index 2 is the fourth code on
  // the wire, 0201.
  ASSERT_EQ(Sig.Count(), 3);
  EXPECT_EQ(Sig.GetSignatureScheme(0), TNvSSLSignatureScheme::ssRSA_PSS_RSAE_SHA256);
  EXPECT_EQ(Sig.GetSignatureScheme(2), TNvSSLSignatureScheme::ssRSA_PKCS1_SHA1);

  TTLSSupportedVersionsExtension Versions;
  ParseBody(Versions,
            "08"
            "0304"
            "7f1c"
            "0302"
            "0300",
            CE::ceServer);
  // Of the four offered codes only 0304 and 0302 enter the set. The draft code 7f1c and SSL 3.0
  // (0300) are passed over without an error, whereas the same draft code is refused when a server
  // chooses it.
  EXPECT_EQ(Versions.Versions, (TNvSSLProtocols{TNvSSLProtocol::spTls13, TNvSSLProtocol::spTls11}));

  TTLSEllipticCurvePointFormatsExtension Formats;
  // Three codes follow the count. 2 and 1 are known and 5 is ignored. The uncompressed format is
  // not added on reading, unlike when an empty set is written.
  ParseBody(Formats, "03020105");
  EXPECT_TRUE(Formats.Formats.Contains(TNvECPointFormat::ecpfAnsiX962CompressedChar2));
  EXPECT_TRUE(Formats.Formats.Contains(TNvECPointFormat::ecpfAnsiX962CompressedPrime));
  EXPECT_FALSE(Formats.Formats.Contains(TNvECPointFormat::ecpfUncompressed));
}

TEST(HelloExtensions, SignatureSchemesByHashAndKey) {
  TTLSSignatureAlgorithmsExtension Sig;
  Sig.Add(TNvHashAlgorithm::haSHA256, TNvAsymmetricAlgorithm::aaRSA);
  EXPECT_EQ(Sig.GetSignatureScheme(0), TNvSSLSignatureScheme::ssRSA_PKCS1_SHA256);
  // A scheme that is already listed is refused with the error code that the groups use too.
  EXPECT_EQ(test::ErrorOf([&] { Sig.Add(TNvHashAlgorithm::haSHA256, TNvAsymmetricAlgorithm::aaRSA); }),
            E::seDuplicateKExNamedGroup);
  // EdDSA has no separate hash, so haNone with an EC key selects Ed25519. MD5 with RSA has no
  // scheme to map to and fails.
  Sig.Add(TNvHashAlgorithm::haNone, TNvAsymmetricAlgorithm::aaEC);
  EXPECT_EQ(Sig.GetSignatureScheme(1), TNvSSLSignatureScheme::ssEd25519);
  EXPECT_EQ(test::ErrorOf([&] { Sig.Add(TNvHashAlgorithm::haMD5, TNvAsymmetricAlgorithm::aaRSA); }),
            E::seInvalidSignatureSchemeAlgorithm);
  // Index 2 being out of range shows that the two refused calls left nothing behind. A bad index
  // raises EListError, not the library's error with a TNvErrorCode.
  EXPECT_THROW(Sig.GetSignatureScheme(2), EListError);
  TTLSSupportedGroupsExtension Groups;
  Groups.Add(TNvECName::secp256r1);
  // The clash is found by the resulting group and not by the overload used: secp256r1 added as a
  // curve name blocks the same group added as a named group.
  EXPECT_EQ(test::ErrorOf([&] { Groups.Add(TNvKExNamedGroupType::kex_secp256r1); }), E::seDuplicateKExNamedGroup);
}

TEST(HelloExtensions, RenegotiationCheck) {
  const TBytes Client = Hex("0102030405060708090a0b0c");
  const TBytes Server = Hex("1112131415161718191a1b1c");
  struct TCase {
    const char *Name;
    bool Renegotiation;
    bool RemoteSupport;
    const char *Received;  // body the client receives from the server
    E Expected;
  };
  const TCase Cases[] = {
      {"first handshake, empty", false, false, "00", E::seSuccess},
      {"first handshake, verify data", false, false, "180102030405060708090a0b0c1112131415161718191a1b1c",
       E::seInvalidMessage},
      {"renegotiation, matching", true, true, "180102030405060708090a0b0c1112131415161718191a1b1c", E::seSuccess},
      {"renegotiation, server half differs", true, true, "180102030405060708090a0b0c1112131415161718191a1b1d",
       E::seInvalidRenegotiationInfo},
      {"renegotiation, empty", true, true, "00", E::seInvalidMessage},
      {"renegotiation with a peer without support", true, false, "00", E::seRenegotiationDenied},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TTLSRenegotiationIndicationExtension Local;
    Local.Entity = CE::ceClient;
    // Support by the peer is learnt from a first handshake, so an empty body is checked before the
    // verify data is set and Renegotiate is called. Without this step Local doesn't know that the
    // peer can do it, as in the last row.
    if (C.RemoteSupport) {
      TTLSRenegotiationIndicationExtension First;
      ParseBody(First, "00");
      Local.Check(First);
    }
    Local.SetClientFinishedMessage(Client, 0, 12);
    Local.SetServerFinishedMessage(Server, 0, 12);
    if (C.Renegotiation) {
      Local.Renegotiate();
    }
    TTLSRenegotiationIndicationExtension Received;
    // Parsing takes any well-formed body, and the judgement comes in Check. The row with verify
    // data on a first handshake gets through here and is refused one step later.
    ParseBody(Received, C.Received, CE::ceClient);
    // The last two rows receive the same body 00. With known support it is a malformed answer,
    // seInvalidMessage; without support the renegotiation itself is denied, so the support flag
    // decides before the body does.
    EXPECT_EQ(test::ErrorOf([&] { Local.Check(Received); }), C.Expected);
    if (C.Expected == E::seSuccess) {
      // In the first row nothing had set the flag before, so it is this successful check that
      // turns it on.
      EXPECT_TRUE(Local.IsRemoteSupport());
    }
  }
}

TEST(HelloExtensionList, EncodingOfAnEmptyListIsNothing) {
  TTLSHelloExtensions L;
  THandshakeMessage M = EncodeList(L, 10);
  // An empty list doesn't even write the 16-bit total length, so the body stays at the 10 skipped
  // bytes.
  EXPECT_EQ(M.BodyLength(), 10);
}

TEST(HelloExtensionList, ClientHellosArePaddedTo508Bytes) {
  struct TCase {
    Integer Prefix;         // body bytes before the extensions
    Integer PaddingLength;  // -1: no padding extension
  };
  // One extended-master-secret extension takes 2 (total) + 4 bytes.
  for (const TCase &C : {TCase{100, 398}, TCase{497, 1}, TCase{498, -1}, TCase{600, -1}, TCase{0, 498}}) {
    SCOPED_TRACE(C.Prefix);
    TTLSHelloExtensions L;
    L.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    THandshakeMessage M = EncodeList(L, C.Prefix);
    auto *Pad = L.Find<TTLSClientHelloPaddingExtension>();
    if (C.PaddingLength < 0) {
      EXPECT_EQ(Pad, nullptr);
      EXPECT_EQ(M.BodyLength(), C.Prefix + 6);
      continue;
    }
    ASSERT_NE(Pad, nullptr);
    EXPECT_EQ(Pad->Length, C.PaddingLength);
    EXPECT_EQ(M.BodyLength(), 508);
    const TBytes W = M.ToBytes();
    const std::string Block = ToHex(std::span<const uint8_t>(W).subspan(4 + static_cast<size_t>(C.Prefix), 10));
    // The total covers the first extension (4), the padding header (4) and the padding, but not
    // its own two bytes. For a prefix of 100 that is 406, so the block starts 0196 00170000 0015
    // 018e, which are the 10 bytes cut out above.
    const Integer Total = 4 + 4 + C.PaddingLength;
    char Expected[32];
    std::snprintf(Expected, sizeof Expected, "%04x001700000015%04x", Total, C.PaddingLength);
    EXPECT_EQ(Block, Expected);
  }
  {
    SCOPED_TRACE("re-encoding replaces the earlier padding");
    TTLSHelloExtensions L;
    L.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    EncodeList(L, 100);
    // The first call left a padding of 398 bytes in the list. It has to go before the sizes are
    // added up again, or the body would pass 508; the new one holds 298. A count of 2 shows that
    // there is one padding item, not two.
    THandshakeMessage M = EncodeList(L, 200);
    EXPECT_EQ(M.BodyLength(), 508);
    EXPECT_EQ(L.Count(), 2);
  }
  {
    SCOPED_TRACE("a server and a client with a pre-shared key are not padded");
    TTLSHelloExtensions L;
    L.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    EXPECT_EQ(EncodeList(L, 100, CE::ceServer, TNvHandshakeType::htServerHello).BodyLength(), 106);
    L.Add(std::make_unique<TTLSPreSharedKeyExtension>());
    // The default pre-shared key body has no fixed size here, so the test checks only that the
    // body falls short of 508 and that no padding item was added.
    EXPECT_LT(EncodeList(L, 100).BodyLength(), 508);
    EXPECT_EQ(L.Find<TTLSClientHelloPaddingExtension>(), nullptr);
  }
}

TEST(HelloExtensionList, GreaseGoesFirstAndThePreSharedKeyLast) {
  TTLSHelloExtensions L;
  L.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  L.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  L.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  L.Add(std::make_unique<TTLSEllipticCurvePointFormatsExtension>());
  L.Add(std::make_unique<TTLSSupportedGroupsExtension>());
  L.Add(std::make_unique<TTLSGreaseExtension>());
  EncodeList(L, 100);
  // GREASE trades places with the first item and the others stay put, so 23 moves from the front
  // to where GREASE was added. The padding, 21, is appended after that.
  EXPECT_EQ(TypeCodes(L), (std::vector<Word>{kAnyGrease, 65281, 13, 11, 10, 23, 21}));

  TTLSHelloExtensions P;
  P.Add(std::make_unique<TTLSPreSharedKeyExtension>());
  P.Add(std::make_unique<TTLSCookieExtension>());
  P.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  EncodeList(P, 10, CE::ceServer, TNvHandshakeType::htServerHello);
  // The same kind of exchange puts the pre-shared key last: 41 and 23 swap and 44 stays in the
  // middle. TLS 1.3 requires the key to be the last extension, because its binders cover the hello
  // up to that point.
  EXPECT_EQ(TypeCodes(P), (std::vector<Word>{23, 44, 41}));
}

TEST(HelloExtensionList, Tls13ServerMessagesCarryTheirOwnExtensions) {
  auto Make = [] {
    auto L = std::make_unique<TTLSHelloExtensions>();
    L->Add(std::make_unique<TTLSSupportedVersionsExtension>());
    L->Add(std::make_unique<TTLSServerNameExtension>());
    L->Add(std::make_unique<TTLSCookieExtension>());
    L->Add(std::make_unique<TTLSRecordSizeLimitExtension>());
    return L;
  };
  struct TCase {
    TNvHandshakeType Type;
    TNvSSLProtocol Protocol;
    std::vector<Word> Written;
  };
  // Under TLS 1.3 the list is split between two messages: version and cookie go in the
  // ServerHello, server name and record size limit in EncryptedExtensions. Under TLS 1.2 one
  // ServerHello carries all four in the order they were added. One list can thus be encoded for
  // either message, and Type and Protocol pick the items.
  const TCase Cases[] = {
      {TNvHandshakeType::htServerHello, TNvSSLProtocol::spTls13, {43, 44}},
      {TNvHandshakeType::htEncryptedExtensions, TNvSSLProtocol::spTls13, {0, 28}},
      {TNvHandshakeType::htServerHello, TNvSSLProtocol::spTls12, {43, 0, 44, 28}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Type));
    auto L = Make();
    THandshakeMessage M = EncodeList(*L, 0, CE::ceServer, C.Type, C.Protocol);
    TTLSHelloExtensions Back;
    THandshakeMessage In(M.ToBytes(), 0);
    Back.Parse(In, CE::ceClient);
    EXPECT_EQ(TypeCodes(Back), C.Written);
  }
}

TBytes Block(const char *HexExtensions) {
  const TBytes B = Hex(HexExtensions);
  // There are two lengths: the message length counts the two bytes of the block length, and the
  // block length doesn't. For 0017 0000 the wire is 02 000006 0004 00170000.
  TBytes Wire = {0x02,
                 0,
                 static_cast<uint8_t>((B.size() + 2) >> 8),
                 static_cast<uint8_t>(B.size() + 2),
                 static_cast<uint8_t>(B.size() >> 8),
                 static_cast<uint8_t>(B.size())};
  Wire.insert(Wire.end(), B.begin(), B.end());
  return Wire;
}

TEST(HelloExtensionList, ParsingKeepsOneOfEachKind) {
  struct TCase {
    const char *Name;
    const char *Extensions;
    E Expected;
    std::vector<Word> Kept;
  };
  // Duplicates are judged by class, but unknown extensions by their code, since they share one
  // class. A second GREASE item is skipped without an error. In the row with leftover bytes the
  // record size limit reads two of its three, and parsing still goes on at the next extension's
  // header, not at the unread byte.
  const TCase Cases[] = {
      {"two server names", "0000 0000 0000 0000", E::seExtensionClassDuplicated, {0}},
      {"two GREASE", "0a0a 0000 1a1a 0001 00", E::seSuccess, {0x0A0A}},
      {"two unknown codes", "1234 0000 1235 0001 ff", E::seSuccess, {0x1234, 0x1235}},
      {"one unknown code twice", "1234 0000 1234 0000", E::seExtensionClassDuplicated, {0x1234}},
      {"an extension past the block", "0017 0001", E::seInvalidMessage, {}},
      {"a parser that leaves bytes", "001c 0003 400000 0017 0000", E::seSuccess, {28, 23}},
      {"a body that fails", "0017 0000 0001 0001 09", E::seWrongExtensionData, {23}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TTLSHelloExtensions L;
    THandshakeMessage M(Block(C.Extensions), 0);
    E Got = test::ErrorOf([&] { L.Parse(M, CE::ceServer); });
    EXPECT_EQ(Got, C.Expected);
    // The list is looked at after a failure too. Items parsed before the bad one remain, and the
    // bad one itself is not added, so a caller that catches the error holds a partly filled list.
    EXPECT_EQ(TypeCodes(L), C.Kept);
  }
  TTLSHelloExtensions L;
  THandshakeMessage M(Block("0000 0000 0000 0000"), 0);
  try {
    L.Parse(M, CE::ceServer);
    ADD_FAILURE() << "no error";
  } catch (const ENvError &Ex) {
    EXPECT_EQ(StringToUtf8(Ex.Message()), "Extension class is duplicated: TTLSServerNameExtension");
  }
  // A block longer than the message, and a message that ends at the hello body.
  TBytes Short = Block("0017 0000");
  // Byte 5 is the low byte of the block length. It now says 5 while the message still ends after
  // 4, so the block reaches one byte past the message.
  Short[5] += 1;
  THandshakeMessage Long(Short, 0);
  EXPECT_EQ(test::ErrorOf([&] { L.Parse(Long, CE::ceServer); }), E::seInvalidMessage);
  // A hello may end without any extension block. That differs from a wrong length and gives an
  // empty list.
  THandshakeMessage None(Hex("02000000"), 0);
  TTLSHelloExtensions Nothing;
  Nothing.Parse(None, CE::ceClient);
  EXPECT_EQ(Nothing.Count(), 0);
}

TEST(HelloExtensionList, AClientListRoundTrips) {
  TTLSHelloExtensions L;
  auto Sni = std::make_unique<TTLSServerNameExtension>();
  Sni->ServerNames = {u"a.example", u"b.example"};
  L.Add(std::move(Sni));
  L.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  L.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  auto Groups = std::make_unique<TTLSSupportedGroupsExtension>();
  Groups->Add(TNvECName::x25519);
  Groups->Add(TNvECName::secp521r1);
  L.Add(std::move(Groups));
  auto Ticket = std::make_unique<TTLSSessionTicketExtension>();
  Ticket->Ticket = Hex("deadbeef");
  L.Add(std::move(Ticket));
  auto Alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
  Alpn->ProtocolNames = {u"postgresql"};
  L.Add(std::move(Alpn));
  auto Cookie = std::make_unique<TTLSCookieExtension>();
  Cookie->Cookie = Hex("c00c1e");
  L.Add(std::move(Cookie));
  L.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  THandshakeMessage M = EncodeList(L, 38);
  THandshakeMessage In(M.ToBytes(), 0);
  // Parse starts at the current read position, so the reader must first pass the 38 bytes that
  // EncodeList skipped, or they would be taken for the block length.
  In.SkipRead(38);
  TTLSHelloExtensions Back;
  Back.Parse(In, CE::ceServer);
  EXPECT_EQ(In.RestCount(), 0);
  // With neither GREASE nor a pre-shared key in the list nothing changes places, so the order is
  // that of the Add calls with the padding, 21, at the end.
  EXPECT_EQ(TypeCodes(Back), (std::vector<Word>{0, 23, 13, 10, 35, 16, 44, 65281, 21}));
  EXPECT_EQ(Back.Find<TTLSServerNameExtension>()->ServerNames, (std::vector<String>{u"a.example", u"b.example"}));
  EXPECT_EQ(Back.Find<TTLSSignatureAlgorithmsExtension>()->Count(), 13);
  EXPECT_EQ(Back.Find<TTLSSupportedGroupsExtension>()->GetKExNamedGroup(1), TNvKExNamedGroupType::kex_secp521r1);
  EXPECT_EQ(Back.Find<TTLSSessionTicketExtension>()->Ticket, Hex("deadbeef"));
  EXPECT_EQ(Back.Find<TTLSApplicationLayerProtocolNegotiationExtension>()->ProtocolNames,
            std::vector<String>{u"postgresql"});
  EXPECT_EQ(Back.Find<TTLSCookieExtension>()->Cookie, Hex("c00c1e"));
  EXPECT_EQ(M.BodyLength(), 508);
}

TEST(HelloExtensionList, CopiesKeepTheirClassAndState) {
  TTLSHelloExtensions Source;
  auto Unknown = std::make_unique<TTLSUnknownExtension>();
  Unknown->TypeCode = 0x4242;
  Unknown->Data = Hex("0102");
  Source.Add(std::move(Unknown));
  auto Grease = std::make_unique<TTLSGreaseExtension>();
  // The value is noted before the object moves into the list, to compare the copies with it later.
  const Word G = Grease->GreaseValue;
  Source.Add(std::move(Grease));
  auto Size = std::make_unique<TTLSRecordSizeLimitExtension>();
  Size->SetRecordSizeLimit(1000);
  Source.Add(std::move(Size));
  auto Reneg = std::make_unique<TTLSRenegotiationIndicationExtension>();
  Reneg->SetClientFinishedMessage(Hex("aabbcc"), 0, 3);
  Reneg->Renegotiate();
  Source.Add(std::move(Reneg));
  TTLSHelloExtensions Copy;
  Copy.Assign(Source);
  ASSERT_EQ(Copy.Count(), 4);
  // The cast fails if the copy was made as some base class, so it checks the class as well as
  // finding the object.
  auto *U = dynamic_cast<TTLSUnknownExtension *>(&Copy.GetExtension(0));
  ASSERT_NE(U, nullptr);
  EXPECT_EQ(U->TypeCode, 0x4242);
  EXPECT_EQ(U->Data, Hex("0102"));
  EXPECT_EQ(Copy.Find<TTLSRecordSizeLimitExtension>()->RecordSizeLimit(), 1000);
  EXPECT_TRUE(Copy.Find<TTLSRenegotiationIndicationExtension>()->IsRenegotiation());
  // The copy carries the renegotiation state along with the bytes. Without that state the body
  // would be 00 in spite of the stored aabbcc.
  EXPECT_EQ(Body(*Copy.Find<TTLSRenegotiationIndicationExtension>()), "03aabbcc");
  // A GREASE copy draws its own value: over 40 copies at least one differs.
  bool Differs = false;
  // There are only sixteen GREASE values, so a single copy may well draw the one the source has.
  // The loop ends at the first copy that differs.
  for (int I = 0; I < 40 && !Differs; ++I) {
    TTLSHelloExtensions Again;
    Again.Assign(Source);
    const Word V = Again.Find<TTLSGreaseExtension>()->GreaseValue;
    EXPECT_TRUE(IsGreaseValue(V));
    Differs = V != G;
  }
  EXPECT_TRUE(Differs);
  // Assigning across classes is refused.
  TTLSCookieExtension Cookie;
  EXPECT_EQ(test::ErrorOf([&] { Cookie.Assign(*Copy.Find<TTLSRecordSizeLimitExtension>()); }), E::seAssignError);
  TTLSSignatureAlgorithmsCertExtension Cert;
  // The two extensions have the same body format, but that isn't enough: assignment depends on the
  // class, not on the layout.
  EXPECT_EQ(test::ErrorOf([&] { Cert.Assign(*TTLSSignatureAlgorithmsExtension::CreateDefault()); }), E::seAssignError);
}

TEST(SecurityOptions, DefaultsAndCopy) {
  TNvSecurityOptions A;
  EXPECT_EQ(A.MinDHEKeyLength, 1024);
  EXPECT_EQ(A.NewSessionTicketLifetime, 600);
  EXPECT_EQ(A.ExtendedMasterSecretMode, TNvExtendedMasterSecretMode::emsmAllow);
  EXPECT_TRUE(A.SupportedKExNamedGroups.Contains(TNvKExNamedGroupType::kex_x25519));
  EXPECT_TRUE(A.SupportedKExNamedGroups.Contains(TNvKExNamedGroupType::kex_ffDHE8192));
  EXPECT_FALSE(A.SupportedKExNamedGroups.Contains(TNvKExNamedGroupType::kex_secp224r1));
  TTLSHelloExtensions List;
  A.ClientHelloExtensions = &List;
  A.CipherAlgorithms = {TNvSSLCipherAlgorithm::caRSA_AES_128_GCM_SHA256};
  A.IdentityDNSName = u"db.example.com";
  A.Timeout = 1234;
  TNvSecurityOptions B;
  A.AssignTo(B);
  // The source is changed after the copy. B still has one cipher, so it owns its vector.
  A.CipherAlgorithms.push_back(TNvSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA);
  EXPECT_EQ(B.CipherAlgorithms.size(), 1u);
  // The extension list is held by pointer and only the pointer is copied. Both option objects now
  // refer to the one List, so a change to it shows in both and it must outlive their use of it.
  EXPECT_EQ(B.ClientHelloExtensions, &List);
  EXPECT_EQ(B.IdentityDNSName, u"db.example.com");
  EXPECT_EQ(B.Timeout, 1234);
}

}  // namespace
}  // namespace qn
