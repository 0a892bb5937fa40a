// The record layer against published TLS 1.3 records (RFC 8448), against records built here
// directly with libcrypto (a second implementation of RFC 5246 sections 6.2.3.1 to 6.2.3.3),
// and its own limits, fragmentation and alerts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "crypto/Ciphers.h"
#include "keys/AlgorithmFactory.h"
#include "tls/HandshakeLayer.h"
#include "tls/RecordLayer.h"
#include "tls/Ssl3Mac.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Bytes;
using test::Hex;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;
using E = TNvErrorCode;

// One end of a connection: a record layer, the buffer that collects incoming wire bytes and the
// buffer for decrypted data. Tests that need two ends create two of these and carry the bytes from
// Drain of one to Feed of the other.
struct TLayerPair {
  TNvSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  TReceiveBuffer Out{16384};

  explicit TLayerPair(P Protocol, TNvSSLConnectionEnd Entity = TNvSSLConnectionEnd::ceClient) {
    // The options have to be complete before the layer is created from them in the last step.
    Options.Protocols = TNvSSLProtocols{Protocol};
    Options.Entity = Entity;
    Layer = std::make_unique<TRecordLayer>(Options, test::TestLayerClass());
  }
  TRecordLayer &L() { return *Layer; }
  // In keeps an incomplete record between calls, so a record may be fed in pieces. Missing, when
  // given, receives the number of bytes still awaited.
  Integer Feed(const TBytes &B, Integer *Missing = nullptr) { return test::Feed(*Layer, In, Out, B, Missing); }
  TBytes Drain() { return test::DrainPipe(*Layer); }
};

// Counts up from Start and wraps after 255: Range(3, 0xFE) is fe ff 00. A misplaced or swapped
// stretch shows up in comparisons, which a constant fill would hide.
TBytes Range(size_t N, uint8_t Start = 0) {
  TBytes B(N);
  for (size_t I = 0; I < N; ++I) {
    B[I] = static_cast<uint8_t>(Start + I);
  }
  return B;
}

// ---- RFC 8448 section 3 (simple 1-RTT handshake), AES-128-GCM-SHA256 -----------------

const test::TDirectionKeys kClientHandshake{
    {}, Hex("dbfaa693d1762c5b666af5d950258d01"), Hex("5bd3c71b836e0b76bb73265f")};
// A 16-byte key and a 12-byte IV; an AEAD suite has no separate MAC key, so that member stays
// empty.
const test::TDirectionKeys kClientApplication{
    {}, Hex("17422dda596ed5d9acd890e3c63f5051"), Hex("5b78923dee08579033e523d9")};
const test::TDirectionKeys kServerApplication{
    {}, Hex("9f02283b6c9c07efc26bb9f2ac92e356"), Hex("cf782b88dd83549aadf1e984")};

// The announced length 0x35 is 53: the 36-byte Finished message, one content type byte and the
// 16-byte tag. Blanks in these strings may fall inside a byte, so they must go through Hex before
// use.
const char *kClientFinishedRecord =
    "17030300357 "
    "5ec4dc238cce60b298044a71e219c56cc77b0517fe9b93c7a4bfc44d87f38f80338ac98fc46deb384bd1caeacab6867d726c40546";
const char *kClientFinishedMessage = "14000020a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61";
// Length 0x43 is 67: 50 data bytes, the type byte and the 16-byte tag.
const char *kClientDataRecord =
    "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f5a6292a297"
    "7014bd1e3deae63aeebb21694915e4";
const char *kServerDataRecord =
    "17030300432e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a59a8fcc49c4bf2e5f0a21c"
    "0047c2abf332540dd032e167c2955d";
// Length 0x13 is 19: the two alert bytes, the type byte and the tag.
const char *kClientCloseRecord = "1703030013c987276065566 6b74d7ff1153efd6db6d0b0e3";
const char *kServerCloseRecord = "1703030013b58fd67166ebf599d24720cfbe7efa7a8864a9";

// In TLS 1.3 the nonce is the IV combined with the record's sequence number, so a record matches
// only if it is written at the right place after its keys were installed. Fresh keys start at 0.
TEST(RecordLayerRfc8448, WritesThePublishedRecordsByteForByte) {
  {
    SCOPED_TRACE("client handshake keys: Finished");
    TLayerPair C(P::spTls13);
    test::InstallLocal(C.L(), CA::caAES_128_GCM_SHA256, kClientHandshake);
    const TBytes Finished = Hex(kClientFinishedMessage);
    C.L().EncryptAndStore(Finished.data(), static_cast<Integer>(Finished.size()), TNvContentType::ctHandshake);
    EXPECT_EQ(test::ToHex(C.Drain()), test::ToHex(Hex(kClientFinishedRecord)));
  }
  {
    SCOPED_TRACE("client application keys: data, then close_notify");
    TLayerPair C(P::spTls13);
    test::InstallLocal(C.L(), CA::caAES_128_GCM_SHA256, kClientApplication);
    C.L().SetIsNegotiating(false);
    const TBytes Data = Range(50);
    C.L().EncryptAndStore(Data.data(), 50, TNvContentType::ctApplicationData);
    EXPECT_EQ(test::ToHex(C.Drain()), test::ToHex(Hex(kClientDataRecord)));
    // The second record under these keys, so it is sealed with sequence number 1.
    C.L().HandshakeLayer().SendCloseNotify();
    EXPECT_EQ(test::ToHex(C.Drain()), test::ToHex(Hex(kClientCloseRecord)));
  }
  {
    SCOPED_TRACE("server application keys: sequence 1 and 2");
    TLayerPair S(P::spTls13, TNvSSLConnectionEnd::ceServer);
    test::InstallLocal(S.L(), CA::caAES_128_GCM_SHA256, kServerApplication);
    S.L().SetIsNegotiating(false);
    const TBytes Ticket(20, 0x04);  // takes sequence number 0, as the NewSessionTicket does
    S.L().EncryptAndStore(Ticket.data(), 20, TNvContentType::ctHandshake);
    // Throws the ticket record away, so that the next Drain returns the data record alone. The
    // ticket's content has no influence on the later records; only its place in the count matters.
    S.Drain();
    const TBytes Data = Range(50);
    S.L().EncryptAndStore(Data.data(), 50, TNvContentType::ctApplicationData);
    EXPECT_EQ(test::ToHex(S.Drain()), test::ToHex(Hex(kServerDataRecord)));
    S.L().HandshakeLayer().SendCloseNotify();
    EXPECT_EQ(test::ToHex(S.Drain()), test::ToHex(Hex(kServerCloseRecord)));
  }
}

