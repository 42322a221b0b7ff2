# Files that are not what their names say never hang or fool the station:
# a pipe named like a board's flag file is refused with the file message at
# the end of F2 (the station does not block on it, the keys still work); a
# pipe named like the result file is refused as the result file, the run
# goes on without a file and records no verdict; a scenario "file" that is a
# directory or a device stops the start with status 2 and its name.
source "$(dirname "$0")/lib.sh"

# One F2 run of board 0000, socket 1, from the first key on.
f2_board_0_socket_1() {
  tt_wait_first_key
  tt_choose_type_b
  tt_test_dialogue F2 1
  tt_plug_in
}

# case: NAME-OF-THE-PIPE MESSAGE
for case in "ZK4B0000.FLG:>> Can't open output file !" "ZK4B0000.TST:>> Can't open input file !"; do
  pipe=${case%%:*}
  message=${case#*:}
  rm -f "$TT_DIR"/ZK4*
  mkfifo "$TT_DIR/$pipe"
  # An old result file elsewhere, so that the start-up shows no warning.
  printf "x\r\n" >"$TT_DIR/ZK4D0000.TST"
  tt_start_station --speed=10  # (F2 at true speed: capacitance_run.sh)
  f2_board_0_socket_1
  tt_wait_for 24 "$message"
  tt_keys Enter
  tt_wait_for 25 "Key Code : Hex 0x3C00"
  tt_expect_eq "$pipe: line 16 measured" " 16    Agnd" "$(tt_row 21 1 11)"
  [[ -p $TT_DIR/$pipe ]] || tt_fail "$pipe: the pipe was replaced"
  [[ ! -f $TT_DIR/ZK4B0000.FLG ]] || tt_fail "$pipe: a verdict was recorded: $(cat "$TT_DIR/ZK4B0000.FLG")"
  tt_keys Escape
  tt_expect_eq "$pipe: exit status" 0 "$(tt_wait_exit)"
  tt_tmux kill-session -t station
done

mkdir -p "$TT_DIR/folder"
for scenario in "$TT_DIR/folder" /dev/zero; do
  status=0
  (cd "$TT_DIR" && "$PPTEST" --scenario "$scenario" </dev/null >/dev/null 2>stderr) || status=$?
  tt_expect_eq "--scenario $scenario: exit status" 2 "$status"
  tt_expect_eq "--scenario $scenario: message" "pptest: $scenario: not a scenario file (not a regular file)" \
    "$(cat "$TT_DIR/stderr")"
done
echo "ok"
