"""A short pyodbc user session against the driver: pyodbc_session.py CASE runs one case.

The environment names the connection: QN_CLIENT_CONNECT (a connection string, password
included) and QN_CLIENT_DSN (a data source with the same server). Exit status 0 when the case
holds, 1 when it does not, 77 when pyodbc is not installed.
"""

import datetime
import decimal
import os
import sys
import time

try:
    import pyodbc
except ImportError:
    print("pyodbc is missing (Debian package python3-pyodbc)", file=sys.stderr)
    sys.exit(77)


def connect(**options):
    return pyodbc.connect(os.environ["QN_CLIENT_CONNECT"], **options)


def expect_equal(got, want, what):
    if got != want or type(got) is not type(want):
        raise AssertionError(f"{what}: got {got!r} ({type(got).__name__}), want {want!r} ({type(want).__name__})")


def expect_error(run, error_class, sqlstate, text):
    try:
        run()
    except pyodbc.Error as error:
        if not isinstance(error, error_class) or error.args[0] != sqlstate or text not in str(error):
            raise AssertionError(f"want {error_class.__name__} {sqlstate} mentioning {text!r}, got "
                                 f"{type(error).__name__} {error.args!r}") from error
        return error
    raise AssertionError(f"want {error_class.__name__} {sqlstate}, the call succeeded")


def connect_by_string_and_by_data_source():
    user, database = os.environ["QN_CLIENT_USER"], os.environ["QN_CLIENT_DATABASE"]
    for how, connection in (("connection string", connect()),
                            ("data source", pyodbc.connect("DSN=" + os.environ["QN_CLIENT_DSN"]))):
        row = connection.cursor().execute("SELECT current_user, current_database()").fetchone()
        expect_equal(tuple(row), (user, database), how)
        connection.close()


TYPES_TABLE = """CREATE TABLE qn_py_types (
    c_int2 int2, c_int4 int4, c_int8 int8, c_numeric numeric(18,4), c_real real, c_float8 float8,
    c_bool bool, c_char char(5), c_varchar varchar(40), c_text text, c_date date, c_time time,
    c_timestamp timestamp, c_timestamptz timestamptz)"""

TYPES_ROWS = [
    (1, 7, 9000000000, decimal.Decimal("12345.6789"), 1.5, 2.25, True, "abc", "Grüße", "line 1\nline 2",
     datetime.date(2024, 2, 29), datetime.time(12, 34, 56), datetime.datetime(2024, 2, 29, 23, 59, 58, 123456),
     datetime.datetime(2001, 9, 9, 1, 46, 40, 1)),
    (-32768, -2147483648, -9223372036854775808, decimal.Decimal("-0.0001"), -0.25, -1e300, False, "x", "", "",
     datetime.date(100, 1, 1), datetime.time(0, 0, 0), datetime.datetime(1970, 1, 1, 0, 0, 0),
     datetime.datetime(1999, 12, 31, 23, 59, 59)),
    (32767, 2147483647, 9223372036854775807, decimal.Decimal("99999999999999.9999"), 3.0, 0.1, True, "fives",
     "x" * 40, "t" * 5000, datetime.date(9999, 12, 31), datetime.time(23, 59, 59),
     datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.datetime(2038, 1, 19, 3, 14, 8)),
    (None,) * 14,
]