// The reading side counts records too, so the published ones must be fed in their original order
// for each set of keys.
TEST(RecordLayerRfc8448, ReadsThePublishedRecords) {
  TLayerPair Server(P::spTls13, TNvSSLConnectionEnd::ceServer);
  test::InstallRemote(Server.L(), CA::caAES_128_GCM_SHA256, kClientHandshake);
  EXPECT_EQ(Server.Feed(Hex(kClientFinishedRecord)), kRecordsHandled);
  auto &Received = test::TestLayer(Server.L()).Received;
  ASSERT_EQ(Received.size(), 1u);
  EXPECT_EQ(Received[0].Type, TNvHandshakeType::htFinished);
  EXPECT_EQ(test::ToHex(Received[0].Wire), test::ToHex(Hex(kClientFinishedMessage)));

  // Changing keys starts the count again at 0, which the client's data record needs; its
  // close_notify then follows as 1.
  test::InstallRemote(Server.L(), CA::caAES_128_GCM_SHA256, kClientApplication);
  Server.L().SetIsNegotiating(false);
  EXPECT_EQ(Server.Feed(Hex(kClientDataRecord)), kRecordsHandled);
  EXPECT_EQ(test::ReadAll(Server.Out), Range(50));
  // close_notify ends the connection and is answered.
  EXPECT_EQ(Server.Feed(Hex(kClientCloseRecord)), kRecordsClosed);
  EXPECT_EQ(Server.L().HandshakeLayer().State(), TNvHandshakeType::htShuttedDown);

  TLayerPair Client(P::spTls13);
  test::InstallRemote(Client.L(), CA::caAES_128_GCM_SHA256, kServerApplication);
  Client.L().SetIsNegotiating(false);
  // Sequence number 0 (the published NewSessionTicket) is made here with the same keys.
  TLayerPair Maker(P::spTls13, TNvSSLConnectionEnd::ceServer);
  test::InstallLocal(Maker.L(), CA::caAES_128_GCM_SHA256, kServerApplication);
  // This one gets parsed by the client, so it has to be well formed: type 4, length 4 and four
  // body bytes.
  const TBytes Ticket = Hex("04000004 00000000");
  Maker.L().EncryptAndStore(Ticket.data(), static_cast<Integer>(Ticket.size()), TNvContentType::ctHandshake);
  EXPECT_EQ(Client.Feed(Maker.Drain()), kRecordsHandled);
  EXPECT_EQ(Client.Feed(Hex(kServerDataRecord)), kRecordsHandled);
  EXPECT_EQ(test::ReadAll(Client.Out), Range(50));
  EXPECT_EQ(Client.Feed(Hex(kServerCloseRecord)), kRecordsClosed);
}

TEST(RecordLayerRfc8448, AChangedByteFailsWithBadRecordMac) {
  // The positions hit the outer type, the low length byte, the first encrypted byte, one in the
  // middle and the last byte of the tag (5 + 67 = 72 bytes). The header counts because TLS 1.3
  // authenticates it as additional data.
  for (size_t Pos : {size_t{0}, size_t{4}, size_t{5}, size_t{30}, size_t{71}}) {
    SCOPED_TRACE(Pos);
    TLayerPair Server(P::spTls13, TNvSSLConnectionEnd::ceServer);
    test::InstallRemote(Server.L(), CA::caAES_128_GCM_SHA256, kClientApplication);
    Server.L().SetIsNegotiating(false);
    TBytes R = Hex(kClientDataRecord);
    // At position 4 this turns length 0x43 into 0x42. The record gets shorter, so it is already
    // complete and goes to the tag check instead of waiting for more bytes.
    R[Pos] ^= 0x01;
    EXPECT_EQ(test::ErrorOf([&] { Server.Feed(R); }), E::seCorruptMessage);
    EXPECT_EQ(test::ReadAll(Server.Out).size(), 0u);
    // The alert (in clear: this side has no keys to write with) is bad_record_mac, fatal.
    EXPECT_EQ(test::ToHex(Server.Drain()), "15030300020214");
  }
}

// ---- Round trips and wire forms for every kind of suite -------------------------------

struct TSuiteCase {
  CA Suite;
  P Protocol;
};

// Makes fixed key material of the sizes the suite's definition asks for. Key, MAC key and IV start
// at 0x40, 0x80 and 0xC0, so mixing them up would change the result. Writer and reader must both
// get the same set.
test::TDirectionKeys KeysFor(CA Suite, P Protocol) {
  const TCipherDefinition &D = CipherDefinition(Suite);
  test::TDirectionKeys K;
  K.Key = Range(static_cast<size_t>(D.KeyMaterialLength), 0x40);
  // cmGCM marks the AEAD suites here, ChaCha20-Poly1305 included; their tag takes the place of a
  // MAC key.
  if (D.CipherMode != TCipherMode::cmGCM) {
    K.MacKey = Range(static_cast<size_t>(CipherFactory::GetHashSize(D.HashAlgorithm)), 0x80);
  }
  // AEAD suites, TLS 1.0 and SSL 3.0 take an IV along with the keys. Under TLS 1.1 and 1.2 CBC the
  // IV travels in each record, so K.IV stays empty.
  const bool ImplicitIV = D.CipherMode == TCipherMode::cmGCM || Protocol == P::spTls1 || Protocol == P::spSsl3;
  if (ImplicitIV && D.IVMaterialLength > 0) {
    K.IV = Range(static_cast<size_t>(D.IVMaterialLength), 0xC0);
  }
  return K;
}

// RecordLengths: the fragment lengths of the records in Wire.
std::vector<Integer> RecordLengths(const TBytes &Wire) {
  std::vector<Integer> L;
  // Hops from header to header using the big-endian length in bytes 3 and 4. Bodies are not looked
  // at, so Wire should hold whole records; empty input gives an empty list.
  for (size_t Pos = 0; Pos + 5 <= Wire.size();) {
    const Integer N = (Wire[Pos + 3] << 8) | Wire[Pos + 4];
    L.push_back(N);
    Pos += 5 + static_cast<size_t>(N);
  }
  return L;
}

// Works out the fragment length by arithmetic alone, without the five header bytes, for Data of at
// most one record. The round trip test compares the record layer's output with it.
Integer ExpectedFragment(CA Suite, P Protocol, Integer Data) {
  const TCipherDefinition &D = CipherDefinition(Suite);
  if (D.CipherMode == TCipherMode::cmGCM) {
    if (Protocol == P::spTls13) {
      // One byte for the inner content type and 16 for the tag; no nonce is sent.
      return Data + 1 + 16;
    }
    // AES-GCM sends eight nonce bytes in front of the ciphertext, while ChaCha20-Poly1305 derives
    // its nonce and sends none. The cipher class decides, since both carry the mode cmGCM.
    return Data + 16 + (D.CipherAlgorithmClass == TCipher_Rijndael::ClassType() ? 8 : 0);
  }
  const Integer Mac = CipherFactory::GetHashSize(D.HashAlgorithm);
  // The RC4 suites land here: a stream cipher needs neither padding nor an IV in the record.
  if (D.CipherMode == TCipherMode::cmECB) {
    return Data + Mac;
  }
  const Integer Block = D.CipherAlgorithmClass->BlockSize;
  const Integer Explicit = (Protocol == P::spTls11 || Protocol == P::spTls12) ? Block : 0;
  // Data, MAC and the padding length byte are rounded up to whole blocks. For 100 bytes with AES
  // and SHA-1 under TLS 1.2: (100 + 20 + 1 + 15) / 16 * 16 = 128, plus 16 for the explicit IV, is
  // 144.
  return Explicit + (Data + Mac + 1 + Block - 1) / Block * Block;
}

