#!/usr/bin/env bash
# Inspects the two Debian packages scripts/package.sh built, kelvo-reader
# and kelvo-web, each for what it holds:
#   - its files (kelvo-reader: programs, man pages, desktop entries, icon,
#     metainfo, the README with the docs it links to, the manual's HTML; kelvo-web: its program,
#     man page, service and settings; nothing else such as headers or static
#     libraries, and nothing of the other package);
#   - its control fields: the libraries dpkg-shlibdeps found and the run-time
#     packages, and no build-only package (compiler, -dev, test libraries);
#     kelvo-reader without the web view's libraries and adduser, kelvo-web
#     needing kelvo-reader of its own version;
#   - apt can resolve kelvo-reader alone and both together (simulated
#     install);
#   - the desktop entries (desktop-file-validate), the metainfo (appstreamcli;
#     its <provides> names every program kelvo-reader holds) and the man
#     pages;
#   - kelvo-web's service: its settings a conffile, its system user made by
#     postinst, the unit confined; kelvo-reader has no maintainer script;
#   - the unpacked programs run and answer --help; kelvo-archive makes an
#     archive file;
#   - as root: kelvo-reader started as an unprivileged member of the dialout
#     group, COM1 mapped to a pseudo-terminal of the packaged panel simulator,
#     opens that terminal;
#   - every program hardened, lintian finds no error in either package.
#
#   scripts/check-package.sh dist/kelvo-reader_1.3-2_amd64.deb dist/kelvo-web_1.3-2_amd64.deb
set -euo pipefail

usage="usage: check-package.sh KELVO-READER.deb KELVO-WEB.deb"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
declare -A deb_of=()
for file in "$@"; do
  [ -f "$file" ] || { echo "check-package: no such file: $file" >&2; exit 2; }
  file=$(readlink -f "$file")
  name=$(dpkg-deb -f "$file" Package)
  case $name in
    kelvo-reader | kelvo-web) deb_of[$name]=$file ;;
    *) echo "check-package: $file is the package '$name', not kelvo-reader or kelvo-web" >&2; exit 2 ;;
  esac
done
for name in kelvo-reader kelvo-web; do
  [ -n "${deb_of[$name]:-}" ] || { echo "check-package: no $name package given ($usage)" >&2; exit 2; }
done
packages=(kelvo-reader kelvo-web)