def insert_and_select_every_type():
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS qn_py_types")
    cursor.execute(TYPES_TABLE)
    connection.commit()
    insert = "INSERT INTO qn_py_types VALUES (" + ", ".join("?" * 14) + ")"
    cursor.execute(insert, TYPES_ROWS[0])
    expect_equal(cursor.rowcount, 1, "rows of one insert")
    cursor.executemany(insert, TYPES_ROWS[1:])
    connection.commit()

    # A rolled-back insert leaves nothing behind.
    cursor.execute(insert, TYPES_ROWS[0])
    connection.rollback()
    expect_equal(cursor.execute("SELECT count(*) FROM qn_py_types").fetchone()[0], 4, "rows after the rollback")

    cursor.execute("SELECT * FROM qn_py_types ORDER BY c_int2 NULLS LAST")
    names = [d[0] for d in cursor.description]
    expect_equal(names[0], "c_int2", "first column name")
    rows = cursor.fetchall()
    expect_equal(len(rows), 4, "rows")
    want_rows = sorted(TYPES_ROWS[:3], key=lambda r: r[0]) + [TYPES_ROWS[3]]
    for got, want in zip(rows, want_rows):
        for name, g, w in zip(names, got, want):
            if name == "c_char" and w is not None:
                w = w.ljust(5)  # char(n) pads with blanks
            if name == "c_real" and w is not None:
                w = float(w)
            expect_equal(g, w, f"{name} of row {want[0]}")
    # The server holds what was sent, not just what comes back.
    check = cursor.execute(
        "SELECT c_int8::text, c_numeric::text, c_varchar, length(c_text), c_timestamp::text FROM qn_py_types "
        "WHERE c_int2 = 1").fetchone()
    expect_equal(tuple(check), ("9000000000", "12345.6789", "Grüße", 13, "2024-02-29 23:59:58.123456"), "server text")
    # Fractions of a second come back to the microsecond. (pyodbc sends as many digits of them
    # as the type information's column size of timestamp leaves room for.)
    fractions = cursor.execute("SELECT timestamp '2024-02-29 23:59:58.125001', time '12:34:56.5'").fetchone()
    expect_equal(tuple(fractions), (datetime.datetime(2024, 2, 29, 23, 59, 58, 125001), datetime.time(12, 34, 56, 500000)),
                 "fractions of a second")
    cursor.execute("DROP TABLE qn_py_types")
    connection.commit()
    connection.close()


def text_outside_the_basic_plane():
    connection = connect(autocommit=True)
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS qn_py_text")
    cursor.execute("CREATE TABLE qn_py_text (id int4, t varchar(40))")
    values = ["𝄞 clef", "😀", "a😀b𝄞c", "Ünïcödé ✓"]
    cursor.executemany("INSERT INTO qn_py_text VALUES (?, ?)", list(enumerate(values)))
    cursor.execute("INSERT INTO qn_py_text VALUES (100, '🎉 literal')")
    rows = cursor.execute("SELECT id, t, length(t) FROM qn_py_text ORDER BY id").fetchall()
    for (id_, text, length), want in zip(rows, values + ["🎉 literal"]):
        expect_equal(text, want, f"text {id_}")
        # Code points on the server, not UTF-16 units.
        expect_equal(length, len(want), f"server length of text {id_}")
    found = cursor.execute("SELECT id FROM qn_py_text WHERE t = ?", "a😀b𝄞c").fetchall()
    expect_equal([r[0] for r in found], [2], "rows matching a parameter")
    cursor.execute("DROP TABLE qn_py_text")
    expect_equal(cursor.description, None, "columns of a statement without a result")
    connection.close()


def long_texts_and_one_text_run_with_other_types():
    connection = connect(autocommit=True)
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS qn_py_long")
    cursor.execute("CREATE TABLE qn_py_long (id int4, t text)")
    # pyodbc sends a long str in pieces of 65535 bytes, cutting UTF-16 units in two.
    for id_, text in enumerate(["a\u00e4\u20ac\U0001F600" * 25000, "x" * 100001]):
        cursor.execute("INSERT INTO qn_py_long VALUES (?, ?)", id_, text)
        stored = cursor.execute("SELECT t, length(t) FROM qn_py_long WHERE id = ?", id_).fetchone()
        expect_equal(stored[1], len(text), f"server length of long text {id_}")
        expect_equal(stored[0] == text, True, f"long text {id_} read back")
    cursor.execute("DROP TABLE qn_py_long")
    # The same text again, without preparing it again, with values of other types.
    for value in (b"\x00\x01", "abc", 5, "five", 2.5, None, "again"):
        row = cursor.execute("SELECT ?", value).fetchone()
        expect_equal(row[0], value, f"SELECT ? of {value!r}")
    connection.close()