// Covers stream, CBC and AEAD suites, with CBC both under TLS 1.0, where the IV is not sent, and
// under TLS 1.1 and 1.2, where it is.
const TSuiteCase kSuites[] = {
    {CA::caRSA_RC4_128_SHA, P::spTls1},
    {CA::caRSA_RC4_128_MD5, P::spTls1},
    {CA::caRSA_AES_128_CBC_SHA, P::spTls1},
    {CA::caRSA_3DES_168_CBC_SHA, P::spTls11},
    {CA::caRSA_AES_128_CBC_SHA, P::spTls12},
    {CA::caRSA_AES_256_CBC_SHA256, P::spTls12},
    {CA::caECDHE_RSA_AES_256_CBC_SHA384, P::spTls12},
    {CA::caRSA_AES_128_GCM_SHA256, P::spTls12},
    {CA::caECDHE_ECDSA_AES_256_GCM_SHA384, P::spTls12},
    {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls12},
    {CA::caAES_128_GCM_SHA256, P::spTls13},
    {CA::caAES_256_GCM_SHA384, P::spTls13},
    {CA::caCHACHA20_POLY1305_SHA256, P::spTls13},
};

TEST(RecordLayer, EverySuiteKindRoundTripsWithTheExpectedRecordLengths) {
  // 15, 16 and 17 lie around an AES block, 16384 fills one record exactly and 40000 needs three.
  const Integer Sizes[] = {0, 1, 15, 16, 17, 255, 256, 1000, 16384, 40000};
  for (const TSuiteCase &S : kSuites) {
    SCOPED_TRACE(StringToUtf8(TCipherSuites::CipherAlgorithmToName(S.Suite)));
    TLayerPair Writer(S.Protocol);
    TLayerPair Reader(S.Protocol, TNvSSLConnectionEnd::ceServer);
    // One set of keys serves all sizes of a suite, so sequence numbers and any chained cipher
    // state must stay in step between the two ends from one size to the next.
    const auto Keys = KeysFor(S.Suite, S.Protocol);
    test::InstallLocal(Writer.L(), S.Suite, Keys);
    test::InstallRemote(Reader.L(), S.Suite, Keys);
    Writer.L().SetIsNegotiating(false);
    Reader.L().SetIsNegotiating(false);
    for (Integer Size : Sizes) {
      SCOPED_TRACE(Size);
      const TBytes Data = Range(static_cast<size_t>(Size), static_cast<uint8_t>(Size));
      Writer.L().EncryptAndStore(Data.data(), Size, TNvContentType::ctApplicationData);
      const TBytes Wire = Writer.Drain();
      std::vector<Integer> Expected;
      // The empty() test lets the body run once for size 0, since no data still makes one record.
      // For 40000 the pieces are 16384, 16384 and 7232.
      for (Integer Left = Size; Expected.empty() || Left > 0; Left -= std::min(Left, 16384)) {
        Expected.push_back(ExpectedFragment(S.Suite, S.Protocol, std::min(Left, 16384)));
      }
      EXPECT_EQ(RecordLengths(Wire), Expected);
      // Stops the test on failure: once a record is refused, the later sizes could not be compared
      // in a useful way.
      ASSERT_EQ(Reader.Feed(Wire), kRecordsHandled);
      EXPECT_EQ(test::ReadAll(Reader.Out), Data);
    }
  }
}

// Two equal records never look equal on the wire: a fresh explicit IV under TLS 1.1 and 1.2
// CBC, a nonce that counts up by one under TLS 1.2 AES-GCM.
TEST(RecordLayer, ExplicitIVsAreFreshAndGcmNoncesCountUp) {
  for (const TSuiteCase &S :
       {TSuiteCase{CA::caRSA_AES_128_CBC_SHA, P::spTls12}, TSuiteCase{CA::caRSA_3DES_168_CBC_SHA, P::spTls11},
        TSuiteCase{CA::caRSA_AES_128_GCM_SHA256, P::spTls12}}) {
    SCOPED_TRACE(static_cast<int>(S.Suite));
    TLayerPair W(S.Protocol);
    test::InstallLocal(W.L(), S.Suite, KeysFor(S.Suite, S.Protocol));
    const TBytes Data(32, 0x55);
    W.L().EncryptAndStore(Data.data(), 32, TNvContentType::ctApplicationData);
    const TBytes First = W.Drain();
    W.L().EncryptAndStore(Data.data(), 32, TNvContentType::ctApplicationData);
    const TBytes Second = W.Drain();
    ASSERT_EQ(First.size(), Second.size());
    EXPECT_NE(First, Second);
    if (CipherDefinition(S.Suite).CipherMode == TCipherMode::cmGCM) {
      uint64_t A = 0, B = 0;
      for (int I = 0; I < 8; ++I) {
        // The explicit nonce is the eight bytes after the five-byte header, read here as a
        // big-endian number.
        A = (A << 8) | First[5 + static_cast<size_t>(I)];
        B = (B << 8) | Second[5 + static_cast<size_t>(I)];
      }
      EXPECT_EQ(B, A + 1);
    }
  }
}

// ---- A second implementation: records sealed and opened with libcrypto directly -------

TBytes AeadHeaderAad(uint64_t Seq, uint8_t Type, Integer Length) {
  // Builds the 13 bytes that TLS 1.2 authenticates ahead of the data: sequence number, type,
  // version and length. The AEAD helper uses them as additional data, the CBC helpers as the start
  // of the HMAC input. Length is that of the plaintext, not of the record's fragment.
  TBytes A(13);
  // Filling from byte 7 down to 0 makes the number big-endian: 0x0102 ends up as 01 in A[6] and 02
  // in A[7].
  for (int I = 7; I >= 0; --I) {
    A[static_cast<size_t>(I)] = static_cast<uint8_t>(Seq);
    Seq >>= 8;
  }
  A[8] = Type;
  A[9] = 3;
  A[10] = 3;
  A[11] = static_cast<uint8_t>(Length >> 8);
  A[12] = static_cast<uint8_t>(Length);
  return A;
}

