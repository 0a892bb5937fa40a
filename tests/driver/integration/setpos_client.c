/* setpos_client TABLE: an ODBC 2 application (SQL_OV_ODBC2, ANSI entry points only) that
 * changes rows through a static cursor the ODBC 2 way: SQL_ROWSET_SIZE, SQLExtendedFetch and
 * SQLSetPos. It connects with the connection string in $QN_SETPOS_CONNECT (never on the
 * command line: it holds a password); TABLE has columns id int (the key), name varchar and
 * at least 4 rows. It reports each step on one line:
 *   step|return code|first SQLSTATE|row statuses of the rowset
 * Exit status 0 when it got as far as the end. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ROWS 4

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;
static SQLUSMALLINT status[ROWS];

static const char *state(void) {
  static char text[6];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, (SQLCHAR *)text, &native, NULL, 0, &length))) {
    return "-";
  }
  return text;
}

static void report(const char *step, SQLRETURN rc) {
  char statuses[ROWS + 1];
  for (int i = 0; i < ROWS; ++i) {
    statuses[i] = (char)('0' + status[i]);
  }
  statuses[ROWS] = 0;
  printf("%s|%d|%s|%s\n", step, (int)rc, state(), statuses);
}

int main(int argc, char **argv) {
  const char *connect = getenv("QN_SETPOS_CONNECT");
  if (argc != 2 || connect == NULL) {
    fprintf(stderr, "usage: QN_SETPOS_CONNECT=... setpos_client TABLE\n");
    return 2;
  }
  char sql[512];
  SQLINTEGER ids[ROWS];
  SQLLEN id_ind[ROWS];
  SQLCHAR names[ROWS][32];
  SQLLEN name_ind[ROWS];
  SQLULEN fetched = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc;

  if (SQLAllocEnv(&env) != SQL_SUCCESS || SQLAllocConnect(env, &dbc) != SQL_SUCCESS) {
    return 1;
  }
  rc = SQLDriverConnect(dbc, NULL, (SQLCHAR *)connect, SQL_NTS, NULL, 0, &length, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc) || SQLAllocStmt(dbc, &stmt) != SQL_SUCCESS) {
    printf("connect|%d|-|-\n", (int)rc);
    return 1;
  }
  SQLSetStmtOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
  SQLSetStmtOption(stmt, SQL_CONCURRENCY, SQL_CONCUR_VALUES);
  SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, ROWS);
  snprintf(sql, sizeof sql, "SELECT id, name FROM %s ORDER BY id", argv[1]);
  rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
  report("execute", rc);
  SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, id_ind);
  SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_ind);
  rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status);
  report("fetch", rc);

  /* One row from its buffers, then the whole rowset. */
  strcpy((char *)names[1], "one");
  name_ind[1] = SQL_NTS;
  rc = SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  report("update_row", rc);
  for (int i = 0; i < ROWS; ++i) {
    snprintf((char *)names[i], sizeof names[i], "all%d", i);
    name_ind[i] = SQL_NTS;
  }
  rc = SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  report("update_all", rc);
  rc = SQLSetPos(stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE);
  report("delete_row", rc);
  rc = SQLSetPos(stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  report("position_deleted", rc);
  rc = SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
  report("refresh", rc);
  printf("names|%s,%s,%s\n", names[0], names[1], names[3]);
  rc = SQLGetCursorName(stmt, (SQLCHAR *)sql, sizeof sql, &length);
  report("cursor_name", rc);

  SQLFreeStmt(stmt, SQL_DROP);
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  return 0;
}
