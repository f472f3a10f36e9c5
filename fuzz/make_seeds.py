#!/usr/bin/env python3
"""Writes the seed corpora of the device-facing fuzz targets and the shell's device
sessions: scripts of a well-behaved device in the scripted port's format (the bytes the
device sends from the front, one control byte per port operation from the back). The text
targets take their seeds from the examples and the test fixtures (see tools/fuzz)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ACK, ENQ = b"\x06", b"\x05"
TIMEOUT = 0xF0


class Script:
    def __init__(self):
        self.data, self.controls = b"", []

    def ok(self):  # an open or write that succeeds
        self.controls.append(0x01)
        return self

    def read(self, answer=b""):  # a read that delivers exactly answer (nothing: a time-out)
        assert len(answer) < TIMEOUT and b"\0" not in answer
        self.data += answer
        self.controls.append(len(answer) if answer else TIMEOUT)
        return self

    def bytes(self):
        return self.data + bytes(reversed(self.controls))


def connect(s, ident=b"\r\nOrvandelle Version 2.3\r\nOrvand> "):
    return s.ok().read().ok().read(ident)  # open, drain, interrupt + version, answer


def baud(s):
    return s.ok().ok().ok().read(b"\r\nOrvand> ")  # host N, reopen, line feed, prompt


def serialtest(s, iterations):
    s.ok().read(b"serialtest\r\nBegin serial test: end with <ctrl>-c\r\n")
    for _ in range(iterations):
        for b in range(0x40, 0x7F):
            s.ok().read(bytes([b]))
    return s.ok()


def download(s, packets):
    s.ok().read()  # download, drain
    for _ in range(packets):
        s.ok().read(ACK)
    return s


def firmware(s, lines):
    s.ok().ok().read()  # open at 9600, interrupt, drain
    s.ok().read()  # reset, its echo
    s.ok().read(ENQ).read()  # reopen at 19200, prompt
    s.ok().read(ACK).read()  # sync
    s.ok().read(ACK).read()  # identifier
    for _ in range(lines):
        s.ok().read(ACK)
    return s


def write(target, name, content):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


HEX_LINES = 27  # examples/firmware.hex

write("connect", "connect-baud", baud(connect(Script())).bytes())
write("connect", "version-3", connect(Script(), b"Orvandelle Version 3\r\n").bytes())
write("connect", "noise", connect(Script(), b"\x01Orvan\x7fdelle Version 2.10").bytes())
write("serialtest", "three-passes", serialtest(Script(), 3).bytes())
write("download", "all-acked", download(Script(), 30).bytes())
write("download", "naks", download(Script(), 2).read(b"\x15").ok().read(b"\x15").bytes())
write("firmware", "update", firmware(Script(), HEX_LINES).bytes())
write("firmware", "rejections", firmware(Script(), 2).ok().read(b"\x12").ok().read(b"\x15").bytes())

SEP = b"\n#device\n"
write("shell", "session",
      b"configure examples/site.cfg\nrules examples/site.rul\ndconfigure\ndrules\nconnect 1\n"
      b"baud 38400\nserialtest 1\ndownload\nx\n" + SEP +
      download(serialtest(baud(connect(Script())), 1), 30).bytes())
write("shell", "firmware", b"firmware 1 examples/firmware.hex\ny\n\nexit\n" + SEP +
      firmware(Script(), HEX_LINES).bytes())
write("shell", "defaults", b"conn com2,9600\nd\ndow\ny\ny\n.\nquit\n" + SEP +
      download(connect(Script()), 12).bytes())