// OpenTls12Aead: plaintext of a TLS 1.2 AEAD record opened with EVP (RFC 5288, RFC 7905).
TBytes OpenTls12Aead(CA Suite, const test::TDirectionKeys &K, uint64_t Seq, const TBytes &Record) {
  // The mode cannot tell the two AEAD kinds apart, as ChaCha20-Poly1305 is also listed as cmGCM,
  // so the cipher class is asked.
  const bool Gcm = CipherDefinition(Suite).CipherAlgorithmClass == TCipher_Rijndael::ClassType();
  TBytes Nonce = K.IV;
  size_t Pos = 5;
  if (Gcm) {
    // The IV from the keys is only the first part of the nonce; the eight bytes sent in the record
    // complete it to 12.
    Nonce.insert(Nonce.end(), Record.begin() + 5, Record.begin() + 13);
    Pos = 13;
  } else {
    for (int I = 0; I < 8; ++I) {
      // For ChaCha20-Poly1305 the sequence number is XORed into the last eight of the 12 IV bytes.
      // With sequence 2 only byte 11 changes, and with 0 the nonce is the IV itself.
      Nonce[static_cast<size_t>(4 + I)] ^= static_cast<uint8_t>(Seq >> (56 - 8 * I));
    }
  }
  // What remains after header, explicit nonce and tag. A GCM record of 100 data bytes is 129 long:
  // 129 - 13 - 16 = 100.
  const Integer Length = static_cast<Integer>(Record.size() - Pos - 16);
  const TBytes Aad = AeadHeaderAad(Seq, Record[0], Length);
  const EVP_CIPHER *Cipher =
      Gcm ? (K.Key.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm()) : EVP_chacha20_poly1305();
  EVP_CIPHER_CTX *Ctx = EVP_CIPHER_CTX_new();
  TBytes Out(static_cast<size_t>(Length) + 16);
  int N = 0, F = 0;
  EVP_DecryptInit_ex(Ctx, Cipher, nullptr, nullptr, nullptr);
  // The IV length has to be set after the cipher is chosen and before the nonce is handed over,
  // hence the split into two init calls.
  EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
  EVP_DecryptInit_ex(Ctx, nullptr, nullptr, K.Key.data(), Nonce.data());
  // A null output pointer tells EVP that these bytes are additional data; they must come before
  // the ciphertext.
  EVP_DecryptUpdate(Ctx, nullptr, &N, Aad.data(), static_cast<int>(Aad.size()));
  EVP_DecryptUpdate(Ctx, Out.data(), &N, Record.data() + Pos, Length);
  // The expected tag has to be in place before the final call, which does the comparison. The
  // control function takes a non-const pointer, so the const is cast away although the tag is only
  // read.
  EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t *>(Record.data() + Pos + Length));
  const int Ok = EVP_DecryptFinal_ex(Ctx, Out.data() + N, &F);
  EVP_CIPHER_CTX_free(Ctx);
  if (Ok != 1) {
    // A readable marker instead of an exception: it differs from the data the test expects, so the
    // failed comparison prints the reason.
    return Bytes("<tag mismatch>");
  }
  Out.resize(static_cast<size_t>(N + F));
  return Out;
}

