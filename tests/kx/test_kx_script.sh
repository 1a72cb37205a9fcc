#!/usr/bin/env bash
# ./kx on a scratch copy of itself, with stand-ins for cmake and dpkg on PATH: usage before any
# build, a build folder of another source tree configured afresh, and a failed build's status.
# usage: test_kx_script.sh PATH/TO/kx
set -u
kx_script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$scratch/tree" "$scratch/stubs"
cp "$kx_script" "$scratch/tree/kx"
chmod +x "$scratch/tree/kx"
log="$scratch/calls.log"
# Every package counts as installed; cmake records its calls, configures by writing the files
# a configured folder holds, and fails the build with the status in $STUB_BUILD_STATUS.
cat >"$scratch/stubs/dpkg" <<STUB
#!/usr/bin/env bash
echo "dpkg \$*" >>"$log"
exit 0
STUB
cat >"$scratch/stubs/cmake" <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >>"$log"
if [ "\$1" = "--build" ]; then
    exit "\${STUB_BUILD_STATUS:-0}"
fi
while [ \$# -gt 0 ]; do
    case "\$1" in -S) src=\$2; shift ;; -B) dir=\$2; shift ;; esac
    shift
done
mkdir -p "\$dir"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\nCMAKE_CACHEFILE_DIR:INTERNAL=%s\n' "\$src" "\$dir" >"\$dir/CMakeCache.txt"
touch "\$dir/build.ninja"
STUB
chmod +x "$scratch/stubs/dpkg" "$scratch/stubs/cmake"
export PATH="$scratch/stubs:$PATH"
tree="$scratch/tree"

# A missing or unknown verb, a render without a scene and a fuzz run without a target: the usage,
# exit 2, and nothing built or installed.
mkdir -p "$tree/fuzz"
touch "$tree/fuzz/fuzz_kxd.cpp"
for args in "" "bogus" "render" "fuzz"; do
    : >"$log"
    out=$("$tree/kx" $args 2>&1); rc=$?
    [ "$rc" -eq 2 ] || fail "./kx $args exits $rc, not 2"
    case "$args:$out" in
        render:*"usage: ./kx render SCENE.kxd"*) ;;
        fuzz:*"usage: ./kx fuzz TARGET"*"targets: kxd"*) ;;
        :*"usage: ./kx run"* | bogus:*"usage: ./kx run"*) ;;
        *) fail "./kx $args prints no usage: $out" ;;
    esac
    [ ! -s "$log" ] || fail "./kx $args ran: $(cat "$log")"
    [ ! -e "$tree/build" ] || fail "./kx $args made build/"
done

# A test folder configured for another tree: said in one line, configured again for this tree.
mkdir -p "$tree/build/test"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere/tree\nCMAKE_CACHEFILE_DIR:INTERNAL=/elsewhere/tree/build/test\n' \
    >"$tree/build/test/CMakeCache.txt"
touch "$tree/build/test/build.ninja"
: >"$log"
out=$(STUB_BUILD_STATUS=3 "$tree/kx" test 2>&1); rc=$?
[ "$(grep -c "configured for another source tree" <<<"$out")" -eq 1 ] ||
    fail "the foreign build folder is not reported once: $out"
grep -q "^cmake -S $tree -B $tree/build/test -G Ninja" "$log" || fail "the foreign build folder was not configured again: $(cat "$log")"
grep -q "CMAKE_HOME_DIRECTORY:INTERNAL=$tree\$" "$tree/build/test/CMakeCache.txt" ||
    fail "the build folder's cache does not name this tree"
# The build failed with 3: so does ./kx, and ctest never runs.
[ "$rc" -eq 3 ] || fail "./kx test exits $rc after a build that failed with 3"
case "$out" in *"building build/test failed (exit 3)"*) ;; *) fail "the failed build is not reported: $out" ;; esac

# The folder is this tree's now: built again without configuring or a line about it.
: >"$log"
out=$(STUB_BUILD_STATUS=0 PATH="$scratch/stubs:/usr/bin:/bin" "$tree/kx" test -N 2>&1); rc=$?
grep -q -- "^cmake -S" "$log" && fail "this tree's build folder was configured again"
grep -q "configured for another source tree" <<<"$out" && fail "this tree's build folder was reported as foreign"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all ./kx checks passed"
