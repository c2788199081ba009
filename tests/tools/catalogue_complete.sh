#!/usr/bin/env bash
# Every message the tools mark for translation (Tr, N_) has its Polish text
# in po/pl.po: a message added in English only fails here.
set -euo pipefail
root=${1:?usage: catalogue_complete.sh SOURCE_DIR}
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
find "$root/tools" "$root/src/common" "$root/src/web" -name '*.cpp' -o -name '*.h' | sort |
  xargs xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=N_ \
    --package-name=kelvo -o "$pot"
msgcmp "$root/po/pl.po" "$pot"
echo "catalogue_complete: every marked message is translated"
