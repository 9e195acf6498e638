#!/usr/bin/python3
"""A real SMTP server for the tests (Debian's python3-aiosmtpd).

    smtp_server.py READY_FILE MAIL_FOLDER [--cert PEM --key PEM] [--implicit-tls]
                   [--login USER:PASSWORD] [--refuse ADDRESS] [--defer ADDRESS]
                   [--hold-quit SECONDS]

Listens on 127.0.0.1 on a free port. With --cert and --key it offers
STARTTLS (or, with --implicit-tls, speaks TLS from the first byte); with
--login it requires AUTH (after STARTTLS) with exactly that user and
password. Mail for a --refuse address is refused with 550; a --defer address
is answered 450 the first time and accepted afterwards. With --hold-quit the
answer to QUIT comes only after SECONDS: MAIL_FOLDER/quit-received is written
when QUIT arrives, MAIL_FOLDER/quit-answered when the answer goes out (the
client should have hung up before). Every accepted message is stored as
MAIL_FOLDER/NNN.eml (the bytes as received, with the envelope in NNN.json).
Once it listens, the port is written to READY_FILE. Ends on SIGTERM.
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def touch(path):
    with open(path, "w", encoding="utf-8"):
        pass


class Store:
    def __init__(self, folder, refused, deferred, hold_quit):
        self.folder = folder
        self.refused = {address.lower() for address in refused}
        self.deferred = {address.lower() for address in deferred}
        self.hold_quit = hold_quit
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 Empfaenger unbekannt: " + address
        if address.lower() in self.deferred:
            self.deferred.discard(address.lower())
            return "450 4.2.0 Spaeter erneut versuchen: " + address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        if self.hold_quit:
            touch(os.path.join(self.folder, "quit-received"))
            await asyncio.sleep(self.hold_quit)
            touch(os.path.join(self.folder, "quit-answered"))
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        with open(base + ".json.tmp", "w", encoding="utf-8") as out:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "authenticated": bool(session.authenticated),
                       "tls": session.ssl is not None}, out)
        with open(base + ".eml.tmp", "wb") as out:
            out.write(envelope.original_content)
        os.replace(base + ".json.tmp", base + ".json")
        os.replace(base + ".eml.tmp", base + ".eml")
        return "250 2.0.0 Nachricht angenommen als %03d" % self.count


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ready_file")
    parser.add_argument("mail_folder")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--login")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--defer", action="append", default=[])
    parser.add_argument("--hold-quit", type=float, default=0)
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    options = {}
    if args.login:
        user, password = args.login.split(":", 1)

        def authenticate(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword)
                  and auth_data.login.decode() == user
                  and auth_data.password.decode() == password)
            return AuthResult(success=ok, handled=False)

        options.update(authenticator=authenticate, auth_required=True,
                       auth_require_tls=context is not None and not args.implicit_tls)
    if context is not None and not args.implicit_tls:
        options.update(tls_context=context, require_starttls=True)

    port = free_port()
    controller = Controller(Store(args.mail_folder, args.refuse, args.defer, args.hold_quit),
                            hostname="127.0.0.1", port=port,
                            ssl_context=context if args.implicit_tls else None,
                            server_hostname="localhost", **options)
    controller.start()
    with open(args.ready_file + ".tmp", "w") as out:
        out.write(str(port))
    os.replace(args.ready_file + ".tmp", args.ready_file)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
