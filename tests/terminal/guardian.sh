# The guardian in a real terminal, on the simulated rig: SIGKILL of the
# station during F3's watch phase, with the high voltage on, leaves the
# high voltage off (switched by the guardian's process, the rig's state file
# says), the port where the end of a write cycle leaves it, the guardian's
# own line at the end of the bus trace, and a terminal that has the shell's
# settings again: typing echoes and the line editor edits. The same after
# SIGTERM in the watch phase and after a normal exit (ESC), where the
# station switches off first and the guardian after it. A station whose
# guardian cannot start (no descriptors left for its pipes) says so with the
# bell and a key wait before the start-up's hardware test, and runs on; the
# hardware test's short form and F3 say the same and leave the high voltage
# off.
source "$(dirname "$0")/lib.sh"

# The station runs from a script in the pane, which then waits (with a
# bound) for the terminal to have its settings from before and hands over
# to an interactive shell.
cat >"$TT_DIR/run.sh" <<SCRIPT
stty -g >before
sh -c 'echo \$\$ >pid; [ -z "\$LIMIT" ] || ulimit -n "\$LIMIT"; exec "$PPTEST" --sim --trace=trace.log'
# The station may have died with the terminal still raw and its cursor
# anywhere on the screen: the status goes on a line of its own, from its
# first column, whatever the modes.
printf '\r\nstatus=%s\r\n' "\$?"
for i in \$(seq 100); do stty -g | cmp -s - before && break; sleep 0.05; done
stty -g | cmp -s - before && echo "settings restored" || echo "settings changed"
PS1='station\$ ' exec bash --norc --noprofile -i
SCRIPT

state() { tt_rig_state "$TT_DIR/rig-state" "$1"; }

# Up to F3's watch phase, the high voltage on.
to_the_watch_phase() {
  tt_choose_type_b
  tt_test_dialogue F3 1
  tt_plug_in
  TT_TIMEOUT=45 tt_wait_for 9 "    HVBias =  +480.0 V"
  tt_expect_eq "the high voltage before the stop" 1 "$(state hv_on)"
}

# end_with HOW STATUS: ESC at the menu, or a signal in the watch phase.
end_with() {
  local how=$1 status=$2
  rm -f "$TT_DIR/pid" "$TT_DIR/trace.log"
  : >"$TT_DIR/ZK4B0001.TST"
  tt_start "bash run.sh"
  tt_wait_first_key
  local station
  station=$(cat "$TT_DIR/pid")
  if [[ $how == ESC ]]; then
    tt_choose_type_b
    tt_keys Escape
  else
    to_the_watch_phase
    kill -s "$how" "$station"
  fi
  tt_wait_screen "status=$status"
  tt_wait_screen "station\$ "
  tt_screen_has "settings restored" || tt_fail "$how: the terminal settings were not restored"
  # The line editor works: a word mended with the cursor keys.
  tt_keys_now "echo typd" Left e Enter
  tt_wait_until "$how: the shell does not answer" eval 'tt_screen | grep -E "^typed( |$)" >/dev/null'

  # The guardian's line ends the trace; the station's last write before it
  # switched the high voltage off (except after SIGKILL, which leaves the
  # station no last write).
  tt_wait_until "$how: no guardian's line in the trace" grep -q 'guardian (pid' "$TT_DIR/trace.log"
  local last guardian
  last=$(tail -n 1 "$TT_DIR/trace.log")
  [[ $last =~ W\ \ reg\ 0x08\ \ 0x00\ \ guardian\ \(pid\ ([0-9]+)\):\ high\ voltage\ off\ after\ the\ station\'s\ end$ ]] ||
    tt_fail "$how: the trace does not end with the guardian's switch-off: $last"
  guardian=${BASH_REMATCH[1]}
  [[ $guardian != "$station" ]] || tt_fail "$how: the guardian's line names the station"
  if [[ $how != KILL ]]; then
    tt_expect_eq "$how: the station's last write" "W  reg 0x08  0x00" \
      "$(grep ' W  reg ' "$TT_DIR/trace.log" | tail -n 2 | head -n 1 | sed 's/^.* ms  //')"
  fi

  tt_expect_eq "$how: the high voltage" 0 "$(state hv_on)"
  tt_expect_eq "$how: the HV-Test card's control latch" 0 "$(state hv_control)"
  # Where the end of a write cycle of 0x00 leaves the port.
  tt_expect_eq "$how: the port's data register" 0 "$(state data)"
  tt_expect_eq "$how: the port's control register" 0 "$(state control)"
  local switched_by=$station
  [[ $how == KILL ]] && switched_by=$guardian
  tt_expect_eq "$how: who switched the high voltage off" "$switched_by" "$(state hv_changed_by)"
  tt_tmux kill-server
}

# Each ending side by side, each its own station.
tt_side_by_side KILL TERM ESC no-guardian
case $TT_CASE in
  KILL) end_with KILL 137 ;;
  TERM) end_with TERM 143 ;;
  ESC) end_with ESC 0 ;;
