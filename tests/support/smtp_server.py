#!/usr/bin/python3
"""A real SMTP server for tests, built on aiosmtpd (Debian's python3-aiosmtpd).

Run it with /usr/bin/python3. It prints "ready" on stdout once it listens and
serves until it is terminated.

  --out FILE     one JSON line per delivered message: mail_from, rcpt_tos,
                 mail_options, data (after dot-unstuffing), wire (every line the
                 client sent in that session, as received, up to the message's end),
                 sni (the TLS server name the client asked for, or null)
  --wire FILE    one JSON line per event as it happens: {"conn": N, "event":
                 "connect"} and {"conn": N, "line": "..."} for each client line;
                 a line is logged before the server answers it
  --auth-user/--auth-password   accept AUTH LOGIN with these and require it
  --username-prompt/--password-prompt   the LOGIN challenge texts
  --no-auth      do not offer AUTH
  --hide-ext X   drop the EHLO keyword X (repeatable)
  --refuse-ehlo  answer EHLO with 502, so that clients fall back to HELO
  --refuse-rcpt ADDR   answer RCPT TO:<ADDR> with 550 (repeatable)
  --smtputf8     offer SMTPUTF8
  --starttls CERT KEY  offer STARTTLS with this certificate
  --require-starttls   refuse everything but EHLO/NOOP/QUIT before STARTTLS
  --reply-delay SECONDS  wait this long before every reply, the greeting included (a slow
                 server that still answers)
  --verbose      log aiosmtpd's errors (failed handshakes are expected in tests)
"""

import argparse
import asyncio
import json
import logging
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--hostname", default="localhost")
    p.add_argument("--out")
    p.add_argument("--wire")
    p.add_argument("--auth-user")
    p.add_argument("--auth-password", default="")
    p.add_argument("--username-prompt", default="Username:")
    p.add_argument("--password-prompt", default="Password:")
    p.add_argument("--no-auth", action="store_true")
    p.add_argument("--hide-ext", action="append", default=[])
    p.add_argument("--refuse-ehlo", action="store_true")
    p.add_argument("--refuse-rcpt", action="append", default=[])
    p.add_argument("--smtputf8", action="store_true")
    p.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--require-starttls", action="store_true")
    p.add_argument("--reply-delay", type=float, default=0.0)
    p.add_argument("--verbose", action="store_true")
    return p.parse_args()


def append_json(path, record):
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


# The server name of the latest TLS handshake; tests run one conversation at a time.
last_sni = [None]


def text(b):
    return b.decode("utf-8", errors="replace")


class Handler:
    def __init__(self, args):
        self.args = args
        self.hidden = {x.upper() for x in args.hide_ext}
        if args.no_auth:
            self.hidden.add("AUTH")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self.args.refuse_ehlo:
            return ["502 5.5.1 EHLO not supported here"]
        # aiosmtpd leaves recording the client's name to this hook.
        session.host_name = hostname
        kept = [r for r in responses if r[4:].split(" ")[0].upper() not in self.hidden]
        # The last line of a multi-line reply must carry "250 ".
        kept = [r[:3] + "-" + r[4:] for r in kept[:-1]] + [kept[-1][:3] + " " + kept[-1][4:]]
        return kept

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.refuse_rcpt:
            return f"550 5.1.1 <{address}>: no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        append_json(self.args.out, {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mail_options": envelope.mail_options,
            "data": text(envelope.original_content),
            "wire": [text(l) for l in server.wire_lines],
            "sni": last_sni[0] if server.session.ssl is not None else None,
        })
        return "250 OK"


def make_protocol_class(args):
    class RecordingSMTP(SMTP):
        AuthLoginUsernameChallenge = args.username_prompt
        AuthLoginPasswordChallenge = args.password_prompt
        next_conn = 0

        def connection_made(self, transport):
            # Called a second time, with the TLS transport, after STARTTLS.
            if not hasattr(self, "conn_id"):
                RecordingSMTP.next_conn += 1
                self.conn_id = RecordingSMTP.next_conn
                self.wire_lines = []
                self.partial = b""
                last_sni[0] = None
                append_json(args.wire, {"conn": self.conn_id, "event": "connect"})
            super().connection_made(transport)

        async def push(self, status):
            if args.reply_delay > 0:
                await asyncio.sleep(args.reply_delay)
            await super().push(status)

        def data_received(self, data):
            # Plain text before STARTTLS, decrypted text after it.
            self.partial += data
            while b"\n" in self.partial:
                line, _, self.partial = self.partial.partition(b"\n")
                line += b"\n"
                self.wire_lines.append(line)
                append_json(args.wire, {"conn": self.conn_id, "line": text(line)})
            super().data_received(data)

    return RecordingSMTP


def main():
    args = parse_args()
    logging.basicConfig(level=logging.ERROR if args.verbose else logging.CRITICAL)
    warnings.simplefilter("ignore")

    tls_context = None
    if args.starttls:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.starttls[0], args.starttls[1])

        def remember_sni(sslobj, name, ctx):
            last_sni[0] = name

        tls_context.sni_callback = remember_sni

    authenticator = None
    if args.auth_user is not None:
        user = args.auth_user.encode()
        password = args.auth_password.encode()

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = auth_data.login == user and auth_data.password == password
            # handled=False lets aiosmtpd answer 535 itself.
            return AuthResult(success=ok, handled=False if not ok else True)

    handler = Handler(args)
    cls = make_protocol_class(args)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return cls(
            handler,
            hostname=args.hostname,
            enable_SMTPUTF8=args.smtputf8,
            tls_context=tls_context,
            require_starttls=args.require_starttls,
            authenticator=authenticator,
            auth_required=args.auth_user is not None,
            auth_require_tls=False,
            loop=loop,
        )

    server = loop.run_until_complete(loop.create_server(factory, host=args.host, port=args.port))
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    print("ready", flush=True)
    loop.run_until_complete(stop)
    server.close()
    loop.run_until_complete(server.wait_closed())
    loop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
