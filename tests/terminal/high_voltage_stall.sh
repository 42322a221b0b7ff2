# The high voltage never outlives its test, in a real terminal on the
# simulated rig, with the stall at a random moment of F3's watch, average or
# switch-off (a point is a case and a phase; the delay after the switch-on
# is drawn in the phase):
#
#   stop    the station stopped with SIGSTOP: its guardian switches the high
#           voltage off within a second (the rig's state file says when and
#           who), the trace says why; continued, the station names the gap
#           in its timeline, the test ends and records no verdict. Stopped
#           after its own switch-off, the station finds nothing changed and
#           passes.
#   trace   the reader of a --trace FIFO stopped: once the pipe is full the
#           trace's writer is held up, and within 1 s the high voltage goes
#           off (the trace says from when it could not be written); the
#           station says why and records no verdict; the reader continued,
#           every line arrives, whole and in order.
#   freeze  the results directory on an ext4 image frozen (fsfreeze, as
#           root): the first line handed over after the freeze (its moment
#           seen on the screen, as the next phase begins) sticks, and
#           within 1 s (or at the test's own switch-off, if sooner) the high
#           voltage is off; the station shows the file error and records no
#           verdict; thawed, the block is all there, in order, and says that
#           it is incomplete.
#   screen  the terminal stopped (its tmux server, SIGSTOP): the station goes
#           on without waiting for it, and the high voltage goes off on the
#           test's own schedule (or, should the terminal's buffer fill, within
#           a second of that); continued, the screen catches up.
#   key     a key right after ">> HV OFF : Wait untill HVBias falls below 10V
#           ...": the wait goes on, the measured bias stands on the message
#           row as a danger warning while it is above 10 V, and goes when
#           it has fallen; the verdict is the board's (a pass).
#   gone    the guardian shrugs off SIGUSR1 at the menu; killed there, it is
#           missed within a second (the warning on row 24); F3 starts a new
#           one, which switches off after a kill -9 of the station in the
#           watch.
#
# PPTEST_STALL_POINTS="case:phase ..." chooses the points (make bench runs
# more); with PPTEST_STALL_RESULTS=FILE each adds "case phase delay_s
# stall_to_off_ms" to FILE (negative: the high voltage was already off when
# the stall began). For trace and freeze the stall is the moment the writer
# was held up: the trace's own note, or the first line after the freeze.
source "$(dirname "$0")/lib.sh"

# shellcheck disable=SC2086
tt_side_by_side ${PPTEST_STALL_POINTS:-stop:watch stop:watch stop:watch stop:average stop:average \
  stop:switch-off stop:switch-off trace:watch trace:average freeze:watch freeze:watch freeze:average \
  freeze:switch-off screen:watch key:switch-off gone:watch}

case_name=${TT_CASE%%:*}
phase=${TT_CASE#*:}
clock=${PPTEST_STALL_CLOCK:-$(dirname "$PPTEST")/stall_clock}
[[ -x $clock ]] || tt_fail "no stall_clock (PPTEST_STALL_CLOCK)"
TT_TIMEOUT=60

# The delay after the switch-on, in ms: anywhere in the phase. The switch-on
# is followed by 6 ticks of charging, 25 s of watch and 5 s of average. A
# trace held up in the average trips a second later, before the switch-off.
case $case_name:$phase in
  trace:average) delay_ms=$((25700 + RANDOM % 3500)) ;;
  *:watch) delay_ms=$((700 + RANDOM % 23800)) ;;
  *:average) delay_ms=$((25700 + RANDOM % 4500)) ;;
  *:switch-off) delay_ms=$((30150 + RANDOM % 500)) ;;
  *) tt_fail "no phase $phase" ;;
esac
what="$case_name in the $phase, $delay_ms ms after the switch-on"

state() { tt_rig_state "$TT_RIG_STATE" "$1"; }
hv_is() { [[ $(state hv_on) == "$1" ]]; }
guardian_of() { tr ' ' '\n' <"/proc/$1/task/$1/children" 2>/dev/null | grep -v '^$' | head -n 1; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) / 1e6 }'; }

# F3 has ended (the menu's key-code line); a message on the way is
# acknowledged.
f3_ended() {
  tt_row_has 25 "Key Code : Hex 0x3D00" && return 0
  tt_row_has 25 "Press any key" && tt_keys Enter
  return 1
}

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

