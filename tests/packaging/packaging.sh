#!/usr/bin/env bash
# The writer as others get it: installed, found through CMake and pkg-config, taken in as a
# subdirectory, built shared; and the files that describe it. Run by CTest (tests/packaging/
# CMakeLists.txt), one mode per test:
#
#   install        build the library alone and install it to $PACKAGING_PREFIX, moved after
#                  installing; check the files installed and that each header stands alone
#   find_package   build the examples against $PACKAGING_PREFIX with find_package, run them
#   pkg_config     the same with pkg-config --cflags --libs sinuette
#   uninstall      remove $PACKAGING_PREFIX
#   shared         a shared build: SONAME, version, symbolic links; the installed program and
#                  the examples run with it
#   subproject     add_subdirectory from a parent project with settings of its own
#   missing_deps   configuring the tests without giflib, pkg-config, GoogleTest or libpng says
#                  what to do
#   man_page       the configured man page: version, mandoc -T lint, line lengths, no broken size
#   api_docs       the API reference: Doxygen reads every public header without a warning,
#                  every name documented
#   maker_man_page sinuette-make's man page: version, mandoc -T lint, line lengths, and every
#                  option of its --help described
#   readme         the README's example is examples/one_frame.cpp; its recorded freq redraws
#                  docs/figure.gif
#
# The environment gives SOURCE_DIR, CMAKE, CTEST, CXX, GENERATOR, WERROR, VERSION, JUDGE (the
# giflib judge of the examples' output), and for some modes DRAW_FIGURE, MAN_PAGE, MAKER (the
# sinuette-make program) and MAKER_MAN_PAGE. Any failure ends the script with a message and
# exit status 1.
set -euo pipefail

mode=$1
fail() {
    echo "FAIL ($mode): $*" >&2
    exit 1
}

# A scratch directory of this run, removed however the script ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/sinuette-$mode.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# Each build's parallel jobs: the level the caller set for CMake builds, or one a CPU. Without a
# number `--parallel` lets make start a compiler for every target file at once.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

major=${VERSION%%.*}
minor=${VERSION#*.}
minor=${minor%%.*}

# Configures sinuette's library alone (no program, tests or examples) in $1, with more
# arguments after it, and builds it.
build_library() {
    local dir=$1
    shift
    "$CMAKE" -S "$SOURCE_DIR" -B "$dir" -G "$GENERATOR" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF -DSINUETTE_PROGRAM=OFF \
        -DSINUETTE_EXAMPLES=OFF -DSINUETTE_WERROR="$WERROR" "$@" >"$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "configuring sinuette in $dir"; }
    "$CMAKE" --build "$dir" --parallel "$jobs" >>"$dir.log" 2>&1 || { cat "$dir.log"; fail "building $dir"; }
}

warnings=(-Wall -Wextra -Wpedantic -Werror)

# Builds examples/ on its own against the installed sinuette at $1, in $2.
build_examples_with_cmake() {
    local prefix=$1 dir=$2
    "$CMAKE" -S "$SOURCE_DIR/examples" -B "$dir" -G "$GENERATOR" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${warnings[*]}" >"$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "configuring the examples against $prefix"; }
    grep -qx "sinuette_DIR:PATH=$prefix/lib[^:]*/cmake/sinuette" "$dir/CMakeCache.txt" ||
        fail "find_package did not take sinuette from $prefix: $(grep sinuette_DIR "$dir/CMakeCache.txt")"
    "$CMAKE" --build "$dir" --parallel "$jobs" >>"$dir.log" 2>&1 || { cat "$dir.log"; fail "building the examples"; }
}

