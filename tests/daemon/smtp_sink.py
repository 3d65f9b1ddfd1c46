#!/usr/bin/python3
"""The tests' SMTP server on the device's loopback: it accepts every mail
and writes what arrived as one JSON file per message into DIR (login and
password of an AUTH, envelope sender and recipients, the data), and
DIR/ready once it listens.

    smtp_sink.py PORT DIR
"""
import json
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
        record = {
            "auth": getattr(session, "sink_auth", None),
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
        }
        path = os.path.join(self.folder, "mail-%03d.json" % self.count)
        with open(path + ".part", "w") as f:
            json.dump(record, f)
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
