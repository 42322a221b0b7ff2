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

declare -A plug=([F2]="Cx-Test" [F3]="HV-Test" [F4]="Rx-Test")
declare -A code=([F2]="0x3C00" [F3]="0x3D00" [F4]="0x3E00")

tt_start_station -- --scenario "$scenario"
tt_wait_first_key
tt_choose_type_b
for test in $tests; do
  tt_keys "$test"
  tt_wait_for 11 "Enter the PCB serial number (last 4 digits) : "
  tt_keys BSpace BSpace 4 2
  sleep 0.2
  tt_keys Enter
  tt_wait_for 13 "Enter the connector number [ 1 - 6 ] : "
  tt_keys "$socket"
  tt_wait_for 15 "Insert the ${plug[$test]} plug into :"
  sleep 1.3  # a key during the one-second pause before the Enter would be dropped with it
  tt_keys Enter
  TT_TIMEOUT=60 tt_wait_for 25 "Key Code : Hex ${code[$test]}"
done
tt_keys Escape
tt_expect_eq "$name: exit status" 0 "$(tt_wait_exit)"
[[ -f $TT_DIR/ZK4B0042.FLG ]] || fail "no ZK4B0042.FLG"
tt_expect_eq "$name: progress flags after $tests" "$expected_flags" "$(cat "$TT_DIR/ZK4B0042.FLG")"
