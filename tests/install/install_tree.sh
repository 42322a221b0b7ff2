# make install puts the station where a Debian system looks for it: the
# program in bin, its man page in share/man/man1 (compressed), the README and the example
# scenarios in share/doc/pptest, all under the prefix and staged in DESTDIR.
# The man page and --help list the same options. The installed programs are
# built with control-flow protection (their property note says IBT and
# SHSTK, and every object of ours carries it) and with stack clash
# protection (every compile unit's flags in the debug symbols say so).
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
# Hardening that leaves no mark in the dynamic section or the symbols.
cache=$build/CMakeCache.txt
if grep -q '^PPTEST_HARDEN:BOOL=ON' "$cache" && grep -q '^HAS_fcf_protection:INTERNAL=1' "$cache"; then
  command -v readelf >/dev/null || fail "readelf not found (Debian package binutils)"
  for program in pptest pptest-report; do
    binary=$root/bin/$program
    notes=$(readelf -n "$binary") dynamic=$(readelf -d "$binary")
    grep -q 'x86 feature: IBT, SHSTK' <<<"$notes" || fail "$program has no IBT and SHSTK property:
$notes"
    # Where the programs claim the property themselves (the C library's
    # startup files lack it), the loader must not call _init and _fini.
    if grep -q -e '-z,ibt' "$build/CMakeFiles/$program.dir/link.txt"; then
      grep -qE '\((INIT|FINI)\)' <<<"$dynamic" && fail "$program has DT_INIT or DT_FINI, whose _init and _fini lack ENDBR64"
    fi
    id=$(sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p' <<<"$notes")
    debug=$build/debug/.build-id/${id:0:2}/${id:2}.debug
    if [[ -f $debug ]]; then
      # The flags of each compile unit built here (not the C library's or
      # the sanitizers' objects that the link takes from the system).
      producers=$(readelf --debug-dump=info --dwarf-depth=1 "$debug" 2>/dev/null | awk -v build="$build" '
        /DW_AT_producer/ { sub(/.*DW_AT_producer *: *(\([^)]*\): )?/, ""); producer = $0 }
        /DW_AT_comp_dir/ { sub(/.*DW_AT_comp_dir *: *(\([^)]*\): )?/, ""); if ($0 == build) print producer }')
      [[ -n $producers ]] || fail "no compile units of $build in the debug symbols of $program"
      for flag in -fstack-clash-protection -fcf-protection; do
        lacking=$(grep -v -e "$flag" <<<"$producers" || true)
        [[ -z $lacking ]] || fail "compile units of $program built without $flag:
$lacking"
      done
    fi
  done
  # Every object the programs are linked from carries the property itself.
  objects=$(find "$build/CMakeFiles" -name '*.o' \( -path '*/pptest.dir/*' -o -path '*/pptest-report.dir/*' \
              -o -path '*/pp_*.dir/*' \) ! -path '*/pp_test_support.dir/*')
  [[ -n $objects ]] || fail "no objects of the programs in $build"
  while read -r object; do
    readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' || fail "$object has no IBT and SHSTK property"
  done <<<"$objects"
fi
if command -v man >/dev/null; then
  man -l "$root/share/man/man1/pptest.1.gz" 2>/dev/null | grep -q "SAFETY" || fail "the man page does not render"
fi
echo ok
