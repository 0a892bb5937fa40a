// A Python user session through pyodbc (Debian python3-pyodbc), one case of
// pyodbc_session.py per run, against the driver registered in private unixODBC files.
#include <gtest/gtest.h>

#include "driver/support/ClientTestFixture.h"

namespace qn {
namespace {

class TPyodbcSessionTest : public test::TScriptCaseTest {};

TEST_P(TPyodbcSessionTest, CaseHolds) { RunCase(QN_CLIENT_SCRIPTS_DIR "/pyodbc_session.py"); }

INSTANTIATE_TEST_SUITE_P(Session, TPyodbcSessionTest,
                         ::testing::Values("connect_by_string_and_by_data_source", "insert_and_select_every_type",
                                           "text_outside_the_basic_plane", "tables_and_columns",
                                           "server_error_with_its_sqlstate", "query_cancelled_by_a_timeout",
                                           "ten_statements_one_failing_in_a_transaction",
                                           "statement_text_as_the_server_reads_it",
                                           "long_texts_and_one_text_run_with_other_types",
                                           "vacuum_and_database_statements_in_manual_commit"),
                         test::CaseName);

}  // namespace
}  // namespace qn
