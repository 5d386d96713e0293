#!/usr/bin/env bash
# check.sh CTEST DIR: runs CTest on the self-check tests in DIR three times and expects it to
# pass when nothing fails, and to fail when a suite's set-up fails or a test skips.
set -u
ctest=$1
dir=$2
status=0
run() {
  SINUETTE_SELFCHECK=$1 "$ctest" --test-dir "$dir" --output-on-failure >"$dir/check-$1.log" 2>&1
}
if ! run none; then
  echo "CTest failed although no test did:"; cat "$dir/check-none.log"; status=1
fi
if run setup; then
  echo "CTest passed although a suite's SetUpTestSuite failed:"; cat "$dir/check-setup.log"
  status=1
fi
if run skip; then
  echo "CTest passed although a test skipped:"; cat "$dir/check-skip.log"; status=1
fi
[ $status -eq 0 ] && echo "CTest fails on a failed set-up and on a skipped test"
exit $status
