/*
 * Runs the client side of the SSH key exchange: it sends and reads KEXINIT, agrees on algorithms,
 * computes the shared secret by fixed-group Diffie-Hellman, group exchange or an elliptic curve,
 * checks the host key signature and derives the keys for both directions. The steps share state in
 * members: the two KEXINIT payloads and the public values flow into the exchange hash, and that
 * hash with the secret flows into the keys. SyncKeyExchange runs the steps in one blocking pass,
 * while AsyncProcessPacket runs one step per packet and picks it by FStatus. The order is fixed,
 * since each step reads what the earlier ones stored.
 */
#include "ssh/KeyExchanger.h"

#include <cstring>

#include "crypto/ChaCha20.h"
#include "crypto/Random.h"
#include "ssh/DHGroups.h"
#include "ssh/SSH2Connection.h"
#include "ssh/SSHData.h"
#include "ssh/internal.h"

namespace qn {

namespace {

using KE = TNvKeyExchangeAlgorithm;
using SA = TNvSymmetricAlgorithm;

// For these ciphers no MAC is negotiated and DeriveDirectionKeys makes no MAC key, because the
// cipher authenticates the packet itself.
bool IsAead(SA Cipher) {
  return Cipher == SA::saAES128_gcm || Cipher == SA::saAES256_gcm || Cipher == SA::saChaCha20Poly1305;
}

// These names travel in the key exchange list but announce features instead of naming a method.
// Negotiation has to pass over them, or two sides that both send the same marker could "agree" on
// it.
bool IsMarker(AnsiStringView Name) {
  return Name == ssh::ExtInfoClient || Name == "ext-info-s" || Name == ssh::StrictKexClient ||
         Name == ssh::StrictKexServer;
}

// Cuts at commas and drops empty pieces, so "a,,b" gives a and b, and an empty list gives an empty
// vector. The pieces are views into List, so the text behind it must outlive the result.
std::vector<AnsiStringView> SplitList(AnsiStringView List) {
  std::vector<AnsiStringView> Out;
  size_t Start = 0;
  while (Start <= List.size()) {
    size_t End = List.find(',', Start);
    if (End == AnsiStringView::npos) {
      End = List.size();
    }
    if (End > Start) {
      Out.push_back(List.substr(Start, End - Start));
    }
    // After the last piece End equals the list size, so Start becomes size + 1 and the loop ends.
    Start = End + 1;
  }
  return Out;
}

// Compares whole names with exact case; a name that is just a part of a longer list item does not
// match.
bool ListHas(AnsiStringView List, AnsiStringView Name) {
  for (AnsiStringView Item : SplitList(List)) {
    if (Item == Name) {
      return true;
    }
  }
  return false;
}

AnsiString Utf8(const String &S) { return StringToUtf8(S); }

AnsiStringView KeyTypeOf(AnsiStringView Name) { return TSshUtils::HostKeyTypeOf(Name); }

[[noreturn]] void Unexpected() { throw ENvError(TNvErrorCode::seUnexpectedPacketType); }

// Called after the last field of a message was read; bytes left over mean that the message does
// not have the expected layout, and the exchange is aborted.
void ExpectEnd(const TSSH2DataReader &R) {
  if (R.Rest() != 0) {
    throw ENvError(TNvErrorCode::seInvalidMessageLength);
  }
}

// Encodes the secret as an SSH mpint, the form in which it enters key derivation. In that form the
// magnitude 0x80 becomes 00 00 00 02 00 80: a length, then a zero byte that keeps the number
// positive.
TBytes MPIntBytes(std::span<const uint8_t> Magnitude) {
  TSSH2DataStream S;
  S.WriteAsBigInteger(Magnitude);
  return S.ToBytes();
}

}  // namespace

// An empty SessionID marks the first exchange of a connection: SetExchangeHash then fills it in. A
// later exchange has to be given the existing identifier, since the keys are derived from it.
TKeyExchanger::TKeyExchanger(TSsh2Connection &Connection, const TBytes &SessionID)
    : FCon(Connection), FSessionID(SessionID) {}

TKeyExchanger::~TKeyExchanger() = default;

bool TKeyExchanger::IsCurveMethod() const noexcept {
  return FKeyExchangeAlgorithm == KE::keCurve25519Sha256 || FKeyExchangeAlgorithm == KE::keECDHSha2Nistp256 ||
         FKeyExchangeAlgorithm == KE::keECDHSha2Nistp384 || FKeyExchangeAlgorithm == KE::keECDHSha2Nistp521;
}

// In these two methods the server chooses the prime, which adds a request and a group message
// before the usual init and reply.
bool TKeyExchanger::IsGroupExchange() const noexcept {
  return FKeyExchangeAlgorithm == KE::keDHExchSha256 || FKeyExchangeAlgorithm == KE::keDHExchSha1;
}

// ---- Negotiation ------------------------------------------------------------------------------

AnsiString TKeyExchanger::NegotiateAlgorithm(AnsiStringView ClientList, AnsiStringView ServerList,
                                             TNvErrorCode ErrorCode) {
  // The client's order decides: the result is the first client name that the server also lists,
  // wherever it stands there. Client "a,b" against server "b,a" gives a. Case is ignored in the
  // comparison and the client's spelling is returned, so callers lower it before looking the name
  // up. Without a common name the exception carries both lists.
  const std::vector<AnsiStringView> Server = SplitList(ServerList);
  for (AnsiStringView Name : SplitList(ClientList)) {
    if (IsMarker(Name)) {
      continue;
    }
    for (AnsiStringView Offered : Server) {
      if (SameText(Name, Offered)) {
        return AnsiString(Name);
      }
    }
  }
  throw ssh_detail::NvError(
      NvErrorMessage(ErrorCode) + u" (" + Utf8ToString(ClientList) + u" <-> " + Utf8ToString(ServerList) + u")",
      ErrorCode);
}

// Builds the fields in the order the protocol fixes: cookie, key exchange, host key, ciphers,
// MACs, compression and languages, the last three pairs and the ciphers once per direction. An
// empty algorithm list throws before anything is transmitted.
void TKeyExchanger::SendKexInit() {
  TSshConnectionParameters &P = FCon.Params();
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgKexInit);
  uint8_t Cookie[16];
  P.Random->Random(Cookie, 0, sizeof(Cookie));
  S.WriteBuf(Cookie);
  // Tested before the markers are appended, because a list made of markers alone would no longer
  // look empty.
  if (P.KeyExchangeAlgorithms.empty()) {
    throw ENvError(TNvErrorCode::seVerifyKeyExAlgFailed);
  }
  // The marker is added to the connection parameters themselves and so is still there at the next
  // exchange; the ListHas test keeps it from being added twice.
  if (FCon.AllowExtInfoC() && !ListHas(Utf8(P.KeyExchangeAlgorithms), ssh::ExtInfoClient)) {
    P.KeyExchangeAlgorithms += u",";
    P.KeyExchangeAlgorithms += Utf8ToString(ssh::ExtInfoClient);
  }
  // A local copy, so the strict marker added below goes into this message but not into the stored
  // parameters.
  AnsiString Kex = Utf8(P.KeyExchangeAlgorithms);
  // The strict key exchange is offered in the first exchange only.
  if (FCon.KeyExchangeCount() == 0 && !ListHas(Kex, ssh::StrictKexClient)) {
    Kex += ",";
    Kex += ssh::StrictKexClient;
  }
  S.WriteAStr(Utf8ToString(Kex));
  if (P.PreferableHostKeyAlgorithms.empty()) {
    throw ENvError(TNvErrorCode::seVerifyHostKeyFailed);
  }
  S.WriteAStr(P.PreferableHostKeyAlgorithms);
  if (P.ConnectionInfo == nullptr) {
    throw ENvError(TNvErrorCode::seInternalError);
  }
  const String CiphersC = P.ConnectionInfo->CiphersClient().AsString();
  const String CiphersS = P.ConnectionInfo->CiphersServer().AsString();
  if (CiphersC.empty() || CiphersS.empty()) {
    throw ENvError(TNvErrorCode::seVerifyEncAlgFailed);
  }
  S.WriteAStr(CiphersC);
  S.WriteAStr(CiphersS);
  const String Macs = P.ConnectionInfo->HMACAlgorithms().AsString();
  if (Macs.empty()) {
    throw ENvError(TNvErrorCode::seVerifyMacAlgFailed);
  }
  // One MAC list serves both directions, so it is written twice.
  S.WriteAStr(Macs);
  S.WriteAStr(Macs);
  if (P.CompressionClientAlgorithms.empty() || P.CompressionServerAlgorithms.empty()) {
    throw ENvError(TNvErrorCode::seVerifyCompressAlgFailed);
  }
  S.WriteAStr(P.CompressionClientAlgorithms);
  S.WriteAStr(P.CompressionServerAlgorithms);
  // Two empty language lists, one per direction, then the flag that no guessed packet follows and
  // the reserved zero word.
  S.WriteAStr(u"");
  S.WriteAStr(u"");
  S.WriteBool(false);
  S.WriteUInt32(0);
  // The exact bytes are kept, since WriteHashPrefix hashes them later. Rebuilding the message
  // would draw a new cookie and give a different hash from the server's.
  FClientInitPayload = S.ToBytes();
  // The state is set before the packet leaves, as in the other send methods, so that a reply
  // already finds the step that handles it.
  FStatus = TKeyExchangeStatus::sWAIT_INIT;
  FCon.BeginKeyExchange();
  FCon.TransmitPacket(FClientInitPayload);
}

