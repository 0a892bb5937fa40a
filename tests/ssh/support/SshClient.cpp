/*
 * Fills in a client's parameters with the default algorithm lists and a public-key login, and
 * makes loopback transports with their time-out already set.
 */
#include "ssh/support/SshClient.h"

#include "ssh/support/SshAuth.h"

namespace qn::test {

TSshClientSetup::TSshClientSetup() {
  TSshUtils::DefaultCiphers(Info.CiphersClient());
  TSshUtils::DefaultCiphers(Info.CiphersServer());
  TSshUtils::DefaultHMACAlgorithms(Info.HMACAlgorithms());
  TNvSSHKeyExchangeAlgorithms Kex;
  TSshUtils::DefaultKeyExchangeAlgorithms(Kex);
  Params.KeyExchangeAlgorithms = Kex.AsString();
  TNvSSHHostKeyAlgorithms HostKeys;
  TSshUtils::DefaultHostKeyAlgorithms(HostKeys);
  Params.PreferableHostKeyAlgorithms = TSshUtils::HostKeyAlgorithmList(HostKeys);
  Params.CompressionClientAlgorithms = u"none";
  Params.CompressionServerAlgorithms = u"none";
  // Params points at Random and Info in this same object, so a copy of the set-up would still
  // refer to the original's members.
  Params.Random = &Random;
  Params.ConnectionInfo = &Info;
  Params.RekeyLimitSize = 0;
  // The test sshd lists this key; the tests' own server accepts any login.
  Params.UserName = LoginName();
  Params.AuthenticationType = TNvSSHAuthentication::atPublicKey;
  // The key lives until the process exits, so it outlasts any set-up.
  Params.ClientKey = &TestClientKey();
}

std::unique_ptr<TRkVioTcp> NewLoopbackVio(int Port, Integer TimeoutSeconds) {
  auto Vio = std::make_unique<TRkVioTcp>(nullptr, u"", u"127.0.0.1", Port, TIPVersion::ivIPv4);
  Vio->SetTimeout(TimeoutSeconds);
  return Vio;
}

}  // namespace qn::test
