// The pending-receive interface that asynchronous transports hand to their callbacks.
#pragma once

#include <functional>
#include <memory>

namespace qn {

// INvAsyncResult: a pending asynchronous receive. The transports pass empty results; the
// interface only carries the callback's signature.
class INvAsyncResult {
 public:
  virtual ~INvAsyncResult() = default;
};

// AsyncCallback: called when an asynchronous receive can complete.
using AsyncCallback = std::function<void(const std::shared_ptr<INvAsyncResult> &)>;

}  // namespace qn