def tables_and_columns():
    connection = connect(autocommit=True)
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS qn_py_catalog")
    cursor.execute("CREATE TABLE qn_py_catalog (id int4 NOT NULL, label varchar(20), amount numeric(12,3))")
    tables = cursor.tables(table="qn_py_catalog").fetchall()
    expect_equal([(t.table_name, t.table_type) for t in tables], [("qn_py_catalog", "TABLE")], "tables()")
    expect_equal(tables[0].table_schem, "public", "schema of the table")
    columns = cursor.columns(table="qn_py_catalog").fetchall()
    expect_equal([c.column_name for c in columns], ["id", "label", "amount"], "column names")
    expect_equal([c.ordinal_position for c in columns], [1, 2, 3], "column positions")
    expect_equal([c.nullable for c in columns], [0, 1, 1], "nullability")
    expect_equal(columns[0].data_type, pyodbc.SQL_INTEGER, "type of id")
    if columns[1].data_type not in (pyodbc.SQL_VARCHAR, pyodbc.SQL_WVARCHAR):
        raise AssertionError(f"type of label: {columns[1].data_type}")
    expect_equal(columns[1].column_size, 20, "size of label")
    if columns[2].data_type not in (pyodbc.SQL_NUMERIC, pyodbc.SQL_DECIMAL):
        raise AssertionError(f"type of amount: {columns[2].data_type}")
    expect_equal((columns[2].column_size, columns[2].decimal_digits), (12, 3), "precision and scale of amount")
    expect_equal(cursor.tables(table="qn_py_no_such_table").fetchall(), [], "tables() of a missing table")
    cursor.execute("DROP TABLE qn_py_catalog")
    connection.close()


def server_error_with_its_sqlstate():
    # The server's own SQLSTATE reaches pyodbc, which picks its exception class by it.
    connection = connect(autocommit=True)
    cursor = connection.cursor()
    cursor.execute("CREATE TEMP TABLE qn_py_keys (id int NOT NULL PRIMARY KEY)")
    cursor.execute("INSERT INTO qn_py_keys VALUES (1)")
    for sql, params, error_class, sqlstate, text in (
            ("SELECT * FROM qn_no_such_table", (), pyodbc.ProgrammingError, "42P01",
             'relation "qn_no_such_table" does not exist'),
            ("SELEC 1", (), pyodbc.ProgrammingError, "42601", 'syntax error at or near "SELEC"'),
            ("INSERT INTO qn_py_keys VALUES (NULL)", (), pyodbc.IntegrityError, "23502",
             'null value in column "id"'),
            ("INSERT INTO qn_py_keys VALUES (?)", (1,), pyodbc.IntegrityError, "23505",
             "DETAIL: Key (id)=(1) already exists."),
            ("SELECT 1 / 0", (), pyodbc.DataError, "22012", "division by zero"),
            ("SELECT 10 / ?", (0,), pyodbc.DataError, "22012", "division by zero")):
        expect_error(lambda: cursor.execute(sql, *params), error_class, sqlstate, text)
        expect_equal(cursor.execute("SELECT 6 * 7").fetchone()[0], 42, f"a query after: {sql}")
    # A notice is a warning: the statement succeeds and pyodbc keeps its text.
    cursor.execute("DROP TABLE IF EXISTS qn_py_missing_table")
    # pyodbc keeps each warning as ("[SQLSTATE] (native code)", text).
    expect_equal([m[0] for m in cursor.messages], ["[01000] (0)"], "the notice's state")
    if 'table "qn_py_missing_table" does not exist, skipping' not in cursor.messages[0][1]:
        raise AssertionError(f"the notice's text: {cursor.messages!r}")
    connection.close()


