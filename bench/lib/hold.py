"""Opens COUNT keep-alive connections to the service, sends one request on each and reads its
answer, then, with all of them still open, prints the service's resident memory:
  hold.py PID PORT COUNT PATH   (NK_TOKEN in the environment gives the bearer token)
Prints "NK_RESULT rss_mb=<megabytes> open=<connections>"."""
import os
import socket
import sys


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024 / 1e6
    raise RuntimeError("no VmRSS")


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before the answer")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed inside the body")
        body += chunk
    return status


def main():
    pid, port, count, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    token = os.environ.get("NK_TOKEN", "")
    request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n\r\n").encode()
    socks = []
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(request)
            socks.append(s)
        for s in socks:
            status = read_answer(s)
            if status != 200:
                raise RuntimeError(f"status {status} for {path}")
        open_now = sum(1 for s in socks if s.fileno() >= 0)
        print(f"NK_RESULT rss_mb={rss_mb(pid):.2f} open={open_now}", flush=True)
    finally:
        for s in socks:
            s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
