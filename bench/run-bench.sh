#!/usr/bin/env bash
# Whole-program bench: builds a release chrsub, makes its inputs, and times it in one run,
# side by side with the standard tools doing the same job on the same file:
#   chrsub F 97 98   with standard output to /dev/null, to a regular file, on an 80 x 25 pty
#   floor F 97 98    the same job as a plain C program (bench/floor.c), with the same finish
#   tr a b plus two renames, dd bs=64k conv=fsync (a durable copy), dd bs=64k and cp (the
#   page-cache copy limit)
# on three inputs: 130 MiB of 60-character lines (2.2 million), 10 million empty lines and
# 50 MiB of 20,000-byte lines, all with CR LF line ends (sed -i s/a/b/g on the empty lines);
# 10 million empty lines ended by a lone CR beside the same with CR LF; and the small jobs,
# chrsub, the floor and sed -i on a one-line file and, in a shell loop, on 1,000 fresh files
# of 4 KiB. The cases of an input are timed in interleaved rounds (one run of each per
# round); a bound is the median of the per-round ratios. Prints mean ± sd, the ratio to the
# chrsub /dev/null run, peak memory, and each bound PASS/FAIL; writes bench/results.md.
#
# How a run is timed: a case that is one program run in a directory (chrsub, the floor, dd,
# cp, sed -i, and the pty cases with python as the program) by bench/timed_run.c, built
# beside the floor: its preparation first, untimed, then the seconds from fork to wait4 of
# the program itself, no shell, and its peak resident set from the same wait4 (the pty cases
# take theirs from /usr/bin/time inside the wrapper, in the checked run). The cases that are
# shell work by nature (tr plus two renames, the loop over 1,000 files) by hyperfine
# --runs 1 --shell=bash, which takes off a bash start-up measured apart (or by the script's
# own loop), and their peak memory from /usr/bin/time in the checked run. Every case has one
# more run, not timed, whose output is checked. Without a C compiler every case is timed as
# a shell command.
#
# Environment:
#   CHRSUB_BENCH_DIR      work directory for inputs and runs (default bench/work); keep it on
#                         the disk file system you mean to measure (tmpfs gives other figures)
#   CHRSUB_BENCH_RUNS     timed runs per case (default 7), CHRSUB_BENCH_WARMUP (default 1)
#   CHRSUB_BENCH_SYNC     1 (default): flush dirty pages before each timed run, so no run pays
#                         for the write-back of an earlier one; 0: don't
#   CHRSUB_BENCH_ONLY     space-separated input keys to run: big empty long lonecr small
#                         (default all)
#   CHRSUB_BENCH_SCALE    1 (default): also the runs of how the cost grows: a one-line file in
#                         a directory of 10,000 files (beside sed -i there and the same run in
#                         an empty directory), and 8 and 16 million empty lines; 0: don't
#   CHRSUB_BENCH_STRICT   1: exit 1 when a bound fails (default: only on a broken run)
#   CHRSUB_BENCH_TIMER    loop: time the shell cases with the script's own loop even where
#                         hyperfine is
#   CHRSUB_BIN            an existing chrsub to measure instead of building build-release
#   CHRSUB_FLOOR          an existing floor to measure instead of building it in build-release
#   CHRSUB_BENCH_RESULTS  where the Markdown table goes (default bench/results.md)
# Needs bash, coreutils, sed, mawk/gawk, a C compiler (for the floor and the timer), python3
# (for the pty), hyperfine (else a slower timing loop of its own) and /usr/bin/time (peak
# memory of the shell cases; installed when root).
set -euo pipefail
export LC_NUMERIC=C

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${CHRSUB_BENCH_DIR:-$here/work}
runs=${CHRSUB_BENCH_RUNS:-7}
warmup=${CHRSUB_BENCH_WARMUP:-1}
sync_runs=${CHRSUB_BENCH_SYNC:-1}
only=${CHRSUB_BENCH_ONLY:-big empty long lonecr small}
scale=${CHRSUB_BENCH_SCALE:-1}
strict=${CHRSUB_BENCH_STRICT:-0}
results_md=${CHRSUB_BENCH_RESULTS:-$here/results.md}
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8

say() { printf '%s\n' "$*" >&2; }
die() { say "run-bench: $*"; exit 2; }

# ---------------------------------------------------------------- tools
have() { command -v "$1" >/dev/null 2>&1; }
for tool in tr sed dd cp mv awk cksum df; do have "$tool" || die "missing $tool"; done

maybe_install() { # Debian package, when root and apt-get is there
  if [ "$(id -u)" = 0 ] && have apt-get; then
    say "run-bench: installing the Debian package $1"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$1" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$1" >/dev/null 2>&1; } || true
  fi
}

if [ "${CHRSUB_BENCH_TIMER:-}" != loop ] && ! have hyperfine; then
  maybe_install hyperfine
fi
if [ "${CHRSUB_BENCH_TIMER:-}" != loop ] && have hyperfine; then
  timer="hyperfine $(hyperfine --version | awk '{print $2}')"
else
  timer="own loop (date +%s.%N; includes a bash start-up per run)"
  say "run-bench: hyperfine not found (Debian: apt-get install hyperfine); timing with a loop of its own"