def ten_statements_one_failing_in_a_transaction():
    # pyodbc's default is manual commit. Redshift has no savepoints: a failed statement aborts
    # its transaction, the driver says so, and the application decides what is committed.
    setup = connect(autocommit=True)
    setup.cursor().execute("DROP TABLE IF EXISTS qn_py_tx")
    setup.cursor().execute("CREATE TABLE qn_py_tx (id int4 PRIMARY KEY, note varchar(20))")

    def committed():
        rows = setup.cursor().execute("SELECT id, note FROM qn_py_tx ORDER BY id").fetchall()
        return [tuple(r) for r in rows]

    connection = connect()
    cursor = connection.cursor()
    statements = [
        ("INSERT INTO qn_py_tx VALUES (1, 'one')", ()),
        ("INSERT INTO qn_py_tx VALUES (?, ?)", (2, "two")),
        ("UPDATE qn_py_tx SET note = ? WHERE id = ?", ("uno", 1)),
        ("SELECT count(*) FROM qn_py_tx", ()),
        ("INSERT INTO qn_py_tx SELECT id + 10, note FROM qn_py_tx", ()),
        ("INSERT INTO qn_py_tx VALUES (?, ?)", (2, "twice")),  # duplicate key: fails
        ("DELETE FROM qn_py_tx WHERE id = ?", (12,)),
        ("INSERT INTO qn_py_tx VALUES (?, ?)", (3, "three")),
        ("UPDATE qn_py_tx SET note = note || '!' WHERE id > 10", ()),
        ("SELECT max(id) FROM qn_py_tx", ()),
    ]
    failed = []
    for number, (sql, params) in enumerate(statements, 1):
        try:
            cursor.execute(sql, *params)
        except pyodbc.Error as error:
            failed.append(number)
            if "duplicate key" not in str(error):
                raise AssertionError(f"statement {number} failed: {error}") from error
            # The failed transaction is over for the server: what it held goes; the
            # application rolls back and goes on.
            connection.rollback()
            continue
        if number == 4:
            expect_equal(cursor.fetchone()[0], 2, "rows seen inside the transaction")
        if number == 5:
            connection.commit()  # the application keeps the first five
        if number == 10:
            expect_equal(cursor.fetchone()[0], 11, "largest id inside the transaction")
    expect_equal(failed, [6], "failed statements")
    expect_equal(committed(), [(1, "uno"), (2, "two"), (11, "uno"), (12, "two")], "after the first commit")
    connection.commit()
    expect_equal(committed(), [(1, "uno"), (2, "two"), (3, "three"), (11, "uno!")], "after the last commit")

    # A commit after a failure without a rollback: the server rolled back, and the driver says so.
    cursor.execute("INSERT INTO qn_py_tx VALUES (4, 'four')")
    expect_error(lambda: cursor.execute("INSERT INTO qn_py_tx VALUES (1, 'again')"), pyodbc.IntegrityError, "23505",
                 "duplicate key")
    expect_error(lambda: cursor.execute("INSERT INTO qn_py_tx VALUES (5, 'five')"), pyodbc.ProgrammingError, "25P02",
                 "current transaction is aborted")
    expect_error(connection.commit, pyodbc.Error, "25S03", "rolled back")
    expect_equal(committed(), [(1, "uno"), (2, "two"), (3, "three"), (11, "uno!")], "after the refused commit")
    # The next transaction starts clean.
    cursor.execute("INSERT INTO qn_py_tx VALUES (4, 'four')")
    connection.commit()
    expect_equal(len(committed()), 5, "rows after a commit that follows the refused one")
    connection.close()
    setup.cursor().execute("DROP TABLE qn_py_tx")
    setup.close()


def vacuum_and_database_statements_in_manual_commit():
    # pyodbc's default is manual commit; the server runs VACUUM and CREATE/DROP DATABASE only
    # outside a transaction block. Without an open transaction they run on their own.
    setup = connect(autocommit=True)
    setup.cursor().execute("DROP TABLE IF EXISTS qn_py_vacuum")
    setup.cursor().execute("CREATE TABLE qn_py_vacuum (id int4)")
    connection = connect()
    cursor = connection.cursor()
    # Each names its table: a VACUUM of the whole database meets tables other tests drop meanwhile.
    for sql in ("VACUUM FULL qn_py_vacuum", "vacuum qn_py_vacuum", "/* kept */ VACUUM public.qn_py_vacuum",
                "DROP DATABASE IF EXISTS qn_py_no_such_database"):
        try:
            cursor.execute(sql)
        except pyodbc.Error as error:
            raise AssertionError(f"{sql}: {error}") from error
    # The server's own refusal (no right to create one), not the transaction block's.
    expect_error(lambda: cursor.execute("CREATE DATABASE qn_py_database"), pyodbc.Error, "42501", "permission denied")
    connection.rollback()
    # Statements before and after run in transactions as usual.
    cursor.execute("INSERT INTO qn_py_vacuum VALUES (1)")
    connection.rollback()
    cursor.execute("VACUUM qn_py_vacuum")
    cursor.execute("INSERT INTO qn_py_vacuum VALUES (2)")
    connection.commit()
    expect_equal(setup.cursor().execute("SELECT count(*) FROM qn_py_vacuum").fetchone()[0], 1, "committed rows")
    # Inside an open transaction the server refuses it, and the transaction is aborted.
    cursor.execute("INSERT INTO qn_py_vacuum VALUES (3)")
    expect_error(lambda: cursor.execute("VACUUM qn_py_vacuum"), pyodbc.Error, "25001", "transaction block")
    connection.rollback()
    expect_equal(setup.cursor().execute("SELECT count(*) FROM qn_py_vacuum").fetchone()[0], 1, "rows after it")
    connection.close()
    setup.cursor().execute("DROP TABLE qn_py_vacuum")
    setup.close()


