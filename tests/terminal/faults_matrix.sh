# The faults table on the real binary: four scenarios (the good board, two
# lines joined, high leakage, the high voltage just beyond its three limits)
# each through every test its [expect] section names (F2, F3 and F4), on a
# B board's last connector, in a real terminal at 80x25, as an operator runs
# them; the progress flag file each leaves must be the flag line the faults
# runner derives from the same section. The last one's warnings come in
# pairs with the 500 V on, each held a second on the message row: the
# guardian's dead man's switch must not take that for a stall. The four
# stations run side by side, each in its own tmux server and directory, so
# that the test lasts one high-voltage test's 35 s, not four.
source "$(dirname "$0")/lib.sh"
scenarios=$(cd "$(dirname "$0")/../../scenarios" && pwd)
socket=6
faults=$(dirname "$PPTEST")/faults
[[ -x $faults ]] || tt_fail "no faults runner beside $PPTEST"

tt_side_by_side good_board short_between_lines high_leakage hv_just_beyond_limits
scenario=$scenarios/$TT_CASE.toml
name=$TT_CASE
fail() { tt_fail "$name: $*"; }

plan=$("$faults" --plan "$scenario" B "$socket") || fail "no plan from the faults runner"
tests=$(sed -n 1p <<<"$plan")
expected_flags=$(sed -n 2p <<<"$plan")
[[ -n $tests ]] || fail "the scenario names no test for B boards"

declare -A code=([F2]="0x3C00" [F3]="0x3D00" [F4]="0x3E00")

tt_start_station -- --scenario "$scenario"
tt_wait_first_key
tt_choose_type_b
for test in $tests; do
  tt_test_dialogue "$test" "$socket" 0042
  tt_plug_in
  TT_TIMEOUT=60 tt_wait_for 25 "Key Code : Hex ${code[$test]}"
done
tt_keys Escape
tt_expect_eq "$name: exit status" 0 "$(tt_wait_exit)"
[[ -f $TT_DIR/ZK4B0042.FLG ]] || fail "no ZK4B0042.FLG"
tt_expect_eq "$name: progress flags after $tests" "$expected_flags" "$(cat "$TT_DIR/ZK4B0042.FLG")"
echo "ok"
