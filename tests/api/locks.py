"""Holding a server's request at a lock the test takes, to make a race happen in one order."""
import concurrent.futures
import time

import psycopg2

from conftest import PG


class HeldLock:
    """Runs a locking statement in a transaction of the test's own, held until release()."""

    def __init__(self, srv, sql, params=None):
        self.srv = srv
        self.conn = psycopg2.connect(**{**PG, "dbname": srv.db.name})
        self.pid = self.conn.get_backend_pid()
        with self.conn.cursor() as cur:
            cur.execute(sql, params)

    def waiting(self):
        """How many other sessions wait for a lock (this one's, or one that a waiting one holds)."""
        return self.srv.db.scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
            "AND wait_event_type = 'Lock' AND pid <> %s", (self.pid,))

    def release(self):
        self.conn.commit()
        self.conn.close()


def wait_until(what, done, timeout=20):
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)


def in_background(call):
    """The call running on a thread of its own; its future."""
    pool = concurrent.futures.ThreadPoolExecutor(1)
    future = pool.submit(call)
    pool.shutdown(wait=False)
    return future
