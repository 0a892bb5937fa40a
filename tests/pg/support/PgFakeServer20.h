// Protocol 2.0 on the fake server: backend message builders in the 2.0 forms (no length
// fields, rows with a null bitmap, errors as plain texts) and a session that answers the
// startup packet and serves simple queries, for tests of the 2.0 engine. PostgreSQL
// servers since 14 no longer speak 2.0, so this scripted server stands in for an old one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pg/support/PgFakeServer.h"

namespace qn::test::pg20 {

std::string Auth(int32_t Code, const std::string &Salt = std::string());
std::string BackendKey(int32_t Pid, int32_t Key);
std::string Ready();
// RowDescription of columns of type Oid (25, text, by default).
std::string RowDescription(const std::vector<std::string> &Names, int32_t Oid = 25);
// AsciiRow: the bitmap from which values are present, then their sizes and bytes.
std::string AsciiRow(const std::vector<std::optional<std::string>> &Values);
std::string Complete(const std::string &Tag);
std::string Error(const std::string &Text);
std::string Notice(const std::string &Text);
std::string Notification(int32_t Pid, const std::string &Channel);
std::string EmptyQuery();
std::string Cursor(const std::string &Name = "blank");
// Result: cursor, description, rows, SELECT tag (no ReadyForQuery).
std::string Result(const std::vector<std::string> &Names,
                   const std::vector<std::vector<std::optional<std::string>>> &Rows);

// TStartup20: what the startup packet held.
struct TStartup20 {
  int32_t Length = 0;
  int32_t Version = 0;
  std::string Database;  // 64 bytes as sent
  std::string User;      // 32 bytes as sent
  std::string Rest;      // options, unused, tty
};

// ReadStartup20: the startup packet; nullopt when the client closed.
std::optional<TStartup20> ReadStartup20(TPgFakeConnection &Conn);
// ReadPassword20: the body of a password packet (with its terminating zero).
std::string ReadPassword20(TPgFakeConnection &Conn);
// ReadFrontend20: the next message: 'Q' with its text (without the zero), 'X', or 0 when
// the client closed.
TFrontendMessage ReadFrontend20(TPgFakeConnection &Conn);

extern const std::string OldVersion;

// Serve20: answers queries until Terminate or close: Responder's bytes (up to, not
// including, ReadyForQuery), or when it answers nullopt the default: SELECT VERSION() gives
// Version, other SELECTs one row "0", anything else completes. Answers the queries seen.
using TResponder20 = std::function<std::optional<std::string>(const std::string &SQL)>;
std::vector<std::string> Serve20(TPgFakeConnection &Conn, const TResponder20 &Responder = {},
                                 const std::string &Version = OldVersion);
// StartSession20: AuthenticationOk, BackendKeyData and ReadyForQuery after reading the startup.
bool StartSession20(TPgFakeConnection &Conn, int32_t Pid = 4242, int32_t Key = 777);

}  // namespace qn::test::pg20
