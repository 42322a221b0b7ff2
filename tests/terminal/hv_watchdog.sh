# The high-voltage watchdog (pptest --hv-watchdog) in a real terminal on the
# simulated rig, whose circuit it fits: a monostable on SELECT IN holding a
# relay after the HV-Test card closed, and the rig's own process for it
# (its pid in the rig's state file), outside the station's processes.
#
#   freeze:PHASE:MS  the station and its guardian stopped together
#                 (SIGSTOP) for MS ms at a random moment of F3's watch,
#                 average or switch-off wait: the high voltage at the
#                 connector is off within the watchdog's period of the stop
#                 (the card's own switch still on), switched off by the
#                 watchdog's process; continued, the station records no
#                 verdict, whether or not the stop was long enough for its
#                 guardian or its own timeline to notice (stopped after its
#                 own switch-off, it finds nothing changed and passes)
#   good:TYPE[:SPEED]  a good board passes F3 with the watchdog on, with
#                 the connector's high voltage on throughout (the relay never
#                 opened under the card's switch); the rig's record says how
#                 long the line went without a rise at most (F1's short check
#                 at the start-up, then F3)
#   end:HOW       the watchdog's process is in a session of its own, not in
#                 the station's process group, and ends with the station
#                 however it ends (ESC, kill -9 of the station, of the station
#                 and its guardian together)
#
# F3 runs at 10 times the speed (3.5 s): the watchdog, like the station's own
# watch, keeps true time.
#
# PPTEST_WATCHDOG_POINTS="case:... ..." chooses the cases (make bench runs
# more freezes); with PPTEST_WATCHDOG_RESULTS=FILE each freeze adds "phase
# delay_s stop_to_off_ms" to FILE (0: the high voltage was already off when
# the stop began), and each good board "rises SPEED longest_ms" for F3.
source "$(dirname "$0")/lib.sh"

# shellcheck disable=SC2086
tt_side_by_side ${PPTEST_WATCHDOG_POINTS:-freeze:watch:1000 freeze:watch:200 freeze:average:1000 freeze:average:200 \
  freeze:switch-off:1000 good:B good:F good:D end:escape end:kill-station end:kill-both}

