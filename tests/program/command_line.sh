# The station's command line: a speed factor only with the simulated rig and
# only a whole number in range; every refusal says why, with exit status 2,
# before anything of the station starts.
set -euo pipefail
pptest=$(realpath "${1:?usage: bash $0 /path/to/pptest}")
dir=$(mktemp -d "${TMPDIR:-/tmp}/pptest-cli.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"

fail() { echo "FAIL: $*" >&2; exit 1; }

# arguments | what standard error must say
while IFS='|' read -r arguments reason; do
  [[ -n $arguments ]] || continue
  status=0
  # shellcheck disable=SC2086 # the words of the case are the arguments
  "$pptest" $arguments </dev/null >out 2>err || status=$?
  [[ $status == 2 ]] || fail "pptest $arguments: exit status $status, not 2"
  grep -q -- "$reason" err || fail "pptest $arguments: no \"$reason\" on standard error: $(cat err)"
  [[ ! -s out ]] || fail "pptest $arguments: something on standard output: $(cat -v out)"
  [[ -z $(ls) || $(ls) == $'err\nout' ]] || fail "pptest $arguments left files: $(ls)"
done <<'CASES'
--speed 10|option --speed is for the simulated rig only
--speed=10 --trace trace.txt|option --speed is for the simulated rig only
--sim --speed 0|option --speed needs a whole number from 1 to 1000, not "0"
--sim --speed 1001|not "1001"
--sim --speed=-3|not "-3"
--sim --speed 2.5|not "2.5"
--sim --speed=|not ""
--sim --speed 99999999999999999999|not "99999999999999999999"
--sim --speed|option --speed needs a number
--sim --hv-watchdog=yes|option --hv-watchdog takes no value
CASES

# Accepted with the rig: the station goes on to look for its terminal.
for arguments in "--sim --speed 10" "--speed=1000 --sim" "--speed 1 --sim"; do
  status=0
  # shellcheck disable=SC2086
  "$pptest" $arguments </dev/null >out 2>err || status=$?
  [[ $status == 2 ]] && grep -q 'not a terminal' err || fail "pptest $arguments: $(cat err)"
done
# With the watchdog fitted to the rig its process starts before the
# terminal is looked for; a start that fails there leaves none behind.
status=0
PPTEST_RIG_STATE=rig-state "$pptest" --sim --hv-watchdog </dev/null >out 2>err || status=$?
[[ $status == 2 ]] && grep -q 'not a terminal' err || fail "pptest --sim --hv-watchdog: $(cat err)"
watchdog=$(od -An -tu4 -j60 -N4 rig-state | tr -d ' ')
((watchdog > 0)) || fail "pptest --sim --hv-watchdog: no watchdog process in the rig's state"
for ((i = 0; i < 500; i++)); do
  [[ ! -e /proc/$watchdog/stat || $(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$watchdog/stat" 2>/dev/null) == Z ]] && break
  sleep 0.01
done
((i < 500)) || fail "pptest --sim --hv-watchdog: its watchdog process outlived the failed start"
# A start that cannot take root back for its port (root refused for good,
# as a security module might) ends with the reason and leaves every file as
# it was: a trace it would have created is not there, one it would have
# appended to is unchanged.
refuse=${2:-}
if [[ $(id -u) == 0 && -x $refuse ]]; then
  chmod 0777 .
  for before in "" "# an earlier run's trace"; do
    rm -f trace.txt
    [[ -n $before ]] && { printf '%s\n' "$before" >trace.txt; chmod 0666 trace.txt; }
    status=0
    # (The leak check of a sanitizer build cannot stop the world under the
    # filter: it is left out.)
    ASAN_OPTIONS=detect_leaks=0 SUDO_UID=65534 SUDO_GID=65534 "$refuse" "$pptest" --trace trace.txt </dev/null >out 2>err || status=$?
    [[ $status == 2 ]] || fail "root refused: exit status $status, not 2: $(cat err)"
    grep -q 'cannot take root back for the parallel port' err || fail "root refused: $(cat err)"
    if [[ -z $before ]]; then
      [[ ! -e trace.txt ]] || fail "root refused: the trace it created is left: $(cat trace.txt)"
    else
      [[ $(cat trace.txt) == "$before" ]] || fail "root refused: the trace was changed: $(cat trace.txt)"
    fi
  done
fi
echo ok
