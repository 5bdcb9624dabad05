#!/usr/bin/env bash
# build.sh demo   install what is missing, build, run the demo host
# build.sh test   install what is missing, build, run every test: a Release
#                 build, an AddressSanitizer + UndefinedBehaviorSanitizer
#                 build, a ThreadSanitizer build of the multi-threaded
#                 tests, then each libFuzzer target for a while
# build.sh build  install and build the Release tree only
# build.sh docs   the HTML API reference (build/docs/html) from the header
#                 comments; an exported operation without one fails
set -euo pipefail
cd "$(dirname "$0")"

JOBS=$(nproc 2>/dev/null || echo 2)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

# Debian packages the build, the tests and the external programs need.
PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libssl-dev libdeflate-dev libisal-dev locales clang libclang-rt-14-dev libtsan2
          tar gzip zip unzip p7zip-full ncompress tcsh systemd pigz
          xdg-utils zenity libfile-mimeinfo-perl shared-mime-info diffutils groff-base python3)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

# Locales the multibyte tests run under, generated when missing.
ensure_locales() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    locale -a 2>/dev/null | grep -qi '^ja_JP\.eucjp$' ||
        $sudo localedef -f EUC-JP -i ja_JP ja_JP.EUC-JP 2>/dev/null || true
    # glibc warns that Shift_JIS is not ASCII compatible and exits 1, but
    # the locale it writes is usable.
    locale -a 2>/dev/null | grep -qi '^ja_JP\.sjis$' ||
        $sudo localedef -f SHIFT_JIS -i ja_JP ja_JP.SJIS 2>/dev/null || true
    locale -a 2>/dev/null | grep -qi '^zh_TW\.big5$' ||
        $sudo localedef -f BIG5 -i zh_TW zh_TW.BIG5 2>/dev/null || true
}

configure_build() { # dir, extra cmake arguments...
    local dir=$1; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

run_ctest() { # dir
    (cd "$1" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

# The multi-threaded tests under ThreadSanitizer: suites named *Threads, and
# the compression and random-number suites whose calls start threads.  A
# race report fails the test (halt_on_error) and so the run.
# The service test is left out there: the sanitizer defers signal delivery
# to its own points, so a SIGTERM can miss the test's time window under load
# (it runs in the other two builds).
TSAN_TESTS='Threads\.|^CompressMemory\.|^CompressReader\.ABufferCutShort|^CryptRandom\.'
TSAN_SKIP='^ComThreads\.ServiceNotifies'
run_tsan() { # dir
    (cd "$1" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --output-on-failure -j "$JOBS" --timeout 600 -R "$TSAN_TESTS" -E "$TSAN_SKIP")
}

# The hosts under examples/, each built the way a real application brings
# the library in, against the Release tree installed into a fresh prefix,
# and run: a C host through pkg-config, a C++ host through find_package, and
# a C host that adds the library's source tree as a subdirectory.
run_examples() {
    local prefix=$PWD/build/stage out=$PWD/build/examples
    rm -rf "$prefix" "$out"
    mkdir -p "$out"
    cmake --install build/release --prefix "$prefix" >/dev/null
    local pc
    pc=$(dirname "$(find "$prefix" -name gen.pc | head -n 1)")
    local cflags libs datadir libdir
    cflags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags gen)
    libs=$(PKG_CONFIG_PATH=$pc pkg-config --libs gen)
    datadir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=gendatadir gen)
    libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir gen)
    # shellcheck disable=SC2086
    cc -Wall -Wextra -Werror -o "$out/job_buffer" examples/pkgconfig_host/job_buffer.c $cflags $libs \
        -Wl,-rpath,"$libdir"
    "$out/job_buffer" "$datadir/errs"

    cmake -S examples/cmake_host -B "$out/cmake_host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$out/cmake_host" -j "$JOBS" >/dev/null
    "$out/cmake_host/config_host"

    cmake -S examples/subdir_host -B "$out/subdir_host" -DGEN_SOURCE_DIR="$PWD" \
        -DGEN_BUILD_TESTS=OFF -DGEN_BUILD_BENCHMARKS=OFF -DGEN_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$out/subdir_host" -j "$JOBS" --target log_host >/dev/null
    "$out/subdir_host/log_host"
}

# The API reference; fails when an exported operation has no comment.
build_docs() {
    rm -rf build/docs && mkdir -p build/docs
    doxygen docs/Doxyfile
    local missing
    missing=$(grep -E 'Member (gen__|app__|crypt_|mem_log_summary)[a-z0-9_]*\(.*\(function\).*is not documented' \
        build/docs/warnings.txt || true)
    if [ -n "$missing" ]; then
        echo "exported operations without documentation:"; echo "$missing"; return 1
    fi
    echo "API reference: build/docs/html/index.html"
}

run_fuzzers() {
    local dir=build/fuzz
    CC=clang CXX=clang++ configure_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGEN_FUZZ=ON
    local fuzzers=()
    for f in "$dir"/fuzz_*; do [ -x "$f" ] && fuzzers+=("$f"); done
    [ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzz targets"; return 0; }
    local pids=() failed=0
    for f in "${fuzzers[@]}"; do
        local name corpus work
        name=$(basename "$f")
        corpus="fuzz/corpus/${name#fuzz_}"
        work="$dir/work/$name"
        rm -rf "$work"; mkdir -p "$work/corpus"
        [ -d "$corpus" ] && cp -r "$corpus"/. "$work/corpus/" 2>/dev/null || true
        (cd "$work" && ASAN_OPTIONS=detect_leaks=1 "$OLDPWD/$f" -max_total_time="$FUZZ_SECONDS" \
            -rss_limit_mb=2048 -timeout=30 corpus >log.txt 2>&1) &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        local name; name=$(basename "${fuzzers[$i]}")
        # A sanitizer report that did not stop the run still fails it.
        if wait "${pids[$i]}" && ! grep -qE 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$dir/work/$name/log.txt"; then
            echo "fuzz $name: ok ($(grep -c . "$dir/work/$name/log.txt") log lines)"
        else
            echo "fuzz $name: FAILED"; tail -n 40 "$dir/work/$name/log.txt"; failed=1
        fi
    done
    return $failed
}

cmd=${1:-test}
install_missing
case "$cmd" in
    build)
        configure_build build/release -DCMAKE_BUILD_TYPE=Release
        ;;
    docs)
        command -v doxygen >/dev/null || PACKAGES=(doxygen) install_missing
        build_docs
        ;;
    demo)
        # Only what the demo needs: the library, the demo and gentool.
        cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DGEN_BUILD_TESTS=OFF \
            -DGEN_BUILD_BENCHMARKS=OFF >/dev/null
        targets=(gen_demo)
        [ -f tools/gentool.cpp ] && targets+=(gentool)
        cmake --build build/demo -j "$JOBS" --target "${targets[@]}"
        ./build/demo/gen_demo
        ;;
    test)
        ensure_locales
        echo "== Release build (shared and static library)"
        configure_build build/release -DCMAKE_BUILD_TYPE=Release -DGEN_BUILD_STATIC=ON
        run_ctest build/release
        echo "== examples against the installed library"
        run_examples
        echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
        configure_build build/asan -DCMAKE_BUILD_TYPE=Debug -DGEN_SANITIZE=ON
        ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan
        echo "== ThreadSanitizer build (multi-threaded tests)"
        configure_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DGEN_TSAN=ON
        run_tsan build/tsan
        echo "== fuzz targets (${FUZZ_SECONDS} s each)"
        run_fuzzers
        ;;
    *)
        echo "usage: $0 demo|test|build|docs" >&2; exit 2
        ;;
esac
