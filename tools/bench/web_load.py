#!/usr/bin/env python3
# The workbench server under load (run by tools/bench/web.sh): its resident memory with 60
# event streams that do not read during a long serial test, how long /api/state takes to
# answer during and after that test, its memory with eight uploads of 60 MiB that stall
# after their first MiB, and the size of the live check's answer for a 2 MiB text of faulty
# lines (as large as a request takes). Figures are printed, never judged. Every connection goes to the server on loopback;
# every wait is bounded.
#   web_load.py BASE_URL COOKIE SERVER_PID SERIALTEST_COUNT
import json
import socket
import statistics
import sys
import time
import urllib.request

base, cookie, server_pid, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
host = base.split("//", 1)[1].rstrip("/")
port = int(host.split(":")[1])


def status_kib(field):
    with open(f"/proc/{server_pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def call(method, route, body=None, timeout=60):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    req = urllib.request.Request(base + route, data=data, method=method, headers={"Cookie": cookie})
    t0 = time.monotonic()
    try:
        with urllib.request.urlopen(req, timeout=timeout) as res:
            payload = res.read()
            code = res.status
    except urllib.error.HTTPError as e:
        payload, code = e.read(), e.code
    return code, payload, (time.monotonic() - t0) * 1000


def wait_idle(limit_s):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        code, body, _ = call("GET", "/api/state")
        if code == 200 and json.loads(body)["busy"] is None:
            return json.loads(body)
        time.sleep(0.05)
    raise SystemExit("the operation did not end in time")


def raw(request, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    return s


def ms(xs):
    xs = sorted(xs)
    return f"median {statistics.median(xs):.1f} ms, worst {xs[-1]:.1f} ms ({len(xs)} requests)"


# (a) 60 streams that never read, and the operator's requests during a long serial test.
code, _, _ = call("POST", "/api/connect", {"port": "1", "rate": None})
wait_idle(30)
streams = [raw(f"GET /api/events HTTP/1.1\r\nHost: {host}\r\nCookie: {cookie}\r\n\r\n".encode(), 4096)
           for _ in range(60)]
rss_before = status_kib("VmRSS")
code, _, _ = call("POST", "/api/serialtest", {"count": count})
t0 = time.monotonic()
during, peak = [], rss_before
while True:
    code, body, took = call("GET", "/api/state")
    during.append(took)
    peak = max(peak, status_kib("VmRSS"))
    if json.loads(body)["busy"] is None or time.monotonic() - t0 > 600:
        break
    time.sleep(0.1)
test_s = time.monotonic() - t0
after = [call("GET", "/api/state")[2] for _ in range(50)]
print(f"serial test of {count} iterations: {test_s:.1f} s")
print(f"  resident memory with 60 streams that do not read: {rss_before} KiB at the start,"
      f" {peak} KiB at most during the test, {status_kib('VmRSS')} KiB at its end")
print(f"  /api/state during the test: {ms(during)}")
print(f"  /api/state after the test: {ms(after)}")
for s in streams:
    s.close()
time.sleep(0.5)
print(f"  resident memory once the streams closed: {status_kib('VmRSS')} KiB")

# (b) eight uploads of 60 MiB that stall after their first MiB.
size = 60 << 20
uploads = []
for i in range(8):
    s = raw(f"POST /api/upload?name=load{i}.hex HTTP/1.1\r\nHost: {host}\r\nCookie: {cookie}\r\n"
            f"Content-Length: {size}\r\n\r\n".encode())
    try:
        s.sendall(b":" * (1 << 20))
    except OSError:
        pass
    uploads.append(s)
time.sleep(1.5)
refused = 0
for s in uploads:
    s.setblocking(False)
    try:
        refused += s.recv(64).startswith(b"HTTP/1.1 503")
    except OSError:
        pass
print(f"eight stalled uploads of 60 MiB: resident memory {status_kib('VmRSS')} KiB, {refused} refused with 503")
for s in uploads:
    s.close()
time.sleep(0.5)

# (c) the live check of a 2 MiB text whose every line is faulty and hinted at.
# As large as a request body takes once the line ends are escaped.
text = "ssid 09 x\nbeacon 10m\n" * (((2 << 20) - 4096) // 23)
code, body, took = call("POST", "/api/check", {"kind": "config", "text": text})
print(f"live check of a {len(text) // 1024} KiB faulty text: answer {len(body) // 1024} KiB in {took:.0f} ms (status {code})")
print(f"peak resident memory of the server over the whole run: {status_kib('VmHWM')} KiB")