// Reads the server's lists in wire order and settles each against this side's list, recording the
// result both in members and in the connection info. Each list must be read even where its content
// is not used, because the reader has no other way to reach the next field.
void TKeyExchanger::ProcessKexInit(TSsh2Packet &Packet) {
  if (Packet.PacketType() != ssh::MsgKexInit) {
    Unexpected();
  }
  const std::span<const uint8_t> Payload = Packet.Payload();
  TSSH2DataReader R(Payload);
  // Skips the message type byte and the 16-byte cookie, 17 bytes in all.
  R.Read(17);
  TSshConnectionParameters &P = FCon.Params();
  if (P.ConnectionInfo == nullptr) {
    throw ENvError(TNvErrorCode::seInternalError);
  }
  TNvSSHConnectionInfo &Info = *P.ConnectionInfo;
  using U = TNvSSHConnectionInfoUtils;

  const TBytes KexList = R.ReadString();
  const AnsiString ServerKex(KexList.begin(), KexList.end());
  const AnsiString Kex =
      NegotiateAlgorithm(Utf8(P.KeyExchangeAlgorithms), ServerKex, TNvErrorCode::seInvalidKeyExchangeAlgorithm);
  FKeyExchangeAlgorithm = TSshNames::SSH2NameToKeyExchangeAlgorithm(LowerCase(AnsiStringView(Kex)));
  FHashAlgorithm = TSshNames::KeyExchangeHashAlgorithm(FKeyExchangeAlgorithm);
  // Prepares what the first method message needs: a curve name or a fixed prime. The group
  // exchange methods set nothing here, as their prime arrives in ProcessGexGroup.
  switch (FKeyExchangeAlgorithm) {
    case KE::keCurve25519Sha256:
      FECName = TNvECName::x25519;
      break;
    case KE::keECDHSha2Nistp521:
      FECName = TNvECName::secp521r1;
      break;
    case KE::keECDHSha2Nistp384:
      FECName = TNvECName::secp384r1;
      break;
    case KE::keECDHSha2Nistp256:
      FECName = TNvECName::secp256r1;
      break;
    case KE::keDHGroup16Sha512:
      FDHGroupPrime = DHGroupPrime(TDHGroup::Group16);
      break;
    case KE::keDHGroup18Sha512:
      FDHGroupPrime = DHGroupPrime(TDHGroup::Group18);
      break;
    case KE::keDHGroup14Sha256:
    case KE::keDHGroup14Sha1:
      FDHGroupPrime = DHGroupPrime(TDHGroup::Group14);
      break;
    case KE::keDHGroup1Sha1:
      FDHGroupPrime = DHGroupPrime(TDHGroup::Group1);
      break;
    case KE::keDHExchSha256:
    case KE::keDHExchSha1:
      break;
  }
  U::SetKeyExchangeAlgorithm(Info, FKeyExchangeAlgorithm);
  // The strict key exchange holds when both sides announce it in the first exchange.
  if (FCon.KeyExchangeCount() == 0 && ListHas(ServerKex, ssh::StrictKexServer)) {
    FStrict = true;
    FCon.SetStrictKex(FCon.FirstPacketWasKexInit());
  }

  const TBytes HostKeys = R.ReadString();
  FHostKeyName = NegotiateAlgorithm(Utf8(P.PreferableHostKeyAlgorithms), AnsiString(HostKeys.begin(), HostKeys.end()),
                                    TNvErrorCode::seVerifyHostKeyFailed);
  // Lower case matters beyond the lookups: VerifyHostKey compares this name exactly with the one
  // in the signature.
  FHostKeyName = LowerCase(AnsiStringView(FHostKeyName));
  U::SetHostKeyAlgorithmName(Info, Utf8ToString(FHostKeyName));
  U::SetHostKeyAlgorithm(Info, CipherFactory::SSH2NameToPublicKeyAlgorithm(FHostKeyName));
  FSignatureHashAlg = CipherFactory::SSH2NameToHashAlgorithm(FHostKeyName);

  const String OwnCiphers[2] = {Info.CiphersClient().AsString(), Info.CiphersServer().AsString()};
  // Index 0 is client to server and index 1 server to client, here and in the MAC and compression
  // arrays. The two directions may end up with different ciphers.
  for (int D = 0; D < 2; ++D) {
    const TBytes List = R.ReadString();
    const AnsiString Name = NegotiateAlgorithm(Utf8(OwnCiphers[D]), AnsiString(List.begin(), List.end()),
                                               TNvErrorCode::seVerifyEncAlgFailed);
    FCipher[D] = CipherFactory::SSH2NameToCipherAlgorithm(LowerCase(AnsiStringView(Name)));
  }
  U::SetCipherClient(Info, FCipher[0]);
  U::SetCipherServer(Info, FCipher[1]);

  const AnsiString OwnMacs = Utf8(Info.HMACAlgorithms().AsString());
  for (int D = 0; D < 2; ++D) {
    // Read before the cipher is looked at, so that skipping the negotiation still leaves the
    // reader at the next list.
    const TBytes List = R.ReadString();
    if (IsAead(FCipher[D])) {
      // An authenticated cipher brings its own tag; the MAC list does not apply.
      continue;
    }
    const AnsiString Name =
        NegotiateAlgorithm(OwnMacs, AnsiString(List.begin(), List.end()), TNvErrorCode::seVerifyMacAlgFailed);
    FMac[D] = TSshNames::SSH2NameToHMACAlgorithm(LowerCase(AnsiStringView(Name)));
  }
  U::SetHMACClient(Info, FMac[0]);
  U::SetHMACServer(Info, FMac[1]);

  const String OwnCompression[2] = {P.CompressionClientAlgorithms, P.CompressionServerAlgorithms};
  for (int D = 0; D < 2; ++D) {
    const TBytes List = R.ReadString();
    const AnsiString Name = NegotiateAlgorithm(Utf8(OwnCompression[D]), AnsiString(List.begin(), List.end()),
                                               TNvErrorCode::seVerifyCompressAlgFailed);
    FCompression[D] = TSshNames::SSH2NameToCompressionAlgorithm(LowerCase(AnsiStringView(Name)));
  }
  U::SetCompressionClient(Info, FCompression[0]);
  U::SetCompressionServer(Info, FCompression[1]);

  // The two language lists are read past and ignored.
  R.ReadString();
  R.ReadString();
  const bool Guess = R.ReadBool();
  R.ReadUInt32();
  ExpectEnd(R);
  if (Guess) {
    // The client speaks first in every method here, so a server guess cannot be used.
    throw ENvError(TNvErrorCode::seInvalidMessage);
  }
  // The payload is copied because the hash is made only when the server's reply comes, after this
  // packet has been dealt with.
  FServerInitPayload.assign(Payload.begin(), Payload.end());
}

