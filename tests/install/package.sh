# make package builds a .deb whose dependencies are computed from the
# program's shared libraries, with its section, description and the note
# about the group lp, and the files of make install under /usr. Runs where
# dpkg-deb and dpkg-shlibdeps exist (exit 77: skipped).
set -euo pipefail
build=$(realpath "${1:?usage: package.sh BUILD_DIR}")
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null && command -v cpack >/dev/null || {
  echo "dpkg-deb, dpkg-shlibdeps or cpack not found: skipped"
  exit 77
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null) || fail "cpack failed"
deb=$(ls "$out"/pptest_*.deb 2>/dev/null | head -n 1)
[[ -f $deb ]] || fail "no .deb was built"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libncursesw6 libieee1284-3 libtomlplusplus3 libstdc++6 libsqlite3-0; do
  [[ $depends == *"$library"* ]] || fail "Depends has no $library: $depends"
done
[[ $(dpkg-deb -f "$deb" Section) == electronics ]] || fail "wrong section"
[[ $(dpkg-deb -f "$deb" Description) == "test station for patch-panel"* ]] || fail "no description"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/pptest ./usr/bin/pptest-report ./usr/share/man/man1/pptest.1 \
         ./usr/share/man/man1/pptest-report.1 ./usr/share/doc/pptest/README.md \
         ./usr/share/doc/pptest/scenarios/good_board.toml; do
  grep -qF " $f" <<<"$contents" || fail "the package lacks $f"
done
dpkg-deb -I "$deb" postinst | grep -q "group lp\|-aG lp" || fail "the postinst says nothing of the group lp"
echo ok