fi
[ -x /usr/bin/time ] || maybe_install time
if [ -x /usr/bin/time ]; then gnutime=/usr/bin/time; else
  gnutime=""; say "run-bench: /usr/bin/time not found (Debian: apt-get install time); no peak memory of the shell cases"
fi
python=""
for p in /usr/bin/python3 "$(command -v python3 || true)"; do
  # the interpreter itself, not a version-manager shim that costs a shell start per run
  [ -n "$p" ] && [ -x "$p" ] && { python=$p; break; }
done
[ -n "$python" ] || say "run-bench: python3 not found; the pty cases are left out"

# ---------------------------------------------------------------- binaries
mkdir -p "$work/inputs" "$work/logs"
build="$repo/build-release"
configure_release() { # [soft: return 1 instead of stopping]
  [ -n "${release_configured:-}" ] && return
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCHRSUB_TESTS=OFF \
        -DCHRSUB_BENCHMARKS=OFF >>"$work/logs/build.log" 2>&1 ||
    { [ "${1:-}" = soft ] && return 1; cat "$work/logs/build.log" >&2; die "cmake configure failed"; }
  release_configured=1
}
: >"$work/logs/build.log"
if [ -n "${CHRSUB_BIN:-}" ]; then
  bin=$(cd "$(dirname "$CHRSUB_BIN")" && pwd)/$(basename "$CHRSUB_BIN")
  [ -x "$bin" ] || die "CHRSUB_BIN=$CHRSUB_BIN is not an executable"
  build_note="given binary $CHRSUB_BIN"
else
  say "== building $build/chrsub (Release)"
  configure_release
  cmake --build "$build" --target chrsub -j"$jobs" >>"$work/logs/build.log" 2>&1 ||
    { tail -n 30 "$work/logs/build.log" >&2; die "build failed (log: $work/logs/build.log)"; }
  bin="$build/chrsub"
  build_note="Release build of $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')"
  [ -z "$(git -C "$repo" status --porcelain -- src CMakeLists.txt 2>/dev/null)" ] ||
    build_note+=" + uncommitted changes"
fi
# The floor: the same conversion as a plain C program, built like chrsub (its CMake target
# exists where there is a C compiler). Without it its cases and bounds are left out.
floor=""
if [ -n "${CHRSUB_FLOOR:-}" ]; then
  floor=$(cd "$(dirname "$CHRSUB_FLOOR")" && pwd)/$(basename "$CHRSUB_FLOOR")
  [ -x "$floor" ] || die "CHRSUB_FLOOR=$CHRSUB_FLOOR is not an executable"
else
  say "== building $build/floor (Release)"
  configure_release
  if cmake --build "$build" --target floor -j"$jobs" >>"$work/logs/build.log" 2>&1; then
    floor="$build/floor"
  else
    say "run-bench: bench/floor.c was not built (no C compiler?): the floor cases are left out"
  fi
fi
# The timer of the cases that are one program run; without it they are timed as shell commands.
timed_run=""
say "== building $build/timed_run (Release)"
if configure_release soft && cmake --build "$build" --target timed_run -j"$jobs" >>"$work/logs/build.log" 2>&1; then
  timed_run="$build/timed_run"
  timer="timed_run (fork to wait4, no shell) for one program run, $timer for shell work"
else
  say "run-bench: bench/timed_run.c was not built (no C compiler?): every case is timed as a shell command"
fi

# ---------------------------------------------------------------- inputs
inputs="$work/inputs"
run="$work/run"

# key: file name in the run directory, line count, bytes per line with its end, label
declare -A NAME=([big]=BIG.TXT [empty]=EMPTY.TXT [long]=LONG.TXT [lonecr]=LONECR.TXT)
declare -A LINES=([big]=2200000 [empty]=10000000 [long]=2621 [lonecr]=10000000)
declare -A WIDTH=([big]=62 [empty]=2 [long]=20002 [lonecr]=1)
declare -A LABEL=([big]="130 MiB, 2.2M lines of 60 chars" [empty]="10M empty lines"
                  [long]="50 MiB, 2621 lines of 20,000 bytes" [lonecr]="10M empty lines, lone CR ends")
declare -A SHORT=([big]="130 MiB" [empty]="10M empty lines" [long]="50 MiB long lines"
                  [lonecr]="10M lone-CR lines")
# The large inputs asked for, and whether the small jobs are; the lone-CR lines are timed
# beside the same text with CR LF.
large=""; small=0
for key in $only; do
  case $key in
    small) small=1 ;;
    lonecr) large+=" lonecr"; [[ " $only " == *" empty "* ]] || need_empty=1 ;;
    *) large+=" $key" ;;
  esac
done
make_keys="$large${need_empty:+ empty}"

# A fixed text with many a's, cut at a different offset on each line, so that lines differ.
pattern='a black cat and a gray bat sat at a table, as a naval band played a java samba; '

