#!/usr/bin/env bash
# The link checker on two small trees: one whose every link resolves (headings with code
# and punctuation, a repeated heading, links in code that must not count, a link to
# another site), and one with each kind of broken link, which must each be reported with
# its line and make the checker fail.
set -uo pipefail
checker=${1:?usage: check_links_test.sh CHECK_LINKS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/good/doc" "$work/good/examples"
touch "$work/good/examples/site.cfg"
cat > "$work/good/README.md" <<'MD'
# Title
See [the guide](doc/guide.md), [its options](doc/guide.md#the--e-option-and-more),
[the second Notes](doc/guide.md#notes-1) and [below](#install).
![shot](examples/site.cfg "a title") and [a site](https://example.org/x#y).
`[not a link](nowhere.md)` and:
```
[not a link either](nowhere.md)
```
## Install
MD
cat > "$work/good/doc/guide.md" <<'MD'
# Guide
## The `-e` option, and more
## Notes
## Notes
Back to the [README](../README.md#install) and the [example](../examples/site.cfg).
MD
out=$("$checker" "$work/good" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "a tree whose links all resolve: status $status"
[ -z "$out" ] || fail "a tree whose links all resolve printed: $out"

mkdir -p "$work/bad/doc"
cat > "$work/bad/README.md" <<'MD'
# Title
[gone](doc/missing.md)
[no such heading](doc/guide.md#nowhere)
[anchor into a file that is not Markdown](doc/notes.txt#top)
MD
printf '# Guide\n[self](#guide) [broken self](#elsewhere)\n' > "$work/bad/doc/guide.md"
touch "$work/bad/doc/notes.txt"
out=$("$checker" "$work/bad" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "a tree with broken links: status $status, want 1"
for want in \
  "README.md:2: doc/missing.md: no such file doc/missing.md" \
  "README.md:3: doc/guide.md#nowhere: no heading with the anchor #nowhere in doc/guide.md" \
  "README.md:4: doc/notes.txt#top: an anchor into a file that is not Markdown" \
  "doc/guide.md:2: #elsewhere: no heading with the anchor #elsewhere in doc/guide.md"; do
  grep -qxF "$want" <<<"$out" || fail "missing report: $want"
done
[ "$(grep -c . <<<"$out")" -eq 4 ] || fail "reports beyond the four broken links: $out"

[ "$failures" -eq 0 ] && echo "link checker: all cases pass"
exit "$failures"
