#!/usr/bin/python3
"""Load on a running kelvo-web: N logged-in clients, each asking for a page
about once a second (the panel list, paged, and a panel's page in turn) for
a while; prints p50/p99/max per page kind, the errors, and the server's
memory (VmRSS) over the run.

    bench/web_load.py --base http://127.0.0.1:8080 --user biuro --password-file F \
        [--clients 50] [--seconds 60] [--pid SERVER_PID]

The password is read from a file (never given on the command line).
"""

import argparse
import http.client
import random
import re
import statistics
import threading
import time
import urllib.parse


def percentile(values, p):
    if not values:
        return float('nan')
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def rss_kib(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        return None


class Client:
    def __init__(self, base, user, password):
        url = urllib.parse.urlsplit(base)
        self.host = url.netloc
        self.connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
        self.cookies = {}
        self.get('/login')
        token = self.cookies['kelvo_login']
        body = urllib.parse.urlencode({'csrf': token, 'name': user, 'password': password})
        status, _ = self.request('POST', '/login', body, {
            'Content-Type': 'application/x-www-form-urlencoded',
            'Origin': base})
        if status != 303 or not any(k.endswith('kelvo_session') for k in self.cookies):
            raise SystemExit('login failed: %d' % status)

    def request(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        headers['Host'] = self.host
        if self.cookies:
            headers['Cookie'] = '; '.join('%s=%s' % kv for kv in self.cookies.items())
        self.connection.request(method, path, body, headers)
        reply = self.connection.getresponse()
        data = reply.read()
        for name, value in reply.getheaders():
            if name.lower() == 'set-cookie':
                key, _, rest = value.partition('=')
                self.cookies[key] = rest.split(';')[0]
        return reply.status, data

    def get(self, path):
        return self.request('GET', path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--base', required=True)
    parser.add_argument('--user', required=True)
    parser.add_argument('--password-file', required=True)
    parser.add_argument('--clients', type=int, default=50)
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--pid', type=int)
    args = parser.parse_args()
    with open(args.password_file) as f:
        password = f.readline().rstrip('\n')

    started = time.monotonic()
    clients = [Client(args.base, args.user, password) for _ in range(args.clients)]
    print('%d logins in %.1f s' % (len(clients), time.monotonic() - started))
    _, page = clients[0].get('/obiekty')
    total = int(re.search(rb'(\d+) z (\d+) obiekt', page).group(2))
    pages = max(1, (total + 49) // 50)
    ids = set()
    for p in range(1, min(pages, 5) + 1):
        _, page = clients[0].get('/obiekty?strona=%d' % p)
        ids.update(int(i) for i in re.findall(rb'href="/obiekt/(\d+)"', page))
    ids = sorted(ids)
    print('%d panels, %d list pages' % (total, pages))

    results = {'list': [], 'panel': []}
    errors = []
    lock = threading.Lock()
    memory = []
    stop = time.monotonic() + args.seconds

    def work(client, seed):
        rng = random.Random(seed)
        next_at = time.monotonic() + rng.random()
        turn = seed % 2
        while True:
            now = time.monotonic()
            if now >= stop:
                return
            if next_at > now:
                time.sleep(next_at - now)
            next_at += 1.0
            turn ^= 1
            kind = 'list' if turn else 'panel'
            path = ('/obiekty?strona=%d' % rng.randint(1, pages) if kind == 'list'
                    else '/obiekt/%d' % rng.choice(ids))
            t0 = time.monotonic()
            try:
                status, _ = client.get(path)
            except Exception as e:  # a failed request is counted, not hidden
                status = repr(e)
            elapsed = time.monotonic() - t0
            with lock:
                if status == 200:
                    results[kind].append(elapsed)
                else:
                    errors.append((path, status))

    threads = [threading.Thread(target=work, args=(c, i)) for i, c in enumerate(clients)]
    for t in threads:
        t.start()
    while time.monotonic() < stop:
        if args.pid:
            memory.append(rss_kib(args.pid))
        time.sleep(5)
    for t in threads:
        t.join()
    if args.pid:
        memory.append(rss_kib(args.pid))

    for kind, values in results.items():
        ms = [v * 1000 for v in values]
        print('%-5s n=%5d  p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms' % (
            kind, len(ms), statistics.median(ms) if ms else float('nan'),
            percentile(ms, 99), max(ms) if ms else float('nan')))
    print('errors: %d %s' % (len(errors), errors[:5]))
    if memory:
        print('server VmRSS KiB every 5 s:', ' '.join(str(m) for m in memory))


if __name__ == '__main__':
    main()