// Needs the method chosen by ProcessKexInit. Whatever is neither a curve nor a group exchange is a
// fixed-group method whose prime is already in FDHGroupPrime.
void TKeyExchanger::SendFirstMethodMessage() {
  if (IsCurveMethod()) {
    SendECDHInit();
  } else if (IsGroupExchange()) {
    SendGexRequest();
  } else {
    SendDHInit();
  }
}

// ---- Diffie-Hellman -------------------------------------------------------------------------

void TKeyExchanger::MakeExponent(const TBigInteger &P, const TBigInteger &G) {
  TBytes Random(FExponentBytes);
  do {
    FCon.Params().Random->Random(Random.data(), 0, Random.size());
    // A value below two bits is 0 or 1, which would make e equal to 1 or G and reveal x, so
    // another one is drawn.
    x = TBigInteger(Random);
  } while (x.BitCount() < 2);
  WipeBytes(Random);
  e = G.ModPow(x, P);
}

void TKeyExchanger::SendDHInit() {
  g = TBigInteger(2);
  // 64 bytes give an exponent of up to 512 bits, whatever the size of the fixed group.
  FExponentBytes = 64;
  MakeExponent(FDHGroupPrime, g);
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgKexDHInit);
  S.WriteBI(e);
  FStatus = TKeyExchangeStatus::sWAIT_DH_REPLY;
  FCon.TransmitPacket(S.Written());
}

