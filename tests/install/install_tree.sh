# make install puts the station where a Debian system looks for it: the
# program in bin, its man page in share/man/man1 (compressed), the README and the example
# scenarios in share/doc/pptest, all under the prefix and staged in DESTDIR.
# The man page and --help list the same options.
set -euo pipefail
build=$(realpath "${1:?usage: install_tree.sh BUILD_DIR}")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /opt/pptest >/dev/null
root="$stage/opt/pptest"
for f in bin/pptest bin/pptest-report share/man/man1/pptest.1.gz share/man/man1/pptest-report.1.gz \
         share/doc/pptest/README.md \
         share/doc/pptest/scenarios/README.md share/doc/pptest/scenarios/good_board.toml; do
  [[ -e $root/$f ]] || fail "missing $f"
done
[[ -x $root/bin/pptest ]] || fail "bin/pptest is not executable"
[[ $("$root/bin/pptest" --version) == "pptest "* ]] || fail "the installed program does not run"
[[ -z $(find "$stage" -path "$root" -prune -o -type f -print) ]] || fail "files outside the prefix"

# The options of --help and of the man page's OPTIONS section.
help_options=$("$root/bin/pptest" --help | grep -oE '^  --[a-z-]+' | sed 's/^ *//' | sort -u)
man_options=$(zcat "$root/share/man/man1/pptest.1.gz" | awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH/ { on = 0 } on' |
  grep -oE '^\\fB--[a-z-]+' | sed 's/^\\fB//' | sort -u)
[[ -n $help_options ]] || fail "no options in --help"
[[ $help_options == "$man_options" ]] || fail "--help and the man page differ:
--help:
$help_options
man page:
$man_options"
if command -v man >/dev/null; then
  man -l "$root/share/man/man1/pptest.1.gz" 2>/dev/null | grep -q "SAFETY" || fail "the man page does not render"
fi
echo ok
