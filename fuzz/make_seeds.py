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


# The option parser: argument lists, one argument per NUL-ended piece.
def args(*words):
    return b"\0".join(w.encode() for w in words)


write("options", "all", args("-e", "--echo", "--list-ports", "--trace", "t.log"))
write("options", "bundle-then-help", args("-eV", "--tr=x", "--h"))
write("options", "errors", args("--", "-x"))
write("options", "ambiguous", args("--e", "--trace"))


# The port listing: parser text, then entries (kind byte and name, then their pieces).
def tree(text, *entries):
    return b"\0".join([text] + [p for entry in entries for p in entry])


def uart(name, uevent, uart_type):
    return [b"S" + name, uevent, uart_type]


def usb(name, uevent, vid, pid, vendor=b"", product=b"", serial=b""):
    return [b"U" + name, uevent, vid, pid, vendor, product, serial]


write("port_list", "machine", tree(
    b"DEVNAME=ttyS0\nMAJOR=4\n",
    uart(b"ttyS0", b"MAJOR=4\nDEVNAME=ttyS0\n", b"4\n"),
    uart(b"ttyS1", b"DEVNAME=ttyS1\n", b"0\n"),
    usb(b"ttyUSB0", b"DEVNAME=ttyUSB0\n", b"0403\n", b"6001\n", b"FTDI\n", b"FT232R USB UART\n", b"A10K1ABC\n"),
    usb(b"ttyACM0", b"DEVNAME=ttyACM0\n", b"2341\n", b"0043\n"),
    [b"DttyUSB0"], [b"BFTDI-if00-port0", b"../../ttyUSB0"],
    [b"EORVHOST_COM3=/dev/serial/by-id/FTDI-if00-port0"], [b"EORVHOST_COM9=/dev/ttyUSB7"]))
write("port_list", "adapter-latency", tree(
    b"16\n",
    usb(b"ttyUSB0", b"DEVNAME=ttyUSB0\n", b"0403\n", b"6001\n", b"FTDI\n", b"FT232R USB UART\n", b"A10K1ABC\n"),
    [b"L16\n"], usb(b"ttyUSB1", b"", b"0403\n", b"6015\n"), [b"L\xff\n"], [b"DttyUSB0"]))
write("port_list", "uart-types", tree(
    b"16\n", uart(b"ttyS3", b"", b"10\n"), uart(b"ttyS2", b"DEVNAME=ttyS9\n", b"5\n"),
    [b"EORVHOST_COM1=/dev/ttyS2"]))


# The trace: one event byte each (see fuzz/targets/trace.cpp), then its fields.
def t(s):
    return bytes([len(s)]) + s


def u32(v):
    return v.to_bytes(4, "big")


OPEN, OPEN_FAILED, RATE, PURGE, CLOSE, WRITE, WRITE_FAILED, READ, READ_FAILED, RESTART, PACKET, FIRMWARE = range(12)
session = (bytes([OPEN]) + t(b"COM1") + t(b"/dev/ttyUSB0") + u32(9600)
           + bytes([PURGE, WRITE]) + u32(9600) + t(b"\r\x03ver\r\n") + b"\x05"
           + bytes([READ, 2]) + t(b"Orvand\0") + t(b"> ") + u32(9600) + u32(64) + u32(7) + b"\x01"
           + bytes([RATE]) + u32(38400)
           + bytes([WRITE_FAILED]) + u32(38400) + u32(3) + u32(9) + t(b"Input/output error")
           + bytes([READ_FAILED, 1]) + t(b"\x01\x02") + u32(38400) + t(b"I/O error")
           + bytes([CLOSE, OPEN_FAILED]) + t(b"COM\x1b[2J") + t(b"\xff") + t(b"No such file or directory"))
write("trace", "session", session)
write("trace", "restart", session + bytes([RESTART, 1]) + session + bytes([RESTART, 0]) + session)
packet = bytes([PACKET, 10]) + bytes(range(0x41, 0x41 + 15))
write("trace", "packets", packet + bytes([1]) + ACK + packet + bytes([3]) + b"\x15\x15\x06")
write("trace", "firmware", session + bytes([FIRMWARE]) + firmware(Script(), HEX_LINES).bytes())
