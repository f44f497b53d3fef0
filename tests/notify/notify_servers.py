#!/usr/bin/python3
"""Servers the notification tests talk to, on loopback.

  notify_servers.py smtp PORT OUTDIR [--security none|starttls|tls]
                    [--cert FILE --key FILE] [--login USER:PASSWORD]
  notify_servers.py http PORT OUTDIR
  notify_servers.py silent PORT          (accepts, never answers)
  notify_servers.py hangup PORT          (greets as SMTP, then hangs up)

Each message or request received is written to OUTDIR as one file; "READY"
is printed once the server listens.
"""
import json
import logging
import os
import socket
import ssl
import sys
import threading
import time
import warnings


def write(outdir, name, data):
    path = os.path.join(outdir, name)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


def smtp(port, outdir, options):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    count = [0]

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.startswith("nobody@"):
                return "550 5.1.1 No such user"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            record = {"from": envelope.mail_from, "to": envelope.rcpt_tos,
                      "tls": server.transport.get_extra_info("ssl_object") is not None,
                      "content": envelope.original_content.decode("utf-8", "replace")}
            write(outdir, "mail%03d.json" % count[0], json.dumps(record).encode())
            return "250 Message accepted"

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user, password = options["login"].split(":", 1)
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False)

    context = None
    if options.get("cert"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(options["cert"], options["key"])
    security = options.get("security", "none")
    kwargs = {}
    if options.get("login"):
        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    if security == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    controller = Controller(Handler(), hostname="127.0.0.1", port=port,
                            ssl_context=context if security == "tls" else None, **kwargs)
    controller.start()
    print("READY", flush=True)
    while True:
        time.sleep(3600)


def http(port, outdir):
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    count = [0]
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with lock:
                count[0] += 1
                n = count[0]
            record = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": body.decode("utf-8", "replace")}
            write(outdir, "call%03d.json" % n, json.dumps(record).encode())
            if self.path.startswith("/hang"):
                time.sleep(120)
                return
            status = {"/fail": 500, "/busy": 429, "/moved": 301, "/gone": 404}.get(self.path.split("?")[0], 200)
            self.send_response(status)
            if status == 429:
                self.send_header("Retry-After", "7")
            if status == 301:
                self.send_header("Location", "http://localhost:%d/ok" % port)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"{}")

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print("READY", flush=True)
    server.serve_forever()


def raw(port, greeting):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("READY", flush=True)
    held = []
    while True:
        conn, _ = listener.accept()
        if greeting:
            conn.sendall(b"220 localhost ESMTP\r\n")
            conn.recv(1024)
            conn.close()
        else:
            held.append(conn)


def main():
    # The servers' own advice (AUTH without TLS is allowed here on purpose).
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    kind, port = sys.argv[1], int(sys.argv[2])
    if kind == "silent":
        return raw(port, False)
    if kind == "hangup":
        return raw(port, True)
    outdir = sys.argv[3]
    options = {}
    args = sys.argv[4:]
    for i in range(0, len(args) - 1, 2):
        options[args[i].lstrip("-")] = args[i + 1]
    if kind == "smtp":
        return smtp(port, outdir, options)
    return http(port, outdir)


if __name__ == "__main__":
    main()
