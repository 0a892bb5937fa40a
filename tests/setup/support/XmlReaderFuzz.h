// The XML reader on arbitrary bytes: it ends, raises only XmlException, and reads the same
// nodes from a stream as from the bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// XmlNodes: the nodes the reader yields, one line each ("kind prefix~name=value [attributes]"),
// ending with "!message" when it raised XmlException. Stream: read through a stream. Fault,
// when given, receives what the reader did wrong (reading on without end, after an error or
// after the end; raising outside the error state).
std::string XmlNodes(const uint8_t *Data, size_t Size, bool DecodeHTMLEntities, bool Stream,
                     std::string *Fault = nullptr);

// CheckXmlReader: empty when the reader behaved, else what went wrong.
std::string CheckXmlReader(const uint8_t *Data, size_t Size);

}  // namespace qn::test
