// The error-code table and the copy of exceptions for raising on another thread.
#include <gtest/gtest.h>

#include "nvbase/NvConsts.h"

namespace qn {
namespace {

TEST(NvErrorCodes, TableTexts) {
  struct TCase {
    TNvErrorCode Code;
    Word Ordinal;
    const char16_t *Text;
  };
  // Ordinals are pinned as numbers, so inserting or reordering a code shows up here. Texts are
  // compared exactly, including the trailing space in "Authentication failed ", and placeholders
  // such as %s come back unfilled.
  const TCase Cases[] = {
      {TNvErrorCode::seSuccess, 0, u""},
      {TNvErrorCode::seInternalError, 1, u"Internal Error"},
      {TNvErrorCode::seInvalidObjectClass, 5, u"Invalid object class: %s expected instead of %s"},
      {TNvErrorCode::seInvalidKeyExchangeAlgorithm, 16, u"Invalid key exchange algorithm"},
      {TNvErrorCode::seInvalidSignatureAlgorithm, 17, u"Invalid signature algorithm"},
      {TNvErrorCode::seAuthenticationFailed, 37, u"Authentication failed "},
      {TNvErrorCode::seNotEnoughData, 54, u"There is no enough data to read"},
      {TNvErrorCode::seClientE_OutOfRange, 58, u"Client kex \"e\" is out of range"},
      {TNvErrorCode::seChannelFailedAdministrativelyProhibited, 63, u"Opening channel is administratively prohibited"},
      {TNvErrorCode::seUnexpectedPacketType, 86, u"Protocol error: unexpected packet type"},
      {TNvErrorCode::seConnectionClosedWithMessage, 94,
       u"Connection was closed by the other side with message: \r\n%s"},
      {TNvErrorCode::seFailureAlert, 113, u"The other side has sent a failure alert: [%d]"},
      {TNvErrorCode::seInvalidSubjectName, 186, u"The certificate subject name is not complies the server DNS name"},
      {TNvErrorCode::seCertificateIsRevoked, 195, u"The certificate is revoked"},
      {TNvErrorCode::seUnknownAlgorithm, 215, u"Unknown algorithm %s"},
      {TNvErrorCode::seNotEnvelopedData, 260, u"Data type is not enveloped data type"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Ordinal);
    EXPECT_EQ(static_cast<Word>(C.Code), C.Ordinal);
    EXPECT_EQ(NvErrorMessage(C.Code), String(C.Text));
  }
  // Codes start at 0, so the last one, 298, goes with a count of 299.
  EXPECT_EQ(static_cast<Word>(TNvErrorCode::seTimeoutWithoutReceivingMessage), 298);
  EXPECT_EQ(NvErrorCodeCount, 299);
}

TEST(NvErrorCodes, EveryCodeButSuccessHasAText) {
  for (Word I = 1; I < NvErrorCodeCount; ++I) {
    SCOPED_TRACE(I);
    EXPECT_FALSE(NvErrorMessage(static_cast<TNvErrorCode>(I)).empty());
  }
  // The count itself is one past the last code and must give an empty text.
  EXPECT_TRUE(NvErrorMessage(static_cast<TNvErrorCode>(NvErrorCodeCount)).empty());
}

TEST(NvErrorCodes, ConstructorsCarryTheirCodes) {
  ENvError Success(TNvErrorCode::seSuccess);
  EXPECT_EQ(Success.Message(), u"");
  EXPECT_EQ(Success.ErrorCode(), TNvErrorCode::seSuccess);
  // A plain text without a code is filed under seInternalError.
  ENvError Plain(u"something broke");
  EXPECT_EQ(Plain.Message(), u"something broke");
  EXPECT_EQ(Plain.ErrorCode(), TNvErrorCode::seInternalError);
  // The table text serves as the format string, while the code is passed separately; CreateFmt
  // does not have to find it from the text.
  ENvError Closed = ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seConnectionClosedWithMessage), {u"bye"},
                                        TNvErrorCode::seConnectionClosedWithMessage);
  EXPECT_EQ(Closed.Message(), u"Connection was closed by the other side with message: \r\nbye");
  EXPECT_EQ(Closed.ErrorCode(), TNvErrorCode::seConnectionClosedWithMessage);
  ENvError Alert =
      ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seFailureAlert), {40}, TNvErrorCode::seFailureAlert);
  EXPECT_EQ(Alert.Message(), u"The other side has sent a failure alert: [40]");
  const ENvError Copy = Alert.Clone();
  EXPECT_EQ(Copy.Message(), Alert.Message());
  EXPECT_EQ(Copy.ErrorCode(), TNvErrorCode::seFailureAlert);
}

