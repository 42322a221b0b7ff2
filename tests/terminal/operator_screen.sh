# What the operator sees at the end of every test, in a real terminal at
# 80x25, in colour (tmux-256color) and with 8 colours (screen, bright shown
# bold): the verdict line on row 24 after a pass, a fail and an equipment
# fault of F2, F3 and F4 (bright white on green, red, yellow), a failed
# row's deviation in red, "HIGH VOLTAGE ON" at row 3 in bright white on red
# while the 500 V are on and gone once they are off; an Enter typed in the
# pause before the plug check that counts; a key stop in F2 and in F4 whose
# block holds no line for what the key did.
source "$(dirname "$0")/lib.sh"

# The boards: a good one, one that fails every test, one whose cards fail.
board_scenario() {
  case $1 in
    good) ;;
    fail)
      cat >"$TT_DIR/board.toml" <<'EOF'
name = "fails every test"
[line.4]
capacitance_nf = 47.0
[line.7]
resistance_ohm = 0.75
[hv_test]
leakage_ground_na = 150.0
EOF
      ;;
    fault)
      cat >"$TT_DIR/board.toml" <<'EOF'
name = "the cards fail"
[delta_t]
present = false
[hv_test]
offset_v = 0.02
[rx_test]
converter = false
EOF
      ;;
  esac
}

# The styles, as tt_style gives them, in colour and with 8 colours.
declare -A colour=([pass]="97 42 0" [fail]="97 41 0" [none]="97 43 0" [alarm]="97 41 0" [value]="91 40 0")
declare -A eight=([pass]="37 42 1" [fail]="37 41 1" [none]="37 43 1" [alarm]="37 41 1" [value]="31 40 1")

# Every message the station asks a key for is acknowledged until the menu's
# key-code line of KEY (a hex code) shows.
until_menu() {
  tt_row_has 25 "Key Code : Hex $1" && return 0
  tt_row_has 25 "Press any key" && tt_keys Enter
  return 1
}

# F3 up to the menu, and the high voltage as the screen and the rig say it
# meanwhile: row 3 says "HIGH VOLTAGE ON" in alarm_style whenever the rig's
# card is on (hv_seen: it was).
hv_seen=0
alarm_style=""
f3_to_menu() {
  # The line is up from before the switch-on until after the switch-off: a
  # screen taken with the card on before and after it must show it.
  local on_before on_after screen
  on_before=$(tt_rig_state "$TT_RIG_STATE" hv_on)
  screen=$(tt_capture_styled)
  on_after=$(tt_rig_state "$TT_RIG_STATE" hv_on)
  if [[ $on_before == 1 && $on_after == 1 ]]; then
    local row3
    row3=$(tt_row_of "$screen" 3)
    tt_expect_eq "row 3 while the high voltage is on" "    HIGH VOLTAGE ON     " "${row3:56:24}"
    tt_expect_eq "the colours of HIGH VOLTAGE ON" "$alarm_style" "$(tt_style 3 61 "$screen")"
    hv_seen=1
  fi
  until_menu 0x3D00
}

