#!/usr/bin/env python3
"""The manuals cannot rot: every command example in them runs.

Each page of docs/manual/*.md (and each --page, docs/admin.md) is read for
its fenced blocks:
  ```sh-test   commands run by this test, one page's blocks in order in one
               folder (what one block makes, the next one uses), each block
               by bash with -e and pipefail: every command must succeed
               (a pipe on a block's last line whose writer is ended by
               SIGPIPE, because its reader had read enough, as `| head`
               does, is no failure);
  ```output    what the sh-test block right before it prints (line ends
               CR LF or LF alike), compared whole;
  ```sh        commands not run here, each preceded by a line
               <!-- not run: REASON --> (a panel, a desktop, a server);
  ```text      what a program prints or a file holds, no commands.
A block of any other kind, a ```sh without its reason, or a ```text block
with a command line in it fails. The folder holds, as the examples expect:
dump1.bin, dump2.bin, dump3.bin (three readings of one KELVO 7300 in a row),
dump.bin (a fourth), and sites/<panel>/*.bin (readings of five more KELVO
7300 panels), made by kelvo-archive-gen; HOME is a folder of its own, so the
default archive is a new one.

Then the built HTML pages: every link between them leads to a page that is
there and to an anchor on it, and every picture is there.
"""
import argparse
import html.parser
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

REACHED = "__manual_example_reached_its_last_line__"

PROGRAMS = ("kelvo-reader", "kelvo-decode", "kelvo-archive", "kelvo-panel-sim",
            "kelvo-report-pdf", "kelvo-web", "sudo", "psql", "sqlite3", "iconv")

failures = []


def fail(where, what):
    failures.append(f"{where}: {what}")


def blocks(path):
    """(line, info, text, comment before) of every fenced block."""
    lines = path.read_text(encoding="utf-8").split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```(.*)$", lines[i])
        if not m:
            i += 1
            continue
        indent, info = m.group(1), m.group(2).strip()
        start = i
        body = []
        i += 1
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        before = lines[start - 1].strip() if start > 0 else ""
        found.append((start + 1, info, "\n".join(body) + "\n", before))
        i += 1
    return found


def make_fixture(work, gen):
    raw = work.parent / "gen"
    subprocess.run([gen, "--panels", "40", "--readings", "4", "--seed", "7", "--out", str(raw)],
                   check=True, stdout=subprocess.DEVNULL)
    panels = sorted(p for p in raw.iterdir() if p.name.startswith("7300-"))
    if len(panels) < 6:
        sys.exit(f"kelvo-archive-gen gave {len(panels)} KELVO 7300 panels, 6 needed")
    first = panels[0]
    for n in (1, 2, 3):
        shutil.copy2(first / f"r0{n}.bin", work / f"dump{n}.bin")
    shutil.copy2(first / "r04.bin", work / "dump.bin")
    for panel in panels[1:6]:
        site = work / "sites" / panel.name
        site.mkdir(parents=True)
        for n in (1, 2, 3):
            shutil.copy2(panel / f"r0{n}.bin", site / f"r0{n}.bin")


def run_page(page, bin_dirs, gen):
    with tempfile.TemporaryDirectory(prefix="kelvo-manual-") as tmp:
        home = pathlib.Path(tmp) / "home"
        work = pathlib.Path(tmp) / "work"
        home.mkdir()
        work.mkdir()
        make_fixture(work, gen)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=str(home), PATH=os.pathsep.join(bin_dirs + ["/usr/bin", "/bin"]),
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen")
        env.pop("LANGUAGE", None)
        last_output = None
        ran = 0
        for line, info, text, before in blocks(page):
            where = f"{page.name}:{line}"
            if info == "sh-test":
                # A mark on standard error before the last line: a pipe on
                # that line ended by SIGPIPE is told from an earlier failure.
                lines = text.rstrip("\n").split("\n")
                last = len(lines) - 1  # where the last command begins
                while last > 0 and lines[last - 1].rstrip().endswith(("|", "\\", "&&")):
                    last -= 1
                script = "\n".join(lines[:last] + [f"echo {REACHED} >&2"] + lines[last:]) + "\n"
                try:
                    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=work,
                                          env=env, capture_output=True, timeout=120)
                except subprocess.TimeoutExpired:
                    fail(where, "the example did not end within 120 s")
                    last_output = None
                    continue
                ran += 1
                last_output = done.stdout.decode("utf-8", "replace")
                err = done.stderr.decode("utf-8", "replace")
                reached = REACHED in err
                err = err.replace(REACHED + "\n", "")
                # 128 + SIGPIPE on the last line, a pipe: its reader (`| head`)
                # stopped reading before the writer was done, whenever that
                # happens; no failure of the example.
                sigpipe = done.returncode == 128 + 13 and reached and "|" in "".join(lines[last:])
                if done.returncode != 0 and not sigpipe:
                    fail(where, f"exit status {done.returncode} of\n{text}"
                         f"--- its standard error:\n{err}")
            elif info == "output":
                if last_output is None:
                    fail(where, "an output block not right after a run example")
                elif last_output.replace("\r\n", "\n") != text:
                    fail(where, f"the example printed\n{last_output}--- the manual shows\n{text}")
                last_output = None
            elif info == "sh":
                if not re.match(r"^<!-- not run: .+ -->$", before):
                    fail(where, "a ```sh block without <!-- not run: REASON --> right before it")
                last_output = None
            elif info == "text":
                for cmd in text.split("\n"):
                    words = cmd.split()
                    if words and words[0] in PROGRAMS:
                        fail(where, f"a command in a ```text block, never run: {cmd}")
                last_output = None
            else:
                fail(where, f"a code block of kind '{info}' (sh-test, output, sh or text)")
        return ran


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs, self.srcs, self.anchors = [], [], set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and "href" in a:
            self.hrefs.append(a["href"])
        if tag == "img" and "src" in a:
            self.srcs.append(a["src"])
        for key in ("name", "id"):
            if key in a:
                self.anchors.add(a[key])


