#!/usr/bin/env bash
# Checks an installation made from a built tree, as a user would get it:
#   scripts/check-install.sh <build folder>
# The build must be configured with -DCMAKE_INSTALL_PREFIX=/usr. The script
#  - builds the Debian package (cpack -G DEB), checks its contents and dependencies, and
#    runs lintian on it (an error fails the check);
#  - installs into a staging folder (DESTDIR), checks the layout and validates the desktop
#    entry and the AppStream metadata;
#  - moves the build folder out of the way and starts the staged Quorrin offscreen with a
#    fresh HOME: it must find its tools and resources (defaults written, the resources
#    folder linked to the staged programs and data, the agent file's core the system's
#    v2ray), hand a second start over to the first, and quit cleanly on SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: check-install.sh <build folder>}
build=${build%/}
# A run killed while the build folder was moved away left it there.
if [ ! -e "$build" ] && [ -d "$build.moved-away" ]; then mv "$build.moved-away" "$build"; fi
[ -e "$build.moved-away" ] && { echo "check-install: $build.moved-away is in the way" >&2; exit 1; }
build=$(cd "$build" && pwd)
prefix=/usr
app_id=com.zantor.mac.Quorrin

work=$(mktemp -d)
moved="$build.moved-away"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  if [ -d "$moved" ] && [ ! -e "$build" ]; then mv "$moved" "$build"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# ---- the Debian package ---------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(find "$work/package" -maxdepth 1 -name 'quorrin_*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack made no package"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#')
for path in \
  "$prefix/bin/Quorrin" \
  "$prefix/libexec/quorrin/Gandry" "$prefix/libexec/quorrin/Kiltern" "$prefix/libexec/quorrin/quorrin-agent" \
  "$prefix/share/quorrin/pac/abp.js" "$prefix/share/quorrin/pac/gfwlist.txt" "$prefix/share/quorrin/pac/user-rule.txt" \
  "$prefix/share/quorrin/v2ray-core/geoip.dat" "$prefix/share/quorrin/v2ray-core/geoip-all.dat" \
  "$prefix/share/quorrin/v2ray-core/geosite.dat" \
  "$prefix/share/applications/$app_id.desktop" "$prefix/share/metainfo/$app_id.metainfo.xml" \
  "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" "$prefix/share/icons/hicolor/48x48/apps/$app_id.png"; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
for helper in Gandry Kiltern quorrin-agent; do
  if grep -qxF "$prefix/bin/$helper" <<<"$contents"; then fail "$helper is installed among the user's commands"; fi
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libqt6core6 libqt6widgets6 libplist3 libsecret-1-0 libglib2.0-0 v2ray gsettings-desktop-schemas; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends does not name $needed: $depends"
done
echo "check-install: $(basename "$deb"): Depends: $depends"
for path in "$prefix/share/doc/quorrin/copyright" "$prefix/share/doc/quorrin/changelog.gz"; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
# Debian's own package checker: an error fails the check; warnings and notes are shown.
lintian_status=0
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
sed 's/^/check-install: lintian: /' "$work/lintian.log"
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors in $(basename "$deb")"

# ---- the staged installation ----------------------------------------------------------------
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" >/dev/null
root="$stage$prefix"
for program in "bin/Quorrin" "libexec/quorrin/Gandry" "libexec/quorrin/Kiltern" "libexec/quorrin/quorrin-agent"; do
  [ -x "$root/$program" ] || fail "$program is not installed"
done
desktop-file-validate "$root/share/applications/$app_id.desktop"
grep -qxF "Exec=$prefix/bin/Quorrin" "$root/share/applications/$app_id.desktop" || fail "the desktop entry does not run $prefix/bin/Quorrin"
appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml"

# Nothing of the build may be needed any more.
mv "$build" "$moved"

home="$work/home"
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
run_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8
  QT_QPA_PLATFORM=offscreen GSETTINGS_BACKEND=keyfile)
config="$home/.config/quorrin"
resources="$home/.local/share/quorrin/Resources"
defaults="$config/$app_id.plist"
agent="$config/LaunchAgents/com.zantor.mac.v2ray-core.plist"
first_log="$work/first.log"

