#!/usr/bin/env bash
# The test suites again, built under a sanitizer in a folder of their own beside build/ (ccache keeps
# what each compiled):
#   tools/sanitize.sh address   AddressSanitizer with UndefinedBehaviorSanitizer, the first error ends
#                               the program, and no leak of ours: the engine's, the shell's (the real
#                               web view's among them), the renderer's and the host tests (the VST3,
#                               LV2 and CLAP plug-ins built the same way, and the CLAP editor's check),
#                               then the stand-in host playing in real time with its editor reopened
#   tools/sanitize.sh thread    ThreadSanitizer on the tests where threads meet, and the stand-in host
#                               (the editor's own side: WebKit's helper cannot start under it)
# Leaks inside the libraries the web view loads are not ours; tools/sanitizers/leaks.supp names each.
# In the test programs JUCE runs the web view's helper in a fork of the test that never execs (the
# plug-ins and the standalone exec theirs), and LeakSanitizer cannot stop such a copy's threads: as the
# copy ends it may say "LeakSanitizer has encountered a fatal error", or report as leaked what only
# one of the parent's other threads held (the copy has none of them: the threads test's audio buffer, say);
# neither fails anything, and the test program's own leak check is the one that counts.
set -euo pipefail
source "$(dirname "$0")/env.sh"
kind=${1:-}
case "$kind" in
    address) dir="$root/build-asan" ;;
    thread) dir="$root/build-tsan" ;;
    *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac
"$root/tools/setup.sh"
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_SANITIZE="$kind" -DZELVO_BENCH=ON \
    > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tools/sanitizers/leaks.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/sanitizers/threads.supp"
screen=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

if [ "$kind" = address ]; then
    # the LV2 step loads the plug-in to write its description, so the build gets a display
    xvfb-run -a cmake --build "$dir" -j "$(build_jobs 2500000)" --target engine_tests shell_tests cli_tests \
        host_tests clap_editor_host editor_playing
    "$dir/tests/engine_tests"
    "$dir/tests/cli_tests"
    "${screen[@]}" "$dir/tests/shell_tests" --gtest_filter=-DisplayTimer.*:DesktopScale.*
    "${screen[@]}" "$dir/tests/host_tests"
    "${screen[@]}" "$root/tests/host/clap-editor.sh" "$dir/tests/clap_editor_host" \
        "$dir/vst3/Source/ZelvoGateLite_artefacts/Release/CLAP/Zelvo Gate Lite.clap"
    "${screen[@]}" "$root/tests/host/stand-in-host.sh" "$dir/bench/editor_playing" --face
else
    cmake --build "$dir" -j "$(build_jobs 2500000)" --target shell_tests editor_playing
    "${screen[@]}" "$dir/tests/shell_tests" --gtest_filter=Threads*
    "${screen[@]}" "$root/tests/host/stand-in-host.sh" "$dir/bench/editor_playing"
fi
echo "sanitize.sh $kind: every test passed"