# Runs the two examples found in $1 and judges what they write with giflib: the README's
# frame, and the figure of docs/figure.gif, byte for byte.
run_examples() {
    local bin=$1 freq
    freq=$(readme_freq)
    "$bin/one_frame" >"$work/one_frame.gif" || fail "$bin/one_frame exited $?"
    "$JUDGE" one_frame "$work/one_frame.gif" || fail "$bin/one_frame wrote a wrong GIF"
    "$bin/bouncing_ball" "$work/ball.gif" || fail "$bin/bouncing_ball exited $?"
    "$JUDGE" bouncing_ball "$work/ball.gif" || fail "$bin/bouncing_ball wrote a wrong GIF"
    "$bin/moving_sprite" >"$work/sprite.gif" || fail "$bin/moving_sprite exited $?"
    "$JUDGE" moving_sprite "$work/sprite.gif" || fail "$bin/moving_sprite wrote a wrong GIF"
    # The optimising writer's example, built against the same library: a stream giflib reads.
    "$bin/optimised_animation" >"$work/optimised.gif" || fail "$bin/optimised_animation exited $?"
    "$JUDGE" any "$work/optimised.gif" || fail "$bin/optimised_animation wrote what giflib cannot read"
    "$bin/draw_figure" "$freq" >"$work/figure.gif" || fail "$bin/draw_figure exited $?"
    "$JUDGE" figure "$work/figure.gif" "$SOURCE_DIR/docs/figure.gif" ||
        fail "$bin/draw_figure $freq wrote a wrong figure"
    cmp -s "$work/figure.gif" "$SOURCE_DIR/docs/figure.gif" ||
        fail "$bin/draw_figure $freq does not write the bytes of docs/figure.gif"
}

# The freq docs/figure.gif was drawn with, as the README records it.
readme_freq() {
    local line
    line=$(grep -o 'draw_figure [0-9.]* > docs/figure\.gif' "$SOURCE_DIR/README.md" | head -n 1)
    [ -n "$line" ] || fail "the README records no 'draw_figure FREQ > docs/figure.gif'"
    line=${line#draw_figure }
    echo "${line%% *}"
}

# The one path of each file under $1, relative to it, sorted.
manifest() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); }

# The checks every man page passes: its .TH names TITLE and this version, mandoc -T lint says
# nothing, no line of the page or its source SOURCE is 80 columns or more, and it has the
# usual sections and those named after TITLE.
check_man_page() { # page, source, title, more sections
    local page=$1 source=$2 title=$3 lint long section
    shift 3
    [[ $(head -n 1 "$page") == ".TH $title 1 "*" \"sinuette $VERSION\" "* ]] ||
        fail "the .TH line is not of version $VERSION"
    lint=$(mandoc -T lint -W all "$page" 2>&1) || fail "mandoc -T lint: $lint"
    [ -z "$lint" ] || fail "mandoc -T lint: $lint"
    long=$(awk 'length > 79 { print FILENAME ":" FNR }' "$page" "$source")
    [ -z "$long" ] || fail "lines of 80 columns or more: $long"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' "$@"; do
        grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no section $section"
    done
}

