# The loader's service and timer as the package installs them: where
# systemd looks for units, the timer every minute, the settings file root's
# alone, and both units pass systemd-analyze verify (every key known, the
# program there, the man page they name there), on the installed tree with
# this machine's targets beside them. Runs where systemd-analyze exists
# (exit 77: skipped).
set -euo pipefail
build=$(realpath "${1:?usage: service.sh BUILD_DIR}")
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found (Debian package systemd): skipped"; exit 77; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
units=$stage/usr/lib/systemd/system
service=$units/pptest-report-load.service timer=$units/pptest-report-load.timer
conf=$stage/etc/pptest/report.conf
for f in "$service" "$timer" "$conf"; do [[ -f $f ]] || fail "missing ${f#"$stage"}"; done
[[ $(stat -c %a "$conf") == 600 ]] || fail "the settings file is not root's alone: mode $(stat -c %a "$conf")"
grep -qx 'OnCalendar=minutely' "$timer" || fail "the timer does not start the loader every minute"
grep -qx 'ExecStart=/usr/bin/pptest-report postgres --config %d/report.conf' "$service" || fail "ExecStart: $(grep ExecStart "$service")"
grep -qx 'LoadCredential=report.conf:/etc/pptest/report.conf' "$service" || fail "LoadCredential: $(grep LoadCredential "$service")"
grep -qE '@[A-Z_]+@' "$service" && fail "a setting left unset in the service: $(grep -E '@[A-Z_]+@' "$service")"

# systemd-analyze verify in the installed tree finds the units the two name
# (sysinit.target, timers.target, ...) there: this machine's are put beside them.
for f in /usr/lib/systemd/system/*.target /lib/systemd/system/*.target; do
  [[ -e $units/$(basename "$f") ]] || cp "$f" "$units/"
done
report=$(MANPATH=$stage/usr/share/man systemd-analyze verify --root="$stage" "$service" "$timer" 2>&1) ||
  fail "systemd-analyze verify:
$report"
[[ -z $report ]] || fail "systemd-analyze verify:
$report"

# The installed settings file is the one the loader reads.
"$stage/usr/bin/pptest-report" postgres --config "$conf" 2>"$stage/err" >/dev/null && fail "a load without a database succeeded"
grep -q '/srv/pptest/results' "$stage/err" || fail "the settings were not read: $(cat "$stage/err")"
echo ok
