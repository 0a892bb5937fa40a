// The batch part of the message checks, shared by both protocol engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn {
class TPgSQLProtocol;
}

namespace qn::test {

// CheckBatchAnswers: Data, fed in receives of varying size, read as the answers to a text of
// several statements on P, each result's rows read back from where they were kept. Only the
// engine's own errors may come out; returns the broken rule, or empty.
std::string CheckBatchAnswers(TPgSQLProtocol &P, const uint8_t *Data, size_t Size);

}  // namespace qn::test