make_input() { # key
  local key=$1 file="$inputs/$1.txt" want=$(( LINES[$1] * WIDTH[$1] ))
  if [ -f "$file" ] && [ "$(stat -c %s "$file")" = "$want" ] && [ -f "$inputs/$key.sums" ]; then
    return
  fi
  say "   making $file ($want bytes)"
  case $key in
    big)   awk -v p="$pattern" -v n="${LINES[big]}" 'BEGIN {
             q = p p; m = length(p)
             for (i = 0; i < n; i++) printf "%s\r\n", substr(q, i % m + 1, 60) }' ;;
    empty) { yes $'\r' || true; } | head -n "${LINES[empty]}" ;;
    lonecr) head -c "${LINES[lonecr]}" /dev/zero | tr '\0' '\r' ;;
    long)  awk -v p="$pattern" -v n="${LINES[long]}" 'BEGIN {
             q = p; while (length(q) < 20000 + length(p)) q = q p; m = length(p)
             for (i = 0; i < n; i++) printf "%s\r\n", substr(q, i % m + 1, 20000) }' ;;
  esac >"$file.part"
  [ "$(stat -c %s "$file.part")" = "$want" ] || die "generated $file has the wrong size"
  # the sums that the runs are checked against: the file as it is and with every a made a b
  # (a lone CR is written as CR LF)
  { cksum <"$file.part" | awk '{print $1, $2}'
    if [ "$key" = lonecr ]; then { yes $'\r' || true; } | head -n "${LINES[lonecr]}"
    else LC_ALL=C tr a b <"$file.part"; fi | cksum | awk '{print $1, $2}'; } >"$inputs/$key.sums"
  mv "$file.part" "$file"
}

need_kib=0 max_run_kib=0
for key in $make_keys; do
  [ -n "${NAME[$key]:-}" ] || die "unknown input key $key (big, empty, long, lonecr, small)"
  f="$inputs/$key.txt"; size=$(( LINES[$key] * WIDTH[$key] ))
  [ -f "$f" ] || need_kib=$(( need_kib + size / 1024 ))
  # a run holds the file, its backup or a copy, and a stdout text of about 9 bytes a line
  run_kib=$(( (2 * size + 10 * LINES[$key]) / 1024 ))
  [ "$run_kib" -gt "$max_run_kib" ] && max_run_kib=$run_kib
done
need_kib=$(( need_kib + max_run_kib + 102400 ))
free_kib=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
[ "$free_kib" -ge "$need_kib" ] ||
  die "$work has $((free_kib / 1024)) MiB free, needs about $((need_kib / 1024)) MiB (set CHRSUB_BENCH_DIR)"
fs_type=$(findmnt -no FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")

say "== inputs in $inputs ($fs_type)"
for key in $make_keys; do make_input "$key"; done

# The small jobs: a one-line file, and 1,000 files of 4 KiB (66 lines of 60 characters).
if [ "$small" = 1 ]; then
  mkdir -p "$inputs/one"; printf 'a black cat\r\n' >"$inputs/one/F.TXT"
  { cksum <"$inputs/one/F.TXT" | awk '{print $1, $2}'
    LC_ALL=C tr a b <"$inputs/one/F.TXT" | cksum | awk '{print $1, $2}'; } >"$inputs/one.sums"
  files="$inputs/files"
  if [ "$(find "$files" -maxdepth 1 -name 'n*.txt' 2>/dev/null | wc -l)" != 1000 ]; then
    say "   making $files (1,000 files of 4 KiB)"
    rm -rf "$files"; mkdir -p "$files"
    awk -v p="$pattern" -v d="$files" 'BEGIN { q = p p; m = length(p)
      for (f = 0; f < 1000; f++) { name = sprintf("%s/n%04d.txt", d, f)
        for (i = 0; i < 66; i++) printf "%s\r\n", substr(q, (f * 7 + i) % m + 1, 60) >name
        close(name) } }'
  fi
  { cat "$files"/n*.txt | cksum | awk '{print $1, $2}'
    cat "$files"/n*.txt | LC_ALL=C tr a b | cksum | awk '{print $1, $2}'; } >"$inputs/files.sums"
fi

# ---------------------------------------------------------------- smoke test
rm -rf "$run"; mkdir -p "$run"
printf 'banana\r\nA\r\n' >"$run/SMOKE.TXT"
programs=("$bin"); [ -n "$floor" ] && programs+=("$floor")
for program in "${programs[@]}"; do
  rm -f "$run/SMOKE.OLD"
  printf 'banana\r\nA\r\n' >"$run/SMOKE.TXT"
  if ! (cd "$run" && "$program" SMOKE.TXT 97 98 >"$run/smoke.out" 2>&1) ||
     [ "$(cat "$run/SMOKE.TXT")" != "$(printf 'bbnbnb\r\nA\r\n')" ] || [ ! -f "$run/SMOKE.OLD" ]; then
    say "run-bench: $program does not convert a file:"; head -c 2000 "$run/smoke.out" >&2 || true
    exit 2
  fi
done
# The timer: a conversion through it, its line, and a failed program's status passed on.
if [ -n "$timed_run" ]; then
  rm -f "$run/SMOKE.OLD"
  printf 'banana\r\nA\r\n' >"$run/SMOKE.TXT"
  if ! line=$("$timed_run" -C "$run" -o smoke.out -- "$bin" SMOKE.TXT 97 98) ||
     ! [[ $line =~ ^[0-9]+\.[0-9]+\ [0-9]+$ ]] ||
     [ "$(cat "$run/SMOKE.TXT")" != "$(printf 'bbnbnb\r\nA\r\n')" ] || [ ! -s "$run/smoke.out" ] ||
     "$timed_run" false >/dev/null; then
    say "run-bench: $timed_run does not time a run (it printed: ${line:-nothing})"
    exit 2
  fi
fi

