"""Another PostgreSQL session holding an exclusive lock on a table until released."""
import psycopg2


class Locker:
    def __init__(self, pg, dbname, table):
        self.conn = psycopg2.connect(**{**pg, "dbname": dbname})
        self.cur = self.conn.cursor()
        self.cur.execute(f"LOCK TABLE {table} IN ACCESS EXCLUSIVE MODE")

    def release(self):
        if self.conn is not None:
            self.conn.commit()
            self.conn.close()
            self.conn = None


def lock_waiters(db):
    """Sessions of the database `db` (a test fixture's, with scalar()) waiting on a lock."""
    return db.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = %s AND wait_event_type = 'Lock'",
                     (db.name,))