# verdicts BOARD TERM: F2, F3 and F4 of board 0042 on connector 1, each up
# to its verdict line.
verdicts() {
  local board=$1 term=$2 i
  local -n styles=$([[ $term == screen ]] && echo eight || echo colour)
  local -A expected
  case $board in
    good)
      expected=([F2]="PASS : Cx-Test of board 0042, socket 1|pass" [F3]="PASS : HV-Test of board 0042, socket 1|pass"
        [F4]="PASS : Rx-Test of board 0042, socket 1|pass") ;;
    fail)
      expected=([F2]="FAIL : WARNING : Line  4 : Cx out of tollerance !|fail"
        [F3]="FAIL : WARNING : High leakage, >  100 nA !|fail"
        [F4]="FAIL : Warning :  Line   7 out of tollerance !|fail") ;;
    fault)
      expected=([F2]="NO VERDICT : ERROR : Delta-T card not found at address 0x04-0x07 !|none"
        [F3]="NO VERDICT : ERROR : HV-Test card not running !|none"
        [F4]="NO VERDICT : ERROR : ADC reading problems !   hwerr = 0x20|none") ;;
  esac
  board_scenario "$board"
  : >"$TT_DIR/ZK4B0001.TST"
  if [[ $board == good ]]; then
    tt_start_station "TERM=$term" --speed=10
  else
    tt_start_station "TERM=$term" --speed=10 -- --scenario "$TT_DIR/board.toml"
  fi
  tt_wait_until "$board: the start-up never reached the menu" until_menu 0x3B00
  tt_choose_type_b
  local key hex text kind
  local -A hexes=([F2]=0x3C00 [F3]=0x3D00 [F4]=0x3E00)
  for key in F2 F3 F4; do
    hex=${hexes[$key]}
    IFS='|' read -r text kind <<<"${expected[$key]}"
    tt_test_dialogue "$key" 1 0042
    tt_plug_in
    hv_seen=0
    alarm_style=${styles[alarm]}
    if [[ $key == F3 ]]; then
      TT_TIMEOUT=30 tt_wait_until "$board: F3 never came back to the menu" f3_to_menu
    else
      tt_wait_until "$board: $key never came back to the menu" until_menu "$hex"
    fi
    tt_expect_eq "$board $term $key: the verdict line" "$text" "$(tt_row 24 | sed 's/ *$//')"
    for i in 1 40 80; do
      tt_expect_eq "$board $term $key: the verdict line's colours, column $i" "${styles[$kind]}" "$(tt_style 24 $i)"
    done
    if [[ $key == F3 ]]; then
      # Off at the end, and the line gone with it.
      tt_expect_eq "$board $term: the high voltage after F3" 0 "$(tt_rig_state "$TT_RIG_STATE" hv_on)"
      tt_expect_eq "$board $term: row 3 after F3" "$(printf '%24s' '')" "$(tt_row 3 57 24)"
      [[ $board == fault ]] || ((hv_seen)) || tt_fail "$board $term: HIGH VOLTAGE ON never seen with the high voltage on"
    fi
  done
  if [[ $board == fail ]]; then
    # The failed rows' deviations stand out; the good rows' do not.
    tt_keys F2
    tt_wait_for 11 "Enter the PCB serial number (last 4 digits) : "
    tt_keys Enter
    tt_wait_for 13 "Enter the connector number"
    tt_keys 1
    tt_plug_in
    tt_wait_for 25 "Key Code : Hex 0x3C00"
    tt_expect_eq "$term: line 4's deviation" "${styles[value]}" "$(tt_style 9 51)"
    tt_expect_eq "$term: line 5's deviation" "$(tt_style 9 20)" "$(tt_style 10 51)"
  fi
  tt_keys Escape
  tt_expect_eq "$board $term: exit status" 0 "$(tt_wait_exit)"
}

# The rows of a block after its title (the date line, the headings, the
# rows), CR dropped.
block_of() { tr -d '\r' <"$1" | awk -v title="$2" 'index($0, title) == 1 { n = 0; found = 1; next } found { print }'; }

# The line of the last row filed in FILE's block TITLE (0: none yet), and
# whether it is LINE or later.
last_filed_line() {
  [[ -e $1 ]] || { echo 0; return; }
  block_of "$1" "$2" | awk '/^ *[0-9]+ +[A-Za-z]/ { line = $1 } END { print line + 0 }'
}
filed_up_to() { (($(last_filed_line "$1" "$2") >= $3)); }

# Whether process PID is stopped (SIGSTOP).
stopped() { [[ $(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) == T ]]; }

# key_mid_run FILE TITLE FIRST LAST KEY: KEY reaches the station while its
# run still has lines to measure, however loaded the machine: once the row
# of line FIRST is filed, the station is stopped (SIGSTOP); its record then
# says exactly how far it got. With the row of a line two or more before
# LAST (the run's last line) filed last, the station checks for a key at
# least once more: the key is sent while it stands, and it goes on.
key_mid_run() {
  local file=$1 title=$2 first=$3 last=$4 key=$5 station filed
  station=$(tt_station_pid)
  tt_wait_until "no row of line $first filed" filed_up_to "$file" "$title" "$first"
  kill -STOP "$station"
  tt_wait_until "the station did not stop" stopped "$station"
  filed=$(last_filed_line "$file" "$title")
  if ((filed > last - 2)); then
    kill -CONT "$station"
    tt_fail "the run reached line $filed of $last before it could be stopped"
  fi
  tt_keys_now "$key"
  # The terminal has the key before the station goes on.
  tt_tmux display -p -t station '' >/dev/null
  sleep 0.05
  kill -CONT "$station"
}

