#!/usr/bin/env bash
# The built manual page formats without a warning from man or groff, and names every option
# and environment variable that the command's --help lists, so that neither falls behind the
# other.
#
#   man_page_test.sh PAGE COMMAND
set -euo pipefail

page=$1 command=$2
status=0

# groff is no part of this project: a sanitizer runtime preloaded into the test run finds its
# faults, not ours.
warnings=$(env -u LD_PRELOAD LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || status=1
if [ -n "$warnings" ] || [ $status -ne 0 ]; then
    echo "FAIL: man reports on $page:"
    echo "$warnings"
    status=1
fi

# The page's text as written, with roff's escaped hyphens plain.
text=$(sed 's/\\-/-/g' "$page")
help=$("$command" --help)
# Options: every -x and --long-name at the start of a --help line, before its description;
# environment variables: the upper-case names that start the lines below "Environment:".
names=$(printf '%s\n' "$help" | sed -n 's/^ \{1,8\}\(-[^ ].*\)$/\1/p' |
    sed 's/  .*//' | grep -o -- '--\?[A-Za-z][A-Za-z0-9-]*' || true)
names+=$'\n'$(printf '%s\n' "$help" | sed -n '/^Environment:/,/^$/p' |
    sed -n 's/^  \([A-Z][A-Z0-9_]*\) .*/\1/p')
for name in $names; do
    if ! grep -q -e "\(^\|[^A-Za-z0-9_-]\)$name\([^A-Za-z0-9_-]\|$\)" <<<"$text"; then
        echo "FAIL: $page does not mention $name, which --help lists"
        status=1
    fi
done
[ -n "$names" ] || { echo "FAIL: found no option in --help"; status=1; }
exit $status