// Adds nothing but a type of its own, to show that being derived from ENvError is not enough to be
// copied as one.
class EDerivedNvError : public ENvError {
 public:
  using ENvError::ENvError;
};
QN_DECLARE_EXCEPTION(ERegisteredError, Exception)

TEST(NvErrorCodes, RecreateExceptionCopiesByExactClass) {
  // Must come before the copies: a class that is not registered comes back as a plain Exception,
  // as the EConvertError case shows.
  RegisterPlainExceptionClass<ERegisteredError>();
  // Null gives null, whether it comes as a raw pointer or as an exception_ptr.
  EXPECT_EQ(RecreateException(static_cast<const Exception *>(nullptr)), nullptr);
  EXPECT_EQ(RecreateException(std::exception_ptr()), nullptr);

  struct TCase {
    const char *Name;
    std::exception_ptr Original;
    const char *Class;  // the copy's class
    bool HasCode;
  };
  // All five carry the text "Key is broken", the first two through the table entry of seBrokenKey,
  // so one message check serves every case. The derived class falls back to Exception and loses
  // its code, hence HasCode is false.
  const TCase Cases[] = {
      {"ENvError", std::make_exception_ptr(ENvError(TNvErrorCode::seBrokenKey)), "ENvError", true},
      {"derived from ENvError", std::make_exception_ptr(EDerivedNvError(TNvErrorCode::seBrokenKey)), "Exception",
       false},
      {"registered class", std::make_exception_ptr(ERegisteredError("Key is broken")), "ERegistered", false},
      {"other class", std::make_exception_ptr(EConvertError("Key is broken")), "Exception", false},
      {"std::exception", std::make_exception_ptr(std::runtime_error("Key is broken")), "Exception", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::exception_ptr Copy = RecreateException(C.Original);
    ASSERT_NE(Copy, nullptr);
    // Different pointers mean a new exception object and not a second reference to the original.
    EXPECT_NE(Copy, C.Original);
    try {
      std::rethrow_exception(Copy);
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"Key is broken");
      // Caught by reference, so typeid gives the class that was really thrown. A catch by value
      // would slice it to Exception and hide the difference.
      const std::type_info &T = typeid(E);
      // Class is a label that the branches map to a type; "ERegistered" stands for
      // ERegisteredError.
      if (std::string(C.Class) == "ENvError") {
        EXPECT_TRUE(T == typeid(ENvError));
      } else if (std::string(C.Class) == "ERegistered") {
        EXPECT_TRUE(T == typeid(ERegisteredError));
      } else {
        EXPECT_TRUE(T == typeid(Exception)) << T.name();
      }
      if (C.HasCode) {
        EXPECT_EQ(static_cast<const ENvError &>(E).ErrorCode(), TNvErrorCode::seBrokenKey);
      }
    }
  }
  // The copy is independent: changing it leaves the original alone.
  ENvError Original(TNvErrorCode::seKeyNotReady);
  std::exception_ptr Copy = RecreateException(&Original);
  try {
    std::rethrow_exception(Copy);
  } catch (Exception &E) {
    // The non-const reference reaches the copied exception, so shared state would show in the
    // check of Original below.
    E.SetMessage(u"changed");
  }
  EXPECT_EQ(Original.Message(), u"Key is not ready");
}

}  // namespace
}  // namespace qn