// Writes the fields that the hash input of all methods starts with: both version strings, both
// KEXINIT payloads, the host key blob. The server hashes the same sequence, so a change in order
// or encoding makes the signature check fail.
void TKeyExchanger::WriteHashPrefix(TSSH2DataStream &S, std::span<const uint8_t> HostKeyBlob) const {
  S.WriteAStr(FCon.Params().ClientVersion);
  S.WriteAStr(FCon.Params().ServerVersion);
  S.WriteAsString(FClientInitPayload);
  S.WriteAsString(FServerInitPayload);
  S.WriteAsString(HostKeyBlob);
}

// Computes the secret as K = f^x mod p, hashes the exchange and checks the server's signature over
// that hash. With p = 23, g = 2 and x = 6, e is 64 mod 23 = 18; a server exponent of 5 gives f =
// 9, and both sides reach K = 3.
void TKeyExchanger::ProcessDHReply(TSsh2Packet &Packet) {
  if (Packet.PacketType() != ssh::MsgKexDHReply) {
    Unexpected();
  }
  TSSH2DataReader R(Packet.Payload());
  R.ReadByte();
  const TBytes HostKey = R.ReadString();
  f = R.ReadAsBigInteger();
  const TBytes Signature = R.ReadString();
  ExpectEnd(R);
  // RFC 4253 section 8: f in [1, p-1]; 1 and p-1 also give away the secret.
  const TBigInteger One(1);
  // The accepted range is 2 to p-2; for p = 23 that is 2 to 21.
  if (!f.Greater(One) || !f.Less(FDHGroupPrime.Subtract(One))) {
    throw ENvError(TNvErrorCode::seServerF_OutOfRange);
  }
  const TBigInteger K = f.ModPow(x, FDHGroupPrime);
  FPreKeyBuf = TSecretBytes(K.GetBytes());
  TSSH2DataStream S;
  WriteHashPrefix(S, HostKey);
  S.WriteBI(e);
  S.WriteBI(f);
  S.WriteAsBigInteger(FPreKeyBuf.Bytes());
  // The hash must be set before VerifyHostKey, which checks the signature against FHash.
  SetExchangeHash(S.ToBytes());
  VerifyHostKey(HostKey, Signature);
}