case $mode in
install)
    # Configured for a prefix that does not exist, installed elsewhere, then moved: the
    # installed files must find everything from where they lie.
    rm -rf "$PACKAGING_PREFIX"
    build_library "$work/build" -DCMAKE_INSTALL_PREFIX=/nonexistent/sinuette -DCMAKE_INSTALL_LIBDIR=lib
    "$CMAKE" --install "$work/build" --prefix "$work/staged" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install"; }
    mkdir -p "$(dirname "$PACKAGING_PREFIX")"
    mv "$work/staged" "$PACKAGING_PREFIX"

    expected=$( (cd "$SOURCE_DIR" && find include/sinuette -type f)
        printf '%s\n' lib/libsinuette-gif.a lib/pkgconfig/sinuette.pc share/doc/sinuette/LICENSE \
            lib/cmake/sinuette/sinuette-config.cmake lib/cmake/sinuette/sinuette-config-version.cmake \
            lib/cmake/sinuette/sinuette-targets.cmake lib/cmake/sinuette/sinuette-targets-release.cmake)
    expected=$(LC_ALL=C sort <<<"$expected")
    actual=$(manifest "$PACKAGING_PREFIX")
    [ "$actual" = "$expected" ] ||
        fail "installed files differ from those expected:$(diff <(echo "$expected") <(echo "$actual"))"
    cmp -s "$SOURCE_DIR/LICENSE" "$PACKAGING_PREFIX/share/doc/sinuette/LICENSE" || fail "LICENSE"
    ! grep -rlF -e "$work" -e "$SOURCE_DIR" -e /nonexistent "$PACKAGING_PREFIX" ||
        fail "installed files name the build, source or configured directories"

    # Every public header compiles on its own, and the writer's names stay in its namespace.
    for h in "$PACKAGING_PREFIX"/include/sinuette/*.h; do
        echo "#include <sinuette/${h##*/}>" |
            "$CXX" -std=c++20 "${warnings[@]}" -I"$PACKAGING_PREFIX/include" -fsyntax-only -x c++ - ||
            fail "sinuette/${h##*/} does not compile on its own"
    done
    # Below C++20, the first error a header gives says what to do.
    for h in "$PACKAGING_PREFIX"/include/sinuette/*.h; do
        first=$(echo "#include <sinuette/${h##*/}>" |
            "$CXX" -std=c++17 -I"$PACKAGING_PREFIX/include" -fsyntax-only -x c++ - 2>&1 | grep -m1 'error' || true)
        [[ $first == *"sinuette's headers need C++20 or later: compile with -std=c++20"* ]] ||
            fail "sinuette/${h##*/} below C++20 first says: $first"
    done
    names=(Color grey16 rgb8 rgba8 PaletteView Rect Frame newFrame Animation Failure Status reason
        describe Bytes ByteSink fdSink FileSink writeAnimation WriteOptions Writer WriterOptions
        Screen FrameView Disposal Transparency viewOf palette whiteIndex blackindex renderAnimation)
    # Each name found unqualified is the probe's own: a global one of the header, declared or
    # brought in by a using-declaration or -directive, would make it ambiguous.
    {
        echo '#include <sinuette/gif.h>'
        echo 'namespace probe {'
        for n in "${names[@]}"; do echo "struct $n {};"; done
        echo '}  // namespace probe'
        echo 'using namespace probe;'
        for n in "${names[@]}"; do echo "static_assert(sizeof($n) == 1);"; done
        echo 'sinuette::gif::Rect rect{0, 0, 1, 1};'
    } | "$CXX" -std=c++20 "${warnings[@]}" -I"$PACKAGING_PREFIX/include" -fsyntax-only -x c++ - ||
        fail "<sinuette/gif.h> puts names in the global namespace"
    ;;

find_package)
    build_examples_with_cmake "$PACKAGING_PREFIX" "$work/examples"
    run_examples "$work/examples"
    # The version file: any request of this major up to this version serves (an older minor,
    # an older patch of it, this one); a newer minor or patch, an older major (0.x against 1.x)
    # or the next major does not.
    mkdir "$work/want"
    cat >"$work/want/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.12)
project(want LANGUAGES NONE)
find_package(sinuette ${WANT} CONFIG REQUIRED)
EOF
    patch=${VERSION##*.}
    older=()
    [ "$major" -eq 0 ] || older=("$((major - 1)).9" "$((major - 1)).$minor" "$((major - 1)).99.99")
    for want in "$major.0" "$major.0.9" "$major.$minor" "$VERSION"; do
        "$CMAKE" -S "$work/want" -B "$work/want-$want" -DWANT="$want" -DCMAKE_PREFIX_PATH="$PACKAGING_PREFIX" \
            >"$work/want.log" 2>&1 || { cat "$work/want.log"; fail "find_package(sinuette $want) failed"; }
    done
    for want in "$major.$((minor + 1))" "$major.$minor.$((patch + 1))" "${older[@]}" "$((major + 1)).0"; do
        ! "$CMAKE" -S "$work/want" -B "$work/want-$want" -DWANT="$want" \
            -DCMAKE_PREFIX_PATH="$PACKAGING_PREFIX" >"$work/want.log" 2>&1 ||
            fail "find_package(sinuette $want) accepted version $VERSION"
    done
    ;;

pkg_config)
    export PKG_CONFIG_PATH="$PACKAGING_PREFIX/lib/pkgconfig"
    [ "$(pkg-config --modversion sinuette)" = "$VERSION" ] || fail "pkg-config --modversion"
    [ "$(pkg-config --variable=includedir sinuette)" -ef "$PACKAGING_PREFIX/include" ] ||
        fail "includedir is $(pkg-config --variable=includedir sinuette)"
    read -r -a flags <<<"$(pkg-config --cflags --libs sinuette)"
    # The library starts threads: its users link with -pthread, static or shared.
    [[ " $(pkg-config --libs sinuette) " == *" -pthread "* ]] ||
        fail "pkg-config --libs sinuette lacks -pthread: $(pkg-config --libs sinuette)"
    grep -q 'Threads::Threads' "$PACKAGING_PREFIX"/lib/cmake/sinuette/sinuette-targets.cmake ||
        fail "the CMake package does not pass on Threads::Threads"
    mkdir "$work/bin"
    for example in one_frame draw_figure bouncing_ball moving_sprite optimised_animation; do
        "$CXX" -std=c++20 -O2 -ffp-contract=off "${warnings[@]}" "$SOURCE_DIR/examples/$example.cpp" \
            "${flags[@]}" -o "$work/bin/$example" || fail "g++ $example.cpp ${flags[*]}"
    done
    run_examples "$work/bin"
    ;;

