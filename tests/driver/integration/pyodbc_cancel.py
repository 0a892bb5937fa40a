"""A statement cancelled from another thread through pyodbc's Cursor.cancel (SQLCancel).

Prints how the execution ended ("completed", or the SQLSTATE it failed with) and the seconds
it took. Exit 77 without pyodbc.
"""
import os
import sys
import threading
import time

try:
    import pyodbc
except ImportError as error:
    print(error, file=sys.stderr)
    sys.exit(77)

connection = pyodbc.connect(os.environ["QN_CLIENT_CONNECT"], autocommit=True)
cursor = connection.cursor()


def cancel_soon():
    time.sleep(1.0)
    cursor.cancel()


canceller = threading.Thread(target=cancel_soon)
started = time.monotonic()
canceller.start()
try:
    cursor.execute("SELECT pg_sleep(6)")
    outcome = "completed"
except pyodbc.Error as error:
    outcome = str(error.args[0])
canceller.join()
print(outcome, "%.1f" % (time.monotonic() - started))
