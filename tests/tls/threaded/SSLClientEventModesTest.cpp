// The TLS client's data-received notification against `openssl s_server` on loopback, in
// each event mode: the transport's receive thread decrypts and the notification runs
// there, on the event processor's worker, or queued to it; never on the reading thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "keys/support/OpensslTool.h"
#include "runtime/Abort.h"
#include "tls/NvSSLClient.h"
#include "tls/support/SServer.h"

namespace qn {
namespace {

using E = TNvErrorCode;
using test::TServer;

E ErrorOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const ENvError &Error) {
    return Error.ErrorCode();
  }
  return E::seSuccess;
}

// Where the data-received notification runs, and what becomes of an error it raises, by
// the client's event mode. The receive thread decrypts: the notification comes without
// any read, and an error raised on that thread ends the connection for the reader.
TEST(SSLClientSocket, EventModesDeliverTheReceiveNotification) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  using M = TNvEventCallMode;
  enum class TRaise { None, Error, Abort };
  struct TCase {
    const char *Name;
    M Mode;
    TRaise Raise;
    bool ReadRaises;     // the error reaches the reader
    bool ErrorReported;  // OnAsyncError saw it
  };
  const TCase Cases[] = {
      {"directly", M::ecDirectly, TRaise::None, false, false},
      {"synchronous", M::ecSynchronous, TRaise::None, false, false},
      {"asynchronous", M::ecAsynchronous, TRaise::None, false, false},
      {"directly, error", M::ecDirectly, TRaise::Error, true, true},
      {"synchronous, error", M::ecSynchronous, TRaise::Error, false, true},
      {"asynchronous, error", M::ecAsynchronous, TRaise::Error, false, true},
      {"directly, abort", M::ecDirectly, TRaise::Abort, false, false},
      {"asynchronous, abort", M::ecAsynchronous, TRaise::Abort, false, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClient Client;
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    TNvSSLSecurityOptions Options;
    Options.TrustServerCertificate = true;
    Client.SetSecurityOptions(Options);
    Client.SetEventsCallMode(C.Mode);
    std::atomic<int> Calls{0};
    std::atomic<int> Errors{0};
    std::atomic<bool> SawData{false};
    std::thread::id Where;
    std::atomic<bool> WhereSet{false};
    Client.SetOnAsyncReceive([&](TNvSSLClient &Sender) {
      if (!WhereSet.exchange(true)) {
        Where = std::this_thread::get_id();
      }
      // The data is in the buffer before the notification runs.
      SawData = SawData || Sender.Connection()->Available() > 0;
      ++Calls;
      if (C.Raise == TRaise::Error) {
        throw Exception("handler failed");
      }
      if (C.Raise == TRaise::Abort) {
        Abort();
      }
    });
    Client.OnAsyncError = [&](TNvSSLClient &, const std::exception &E) {
      if (std::string(E.what()) == "handler failed") {
        ++Errors;
      }
    };
    Client.Connect();
    EXPECT_EQ(ErrorOf([&] { Client.SetEventsCallMode(M::ecDirectly); }), E::seClientOpened);
    ASSERT_NO_THROW(Client.SetIsSecure(true)) << Server.Output();
    const std::string Text = std::string("to the client: ") + C.Name + "\n";
    ASSERT_TRUE(Server.Send(Text));
    // Nothing reads: the notification comes from the receive thread alone.
    for (int I = 0; I < 500 && (Calls.load() == 0 || (C.ErrorReported && Errors.load() == 0)); ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(Calls.load(), 0);
    // The data was in the buffer when the notification ran.
    EXPECT_TRUE(SawData.load());
    EXPECT_NE(Where, std::this_thread::get_id());
    EXPECT_EQ(Errors.load() > 0, C.ErrorReported);
    std::string Got;
    bool Raised = false;
    // The error ends the connection right after the handler: the decrypted bytes may still
    // be read first, the next read reports it.
    for (int I = 0; I < 50 && !Raised && (Got.size() < Text.size() || C.ReadRaises); ++I) {
      std::string Part(Text.size(), '\0');
      try {
        Part.resize(static_cast<size_t>(
            Client.ReadNoWait(reinterpret_cast<Byte *>(Part.data()), 0, static_cast<Integer>(Part.size()))));
        Got += Part;
      } catch (const Exception &E) {
        Raised = std::string(E.what()) == "handler failed";
      }
      if (C.ReadRaises && !Raised) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    EXPECT_EQ(Raised, C.ReadRaises);
    if (!C.ReadRaises) {
      EXPECT_EQ(Got, Text);
      EXPECT_TRUE(Client.Connected());
    }
    Client.Disconnect();
  }
}

}  // namespace
}  // namespace qn
