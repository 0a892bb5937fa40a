"""Bulk inserts through pyodbc's fast_executemany against the driver: pyodbc_bulk.py CASE runs one case.

fast_executemany binds every parameter as SQLDescribeParam describes it, so these cases hold only
when the driver describes each marker as the server sees it. The environment names the connection
(QN_CLIENT_CONNECT). Exit status 0 when the case holds, 1 when it does not, 77 when a needed module
is not installed.
"""

import datetime
import decimal
import os
import sys

try:
    import pyodbc
except ImportError:
    print("pyodbc is missing (Debian package python3-pyodbc)", file=sys.stderr)
    sys.exit(77)

ROWS = [
    (1, decimal.Decimal("12345678.1234"), datetime.datetime(2024, 2, 29, 23, 59, 58, 123456), "Grüße"),
    (2, decimal.Decimal("-0.0001"), datetime.datetime(1999, 12, 31, 23, 59, 59, 999999), ""),
    (3, decimal.Decimal("0.5000"), datetime.datetime(1970, 1, 1, 0, 0, 0, 1), "x" * 300),
    (4, None, None, None),
]


def connect():
    return pyodbc.connect(os.environ["QN_CLIENT_CONNECT"], autocommit=True)


def expect_equal(got, want, what):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


def stored_rows(cursor, table):
    # The server's own text of what was stored, and the values read back.
    text = cursor.execute(f"SELECT id, n::text, ts::text FROM {table} ORDER BY id").fetchall()
    values = cursor.execute(f"SELECT id, n, ts, v FROM {table} ORDER BY id").fetchall()
    return [tuple(r) for r in text], [tuple(r) for r in values]


def want_text():
    return [(r[0], None if r[1] is None else str(r[1]), None if r[2] is None else r[2].isoformat(" "))
            for r in ROWS]


def fast_executemany_stores_decimals_and_microseconds():
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS qn_py_bulk")
    cursor.execute("CREATE TABLE qn_py_bulk (id integer, n numeric(12,4), ts timestamp, v varchar(400))")
    cursor.fast_executemany = True
    cursor.executemany("INSERT INTO qn_py_bulk (id, n, ts, v) VALUES (?, ?, ?, ?)", ROWS)
    text, values = stored_rows(cursor, "qn_py_bulk")
    expect_equal(text, want_text(), "stored text")
    expect_equal(values, ROWS, "values read back")
    cursor.execute("DROP TABLE qn_py_bulk")
    connection.close()


def pandas_to_sql_with_fast_executemany():
    try:
        import pandas
        import sqlalchemy
        from sqlalchemy.connectors.pyodbc import PyODBCConnector
        from sqlalchemy.dialects.postgresql.base import PGDialect
    except ImportError as error:
        print(f"{error.name} is missing (Debian packages python3-pandas, python3-sqlalchemy)", file=sys.stderr)
        sys.exit(77)

    class RedshiftPyodbcDialect(PyODBCConnector, PGDialect):
        """The PostgreSQL dialect over pyodbc, with pyodbc's fast_executemany for bulk inserts."""

        supports_statement_cache = True

        def do_executemany(self, cursor, statement, parameters, context=None):
            cursor.fast_executemany = True
            cursor.executemany(statement, parameters)

        def _get_server_version_info(self, connection):
            return (8, 0, 2)

        def _get_default_schema_name(self, connection):
            return connection.exec_driver_sql("SELECT current_schema()").scalar()

        def _check_unicode_returns(self, connection):
            return True

        def set_isolation_level(self, connection, level):
            pass

        def get_isolation_level(self, connection):
            return "READ COMMITTED"

    sqlalchemy.dialects.registry.register("qnredshift.pyodbc", __name__, "RedshiftPyodbcDialect")
    sys.modules[__name__].RedshiftPyodbcDialect = RedshiftPyodbcDialect
    engine = sqlalchemy.create_engine("qnredshift+pyodbc://", creator=connect)
    frame = pandas.DataFrame(
        {
            "id": [r[0] for r in ROWS[:3]],
            "n": [r[1] for r in ROWS[:3]],
            "ts": pandas.to_datetime([r[2] for r in ROWS[:3]]),
            "v": [r[3] for r in ROWS[:3]],
        }
    )
    with engine.begin() as connection:
        connection.exec_driver_sql("DROP TABLE IF EXISTS qn_py_pandas")
        connection.exec_driver_sql(
            "CREATE TABLE qn_py_pandas (id integer, n numeric(12,4), ts timestamp, v varchar(400))")
    frame.to_sql("qn_py_pandas", engine, if_exists="append", index=False)
    cursor = connect().cursor()
    text, values = stored_rows(cursor, "qn_py_pandas")
    expect_equal(text, want_text()[:3], "stored text")
    expect_equal(values, ROWS[:3], "values read back")
    cursor.execute("DROP TABLE qn_py_pandas")