void TKeyExchanger::SendGexRequest() {
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgKexDHGexRequest);
  // ProcessGexReply puts these same three numbers into the hash, so the two places must stay in
  // step.
  S.WriteUInt32(ssh::MinGroupBits);
  S.WriteUInt32(ssh::PreferredGroupBits);
  S.WriteUInt32(ssh::MaxGroupBits);
  FStatus = TKeyExchangeStatus::sWAIT_DHE_GROUP;
  FCon.TransmitPacket(S.Written());
}

// Validates a group chosen by the server, throwing on the first failed test. The size limits come
// first, which also bounds the cost of the prime tests below.
void TKeyExchanger::CheckGroup(const TBigInteger &P, const TBigInteger &G) {
  const Integer Bits = P.BitCount();
  if (Bits < ssh::MinGroupBits || Bits > ssh::MaxGroupBits) {
    throw ENvError::CreateFmt(u"The group-exchange prime has %d bits, outside %d to %d",
                              {Bits, ssh::MinGroupBits, ssh::MaxGroupBits}, TNvErrorCode::seErrorDiffieHelmanKeyLength);
  }
  const TBigInteger One(1);
  const TBigInteger PMinus1 = P.Subtract(One);
  if (!G.Greater(One) || !G.Less(PMinus1)) {
    throw ssh_detail::NvError(u"The group-exchange generator is outside 2 to p-2", TNvErrorCode::seInvalidMessage);
  }
  // A safe prime p = 2q + 1 leaves no small subgroup but the one of order 2. Safe primes
  // above 7 are 11 mod 12, which screens out most other numbers before the costly tests.
  const TBigInteger Q = PMinus1.ShiftRight(1);
  const Integer Rounds = 8;
  // The operands run from cheap to costly, and the first failure ends the test. Both q and p have
  // to be prime: either one alone does not make p a safe prime.
  if (!P.IsOdd() || !Q.IsOdd() || !Q.IsProbablePrime(Rounds) || !P.IsProbablePrime(Rounds)) {
    throw ssh_detail::NvError(u"The group-exchange prime is not a safe prime", TNvErrorCode::seInvalidMessage);
  }
}

void TKeyExchanger::ProcessGexGroup(TSsh2Packet &Packet) {
  // The group message of the group exchange has the same number, 31, as the reply of the
  // fixed-group methods, hence this constant.
  if (Packet.PacketType() != ssh::MsgKexDHReply) {
    Unexpected();
  }
  TSSH2DataReader R(Packet.Payload());
  R.ReadByte();
  TBigInteger P = R.ReadAsBigInteger();
  TBigInteger G = R.ReadAsBigInteger();
  ExpectEnd(R);
  // The values are checked while still local, so FExchSafePrime and g take over a group only after
  // it has passed.
  CheckGroup(P, G);
  FExchSafePrime = std::move(P);
  g = std::move(G);
}

// Must follow ProcessGexGroup, which supplies the prime and generator.
void TKeyExchanger::SendGexInit() {
  // A prime of 2047 bits or less gets a 64-byte exponent, one of 2048 bits or more a 128-byte
  // exponent.
  FExponentBytes = FExchSafePrime.BitCount() < 2048 ? 64 : 128;
  MakeExponent(FExchSafePrime, g);
  TSSH2DataStream S;
  S.WritePacketType(ssh::MsgKexDHGexInit);
  S.WriteBI(e);
  FStatus = TKeyExchangeStatus::sWAIT_DHE_REPLY;
  FCon.TransmitPacket(S.Written());
}

// Works like ProcessDHReply but with the server's prime, and the hash input also covers the
// requested sizes, the prime and the generator. The signature thus binds the group too: a request
// or group altered on the way gives the two sides different hashes.
void TKeyExchanger::ProcessGexReply(TSsh2Packet &Packet) {
  if (Packet.PacketType() != ssh::MsgKexDHGexReply) {
    Unexpected();
  }
  TSSH2DataReader R(Packet.Payload());
  R.ReadByte();
  const TBytes HostKey = R.ReadString();
  f = R.ReadAsBigInteger();
  const TBytes Signature = R.ReadString();
  ExpectEnd(R);
  const TBigInteger One(1);
  if (!f.Greater(One) || !f.Less(FExchSafePrime.Subtract(One))) {
    throw ENvError(TNvErrorCode::seServerF_OutOfRange);
  }
  const TBigInteger K = f.ModPow(x, FExchSafePrime);
  FPreKeyBuf = TSecretBytes(K.GetBytes());
  TSSH2DataStream S;
  WriteHashPrefix(S, HostKey);
  S.WriteUInt32(ssh::MinGroupBits);
  S.WriteUInt32(ssh::PreferredGroupBits);
  S.WriteUInt32(ssh::MaxGroupBits);
  S.WriteBI(FExchSafePrime);
  S.WriteBI(g);
  S.WriteBI(e);
  S.WriteBI(f);
  S.WriteAsBigInteger(FPreKeyBuf.Bytes());
  SetExchangeHash(S.ToBytes());
  VerifyHostKey(HostKey, Signature);
}

// ---- Elliptic curves --------------------------------------------------------------------------

