# Started without a terminal (input from a file or a pipe, as from cron or a
# service), the station refuses with a clear reason and exit status 2.
source "$(dirname "$0")/lib.sh"

cd "$TT_DIR"
for input in /dev/null pipe; do
  status=0
  if [[ $input == pipe ]]; then
    echo x | "$PPTEST" --sim >out 2>err || status=$?
  else
    "$PPTEST" --sim <"$input" >out 2>err || status=$?
  fi
  tt_expect_eq "exit status, input from $input" 2 "$status"
  grep -q '^pptest: .*not a terminal' err || tt_fail "no reason on standard error: $(cat err)"
  [[ ! -s out ]] || tt_fail "something on standard output: $(cat -v out)"
done

# A terminal type that does not exist is refused the same way.
tt_start_station TERM=no-such-terminal
tt_expect_eq "unknown terminal type" 2 "$(tt_wait_exit)"
grep -q '^pptest: .*TERM=no-such-terminal' "$TT_DIR/stderr" || tt_fail "no reason: $(cat "$TT_DIR/stderr")"
echo "ok"