# ---------------------------------------------------------------- timing
declare -A MEAN SD MIN RSS CASES_OF
broken=0
q() { printf '%q' "$1"; }
qrun=$(q "$run"); qbin=$(q "$bin"); qfloor=$(q "$floor")

# One run of a case by the timer; prints its line, seconds and peak KiB.
timed() { # id prepare
  eval "${RUN_ENV[$1]}\"\$timed_run\" -p \"\$2\" ${RUN_ARGS[$1]//@TIME@/}"
}

# One timed run of a case, added to its list of times ($work/logs/ID.times, seconds) and,
# by the timer, of peak memory (ID.kib, KiB); `warm` untimed runs first.
time_once() { # id prepare command warm
  local id=$1 prepare=$2 cmd=$3 warm=$4 times="$work/logs/$1.times"
  if [ -n "${RUN_ARGS[$id]:-}" ]; then
    local i line
    for ((i = 0; i <= warm; i++)); do
      if ! line=$(timed "$id" "$prepare" 2>>"$work/logs/$id.log"); then
        say "   $id FAILED (log: $work/logs/$id.log)"; tail -n 5 "$work/logs/$id.log" >&2
        return 1
      fi
    done
    printf '%s\n' "${line% *}" >>"$times"; printf '%s\n' "${line#* }" >>"$work/logs/$id.kib"
  elif [[ $timer == *hyperfine* ]]; then
    local csv="$work/logs/$id.csv"
    if ! hyperfine --shell=bash --style=basic --runs 1 --warmup "$warm" \
           --prepare "$prepare" --export-csv "$csv" -n "$id" "$cmd" >"$work/logs/$id.log" 2>&1; then
      say "   $id FAILED (log: $work/logs/$id.log)"; tail -n 5 "$work/logs/$id.log" >&2
      return 1
    fi
    awk -F, 'NR == 2 {print $2}' "$csv" >>"$times"
  else
    local i t0 t1
    for ((i = 0; i <= warm; i++)); do
      bash -c "$prepare" >/dev/null 2>&1 || return 1
      t0=$(date +%s.%N)
      bash -c "$cmd" >/dev/null 2>&1 || { say "   $id FAILED"; return 1; }
      t1=$(date +%s.%N)
    done
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.6f\n", b - a}' >>"$times"
  fi
}

stats() { # id  -> MEAN[id] SD[id] MIN[id] (seconds)
  read -r "MEAN[$1]" "SD[$1]" "MIN[$1]" < <(awk '{s += $1; ss += $1 * $1; n++
    if (n == 1 || $1 < lo) lo = $1} END {
    m = s / n; v = n > 1 ? (ss - n * m * m) / (n - 1) : 0; if (v < 0) v = 0
    printf "%.6f %.6f %.6f\n", m, sqrt(v), lo }' "$work/logs/$1.times")
}

# One more run outside the timing, which checks what the run left: the converted file, the
# old content under the backup name (or the copy), no work file. The peak resident set is
# the largest of the timer's runs, or else from /usr/bin/time inside this run's command.
check_case() { # id key prepare command-with-@TIME@ what-to-check
  local id=$1 key=$2 prepare=$3 cmd=$4 check=$5 f="$run/${NAME[$2]:-}" rssf="$work/logs/$1.rss"
  local time_words="" got
  [ -n "$gnutime" ] && [ -z "${RSS_BY_TIMER[$id]:-}" ] && time_words="$gnutime -f %M -o $(q "$rssf")"
  rm -f "$rssf"
  bash -c "$prepare" >/dev/null 2>&1
  bash -c "${cmd//@TIME@/$time_words}" >/dev/null 2>&1 || { say "   $id: the checked run failed"; broken=1; return; }
  [ -s "$rssf" ] && RSS[$id]=$(awk 'NR == 1 {printf "%.1f", $1 / 1024}' "$rssf")
  [ -n "${RSS_BY_TIMER[$id]:-}" ] &&
    RSS[$id]=$(awk '$1 > m {m = $1} END {printf "%.1f", m / 1024}' "$work/logs/$id.kib")
  local orig="" conv=""
  [ -f "$inputs/$key.sums" ] && { read -r orig; read -r conv; } <"$inputs/$key.sums"
  sum() { cksum <"$1" | awk '{print $1, $2}'; }
  case $check in
    converted)
      got=$(sum "$f")
      [ "$got" = "$conv" ] || { say "   $id: WRONG converted file ($got, want $conv)"; broken=1; }
      [ "$(sum "$run/${NAME[$key]%%.*}.OLD")" = "$orig" ] || { say "   $id: WRONG backup"; broken=1; }
      [ ! -e "$run/temp" ] || { say "   $id: work file left behind"; broken=1; } ;;
    converted-in-place)
      got=$(sum "$f")
      [ "$got" = "$conv" ] || { say "   $id: WRONG converted file ($got, want $conv)"; broken=1; } ;;
    copied)
      [ "$(sum "$run/COPY")" = "$orig" ] || { say "   $id: WRONG copy"; broken=1; } ;;
    all-converted)  # every file of the run directory, in the order of their names
      got=$(cat "$run"/n*.txt | cksum | awk '{print $1, $2}')
      [ "$got" = "$conv" ] || { say "   $id: WRONG converted files ($got, want $conv)"; broken=1; }
      [ ! -e "$run/temp" ] || { say "   $id: work file left behind"; broken=1; } ;;
    none) ;;  # the run's exit status is checked above
  esac
}

