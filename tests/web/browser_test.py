#!/usr/bin/python3
"""kelvo-web in a real headless browser against a real PostgreSQL archive.

Run under pg_virtualenv (PGHOST and friends set). Builds a small archive with
kelvo-archive-gen and kelvo-archive, adds a user, starts kelvo-web on a free
loopback port and drives Chromium through the system chromedriver: log in,
the panel list, a panel, a filter, a chart bar, the CSV and PDF downloads,
and a reading pushed by kelvo-archive appearing on the open page without a
reload. Screenshots of each page go to the build folder. Fails (never skips)
when Chromium or chromedriver is missing.

    browser_test.py BUILD_DIR
"""

import csv
import io
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

BUILD = os.path.abspath(sys.argv[1])
ARCHIVE_TOOL = os.path.join(BUILD, 'tools/kelvo-archive/kelvo-archive')
GEN = os.path.join(BUILD, 'tools/panelring/kelvo-archive-gen')
WEB = os.path.join(BUILD, 'tools/kelvo-web/kelvo-web')
SHOTS = os.path.join(BUILD, 'web-screenshots')
HOSTILE = '<script>alert(1)</script>'
PASSWORD = 'dyspozytor-2024'


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(what, condition, deadline_s):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError('timed out waiting for ' + what)


# The panel page's chart as the browser lays it out, in CSS pixels: the
# smallest label's font, the narrowest drawn bar, whether its box scrolls
# sideways and whether the page itself is wider than the window.
CHART_METRICS = """
var svg = document.getElementById('chart'), box = svg.parentElement;
var scale = svg.getScreenCTM().a;  // the viewBox as drawn, letterboxed or not
var font = Infinity, bar = Infinity;
svg.querySelectorAll('text').forEach(function (t) {
  font = Math.min(font, parseFloat(t.getAttribute('font-size')) * scale);
});
svg.querySelectorAll('a.bar rect').forEach(function (r) {
  if (r.getAttribute('fill') !== 'transparent') bar = Math.min(bar, r.getBoundingClientRect().width);
});
return {font: font, bar: bar, bars: svg.querySelectorAll('a.bar').length,
        boxScrolls: box.scrollWidth > box.clientWidth,
        fits: box.scrollWidth <= box.clientWidth,
        pageWider: document.documentElement.scrollWidth > window.innerWidth,
        svgWidth: svg.getBoundingClientRect().width, boxWidth: box.clientWidth,
        scrolledToNewest: box.scrollLeft + box.clientWidth >= box.scrollWidth - 1};
"""


def check_chart(driver, where):
    """Readable labels (at least 11 CSS px) and bars a finger can hit (at
    least 24 CSS px wide) however many periods there are: a chart wider than
    its box scrolls in it, showing the newest periods first; the page itself
    never gets wider than the window."""
    m = driver.execute_script(CHART_METRICS)
    print('chart %s: %s' % (where, m))
    assert m['bars'] > 0, (where, m)
    assert m['font'] >= 11, (where, m)
    assert m['bar'] >= 24, (where, m)
    assert m['boxScrolls'] or m['fits'], (where, m)
    assert not m['pageWider'], (where, m)
    if m['boxScrolls']:
        assert m['scrolledToNewest'], (where, m)
    return m


