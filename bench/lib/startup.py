"""Times the service from process start to its first accepted connection:
  startup.py RUNS PORT CWD BINARY ARGS...
Each run starts the binary in CWD, tries to connect to 127.0.0.1:PORT every 0.2 ms, stops the
process with SIGTERM once a connection succeeded, and prints "NK_RESULT ms=<milliseconds>"."""
import os
import signal
import socket
import subprocess
import sys
import time


def main():
    runs, port, cwd, argv = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    for _ in range(runs):
        t0 = time.monotonic()
        p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            while True:
                if p.poll() is not None:
                    raise RuntimeError("the service ended: " + p.stderr.read().decode(errors="replace"))
                if time.monotonic() - t0 > 10:
                    raise RuntimeError("no connection within 10 s")
                s = socket.socket()
                try:
                    s.connect(("127.0.0.1", port))
                    break
                except OSError:
                    time.sleep(0.0002)
                finally:
                    s.close()
            ms = (time.monotonic() - t0) * 1000
        finally:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        print(f"NK_RESULT ms={ms:.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