esac
[[ $TT_CASE == no-guardian ]] || { echo "ok"; exit 0; }

# No guardian: with descriptors 0 to 2, the trace (3) and its own two for
# the emergency road (4 and 5), standard error's (6) and the stop signals'
# pipe (7 and 8) open, a limit of twelve leaves three, enough for the first
# of the guardian's pipes but not for the second; then the terminal's own
# for the emergency road takes one. (Two left, not one: the checks of the
# sanitizer builds need a pipe of their own now and then.)
rm -f "$TT_DIR/pid" "$TT_DIR/trace.log" "$TT_DIR/ZK4B0001.FLG"
tt_start "LIMIT=12 bash run.sh"
tt_wait_for 24 ">> WARNING : No HV guardian ! A kill -9 leaves HV on !"
tt_expect_eq "no guardian, row 25" "    Press any key ... " "$(tt_row 25 1 22)"
tt_row_has 17 ">> HV-Test card" && tt_fail "the hardware test ran before the warning was acknowledged"
tt_keys Enter
tt_wait_for 24 "WARNING : No *.TST files found !"
tt_keys Enter
# The start-up's hardware test does not switch the high voltage on for its
# short form either: the same warning, after the supplies.
tt_wait_for 17 ">> HV-Test card  +5Vdc"
tt_wait_for 24 ">> WARNING : No HV guardian ! A kill -9 leaves HV on !"
tt_row_has 21 ">> HV-Test card : HVBias" && tt_fail "the short form ran without a guardian"
tt_expect_eq "the short form without a guardian: the high voltage never went on" 0 "$(state hv_changed_ns)"
tt_keys Enter
tt_wait_for 25 "Key Code : Hex 0x3B00"
tt_choose_type_b
# F3 does not switch the high voltage on without a guardian (nor can it
# start one): the warning again, and no verdict.
switched_before=$(state hv_changed_ns)
tt_test_dialogue F3 1
tt_plug_in
tt_wait_for 24 ">> WARNING : No HV guardian ! A kill -9 leaves HV on !"
tt_expect_eq "F3 without a guardian, row 25" "    Press any key ... " "$(tt_row 25 1 22)"
tt_keys Enter
tt_wait_for 25 "Key Code : Hex 0x3D00"
tt_expect_eq "F3 without a guardian: the high voltage stayed off" "$switched_before 0" "$(state hv_changed_ns) $(state hv_on)"
[[ -e $TT_DIR/ZK4B0001.FLG ]] && tt_fail "F3 without a guardian recorded a verdict"
tt_keys Escape
tt_wait_screen "status=0"
tt_screen_has "pptest: no high-voltage guardian: no pipe from it: Too many open files" ||
  tt_fail "no word of why the guardian did not start"
echo "ok"