add_case() { # key id label prepare command-with-@TIME@ check [key of the file checked]
  local key=$1 id=$2
  LABEL_OF[$id]=$3; PREP_OF[$id]=$4; CMD_OF[$id]=$5; CHECK_OF[$id]=$6; CHECKED_OF[$id]=${7:-$1}
  CASES_OF[$key]+="$id "
}

# A case that is one program run in a directory, for the timer: the words after -- are the
# program and its arguments, NAME=VALUE words before it its environment. Its command for a
# shell, `cd DIR && NAME=VALUE exec @TIME@ PROGRAM ARG... >STDOUT`, is the checked run's, and
# the timed one's where there is no timer. A program that is a wrapper puts @TIME@ in its
# arguments, before the program whose peak memory is meant.
add_run() { # key id label prepare dir stdout check checked-key [NAME=VALUE...] -- program [arg...]
  local key=$1 id=$2 label=$3 prep=$4 dir=$5 out=$6 check=$7 checked=$8 env="" args="" word
  shift 8
  while [ "$1" != -- ]; do env+="${1%%=*}=$(q "${1#*=}") "; shift; done
  shift
  # a program by its path, so that neither way of timing pays for a search of PATH
  [[ $1 == */* ]] || set -- "$(type -P "$1")" "${@:2}"
  for word; do args+=" $(q "$word")"; done
  local shell="${dir:+cd $(q "$dir") && }${env}exec"
  [[ "$args " == *" @TIME@ "* ]] || shell+=" @TIME@"
  add_case "$key" "$id" "$label" "$prep" "$shell$args >$(q "$out")" "$check" "$checked"
  if [ -n "$timed_run" ]; then
    RUN_ENV[$id]=$env; RUN_ARGS[$id]="${dir:+-C $(q "$dir") }-o $(q "$out") --$args"
    [[ "$args " == *" @TIME@ "* ]] || RSS_BY_TIMER[$id]=1
  fi
}

# The cases of one input are timed in rounds, one run of each case per round, so
# that a machine that is slower for a while (other programs, the host of a virtual
# machine) slows all of them alike instead of the one that happens to run then.
run_cases() { # key [rounds]
  local key=$1 rounds=${2:-$runs} id r
  declare -A failed_case=()
  for id in ${CASES_OF[$key]}; do
    : >"$work/logs/$id.times"; : >"$work/logs/$id.kib"; : >"$work/logs/$id.log"
  done
  for ((r = 0; r < rounds; r++)); do
    for id in ${CASES_OF[$key]}; do
      [ -n "${failed_case[$id]:-}" ] && continue
      if ! time_once "$id" "${PREP_OF[$id]}" "${CMD_OF[$id]//@TIME@/}" \
             "$([ "$r" = 0 ] && echo "$warmup" || echo 0)"; then
        failed_case[$id]=1; broken=1
      fi
    done
  done
  for id in ${CASES_OF[$key]}; do
    say "   ${LABEL_OF[$id]}"
    [ -n "${failed_case[$id]:-}" ] && continue
    stats "$id"
    check_case "$id" "${CHECKED_OF[$id]}" "${PREP_OF[$id]}" "${CMD_OF[$id]}" "${CHECK_OF[$id]}"
    say "$(printf '      %.1f ms ± %.1f ms%s' "$(awk -v m="${MEAN[$id]}" 'BEGIN {print m * 1000}')" \
           "$(awk -v m="${SD[$id]}" 'BEGIN {print m * 1000}')" "${RSS[$id]:+, peak ${RSS[$id]} MiB}")"
  done
}
declare -A PREP_OF CMD_OF CHECK_OF CHECKED_OF RUN_ENV RUN_ARGS RSS_BY_TIMER
declare -A LABEL_OF

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)
say "== timing: $runs rounds of one run per case after $warmup warm-up, $timer (load average $load_before)"

fresh() { # input-file name-in-run  -> the preparation: a fresh copy in an empty directory
  local p
  p="rm -rf $qrun && mkdir $qrun && cp $(q "$1") $qrun/$(q "$2")"
  [ "$sync_runs" = 1 ] && p+=" && sync -f $qrun/$(q "$2")"
  printf '%s' "$p"
}
for key in $large; do
  name=${NAME[$key]}; qname=$(q "$name")
  backup=${name%%.*}.OLD
  # Each run starts from a fresh copy in an empty directory; its making is not timed.
  prep=$(fresh "$inputs/$key.txt" "$name")
  say "-- ${LABEL[$key]}"
  if [ "$key" = lonecr ]; then
    add_run "$key" "$key.null" "chrsub, stdout to /dev/null" "$prep" "$run" /dev/null \
      converted "$key" -- "$bin" "$name" 97 98
    add_run "$key" "$key.crlf" "chrsub on the same with CR LF, stdout to /dev/null" \
      "$(fresh "$inputs/empty.txt" "${NAME[empty]}")" "$run" /dev/null \
      converted empty -- "$bin" "${NAME[empty]}" 97 98
    run_cases "$key"
    continue
  fi
  add_run "$key" "$key.null" "chrsub, stdout to /dev/null" "$prep" "$run" /dev/null \
    converted "$key" -- "$bin" "$name" 97 98
  add_run "$key" "$key.file" "chrsub, stdout to a regular file" "$prep" "$run" stdout.txt \
    converted "$key" -- "$bin" "$name" 97 98
  if [ -n "$python" ]; then
    add_run "$key" "$key.pty" "chrsub, stdout on an 80 x 25 pty" "$prep" "$run" /dev/null \
      converted "$key" LC_ALL=C.UTF-8 TERM=xterm-256color -- \
      "$python" -I -S "$here/pty_run.py" -- @TIME@ "$bin" "$name" 97 98
  fi
  if [ -n "$floor" ]; then
    add_run "$key" "$key.floor" "floor (plain C, same finish)" "$prep" "$run" /dev/null \
      converted "$key" -- "$floor" "$name" 97 98
  fi
  add_case "$key" "$key.tr" "tr a b + 2 renames" "$prep" \
    "cd $qrun && LC_ALL=C @TIME@ tr a b <$qname >temp && mv $qname $backup && mv temp $qname" converted
  # sed -i takes seconds on the larger ones, and only this one has a bound on it.
  if [ "$key" = empty ]; then
    add_run "$key" "$key.sed" "sed -i s/a/b/g" "$prep" "$run" /dev/null \
      converted-in-place "$key" LC_ALL=C -- sed -i s/a/b/g "$name"
  fi
  add_run "$key" "$key.durable" "dd bs=64k conv=fsync (durable copy)" "$prep" "$run" /dev/null \
    copied "$key" -- dd "if=$name" of=COPY bs=64k conv=fsync status=none
  add_run "$key" "$key.dd" "dd bs=64k (copy)" "$prep" "$run" /dev/null \
    copied "$key" -- dd "if=$name" of=COPY bs=64k status=none
  add_run "$key" "$key.cp" "cp (copy)" "$prep" "$run" /dev/null copied "$key" -- cp "$name" COPY
  run_cases "$key"
done
if [ "$small" = 1 ]; then
  one_prep=$(fresh "$inputs/one/F.TXT" F.TXT)
  add_run one one.chrsub "chrsub, stdout to /dev/null" "$one_prep" "$run" /dev/null \
    converted one -- "$bin" F.TXT 97 98
  if [ -n "$floor" ]; then
    add_run one one.floor "floor (plain C, same finish)" "$one_prep" "$run" /dev/null \
      converted one -- "$floor" F.TXT 97 98
  fi
  add_run one one.sed "sed -i s/a/b/g" "$one_prep" "$run" /dev/null \
    converted-in-place one LC_ALL=C -- sed -i s/a/b/g F.TXT
  NAME[one]=F.TXT; LABEL[one]="one-line file, fresh"; SHORT[one]="one-line file"
  # Runs of a few milliseconds: more rounds, as for the directory of 10,000 below.
  say "-- ${LABEL[one]}"
  run_cases one $(( 3 * runs ))

  files_prep="rm -rf $qrun && cp -r $(q "$inputs/files") $qrun"
  [ "$sync_runs" = 1 ] && files_prep+=" && sync -f $qrun"
  each="cd $qrun && for f in n*.txt; do"
  add_case files files.chrsub "chrsub, stdout to /dev/null" "$files_prep" \
    "$each @TIME@ $qbin \"\$f\" 97 98 >/dev/null || exit 1; done" all-converted
  if [ -n "$floor" ]; then
    add_case files files.floor "floor (plain C, same finish)" "$files_prep" \
      "$each @TIME@ $qfloor \"\$f\" 97 98 || exit 1; done" all-converted
  fi
  add_case files files.sed "sed -i s/a/b/g" "$files_prep" \
    "$each LC_ALL=C @TIME@ sed -i s/a/b/g \"\$f\" || exit 1; done" all-converted
  NAME[files]=n0000.txt; LABEL[files]="1,000 fresh 4 KiB files, a shell loop"; SHORT[files]="1,000 files"
  say "-- ${LABEL[files]}"
  run_cases files
fi

if [ -n "$python" ]; then
  say "-- the pty wrapper alone (its own start-up, counted in every pty case)"
  add_run wrapper wrapper "pty wrapper alone" true "" /dev/null none wrapper -- \
    "$python" -I -S "$here/pty_run.py" -- true
  run_cases wrapper
fi

# How the cost grows: with the directory (a one-line file among 10,000 others, which stay
# from run to run; only the file and its backup are put back) and with the count (8 and 16
# million empty lines). Each set is timed in rounds like the inputs above.
if [ "$scale" = 1 ]; then
  crowd="$work/crowd"; qcrowd=$(q "$crowd")
  if [ "$(find "$crowd" -maxdepth 1 -name 'n*.txt' 2>/dev/null | wc -l)" != 10000 ]; then
    say "   making $crowd (10,000 one-line files)"
    rm -rf "$crowd"; mkdir -p "$crowd"
    (cd "$crowd" && awk 'BEGIN {for (i = 0; i < 10000; i++) printf "n%05d.txt\n", i}' |
       while read -r n; do printf 'a line\r\n' >"$n"; done)
  fi
  one=$(printf 'a black cat\r\n')
  for where in lone crowd; do
    dir=$work/$where; mkdir -p "$dir"
    reset="cd $(q "$dir") && rm -f F.OLD temp && printf '%s' $(q "$one") >F.TXT"
    [ "$sync_runs" = 1 ] && reset+=" && sync -f F.TXT"
    add_run dir "dir.$where" "chrsub, one-line file, $([ $where = crowd ] && echo 'among 10,000 files' ||
      echo 'in an empty directory')" "$reset" "$dir" /dev/null none dir -- "$bin" F.TXT 97 98
  done
  add_run dir "dir.sed" "sed -i, one-line file among 10,000 files" \
    "cd $qcrowd && rm -f F.OLD temp && printf '%s' $(q "$one") >F.TXT" "$crowd" /dev/null \
    none dir LC_ALL=C -- sed -i s/a/b/g F.TXT
  NAME[dir]=F.TXT; LABEL[dir]="one-line file"; SHORT[dir]="one-line file"
  # Runs of a few milliseconds, where one wait for the disk's journal doubles a run: more
  # rounds, and the bounds below on the medians.
  say "-- ${LABEL[dir]}: in a directory of 10,000 files and in an empty one"
  run_cases dir $(( 3 * runs ))

  for n in 8 16; do
    f="$inputs/e$n.txt"
    if [ "$(stat -c %s "$f" 2>/dev/null)" != $(( n * 2000000 )) ]; then
      say "   making $f"; { yes $'\r' || true; } | head -n $(( n * 1000000 )) >"$f"
    fi
    prep="rm -rf $qrun && mkdir $qrun && cp $(q "$f") $qrun/E.TXT"
    [ "$sync_runs" = 1 ] && prep+=" && sync -f $qrun/E.TXT"
    add_run count "count.e$n" "chrsub, $n million empty lines, stdout to /dev/null" "$prep" \
      "$run" /dev/null none count -- "$bin" E.TXT 97 98
  done
  NAME[count]=E.TXT; LABEL[count]="8M and 16M empty lines"; SHORT[count]="8M / 16M empty lines"
  say "-- ${LABEL[count]}"
  run_cases count
fi
rm -rf "$run"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$(( $(date +%s) - started ))

# ---------------------------------------------------------------- report
ratio() { # id id [MEAN|MIN]
  local -n of=${3:-MEAN}
  awk -v a="${of[$1]:-}" -v b="${of[$2]:-}" 'BEGIN {
  if (a == "" || b == "" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }
# The median of the ratios of the two cases' runs round by round: the rounds interleave the
# cases, so a slow spell of the machine weighs on both sides of a ratio. `less` is taken off
# each run of the first case (seconds).
round_ratio() { # id id [less]
  local a="$work/logs/$1.times" b="$work/logs/$2.times"
  { [ -s "$a" ] && [ -s "$b" ] && [ "$(wc -l <"$a")" = "$(wc -l <"$b")" ]; } || { echo n/a; return; }
  paste "$a" "$b" | awk -v less="${3:-0}" '$2 > 0 {print ($1 - less) / $2}' | sort -g |
    awk '{v[NR] = $1} END {if (NR == 0) print "n/a"
      else printf "%.2f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
ms() { awk -v m="${MEAN[$1]:-}" -v s="${SD[$1]:-}" 'BEGIN {
  if (m == "") print "failed"; else printf "%.1f ± %.1f", m * 1000, s * 1000 }'; }

rows=()   # input | case | mean ± sd | x null | rss
for key in $large; do
  for id in ${CASES_OF[$key]}; do
    rows+=("${LABEL[$key]}|${LABEL_OF[$id]}|$(ms "$id")|$(ratio "$id" "$key.null")|${RSS[$id]:-n/a}")
  done
done
declare -A FIRST_OF=([one]=one.chrsub [files]=files.chrsub [dir]=dir.lone [count]=count.e8)
for key in one files dir count; do
  for id in ${CASES_OF[$key]:-}; do
    rows+=("${LABEL[$key]}|${LABEL_OF[$id]}|$(ms "$id")|$(ratio "$id" "${FIRST_OF[$key]}")|${RSS[$id]:-n/a}")
  done
done
[ -n "${MEAN[wrapper]:-}" ] && rows+=("-|pty wrapper alone (python start-up)|$(ms wrapper)||")

# The verdict is on the medians of the per-round ratios; the ratio of the fastest runs beside
# it shows how much of a near miss is noise (another program taking the CPU only ever makes a
# run slower).
checks=() # bound | measured | by fastest runs | limit | verdict
failed=0
bound() { # text measured limit [by-fastest] (measured <= limit passes; strict < with "<")
  local text=$1 got=$2 limit=$3 fastest=${4:--} verdict
  if [ "$got" = n/a ]; then verdict="n/a"
  elif awk -v g="$got" -v l="${limit#<}" -v s="${limit:0:1}" 'BEGIN {exit !(s == "<" ? g < l : g <= l)}'
  then verdict=PASS; else verdict=FAIL; failed=1; fi
  checks+=("$text|$got|$fastest|$limit|$verdict")
}
has() { [[ " $large " == *" $1 "* ]]; }
against() { # text id id limit [less]: the bound on the median of the per-round ratios
  bound "$1" "$(round_ratio "$2" "$3" "${5:-0}")" "$4" "$(ratio "$2" "$3" MIN)"
}
if [ "$small" = 1 ]; then
  against "one-line file, /dev/null: chrsub ÷ floor" one.chrsub one.floor 1.35
  against "one-line file, /dev/null: chrsub ÷ sed -i" one.chrsub one.sed 1.20
  against "1,000 files in a shell loop: chrsub ÷ floor" files.chrsub files.floor 1.50
fi
for key in big long; do
  has "$key" && against "${SHORT[$key]}, /dev/null: chrsub ÷ durable copy (dd conv=fsync)" \
    "$key.null" "$key.durable" 1.10
done
if has empty; then
  against "${SHORT[empty]}, /dev/null: chrsub ÷ durable copy (dd conv=fsync)" empty.null empty.durable 2.00
  against "${SHORT[empty]}, /dev/null: chrsub ÷ floor" empty.null empty.floor 3.00
fi
has lonecr && against "${SHORT[lonecr]}, /dev/null: chrsub ÷ chrsub on the same with CR LF" \
  lonecr.null lonecr.crlf 1.50
if has big; then
  against "${SHORT[big]}, /dev/null: chrsub ÷ floor" big.null big.floor 1.25
  against "${SHORT[big]}, /dev/null: chrsub ÷ (tr + 2 renames)" big.null big.tr 1.00
  # No bound against cp: chrsub puts the converted file onto the disk before it takes the
  # file's name, cp does not. Its ratio stays in the table above.
fi
# The wrapper's own start-up (python, a fork) is not the program's: it is taken off the pty
# time here; the table above shows the pty runs with it.
for key in $large; do
  if [ -z "${MEAN[$key.pty]:-}" ] || [ -z "${MEAN[$key.null]:-}" ]; then continue; fi
  MIN[$key.ptynet]=$(awk -v a="${MIN[$key.pty]}" -v w="${MIN[wrapper]:-0}" 'BEGIN {print a - w}')
  bound "${SHORT[$key]}: (chrsub on the pty - wrapper alone) ÷ chrsub to /dev/null" \
    "$(round_ratio "$key.pty" "$key.null" "${MEAN[wrapper]:-0}")" 1.10 "$(ratio "$key.ptynet" "$key.null" MIN)"
done
has empty && against "${SHORT[empty]}, /dev/null: chrsub ÷ sed -i" empty.null empty.sed 0.50
if [ -n "${CASES_OF[dir]:-}" ]; then
  against "one-line file among 10,000 files: chrsub ÷ sed -i there" dir.crowd dir.sed 2.50
  against "one-line file: chrsub among 10,000 files ÷ in an empty directory" dir.crowd dir.lone 1.50
fi
if [ -n "${CASES_OF[count]:-}" ]; then
  against "empty lines: chrsub on 16 million ÷ on 8 million" count.e16 count.e8 2.20
fi
for key in $large; do
  peak=n/a
  for id in $key.null $key.file $key.pty; do
    [ -n "${RSS[$id]:-}" ] || continue
    peak=$(awk -v a="$peak" -v b="${RSS[$id]}" 'BEGIN {print (a == "n/a" || b > a) ? b : a}')
  done
  bound "${SHORT[$key]}: chrsub peak memory in MiB, largest of the three outputs" "$peak" "<8"
done

noise=""
if awk -v a="${load_before%% *}" -v b="${load_after%% *}" -v n="$(nproc)" \
     'BEGIN {exit !(a > 1 || b > 1)}'; then
  noise="other work was running (load average $load_before before, $load_after after): expect noise"
fi
cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
env_line="$(date -u '+%Y-%m-%d %H:%M UTC'), $build_note; $(nproc) x ${cpu:-?}, Linux $(uname -r), $fs_type; $timer, $runs interleaved runs per case after $warmup warm-up, dirty pages flushed before each run: $([ "$sync_runs" = 1 ] && echo yes || echo no); total ${elapsed}s"

print_rows() { # printf-format row...  (a row is five fields joined by |)
  local format=$1 r a b c d e; shift
  for r in "$@"; do
    IFS='|' read -r a b c d e <<<"$r"
    # shellcheck disable=SC2059 # the format is the caller's, one per table
    printf "$format" "$a" "$b" "$c" "$d" "$e"
  done
}

# terminal table
{
  echo
  print_rows '%-36s %-34s %18s %8s %9s\n' "input|case|mean ± sd (ms)|x first|peak MiB" "${rows[@]}"
  echo
  print_rows '%-80s %9s %8s %6s  %s\n' "bound|by rounds|fastest|limit|" "${checks[@]}"
  echo
  echo "$env_line"
  [ -n "$noise" ] && echo "NOTE: $noise"
  [ "$broken" = 1 ] && echo "SOME RUNS FAILED OR GAVE WRONG OUTPUT: see above and $work/logs"
  true
} | sed 's/  *$//'

# Markdown for the README
{
  echo "| input | case | mean ± sd (ms) | × the input's first case | peak RSS (MiB) |"
  echo "|---|---|---:|---:|---:|"
  print_rows '| %s | %s | %s | %s | %s |\n' "${rows[@]}"
  echo
  echo "| bound | median of per-round ratios | of the fastest runs | limit | |"
  echo "|---|---:|---:|---:|---|"
  print_rows '| %s | %s | %s | %s | %s |\n' "${checks[@]}"
  echo
  echo "Measured with \`bench/run-bench.sh\`: $env_line."
  [ -n "$noise" ] && echo "Note: $noise."
  true
} >"$results_md"
say "(Markdown table written to $results_md)"

[ "$broken" = 1 ] && exit 1
[ "$strict" = 1 ] && [ "$failed" = 1 ] && exit 1
exit 0