def fast_executemany_keeps_empty_values():
    # pyodbc binds '' and b'' as long types in one parameter array: each stays empty.
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS qn_py_empty")
    cursor.execute("CREATE TABLE qn_py_empty (id integer, t varchar(65535), b varbyte)")
    rows = [(1, "", b""), (2, "x", b"\x01"), (3, None, None), (4, "", b"")]
    cursor.fast_executemany = True
    cursor.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_WLONGVARCHAR, 0, 0),
                          (pyodbc.SQL_LONGVARBINARY, 0, 0)])
    cursor.executemany("INSERT INTO qn_py_empty (id, t, b) VALUES (?, ?, ?)", rows)
    cursor.fast_executemany = False
    stored = cursor.execute(
        "SELECT id, t IS NULL, length(t), b IS NULL, length(b) FROM qn_py_empty ORDER BY id").fetchall()
    expect_equal([tuple(r) for r in stored],
                 [(1, False, 0, False, 0), (2, False, 1, False, 1), (3, True, None, True, None),
                  (4, False, 0, False, 0)], "nulls and lengths stored")
    values = cursor.execute("SELECT id, t, b FROM qn_py_empty ORDER BY id").fetchall()
    expect_equal([tuple(r) for r in values], rows, "values read back")
    cursor.execute("DROP TABLE qn_py_empty")
    connection.close()


def fast_executemany_stores_long_text():
    # pyodbc sizes its buffers from SQLDescribeParam: the longest text the column takes, in
    # bytes (65,535 on Redshift), must come back whole, multibyte text included.
    rows = [(1, "x" * 65535), (2, "\u00e9" * 2001), (3, "short"), (4, "\u00e9" * 32767)]
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("DROP TABLE IF EXISTS qn_py_long")
    cursor.execute("CREATE TABLE qn_py_long (id integer, v varchar(65535))")
    cursor.fast_executemany = True
    cursor.executemany("INSERT INTO qn_py_long (id, v) VALUES (?, ?)", rows)
    lengths = cursor.execute("SELECT id, length(v), octet_length(v) FROM qn_py_long ORDER BY id").fetchall()
    expect_equal([tuple(r) for r in lengths], [(1, 65535, 65535), (2, 2001, 4002), (3, 5, 5), (4, 32767, 65534)],
                 "stored lengths")
    values = cursor.execute("SELECT id, v FROM qn_py_long ORDER BY id").fetchall()
    expect_equal([tuple(r) for r in values], rows, "values read back")
    cursor.execute("DROP TABLE qn_py_long")
    connection.close()


CASES = {f.__name__: f for f in (fast_executemany_stores_decimals_and_microseconds,
                                  pandas_to_sql_with_fast_executemany,
                                  fast_executemany_keeps_empty_values,
                                  fast_executemany_stores_long_text)}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        print("usage: pyodbc_bulk.py " + "|".join(CASES), file=sys.stderr)
        sys.exit(2)
    CASES[sys.argv[1]]()