uninstall)
    rm -rf "$PACKAGING_PREFIX"
    ;;

api_docs)
    sed -e "s|@PROJECT_VERSION@|$VERSION|" -e "s|@SINUETTE_DOCS_DIR@|$work/docs|g" \
        -e "s|@PROJECT_SOURCE_DIR@|$SOURCE_DIR|g" -e "s|@SINUETTE_DOCS_WARN_AS_ERROR@|FAIL_ON_WARNINGS|" \
        "$SOURCE_DIR/docs/Doxyfile.in" >"$work/Doxyfile"
    mkdir -p "$work/docs"
    doxygen "$work/Doxyfile" >"$work/doxygen.log" 2>&1 ||
        { cat "$work/doxygen.log" "$work/docs/warnings.log"; fail "doxygen warned or failed"; }
    [ ! -s "$work/docs/warnings.log" ] || { cat "$work/docs/warnings.log"; fail "doxygen warned"; }
    for page in index.html classsinuette_1_1gif_1_1Writer.html structsinuette_1_1gif_1_1FrameView.html; do
        [ -s "$work/docs/html/$page" ] || fail "the reference has no $page"
    done
    grep -q 'maxFramesInFlight' "$work/docs/html/classsinuette_1_1gif_1_1Writer.html" ||
        fail "the Writer's page does not document maxFramesInFlight"
    ;;

