#!/usr/bin/python3
"""The tests' SMTP server on the device's loopback: it accepts every mail
and writes what arrived as one file per message into DIR, mail-NNN.txt:

    auth: LOGIN PASSWORD        (or "auth: -" without a login)
    from: ENVELOPE SENDER
    rcpt: RECIPIENT             (one line each)
    (an empty line, then the data as it came, with its CR LF)

and DIR/ready once it listens.

    smtp_sink.py PORT DIR
"""
import os
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        auth = getattr(session, "sink_auth", None)
        head = "auth: %s\n" % (" ".join(auth) if auth else "-")
        head += "from: %s\n" % envelope.mail_from
        head += "".join("rcpt: %s\n" % r for r in envelope.rcpt_tos)
        path = os.path.join(self.folder, "mail-%03d.txt" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(head.encode() + b"\n" + envelope.original_content)
        os.rename(path + ".part", path)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    session.sink_auth = [auth_data.login.decode("utf-8", "replace"),
                         auth_data.password.decode("utf-8", "replace")]
    return AuthResult(success=True)


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port,
                            authenticator=authenticator, auth_require_tls=False)
    controller.start()
    open(os.path.join(folder, "ready"), "w").close()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
