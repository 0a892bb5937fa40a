"""pyodbc fetch case for scripts/bench-odbc: pyodbc_fetch.py CASE reads the wide table with one
fetchall() and prints an odbc-bench result line (client CPU is this process's user plus system
time over the fetch). The connection string comes from $QN_BENCH_CONNECT."""

import os
import resource
import sys
import time

try:
    import pyodbc
except ImportError:
    print("pyodbc is missing (Debian package python3-pyodbc)", file=sys.stderr)
    sys.exit(77)

SELECT = ("SELECT c_int4, c_int8, c_numeric, c_float8, c_varchar32, c_varchar200, c_date, c_timestamp, c_bool, "
          "c_char8 FROM qn_bench_wide")


def truth(value):
    # A driver that hands booleans over as characters gives "1" and "0".
    return value in (True, "1")


def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def main():
    case = sys.argv[1] if len(sys.argv) > 1 else "pyodbc-fetchall"
    status, rows, seconds, used = "ok", 0, 0.0, 0.0
    try:
        conn = pyodbc.connect(os.environ["QN_BENCH_CONNECT"], autocommit=True)
        cur = conn.cursor()
        expected = cur.execute("SELECT count(*) FROM qn_bench_wide").fetchone()[0]
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        cpu_start, start = cpu(), time.monotonic()
        cur.execute(SELECT)
        result = cur.fetchall()
        seconds, used = time.monotonic() - start, cpu() - cpu_start
        rows = len(result)
        bad = sum(1 for r in result if r[1] != 3 * r[0] or truth(r[8]) != (r[0] % 2 == 0))
        if rows != expected or bad or sum(r[0] for r in result) != rows * (rows + 1) // 2:
            print(f"pyodbc_fetch: {rows} rows of {expected}, {bad} wrong", file=sys.stderr)
            status = "failed"
        del result
        conn.close()
    except Exception as e:  # any failure is reported as the case's status
        print(f"pyodbc_fetch: {e}", file=sys.stderr)
        status, base = "failed", 0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"case={case} rows={rows} seconds={seconds:.4f} cpu_seconds={used:.4f} "
          f"rows_per_second={rows / seconds if seconds > 0 else 0:.0f} base_rss_mib={base / 1024:.1f} "
          f"peak_rss_mib={peak / 1024:.1f} status={status}", flush=True)
    return 0 if status == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
