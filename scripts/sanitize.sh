# Sourced by scripts/test (in CI): the gtest programs under a sanitizer
# preset, and each libFuzzer target for a fixed time. Needs $root.

# The gtest programs run under both sanitizers. Each test is a ctest entry
# labelled with its program's name.
QV_SANITIZER_PROGRAMS=(
  base_tests platform_tests records_tests store_tests sources_tests exec_tests net_tests ssh_tests
  runtime_tests api_tests mcp_tests cli_tests kit_tests shell_tests app_tests
)
# Tests left out under the sanitizers, one pattern each with its reason.
# Each runs unsanitized in the dev suite all the same.
QV_SANITIZER_EXCLUDE=(
  # They bound the process's resident and peak memory, which a sanitizer's
  # shadow memory and quarantine of freed blocks inflate by hundreds of MiB.
  'SessionMemory\.(ALineWithoutALineFeedIsLoggedInPiecesAsItArrives|ASessionClosedOnRequestLeavesNoOutputBehind)$'
  # They run the real program (a sanitized one starts threads and ends
  # several times slower) against fixed waits: the count of a headless
  # run's threads within 5 s and its stop within 10 s; answers typed into
  # a tmux pane within a minute.
  '^HeadlessTest\.StopUnderWaitingOpensEndsSoonAndLeavesNoRequestHanging$'
  '^SshQuestionsTmux\.'
)
# Only under the thread sanitizer (5 to 15 times slower than without).
QV_TSAN_EXCLUDE=(
  # Its posix_spawn of the program fails now and then while the other
  # thread-sanitized tests hold the machine's memory (alone it passes).
  '^Dispatch\.WindowLaunchWithoutDisplaySaysSo$'
)

qv_join_patterns() {
  local IFS='|'
  echo "$*"
}

# Builds the gtest programs above in the tree of `preset` (asan or tsan) and
# runs their tests in parallel; the e2e and window tests stay in the dev suite.
qv_sanitizer_tests() {
  local preset=$1 tree=$root/build/$1
  local exclude=("${QV_SANITIZER_EXCLUDE[@]}")
  if [[ $preset == tsan ]]; then exclude+=("${QV_TSAN_EXCLUDE[@]}"); fi
  if [[ ! -f $tree/build.ninja ]]; then
    # Line tables only: enough for a sanitizer's stack, at a fraction of
    # full debug information's compile time and disk. No benchmarks.
    cmake --preset "$preset" -S "$root" -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
      -DQUIVENLY_BUILD_BENCH=OFF
  fi
  cmake --build "$tree" --target "${QV_SANITIZER_PROGRAMS[@]}"
  local select=(-L "^($(qv_join_patterns "${QV_SANITIZER_PROGRAMS[@]}"))\$")
  if ((${#exclude[@]})); then select+=(-E "$(qv_join_patterns "${exclude[@]}")"); fi
  # A sanitizer's finding fails the test: UBSan stops at the first (the asan
  # preset does not recover), ASan and TSan exit non-zero with the report.
  # A case that loses a race to the sanitizer's slowness gets one more try;
  # a sanitizer's report fails it every time.
  (cd "$root" && UBSAN_OPTIONS=print_stacktrace=1 ctest --preset "$preset" "${select[@]}" -j"$(nproc)" \
    --timeout 240 --repeat until-pass:2)
}

# The corpus folder of a fuzz target, when it has one.
qv_fuzz_corpus() {
  case $1 in
    import_fuzz) echo import ;;
    json_reader_fuzz) echo json ;;
    key_file_fuzz) echo keys ;;
    known_hosts_fuzz) echo known_hosts ;;
    telnet_receive_fuzz) echo telnet ;;
    template_fuzz) echo template ;;
    request_framing_fuzz) echo http ;;
  esac
}

# Runs every target of the fuzz tree at once, each for `seconds`, from its
# committed corpus (new inputs go to a scratch folder in the tree). A crash,
# a sanitizer report or an input slower than 10 s fails the step; the
# input that did it is kept beside the scratch folder.
qv_fuzz_for() {
  local seconds=$1 bin=$root/build/fuzz/fuzz out=$root/build/fuzz/runs
  local names=() pids=() failed=0 target name corpus i
  mkdir -p "$out"
  for target in "$bin"/*_fuzz; do
    name=$(basename "$target")
    corpus=$(qv_fuzz_corpus "$name")
    mkdir -p "$out/$name"
    "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$out/$name-" \
      "$out/$name" ${corpus:+"$root/fuzz/corpus/$corpus"} >"$out/$name.log" 2>&1 &
    names+=("$name")
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "Fuzz target ${names[$i]} failed; its log ($out/${names[$i]}.log) ends:" >&2
      tail -n 40 "$out/${names[$i]}.log" >&2
      failed=1
    fi
  done
  ((failed == 0)) || return 1
  echo "Fuzzed ${#names[@]} targets for ${seconds} s each."
}
