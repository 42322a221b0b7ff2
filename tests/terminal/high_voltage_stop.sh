# Stopping the station while the high voltage is on, in a real terminal: a
# signal during the watch (SIGTERM), during the average (Ctrl+C) and during
# the wait for the bias to fall (SIGHUP, on a rig whose bias never falls)
# each end the station with 128 + the signal, give the terminal back as the
# shell had it (its title saying the station has ended), and leave a bus
# trace whose last write of the station's is 0x00 to register 0x08, the high
# voltage off, with the guardian's own switch-off after it. The terminal is
# one row taller than the station, so the rig's status row below the screen
# shows too.
source "$(dirname "$0")/lib.sh"
scenarios=$(cd "$(dirname "$0")/../../scenarios" && pwd)

# stop_during PHASE_ROW PHASE_TEXT HOW STATUS [PPTEST_OPTION]
stop_during() {
  local row=$1 text=$2 how=$3 status=$4 option=${5:-}
  rm -f "$TT_DIR/pid" "$TT_DIR/trace.log"
  # A result file of another board, so that the start-up finds one to report.
  : >"$TT_DIR/ZK4B0001.TST"
  cat >"$TT_DIR/run.sh" <<SCRIPT
stty -g >before
sh -c 'echo \$\$ >pid; exec "$PPTEST" --sim --trace=trace.log $option'
echo "status=\$?"
stty -g >after
cmp -s before after && echo "settings restored" || echo "settings changed"
PS1='station\$ ' exec bash --norc --noprofile -i
SCRIPT
  tt_start -y 26 "bash run.sh"
  tt_wait_first_key
  tt_choose_type_b
  tt_test_dialogue F3 1
  tt_plug_in
  TT_TIMEOUT=45 tt_wait_for "$row" "$text"
  local expected_status="HIGH VOLTAGE ON"
  [[ $how == HUP ]] && expected_status="high voltage off"  # switched off already
  tt_row_has 26 "$expected_status" || tt_fail "$how: the status row does not show \"$expected_status\""

  case $how in
    ctrl-c) tt_keys_now C-c ;;
    *) kill -s "$how" "$(cat "$TT_DIR/pid")" ;;
  esac
  tt_wait_screen "status=$status"
  tt_wait_screen "station\$ "
  tt_screen_has "settings restored" || tt_fail "$how: the terminal settings were not restored"
  tt_expect_eq "$how: alternate screen" 0 "$(tt_pane '#{alternate_on}')"
  tt_expect_eq "$how: the terminal's title" "pptest ended" "$(tt_pane '#{pane_title}')"
  grep -q ' W  reg 0x08  0x8' "$TT_DIR/trace.log" || tt_fail "$how: the high voltage was never on"
  tt_expect_eq "$how: the station's last write" "W  reg 0x08  0x00" \
    "$(grep ' W  reg ' "$TT_DIR/trace.log" | grep -v 'guardian (pid' | tail -n 1 | sed 's/^.* ms  //')"
  tail -n 1 "$TT_DIR/trace.log" | grep -q 'W  reg 0x08  0x00  guardian (pid' ||
    tt_fail "$how: the trace does not end with the guardian's switch-off"
  tt_tmux kill-server
}

# The three stops side by side, each its own station.
tt_side_by_side watch average bias-wait
case $TT_CASE in
  watch) stop_during 9 "    HVBias =  +480.0 V" TERM 143 ;;
  average) stop_during 15 "    HVBias =  +480.0 V" ctrl-c 130 ;;
  bias-wait) stop_during 19 ">> HV OFF : Wait untill HVBias falls below 10V ..." HUP 129 \
    "--scenario=$scenarios/bias_stays_high.toml" ;;
esac
echo "ok"