void TKeyExchanger::SendECDHInit() {
  FECKey = std::make_unique<TNvKey>();
  FECKey->GenerateEC(FECName, FCon.Params().Random);
  FClientKeyBuf = FECKey->ECData().PublicPoint;
  TSSH2DataStream S;
  // The elliptic curve messages share numbers 30 and 31 with the fixed-group ones; the negotiated
  // method tells them apart.
  S.WritePacketType(ssh::MsgKexDHInit);
  S.WriteAsString(FClientKeyBuf);
  FStatus = TKeyExchangeStatus::sWAIT_ECDH_REPLY;
  FCon.TransmitPacket(S.Written());
}

void TKeyExchanger::ProcessECDHReply(TSsh2Packet &Packet) {
  if (Packet.PacketType() != ssh::MsgKexDHReply) {
    Unexpected();
  }
  TSSH2DataReader R(Packet.Payload());
  R.ReadByte();
  const TBytes HostKey = R.ReadString();
  FServerKeyBuf = R.ReadString();
  const TBytes Signature = R.ReadString();
  ExpectEnd(R);
  try {
    FPreKeyBuf = FECKey->CalcSharedSecret(FServerKeyBuf);
  } catch (const ENvError &) {
    // A point off the curve, or an X25519 result of zero (a small-order point).
    throw ssh_detail::NvError(u"The server's key exchange reply holds no valid public key (Q_S)",
                              TNvErrorCode::seIllegalKeyShareParameters);
  }
  TSSH2DataStream S;
  WriteHashPrefix(S, HostKey);
  S.WriteAsString(FClientKeyBuf);
  S.WriteAsString(FServerKeyBuf);
  // The public keys are hashed as strings, but the secret as an mpint, also for X25519.
  S.WriteAsBigInteger(FPreKeyBuf.Bytes());
  SetExchangeHash(S.ToBytes());
  VerifyHostKey(HostKey, Signature);
}

// ---- Exchange hash and host key ---------------------------------------------------------------

void TKeyExchanger::SetExchangeHash(const TBytes &HashInput) {
  FHash = HashData(FHashAlgorithm, HashInput);
  if (FSessionID.empty()) {
    FSessionID = FHash;
  }
}

// Imports the key from its blob and checks Signature over Data, throwing unless it matches. The
// returned key belongs to the caller, which can go on to decide whether to accept it.
std::unique_ptr<TNvKey> TKeyExchanger::VerifyKeySignature(std::span<const uint8_t> HostKeyBlob,
                                                          std::span<const uint8_t> Data,
                                                          std::span<const uint8_t> Signature, TNvHashAlgorithm Hash) {
  auto Key = std::make_unique<TNvKey>();
  Key->ImportSSHPublicKey(HostKeyBlob);
  if (Key->Algorithm() == TNvAsymmetricAlgorithm::aaEC && Key->ECData().ECName != TNvECName::x25519) {
    Key->SetSSHFormat(true);
  }
  // A caller without a named hash passes haNone and gets the one that belongs to the key's
  // algorithm and curve.
  if (Hash == TNvHashAlgorithm::haNone) {
    Hash = CipherFactory::PublicKeyAlgorithmToHashAlgorithm(Key->Algorithm(), Key->ECData().ECName);
  }
  bool Good = false;
  // An error raised during the check counts as a failed check, so the caller sees the same error
  // code for a malformed signature as for a wrong one. Errors from the import above are passed on
  // unchanged.
  try {
    Good = Key->VerifySign(Data, Signature, Hash, TNvPaddingMode::pmPKCS1);
  } catch (const ENvError &) {
    Good = false;
  }
  if (!Good) {
    throw ENvError(TNvErrorCode::seHostKeyNotVerifed);
  }
  return Key;
}

// Proves that the server holds the private half of the host key, then leaves acceptance of that
// key to the connection. The key type in the blob must fit the negotiated algorithm, and the
// signature blob must be exactly a name and a signature.
void TKeyExchanger::VerifyHostKey(std::span<const uint8_t> HostKeyBlob, std::span<const uint8_t> SignatureBlob) {
  TSshConnectionParameters &P = FCon.Params();
  TSSH2DataReader KR(HostKeyBlob);
  const TBytes KeyTypeBytes = KR.ReadString();
  const AnsiString KeyType(KeyTypeBytes.begin(), KeyTypeBytes.end());
  if (KeyType != KeyTypeOf(FHostKeyName)) {
    throw ENvError(TNvErrorCode::seVerifyHostKeyFailed);
  }
  TSSH2DataReader SR(SignatureBlob);
  const TBytes SigNameBytes = SR.ReadString();
  const AnsiString SigName(SigNameBytes.begin(), SigNameBytes.end());
  const TBytes Signature = SR.ReadString();
  if (SR.Rest() != 0) {
    throw ENvError(TNvErrorCode::seVerifyHostKeyFailed);
  }
  if (SigName != FHostKeyName) {
    // A server may sign with another hash of the same key type (RFC 8332 section 3).
    if (KeyTypeOf(SigName) != KeyType) {
      throw ENvError(TNvErrorCode::seVerifyHostKeyFailed);
    }
    // Called for its exception alone: it throws unless the name in the signature is among this
    // side's preferences. With rsa-sha2-512 negotiated, a signature named rsa-sha2-256 passes if
    // the client lists it, and the hash used for the check changes with it.
    NegotiateAlgorithm(SigName, Utf8(P.PreferableHostKeyAlgorithms), TNvErrorCode::seVerifyHostKeyFailed);
    FHostKeyName = SigName;
    TNvSSHConnectionInfoUtils::SetHostKeyAlgorithmName(*P.ConnectionInfo, Utf8ToString(SigName));
    FSignatureHashAlg = CipherFactory::SSH2NameToHashAlgorithm(SigName);
  }
  std::unique_ptr<TNvKey> Key = VerifyKeySignature(HostKeyBlob, FHash, Signature, FSignatureHashAlg);
  // The key is checked in every exchange, the ones the server starts included.
  FCon.AcceptHostKey(*Key, this);
}