def check_html(source, built):
    parsed = {}
    for page in sorted(built.glob("*.html")):
        p = Links()
        p.feed(page.read_text(encoding="utf-8"))
        parsed[page.name] = p
    for md in sorted(source.glob("*.md")):
        if md.stem + ".html" not in parsed:
            fail(md.name, f"no page {md.stem}.html built in {built}")
    for md in sorted(source.glob("*.md")):
        page = built / (md.stem + ".html")
        heading = next((l[2:] for l in md.read_text(encoding="utf-8").split("\n")
                        if l.startswith("# ")), None)
        if heading is None:
            fail(md.name, "no heading '# ' to give the page its title")
        elif page.is_file():
            want = "<title>" + heading.replace("`", "") + "</title>"
            if want not in page.read_text(encoding="utf-8"):
                fail(page.name, f"its title is not {want}")
    for name, p in parsed.items():
        for href in p.hrefs:
            if re.match(r"^[a-z]+:", href):
                fail(name, f"a link out of the manual: {href}")
                continue
            target, _, anchor = href.partition("#")
            target = target or name
            if target not in parsed:
                fail(name, f"a link to {target}, which is no page of the manual")
            elif anchor and anchor not in parsed[target].anchors:
                fail(name, f"a link to {href}: no anchor '{anchor}' on {target}")
        for src in p.srcs:
            if not (built / src).is_file():
                fail(name, f"the picture {src} is not beside the pages")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, type=pathlib.Path)
    ap.add_argument("--built", required=True, type=pathlib.Path)
    ap.add_argument("--gen", required=True)
    ap.add_argument("--bin", action="append", default=[])
    ap.add_argument("--page", action="append", default=[], type=pathlib.Path,
                    help="another page whose examples run (the administrator's guide)")
    args = ap.parse_args()
    ran = 0
    pages = sorted(args.source.glob("*.md")) + args.page
    for page in pages:
        ran += run_page(page, args.bin, args.gen)
    check_html(args.source, args.built)
    for f in failures:
        print(f"FAIL {f}\n", file=sys.stderr)
    print(f"{ran} examples run on {len(pages)} pages; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