"${run_env[@]}" "$root/bin/Quorrin" >"$first_log" 2>&1 &
app_pid=$!

started() {
  kill -0 "$app_pid" 2>/dev/null || fail "Quorrin ended during start-up: $(cat "$first_log")"
  [ -f "$agent" ] && [ -f "$defaults" ] && grep -q '<key>gfwPacFileContent</key>' "$defaults"
}
wait_for 60 started || fail "Quorrin did not finish starting: $(cat "$first_log")"

python3 - "$defaults" "$agent" "$resources" "$root" <<'EOF' || fail "the installed application did not find its tools and resources (log: $(cat "$first_log"))"
import os, plistlib, sys
defaults_path, agent_path, resources, root = sys.argv[1:]
problems = []
defaults = plistlib.load(open(defaults_path, "rb"))
if defaults.get("runMode") != "pac":
    problems.append("runMode is %r" % defaults.get("runMode"))
gfwlist = open(os.path.join(root, "share/quorrin/pac/gfwlist.txt"), encoding="utf-8").read()
if not gfwlist or defaults.get("gfwPacFileContent") != gfwlist:
    problems.append("gfwPacFileContent is not the installed gfwlist.txt")
if not str(defaults.get("v2rayCoreVersion", "")).startswith("v"):
    problems.append("no core version: the core was not found")
agent = plistlib.load(open(agent_path, "rb"))
if agent.get("WorkingDirectory") != resources:
    problems.append("agent WorkingDirectory %r" % agent.get("WorkingDirectory"))
core = os.path.realpath(os.path.join(agent["WorkingDirectory"], agent["ProgramArguments"][0]))
if core != os.path.realpath("/usr/bin/v2ray"):
    problems.append("the agent's core is %s" % core)
expected = {
    "Gandry": "libexec/quorrin/Gandry",
    "Kiltern": "libexec/quorrin/Kiltern",
    "quorrin-agent": "libexec/quorrin/quorrin-agent",
    "v2ray-core/geoip.dat": "share/quorrin/v2ray-core/geoip.dat",
    "v2ray-core/geoip-all.dat": "share/quorrin/v2ray-core/geoip-all.dat",
    "v2ray-core/geosite.dat": "share/quorrin/v2ray-core/geosite.dat",
}
for link, target in expected.items():
    got = os.readlink(os.path.join(resources, link)) if os.path.islink(os.path.join(resources, link)) else None
    if got != os.path.join(root, target):
        problems.append("%s points at %r" % (link, got))
for name in ("abp.js", "gfwlist.txt", "user-rule.txt"):
    copy = os.path.join(resources, "pac", name)
    if not os.path.isfile(copy) or open(copy, "rb").read() != open(os.path.join(root, "share/quorrin/pac", name), "rb").read():
        problems.append("pac/%s is not the installed one" % name)
for p in problems:
    print("check-install: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
grep -qF "setSystemProxy off succeeded." "$first_log" || fail "Gandry did not run at start-up: $(cat "$first_log")"

# A second start hands over to the first and ends.
second_status=0
timeout 60 "${run_env[@]}" "$root/bin/Quorrin" >"$work/second.log" 2>&1 || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with $second_status: $(cat "$work/second.log")"
grep -qF "already running" "$work/second.log" || fail "the second start did not hand over: $(cat "$work/second.log")"
wait_for 30 grep -qF "re-open requested" "$first_log" || fail "the first instance was not asked to re-open"

# SIGTERM quits cleanly: the proxy settings are given back and the status is 0.
kill -TERM "$app_pid"
(sleep 60 && kill -KILL "$app_pid" 2>/dev/null) &
watchdog=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
kill "$watchdog" 2>/dev/null || true
[ "$status" -ne 137 ] || fail "Quorrin did not end within 60 s of SIGTERM: $(cat "$first_log")"
[ "$status" -eq 0 ] || fail "Quorrin ended with $status on SIGTERM: $(cat "$first_log")"
grep -qF "setSystemProxy restore succeeded." "$first_log" || fail "quit did not restore the proxy settings: $(cat "$first_log")"

echo "check-install: the staged installation runs on its own"
