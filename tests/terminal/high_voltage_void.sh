# Whatever stops, the 500 V go off and no pass is recorded: the real station
# in a terminal on the simulated rig, F3 on board 0001 socket 1 at ten times
# the speed (the watch 2.5 s; the station's guardian and its own timeline
# keep true time), a case for each way it went wrong before:
#
#   lost:HOW     the guardian killed (-9), stopped (SIGSTOP) or traced (gdb
#                -p) at a random moment of the watch: the station switches
#                the high voltage off itself at once (the rig's state file
#                says who), says why in one line ("The HV guardian is ..."),
#                shown and filed as the block's last line, records no
#                verdict, and only then starts a new guardian, which
#                switches off after a kill -9 of the station
#   both         the station and its guardian stopped together for 2 s of
#                the watch, then continued: the run is void (its message
#                names the gap or the guardian's trip), no verdict
#   held:HOW     the station alone held 1.5 to 3 s (SIGSTOP, gdb -p): its
#                guardian trips; the block holds only what was measured (no
#                reading of a channel the switch-off cut, no warning from
#                one) and ends with the one line; pptest-report's status and
#                csv agree that the run has no verdict
#   charged      a plug left charged (the bias stays at 25 V: a broken
#                discharge path): after the equipment fault and its key the
#                danger line with the bias stands on row 24 at the menu, in
#                the prompts and in F5, its bias read about once a second,
#                and F3 does not switch the high voltage on
#   fatal:WHERE  SIGSEGV in the watch while the trace's FIFO reader is
#                stopped and its pipe full, or while the terminal is stopped:
#                the handler does not wait for either, the station is gone
#                within a second, the high voltage off
#   cut          the trace's disk full (an ext4 image, as root) after the
#                guardian's trip line was appended: the trace stops on its
#                last whole line, read from the file itself, and the
#                guardian's line stays whole
#
# PPTEST_VOID_POINTS="case ..." chooses the cases (make bench runs more of
# lost, both and held); with PPTEST_VOID_RESULTS=FILE each of them adds
# "what ms" to FILE: the time from the guardian's loss to the high voltage
# off (lost), from the continue to the high voltage off and to the run's
# line on the screen (both, held).
source "$(dirname "$0")/lib.sh"

# shellcheck disable=SC2086
tt_side_by_side ${PPTEST_VOID_POINTS:-lost:kill lost:stop lost:trace both both held:stop held:gdb charged fatal:fifo \
  fatal:terminal cut}