shared)
    # A multiarch library directory, as Debian has, so the .pc file climbs three levels.
    libdir=lib/x86_64-linux-gnu
    build_library "$work/build" -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_LIBDIR=$libdir -DSINUETTE_PROGRAM=ON
    "$CMAKE" --install "$work/build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install"; }
    lib=$work/prefix/$libdir
    [[ -f $lib/libsinuette-gif.so.$VERSION && ! -L $lib/libsinuette-gif.so.$VERSION ]] ||
        fail "no file libsinuette-gif.so.$VERSION"
    [ "$(readlink "$lib/libsinuette-gif.so.$major")" = "libsinuette-gif.so.$VERSION" ] ||
        fail "libsinuette-gif.so.$major does not lead to libsinuette-gif.so.$VERSION"
    [ "$(readlink "$lib/libsinuette-gif.so")" = "libsinuette-gif.so.$major" ] ||
        fail "libsinuette-gif.so does not lead to libsinuette-gif.so.$major"
    [ ! -e "$lib/libsinuette-gif.a" ] || fail "a shared build installed the static library"
    soname=$(readelf -d "$lib/libsinuette-gif.so.$VERSION" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libsinuette-gif.so.$major" ] || fail "SONAME is '$soname'"
    symbols=$(readelf --dyn-syms -W "$lib/libsinuette-gif.so.$VERSION")
    grep -q ' _ZN8sinuette3gif14writeAnimation' <<<"$symbols" || fail "writeAnimation is not exported"

    # The installed program finds the library from where it lies.
    "$work/prefix/bin/sinuette" >"$work/program.gif" || fail "the installed program exited $?"
    "$JUDGE" figure "$work/program.gif" || fail "the installed program wrote a wrong figure"
    "$work/prefix/bin/sinuette-make" --version >/dev/null || fail "the installed sinuette-make exited $?"
    # libpng is sinuette-make's alone.
    ! readelf -d "$lib/libsinuette-gif.so.$VERSION" | grep -qi 'NEEDED.*png' || fail "the library links libpng"

    # Both ways of building against it link the shared library and run with it.
    build_examples_with_cmake "$work/prefix" "$work/examples"
    run_examples "$work/examples"
    export PKG_CONFIG_PATH="$lib/pkgconfig"
    read -r -a flags <<<"$(pkg-config --cflags --libs sinuette)"
    mkdir "$work/bin"
    for example in one_frame draw_figure bouncing_ball moving_sprite optimised_animation; do
        "$CXX" -std=c++20 -O2 -ffp-contract=off "${warnings[@]}" "$SOURCE_DIR/examples/$example.cpp" \
            "${flags[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir sinuette)" -o "$work/bin/$example" ||
            fail "g++ $example.cpp ${flags[*]}"
    done
    run_examples "$work/bin"
    for bin in "$work/prefix/bin/sinuette" "$work/prefix/bin/sinuette-make" "$work/examples/one_frame" \
        "$work/bin/draw_figure"; do
        found=$(ldd "$bin" | sed -n "s/^[[:space:]]*libsinuette-gif\.so\.$major => \(.*\) (0x.*/\1/p")
        [[ -n $found && $found -ef $lib/libsinuette-gif.so.$major ]] ||
            fail "$bin does not run with $lib/libsinuette-gif.so.$major: $(ldd "$bin")"
    done
    ;;

subproject)
    # sinuette's tests would need GoogleTest and giflib: hide both, the subproject must not ask.
    mkdir "$work/no-pkgconfig"
    parent() { # build-dir, more arguments
        local dir=$1
        shift
        PKG_CONFIG_LIBDIR="$work/no-pkgconfig" "$CMAKE" -S "$SOURCE_DIR/tests/packaging/parent" -B "$dir" \
            -G "$GENERATOR" -DCMAKE_CXX_COMPILER="$CXX" -DSINUETTE_SOURCE_DIR="$SOURCE_DIR" \
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" >"$dir.log" 2>&1 ||
            { cat "$dir.log"; fail "configuring the parent project in $dir"; }
    }
    parent "$work/alone" -DPARENT_WITH_SINUETTE=OFF
    parent "$work/with"

    # The cache entries of CMake itself are those the parent has without sinuette.
    cmake_entries() { grep -E '^CMAKE_[A-Za-z0-9_]*:[A-Z]+=' "$1/CMakeCache.txt" |
        grep -v ':INTERNAL=' | sed "s|$1|BUILD|g"; }
    diff <(cmake_entries "$work/alone") <(cmake_entries "$work/with") >"$work/cache.diff" ||
        fail "sinuette changed the parent's cache: $(cat "$work/cache.diff")"
    grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$work/with/CMakeCache.txt" || fail "CMAKE_BUILD_TYPE was set"

    # Only the library and the examples: no program, figure, tests or judge of sinuette.
    "$CMAKE" --build "$work/with" --target help >"$work/targets"
    for target in sinuette sinuette_figure unit_tests process_tests giflib_judge example_tests; do
        ! grep -qE "^\.\.\. $target( |$)" "$work/targets" || fail "the parent got the target $target"
    done
    grep -qE '^\.\.\. sinuette_gif( |$)' "$work/targets" || fail "no target sinuette_gif"
    "$CMAKE" --build "$work/with" --parallel "$jobs" >>"$work/with.log" 2>&1 ||
        { cat "$work/with.log"; fail "building the parent project"; }
    [ -z "$(find "$work/with" -type f -name sinuette)" ] || fail "the program was built"
    tests=$("$CTEST" --test-dir "$work/with" -N)
    grep -q 'Total Tests: 0' <<<"$tests" || fail "the parent has sinuette's tests: $tests"
    "$work/with/parent_own" || fail "parent_own"
    run_examples "$work/with/examples"

    # Installing the parent installs what it installs, nothing of sinuette.
    "$CMAKE" --install "$work/with" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "installing the parent"; }
    [ "$(manifest "$work/prefix")" = bin/parent_own ] ||
        fail "installing the parent installed: $(manifest "$work/prefix")"
    ;;

