"""A TCP server on loopback that accepts connections and never says a word (a stalled mail or
database server). Once released it closes them, and every later one at once."""
import socket
import threading


class Staller:
    def __init__(self, port=0):
        self.sock = socket.create_server(("127.0.0.1", port), backlog=512)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.total = 0
        self.released = False
        self.lock = threading.Lock()
        self.accepted = threading.Semaphore(0)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.total += 1
                if self.released:
                    c.close()
                else:
                    self.conns.append(c)
            self.accepted.release()

    def release(self):
        with self.lock:
            self.released = True
            for c in self.conns:
                c.close()
            self.conns.clear()

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept() in progress
        self.sock.close()
        self.thread.join()
        self.release()