failures=0
fail() {
  echo "check-package: FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "check-package: ok: $*"; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Each package's programs.
declare -A programs_of=(
  [kelvo-reader]="kelvo-reader kelvo-decode kelvo-archive kelvo-panel-sim kelvo-report-pdf"
  [kelvo-web]="kelvo-web"
)
programs=()
for name in "${packages[@]}"; do
  read -ra some <<<"${programs_of[$name]}"
  programs+=("${some[@]}")
done

# Files.
expected_kelvo_reader=(
  /usr/bin/kelvo-archive
  /usr/bin/kelvo-decode
  /usr/bin/kelvo-panel-sim
  /usr/bin/kelvo-reader
  /usr/bin/kelvo-report-pdf
  /usr/lib/x86_64-linux-gnu/kelvo/libkelvo-archive-pg.so
  /usr/share/applications/pl.kelvo.reader.archive.desktop
  /usr/share/applications/pl.kelvo.reader.desktop
  /usr/share/doc/kelvo-reader/README.md
  /usr/share/doc/kelvo-reader/changelog.Debian.gz
  /usr/share/doc/kelvo-reader/copyright
  /usr/share/doc/kelvo-reader/docs/admin.md
  /usr/share/doc/kelvo-reader/docs/archive-chart.png
  /usr/share/doc/kelvo-reader/docs/archive-window.png
  /usr/share/doc/kelvo-reader/docs/developer.md
  /usr/share/doc/kelvo-reader/docs/naming-bar.png
  /usr/share/doc/kelvo-reader/docs/screenshot.png
  /usr/share/doc/kelvo-reader/docs/web.md
  /usr/share/doc/kelvo-reader/kelvo-archive-grants.sql
  /usr/share/icons/hicolor/scalable/apps/pl.kelvo.reader.svg
  /usr/share/kelvo-reader/manual/archive-chart.png
  /usr/share/kelvo-reader/manual/archive-window.png
  /usr/share/kelvo-reader/manual/archiwum.html
  /usr/share/kelvo-reader/manual/drukowanie.html
  /usr/share/kelvo-reader/manual/eksport.html
  /usr/share/kelvo-reader/manual/index.html
  /usr/share/kelvo-reader/manual/naming-bar.png
  /usr/share/kelvo-reader/manual/narzedzia.html
  /usr/share/kelvo-reader/manual/odczyt.html
  /usr/share/kelvo-reader/manual/porty-sieciowe.html
  /usr/share/kelvo-reader/manual/porty.html
  /usr/share/kelvo-reader/manual/raporty.html
  /usr/share/kelvo-reader/manual/stan.html
  /usr/share/locale/pl/LC_MESSAGES/kelvo.mo
  /usr/share/man/man1/kelvo-archive.1.gz
  /usr/share/man/man1/kelvo-decode.1.gz
  /usr/share/man/man1/kelvo-panel-sim.1.gz
  /usr/share/man/man1/kelvo-reader.1.gz
  /usr/share/man/man1/kelvo-report-pdf.1.gz
  /usr/share/metainfo/pl.kelvo.reader.metainfo.xml
)
expected_kelvo_web=(
  /etc/kelvo/web.conf
  /lib/systemd/system/kelvo-web.service
  /usr/bin/kelvo-web
  /usr/share/doc/kelvo-web/changelog.Debian.gz
  /usr/share/doc/kelvo-web/copyright
  /usr/share/man/man1/kelvo-web.1.gz
)
for name in "${packages[@]}"; do
  deb=${deb_of[$name]}
  declare -n expected="expected_${name//-/_}"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort >"$tmp/$name.files"
  printf '%s\n' "${expected[@]}" | sort >"$tmp/$name.expected"
  if diff -u "$tmp/$name.expected" "$tmp/$name.files"; then
    ok "$name: files: ${#expected[@]} as expected"
  else
    fail "$name: the package's files differ from the expected list (above: - missing, + unexpected)"
  fi
  unset -n expected
done

# Control fields.
field() { dpkg-deb -f "${deb_of[$1]}" "$2"; }
version=$(field kelvo-reader Version)
[ -n "$version" ] || fail "kelvo-reader: no Version"
[ "$(field kelvo-web Version)" = "$version" ] ||
  fail "kelvo-web's Version $(field kelvo-web Version) is not kelvo-reader's $version"
[ "$(field kelvo-reader Section)" = electronics ] ||
  fail "kelvo-reader: Section is '$(field kelvo-reader Section)'"
[ "$(field kelvo-web Section)" = web ] || fail "kelvo-web: Section is '$(field kelvo-web Section)'"
[ "$(field kelvo-web Source)" = kelvo-reader ] ||
  fail "kelvo-web: Source is '$(field kelvo-web Source)', not kelvo-reader"
declare -A needed_of=(
  [kelvo-reader]="libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6
    libqt6printsupport6 libqt6charts6 libsoci-core4.0 libsoci-sqlite3-4.0 libsoci-postgresql4.0
    libsodium23 qt6-qpa-plugins qt6-translations-l10n fonts-liberation"
  [kelvo-web]="kelvo-reader libc6 libstdc++6 libmicrohttpd12 libsodium23 libpq5 adduser"
)
# What only the web view needs stays off a technician's computer.
declare -A unwanted_of=(
  [kelvo-reader]="libmicrohttpd12 adduser kelvo-web"
  [kelvo-web]="libqt6widgets6 libqt6serialport6"
)
# Recommended: man-db for the man pages; for kelvo-reader also xdg-utils,
# whose xdg-open opens the report folder in the file manager, and
# ca-certificates, the store tls:// ports check their server against.
declare -A recommends_of=(
  [kelvo-reader]="man-db, xdg-utils, ca-certificates"
  [kelvo-web]="man-db"
)
# Build-only packages: compilers, headers, build tools, test and benchmark
# libraries, the virtual X server and tools of the tests.
build_only='(^|[ ,|])(gcc|g\+\+|cpp|clang[^ ,]*|cmake|ninja-build|make|[a-z0-9.+-]+-dev|libgtest[^ ,]*|libgmock[^ ,]*|googletest|libbenchmark[^ ,]*|help2man|xvfb|xdotool|poppler-utils|dpkg-dev)( |,|$)'
for name in "${packages[@]}"; do
  [ -n "$(field "$name" Maintainer)" ] || fail "$name: no Maintainer"
  # (Outputs are read whole before grep -q: an early exit of grep must not
  # count as a failure of the command feeding it.)
  description=$(field "$name" Description)
  grep -q 'KELVO' <<<"$description" || fail "$name: Description does not name KELVO"
  grep -q 'archiwum\|pamięć zdarzeń' <<<"$description" || fail "$name: Description has no Polish text"
  depends=$(field "$name" Depends)
  echo "check-package: $name Depends: $depends"
  names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
  for needed in ${needed_of[$name]}; do
    grep -qxF "$needed" <<<"$names" || fail "$name: Depends lacks $needed"
  done
  for unwanted in ${unwanted_of[$name]}; do
    grep -qxF "$unwanted" <<<"$names" && fail "$name: Depends names $unwanted"
  done
  if grep -Eo "$build_only" <<<"$depends" >"$tmp/bad"; then
    fail "$name: Depends names build-only packages: $(tr '\n' ' ' <"$tmp/bad")"
  else
    ok "$name: Depends: the libraries and run-time packages, no build-only package"
  fi
  [ "$(field "$name" Recommends)" = "${recommends_of[$name]}" ] ||
    fail "$name: Recommends is '$(field "$name" Recommends)', not ${recommends_of[$name]}"
done
grep -qxF "kelvo-reader (= $version)" <<<"$(field kelvo-web Depends | sed 's/, /\n/g')" ||
  fail "kelvo-web does not depend on kelvo-reader (= $version)"
# kelvo-reader up to 1.3-1 held the web view's files: an upgrade hands them
# to kelvo-web.
for relation in Breaks Replaces; do
  [ "$(field kelvo-web "$relation")" = "kelvo-reader (<< 1.3-2~)" ] ||
    fail "kelvo-web: $relation is '$(field kelvo-web "$relation")', not kelvo-reader (<< 1.3-2~)"
done
# The windows are drawn in the Liberation fonts, not whatever font is there.
grep -q '|' <<<"$(field kelvo-reader Depends | tr ',' '\n' | grep fonts-)" &&
  fail "kelvo-reader: Depends offers another font in place of fonts-liberation"
if [ "$(id -u)" -eq 0 ]; then
  if apt-get install -s --no-install-recommends "${deb_of[kelvo-reader]}" >"$tmp/apt" 2>&1 &&
    ! grep -q '^Inst kelvo-web' "$tmp/apt"; then
    ok "apt resolves kelvo-reader alone (simulated install)"
  else
    cat "$tmp/apt" >&2
    fail "apt cannot install kelvo-reader alone"
  fi
  if apt-get install -s --no-install-recommends "${deb_of[kelvo-reader]}" "${deb_of[kelvo-web]}" \
    >"$tmp/apt" 2>&1; then
    ok "apt resolves kelvo-reader with kelvo-web (simulated install)"
  else
    cat "$tmp/apt" >&2
    fail "apt cannot install kelvo-reader with kelvo-web"
  fi
fi

# Both unpacked into one root, as they are installed on the office's
# computer.
root="$tmp/root"
for name in "${packages[@]}"; do
  dpkg-deb -x "${deb_of[$name]}" "$root"
  mkdir -p "$tmp/$name.control"
  dpkg-deb -e "${deb_of[$name]}" "$tmp/$name.control"
done

# The web view's service: its settings a conffile, its system user made by
# postinst, the unit valid and confined. kelvo-reader makes no user and
# keeps no settings of the system.
for script in preinst postinst prerm postrm conffiles; do
  [ -e "$tmp/kelvo-reader.control/$script" ] && fail "kelvo-reader has a $script"
done
grep -qx /etc/kelvo/web.conf "$tmp/kelvo-web.control/conffiles" 2>/dev/null ||
  fail "/etc/kelvo/web.conf is not a conffile of kelvo-web"
if sh -n "$tmp/kelvo-web.control/postinst" &&
  grep -q 'adduser --system' "$tmp/kelvo-web.control/postinst"; then
  ok "kelvo-web's postinst makes the kelvo-web system user"
else
  fail "kelvo-web's postinst does not make the kelvo-web system user"
fi
unit="$root/lib/systemd/system/kelvo-web.service"
for setting in User=kelvo-web NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes \
  PrivateTmp=yes 'CapabilityBoundingSet='; do
  grep -qx -- "$setting" "$unit" || fail "kelvo-web.service lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null | tail -n1)
  ok "kelvo-web.service: ${exposure#→ }"
fi

# Desktop entries, metainfo, man pages.
chmod 755 "$tmp"
for entry in pl.kelvo.reader pl.kelvo.reader.archive; do
  desktop-file-validate "$root/usr/share/applications/$entry.desktop" &&
    ok "desktop entry $entry valid" || fail "desktop entry $entry invalid"
done
grep -qx 'Name=Odczyt pamięci zdarzeń KELVO' "$root/usr/share/applications/pl.kelvo.reader.desktop" ||
  fail "desktop entry's Name"
grep -qx 'Name=Archiwum odczytów KELVO' "$root/usr/share/applications/pl.kelvo.reader.archive.desktop" &&
  grep -qx 'Exec=kelvo-reader --archiwum' "$root/usr/share/applications/pl.kelvo.reader.archive.desktop" ||
  fail "the archive's desktop entry: its Name or its Exec"
metainfo="$root/usr/share/metainfo/pl.kelvo.reader.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" \
  >"$tmp/as" 2>&1 && ok "metainfo valid" || { cat "$tmp/as" >&2; fail "metainfo invalid"; }
# Its <provides> names every program of kelvo-reader, and nothing else.
provided=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo" | sort)
shipped=$(grep '^/usr/bin/' "$tmp/kelvo-reader.files" | sed 's|^/usr/bin/||' | sort)
if [ "$provided" = "$shipped" ]; then
  ok "metainfo provides: $(tr '\n' ' ' <<<"$provided")"
else
  fail "metainfo provides '$(tr '\n' ' ' <<<"$provided")', kelvo-reader holds '$(tr '\n' ' ' <<<"$shipped")'"
fi
for program in "${programs[@]}"; do
  text=$(zcat "$root/usr/share/man/man1/$program.1.gz")
  # A page made from the program's --help: its name, its options.
  if grep -q '^\.SH NAME' <<<"$text" && grep -qF -- '\-\-help' <<<"$text" &&
    grep -qF "$program \- " <<<"$text"; then
    ok "man page $program.1"
  else
    fail "man page $program.1 lacks its name or options"
  fi
done
grep -q -- 'usermod' <<<"$(zcat "$root/usr/share/man/man1/kelvo-reader.1.gz")" ||
  fail "kelvo-reader.1 does not say how to join the dialout group"
# kelvo-archive's page holds every command with its options and filters.
archive_page=$(zcat "$root/usr/share/man/man1/kelvo-archive.1.gz")
for word in import history search rename push 'category' 'kelvo-reader.conf'; do
  grep -qF -- "$word" <<<"$archive_page" || fail "kelvo-archive.1 does not mention $word"
done

# The unpacked programs.
bin="$root/usr/bin"
for program in "${programs[@]}"; do
  libs=$(ldd "$bin/$program")
  if grep -q 'not found' <<<"$libs"; then
    fail "$program: libraries not found: $(grep 'not found' <<<"$libs" | tr -s ' \n' ' ')"
  elif ! QT_QPA_PLATFORM=offscreen "$bin/$program" --help >"$tmp/help" 2>&1; then
    fail "$program --help fails: $(cat "$tmp/help")"
  else
    ok "$program --help"
  fi
done

# kelvo-archive makes (only import makes one) and reads an archive file with
# the packaged libraries: a dump of an empty event memory (4096 bytes 0xFF).
head -c 4096 /dev/zero | tr '\0' '\377' >"$tmp/empty.bin"
if XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state" \
  "$bin/kelvo-archive" --archive "$tmp/archive.sqlite" import --model 7300 --panel "Hala A" "$tmp/empty.bin" \
  >"$tmp/archive.out" 2>&1 &&
  XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state" \
    "$bin/kelvo-archive" --archive "$tmp/archive.sqlite" readings >>"$tmp/archive.out" 2>&1 &&
  grep -q "empty.bin" "$tmp/archive.out" && [ -s "$tmp/archive.sqlite" ]; then
  ok "kelvo-archive made an archive file"
else
  fail "kelvo-archive cannot make an archive: $(cat "$tmp/archive.out")"
fi
# The panel's PDF service report without a window, from that archive.
if "$bin/kelvo-report-pdf" --archive "$tmp/archive.sqlite" --panel 1 >"$tmp/report.pdf" \
  2>"$tmp/report.err" && [ "$(head -c 5 "$tmp/report.pdf")" = "%PDF-" ]; then
  ok "kelvo-report-pdf made a report"
else
  fail "kelvo-report-pdf made no report: $(cat "$tmp/report.err")"
fi
said=$(QT_QPA_PLATFORM=offscreen "$bin/kelvo-reader" --version 2>/dev/null || true)
[ "$said" = "kelvo-reader ${version%-*}" ] ||
  fail "kelvo-reader --version says '$said', the package is $version"

# A technician's start: an ordinary user in the dialout group, a serial
# device of group dialout mapped as COM1.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  mkdir -p "$tmp/home"
  chmod 777 "$tmp/home"
  # The simulator waits on a pipe this script holds open (no Enter comes).
  mkfifo "$tmp/enter"
  exec 9<>"$tmp/enter"
  "$bin/kelvo-panel-sim" --link "$tmp/panel" --model 7300 <"$tmp/enter" >"$tmp/sim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "$tmp/panel" ] && break; sleep 0.1; done
  tty=$(readlink -f "$tmp/panel")
  if [ ! -c "$tty" ]; then
    fail "the panel simulator made no terminal: $(cat "$tmp/sim.out")"
  else
    chown root:dialout "$tty"
    chmod 660 "$tty"
    # The terminal is new, so any lock file of its name is stale: one left by
    # an earlier test's program killed while it held a terminal of the same
    # number. Root's stale lock in the sticky lock folder is one the user
    # may not remove, and the port would stay busy for them.
    lock_name=${tty#/dev/}
    lock_name=LCK..${lock_name//\//_}
    rm -f "/var/lock/$lock_name" "/tmp/$lock_name" "/run/lock/$lock_name"
    (cd "$tmp/home" && exec setpriv --reuid=nobody --regid=nogroup --groups=dialout --reset-env \
      env HOME="$tmp/home" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/home" \
      "$bin/kelvo-reader" --port "COM1=$tty") >"$tmp/reader.out" 2>&1 &
    reader=$!
    pids+=("$reader")
    opened=0
    # A new user's first start builds its font cache: up to a minute on a
    # busy machine.
    for _ in $(seq 600); do
      for fd in /proc/"$reader"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$tty" ] && opened=1
      done
      [ "$opened" -eq 1 ] && break
      kill -0 "$reader" 2>/dev/null || break
      sleep 0.1
    done
    if [ "$opened" -eq 1 ] && [ "$(stat -c %U /proc/"$reader")" = nobody ]; then
      ok "kelvo-reader as user nobody in group dialout opened COM1 = $tty"
    else
      fail "kelvo-reader as nobody in dialout did not open $tty: $(cat "$tmp/reader.out")"
    fi
  fi
fi

# Built as Debian builds packages: every program hardened, and lintian finds
# no error in either package (an override only with its reason written there).
# Control-flow protection: our code is compiled with -fcf-protection (every
# function starts with an endbr64 landing pad), but Debian 12's own C start
# files (Scrt1.o, crti.o, crtn.o) lack the property, so the linker leaves the
# program's IBT note out and hardening-check cannot see it. That one check is
# made on the code itself instead: its landing pads must be there.
for program in "${programs[@]}"; do
  if hardening-check --nocfprotection "$bin/$program" >"$tmp/hardening" 2>&1; then
    ok "hardening-check $program"
  else
    cat "$tmp/hardening" >&2
    fail "hardening-check $program"
  fi
  pads=$(objdump -d --no-show-raw-insn "$bin/$program" | grep -c 'endbr64' || true)
  if [ "$pads" -ge 100 ]; then
    ok "$program: compiled with control-flow protection ($pads landing pads)"
  else
    fail "$program: compiled without control-flow protection ($pads endbr64 landing pads)"
  fi
done
# lintian refuses to run as root unless told; it reads the packages only.
for name in "${packages[@]}"; do
  lintian_status=0
  lintian --allow-root --fail-on error --no-tag-display-limit "${deb_of[$name]}" \
    >"$tmp/lintian" 2>&1 || lintian_status=$?
  if [ "$lintian_status" -eq 0 ]; then
    ok "lintian $name: no error ($(grep -c '^W:' "$tmp/lintian" || true) warnings)"
    grep '^W:' "$tmp/lintian" || true
  else
    cat "$tmp/lintian" >&2
    fail "lintian found errors in $name"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: all checks passed for $(basename "${deb_of[kelvo-reader]}") and $(basename "${deb_of[kelvo-web]}")"
