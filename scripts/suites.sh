# The build trees and their test suites, shared by scripts/test.sh and scripts/stress-tests.sh.
# Sourced from the top of the checkout.
#
#   build_tree DIR [CMAKE-OPTIONS...]   configures DIR (Ninja, RelWithDebInfo) and builds it all,
#                                       through ccache when it is installed
#   run_ctest DIR [CTEST-OPTIONS...]    runs DIR's whole suite: 8 tests side by side, since the slow
#                                       ones mostly wait out the unit's pauses

# The compiler cache (~/.cache/ccache), when installed, is keyed by what each compiler call reads,
# with the paths under the checkout taken relative to it and the build folder left out, so that a
# clone in another folder (CI's) hits what this one cached. An object taken from the cache keeps, as
# its debugging information's compilation folder, the build folder of the clone that compiled it.
# On a miss the compiler runs once, as without the cache, and the cache learns which headers the
# source read from the compiler's own dependency file (depend mode).
compiler_launcher=""
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
  compiler_launcher=ccache
fi

build_tree() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER="$compiler_launcher" "$@"
  cmake --build "$dir" -j "$(nproc)"
}

run_ctest() {
  local dir=$1; shift
  ctest --test-dir "$dir" -j 8 --output-on-failure --timeout 600 "$@"
}