// ---- Keys ---------------------------------------------------------------------------------------

TSecretBytes TKeyExchanger::DeriveKey(TNvHashAlgorithm Hash, std::span<const uint8_t> KAsMPInt,
                                      std::span<const uint8_t> H, char Letter, std::span<const uint8_t> SessionID,
                                      size_t Size) {
  std::unique_ptr<THashAlgorithm> Hasher = CipherFactory::CreateHash(Hash);
  TBytes Out;
  Out.reserve(Size + 64);
  const uint8_t L = static_cast<uint8_t>(Letter);
  Hasher->TransformBlock(KAsMPInt.data(), 0, KAsMPInt.size());
  Hasher->TransformBlock(H.data(), 0, H.size());
  Hasher->TransformBlock(&L, 0, 1);
  Hasher->TransformFinalBlock(SessionID.data(), 0, SessionID.size());
  Out = Hasher->Hash();
  while (Out.size() < Size) {
    Hasher->TransformBlock(KAsMPInt.data(), 0, KAsMPInt.size());
    Hasher->TransformBlock(H.data(), 0, H.size());
    // The input is the whole output so far, not just the last block, so it is hashed before the
    // new block is appended.
    Hasher->TransformFinalBlock(Out.data(), 0, Out.size());
    const TBytes &Next = Hasher->Hash();
    Out.insert(Out.end(), Next.begin(), Next.end());
  }
  TSecretBytes Result(Out.data(), Size);
  WipeBytes(Out);
  return Result;
}

// Needs the secret, the hash and the session identifier, so it has to run after the reply was
// verified and before ProcessNewKeys clears FPreKeyBuf.
TSshDirectionKeys TKeyExchanger::MakeKeys(bool ClientToServer) {
  const int D = ClientToServer ? 0 : 1;
  const TBytes K = MPIntBytes(FPreKeyBuf.Bytes());
  // The direction is passed twice because this side is the client: what travels client to server
  // is also what it sends.
  TSshDirectionKeys Keys = DeriveDirectionKeys(FHashAlgorithm, K, FHash, FSessionID, ClientToServer, ClientToServer,
                                               FCipher[D], FMac[D], FCompression[D]);
  TBytes Copy = K;
  WipeBytes(Copy);
  return Keys;
}

// The letters follow the direction on the wire, while ForSending merely picks encryptor or
// decryptor. The two ends of one direction therefore derive the same keys with the same
// ClientToServer and opposite ForSending values.
TSshDirectionKeys TKeyExchanger::DeriveDirectionKeys(TNvHashAlgorithm Hash, std::span<const uint8_t> KAsMPInt,
                                                     std::span<const uint8_t> H, std::span<const uint8_t> SessionID,
                                                     bool ClientToServer, bool ForSending, TNvSymmetricAlgorithm Cipher,
                                                     TNvHMACAlgorithm Mac, TNvCompressionAlgorithm Compression) {
  const char IVLetter = ClientToServer ? 'A' : 'B';
  const char KeyLetter = ClientToServer ? 'C' : 'D';
  const char MacLetter = ClientToServer ? 'E' : 'F';
  TSshDirectionKeys Keys;
  const size_t KeySize = static_cast<size_t>(CipherFactory::GetKeySize(Cipher));
  const TSecretBytes Key = DeriveKey(Hash, KAsMPInt, H, KeyLetter, SessionID, KeySize);
  // No IV is derived for this cipher; its protection object is built from the key alone.
  if (Cipher == SA::saChaCha20Poly1305) {
    Keys.Protection = std::make_unique<TSshChaChaPolyProtection>(Key.Bytes());
  } else if (Cipher == SA::saAES128_gcm || Cipher == SA::saAES256_gcm) {
    // GCM takes a 12-byte IV here, not one of the cipher's block size as in the branch below.
    const TSecretBytes IV = DeriveKey(Hash, KAsMPInt, H, IVLetter, SessionID, 12);
    Keys.Protection = std::make_unique<TSshAesGcmProtection>(Key.Bytes(), IV.Bytes());
  } else {
    const TSecretBytes IV =
        DeriveKey(Hash, KAsMPInt, H, IVLetter, SessionID, static_cast<size_t>(CipherFactory::GetBlockSize(Cipher)));
    // Algorithm is destroyed at the end of this branch while Transform moves on into the
    // protection object, so a transform must be able to outlive the algorithm that made it.
    std::unique_ptr<TSymmetricAlgorithm> Algorithm = CipherFactory::CreateCipher(Cipher, Key.Bytes(), IV.Bytes());
    std::unique_ptr<ICryptoTransform> Transform =
        ForSending ? Algorithm->CreateEncryptor() : Algorithm->CreateDecryptor();
    const TSecretBytes MacKey =
        DeriveKey(Hash, KAsMPInt, H, MacLetter, SessionID, static_cast<size_t>(TSshNames::GetHMACSize(Mac)));
    auto Hmac = std::make_unique<THMAC>(CipherFactory::HashClass(TSshNames::HMACHashAlgorithm(Mac)), MacKey.Bytes());
    Keys.Protection =
        std::make_unique<TSshCipherMacProtection>(std::move(Transform), std::move(Hmac), TSshNames::IsEtm(Mac));
  }
  Keys.CompressionAlgorithm = Compression;
  if (Compression != TNvCompressionAlgorithm::csaNone) {
    // A new object for each direction and each exchange, so no compression state carries over from
    // the previous keys.
    Keys.Compression = std::make_shared<TNvZCompression>();
  }
  return Keys;
}

