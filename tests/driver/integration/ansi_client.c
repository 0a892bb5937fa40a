/* ansi_client TABLE TEXT: a C application built without UNICODE, calling the ANSI entry
 * points of the Driver Manager only. It connects with the connection string in
 * $QN_ANSI_CONNECT (never on the command line: it holds a password), stores TEXT twice in
 * TABLE (left for the caller to check), reads it back, and reports what each call returned,
 * one line per step:
 *   step|return code|first SQLSTATE|length|text
 * Texts are UTF-8, lengths bytes. Exit status 0 when it got as far as the end. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT stmt;

/* state: the SQLSTATE of the first record on the handle, or "-". */
static const char *state(SQLSMALLINT type, SQLHANDLE handle) {
  static char text[6];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, (SQLCHAR *)text, &native, NULL, 0, &length))) {
    return "-";
  }
  return text;
}

static void report(const char *step, SQLRETURN rc, const char *sqlstate, long length, const char *text) {
  printf("%s|%d|%s|%ld|%s\n", step, (int)rc, sqlstate, length, text);
}

/* exec: runs sql, reporting only a failure. */
static int exec(const char *sql) {
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    report("exec", rc, state(SQL_HANDLE_STMT, stmt), 0, sql);
    return 0;
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
  return 1;
}

int main(int argc, char **argv) {
  const char *connect = getenv("QN_ANSI_CONNECT");
  if (argc != 3 || connect == NULL) {
    fprintf(stderr, "usage: QN_ANSI_CONNECT=... ansi_client TABLE TEXT\n");
    return 2;
  }
  const char *table = argv[1];
  const char *text = argv[2];
  /* A column name of two CJK characters and an emoji: 10 bytes. */
  const char *alias = "\xE5\x90\x8D\xE5\x89\x8D\xF0\x9F\x99\x82";
  char sql[1024];
  char buffer[512];
  SQLSMALLINT small = 0;
  SQLINTEGER integer = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc;

  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);

  /* The output string, cut to 16 bytes: the full length still comes back. */
  rc = SQLDriverConnect(dbc, NULL, (SQLCHAR *)connect, SQL_NTS, (SQLCHAR *)buffer, 16, &small, SQL_DRIVER_NOPROMPT);
  report("connect", rc, state(SQL_HANDLE_DBC, dbc), small, buffer);
  if (!SQL_SUCCEEDED(rc)) {
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);

  snprintf(sql, sizeof sql, "DROP TABLE IF EXISTS %s", table);
  exec(sql);
  snprintf(sql, sizeof sql, "CREATE TABLE %s (id int4, v varchar(100))", table);
  if (!exec(sql)) {
    return 1;
  }
  /* Once with a zero-terminated text, once prepared with its length in bytes and bytes
   * after it that are not part of it. */
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (1, '%s')", table, text);
  exec(sql);
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (2, '%s')garbage", table, text);
  rc = SQLPrepare(stmt, (SQLCHAR *)sql, (SQLINTEGER)(strlen(sql) - strlen("garbage")));
  if (SQL_SUCCEEDED(rc)) {
    rc = SQLExecute(stmt);
  }
  report("prepared insert", rc, state(SQL_HANDLE_STMT, stmt), 0, "");

  snprintf(sql, sizeof sql, "SELECT v AS \"%s\", length(v) FROM %s ORDER BY id", alias, table);
  rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
  report("select", rc, state(SQL_HANDLE_STMT, stmt), 0, "");
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  rc = SQLDescribeCol(stmt, 1, (SQLCHAR *)buffer, sizeof buffer, &small, &type, &size, &digits, &nullable);
  report("describe", rc, state(SQL_HANDLE_STMT, stmt), small, buffer);
  /* Room for 5 bytes: the first character (3 bytes) fits, the second does not. */
  rc = SQLDescribeCol(stmt, 1, (SQLCHAR *)buffer, 6, &small, &type, &size, &digits, &nullable);
  report("describe cut", rc, state(SQL_HANDLE_STMT, stmt), small, buffer);
  /* Room for 9 bytes: the emoji (4 bytes) does not fit after 6. */
  rc = SQLColAttribute(stmt, 1, SQL_DESC_LABEL, buffer, 10, &small, NULL);
  report("label cut", rc, state(SQL_HANDLE_STMT, stmt), small, buffer);
  for (int row = 1; (rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; ++row) {
    SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    report(row == 1 ? "row 1" : "row 2", rc, "-", (long)indicator, buffer);
    SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    report(row == 1 ? "length 1" : "length 2", rc, "-", (long)indicator, buffer);
  }
  SQLFreeStmt(stmt, SQL_CLOSE);

  /* The text comes back unchanged, cut before the emoji when it does not fit. */
  snprintf(sql, sizeof sql, "SELECT '%s'", text);
  SQLCHAR native[512];
  rc = SQLNativeSql(dbc, (SQLCHAR *)sql, SQL_NTS, native, sizeof native, &integer);
  report("native", rc, "-", integer, (char *)native);
  const char *emoji = strstr(sql, "\xF0\x9F");
  if (emoji != NULL) {
    rc = SQLNativeSql(dbc, (SQLCHAR *)sql, SQL_NTS, native, (SQLINTEGER)(emoji - sql + 3), &integer);
    report("native cut", rc, state(SQL_HANDLE_DBC, dbc), integer, (char *)native);
  }

  /* A server error quoting the text: the message arrives as UTF-8. */
  snprintf(sql, sizeof sql, "SELECT * FROM \"%s\"", text);
  rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
  SQLCHAR sqlstate[6] = "";
  SQLINTEGER nativeError = 0;
  rc = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, &nativeError, (SQLCHAR *)buffer, sizeof buffer, &small);
  report("error", rc, (char *)sqlstate, small, buffer);
  SQLFreeStmt(stmt, SQL_CLOSE);

  /* The catalog finds the table by its name and reports a column named in CJK. */
  snprintf(sql, sizeof sql, "CREATE TABLE %s_%s (\"%s\" int4)", table, alias, alias);
  exec(sql);
  snprintf(sql, sizeof sql, "%s_%s", table, alias);
  rc = SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR *)sql, SQL_NTS, NULL, 0);
  report("columns", rc, state(SQL_HANDLE_STMT, stmt), 0, "");
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    SQLGetData(stmt, 3, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    report("column table", rc, "-", (long)indicator, buffer);
    SQLGetData(stmt, 4, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    report("column name", rc, "-", (long)indicator, buffer);
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
  snprintf(sql, sizeof sql, "DROP TABLE %s_%s", table, alias);
  exec(sql);

  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  printf("end\n");
  return 0;
}