# Waits (bounded by LIMIT s) for the high voltage off; prints its moment.
wait_off() {
  local limit=${1:-3} i
  for ((i = 0; i < limit * 100; i++)); do
    hv_is 0 && break
    sleep 0.01
  done
  hv_is 0 || tt_fail "$what: the high voltage is still on ${limit} s after the stall"
  state hv_changed_ns
}

record() {
  [[ -n ${PPTEST_STALL_RESULTS:-} ]] &&
    echo "$case_name $phase $((delay_ms / 1000)).$(printf %03d $((delay_ms % 1000))) $1" >>"$PPTEST_STALL_RESULTS"
  echo "$what: high voltage off $1 ms after the stall"
}

# The verdict of test 2 on socket 1 ('-': none recorded).
verdict() {
  local flags
  flags=$(cat "$1/ZK4B0001.FLG" 2>/dev/null || true)
  [[ ${#flags} == 61 ]] && echo "${flags:25:1}" || echo "-"
}

# Every line of a trace is whole and the station's times never go back (the
# guardian's own lines land where its writes got in, whole).
check_trace_whole() {
  awk '
    /^#/ { next }
    / guardian \(pid [0-9]+\): / { next }
    !/^ +[0-9]+\.[0-9][0-9][0-9] ms  [RW]  reg 0x[0-9A-F][0-9A-F]  0x[0-9A-F][0-9A-F]/ { print "a cut or foreign line: " $0; bad = 1; exit }
    { t = $1 + 0; if (t < last) { print "out of order: " $0; bad = 1; exit } last = t }
    END { exit bad }' "$1" || tt_fail "$what: the trace is not whole and in order"
}

: >"$TT_DIR/ZK4B0001.TST"

case $case_name in
  stop)
    tt_start_station --trace=trace.log
    station=$(tt_station_pid)
    tt_wait_first_key
    on_ns=$(to_the_switch_on)
    guardian=$(guardian_of "$station")
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    stall_ns=$("$clock" kill 19 "$station")
    off_ms=$(ms_between "$stall_ns" "$(wait_off)")
    record "$off_ms"
    ((off_ms < 1000)) || tt_fail "$what: the high voltage went off $off_ms ms after the stall"
    tripped=0
    ((off_ms >= 0)) && tripped=1
    ((tripped)) && tt_expect_eq "$what: who switched off" "$guardian" "$(state hv_changed_by)"
    kill -CONT "$station"
    if ((tripped)); then
      # Continued, the station sees the gap in its own timeline: one line
      # that names it and its length (at least the stop), shown and filed.
      tt_wait_for 24 ">> HV OFF : No conversion for "
      gap_ms=$(tt_row 24 | sed -n 's/^>> HV OFF : No conversion for \([0-9]*\) ms : no verdict !.*/\1/p')
      [[ -n $gap_ms ]] || tt_fail "$what: the message does not name the gap: $(tt_row 24)"
      ((gap_ms >= 500)) || tt_fail "$what: a gap of $gap_ms ms"
      tt_keys Enter
    fi
    tt_wait_for 25 "Key Code : Hex 0x3D00"
    # A stalled test records no verdict; one stalled after its own switch-off
    # passes.
    expected=1
    ((tripped)) && expected=-
    tt_expect_eq "$what: the verdict" "$expected" "$(verdict "$TT_DIR")"
    if ((tripped)); then
      tt_expect_eq "$what: the block's last line" ">> HV OFF : No conversion for $gap_ms ms : no verdict !" \
        "$(tr -d '\r' <"$TT_DIR/ZK4B0001.TST" | tail -n 1)"
    fi
    if ((tripped)); then
      grep -q "guardian (pid $guardian): high voltage off: the station made no progress for 500 ms" "$TT_DIR/trace.log" ||
        tt_fail "$what: the trace does not say why the guardian switched off"
    fi
    tt_keys Escape
    tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
    ;;
  trace)
    mkfifo "$TT_DIR/trace.fifo"
    cat "$TT_DIR/trace.fifo" >"$TT_DIR/trace.out" &
    reader=$!
    tt_start_station --trace=trace.fifo
    station=$(tt_station_pid)
    tt_wait_first_key
    on_ns=$(to_the_switch_on)
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    "$clock" kill 19 "$reader" >/dev/null
    # The pipe is filled almost up (with comment lines, whole lines at a time
    # within PIPE_BUF, as the station writes its own), so that the writer is
    # held up at once rather than after the quarter of a minute the station
    # takes to fill it; a second later the 500 V go off.
    for ((i = 0; i < 1600; i++)); do printf '# filler line of the test, forty bytes.\n'; done >"$TT_DIR/filler"
    timeout 2 dd if="$TT_DIR/filler" of="$TT_DIR/trace.fifo" bs=4000 count=16 2>/dev/null || true
    wait_off 5 >/dev/null
    off_rig_ms=$(($(state hv_changed_rig_us) / 1000))
    tt_wait_for 24 ">> HV OFF : The bus trace could not be written !"
    tt_keys Enter
    tt_wait_for 25 "Key Code : Hex 0x3D00"
    tt_expect_eq "$what: the verdict" - "$(verdict "$TT_DIR")"
    tt_keys Escape
    kill -CONT "$reader"
    tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
    wait "$reader" || true
    held_ms=$(awk '/^# the trace could not be written from/ { print int($9); exit }' "$TT_DIR/trace.out")
    [[ -n $held_ms ]] || tt_fail "$what: the trace does not say when it was held up"
    off_ms=$((off_rig_ms - held_ms))
    record "$off_ms"
    ((off_ms >= 850 && off_ms < 1000)) || tt_fail "$what: the high voltage went off $off_ms ms after the trace was held up"
    check_trace_whole "$TT_DIR/trace.out"
    grep -q "guardian (pid [0-9]*): high voltage off after the station's end" "$TT_DIR/trace.out" ||
      tt_fail "$what: the trace has not come to its end"
    ;;
  freeze)
    command -v fsfreeze >/dev/null || { echo "skipped: $what (needs fsfreeze)"; exit 0; }
    # (Thawed and unmounted with the scratch directory, however the test ends.)
    tt_results_disk "$what"
    results=$TT_RESULTS_DISK
    : >"$results/ZK4B0001.TST"
    tt_start_station -C "$results"
    station=$(tt_station_pid)
    tt_wait_first_key
    on_ns=$(to_the_switch_on)
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    freeze_ns=$("$clock" run fsfreeze -f "$results")
    # The first line the test hands over after the freeze: the last set of
    # the watch, as the average begins (row 13), or the average, as the
    # switch-off begins (row 19); seen on the screen, a few ms after.
    # The average's means on the screen (rows 15 to 17) are filed right
    # after they are shown, a few ms before the switch-off: a freeze then may
    # come after them, and no line of the record is left to stick.
    record_may_be_whole=0
    if hv_is 1; then
      tt_row_has 15 "avg HVBias" && record_may_be_whole=1
      if tt_row_has 13 "Average values"; then stuck_row=19 stuck_text="HV OFF"; else stuck_row=13 stuck_text="Average values"; fi
      until tt_row_has "$stuck_row" "$stuck_text"; do sleep 0.005; done
      stuck_ns=$("$clock" now)
    else
      stuck_ns=$freeze_ns
    fi
    off_ns=$(wait_off 30)
    # Whole or not, the high voltage went off on the test's schedule.
    if ((record_may_be_whole)); then
      record "$(ms_between "$stuck_ns" "$off_ns")"
      ((off_ns < stuck_ns + 1000000000)) || tt_fail "$what: the high voltage went off late"
      sleep 2
      fsfreeze -u "$results"
      expected_verdicts="1 -"
    elif ((off_ns < freeze_ns)); then
      # Off before the freeze: the record may be whole (the station then
      # waits, with the 500 V off, to record its verdict on the frozen disk).
      off_ms=$(ms_between "$freeze_ns" "$off_ns")
      record "$off_ms"
      sleep 2
      fsfreeze -u "$results"
      expected_verdicts="1 -"
    else
      off_ms=$(ms_between "$stuck_ns" "$off_ns")
      ((off_ms < 0)) && off_ms=0  # off on the test's schedule, as the line stuck
      record "$off_ms"
      ((off_ms < 1000)) || tt_fail "$what: the high voltage went off $off_ms ms after the first line that stuck"
      tt_wait_screen ">> Can't open output file !"
      fsfreeze -u "$results"
      expected_verdicts="-"
    fi
    TT_TIMEOUT=60 tt_wait_until "$what: F3 never came back to the menu" f3_ended
    got=$(verdict "$results")
    [[ " $expected_verdicts " == *" $got "* ]] || tt_fail "$what: the verdict $got (expected one of $expected_verdicts)"
    tt_keys Escape
    tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
    lines=$(tr -d '\r' <"$results/ZK4B0001.TST")
    tt_expect_eq "$what: the block's start" "HV-Test : board = 0001 : socket = 1 " "$(sed -n 2p <<<"$lines")"
    if [[ $got == - ]]; then
      tt_expect_eq "$what: the block's end" " >> Result file error : block incomplete !" "$(tail -n 1 <<<"$lines")"
    else
      grep -q '^>> 5s average :$' <<<"$lines" || tt_fail "$what: a verdict on a block without its average"
    fi
    ;;
  screen)
    tt_start_station
    station=$(tt_station_pid)
    tt_wait_first_key
    on_ns=$(to_the_switch_on)
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    server=$(tt_tmux display -p '#{pid}')
    stall_ns=$("$clock" kill 19 "$server")
    off_ns=$(wait_off 40)
    kill -CONT "$server"
    # The test's own switch-off comes 30.33 s after the switch-on and a
    # sample set or so; a screen held up for 0.9 s would come sooner.
    off_after_on_ms=$(ms_between "$on_ns" "$off_ns")
    ((off_after_on_ms < 30700)) || tt_fail "$what: the high voltage went off only $off_after_on_ms ms after the switch-on"
    echo "$what: the high voltage off $off_after_on_ms ms after the switch-on, the terminal stopped for $(ms_between "$stall_ns" "$off_ns") ms of it"
    TT_TIMEOUT=60 tt_wait_until "$what: F3 never came back to the menu" f3_ended
    tt_keys Escape
    tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
    ;;
  key)
    tt_start_station
    tt_wait_first_key
    to_the_switch_on >/dev/null
    TT_TIMEOUT=40 tt_wait_for 19 ">> HV OFF : Wait untill HVBias falls below 10V ..."
    tt_keys_now k
    tt_wait_for 24 ">> DANGER : Plug still charged : HVBias = "
    # While it stands, the bias it shows is above 10 V; then it goes.
    warnings=0
    until ! tt_row_has 24 ">> DANGER"; do
      bias=$(tt_row 24 | sed -n 's/.*HVBias = *\([-+0-9.]*\) V !.*/\1/p')
      [[ -n $bias ]] && { awk -v b="$bias" 'BEGIN { exit !(b > 10) }' || tt_fail "$what: a danger warning at $bias V"; }
      warnings=$((warnings + 1))
      sleep 0.05
    done
    ((warnings > 1)) || tt_fail "$what: the danger warning did not stand while the bias fell"
    bias=$(tt_row 21 | sed -n 's/.*HVBias = *\([-+0-9.]*\) V.*/\1/p')
    awk -v b="$bias" 'BEGIN { exit !(b <= 10) }' || tt_fail "$what: the warning went with the bias at $bias V"
    tt_wait_for 25 "Key Code : Hex 0x3D00"
    tt_expect_eq "$what: the verdict" 1 "$(verdict "$TT_DIR")"
    grep -q "EQUIPMENT FAULT" "$TT_DIR/ZK4B0001.TST" && tt_fail "$what: an equipment fault for a bias that fell"
    tt_keys Escape
    tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
    ;;
  gone)
    tt_start_station --trace=trace.log
    station=$(tt_station_pid)
    tt_wait_first_key
    guardian=$(guardian_of "$station")
    [[ -n $guardian ]] || tt_fail "no guardian"
    kill -USR1 "$guardian"
    sleep 1.2
    kill -0 "$guardian" 2>/dev/null || tt_fail "SIGUSR1 ended the guardian"
    tt_row_has 24 "No HV guardian" && tt_fail "a warning with the guardian still there"
    gone_ns=$("$clock" kill 9 "$guardian")
    tt_wait_for 24 ">> WARNING : No HV guardian ! A kill -9 leaves HV on !"
    seen_ms=$(ms_between "$gone_ns" "$("$clock" now)")
    # (A second, and the test's looks at the screen.)
    ((seen_ms < 1300)) || tt_fail "the guardian's end was seen only after $seen_ms ms"
    # F3 starts a new guardian, which outlives a kill -9 of the station.
    on_ns=$(to_the_switch_on)
    replacement=$(guardian_of "$station")
    [[ -n $replacement && $replacement != "$guardian" ]] || tt_fail "F3 started no new guardian"
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    stall_ns=$("$clock" kill 9 "$station")
    off_ms=$(ms_between "$stall_ns" "$(wait_off)")
    record "$off_ms"
    ((off_ms < 1000)) || tt_fail "$what: the high voltage went off $off_ms ms after the kill"
    tt_expect_eq "$what: who switched off" "$replacement" "$(state hv_changed_by)"
    ;;
  *) tt_fail "no case $case_name" ;;
esac
echo "ok"