// Hands over the outgoing keys together with the session identifier. The incoming direction stays
// on its old keys until the server's own NEWKEYS arrives.
void TKeyExchanger::SendNewKeys() {
  FStatus = TKeyExchangeStatus::sWAIT_NEWKEYS;
  FCon.SendNewKeys(FSessionID, MakeKeys(true));
}

void TKeyExchanger::ProcessNewKeys(TSsh2Packet &Packet) {
  // NEWKEYS consists of the type byte alone, hence the length of 1.
  if (Packet.PacketType() != ssh::MsgNewKeys || Packet.PayloadLength() != 1) {
    Unexpected();
  }
  // The keys are made before the secret is cleared two lines below; the other order would derive
  // them from an empty buffer.
  FCon.InstallIncomingKeys(MakeKeys(false));
  FStatus = TKeyExchangeStatus::sFINISHED;
  FPreKeyBuf.Clear();
}

// ---- Drivers ------------------------------------------------------------------------------------

bool TKeyExchanger::SyncKeyExchange() {
  FStartedByHost = false;
  SendKexInit();
  ProcessKexInit(FCon.SyncReceivePacket());
  SendFirstMethodMessage();
  if (IsGroupExchange()) {
    ProcessGexGroup(FCon.SyncReceivePacket());
    SendGexInit();
    ProcessGexReply(FCon.SyncReceivePacket());
  } else if (IsCurveMethod()) {
    ProcessECDHReply(FCon.SyncReceivePacket());
  } else {
    ProcessDHReply(FCon.SyncReceivePacket());
  }
  SendNewKeys();
  ProcessNewKeys(FCon.SyncReceivePacket());
  return true;
}

// Sends KEXINIT and returns. The server's answer and the rest of the exchange go through
// AsyncProcessPacket, which continues from sWAIT_INIT.
void TKeyExchanger::StartReexchange() {
  FStartedByHost = false;
  SendKexInit();
}

// Each waiting state handles one packet and sends the next message, and the send methods move
// FStatus on. An added method needs a state here as well as a branch in SyncKeyExchange.
void TKeyExchanger::AsyncProcessPacket(TSsh2Packet &Packet) {
  switch (FStatus) {
    case TKeyExchangeStatus::sINITIAL:
      // In the initial state this side has sent nothing yet, so a KEXINIT here means that the
      // server began the exchange; any other packet is refused.
      if (Packet.PacketType() != ssh::MsgKexInit) {
        Unexpected();
      }
      FStartedByHost = true;
      // The server's list is read before this side's KEXINIT goes out, but the payload
      // that enters the exchange hash is this side's one, sent right after.
      SendKexInit();
      ProcessKexInit(Packet);
      SendFirstMethodMessage();
      break;
    case TKeyExchangeStatus::sWAIT_INIT:
      ProcessKexInit(Packet);
      SendFirstMethodMessage();
      break;
    case TKeyExchangeStatus::sWAIT_DH_REPLY:
      ProcessDHReply(Packet);
      SendNewKeys();
      break;
    case TKeyExchangeStatus::sWAIT_DHE_GROUP:
      ProcessGexGroup(Packet);
      SendGexInit();
      break;
    case TKeyExchangeStatus::sWAIT_DHE_REPLY:
      ProcessGexReply(Packet);
      SendNewKeys();
      break;
    case TKeyExchangeStatus::sWAIT_ECDH_REPLY:
      ProcessECDHReply(Packet);
      SendNewKeys();
      break;
    case TKeyExchangeStatus::sWAIT_NEWKEYS:
      ProcessNewKeys(Packet);
      break;
    // Once the exchange is over, a packet passed in is ignored without an error.
    case TKeyExchangeStatus::sFINISHED:
      break;
  }
}

}  // namespace qn
