# Symbolic links never take a record out of the results directory: a result
# or flag file name that is a link, to a file elsewhere or to nothing, gets
# the station's file message at F2 and nothing is written through it (the
# file it points to stays as it was, a missing one is not created). The bus
# trace and the rig's state file refuse a link too, and a start that fails
# leaves no file behind. A station started as root through sudo writes every
# file as the user sudo names, and runs as that user.
source "$(dirname "$0")/lib.sh"

outside=$TT_DIR/outside
mkdir -p "$outside"

# linked_run LINK TARGET MESSAGE: an F2 run of board 0000 with LINK (of
# board 0000) pointing to TARGET in $outside ("missing" does not exist). A
# result file that cannot be opened leaves the run without a verdict, so the
# flag file's cases have a real result file.
linked_run() {
  local link=$1 target=$2 message=$3 what="$1 -> $2"
  printf 'kept\r\n' >"$outside/record.txt"
  ln -s "$outside/$target" "$TT_DIR/$link"
  # An old result file of another type, so that the start-up shows no warning.
  printf "x\r\n" >"$TT_DIR/ZK4D0000.TST"
  tt_start_station
  tt_wait_first_key
  tt_choose_type_b
  tt_test_dialogue F2 1
  tt_plug_in
  tt_wait_for 24 "$message"
  tt_keys Enter
  tt_wait_for 25 "Key Code : Hex 0x3C00"
  tt_expect_eq "$what: line 16 measured" " 16    Agnd" "$(tt_row 21 1 11)"
  [[ -L $TT_DIR/$link ]] || tt_fail "$what: the link was replaced"
  tt_expect_eq "$what: the file it points to" "kept" "$(tr -d '\r' <"$outside/record.txt")"
  [[ ! -e $outside/missing ]] || tt_fail "$what: the link's missing target was created"
  tt_keys Escape
  tt_expect_eq "$what: exit status" 0 "$(tt_wait_exit)"
}

# A failed start: status 2 with the reason, and no file touched. Each case:
# the environment, the options, the message.
failed_starts() {
  printf 'kept\n' >"$outside/record.txt"
  ln -s "$outside/record.txt" "$TT_DIR/linked.log"
  ln -s "$outside/missing" "$TT_DIR/dangling.log"
  ln -s "$outside/missing" "$TT_DIR/dangling-state"
  local cases=(
    "|--sim --trace linked.log|pptest: linked.log: cannot open the trace file: a symbolic link, which is not followed"
    "|--sim --trace dangling.log|pptest: dangling.log: cannot open the trace file: a symbolic link, which is not followed"
    "PPTEST_RIG_STATE=dangling-state|--sim --trace new.log|pptest: dangling-state: cannot keep the rig's state there: a symbolic link, which is not followed"
    "PPTEST_RIG_STATE=new-state|--sim --trace new.log --bogus|pptest: unknown option: --bogus"
    "PPTEST_RIG_STATE=new-state|--scenario missing.toml --trace new.log|pptest: missing.toml: cannot be read: No such file or directory"
  )
  local case environment options message status file
  for case in "${cases[@]}"; do
    IFS='|' read -r environment options message <<<"$case"
    status=0
    # shellcheck disable=SC2086 # the environment and the options are words
    (cd "$TT_DIR" && env $environment "$PPTEST" $options </dev/null >/dev/null 2>stderr) || status=$?
    tt_expect_eq "$case: exit status" 2 "$status"
    tt_expect_eq "$case: message" "$message" "$(head -1 "$TT_DIR/stderr")"
    for file in new.log new-state; do
      [[ ! -e $TT_DIR/$file ]] || tt_fail "$case: $file was left behind"
    done
    [[ ! -e $outside/missing ]] || tt_fail "$case: a link's missing target was created"
    tt_expect_eq "$case: the file a link points to" "kept" "$(cat "$outside/record.txt")"
  done
}

# Through sudo as root: every file belongs to the user sudo names (here
# nobody, 65534), and so does the station process, for good.
sudo_run() {
  [[ $(id -u) == 0 ]] || return 0
  chmod 0777 "$TT_DIR"
  printf "x\r\n" >"$TT_DIR/ZK4D0000.TST"
  tt_start_station SUDO_UID=65534 SUDO_GID=65534 --trace=bus.log
  tt_wait_first_key
  tt_expect_eq "the station's user and group IDs (real, effective, saved)" "65534 65534 65534 65534 65534 65534" \
    "$(awk '/^Uid:|^Gid:/ {printf "%s%s %s %s", sep, $2, $3, $4; sep=" "}' "/proc/$(tt_station_pid)/status")"
  tt_choose_type_b
  tt_test_dialogue F2 1
  tt_plug_in
  tt_wait_for 25 "Key Code : Hex 0x3C00"
  local file
  for file in ZK4B0000.TST ZK4B0000.FLG bus.log rig-state; do
    tt_expect_eq "owner of $file" "65534:65534" "$(stat -c %u:%g "$TT_DIR/$file")"
  done
  tt_keys Escape
  tt_expect_eq "sudo: exit status" 0 "$(tt_wait_exit)"
}

tt_side_by_side result-elsewhere result-dangling flag-elsewhere flag-dangling failed-starts sudo
case $TT_CASE in
  result-elsewhere) linked_run ZK4B0000.TST record.txt ">> Can't open input file !" ;;
  result-dangling) linked_run ZK4B0000.TST missing ">> Can't open input file !" ;;
  flag-elsewhere) linked_run ZK4B0000.FLG record.txt ">> Can't open output file !" ;;
  flag-dangling) linked_run ZK4B0000.FLG missing ">> Can't open output file !" ;;
  failed-starts) failed_starts ;;
  sudo) sudo_run ;;
esac
echo "ok"