case_name=${TT_CASE%%:*}
how=${TT_CASE#*:}
clock=${PPTEST_STALL_CLOCK:-$(dirname "$PPTEST")/stall_clock}
[[ -x $clock ]] || tt_fail "no stall_clock (PPTEST_STALL_CLOCK)"
report=$(dirname "$PPTEST")/pptest-report
TT_TIMEOUT=30

state() { tt_rig_state "$TT_RIG_STATE" "$1"; }
hv_is() { [[ $(state hv_on) == "$1" ]]; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) / 1e6 }'; }
gone() { [[ ! -e /proc/$1 ]] || [[ $(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) == Z ]]; }
# The station's guardian: its child that has not ended (an old one may
# wait to be reaped while a debugger still holds it).
guardian_of() {
  local child
  for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    gone "$child" || { echo "$child"; return 0; }
  done
}
# The verdict of test 2 on socket 1 ('-': none recorded).
verdict() {
  local flags
  flags=$(cat "$TT_DIR/ZK4B0001.FLG" 2>/dev/null || true)
  [[ ${#flags} == 61 ]] && echo "${flags:25:1}" || echo "-"
}
block_lines() { tr -d '\r' <"$TT_DIR/ZK4B0001.TST"; }
record() { [[ -z ${PPTEST_VOID_RESULTS:-} ]] || echo "$1 $2" >>"$PPTEST_VOID_RESULTS"; }
# From the moment since_ns to the run's void line on row 24, in ms (looking
# every few ms).
ms_to_the_void_line() {
  local since=$1 i
  for ((i = 0; i < 3000; i++)); do
    tt_row_has 24 ">> HV OFF : " && break
    sleep 0.002
  done
  ms_between "$since" "$("$clock" now)"
}
# Up to F3's watch, at a random moment of it (the watch lasts 2.5 s).
into_the_watch() {
  tt_choose_type_b
  tt_test_dialogue F3 1
  tt_plug_in
  tt_wait_until "$TT_CASE: the high voltage never went on" hv_is 1
  sleep "0.$((2 + RANDOM % 18))"
}
# The run has ended on a void: its one line on row 24 (acknowledged), no
# verdict, and the block's last line is that line.
expect_void() {
  local what=$1
  tt_wait_for 24 "$what"
  local said
  said=$(tt_row 24 | sed 's/ *$//')
  tt_keys Enter
  tt_wait_for 25 "Key Code : Hex 0x3D00"
  tt_expect_eq "$TT_CASE: the verdict" - "$(verdict)"
  tt_expect_eq "$TT_CASE: the block's last line" "$said" "$(block_lines | tail -n 1)"
}

: >"$TT_DIR/ZK4B0001.TST"
case $case_name in
  lost)
    tt_start_station --speed=10 --trace=trace.log
    station=$(tt_station_pid)
    tt_wait_first_key
    guardian=$(guardian_of "$station")
    into_the_watch
    case $how in
      kill) lost_ns=$("$clock" kill 9 "$guardian"); said=gone ;;
      stop) lost_ns=$("$clock" kill 19 "$guardian"); said=stopped ;;
      trace)
        lost_ns=$("$clock" now)
        gdb -p "$guardian" -batch -ex "shell sleep 3" >/dev/null 2>&1 &
        said=traced
        ;;
    esac
    tt_wait_until "$TT_CASE: the high voltage stayed on" hv_is 0
    off_ms=$(ms_between "$lost_ns" "$(state hv_changed_ns)")
    echo "$TT_CASE: the high voltage off $off_ms ms after the guardian was lost"
    record "guardian-${how}-to-off" "$off_ms"
    # At once: the station looks at its guardian every 20 ms with the high
    # voltage on (a debugger takes a while to attach).
    limit_ms=200
    [[ $how == trace ]] && limit_ms=1500
    ((off_ms < limit_ms)) || tt_fail "$TT_CASE: off only $off_ms ms after the guardian was lost"
    tt_expect_eq "$TT_CASE: who switched off" "$station" "$(state hv_changed_by)"
    expect_void ">> HV OFF : The HV guardian is $said : no verdict !"
    grep -q "the station switched the high voltage off: its guardian (pid $guardian)" "$TT_DIR/trace.log" ||
      tt_fail "$TT_CASE: the trace does not say who switched off"
    # The old guardian is ended, after the switch-off; a new one watches,
    # and switches off after the station's kill -9.
    tt_wait_until "$TT_CASE: the old guardian is still there" gone "$guardian"
    replacement=$(guardian_of "$station")
    [[ -n $replacement && $replacement != "$guardian" ]] || tt_fail "$TT_CASE: no new guardian after the run"
    kill -9 "$station"
    tt_wait_until "$TT_CASE: the new guardian left no line" grep -q "guardian (pid $replacement): high voltage off after the station's end" "$TT_DIR/trace.log"
    tt_expect_eq "$TT_CASE: the high voltage at the end" 0 "$(state hv_on)"
    ;;
  both)
    tt_start_station --speed=10
    station=$(tt_station_pid)
    tt_wait_first_key
    guardian=$(guardian_of "$station")
    into_the_watch
    "$clock" kill 19 "$station" "$guardian" >/dev/null
    sleep 2
    cont_ns=$("$clock" kill 18 "$guardian" "$station")
    line_ms=$(ms_to_the_void_line "$cont_ns")
    record "both-continued-to-off" "$(ms_between "$cont_ns" "$(state hv_changed_ns)")"
    record "both-continued-to-the-line" "$line_ms"
    expect_void ">> HV OFF : "
    ;;
  held)
    tt_start_station --speed=10
    station=$(tt_station_pid)
    tt_wait_first_key
    into_the_watch
    hold=$((1500 + RANDOM % 1500))
    case $how in
      stop)
        kill -STOP "$station"
        sleep "$(awk -v m=$hold 'BEGIN { printf "%.3f", m / 1000 }')"
        cont_ns=$("$clock" kill 18 "$station")
        ;;
      gdb)
        gdb -p "$station" -batch -ex "shell sleep $(awk -v m=$hold 'BEGIN { printf "%.3f", m / 1000 }')" >/dev/null 2>&1
        cont_ns=$("$clock" now)
        ;;
    esac
    record "held-${how}-continued-to-the-line" "$(ms_to_the_void_line "$cont_ns")"
    expect_void ">> HV OFF : "
    # Only what was measured: no reading the switch-off cut, no warning of
    # one.
    lines=$(block_lines)
    for never in "Low output voltage" "Low cross-charge" "High leakage" " -0.0" " +0.0 "; do
      grep -qF -- "$never" <<<"$lines" && tt_fail "$TT_CASE: the block holds \"$never\": $lines"
    done
    grep -q '^>> 5s average :$' <<<"$lines" && tt_fail "$TT_CASE: an average of a cut watch"
    # pptest-report agrees: no verdict for the connector anywhere.
    status=$("$report" status "$TT_DIR" 1)
    grep -qE "^  F3 HV-Test    \.  |no verdict recorded yet" <<<"$status" || tt_fail "$TT_CASE: status: $status"
    csv=$("$report" csv --test F3 "$TT_DIR")
    grep -q ",pass," <<<"$csv" && tt_fail "$TT_CASE: csv finds a pass: $csv"
    grep -q ",fail," <<<"$csv" && tt_fail "$TT_CASE: csv finds a fail: $csv"
    if (($(wc -l <<<"$csv") > 1)); then
      grep -q ",void,void," <<<"$csv" || tt_fail "$TT_CASE: csv: $csv"
    fi
    ;;
  charged)
    tt_start_station --speed=10 --trace=trace.log -- --scenario "$(realpath "$(dirname "$0")/../../scenarios/bias_stays_high.toml")"
    tt_wait_first_key
    tt_choose_type_b
    tt_test_dialogue F3 1
    tt_plug_in
    tt_wait_for 19 ">> HV OFF : Wait untill HVBias falls below 10V ..."
    tt_keys_now k
    danger=">> DANGER : Plug still charged : HVBias =   +25.0 V !"
    tt_wait_for 24 ">> EQUIPMENT FAULT : HVBias not seen below 10V : plug charged ?"
    tt_keys Enter
    tt_wait_for 25 "Key Code : Hex 0x3D00"
    tt_wait_for 24 "$danger"
    # About once a second (of the station's time, which runs ten times as
    # fast here): the bias read at the menu, and nothing else.
    before=$(wc -l <"$TT_DIR/trace.log")
    sleep 1
    reads=$(tail -n +"$((before + 1))" "$TT_DIR/trace.log" | awk '/W  reg 0x08  0x06/ { print $1 }')
    gaps=$(awk 'NR > 1 { printf "%d\n", $1 - last } { last = $1 }' <<<"$reads")
    [[ $(wc -l <<<"$gaps") -ge 3 ]] || tt_fail "charged: the bias was read $(wc -l <<<"$reads") times in 10 s at the menu"
    awk '$1 < 950 || $1 > 1200 { bad = 1 } END { exit bad }' <<<"$gaps" ||
      tt_fail "charged: the bias read at intervals of $(tr '\n' ' ' <<<"$gaps")ms"
    # F3 does not switch the high voltage on: the danger, a key, the menu.
    switched=$(state hv_changed_ns)
    tt_test_dialogue F3 1
    tt_plug_in
    tt_wait_for 24 "$danger"
    tt_wait_for 25 "Press any key ... "
    tt_keys Enter
    tt_wait_for 25 "Key Code : Hex 0x3D00"
    tt_expect_eq "charged: the high voltage stayed off" "$switched 0" "$(state hv_changed_ns) $(state hv_on)"
    tt_wait_for 24 "$danger"
    # In the prompts and in F5.
    tt_keys F8
    tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
    tt_wait_for 24 "$danger"
    tt_keys b
    tt_wait_for 25 "Key Code : Hex 0x4200"
    tt_keys F5
    tt_wait_for 24 "$danger"
    tt_keys Escape
    tt_wait_for 24 "$danger"
    ;;
  fatal)
    case $how in
      fifo)
        mkfifo "$TT_DIR/trace.fifo"
        cat "$TT_DIR/trace.fifo" >/dev/null &
        reader=$!
        tt_start_station --speed=10 --trace=trace.fifo
        ;;
      terminal) tt_start_station --speed=10 ;;
    esac
    station=$(tt_station_pid)
    tt_wait_first_key
    guardian=$(guardian_of "$station")
    into_the_watch
    case $how in
      fifo)
        kill -STOP "$reader"
        # The pipe full, whole lines at a time, as the station writes its own.
        for ((i = 0; i < 1700; i++)); do printf '# filler line of the test, forty bytes.\n'; done >"$TT_DIR/filler"
        timeout 2 dd if="$TT_DIR/filler" of="$TT_DIR/trace.fifo" bs=4000 count=17 2>/dev/null || true
        ;;
      terminal)
        server=$(tt_tmux display -p '#{pid}')
        kill -STOP "$server"
        ;;
    esac
    segv_ns=$("$clock" kill 11 "$station")
    for ((i = 0; i < 150; i++)); do
      gone "$station" && break
      sleep 0.01
    done
    ended_ms=$(ms_between "$segv_ns" "$("$clock" now)")
    [[ $how == terminal ]] && kill -CONT "$server"
    [[ $how == fifo ]] && kill -CONT "$reader"
    gone "$station" || tt_fail "$TT_CASE: the station still there $ended_ms ms after its SIGSEGV"
    echo "$TT_CASE: the station gone $ended_ms ms after its SIGSEGV"
    ((ended_ms < 1000)) || tt_fail "$TT_CASE: gone only $ended_ms ms after its SIGSEGV"
    tt_wait_until "$TT_CASE: the high voltage stayed on" hv_is 0
    tt_wait_until "$TT_CASE: the guardian stayed" gone "$guardian"
    ;;
  cut)
    tt_results_disk "$TT_CASE"
    results=$TT_RESULTS_DISK
    : >"$results/ZK4B0001.TST"
    tt_start_station -C "$results" --speed=10 --trace=trace.log
    station=$(tt_station_pid)
    tt_wait_first_key
    into_the_watch
    kill -STOP "$station"
    tt_wait_until "cut: the guardian never tripped" hv_is 0
    sleep 0.2
    kill -CONT "$station"
    tt_wait_for 24 ">> HV OFF : "
    tt_keys Enter
    tt_wait_for 25 "Key Code : Hex 0x3D00"
    grep -q "guardian (pid [0-9]*): high voltage off: the station made no progress" "$results/trace.log" ||
      tt_fail "cut: no trip line in the trace"
    # The disk full; the hardware test's accesses go on into the trace.
    dd if=/dev/zero of="$results/fill" bs=64k 2>/dev/null || true
    tt_keys F1
    tt_wait_for 25 "Key Code : Hex 0x3B00"
    tt_wait_for 24 ">> Bus trace stopped : No space left on device !"
    tt_keys Escape
    tt_expect_eq "cut: exit status" 0 "$(tt_wait_exit)"
    trace=$(cat "$results/trace.log")
    [[ ${trace: -1} == $'\n' || $(tail -c 1 "$results/trace.log" | od -An -c | tr -d ' ') == '\n' ]] ||
      tt_fail "cut: the trace ends in the middle of a line"
    awk '
      /^#/ { next }
      / guardian \(pid [0-9]+\): / { next }
      / emergency: / { next }
      !/^ +[0-9]+\.[0-9][0-9][0-9] ms  [RW]  reg 0x[0-9A-F][0-9A-F]  0x[0-9A-F][0-9A-F]/ { print "a cut line: " $0; bad = 1; exit }
      END { exit bad }' "$results/trace.log" || tt_fail "cut: the trace holds a cut line"
    grep -q "guardian (pid [0-9]*): high voltage off: the station made no progress for 500 ms$" "$results/trace.log" ||
      tt_fail "cut: the guardian's line was cut"
    ;;
  *) tt_fail "no case $TT_CASE" ;;
esac
echo "ok"
