// The server box's list of servers: there is no service manager to ask on this platform,
// so the list is always empty.
#pragma once

#include <vector>

#include "runtime/System.h"

namespace qn {

// GetServerList: the servers of the local network offering a service whose name holds one
// of Keywords; always empty here, at once.
std::vector<String> GetServerList(const std::vector<String> &Keywords, unsigned TimeoutSeconds);

}  // namespace qn
