# A bus trace that cannot be written never stops or endangers a test: under
# a file-size limit the trace stops on its last whole line (here already in
# the hardware test at start-up), the station says once on the message row
# why, and goes on: the capacitance run after it goes to its end, with its
# result file and its verdict.
source "$(dirname "$0")/lib.sh"

tt_start "ulimit -f 8; sh -c 'echo \$\$ >station-pid; exec \"\$0\" --sim --speed=10 --trace trace.log' '$PPTEST' 2>stderr; echo \$? >exit-status"
tt_wait_first_key
tt_expect_eq "the notice" ">> Bus trace stopped : File too large !" "$(tt_row 24 1 39)"
tt_choose_type_b
tt_test_dialogue F2 1
tt_plug_in
tt_wait_for 25 "Key Code : Hex 0x3C00"
tt_expect_eq "said once: the verdict line instead" "PASS : Cx-Test of board 0000, socket 1" "$(tt_row 24 1 55 | sed 's/ *$//')"
tt_expect_eq "line 16 measured" " 16    Agnd" "$(tt_row 21 1 11)"
tt_expect_eq "progress flags" "0000  1 . . . . . . . .  . . . . . . . . .  . . . . . . . . ." \
  "$(cat "$TT_DIR/ZK4B0000.FLG")"
size=$(stat -c %s "$TT_DIR/trace.log")
((size <= 8192)) || tt_fail "the trace grew past the limit: $size bytes"
[[ $(tail -c 1 "$TT_DIR/trace.log" | od -An -c | tr -d ' ') == '\n' ]] || tt_fail "the trace ends inside a line"
tt_keys Escape
tt_expect_eq "exit status" 0 "$(tt_wait_exit)"
echo "ok"
