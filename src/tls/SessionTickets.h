// The server's session tickets (RFC 5077 and RFC 8446 section 4.6.1): a process-wide ticket
// key pair and the 192-byte ticket that carries a resumable session, encrypted with AES-CBC
// and authenticated with HMAC-SHA-256.
#pragma once

#include <mutex>

#include "tls/NvSSLExtensions.h"
#include "tls/NvSSLTypes.h"

namespace qn {

constexpr Integer kTicketSize = 192;
constexpr Cardinal kTicketKeyLifetime = 86400;  // seconds a key pair makes new tickets

// TNvTicketKeys: where a server's ticket protection key (a 16-byte name and a password of
// 16, 24 or 32 bytes, an AES key) comes from.
class TNvTicketKeys {
 public:
  virtual ~TNvTicketKeys() = default;
  // GetTicketNameAndPassword: the key new tickets are made with at Now.
  virtual void GetTicketNameAndPassword(TBytes &Name, TBytes &Password, Cardinal Now) = 0;
  // GetPasswordByTicketName: the password of the key a ticket names; false when none.
  virtual bool GetPasswordByTicketName(const TBytes &Name, TBytes &Password) = 0;
};

// TNvTicketKeyPair: the current and the previous ticket key (a 16-byte name and a 16-byte
// password each). The keys are random, live only in this process's memory and are never
// written anywhere; a pair older than a day is replaced and the old one kept to read
// tickets still in flight.
class TNvTicketKeyPair final : public TNvTicketKeys {
 public:
  TNvTicketKeyPair() = default;
  ~TNvTicketKeyPair() override;
  TNvTicketKeyPair(const TNvTicketKeyPair &) = delete;
  TNvTicketKeyPair &operator=(const TNvTicketKeyPair &) = delete;
  // GetTicketNameAndPassword: the current pair, made first when absent or too old at Now.
  void GetTicketNameAndPassword(TBytes &Name, TBytes &Password, Cardinal Now) override;
  // GetPasswordByTicketName: the current name, then the previous one.
  bool GetPasswordByTicketName(const TBytes &Name, TBytes &Password) override;

 private:
  std::mutex FLock;
  TBytes FName, FPassword, FPreviousName, FPreviousPassword;
  Cardinal FCreated = 0;
};

// ProcessTicketKeys: the pair every server connection of the process shares.
TNvTicketKeyPair &ProcessTicketKeys();

// TNvApplicationTicketKeys: the keys of a connection's options: each of the application's
// ticket-key events answers its own question when assigned, the process pair otherwise.
class TNvApplicationTicketKeys final : public TNvTicketKeys {
 public:
  TNvApplicationTicketKeys(const TNvSecurityOptions &Options, void *Sender) : FOptions(Options), FSender(Sender) {}
  void GetTicketNameAndPassword(TBytes &Name, TBytes &Password, Cardinal Now) override;
  bool GetPasswordByTicketName(const TBytes &Name, TBytes &Password) override;

 private:
  const TNvSecurityOptions &FOptions;
  void *FSender;
};

// CreateNewSessionTicket: a ticket of SessionInfo made at Now, lifetime Lifetime seconds; the
// session's ticket count goes into the nonce and is then incremented. A key name that is
// not 16 bytes, or a password that is no AES key, raises ENvError(seInternalError).
std::unique_ptr<TNvNewSessionTicketExt> CreateNewSessionTicket(TNvSSLSessionInfo &SessionInfo, Cardinal Lifetime,
                                                               TNvTicketKeys &Keys, Cardinal Now);
// DecodeTicket: fills SessionInfo (protocol, suite, compression, session ID, master secret,
// ticket nonce) and the ticket's creation time and age add when the ticket is whole, made by
// one of the keys, and neither expired nor from the future at Now. The ticket's Lifetime
// field carries the obfuscated age a TLS 1.3 client sent (0: none). False on any fault.
bool DecodeTicket(TNvNewSessionTicket &Ticket, TNvSSLSessionInfo &SessionInfo, Cardinal Lifetime, TNvTicketKeys &Keys,
                  Cardinal Now);

}  // namespace qn
