#!/usr/bin/env bash
# Checks that every source compiles on its own, as the build that users, IDEs and packagers make
# by default does (one source a file, tests on). The builds of scripts/test.sh compile eight
# sources to a file, where a source can lean on what another one of its batch includes.
#
# Usage: scripts/check-sources.sh [build folder] (default build-sources)
#
# Compiling every source to an object costs about as much again as the whole test build; the
# compiler's front end alone (-fsyntax-only) finds the same missing declarations, names and
# types in a fraction of that. The folder holds a one-source-a-file configuration and the
# moc and uic output the sources include; nothing is linked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sources}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG= -DCMAKE_C_FLAGS_DEBUG= \
  -DCMAKE_UNITY_BUILD=OFF -DQUORRIN_SANITIZE=OFF -DQUORRIN_BUILD_TESTS=ON -DQUORRIN_BUILD_BENCH=ON \
  -DQUORRIN_WERROR=ON -DCMAKE_AUTOGEN_ORIGIN_DEPENDS=OFF >/dev/null
# The generated headers (moc's and uic's) that the sources include, made without building what
# their targets depend on (CMAKE_AUTOGEN_ORIGIN_DEPENDS off).
mapfile -t autogen < <(ninja -C "$build" -t targets all | sed -n 's/^\([^:]*_autogen\): phony$/\1/p')
ninja -C "$build" "${autogen[@]}" >/dev/null

# One front-end run a source of ours, with the flags of its target, as many at once as there
# are cores. The generated sources (moc's, rcc's) are Qt's, not ours.
python3 - "$build" "$PWD" <<'EOF'
import concurrent.futures, json, os, shlex, subprocess, sys

build, root = sys.argv[1], sys.argv[2]
with open(os.path.join(build, "compile_commands.json")) as f:
    entries = json.load(f)

def ours(entry):
    # Sources of the tree, not those generated into a build folder.
    relative = os.path.relpath(os.path.realpath(entry["file"]), root)
    top = relative.split(os.sep)[0]
    return top != ".." and not top.startswith("build") and "_autogen" not in relative

def front_end(entry):
    args = shlex.split(entry["command"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MT", "-MF"):
            skip = True
            continue
        if arg in ("-MD", "-MMD", "-c"):
            continue
        out.append(arg)
    out.append("-fsyntax-only")
    run = subprocess.run(out, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr

selected = [e for e in entries if ours(e)]
failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
    for path, status, errors in pool.map(front_end, selected):
        if status != 0:
            failed += 1
            sys.stderr.write(errors)
            print("check-sources: does not compile on its own: " + os.path.relpath(path, root), file=sys.stderr)
print("check-sources: %d sources compiled on their own, %d did not" % (len(selected) - failed, failed))
sys.exit(1 if failed else 0)
EOF
