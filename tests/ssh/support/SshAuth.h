// The tests' own public-key user authentication (RFC 4252 section 7), so that a connection
// to sshd gets past the pre-authentication stage, where sshd serves no re-exchange.
#pragma once

#include "keys/Key.h"
#include "ssh/SSH2Connection.h"

namespace qn::test {

// TestClientKey: the Ed25519 key the test sshd lists in its authorized_keys.
TNvKey &TestClientKey();
// AuthorizedKeyLine: its authorized_keys line.
std::string AuthorizedKeyLine();
// LoginName: the user the tests log in as (the current one).
String LoginName();

class TPublicKeyAuthConnection final : public TSsh2Connection {
 public:
  using TSsh2Connection::TSsh2Connection;
  ~TPublicKeyAuthConnection() override { Dispose(); }
  bool Authenticated() const noexcept { return FAuthenticated; }

 protected:
  void Authenticate() override;

 private:
  bool FAuthenticated = false;
};

}  // namespace qn::test