const EVP_CIPHER *CbcCipher(CA Suite, size_t KeySize) {
  if (CipherDefinition(Suite).CipherAlgorithmClass == TCipher_3DES::ClassType()) {
    return EVP_des_ede3_cbc();
  }
  // A 16-byte key selects AES-128 and any other size AES-256, which is enough for the suites used
  // here.
  return KeySize == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

const EVP_MD *MacDigest(CA Suite) {
  switch (CipherDefinition(Suite).HashAlgorithm) {
    case TNvHashAlgorithm::haSHA256:
      return EVP_sha256();
    case TNvHashAlgorithm::haSHA384:
      return EVP_sha384();
    case TNvHashAlgorithm::haMD5:
      return EVP_md5();
    // The suites whose names end in plain SHA arrive here and use SHA-1.
    default:
      return EVP_sha1();
  }
}

// SealCbc: a TLS 1.2 CBC record (explicit IV) with the given padding bytes; FlipMac damages
// the MAC. PadBytes empty: correct padding.
TBytes SealCbc(CA Suite, const test::TDirectionKeys &K, uint64_t Seq, uint8_t Type, const TBytes &Data, TBytes PadBytes,
               bool FlipMac, P Protocol = P::spTls12) {
  TBytes MacInput = AeadHeaderAad(Seq, Type, static_cast<Integer>(Data.size()));
  // The shared helper writes version 3.3, so the minor byte is corrected for TLS 1.1 and 1.0. The
  // same byte is reused below in the record header, which keeps the two in agreement.
  MacInput[10] = Protocol == P::spTls12 ? 3 : (Protocol == P::spTls11 ? 2 : 1);
  MacInput.insert(MacInput.end(), Data.begin(), Data.end());
  unsigned MacLength = 0;
  uint8_t Mac[EVP_MAX_MD_SIZE];
  HMAC(MacDigest(Suite), K.MacKey.data(), static_cast<int>(K.MacKey.size()), MacInput.data(), MacInput.size(), Mac,
       &MacLength);
  // The flip happens before encryption, so the padding stays correct and the MAC is the only thing
  // wrong with the record.
  if (FlipMac) {
    Mac[0] ^= 1;
  }
  const EVP_CIPHER *Cipher = CbcCipher(Suite, K.Key.size());
  const size_t Block = static_cast<size_t>(EVP_CIPHER_block_size(Cipher));
  TBytes Plain = Data;
  Plain.insert(Plain.end(), Mac, Mac + MacLength);
  if (PadBytes.empty()) {
    // The last byte of the padding counts the padding bytes before it. For 30 data bytes and a
    // 20-byte MAC: 51 mod 16 = 3, so Pad is 13 and 14 bytes of 0x0d fill up to 64. The outer
    // modulo turns a full block into 0 when everything already fits.
    const size_t Pad = (Block - (Plain.size() + 1) % Block) % Block;
    PadBytes.assign(Pad + 1, static_cast<uint8_t>(Pad));
  }
  Plain.insert(Plain.end(), PadBytes.begin(), PadBytes.end());
  // A fixed IV keeps the records repeatable; it is sent in front of the ciphertext. For the older
  // protocols the IV comes from the keys and is not sent.
  TBytes IV(Block, 0x33);
  const bool Explicit = Protocol == P::spTls11 || Protocol == P::spTls12;
  if (!Explicit) {
    IV = K.IV;
  }
  EVP_CIPHER_CTX *Ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(Ctx, Cipher, nullptr, K.Key.data(), IV.data());
  // The TLS padding is already in Plain; with EVP's own padding on, another block would be due at
  // the end. In return Plain has to be whole blocks, so PadBytes given by a caller must fill the
  // last one. No final call is needed then.
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  TBytes Sealed(Plain.size());
  int N = 0;
  EVP_EncryptUpdate(Ctx, Sealed.data(), &N, Plain.data(), static_cast<int>(Plain.size()));
  EVP_CIPHER_CTX_free(Ctx);
  TBytes Fragment = Explicit ? IV : TBytes();
  Fragment.insert(Fragment.end(), Sealed.begin(), Sealed.end());
  TBytes Record = {Type, 3, MacInput[10], static_cast<uint8_t>(Fragment.size() >> 8),
                   static_cast<uint8_t>(Fragment.size())};
  Record.insert(Record.end(), Fragment.begin(), Fragment.end());
  return Record;
}

// OpenCbc: the data of a TLS 1.2 CBC record checked with EVP and HMAC.
TBytes OpenCbc(CA Suite, const test::TDirectionKeys &K, uint64_t Seq, const TBytes &Record) {
  const EVP_CIPHER *Cipher = CbcCipher(Suite, K.Key.size());
  const size_t Block = static_cast<size_t>(EVP_CIPHER_block_size(Cipher));
  const TBytes IV(Record.begin() + 5, Record.begin() + 5 + static_cast<std::ptrdiff_t>(Block));
  EVP_CIPHER_CTX *Ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(Ctx, Cipher, nullptr, K.Key.data(), IV.data());
  // Leaves the padding in the output, because its bytes are checked below.
  EVP_CIPHER_CTX_set_padding(Ctx, 0);
  TBytes Plain(Record.size() - 5 - Block);
  int N = 0;
  EVP_DecryptUpdate(Ctx, Plain.data(), &N, Record.data() + 5 + Block, static_cast<int>(Plain.size()));
  EVP_CIPHER_CTX_free(Ctx);
  const size_t Pad = Plain.back();
  const size_t MacLength = static_cast<size_t>(EVP_MD_size(MacDigest(Suite)));
  // Pad does not include the length byte itself, hence the extra 1. For 100 data bytes with SHA-1:
  // 128 - 7 - 1 - 20 = 100.
  const size_t DataLength = Plain.size() - Pad - 1 - MacLength;
  // Runs over Pad + 1 bytes, the length byte included, since TLS wants the same value in all of
  // them.
  for (size_t I = 0; I <= Pad; ++I) {
    if (Plain[Plain.size() - 1 - I] != Pad) {
      return Bytes("<bad padding>");
    }
  }
  const TBytes Data(Plain.begin(), Plain.begin() + static_cast<std::ptrdiff_t>(DataLength));
  // The MAC covers the length of the data alone, so it can be computed only after padding and MAC
  // have been taken off.
  TBytes MacInput = AeadHeaderAad(Seq, Record[0], static_cast<Integer>(DataLength));
  MacInput.insert(MacInput.end(), Data.begin(), Data.end());
  uint8_t Mac[EVP_MAX_MD_SIZE];
  unsigned MacLen = 0;
  HMAC(MacDigest(Suite), K.MacKey.data(), static_cast<int>(K.MacKey.size()), MacInput.data(), MacInput.size(), Mac,
       &MacLen);
  if (std::memcmp(Mac, Plain.data() + DataLength, MacLength) != 0) {
    return Bytes("<bad mac>");
  }
  return Data;
}

TEST(RecordLayer, Tls12RecordsAgreeWithLibcryptoBothWays) {
  for (CA Suite : {CA::caRSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_256_GCM_SHA384,
                   CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, CA::caRSA_AES_128_CBC_SHA, CA::caRSA_AES_256_CBC_SHA256,
                   CA::caECDHE_RSA_AES_256_CBC_SHA384, CA::caRSA_3DES_168_CBC_SHA}) {
    SCOPED_TRACE(static_cast<int>(Suite));
    const auto K = KeysFor(Suite, P::spTls12);
    const bool Aead = CipherDefinition(Suite).CipherMode == TCipherMode::cmGCM;
    TLayerPair W(P::spTls12);
    test::InstallLocal(W.L(), Suite, K);
    // Seq goes into the nonce or the MAC of the reference code, so this also checks that the layer
    // starts at 0 after new keys and adds one per record.
    for (uint64_t Seq = 0; Seq < 3; ++Seq) {
      const TBytes Data = Range(100 + Seq * 7, static_cast<uint8_t>(Seq));
      W.L().EncryptAndStore(Data.data(), static_cast<Integer>(Data.size()), TNvContentType::ctApplicationData);
      const TBytes Record = W.Drain();
      EXPECT_EQ(Aead ? OpenTls12Aead(Suite, K, Seq, Record) : OpenCbc(Suite, K, Seq, Record), Data) << Seq;
    }
    // The reading direction is tested for the CBC suites only, as SealCbc makes CBC records.
    if (!Aead) {
      TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
      test::InstallRemote(R.L(), Suite, K);
      R.L().SetIsNegotiating(false);
      for (uint64_t Seq = 0; Seq < 3; ++Seq) {
        const TBytes Data = Range(64 + Seq, 0x20);
        // The empty braces ask SealCbc for correct padding; 23 is application data.
        ASSERT_EQ(R.Feed(SealCbc(Suite, K, Seq, 23, Data, {}, false)), kRecordsHandled);
        EXPECT_EQ(test::ReadAll(R.Out), Data);
      }
    }
  }
}

// ---- CBC padding and MAC: one error, no oracle -----------------------------------------

TEST(RecordLayer, BadPaddingAndBadMacGiveTheSameError) {
  const CA Suite = CA::caRSA_AES_128_CBC_SHA;
  const auto K = KeysFor(Suite, P::spTls12);
  const TBytes Data = Range(30);
  struct TDamage {
    const char *Name;
    TBytes Pad;
    bool FlipMac;
  };
  // 30 data bytes and a 20-byte MAC leave 14 bytes of padding to fill whole blocks.
  TBytes OneOff(14, 0x0d);
  // The damaged byte lies in the middle, so the length byte still says 13 and the MAC is found at
  // its right place. Only a check of all padding bytes can notice.
  OneOff[5] = 0x0c;
  TBytes Beyond(14, 0x0d);
  // A length of 255 would reach far past the 64 decrypted bytes.
  Beyond.back() = 0xff;
  const TDamage Cases[] = {
      {"a pad byte differs from the pad length", OneOff, false},
      {"pad length beyond the fragment", Beyond, false},
      {"a flipped MAC bit", {}, true},
      {"pad length one too big", TBytes(14, 0x0e), false},
      {"pad length one too small", TBytes(14, 0x0c), false},
  };
  std::string FirstAlert;
  String FirstMessage;
  for (const TDamage &D : Cases) {
    SCOPED_TRACE(D.Name);
    TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
    test::InstallRemote(R.L(), Suite, K);
    R.L().SetIsNegotiating(false);
    const TBytes Record = SealCbc(Suite, K, 0, 23, Data, D.Pad, D.FlipMac);
    String Message;
    TNvErrorCode Code = E::seSuccess;
    // Caught by hand because the message text is compared as well, not just the code.
    try {
      R.Feed(Record);
    } catch (const ENvAlertError &Ex) {
      Code = Ex.ErrorCode();
      Message = Ex.Message();
    }
    EXPECT_EQ(Code, E::seCorruptMessage);
    const std::string Alert = test::ToHex(R.Drain());
    EXPECT_EQ(Alert, "15030300020214");  // fatal bad_record_mac
    // The first case sets the reference and the later ones must match it in alert and message. Any
    // difference would show the peer whether the padding or the MAC was wrong, which is enough to
    // decrypt CBC data step by step.
    if (FirstAlert.empty()) {
      FirstAlert = Alert;
      FirstMessage = Message;
    }
    EXPECT_EQ(Alert, FirstAlert);
    EXPECT_EQ(Message, FirstMessage);
    EXPECT_EQ(test::ReadAll(R.Out).size(), 0u);
  }
}

TEST(RecordLayer, Ssl3PaddingBytesAreNotChecked) {
  // RFC 6101 section 5.2.3.2: the padding is arbitrary; only its length byte counts.
  const CA Suite = CA::caRSA_AES_128_CBC_SHA;
  auto K = KeysFor(Suite, P::spSsl3);
  TLayerPair W(P::spSsl3);
  // The state is set directly, with a MAC object given by the test, so that both ends use the SSL
  // 3.0 record MAC.
  W.L().ChangeLocalState(test::MakeCipher(Suite, K), K.IV,
                         std::make_unique<TSsl3RecordMAC>(TNvHashAlgorithm::haSHA1, K.MacKey));
  TLayerPair R(P::spSsl3, TNvSSLConnectionEnd::ceServer);
  R.L().ChangeRemoteState(test::MakeCipher(Suite, K), K.IV,
                          std::make_unique<TSsl3RecordMAC>(TNvHashAlgorithm::haSHA1, K.MacKey));
  W.L().SetIsNegotiating(false);
  R.L().SetIsNegotiating(false);
  // Chosen around the block size with a 20-byte MAC: 11 + 20 + 1 is exactly 32, leaving room for
  // the length byte alone, while 12 needs another block.
  for (Integer Size : {0, 11, 12, 100}) {
    SCOPED_TRACE(Size);
    const TBytes Data = Range(static_cast<size_t>(Size));
    W.L().EncryptAndStore(Data.data(), Size, TNvContentType::ctApplicationData);
    ASSERT_EQ(R.Feed(W.Drain()), kRecordsHandled);
    EXPECT_EQ(test::ReadAll(R.Out), Data);
  }
}

// ---- Limits -----------------------------------------------------------------------------

TBytes HeaderAnnouncing(Integer Length) {
  // A header without a body: the length check has to act on these five bytes alone.
  return {23, 3, 3, static_cast<uint8_t>(Length >> 8), static_cast<uint8_t>(Length)};
}

TEST(RecordLayer, RecordLengthLimitsDependOnTheKeys) {
  struct TCase {
    const char *Name;
    P Protocol;
    bool Keys;
    Integer FirstTooLong;
  };
  // The last accepted lengths are 16384 plus an allowance: 2048 without keys, 1024 with TLS 1.2
  // keys and 256 with TLS 1.3 keys.
  for (const TCase &C : {TCase{"no keys", P::spTls12, false, 18433}, TCase{"TLS 1.2 keys", P::spTls12, true, 17409},
                         TCase{"TLS 1.3 keys", P::spTls13, true, 16641}}) {
    SCOPED_TRACE(C.Name);
    // Tries the last good length and the first bad one, so an error by one in either direction
    // shows.
    for (Integer Length : {C.FirstTooLong - 1, C.FirstTooLong}) {
      TLayerPair R(C.Protocol, TNvSSLConnectionEnd::ceServer);
      if (C.Keys) {
        const CA Suite = C.Protocol == P::spTls13 ? CA::caAES_128_GCM_SHA256 : CA::caRSA_AES_128_CBC_SHA;
        test::InstallRemote(R.L(), Suite, KeysFor(Suite, C.Protocol));
      }
      Integer Missing = 0;
      const TNvErrorCode Code = test::ErrorOf([&] { R.Feed(HeaderAnnouncing(Length), &Missing); });
      if (Length < C.FirstTooLong) {
        EXPECT_EQ(Code, E::seSuccess);
        EXPECT_EQ(Missing, Length);  // the whole body is still to come
      } else {
        EXPECT_EQ(Code, E::seInvalidMessageLength);
        EXPECT_EQ(test::ToHex(R.Drain()), "15030300020216");  // fatal record_overflow
      }
    }
  }
}

TEST(RecordLayer, AeadRecordsShorterThanTheirFixedPartsAreRefused) {
  struct TCase {
    CA Suite;
    Integer Length;
    TNvErrorCode Expected;
  };
  // AES-GCM needs 8 nonce bytes and a 16-byte tag, so 23 is one short. ChaCha20-Poly1305 has only
  // the tag, so 15 is one short. Locally this is a length error, but the alert sent is
  // bad_record_mac.
  for (const TCase &C : {TCase{CA::caRSA_AES_128_GCM_SHA256, 23, E::seInvalidMessageLength},
                         TCase{CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, 15, E::seInvalidMessageLength}}) {
    SCOPED_TRACE(static_cast<int>(C.Suite));
    TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
    test::InstallRemote(R.L(), C.Suite, KeysFor(C.Suite, P::spTls12));
    TBytes Record = HeaderAnnouncing(C.Length);
    Record.resize(5 + static_cast<size_t>(C.Length), 0);
    EXPECT_EQ(test::ErrorOf([&] { R.Feed(Record); }), C.Expected);
    EXPECT_EQ(test::ToHex(R.Drain()), "15030300020214");
  }
  // A ChaCha20-Poly1305 record of just its tag is an empty record.
  const CA Suite = CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256;
  TLayerPair W(P::spTls12);
  TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
  test::InstallLocal(W.L(), Suite, KeysFor(Suite, P::spTls12));
  test::InstallRemote(R.L(), Suite, KeysFor(Suite, P::spTls12));
  R.L().SetIsNegotiating(false);
  // A null pointer is fine here because the length is 0.
  W.L().EncryptAndStore(nullptr, 0, TNvContentType::ctApplicationData);
  const TBytes Empty = W.Drain();
  EXPECT_EQ(RecordLengths(Empty), std::vector<Integer>{16});
  // The empty record has a valid tag and must be taken without an error.
  EXPECT_EQ(R.Feed(Empty), kRecordsHandled);
}

TEST(RecordLayer, Tls13PlaintextOfOnlyZerosIsRefused) {
  const CA Suite = CA::caAES_128_GCM_SHA256;
  const auto K = KeysFor(Suite, P::spTls13);
  // Seal 20 zero bytes as a TLS 1.3 inner plaintext (no content type byte) with EVP.
  TBytes Nonce = K.IV;
  // Length 36 is 20 zero bytes and the tag. These header bytes are also the additional data, so
  // the same ones must go on the wire.
  const TBytes Header = {23, 3, 3, 0, 36};
  TBytes Sealed(20 + 16);
  EVP_CIPHER_CTX *Ctx = EVP_CIPHER_CTX_new();
  int N = 0;
  // The first record has sequence number 0, and XOR with 0 leaves the IV unchanged, so it serves
  // as the nonce directly.
  EVP_EncryptInit_ex(Ctx, EVP_aes_128_gcm(), nullptr, K.Key.data(), Nonce.data());
  EVP_EncryptUpdate(Ctx, nullptr, &N, Header.data(), 5);
  const TBytes Zeros(20, 0);
  EVP_EncryptUpdate(Ctx, Sealed.data(), &N, Zeros.data(), 20);
  EVP_EncryptFinal_ex(Ctx, Sealed.data() + N, &N);
  EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, 16, Sealed.data() + 20);
  EVP_CIPHER_CTX_free(Ctx);
  TBytes Record = Header;
  Record.insert(Record.end(), Sealed.begin(), Sealed.end());
  TLayerPair R(P::spTls13, TNvSSLConnectionEnd::ceServer);
  test::InstallRemote(R.L(), Suite, K);
  // The tag is valid, so decryption succeeds. The refusal comes from the search for the content
  // type, the last byte that is not zero, which finds nothing here.
  EXPECT_EQ(test::ErrorOf([&] { R.Feed(Record); }), E::seCorruptMessage);
  EXPECT_EQ(test::ToHex(R.Drain()), "15030300020214");
}

