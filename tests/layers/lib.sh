# What the checks' own tests share: run a check on a small tree and judge
# the outcome.
#
# expect_check CHECK TREE EXPECTED(pass|fail) WHERE WHAT: run CHECK on
# TREE/src; it must pass, or fail with a report that names WHERE
# (FILE:LINE). WHAT says which case it was. Counts a failed case in
# failures.
failures=0
expect_check() {
  local check=$1 tree=$2 expected=$3 where=$4 what=$5 got=pass
  "$check" "$tree/src" 2>"$tree/out" || got=fail
  if [[ $got != "$expected" ]]; then
    echo "FAIL: $what: expected $expected, got $got" >&2
    cat "$tree/out" >&2
    failures=$((failures + 1))
  elif [[ $got == fail ]] && ! grep -q "^$where:" "$tree/out"; then
    echo "FAIL: $what: the report does not name $where" >&2
    cat "$tree/out" >&2
    failures=$((failures + 1))
  fi
}

# The end of a test: ok, or how many cases failed.
end_of_cases() {
  if ((failures > 0)); then
    echo "$failures case(s) failed" >&2
    exit 1
  fi
  echo ok
}
