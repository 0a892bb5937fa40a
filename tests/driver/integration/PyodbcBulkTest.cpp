// Bulk inserts through pyodbc's fast_executemany (Debian python3-pyodbc) and pandas'
// to_sql over it (python3-pandas, python3-sqlalchemy), one case of pyodbc_bulk.py per run,
// against the driver registered in private unixODBC files.
#include <gtest/gtest.h>

#include "driver/support/ClientTestFixture.h"

namespace qn {
namespace {

class TPyodbcBulkTest : public test::TScriptCaseTest {};

TEST_P(TPyodbcBulkTest, CaseHolds) { RunCase(QN_CLIENT_SCRIPTS_DIR "/pyodbc_bulk.py"); }

INSTANTIATE_TEST_SUITE_P(Bulk, TPyodbcBulkTest,
                         ::testing::Values("fast_executemany_stores_decimals_and_microseconds",
                                           "pandas_to_sql_with_fast_executemany",
                                           "fast_executemany_keeps_empty_values",
                                           "fast_executemany_stores_long_text"),
                         test::CaseName);

}  // namespace
}  // namespace qn
