/*
 * Checks that the setup library's path is made from the driver's path by putting Setup before the
 * first dot of the file name, or at its end if it has no dot.
 */
#include <gtest/gtest.h>

#include "odbc/dsn/ODBCSetupLibrary.h"

namespace qn {
namespace {

TEST(SetupLibrary, LiesBesideTheDriverWithSetupBeforeTheFirstDot) {
  struct TCase {
    const char *Driver;
    const char *Setup;
  };
  // Dots in directory names do not count, as the rows under /opt/q.d show.
  const TCase Cases[] = {
      {"libQuillonar.so", "libQuillonarSetup.so"},
      {"/usr/lib/odbc/libQuillonar.so", "/usr/lib/odbc/libQuillonarSetup.so"},
      {"/opt/q.d/libQuillonar.so.1.2", "/opt/q.d/libQuillonarSetup.so.1.2"},
      {"/opt/q.d/Quillonar", "/opt/q.d/QuillonarSetup"},
      {".hidden", "Setup.hidden"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Driver);
    EXPECT_EQ(SetupLibraryPath(C.Driver), C.Setup);
  }
}

}  // namespace
}  // namespace qn
