#!/usr/bin/env python3
"""Load on kelvo-web: CLIENTS logged-in users, each asking for a page about
RATE times a second (think time between), for SECONDS seconds. Half of the
requests are a page of the panel list (/obiekty?strona=N), half a panel's
page (/obiekt/ID); every client logs in through the login form first, as a
browser does. Prints the latency percentiles per kind of page, the errors,
and the server's resident memory once all are logged in and at the end (--pid).
The measured time starts when every client has logged in.

  bench/web_load.py --base http://127.0.0.1:8080 --user NAME [--clients 50]
                    [--seconds 60] [--rate 1] [--pid PID]

The password is read from the environment variable KELVO_WEB_PASSWORD.
"""
import argparse
import http.client
import os
import random
import re
import statistics
import sys
import threading
import time
import urllib.parse


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


class Client:
    def __init__(self, base):
        u = urllib.parse.urlsplit(base)
        self.origin = f"{u.scheme}://{u.netloc}"
        self.conn = http.client.HTTPConnection(u.hostname, u.port or 80, timeout=30)
        self.cookies = {}

    def request(self, method, path, body=None, headers=None):
        h = dict(headers or {})
        if self.cookies:
            h["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        try:
            self.conn.request(method, path, body=body, headers=h)
            r = self.conn.getresponse()
        except (http.client.HTTPException, OSError):
            # A dropped keep-alive connection: once more on a new one.
            self.conn.close()
            self.conn.request(method, path, body=body, headers=h)
            r = self.conn.getresponse()
        data = r.read()
        for k, v in r.getheaders():
            if k.lower() == "set-cookie":
                name, _, rest = v.partition("=")
                self.cookies[name.strip()] = rest.split(";", 1)[0]
        return r.status, data

    def login(self, user, password, tries=100):
        # One password check of a name from one address runs at a time: a
        # client logging in while another one's check runs is told to wait
        # (429) and tries again.
        for _ in range(tries):
            status, page = self.request("GET", "/login")
            m = re.search(rb'name="csrf" value="([^"]+)"', page)
            if status != 200 or not m:
                raise RuntimeError(f"no login form ({status})")
            body = urllib.parse.urlencode(
                {"csrf": m.group(1).decode(), "name": user, "password": password})
            status, _ = self.request(
                "POST", "/login", body,
                {"Content-Type": "application/x-www-form-urlencoded", "Origin": self.origin})
            if status in (302, 303):
                return
            if status != 429:
                break
            time.sleep(random.uniform(0.05, 0.3))
        raise RuntimeError(f"login refused ({status})")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--base", default="http://127.0.0.1:8080")
    p.add_argument("--user", required=True)
    p.add_argument("--clients", type=int, default=50)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--rate", type=float, default=1.0, help="requests per second per client")
    p.add_argument("--pid", type=int, help="the server's process id, for its memory")
    a = p.parse_args()
    password = os.environ.get("KELVO_WEB_PASSWORD", "")

    first = Client(a.base)
    first.login(a.user, password)
    status, page = first.request("GET", "/obiekty")
    ids = sorted({int(x) for x in re.findall(rb'href="/obiekt/(\d+)"', page)})
    pages = [1]
    m = re.findall(rb'strona=(\d+)', page)
    if m:
        pages = list(range(1, max(int(x) for x in m) + 1))
    if status != 200 or not ids:
        sys.exit(f"web_load: the panel list shows no panel ({status})")
    print(f"web_load: {len(ids)} panels on the first page, {len(pages)} list pages")

    times = {"list": [], "panel": []}
    errors = []
    lock = threading.Lock()
    all_ids = list(ids)
    # Every client logs in first; the measured time starts once all are
    # logged in (a login's password hash is meant to be slow).
    began = []
    ready = threading.Barrier(a.clients, action=lambda: began.append(time.monotonic()))

    def run(n):
        c = Client(a.base)
        try:
            c.login(a.user, password)
        except Exception as e:  # noqa: BLE001 - counted, not fatal
            with lock:
                errors.append(f"client {n}: {e}")
            ready.wait()
            return
        ready.wait()
        deadline = began[0] + a.seconds
        r = random.Random(n)
        time.sleep(r.random() / a.rate)  # spread the clients' starts
        while time.monotonic() < deadline:
            if r.random() < 0.5:
                kind, path = "list", f"/obiekty?strona={r.choice(pages)}"
            else:
                kind, path = "panel", f"/obiekt/{r.choice(all_ids)}"
            t0 = time.monotonic()
            try:
                status, _ = c.request("GET", path)
                ok = status == 200
            except Exception as e:  # noqa: BLE001
                ok, status = False, str(e)
            dt = time.monotonic() - t0
            with lock:
                (times[kind] if ok else errors).append(dt if ok else f"{path}: {status}")
            time.sleep(max(0.0, 1.0 / a.rate - dt) * (0.5 + r.random()))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(a.clients)]
    for t in threads:
        t.start()
    while not began and any(t.is_alive() for t in threads):
        time.sleep(0.05)
    rss_start = rss_kib(a.pid) if a.pid else None
    mid = []
    while any(t.is_alive() for t in threads):
        time.sleep(5)
        if a.pid:
            mid.append(rss_kib(a.pid))
    for t in threads:
        t.join()
    rss_end = rss_kib(a.pid) if a.pid else None

    def pct(xs, q):
        xs = sorted(xs)
        return xs[min(len(xs) - 1, int(q * len(xs)))] * 1000 if xs else float("nan")

    for kind, xs in times.items():
        print(f"web_load: {kind:5s} {len(xs):6d} requests  p50 {pct(xs, .5):7.1f} ms  "
              f"p95 {pct(xs, .95):7.1f} ms  p99 {pct(xs, .99):7.1f} ms  "
              f"max {max(xs) * 1000 if xs else float('nan'):7.1f} ms  "
              f"mean {statistics.mean(xs) * 1000 if xs else float('nan'):6.1f} ms")
    print(f"web_load: errors {len(errors)}")
    for e in errors[:10]:
        print(f"web_load:   {e}")
    if a.pid:
        print(f"web_load: server RSS {rss_start} KiB once all logged in, {rss_end} KiB at the end; "
              f"samples every 5 s: {' '.join(str(x) for x in mid)}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
