# The faults table on the real binary: three scenarios (the good board, two
# lines joined, high leakage) each through every test its [expect] section
# names (F2, F3 and F4), on a B board's last connector, in a real terminal
# at 80x25, as an operator runs them; the progress flag file each leaves
# must be the flag line the faults runner derives from the same section.
# The three stations run side by side, each in its own tmux server and
# directory, so that the test lasts one high-voltage test's 35 s, not three.
set -euo pipefail
scenarios=$(cd "$(dirname "$0")/../../scenarios" && pwd)
socket=6

if [[ ${2:-} != --one ]]; then
  pptest=$(realpath "${1:?usage: bash $0 /path/to/pptest}")
  faults=$(dirname "$pptest")/faults
  [[ -x $faults ]] || { echo "FAIL: no faults runner beside $pptest" >&2; exit 1; }
  pids=()
  for name in good_board short_between_lines high_leakage; do
    bash "$0" "$pptest" --one "$scenarios/$name.toml" "$faults" &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0)) || exit 1
  echo "ok"
  exit 0
fi

# One scenario: bash faults_matrix.sh PPTEST --one SCENARIO FAULTS
source "$(dirname "$0")/lib.sh"
scenario=$3
faults=$4
name=$(basename "$scenario" .toml)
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