missing_deps)
    mkdir "$work/no-pkgconfig"
    # configure DIR EXPECTED-WORDS... -- CMAKE-ARGUMENTS...: the tests must not configure, and the
    # error names each expected word.
    configure_fails() {
        local dir=$1 words=() w
        shift
        while [ "$1" != -- ]; do words+=("$1"); shift; done
        shift
        ! "$CMAKE" -S "$SOURCE_DIR" -B "$dir" -G "$GENERATOR" -DCMAKE_CXX_COMPILER="$CXX" \
            -DSINUETTE_TESTS=ON "$@" >"$dir.log" 2>&1 || fail "configured with $*"
        for w in "${words[@]}"; do
            grep -qF -e "$w" "$dir.log" || { cat "$dir.log"; fail "the error in $dir does not name $w"; }
        done
    }
    PKG_CONFIG_LIBDIR="$work/no-pkgconfig" configure_fails "$work/giflib" libgif-dev -DSINUETTE_TESTS=OFF --
    configure_fails "$work/pkg-config" libgif-dev pkg-config -DSINUETTE_TESTS=OFF -- \
        -DPKG_CONFIG_EXECUTABLE="$work/no-such-pkg-config"
    configure_fails "$work/gtest" libgtest-dev -DSINUETTE_TESTS=OFF -- -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    configure_fails "$work/png" libpng-dev -DSINUETTE_TESTS=OFF -- -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
    # And the way out the errors give works.
    # Without libpng, too: the figure program is built, sinuette-make left out.
    PKG_CONFIG_LIBDIR="$work/no-pkgconfig" "$CMAKE" -S "$SOURCE_DIR" -B "$work/none" -G "$GENERATOR" \
        -DCMAKE_CXX_COMPILER="$CXX" -DSINUETTE_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
        >"$work/none.log" 2>&1 || { cat "$work/none.log"; fail "configuring with -DSINUETTE_TESTS=OFF"; }
    grep -qF "sinuette-make is not built" "$work/none.log" ||
        { cat "$work/none.log"; fail "configuring without libpng does not say sinuette-make is left out"; }
    ;;

man_page)
    page=$MAN_PAGE
    check_man_page "$page" "$SOURCE_DIR/docs/sinuette.1.in" SINUETTE CAVEATS
    for line in 'sinuette: write error: ' 'sinuette: cannot draw a random number: ' \
        'sinuette: memory exhausted'; do
        grep -qF "$line" "$page" || fail "EXIT STATUS does not say '$line'"
    done
    # However narrow the page, the size 201 x 201 stays on one line (its spaces do not break,
    # and come out as no-break spaces).
    for width in $(seq 30 100); do
        text=$(mandoc -T utf8 -O width="$width" "$page" | sed 's/.\x08//g; s/\xc2\xa0/ /g')
        grep -q '201 × 201' <<<"$text" || fail "at width $width, 201 × 201 is broken: $(grep 201 <<<"$text")"
    done
    ;;

maker_man_page)
    page=$MAKER_MAN_PAGE
    check_man_page "$page" "$SOURCE_DIR/docs/sinuette-make.1.in" SINUETTE-MAKE FILES
    # Every option the program's --help names is described in the page.
    options=$("$MAKER" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]*//' | sort -u)
    [ -n "$options" ] || fail "sinuette-make --help names no option"
    text=$(mandoc -T utf8 "$page" | sed 's/.\x08//g')
    for option in $options; do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" || fail "the page does not describe $option"
    done
    ;;

readme)
    readme=$SOURCE_DIR/README.md
    # The code block of "Using the writer" is the example, as it is built and tested.
    block=$(awk '/^## Using the writer/ { in_section = 1; next } /^## / { in_section = 0 }
        in_section && /^```cpp$/ { in_block = 1; next } in_block && /^```$/ { exit }
        in_block { print }' "$readme")
    [ "$block" = "$(cat "$SOURCE_DIR/examples/one_frame.cpp")" ] ||
        fail "the README's example differs from examples/one_frame.cpp:$(diff <(echo "$block") "$SOURCE_DIR/examples/one_frame.cpp")"
    # The freq recorded for docs/figure.gif draws it again.
    freq=$(readme_freq)
    "$DRAW_FIGURE" "$freq" >"$work/figure.gif" || fail "draw_figure $freq exited $?"
    cmp -s "$work/figure.gif" "$SOURCE_DIR/docs/figure.gif" ||
        fail "draw_figure $freq does not draw docs/figure.gif"
    "$JUDGE" figure "$SOURCE_DIR/docs/figure.gif" || fail "docs/figure.gif is not a figure"
    # The CMake version the README asks for is the one the build requires.
    required=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
    grep -qF "CMake $required or later" "$readme" || fail "the README does not ask for CMake $required"
    ;;

*)
    fail "no such mode"
    ;;
esac