def main():
    if not os.environ.get('PGHOST'):
        sys.exit('browser_test: no PostgreSQL server (PGHOST unset): run under pg_virtualenv')
    for program in ('/usr/bin/chromium', '/usr/bin/chromedriver'):
        if not os.access(program, os.X_OK):
            sys.exit('browser_test: %s is missing (apt-get install chromium chromium-driver)'
                     % program)
    os.makedirs(SHOTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix='kelvo-web-browser-')
    database = 'kelvo_web_browser_%d' % os.getpid()
    address = 'postgresql:///' + database
    run('createdb', database)
    server = driver = None
    try:
        # Four panels, five readings each; the last reading of one panel is
        # kept back for the push at the end.
        dumps = os.path.join(work, 'dumps')
        run(GEN, '--panels', '4', '--readings', '5', '--out', dumps)
        folders = sorted(os.listdir(dumps))
        live_panel = folders[0]
        held = os.path.join(dumps, live_panel, 'r05.bin')
        aside = os.path.join(work, 'aside')
        os.makedirs(os.path.join(aside, live_panel))
        shutil.move(held, os.path.join(aside, live_panel, 'r05.bin'))
        for folder in folders:
            files = sorted(os.path.join(dumps, folder, f)
                           for f in os.listdir(os.path.join(dumps, folder)))
            run(ARCHIVE_TOOL, '--archive', address, 'import', '--model', folder[:4],
                '--panel-from-folder', *files)
        run(ARCHIVE_TOOL, '--archive', address, 'rename', folders[1], HOSTILE)
        run(WEB, '--config', '/dev/null', '--archive', address, 'user', 'add', 'biuro',
            '--office', input=PASSWORD + '\n')

        # The real report tool when the build has it (a build with Qt), else
        # a stand-in that answers as it does.
        report_tool = os.environ.get('KELVO_REPORT_PDF') or os.path.join(
            BUILD, 'tools/kelvo-report-pdf/kelvo-report-pdf')
        if not os.access(report_tool, os.X_OK):
            report_tool = os.path.join(work, 'kelvo-report-pdf')
            with open(report_tool, 'w') as f:
                f.write('#!/bin/sh\nprintf "%%PDF-1.4\\n%% stand-in report: %s\\n%%%%EOF\\n" "$*"\n')
            os.chmod(report_tool, 0o755)
            print('report tool: a stand-in (this build has no kelvo-report-pdf)')
        config = os.path.join(work, 'web.conf')
        with open(config, 'w') as f:
            f.write('secure_cookie = false\nreport_tool = %s\n' % report_tool)
        log = open(os.path.join(BUILD, 'web-browser-server.log'), 'w')

        def healthy():
            try:
                return urllib.request.urlopen(base + '/healthz', timeout=2).read() == b'ok\n'
            except OSError:
                return server.poll() is not None  # gone: said below
        # A port found free may be taken by another test's server before
        # ours binds it: ours then ends, and another port is tried.
        for _ in range(5):
            port = free_port()
            server = subprocess.Popen([WEB, '--config', config, '--archive', address,
                                       '--listen', '127.0.0.1:%d' % port], stderr=log)
            base = 'http://127.0.0.1:%d' % port
            wait_for('the server', healthy, 30)
            if server.poll() is None:
                break
        assert server.poll() is None, 'the server did not start (see web-browser-server.log)'

        options = webdriver.ChromeOptions()
        for a in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage',
                  '--window-size=1366,768'):
            options.add_argument(a)
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        driver.set_page_load_timeout(30)

        def shot(name):
            path = os.path.join(SHOTS, name + '.png')
            driver.save_screenshot(path)
            print('screenshot', path)

        # No page without a login.
        driver.get(base + '/obiekty')
        assert driver.current_url == base + '/login', driver.current_url
        shot('01-login')
        driver.find_element(By.ID, 'name').send_keys('biuro')
        driver.find_element(By.ID, 'password').send_keys('wrong password')
        driver.find_element(By.ID, 'login').click()
        # The click returns before the answer's page may be there (the
        # password is hashed first): the refusal is waited for.
        wait_for('the refusal', lambda: 'Nieprawidłowa' in driver.page_source, 10)
        driver.find_element(By.ID, 'name').send_keys('biuro')
        driver.find_element(By.ID, 'password').send_keys(PASSWORD)
        driver.find_element(By.ID, 'login').click()
        wait_for('the panel list', lambda: driver.current_url == base + '/obiekty', 10)

        rows = driver.find_elements(By.CSS_SELECTOR, '#panels tbody tr')
        assert len(rows) == 4, len(rows)
        names = [r.find_element(By.CSS_SELECTOR, 'td a').text for r in rows]
        assert HOSTILE in names, names  # shown as text, never run
        assert driver.execute_script('return window.alertCalled === undefined')
        shot('02-obiekty')

        # Search by name, case and diacritics ignored.
        driver.get(base + '/obiekty?q=' + live_panel.upper())
        rows = driver.find_elements(By.CSS_SELECTOR, '#panels tbody tr')
        assert [r.find_element(By.CSS_SELECTOR, 'td a').text for r in rows] == [live_panel]
        rows[0].find_element(By.CSS_SELECTOR, 'td a').click()
        wait_for('the panel page', lambda: '/obiekt/' in driver.current_url, 10)
        panel_url = driver.current_url
        assert driver.find_element(By.TAG_NAME, 'h1').text == live_panel
        shot('03-obiekt')
        check_chart(driver, '1366x768')

        # Filter the history by category.
        driver.find_element(By.CSS_SELECTOR, 'input[name=kat][value=fault]').click()
        driver.find_element(By.CSS_SELECTOR, '#filtr button').click()
        wait_for('the filter', lambda: 'kat=fault' in driver.current_url, 10)
        categories = {td.text for td in
                      driver.find_elements(By.CSS_SELECTOR, '#history tbody td:nth-child(4)')}
        assert categories == {'Uszkodzenia'}, categories
        assert driver.execute_script('return window.scrollY') > 0, 'the history is in view'
        shot('04-obiekt-filtr')

        # A chart bar opens the history of its period.
        bars = driver.find_elements(By.CSS_SELECTOR, '#chart a.bar')
        assert bars, 'no chart bars'
        target = bars[len(bars) // 2]
        first = target.get_attribute('data-from')
        driver.execute_script(
            'arguments[0].dispatchEvent(new MouseEvent("click", {bubbles: true}))', target)
        wait_for('the bar\'s period', lambda: 'od=' + first in driver.current_url, 10)
        assert 'kat=fault' in driver.current_url
        times = [td.text for td in
                 driver.find_elements(By.CSS_SELECTOR, '#history tbody td:nth-child(2)')]
        assert all(t >= first for t in times), (first, times[:3])
        shot('05-obiekt-slupek')

        # Downloads with the browser's session.
        cookie = '; '.join('%s=%s' % (c['name'], c['value']) for c in driver.get_cookies())

        def fetch(path):
            request = urllib.request.Request(base + path, headers={'Cookie': cookie})
            with urllib.request.urlopen(request, timeout=60) as reply:
                return reply.headers, reply.read()
        csv_link = driver.find_element(By.ID, 'csv').get_attribute('href')
        headers, body = fetch(csv_link[len(base):])
        assert headers['Content-Disposition'].startswith('attachment; filename='), headers
        table = list(csv.reader(io.StringIO(body.decode('utf-8-sig')), delimiter=';'))
        assert table[0] == ['Nr', 'Czas centrali', 'Data i godzina', 'Kod', 'Kategoria',
                            'Zdarzenie'], table[0]
        assert len(table) - 1 == len(times) or len(times) == 100, (len(table), len(times))
        assert {row[4] for row in table[1:]} == {'Uszkodzenia'}
        print('csv rows', len(table) - 1)
        headers, body = fetch(driver.find_element(By.ID, 'pdf').get_attribute('href')[len(base):])
        assert headers['Content-Type'] == 'application/pdf' and body.startswith(b'%PDF'), body[:40]
        if b'stand-in' not in body:
            pdf = os.path.join(SHOTS, 'raport.pdf')
            with open(pdf, 'wb') as f:
                f.write(body)
            text = run('pdftotext', '-layout', pdf, '-').stdout
            assert live_panel in text, text[:300]
            print('pdf: %d bytes, %d pages' % (len(body), text.count('\f')))
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        try:
            urllib.request.build_opener(NoRedirect).open(base + csv_link[len(base):], timeout=10)
            raise AssertionError('a download without a session')
        except urllib.error.HTTPError as e:
            assert e.code == 303 and e.headers['Location'] == '/login', e.code

        # Szukaj.
        driver.get(base + '/szukaj?tekst=linii')
        assert driver.find_elements(By.CSS_SELECTOR, '#hits tbody tr')
        shot('06-szukaj')

        # A reading pushed into the archive appears on the open page.
        driver.get(panel_url)
        count_before = driver.find_element(By.CSS_SELECTOR, '#historia .count').text
        readings_before = len(driver.find_elements(By.CSS_SELECTOR, '#readings tbody tr'))
        wait_for('the live stream', lambda: driver.find_element(By.ID, 'live').is_displayed(), 15)
        local = os.path.join(work, 'technician.sqlite')
        run(ARCHIVE_TOOL, '--archive', local, 'import', '--model', live_panel[:4],
            '--panel', live_panel, os.path.join(aside, live_panel, 'r05.bin'))
        pushed = time.monotonic()
        run(ARCHIVE_TOOL, '--archive', local, 'push', '--to', address)
        pushed_done = time.monotonic()
        wait_for('the pushed reading on the open page', lambda: len(
            driver.find_elements(By.CSS_SELECTOR, '#readings tbody tr')) == readings_before + 1,
            30)
        shown = time.monotonic()
        assert driver.find_element(By.CSS_SELECTOR, '#historia .count').text != count_before
        print('live update: %.2f s after the push began, %.2f s after it ended'
              % (shown - pushed, shown - pushed_done))
        shot('07-obiekt-na-zywo')

        # A phone's screen: 390 x 844 CSS pixels at three device pixels each.
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': 390, 'height': 844, 'deviceScaleFactor': 3, 'mobile': True})
        driver.get(base + '/obiekty')
        shot('08-obiekty-telefon')
        driver.get(panel_url)
        shot('09-obiekt-telefon')
        check_chart(driver, '390x844@3')
        driver.execute_script(
            'document.getElementById("chart-box").scrollIntoView({block: "center"})')
        shot('10-wykres-telefon')
        # A tap on the newest bar (in view, as the box shows it first) opens
        # its period.
        bars = driver.find_elements(By.CSS_SELECTOR, '#chart a.bar')
        newest = bars[-1].get_attribute('data-from')
        rect = driver.execute_script(
            'var r = arguments[0].querySelector("rect").getBoundingClientRect();'
            'return [r.left + r.width / 2, r.top + r.height / 2];', bars[-1])
        assert 0 < rect[0] < 390, rect
        for kind in ('touchStart', 'touchEnd'):
            driver.execute_cdp_cmd('Input.dispatchTouchEvent', {
                'type': kind, 'touchPoints': [{'x': rect[0], 'y': rect[1]}]
                if kind == 'touchStart' else []})
        wait_for('the tapped bar\'s period', lambda: 'od=' + newest in driver.current_url, 10)
        driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

        # Logout ends the session.
        driver.set_window_size(1366, 768)
        driver.get(base + '/obiekty')
        driver.find_element(By.CSS_SELECTOR, 'form.logout button').click()
        wait_for('the login page', lambda: driver.current_url == base + '/login', 10)
        driver.get(panel_url)
        assert driver.current_url == base + '/login'
        print('browser_test: passed')
    finally:
        if driver:
            driver.quit()
        if server:
            server.terminate()
            try:
                server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
        subprocess.run(['dropdb', '--force', database], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
