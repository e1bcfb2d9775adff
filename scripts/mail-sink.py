#!/usr/bin/env python3
"""A local mail sink for `make run`: accepts SMTP on loopback and writes each
message, as received, to a file of its own in the given folder, so that the
sign-up codes and reset links of a machine without a mail server can be read.

    python3 scripts/mail-sink.py FOLDER PORT
"""
import os
import re
import signal
import sys
import threading
import time

from aiosmtpd.controller import Controller


class ToFolder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        first = envelope.rcpt_tos[0] if envelope.rcpt_tos else "nobody"
        # Only a safe part of the address goes into the file name.
        who = re.sub(r"[^A-Za-z0-9@._-]", "_", first)[:64]
        name = f"{time.strftime('%Y%m%d-%H%M%S')}-{n:04d}-{who}.eml"
        head = "".join(f"X-Envelope-To: {r}\r\n" for r in envelope.rcpt_tos)
        head = f"X-Envelope-From: {envelope.mail_from}\r\n" + head
        tmp = os.path.join(self.folder, "." + name + ".part")
        with open(tmp, "wb") as f:
            f.write(head.encode("utf-8", "replace"))
            f.write(envelope.original_content or envelope.content)
        # Appears whole or not at all.
        os.rename(tmp, os.path.join(self.folder, name))
        return "250 Message accepted for delivery"


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    controller = Controller(ToFolder(folder), hostname="127.0.0.1", port=port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
