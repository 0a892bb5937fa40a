// TEMPORARY: stand-ins for core types that are not on main yet; replaced by the core's own
// headers before landing.
#pragma once

#include <functional>
#include <memory>

#include "runtime/SysUtils.h"

namespace qn {

class INvAsyncResult {
 public:
  virtual ~INvAsyncResult() = default;
};
using AsyncCallback = std::function<void(const std::shared_ptr<INvAsyncResult> &)>;

QN_DECLARE_EXCEPTION(ArgumentException, Exception)

}  // namespace qn

namespace qn {
class TBase64 {
 public:
  static TBytes Encode(const TBytes &Data) {
    static const char *A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    TBytes R;
    size_t I = 0;
    for (; I + 2 < Data.size(); I += 3) {
      uint32_t V = (Data[I] << 16) | (Data[I + 1] << 8) | Data[I + 2];
      for (int S = 18; S >= 0; S -= 6) R.push_back(static_cast<uint8_t>(A[(V >> S) & 63]));
    }
    if (I < Data.size()) {
      uint32_t V = Data[I] << 16;
      if (I + 1 < Data.size()) V |= Data[I + 1] << 8;
      R.push_back(static_cast<uint8_t>(A[(V >> 18) & 63]));
      R.push_back(static_cast<uint8_t>(A[(V >> 12) & 63]));
      R.push_back(I + 1 < Data.size() ? static_cast<uint8_t>(A[(V >> 6) & 63]) : '=');
      R.push_back('=');
    }
    return R;
  }
};
}  // namespace qn