TEST(RecordLayer, FragmentsAtTheRecordLimitAndWritesOneEmptyRecordForNoData) {
  // No keys are installed, so the records go out in clear and their lengths equal the data
  // lengths.
  TLayerPair W(P::spTls12);
  const TBytes Data(40000, 0x61);
  W.L().EncryptAndStore(Data.data(), 40000, TNvContentType::ctApplicationData);
  EXPECT_EQ(RecordLengths(W.Drain()), (std::vector<Integer>{16384, 16384, 7232}));
  W.L().EncryptAndStore(nullptr, 0, TNvContentType::ctApplicationData);
  EXPECT_EQ(test::ToHex(W.Drain()), "1703030000");
  // A lowered limit (max_fragment_length) cuts smaller records.
  W.L().SetMaxRecordLength(512);
  W.L().EncryptAndStore(Data.data(), 1100, TNvContentType::ctApplicationData);
  EXPECT_EQ(RecordLengths(W.Drain()), (std::vector<Integer>{512, 512, 76}));
}

TEST(RecordLayer, Tls13HidesTheTypeOfEveryRecordOfAMessage) {
  const CA Suite = CA::caAES_128_GCM_SHA256;
  TLayerPair W(P::spTls13);
  TLayerPair R(P::spTls13, TNvSSLConnectionEnd::ceServer);
  test::InstallLocal(W.L(), Suite, KeysFor(Suite, P::spTls13));
  test::InstallRemote(R.L(), Suite, KeysFor(Suite, P::spTls13));
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htCertificate);
  // With the four header bytes the message is 20000 bytes long, which splits into 16384 and 3616.
  M.WriteBuf0(Range(19996, 3));
  M.Complete();
  W.L().EncryptAndStoreMessage(M);
  const TBytes Wire = W.Drain();
  EXPECT_EQ(RecordLengths(Wire), (std::vector<Integer>{16384 + 17, 3616 + 17}));
  // Both records show type 23 (application data) outside, although they carry a handshake message.
  // The second index is where the second record begins.
  EXPECT_EQ(Wire[0], 23);
  EXPECT_EQ(Wire[5 + 16384 + 17], 23);
  EXPECT_EQ(R.Feed(Wire), kRecordsHandled);
  auto &Received = test::TestLayer(R.L()).Received;
  // The two pieces must be joined before delivery, so one message arrives and not two.
  ASSERT_EQ(Received.size(), 1u);
  EXPECT_EQ(Received[0].Wire, M.ToBytes());
}

