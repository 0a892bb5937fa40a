// The user the tests log in as and the key the test sshd lists in its authorized_keys.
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

}  // namespace qn::test
