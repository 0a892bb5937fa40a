// Transport and core exceptions copied for raising on another thread keep class, text and
// code.
#include <gtest/gtest.h>

#include <thread>

#include "base/BaseExceptions.h"
#include "net/RkVio.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

class EDerivedSocketException : public SocketException {
 public:
  using SocketException::SocketException;
};

template <typename T>
bool IsExactly(const std::exception_ptr &P) {
  try {
    std::rethrow_exception(P);
  } catch (const std::exception &E) {
    return typeid(E) == typeid(T);
  }
}

TEST(TransportErrors, RecreateExceptionKeepsClassMessageAndCode) {
  // Caught on a worker thread, raised again on this one.
  std::exception_ptr Caught;
  std::thread Worker([&] {
    try {
      throw SocketException(u"Socket closed", 104);
    } catch (...) {
      Caught = std::current_exception();
    }
  });
  Worker.join();
  std::exception_ptr Copy = RecreateException(Caught);
  ASSERT_TRUE(IsExactly<SocketException>(Copy));
  try {
    std::rethrow_exception(Copy);
  } catch (const SocketException &E) {
    EXPECT_EQ(E.Message(), u"Socket closed");
    EXPECT_EQ(E.ErrorCode(), 104);
  }

  EXPECT_TRUE(IsExactly<ArgumentException>(RecreateException(std::make_exception_ptr(ArgumentException("a")))));
  EXPECT_TRUE(IsExactly<InvalidDataException>(RecreateException(std::make_exception_ptr(InvalidDataException("b")))));
  EXPECT_TRUE(
      IsExactly<InvalidOperationException>(RecreateException(std::make_exception_ptr(InvalidOperationException("c")))));
  EXPECT_TRUE(IsExactly<JSONException>(RecreateException(std::make_exception_ptr(JSONException("d")))));
  EXPECT_TRUE(IsExactly<OperationCanceledException>(
      RecreateException(std::make_exception_ptr(OperationCanceledException("e")))));
  // A derived class is not one of them: a plain exception with the text.
  std::exception_ptr Derived = RecreateException(std::make_exception_ptr(EDerivedSocketException(u"x", 5)));
  EXPECT_TRUE(IsExactly<Exception>(Derived));
}

}  // namespace
}  // namespace qn