TEST(RecordLayer, RecordsArriveInAnyPieces) {
  const CA Suite = CA::caRSA_AES_128_GCM_SHA256;
  TLayerPair W(P::spTls12);
  TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
  test::InstallLocal(W.L(), Suite, KeysFor(Suite, P::spTls12));
  test::InstallRemote(R.L(), Suite, KeysFor(Suite, P::spTls12));
  R.L().SetIsNegotiating(false);
  TBytes Data = Range(3000);
  for (int I = 0; I < 3; ++I) {
    W.L().EncryptAndStore(Data.data(), 1000, TNvContentType::ctApplicationData);
  }
  const TBytes Wire = W.Drain();
  // One byte at a time: the missing count always says how far the current record is.
  std::vector<size_t> Ends;
  // Each record takes 5 + 8 + 1000 + 16 = 1029 bytes, so the ends are 1029, 2058 and 3087.
  size_t End = 0;
  for (Integer L : RecordLengths(Wire)) {
    End += 5 + static_cast<size_t>(L);
    Ends.push_back(End);
  }
  size_t Start = 0;
  size_t Next = 0;
  for (size_t Pos = 1; Pos <= Wire.size(); ++Pos) {
    // -1 is not a possible answer, so it shows when Feed does not set the count.
    Integer Missing = -1;
    R.Feed(TBytes{Wire[Pos - 1]}, &Missing);
    if (Pos == Ends[Next]) {
      EXPECT_EQ(Missing, 0) << Pos;
      Start = Ends[Next++];
    } else if (Pos - Start < 5) {
      // Until the header is complete its own missing bytes are counted, as the body length is not
      // known yet: 4 after the first byte, 3 after the second.
      EXPECT_EQ(Missing, static_cast<Integer>(5 - (Pos - Start))) << Pos;
    } else {
      // From the fifth byte on the count is for the body: 1029 - 5 = 1024 right after the header.
      EXPECT_EQ(Missing, static_cast<Integer>(Ends[Next] - Pos)) << Pos;
    }
  }
  // The three writes all started at Data.data(), so the first 1000 bytes are expected three times
  // over.
  TBytes Expected(Data.begin(), Data.begin() + 1000);
  Expected.insert(Expected.end(), Data.begin(), Data.begin() + 1000);
  Expected.insert(Expected.end(), Data.begin(), Data.begin() + 1000);
  EXPECT_EQ(test::ReadAll(R.Out), Expected);
}

TEST(RecordLayer, CompressedRecordsRoundTrip) {
  const CA Suite = CA::caRSA_AES_128_CBC_SHA;
  TLayerPair W(P::spTls12);
  TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
  // Compression is agreed on both ends before the keys are installed.
  W.L().HandshakeLayer().SessionInfo().Compression = TNvCompression::csRequired;
  R.L().HandshakeLayer().SessionInfo().Compression = TNvCompression::csRequired;
  test::InstallLocal(W.L(), Suite, KeysFor(Suite, P::spTls12));
  test::InstallRemote(R.L(), Suite, KeysFor(Suite, P::spTls12));
  R.L().SetIsNegotiating(false);
  // With compression a record may exceed the plaintext limit by 2048 bytes, as against 1024 for
  // the uncompressed TLS 1.2 records in the limit test.
  EXPECT_EQ(R.L().ExpansionFragmentLength(), 2048);
  const TBytes Data(16384, 0x41);
  // Repeated so that records after the first are also shown to compress and expand in step.
  for (int I = 0; I < 3; ++I) {
    W.L().EncryptAndStore(Data.data(), 16384, TNvContentType::ctApplicationData);
    const TBytes Wire = W.Drain();
    EXPECT_LT(Wire.size(), 1000u);  // repetitive data shrinks
    ASSERT_EQ(R.Feed(Wire), kRecordsHandled);
    EXPECT_EQ(test::ReadAll(R.Out), Data);
  }
}

TEST(RecordLayer, ABadAeadIVIsRefusedUnderTheKeysInForce) {
  const CA Suite = CA::caRSA_AES_128_GCM_SHA256;
  const auto K = KeysFor(Suite, P::spTls12);
  for (size_t Size : {size_t{3}, size_t{13}}) {
    SCOPED_TRACE(Size);
    TLayerPair W(P::spTls12);
    TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
    test::InstallLocal(W.L(), Suite, K);
    test::InstallRemote(R.L(), Suite, K);
    // The refused call must leave the old state untouched; a half-done change would make the alert
    // below unreadable. The MAC is null because an AEAD suite has none.
    EXPECT_EQ(test::ErrorOf([&] { W.L().ChangeLocalState(test::MakeCipher(Suite, K), TBytes(Size, 1), nullptr); }),
              E::seInvalidInputArgs);
    // The decode_error alert is sealed with the keys still in force, and the peer reads it.
    String Message;
    // If the reader raised nothing, Message would stay empty and the comparison below would fail.
    try {
      R.Feed(W.Drain());
    } catch (const ENvError &Ex) {
      Message = Ex.Message();
    }
    EXPECT_EQ(StringToUtf8(Message), "The other side has sent a failure alert: decode error");
  }
}