# key_stop KEY TITLE FIRST LAST HEX FLAG: the test of KEY at true speed, a
# key once the row of line FIRST is filed (key_mid_run; LAST the run's last
# line): the run stops at the line then measured, which gets no row, and the
# block ends with the key stop and that line; the connector fails (FLAG: the
# verdict's place in the flag line, from 1).
key_stop() {
  local key=$1 test=$2 first=$3 last_line=$4 hex=$5 flag=$6 file=$TT_DIR/ZK4B0042.TST
  rm -f "$file"
  tt_test_dialogue "$key" 2 0042
  tt_plug_in
  key_mid_run "$file" "$test : board = 0042 : socket = 2" "$first" "$last_line" Space
  tt_wait_for 25 "Key Code : Hex $hex"
  local last cut stop note lines=() line n i
  mapfile -t lines < <(block_of "$file" "$test : board = 0042 : socket = 2")
  n=${#lines[@]}
  ((n >= 4)) || tt_fail "$key: a block of ${n} lines"
  [[ ${lines[0]} =~ ^-{20}\ [0-9/]{8}\ -\ [0-9:]{8}\ -{7}$ ]] || tt_fail "$key: the date line: ${lines[0]}"
  stop=${lines[n - 2]}
  note=${lines[n - 1]}
  tt_expect_eq "$key: the key stop" " >> $test stopped by a key : connector failed !" "$stop"
  [[ $note =~ ^\ \>\>\ Line\ +([0-9]+)\ not\ measured\ :\ stopped\ by\ a\ key$ ]] || tt_fail "$key: the last line: $note"
  cut=${BASH_REMATCH[1]}
  # Every line before: a row of the next line of a B board (no line 12), in
  # order, and nothing else (no warning of a line the board does not have).
  last=0
  for ((i = 2; i < n - 2; i++)); do
    line=${lines[i]}
    [[ $line =~ ^\ *([0-9]+)\ +[A-Za-z] ]] || tt_fail "$key: not a row: $line"
    ((BASH_REMATCH[1] == last + 1 || (last == 11 && BASH_REMATCH[1] == 13))) || tt_fail "$key: row of line ${BASH_REMATCH[1]} after $last"
    last=${BASH_REMATCH[1]}
  done
  ((last > 0)) || tt_fail "$key: no line measured before the key"
  ((cut == last + 1 || (last == 11 && cut == 13))) || tt_fail "$key: line $cut not measured after line $last"
  tt_expect_eq "$key: the line's row on the screen" "$note" "$(tt_row $((cut + 5)) 1 55 | sed 's/ *$//')"
  tt_expect_eq "$key: the verdict line" "FAIL : $test stopped by a key at line $(printf '%3d' "$cut")" \
    "$(tt_row 24 | sed 's/ *$//')"
  ! grep -qE 'disconnected|tollerance' "$file" || tt_fail "$key: a warning of a line the key cut short"
  tt_expect_eq "$key: the verdict" "0" "$(cut -c "$flag" "$TT_DIR/ZK4B0042.FLG")"
}

# keys: an Enter in the pause before the plug check counts; key stops in F2
# and F4, at true speed.
keys() {
  : >"$TT_DIR/ZK4B0001.TST"
  tt_start_station
  tt_wait_first_key
  tt_choose_type_b
  # The Enter as the plug instruction shows, in the pause: the test runs
  # once the pause is over, without another key.
  tt_test_dialogue F2 1 0042
  tt_keys_now Enter
  tt_read_key_wait
  local waits=$TT_KEY_WAITS
  TT_TIMEOUT=20 tt_wait_for 25 "Key Code : Hex 0x3C00"
  tt_expect_eq "the early Enter: F2 ran" "PASS : Cx-Test of board 0042, socket 1" "$(tt_row 24 | sed 's/ *$//')"
  tt_read_key_wait
  tt_expect_eq "the early Enter: no key waited for before the menu" $((waits + 1)) "$TT_KEY_WAITS"
  # Socket 2: test 1's flag at place 9 of the line, test 3's at 47.
  key_stop F2 Cx-Test 5 16 0x3C00 9
  key_stop F4 Rx-Test 3 18 0x3E00 47
  tt_keys Escape
  tt_expect_eq "keys: exit status" 0 "$(tt_wait_exit)"
}

tt_side_by_side good:tmux-256color fail:tmux-256color fault:tmux-256color good:screen fail:screen fault:screen keys
case $TT_CASE in
  keys) keys ;;
  *) verdicts "${TT_CASE%%:*}" "${TT_CASE#*:}" ;;
esac
echo "ok"
