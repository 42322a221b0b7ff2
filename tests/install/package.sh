# make package builds a .deb that Debian's lintian passes without an error
# or a warning: binaries stripped (their debug symbols split off by build
# id), hardened (PIE, stack protector, fortified functions, RELRO, bind
# now, control-flow protection), man pages compressed, a copyright file, a changelog, a Maintainer
# from the setting; its dependencies computed from the programs' shared
# libraries, its section, description and the note about the group lp, and
# the files of make install under /usr, the loader's service with its
# account, settings and maintainer scripts. Runs where dpkg-deb, dpkg-shlibdeps
# and lintian exist (exit 77: skipped).
set -euo pipefail
build=$(realpath "${1:?usage: package.sh BUILD_DIR}")
for tool in dpkg-deb dpkg-shlibdeps cpack lintian readelf; do
  command -v $tool >/dev/null || { echo "$tool not found (scripts/ensure-deps --test installs it): skipped"; exit 77; }
done
if grep -q '^PPTEST_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "a sanitizer build is no package (its programs need the sanitizers' libraries): skipped"
  exit 77
fi
# The package is built in a directory only its owner can enter (mode 0700,
# as mktemp makes it), and from inside it: a clone under a private home, or
# a build directory made with mktemp, is no different.
out=$(mktemp -d)
shared=""
trap 'rm -rf "$out" ${shared:+"$shared"}' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$out"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null || fail "cpack failed"
deb=$(ls "$out"/pptest_*.deb 2>/dev/null | head -n 1)
[[ -f $deb ]] || fail "no .deb was built"

# lintian, as an unprivileged account when the tests run as root (it
# refuses to check a package as root). That account may reach neither the
# build directory nor this one: it checks a copy in a directory of its own
# that it can read, and runs from there.
as=()
lint_deb=$deb
lint_dir=$out
if [[ $(id -u) -eq 0 ]]; then
  shared=$(mktemp -d /tmp/pptest-lintian.XXXXXX)
  cp "$deb" "$shared/"
  lint_deb=$shared/$(basename "$deb")
  chmod 755 "$shared"
  chmod 644 "$lint_deb"
  lint_dir=$shared
  as=(runuser -u nobody --)
  "${as[@]}" test -r "$lint_deb" || fail "the account nobody cannot read $lint_deb"
fi
report=$(cd "$lint_dir" && "${as[@]}" lintian --info --pedantic "$lint_deb" 2>&1) || fail "lintian failed to run: $report"
bad=$(grep -E '^(E|W):' <<<"$report" || true)
[[ -z $bad ]] || fail "lintian:
$bad"
hardening=$(grep -E 'hardening-|unstripped|manpage-not-compressed|no-copyright|changelog-file-missing' <<<"$report" || true)
[[ -z $hardening ]] || fail "lintian:
$hardening"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libncursesw6 libieee1284-3 libtomlplusplus3 libstdc++6 libsqlite3-0 libpq5; do
  [[ $depends == *"$library"* ]] || fail "Depends has no $library: $depends"
done
[[ $(dpkg-deb -f "$deb" Section) == electronics ]] || fail "wrong section"
[[ $(dpkg-deb -f "$deb" Description) == "test station for patch-panel"* ]] || fail "no description"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@]+@[^@]+\>$ && $maintainer != *localhost* ]] || fail "Maintainer: $maintainer"
contents=$(dpkg-deb -c "$deb")
postinst=$(dpkg-deb -I "$deb" postinst)
for f in ./usr/bin/pptest ./usr/bin/pptest-report ./usr/share/man/man1/pptest.1.gz \
         ./usr/share/man/man1/pptest-report.1.gz ./usr/share/doc/pptest/README.md \
         ./usr/share/doc/pptest/copyright ./usr/share/doc/pptest/changelog.Debian.gz \
         ./usr/share/doc/pptest/scenarios/good_board.toml ./usr/lib/systemd/system/pptest-report-load.service \
         ./usr/lib/systemd/system/pptest-report-load.timer ./etc/pptest/report.conf; do
  grep -qF " $f" <<<"$contents" || fail "the package lacks $f"
done
grep -q "group lp\|-aG lp" <<<"$postinst" || fail "the postinst says nothing of the group lp"
# The loader's service: its account made by the postinst, its settings a
# conffile that only root reads, its timer left for the administrator.
grep -q '^ *adduser --system .*pptest-report' <<<"$postinst" || fail "the postinst makes no account for the loader"
[[ $depends == *adduser* ]] || fail "Depends has no adduser: $depends"
[[ $(dpkg-deb -I "$deb" conffiles) == /etc/pptest/report.conf ]] || fail "report.conf is no conffile"
grep -qE '^-rw------- root/root .* \./etc/pptest/report\.conf$' <<<"$contents" || fail "report.conf is not root's alone"
grep -q 'deb-systemd-helper enable' <<<"$postinst" && fail "the postinst enables the timer before the settings name a database"
for script in postinst prerm postrm; do
  dpkg-deb -I "$deb" $script >"$out/$script" && sh -n "$out/$script" || fail "the $script is no shell script"
done
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/pptest/copyright)
grep -qx 'License: GPL-2+' <<<"$copyright" || fail "the copyright file does not say GPL-2+"
grep -qF '/usr/share/common-licenses/GPL-2' <<<"$copyright" || fail "the copyright file does not point to the GPL-2 text"

# The programs themselves: stripped, hardened, and their debug symbols kept.
dpkg-deb -x "$deb" "$out/root"
for program in pptest pptest-report; do
  binary="$out/root/usr/bin/$program"
  # Whole outputs first: grep -q stops reading early, which pipefail would count.
  sections=$(readelf -S "$binary") dynamic=$(readelf -d "$binary") segments=$(readelf -lW "$binary")
  header=$(readelf -hW "$binary") symbols=$(readelf --dyn-syms -W "$binary") notes=$(readelf -n "$binary")
  grep -q '\.symtab\|\.debug_info' <<<"$sections" && fail "$program is not stripped"
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program is not bound now"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$program has no RELRO"
  grep -q 'DYN (Position-Independent Executable' <<<"$header" || fail "$program is no PIE"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -q '_chk@' <<<"$symbols" || fail "$program uses no fortified functions"
  grep -q 'x86 feature: IBT, SHSTK' <<<"$notes" || fail "$program has no control-flow protection (IBT, SHSTK)"
  id=$(sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p' <<<"$notes")
  [[ -f $build/debug/.build-id/${id:0:2}/${id:2}.debug ]] || fail "no debug symbols of $program for build id $id"
done
"$out/root/usr/bin/pptest-report" --version >/dev/null || fail "the packaged pptest-report does not run"
echo ok