def query_cancelled_by_a_timeout():
    connection = connect(autocommit=True)
    # pyodbc sets SQL_ATTR_QUERY_TIMEOUT from the connection's timeout on its statements.
    connection.timeout = 1
    cursor = connection.cursor()
    started = time.monotonic()
    try:
        cursor.execute("SELECT pg_sleep(120)")
        raise AssertionError("a query of 120 s finished within a timeout of 1 s")
    except pyodbc.Error as error:
        expect_equal(error.args[0], "HYT00", "the state of the timeout")
    elapsed = time.monotonic() - started
    if elapsed > 60:
        raise AssertionError(f"the timeout of 1 s ended the query after {elapsed:.1f} s")
    # The connection answers the next queries with their own results.
    expect_equal(cursor.execute("SELECT 'still usable'").fetchone()[0], "still usable", "the same cursor")
    connection.timeout = 0
    expect_equal(connection.cursor().execute("SELECT 1").fetchone()[0], 1, "a new cursor")
    connection.close()


def statement_text_as_the_server_reads_it():
    connection = connect(autocommit=True)
    cursor = connection.cursor()
    # A parameter has the type of its Python value: an int compares as a number, bytes stay bytes.
    expect_equal(cursor.execute("SELECT '555' > ?", 6).fetchone()[0], True, "text compared with an int")
    expect_equal(cursor.execute("SELECT ?", b"\x00\xff'\\").fetchone()[0], b"\x00\xff'\\", "bytes with a zero byte")
    # Backslash escapes in literals, as the server reads them.
    expect_equal(cursor.execute("SELECT 'what\\'s up?'").fetchone()[0], "what's up?", "a literal without markers")
    expect_equal(tuple(cursor.execute("SELECT 'it\\'s ?', ?", "x").fetchone()), ("it's ?", "x"), "a literal and a marker")
    # Escape functions that move their arguments, routine calls and a subscript after a bracket.
    expect_equal(cursor.execute("SELECT {fn LOCATE(?, ?)}", "world", "hello world").fetchone()[0], 7, "LOCATE")
    expect_equal(cursor.execute("SELECT {fn RIGHT(?, ?)}", "abcdef", 2).fetchone()[0], "ef", "RIGHT")
    expect_equal(cursor.execute("{call length(?)}", "abcd").fetchone()[0], 4, "a call of a built-in function")
    expect_equal(cursor.execute("SELECT (ARRAY[7,8])[2]").fetchone()[0], 8, "a subscript after a bracket")
    connection.close()


CASES = {f.__name__: f for f in (connect_by_string_and_by_data_source, insert_and_select_every_type,
                                  text_outside_the_basic_plane, tables_and_columns, server_error_with_its_sqlstate,
                                  query_cancelled_by_a_timeout, ten_statements_one_failing_in_a_transaction,
                                  statement_text_as_the_server_reads_it,
                                  long_texts_and_one_text_run_with_other_types,
                                  vacuum_and_database_statements_in_manual_commit)}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        print("usage: pyodbc_session.py " + "|".join(CASES), file=sys.stderr)
        sys.exit(2)
    CASES[sys.argv[1]]()
