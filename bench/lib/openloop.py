"""Open-loop load: GET requests at a fixed rate, whatever the answers, on keep-alive connections.
  openloop.py URL RATE SECONDS [PROCESSES]
Request i is due at start + i / RATE; its latency runs from that moment, so a slow answer also
counts against every request that had to wait behind it (a closed loop, such as wrk, would
instead send less while the service is slow, and its p99 flatters). The rate is split over
PROCESSES worker processes (default 4), each with an asyncio loop and at most 256 connections;
the token comes from NK_TOKEN. Bounded: RATE x SECONDS requests, each given 10 s, the whole run
SECONDS + 30 s. Prints
  NK_RESULT rate=<achieved/s> requests=<n> p50_ms=.. p99_ms=.. errors=<n> non2xx=<n> late_ms=<p99 of send delay>
where late_ms is the driver's own p99 delay in sending, which the latencies include."""
import asyncio
import multiprocessing
import os
import sys
import time
import urllib.parse

MAX_CONNS = 256
TIMEOUT = 10.0


class Conn:
    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer


async def exchange(conn, request):
    conn.writer.write(request)
    head = await conn.reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
        elif name.strip().lower() == b"transfer-encoding":
            raise RuntimeError("chunked answers are not read here")
    if length:
        await conn.reader.readexactly(length)
    return status


async def worker(host, port, request, rate, seconds, start):
    idle, opened = [], [0]
    free = asyncio.Condition()
    lat, late, errors, non2xx = [], [], [0], [0]

    async def one(due):
        late.append(time.monotonic() - due)
        async with free:
            while not idle and opened[0] >= MAX_CONNS:
                await free.wait()
            conn = idle.pop() if idle else None
            if conn is None:
                opened[0] += 1
        try:
            if conn is None:
                conn = Conn(*await asyncio.wait_for(asyncio.open_connection(host, port), TIMEOUT))
            status = await asyncio.wait_for(exchange(conn, request), TIMEOUT)
            lat.append(time.monotonic() - due)
            if not 200 <= status < 300:
                non2xx[0] += 1
            async with free:
                idle.append(conn)
                free.notify()
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, RuntimeError):
            errors[0] += 1
            if conn is not None:
                conn.writer.close()
            async with free:
                opened[0] -= 1
                free.notify()

    total = int(rate * seconds)
    tasks = []
    i = 0
    while i < total:
        now = time.monotonic()
        while i < total and start + i / rate <= now:  # everything due by now goes out now
            tasks.append(asyncio.ensure_future(one(start + i / rate)))
            i += 1
        if i < total:
            await asyncio.sleep(max(0.0, start + i / rate - time.monotonic()))
    await asyncio.wait_for(asyncio.gather(*tasks), TIMEOUT * 2)
    for conn in idle:
        conn.writer.close()
    return lat, late, errors[0], non2xx[0]


def run_worker(args, out):
    out.put(asyncio.run(worker(*args)))


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def main():
    url, rate, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    procs = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    u = urllib.parse.urlsplit(url)
    headers = f"GET {u.path or '/'}{'?' + u.query if u.query else ''} HTTP/1.1\r\nHost: {u.netloc}\r\n"
    token = os.environ.get("NK_TOKEN", "")
    if token:
        headers += f"Authorization: Bearer {token}\r\n"
    request = (headers + "\r\n").encode()
    start = time.monotonic() + 0.5  # every worker is up before the first request is due
    out = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=run_worker,
                                       args=((u.hostname, u.port, request, rate / procs, seconds, start), out))
               for _ in range(procs)]
    for w in workers:
        w.start()
    results = []
    deadline = time.monotonic() + seconds + 30
    for _ in workers:
        results.append(out.get(timeout=max(1.0, deadline - time.monotonic())))
    for w in workers:
        w.join(timeout=5)
    lat = [x for r in results for x in r[0]]
    late = [x for r in results for x in r[1]]
    errors = sum(r[2] for r in results)
    non2xx = sum(r[3] for r in results)
    print(f"NK_RESULT rate={len(lat) / seconds:.2f} requests={len(lat)} p50_ms={pct(lat, 50) * 1000:.3f} "
          f"p99_ms={pct(lat, 99) * 1000:.3f} errors={errors} non2xx={non2xx} late_ms={pct(late, 99) * 1000:.3f}",
          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
