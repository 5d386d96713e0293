#!/usr/bin/env bash
# Mutation check: puts each small fault of tests/mutants/faults.txt, one at a time, into a
# scratch copy of the tree (never into the work tree), builds it there, runs the whole suite,
# and prints which faults the suite lets through. Exit status 0 when the suite fails on every
# fault; 1 when a fault survives or no longer applies.
#
#   scripts/mutants.sh              every fault
#   scripts/mutants.sh PATTERN      the faults whose name contains PATTERN
#
# MUTANTS_DIR chooses the scratch directory (default: a new one under /tmp, removed at the
# end); MUTANTS_JOBS the build's and the suite's parallel jobs (default: every CPU). A fault
# takes about half a minute on a 15-CPU machine (35 faults: about 20 minutes), more on a
# small one, so this is run by hand and is not part of .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
faults=tests/mutants/faults.txt
pattern=${1:-}

scripts/install-deps.sh

if [ -n "${MUTANTS_DIR:-}" ]; then
  scratch=$MUTANTS_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d /tmp/sinuette-mutants.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
tree=$scratch/tree
build=$scratch/build
log=$scratch/log
mkdir -p "$tree" "$log"

# The tree as it stands, committed or not, without what git ignores (build directories).
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$tree"

jobs=${MUTANTS_JOBS:-$(nproc)}
# The suite's own builds (the packaging tests build the library again) keep to it as well.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
suite() {
  cmake --build "$build" --parallel "$jobs" >"$1.build" 2>&1 || return 2
  ctest --test-dir "$build" --parallel "$jobs" --timeout 300 >"$1.ctest" 2>&1 || return 1
}

echo "building the scratch copy in $scratch"
cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=ON >"$log/configure" 2>&1
if ! suite "$log/baseline"; then
  echo "the suite fails without any fault: see $log/baseline.*" >&2
  exit 1
fi

# Replaces the one occurrence of FROM by TO in FILE (both literal, "\n" a line break);
# fails when FROM does not occur exactly once.
apply() {
  FROM=$2 TO=$3 perl -0777 -i -e '
    my $text = do { local $/; <> };
    (my $from = $ENV{FROM}) =~ s/\\n/\n/g;
    (my $to = $ENV{TO}) =~ s/\\n/\n/g;
    my $count = () = $text =~ /\Q$from\E/g;
    if ($count != 1) { print $text; exit 3; }
    $text =~ s/\Q$from\E/$to/;
    print $text;' "$1"
}

# The tests a CTest log lists as failed, on one line.
failed_tests() {
  sed -n -E 's/^\s+[0-9]+ - (.*) \((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|.*)\)$/\1/p' "$1" |
    paste -sd, | sed 's/,/, /g'
}

total=0
killed=0
survivors=()
broken=()
run_fault() {
  local name=$1 file=$2 from=$3 to=$4
  [ -n "$pattern" ] && [[ $name != *"$pattern"* ]] && return 0
  total=$((total + 1))
  local target=$tree/$file slug
  slug=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-')
  cp -p "$target" "$scratch/original"
  if ! apply "$target" "$from" "$to"; then
    cp -p "$scratch/original" "$target"
    broken+=("$name (its text is not found once in $file)")
    printf '%-60s does not apply\n' "$name"
    return 0
  fi
  local status=0
  suite "$log/$slug" || status=$?
  cp "$scratch/original" "$target"
  touch "$target"  # rebuilt with the next fault
  case $status in
    0) survivors+=("$name"); printf '%-60s SURVIVES\n' "$name" ;;
    1) killed=$((killed + 1))
       printf '%-60s killed by %s\n' "$name" "$(failed_tests "$log/$slug.ctest")" ;;
    *) broken+=("$name (does not build: $log/$slug.build)"); printf '%-60s does not build\n' "$name" ;;
  esac
}

name='' file='' from='' to=''
have_to=0
while IFS= read -r line <&3 || [ -n "$line" ]; do
  case $line in
    name:*) name=${line#name:}; name=${name#"${name%%[! ]*}"} ;;
    file:*) file=${line#file:}; file=${file#"${file%%[! ]*}"} ;;
    from:*) from=${line#from:}; from=${from#"${from%%[! ]*}"} ;;
    to:*) to=${line#to:}; to=${to#"${to%%[! ]*}"}; have_to=1 ;;
  esac
  if [ $have_to -eq 1 ]; then
    run_fault "$name" "$file" "$from" "$to"
    name='' file='' from='' to=''
    have_to=0
  fi
done 3<"$faults"

# The last build is of a fault's file put back: build once more so that MUTANTS_DIR is left
# as the tree is.
cmake --build "$build" --parallel "$jobs" >/dev/null 2>&1 || true

echo
echo "$killed of $total faults killed by the suite"
for s in "${survivors[@]}"; do echo "survives: $s"; done
for b in "${broken[@]}"; do echo "not checked: $b"; done
[ ${#survivors[@]} -eq 0 ] && [ ${#broken[@]} -eq 0 ]
