# The high voltage never outlives its test, in a real terminal on the
# simulated rig, with the stall at a random moment of F3's watch, average or
# switch-off (a point is a case, a phase and the delay after the switch-on):
#
#   stop    the station stopped with SIGSTOP: its guardian switches the high
#           voltage off within a second (the rig's state file says when and
#           who), the trace says why; continued, the station says so, the
#           test ends and records no pass. Stopped after its own switch-off,
#           the station finds nothing changed and passes.
#   gone    the guardian shrugs off SIGUSR1 at the menu; killed there, it is
#           missed within a second (the warning on row 24); F3 starts a new
#           one, which switches off after a kill -9 of the station in the
#           watch.
#
# The points run side by side, each in its own tmux server and directory.
# PPTEST_STALL_POINTS="case:phase ..." chooses them (make bench runs more);
# with PPTEST_STALL_RESULTS=FILE each adds "case phase delay_s stall_to_off_ms"
# to FILE (a negative time: the high voltage was already off).
set -euo pipefail

if [[ ${2:-} != --one ]]; then
  pptest=$(realpath "${1:?usage: bash $0 /path/to/pptest}")
  points=${PPTEST_STALL_POINTS:-"stop:watch stop:watch stop:watch stop:watch stop:average stop:average stop:average stop:switch-off stop:switch-off stop:switch-off gone:watch"}
  pids=()
  for point in $points; do
    bash "$0" "$pptest" --one "${point%%:*}" "${point#*:}" &
    pids+=($!)
    sleep 0.3
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0)) || exit 1
  echo "ok"
  exit 0
fi

source "$(dirname "$0")/lib.sh"
case_name=$3
phase=$4
clock=${PPTEST_STALL_CLOCK:-$(dirname "$PPTEST")/stall_clock}
[[ -x $clock ]] || tt_fail "no stall_clock (PPTEST_STALL_CLOCK)"
TT_TIMEOUT=60

# The delay after the switch-on, in ms: anywhere in the phase. The switch-on
# is followed by 6 ticks of charging, 25 s of watch and 5 s of average.
case $phase in
  watch) delay_ms=$((700 + RANDOM % 23800)) ;;
  average) delay_ms=$((25700 + RANDOM % 4500)) ;;
  switch-off) delay_ms=$((30150 + RANDOM % 500)) ;;
  *) tt_fail "no phase $phase" ;;
esac
what="$case_name in the $phase, $delay_ms ms after the switch-on"

state() { tt_rig_state "$TT_DIR/rig-state" "$1"; }
hv_is() { [[ $(state hv_on) == "$1" ]]; }
guardian_of() { cat "/proc/$1/task/$1/children" 2>/dev/null | tr ' ' '\n' | grep -v '^$' | head -n 1; }

# Up to the switch-on; prints its moment on the rig's clock.
to_the_switch_on() {
  tt_choose_type_b
  tt_test_dialogue F3 1
  tt_plug_in
  tt_wait_until "$what: the high voltage never went on" hv_is 1
  state hv_changed_ns
}

sleep_until_ns() {
  local now
  now=$("$clock" now)
  (($1 > now)) && sleep "$(awk -v d=$(($1 - now)) 'BEGIN { printf "%.3f", d / 1e9 }')"
  return 0
}

# Waits (bounded) for the high voltage off; prints the time from stall_ns to
# the switch-off in ms.
stall_to_off_ms() {
  local stall_ns=$1 i
  for ((i = 0; i < 300; i++)); do
    [[ $(state hv_on) == 0 ]] && break
    sleep 0.01
  done
  [[ $(state hv_on) == 0 ]] || tt_fail "$what: the high voltage is still on 3 s after the stall"
  awk -v off="$(state hv_changed_ns)" -v at="$stall_ns" 'BEGIN { printf "%d", (off - at) / 1e6 }'
}

record() {
  [[ -n ${PPTEST_STALL_RESULTS:-} ]] && echo "$case_name $phase $((delay_ms / 1000)).$(printf %03d $((delay_ms % 1000))) $1" >>"$PPTEST_STALL_RESULTS"
  echo "$what: high voltage off $1 ms after the stall"
}

: >"$TT_DIR/ZK4B0001.TST"
tt_start_station PPTEST_RIG_STATE=rig-state --trace=trace.log
station=$(tt_station_pid)
tt_wait_first_key

case $case_name in
  stop)
    on_ns=$(to_the_switch_on)
    guardian=$(guardian_of "$station")
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    stall_ns=$("$clock" kill 19 "$station")
    off_ms=$(stall_to_off_ms "$stall_ns")
    record "$off_ms"
    ((off_ms < 1000)) || tt_fail "$what: the high voltage went off $off_ms ms after the stall"
    tripped=0
    ((off_ms >= 0)) && tripped=1
    if ((tripped)); then
      tt_expect_eq "$what: who switched off" "$guardian" "$(state hv_changed_by)"
    fi
    kill -CONT "$station"
    if ((tripped)); then
      tt_wait_for 24 ">> HV OFF : The station stalled, its guardian switched off !"
      tt_keys Enter
    fi
    tt_wait_for 25 "Key Code : Hex 0x3D00"
    # A stalled test records no pass; one stalled after its own switch-off
    # passes.
    expected="1"
    ((tripped)) && expected="0"
    tt_expect_eq "$what: the verdict" "$expected" "$(cut -c26 "$TT_DIR/ZK4B0001.FLG")"
    if ((tripped)); then
      grep -q "guardian (pid $guardian): high voltage off: the station made no progress for 500 ms" "$TT_DIR/trace.log" ||
        tt_fail "$what: the trace does not say why the guardian switched off"
    fi
    tt_keys Escape
    tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
    ;;
  gone)
    guardian=$(guardian_of "$station")
    [[ -n $guardian ]] || tt_fail "no guardian"
    kill -USR1 "$guardian"
    sleep 1.2
    kill -0 "$guardian" 2>/dev/null || tt_fail "SIGUSR1 ended the guardian"
    tt_row_has 24 "No HV guardian" && tt_fail "a warning with the guardian still there"
    gone_ns=$("$clock" kill 9 "$guardian")
    tt_wait_for 24 ">> WARNING : No HV guardian ! A kill -9 leaves HV on !"
    seen_ms=$(awk -v now="$("$clock" now)" -v at="$gone_ns" 'BEGIN { printf "%d", (now - at) / 1e6 }')
    # (A second, and the looks of the test at the screen.)
    ((seen_ms < 1300)) || tt_fail "the guardian's end was seen only after $seen_ms ms"
    # F3 starts a new guardian, which outlives a kill -9 of the station.
    on_ns=$(to_the_switch_on)
    replacement=$(guardian_of "$station")
    [[ -n $replacement && $replacement != "$guardian" ]] || tt_fail "F3 started no new guardian"
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    stall_ns=$("$clock" kill 9 "$station")
    off_ms=$(stall_to_off_ms "$stall_ns")
    record "$off_ms"
    ((off_ms < 1000)) || tt_fail "$what: the high voltage went off $off_ms ms after the kill"
    tt_expect_eq "$what: who switched off" "$replacement" "$(state hv_changed_by)"
    ;;
  *) tt_fail "no case $case_name" ;;
esac
echo "ok"