case_name=${TT_CASE%%:*}
how=${TT_CASE#*:}
hold_ms=${how#*:}
how=${how%%:*}
clock=${PPTEST_STALL_CLOCK:-$(dirname "$PPTEST")/stall_clock}
[[ -x $clock ]] || tt_fail "no stall_clock (PPTEST_STALL_CLOCK)"
period_ms=50
speed=10

state() { tt_rig_state "$TT_RIG_STATE" "$1"; }
hv_is() { [[ $(state hv_on) == "$1" ]]; }
guardian_of() { tr ' ' '\n' <"/proc/$1/task/$1/children" 2>/dev/null | grep -v '^$' | head -n 1; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) / 1e6 }'; }
# A process that has ended (a zombie too: the watchdog is no child of ours,
# and the machine's init reaps it when it gets to it).
ended() { [[ ! -e /proc/$1/stat ]] || [[ $(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) == Z ]]; }
sleep_until_ns() {
  local now
  now=$("$clock" now)
  (($1 > now)) && sleep "$(awk -v d=$(($1 - now)) 'BEGIN { printf "%.3f", d / 1e9 }')"
  return 0
}
# The verdict of test 2 on socket 1 of board 0001 ('-': none recorded).
verdict() {
  local flags
  flags=$(cat "$TT_DIR/ZK4${1:-B}0001.FLG" 2>/dev/null || true)
  [[ ${#flags} == 61 ]] && echo "${flags:25:1}" || echo "-"
}
# F3 has ended (the menu's key-code line); a message on the way is
# acknowledged.
f3_ended() {
  tt_row_has 25 "Key Code : Hex 0x3D00" && return 0
  tt_row_has 25 "Press any key" && tt_keys Enter
  return 1
}
# Up to the switch-on; prints its moment.
to_the_switch_on() {
  tt_test_dialogue F3 1
  tt_plug_in
  tt_wait_until "$TT_CASE: the high voltage never went on at the connector" hv_is 1
  state hv_changed_ns
}
start() {
  : >"$TT_DIR/ZK4B0001.TST"
  tt_start_station "PPTEST_RIG_RECORD=$TT_DIR/rig-record" "$@" --hv-watchdog --speed=$speed
  station=$(tt_station_pid)
  tt_wait_first_key
  watchdog=$(state hv_watchdog_pid)
  ((watchdog > 0)) || tt_fail "$TT_CASE: no watchdog process in the rig's state"
  guardian=$(guardian_of "$station")
  [[ -n $guardian ]] || tt_fail "$TT_CASE: no guardian"
}

case $case_name in
  freeze)
    # The delay after the switch-on (ms of true time): 6 ticks of charging,
    # then 2.5 s of watch, 0.5 s of average, and the wait for the bias.
    case $how in
      watch) delay_ms=$((100 + RANDOM % 2300)) ;;
      average) delay_ms=$((2600 + RANDOM % 400)) ;;
      switch-off) delay_ms=$((3080 + RANDOM % 150)) ;;
      *) tt_fail "no phase $how" ;;
    esac
    what="both stopped for $hold_ms ms in the $how, $delay_ms ms after the switch-on"
    start
    tt_choose_type_b
    on_ns=$(to_the_switch_on)
    sleep_until_ns $((on_ns + delay_ms * 1000000))
    stall_ns=$("$clock" stop "$station" "$guardian")
    # Nothing but the watchdog's process changes the state now. The card's
    # switch on: the stop came before the switch-off.
    if [[ $(state hv_card_on) == 1 ]]; then
      tt_wait_until "$what: the high voltage stayed on at the connector" hv_is 0
      off_ms=$(awk -v a="$stall_ns" -v b="$(state hv_changed_ns)" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
      tt_expect_eq "$what: who switched off" "$watchdog" "$(state hv_changed_by)"
      awk -v m="$off_ms" -v p=$period_ms 'BEGIN { exit !(m <= p) }' || tt_fail "$what: the high voltage went off $off_ms ms after the stop"
      if [[ $off_ms == -* ]]; then
        # A machine so loaded that the station itself went a period without
        # a rise just before: the relay had dropped, and the station voids
        # the run for it.
        echo "$what: the relay had dropped ${off_ms#-} ms before the stop"
      else
        echo "$what: the high voltage off at the connector $off_ms ms after the stop"
        [[ -n ${PPTEST_WATCHDOG_RESULTS:-} ]] &&
          echo "$how $((delay_ms / 1000)).$(printf %03d $((delay_ms % 1000))) $off_ms" >>"$PPTEST_WATCHDOG_RESULTS"
      fi
      on_at_stop=1
    else
      [[ -n ${PPTEST_WATCHDOG_RESULTS:-} ]] &&
        echo "$how $((delay_ms / 1000)).$(printf %03d $((delay_ms % 1000))) 0" >>"$PPTEST_WATCHDOG_RESULTS"
      on_at_stop=0
    fi
    # Still off at the end of the stop: nothing else moves it.
    sleep_until_ns $((stall_ns + hold_ms * 1000000))
    tt_expect_eq "$what: the connector during the stop" 0 "$(state hv_on)"
    kill -CONT "$guardian" "$station"
    TT_TIMEOUT=40 tt_wait_until "$what: F3 never came back to the menu" f3_ended
    got=$(verdict)
    # A void run says so in one line, filed as the block's last: the
    # station's own timeline or its watchdog line, its guardian stopped or
    # tripped, whichever it saw first.
    last=$(tr -d '\r' <"$TT_DIR/ZK4B0001.TST" | grep -v '^$' | tail -n 1)
    voided() { [[ $last == ">> HV OFF : "*" : no verdict !" || $last == ">> HV OFF : The station stalled, its guardian switched off !" ]]; }
    if ((on_at_stop)); then
      tt_expect_eq "$what: the verdict" - "$got"
      voided || tt_fail "$what: the block ends with [$last]"
      echo "$what: $last"
    elif [[ $got != 1 ]]; then
      # Stopped after the switch-off, the run keeps its verdict, unless the
      # station had voided it before (a loaded machine).
      voided && [[ $got == - ]] || tt_fail "$what: the verdict of a stop after the switch-off: $got, the block ends with [$last]"
      echo "$what: the run was void before the stop: $last"
    fi
    tt_expect_eq "$what: the card after the test" 0 "$(state hv_card_on)"
    tt_keys Escape
    tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
    ;;
  good)
    [[ $hold_ms != "$how" ]] && speed=$hold_ms
    start
    case $how in
      B) tt_choose_type_b ;;
      D) tt_choose_type_d ;;
      F)
        tt_keys x
        tt_wait_for 13 "Enter the PCB/Type [ B, F or D ] : "
        tt_keys f
        tt_wait_for 15 "Please, set the B/F-switch"
        tt_keys F12
        tt_keys Enter
        tt_wait_for 25 "Key Code : Hex 0x4200"
        TT_CONNECTORS=3
        ;;
      *) tt_fail "no type $how" ;;
    esac
    to_the_switch_on >/dev/null
    # The connector keeps the high voltage for as long as the card's switch
    # is on (seen twice in a row: a look may fall between the two bytes'
    # writes).
    dips=0
    while :; do
      read -r hv_on card_on < <(od -An -tu1 -j47 -N11 "$TT_RIG_STATE" | awk '{ print $1, $11 }')
      ((card_on == 1)) || break
      if ((hv_on == 0)); then dips=$((dips + 1)); else dips=0; fi
      ((dips < 2)) || tt_fail "$TT_CASE: the relay opened under the card's switch"
      sleep 0.01
    done
    TT_TIMEOUT=40 tt_wait_until "$TT_CASE: F3 never came back to the menu" f3_ended
    tt_expect_eq "$TT_CASE: the verdict" 1 "$(verdict "$how")"
    grep -q "Low output voltage" "$TT_DIR/ZK4${how}0001.TST" && tt_fail "$TT_CASE: a weak supply seen"
    tt_keys Escape
    tt_expect_eq "$TT_CASE: exit status" 0 "$(tt_wait_exit)"
    read -r -a longest < <(awk '$2 == "select-in" { printf "%.1f ", $3 / 1000 } END { print "" }' "$TT_DIR/rig-record")
    ((${#longest[@]} == 2)) || tt_fail "$TT_CASE: the rig's record has ${#longest[@]} high-voltage sessions, not 2"
    echo "$TT_CASE (speed $speed): SELECT IN without a rise for ${longest[0]} ms at most in F1's short check, ${longest[1]} ms in F3"
    [[ -n ${PPTEST_WATCHDOG_RESULTS:-} ]] && echo "rises $speed ${longest[1]}" >>"$PPTEST_WATCHDOG_RESULTS"
    ;;
  end)
    start
    [[ $(ps -o pgid= -p "$watchdog" | tr -d ' ') != $(ps -o pgid= -p "$station" | tr -d ' ') ]] ||
      tt_fail "the watchdog is in the station's process group"
    [[ $(ps -o sid= -p "$watchdog" | tr -d ' ') != $(ps -o sid= -p "$station" | tr -d ' ') ]] ||
      tt_fail "the watchdog is in the station's session"
    tt_expect_eq "the watchdog's name" rig-watchdog "$(cat "/proc/$watchdog/comm")"
    case $how in
      escape)
        tt_choose_type_b
        tt_keys Escape
        tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
        ;;
      kill-station) kill -9 "$station" ;;
      kill-both) kill -9 "$station" "$guardian" ;;
      *) tt_fail "no end $how" ;;
    esac
    tt_wait_until "$how: the guardian outlived the station" ended "$guardian"
    tt_wait_until "$how: the watchdog's process outlived the station and its guardian" ended "$watchdog"
    ;;
  *) tt_fail "no case $case_name" ;;
esac
echo "ok"
