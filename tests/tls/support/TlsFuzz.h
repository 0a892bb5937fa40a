// Checks run on arbitrary bytes by the TLS fuzzers and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckTlsMessage: Data[0] picks the reading side and the hello shape; the rest is one
// handshake message. Its reads (a script of integer and byte reads picked by Data[0]) must
// fail only with ENvError(seInvalidMessage) and leave the position unchanged on failure; an
// extensions block read from it may fail only with ENvError, and a list that parsed must
// encode and parse again to the same extension types. Returns the first broken rule, or empty.
std::string CheckTlsMessage(const uint8_t *Data, size_t Size);

// CheckTlsRecords: Data[0] picks the protocol, the suite and whether the handshake runs, Data[1]
// how the rest is cut into arrivals. In "open" modes the rest is received bytes: processing may
// fail only with ENvError, and a failure of our own making leaves exactly one fatal alert
// record behind. In "seal" modes the rest is a list of (type, length, bytes) items that one
// record layer writes and another reads: every application byte must arrive unchanged.
// Returns the first broken rule, or empty.
std::string CheckTlsRecords(const uint8_t *Data, size_t Size);

// CheckTlsClientHandshake: Data[0] picks the enabled versions (bit 2: TLS 1.3 too) and
// whether the server's certificate is trusted; the rest is what a server sends, as plaintext records, after our
// client's ClientHello. Processing may fail only with ENvError, and a handshake that ends
// without an error must have had a server certificate. Returns the first broken rule, or empty.
std::string CheckTlsClientHandshake(const uint8_t *Data, size_t Size);

}  // namespace qn::test

namespace qn::test {

// CheckTls13Extension: Data[0] picks one TLS 1.3 hello extension class and the reading side;
// the rest is its body. Parsing may fail only with ENvError; a body that parsed must be
// written and, for a key share, read back by the other side to the same groups. Returns the
// first broken rule, or empty.
std::string CheckTls13Extension(const uint8_t *Data, size_t Size);

}  // namespace qn::test

namespace qn::test {

// CheckTlsServerHandshake: Data[0] picks the enabled versions (TLS 1.3 among them with bit
// 16) and whether a client certificate is asked for; the rest is what a client sends, as plaintext records, to our
// server. Processing may fail only with ENvError; a failure of our own making leaves a fatal
// alert as the last record written; no handshake may end without the client's Finished.
// Returns the first broken rule, or empty.
std::string CheckTlsServerHandshake(const uint8_t *Data, size_t Size);

}  // namespace qn::test
