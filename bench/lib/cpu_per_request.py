"""Sends COUNT GETs of one path over CONNS keep-alive connections (wrk with bench/wrk/mixed.lua)
and prints the CPU time (user + system, from /proc) they cost the service and the PostgreSQL
backends serving it:
  cpu_per_request.py PID PORT PATH COUNT CONNS DSN
PID is the service, DSN a psql connection string for its database (the backends are the
sessions of the service's user there; statements are counted by pg_stat_database's commits).
NK_TOKEN in the environment gives the bearer token. Prints
  "NK_RESULT us_per_req=<µs> pg_us_per_req=<µs> pg_us_per_stmt=<µs> stmts_per_req=<n>
   requests=<n> errors=<n> non2xx=<n> threads=<name:µs per request,...>"."""
import os
import subprocess
import sys
import tempfile
import time

HZ = os.sysconf("SC_CLK_TCK")
BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def stat_ticks(path):
    """comm and utime + stime of a /proc/.../stat file; None when it is gone."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return comm, int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat


def threads(pid):
    """CPU ticks per thread name, summed; threads that ended are in the process total only."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        s = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
        if s:
            out[s[0]] = out.get(s[0], 0) + s[1]
    return out


def psql(dsn, sql):
    return subprocess.run(["psql", "-X", "-At", "-d", dsn, "-c", sql], check=True, capture_output=True,
                          text=True).stdout.split()


def backends(dsn):
    pids = psql(dsn, "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                     "AND usename = current_user AND pid <> pg_backend_pid()")
    out = {}
    for p in pids:
        s = stat_ticks(f"/proc/{p}/stat")
        if s:
            out[p] = s[1]
    return out


def commits(dsn):
    # Statistics reach pg_stat_database within a second of a transaction's end.
    time.sleep(1.2)
    return int(psql(dsn, "SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()")[0])


def main(pid, port, path, count, conns, dsn):
    nthreads = min(4, conns)
    per_thread = count // nthreads
    pg_before, xact_before = backends(dsn), commits(dsn)
    svc_before, thr_before = stat_ticks(f"/proc/{pid}/stat")[1], threads(pid)
    with tempfile.TemporaryDirectory() as done_dir:
        env = dict(os.environ, NK_PATHS=path, NK_LIMIT=str(per_thread), NK_DONE_DIR=done_dir)
        wrk = subprocess.Popen(["wrk", f"-t{nthreads}", f"-c{conns}", "-d120s", "--timeout", "10s", "-s",
                                f"{BENCH}/wrk/mixed.lua", f"http://127.0.0.1:{port}/"], env=env,
                               stdout=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 120
        while len(os.listdir(done_dir)) < nthreads and wrk.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        wrk.send_signal(2)
        out, _ = wrk.communicate(timeout=30)
    svc_after, thr_after = stat_ticks(f"/proc/{pid}/stat")[1], threads(pid)
    pg_after, xact_after = backends(dsn), commits(dsn)
    line = next(l for l in out.splitlines() if l.startswith("NK_RESULT"))
    res = dict(kv.split("=") for kv in line.split()[1:])
    requests = int(res["requests"])
    us = lambda ticks: ticks * 1e6 / HZ / max(1, requests)
    pg_ticks = sum(t - pg_before.get(p, 0) for p, t in pg_after.items())
    stmts = max(0, xact_after - xact_before)
    split = sorted(((n, t - thr_before.get(n, 0)) for n, t in thr_after.items()), key=lambda x: -x[1])
    print(f"NK_RESULT us_per_req={us(svc_after - svc_before):.1f} pg_us_per_req={us(pg_ticks):.1f} "
          f"pg_us_per_stmt={pg_ticks * 1e6 / HZ / max(1, stmts):.1f} stmts_per_req={stmts / max(1, requests):.2f} "
          f"requests={requests} errors={res['errors']} non2xx={res['non2xx']} "
          f"threads={','.join(f'{n}:{us(t):.1f}' for n, t in split if t > 0)}")


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
