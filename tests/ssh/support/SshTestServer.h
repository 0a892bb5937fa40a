// The tests' own SSH server for the faults a real sshd never shows: a bad group-exchange
// prime, a wrong host-key signature, a changed host key in a re-exchange it starts, a broken
// MAC, sequence numbers near the wrap. It serves one connection on a loopback port on a thread
// of its own, with the library's packet layer and key derivation on the server side.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "crypto/BigInteger.h"
#include "keys/Key.h"

namespace qn::test {

enum class TServerFault : uint8_t {
  None,
  GexGroup,              // sends GexPrime and GexGenerator as the group
  WrongSignature,        // the exchange-hash signature has one bit changed
  BrokenMacAfterAccept,  // after SERVICE_ACCEPT: an SSH_MSG_IGNORE whose MAC has one bit changed
  RekeyWithOtherKey,     // after SERVICE_ACCEPT: starts a re-exchange signed by another host key
  RekeyWithSameKey,      // after SERVICE_ACCEPT: starts a re-exchange with the same host key
  IgnoresAfterAccept,    // after SERVICE_ACCEPT: sends IgnoreCount SSH_MSG_IGNORE packets
  NoiseDuringKex,        // SSH_MSG_IGNORE and SSH_MSG_DEBUG before each message of the exchange
  DisconnectInKex,       // SSH_MSG_DISCONNECT instead of the exchange's reply
  ZeroEcdhPoint,         // the curve25519 reply's Q_S is 32 zero bytes (a point of small order)
};

// TServerLink: the server's end of the connection once the "ssh-userauth" service is
// accepted, for a test's own script of the connection protocol.
class TServerLink {
 public:
  virtual ~TServerLink() = default;
  virtual void Send(std::span<const uint8_t> Payload) = 0;
  // Receive: the next payload, SSH_MSG_IGNORE and SSH_MSG_DEBUG skipped; throws when the
  // client closed the connection.
  virtual TBytes Receive() = 0;
  // Expect: the next payload, which must be of Type (else the script fails).
  virtual TBytes Expect(uint8_t Type) = 0;
  virtual const TBytes &SessionID() const = 0;
};

struct TServerScript {
  // Kex: or "diffie-hellman-group-exchange-sha256", "diffie-hellman-group14-sha256",
  // "diffie-hellman-group16-sha512".
  std::string Kex = "curve25519-sha256";
  std::string Cipher = "aes128-ctr";
  std::string Mac = "hmac-sha2-256";
  TServerFault Fault = TServerFault::None;
  TBigInteger GexPrime;
  TBigInteger GexGenerator;
  // BadF: the f of a Diffie-Hellman reply (group exchange or fixed group) is 1 (1), p - 1
  // (2), or the computed value (0).
  int BadF = 0;
  uint32_t StartSequence = 0;  // both directions
  int IgnoreCount = 0;
  // Strict: offers the strict key exchange (sequence numbers restart at every SSH_MSG_NEWKEYS).
  bool Strict = false;
  // Greeting: what goes out before the key exchange (the version line by default).
  std::string Greeting = "SSH-2.0-QnTestServer\r\n";
  // SigAlgs: when set, SSH_MSG_EXT_INFO with this "server-sig-algs" goes before the accept.
  std::optional<std::string> SigAlgs;
  // HostKey: the server's host key (an RSA key, say); none: a new Ed25519 key.
  std::shared_ptr<const TNvKey> HostKey;
  // HostKeyAlgorithms: the host-key algorithms offered (empty: the key's type); SignatureName:
  // the name the exchange hash is signed under (empty: the first one offered), whose hash
  // the signature uses ("ssh-rsa": SHA-1).
  std::string HostKeyAlgorithms;
  std::string SignatureName;
  // AfterAccept: the rest of the session; the connection ends when it returns.
  std::function<void(TServerLink &)> AfterAccept;
};

class TSshTestServer {
 public:
  explicit TSshTestServer(TServerScript Script);
  // Destroy: closes the connection and joins the thread.
  ~TSshTestServer();
  TSshTestServer(const TSshTestServer &) = delete;
  TSshTestServer &operator=(const TSshTestServer &) = delete;

  int Port() const { return FPort; }
  TNvKey &HostKey() { return *FHostKey; }
  // Wait: waits until the session ended (the peer closed or the script failed).
  void Wait();
  // What the server saw.
  int IgnoresReceived() const { return FIgnores.load(); }
  int ExchangesDone() const { return FExchanges.load(); }
  std::string Error();

 private:
  void Run();
  void Serve(int Fd);

  TServerScript FScript;
  std::unique_ptr<TNvKey> FHostKey;
  std::unique_ptr<TNvKey> FOtherHostKey;
  int FListenFd = -1;
  int FPort = 0;
  std::atomic<int> FFd{-1};
  std::atomic<int> FIgnores{0};
  std::atomic<int> FExchanges{0};
  std::mutex FLock;
  std::string FError;
  std::thread FThread;
};

}  // namespace qn::test