// ---- Dispatch and alerts ----------------------------------------------------------------

TEST(RecordLayer, RecordsOfTheWrongKindOrTimeAreUnexpected) {
  {
    SCOPED_TRACE("application data during the handshake");
    TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
    // The layer starts out negotiating, and application data (type 23) is refused for as long as
    // that lasts. The alert is unexpected_message, 0x0a.
    EXPECT_EQ(test::ErrorOf([&] { R.Feed(Hex("1703030001 41")); }), E::seErrorHandshakeProcedure);
    EXPECT_EQ(test::ToHex(R.Drain()), "1503030002020a");
  }
  for (const char *Type : {"19", "18", "00", "ff"}) {
    SCOPED_TRACE(Type);
    TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
    // Ends the handshake phase first, so the type alone is the reason for the refusal. The error
    // code differs from the case above, but the alert is the same.
    R.L().SetIsNegotiating(false);
    EXPECT_EQ(test::ErrorOf([&] { R.Feed(Hex(std::string(Type) + "0303000141")); }), E::seUnknownMessageType);
    EXPECT_EQ(test::ToHex(R.Drain()), "1503030002020a");
  }
}

TEST(RecordLayer, ReceivedAlerts) {
  {
    SCOPED_TRACE("a warning other than close_notify is ignored");
    TLayerPair R(P::spTls12);
    // The body is a level and a description: 01 is a warning and 5a is 90, user_canceled.
    EXPECT_EQ(R.Feed(Hex("1503030002015a")), kRecordsHandled);
    EXPECT_EQ(R.Drain().size(), 0u);
  }
  {
    SCOPED_TRACE("a fatal alert raises with its name, nothing is sent back");
    TLayerPair R(P::spTls12);
    String Message;
    try {
      R.Feed(Hex("15030300020228"));
    } catch (const ENvError &Ex) {
      EXPECT_EQ(Ex.ErrorCode(), E::seFailureAlert);
      Message = Ex.Message();
    }
    EXPECT_EQ(StringToUtf8(Message), "The other side has sent a failure alert: handshake failure");
    EXPECT_EQ(R.Drain().size(), 0u);
  }
  {
    SCOPED_TRACE("close_notify is answered once");
    TLayerPair R(P::spTls12);
    EXPECT_EQ(R.Feed(Hex("15030300020100")), kRecordsClosed);
    EXPECT_EQ(test::ToHex(R.Drain()), "15030300020100");
    // A second request after the answer must stay silent, so the layer has to remember that its
    // close_notify went out.
    R.L().HandshakeLayer().SendCloseNotify();
    EXPECT_EQ(R.Drain().size(), 0u);
  }
  {
    SCOPED_TRACE("our close_notify first, then the peer's: no second one");
    TLayerPair R(P::spTls12);
    R.L().HandshakeLayer().SendCloseNotify();
    EXPECT_EQ(test::ToHex(R.Drain()), "15030300020100");
    // The peer's close_notify still ends the connection even though no answer is due any more.
    EXPECT_EQ(R.Feed(Hex("15030300020100")), kRecordsClosed);
    EXPECT_EQ(R.Drain().size(), 0u);
    EXPECT_EQ(R.L().HandshakeLayer().State(), TNvHandshakeType::htShuttedDown);
  }
  // An alert is exactly two bytes; one byte too few and one too many are both refused.
  for (const char *Body : {"01", "010000"}) {
    SCOPED_TRACE(Body);
    TLayerPair R(P::spTls12);
    TBytes Record = Hex("150303");
    const TBytes B = Hex(Body);
    Record.push_back(0);
    // The announced length matches the real body, so the record as such is complete and only the
    // alert inside it is wrong.
    Record.push_back(static_cast<uint8_t>(B.size()));
    Record.insert(Record.end(), B.begin(), B.end());
    EXPECT_EQ(test::ErrorOf([&] { R.Feed(Record); }), E::seInvalidMessage);
    EXPECT_EQ(test::ToHex(R.Drain()), "15030300020232");  // fatal decode_error
  }
}

// Certificate problems end the connection: their alerts are fatal (RFC 5246 7.2.2); only
// user_canceled and no_renegotiation are warnings.
TEST(RecordLayer, SentAlertLevels) {
  using AD = TNvAlertDescription;
  struct TCase {
    AD Description;
    const char *Wire;
  };
  // The sixth byte is the level, 02 for fatal and 01 for warning, and the seventh is the
  // description. Only the last two cases carry 01.
  const TCase Cases[] = {
      {AD::adBadCertificate, "1503030002022a"},     {AD::adUnsupportedCertificate, "1503030002022b"},
      {AD::adCertificateRevoked, "1503030002022c"}, {AD::adCertificateExpired, "1503030002022d"},
      {AD::adCertificateUnknown, "1503030002022e"}, {AD::adHandshakeFailure, "15030300020228"},
      {AD::adUserCanceled, "1503030002015a"},       {AD::adNoRenegotiation, "15030300020164"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Wire);
    TLayerPair R(P::spTls12);
    // SendAlert stores the alert and then raises the error code it was given, for warnings as
    // well, so the wire bytes are there to be read afterwards.
    EXPECT_EQ(test::ErrorOf([&] { R.L().HandshakeLayer().SendAlert(C.Description, E::seCertNotTrusted); }),
              E::seCertNotTrusted);
    EXPECT_EQ(test::ToHex(R.Drain()), C.Wire);
  }
}

TEST(RecordLayer, AnAeadTagMismatchIsAnsweredWithBadRecordMac) {
  const CA Suite = CA::caRSA_AES_128_GCM_SHA256;
  TLayerPair W(P::spTls12);
  TLayerPair R(P::spTls12, TNvSSLConnectionEnd::ceServer);
  test::InstallLocal(W.L(), Suite, KeysFor(Suite, P::spTls12));
  test::InstallRemote(R.L(), Suite, KeysFor(Suite, P::spTls12));
  R.L().SetIsNegotiating(false);
  const TBytes Data = Range(40);
  W.L().EncryptAndStore(Data.data(), 40, TNvContentType::ctApplicationData);
  TBytes Wire = W.Drain();
  // Flips one bit in the last byte of the tag, leaving the ciphertext intact. Even so, none of the
  // 40 bytes may reach the reader.
  Wire.back() ^= 0x80;
  EXPECT_EQ(test::ErrorOf([&] { R.Feed(Wire); }), E::seCorruptMessage);
  EXPECT_EQ(test::ToHex(R.Drain()), "15030300020214");
  EXPECT_EQ(test::ReadAll(R.Out).size(), 0u);
}

}  // namespace
}  // namespace qn
