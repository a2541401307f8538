#!/usr/bin/env bash
# The launcher's self-update on Windows, end to end under Wine: the setup program of this version
# installs silently into %LOCALAPPDATA%\Programs\PlivekLauncher with its Uninstall entry; the
# reference server (a Linux program, reached over 127.0.0.1) announces the next version; the
# installed `plivek.exe self-update` downloads and checks its setup program, starts it and ends;
# afterwards the Uninstall entry and plivek.exe say the next version and the user's settings.ini is
# as it was. A tampered setup program is never run. A setup program started while the launcher
# runs waits for it to end. Last, the silent uninstaller removes the program and its entry and
# keeps the settings.
#
#   tests/installers/self_update_windows.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
windows_build=$(cd "$1" && pwd)
linux_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
export WINEPREFIX=${WINEPREFIX:-$windows_build/wineprefix} WINEDEBUG=-all
follower=
downloaded=
finish() {
  [ -z "$follower" ] || kill "$follower" 2>/dev/null || true
  [ -z "$downloaded" ] || rm -f "$downloaded"
  cleanup_common
}
trap finish EXIT

current=$(ls "$windows_build"/installer/PlivekLauncherSetup-*.exe 2>/dev/null | head -n 1)
next=$(ls "$windows_build"/installer/next-release/PlivekLauncherSetup-*.exe 2>/dev/null | head -n 1)
[ -n "$current" ] && [ -n "$next" ] || fail "build plivek_installer and plivek_installer_next in $windows_build first"
version=${current##*/PlivekLauncherSetup-}
version=${version%.exe}
next_version=${next##*/PlivekLauncherSetup-}
next_version=${next_version%.exe}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi
# A setup program that an interrupted run started may still be at work in this prefix.
wineserver -w || true
win_text() { tr -d '\r'; }
local_app_data=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' | win_text)")
temp_dir=$(winepath -u "$(wine cmd /c 'echo %TEMP%' | win_text)")
app_data=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' | win_text)")
instdir=$local_app_data/Programs/PlivekLauncher
profile=$(winepath -u "$(wine cmd /c 'echo %USERPROFILE%' | win_text)")
# What the launcher logged, for a failure's message.
launcher_log() { tail -n 15 "$profile/.plivek_launcher/logs/launcher.log" 2>/dev/null | win_text || true; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PlivekLauncher'
settings=$local_app_data/PlivekLauncher/settings.ini
# A launcher left installed by an earlier, interrupted run would make this one meaningless.
if [ -e "$instdir" ]; then
  wine "$instdir/uninstall.exe" /S _?="$(winepath -w "$instdir")" >/dev/null 2>&1 || true
  rm -rf "$instdir"
fi
rm -f "$settings"
# A setup program downloaded by an earlier run is the genuine one and would be used without a
# download (it matches the announced hash), which the tampered case below must not meet.
downloaded=$temp_dir/$(basename "$next")
rm -f "$downloaded"

entry_value() { wine reg query "$key" /v "$1" 2>/dev/null | win_text | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
plivek_version() { wine "$instdir/plivek.exe" --version 2>/dev/null | win_text; }

wine "$current" /S || fail "the silent install of $version failed (exit status $?)"
[ -f "$instdir/plivek.exe" ] || fail "plivek.exe is not in $instdir"
[ "$(plivek_version)" = "plivek $version" ] || fail "the installed plivek.exe does not report $version"
win_instdir=$(winepath -w "$instdir")
for expected in "DisplayName=Plivek Launcher" "DisplayVersion=$version" "Publisher=Plivek" \
  "DisplayIcon=$win_instdir\\PlivekLauncher.ico" "InstallLocation=$win_instdir" \
  "UninstallString=\"$win_instdir\\uninstall.exe\"" "QuietUninstallString=\"$win_instdir\\uninstall.exe\" /S"; do
  [ "$(entry_value "${expected%%=*}")" = "${expected#*=}" ] ||
    fail "the Uninstall entry's ${expected%%=*} is '$(entry_value "${expected%%=*}")', not '${expected#*=}'"
done
for file in WebView2Loader.dll THIRD_PARTY_NOTICES.txt PlivekLauncher.ico uninstall.exe; do
  [ -f "$instdir/$file" ] || fail "$file is not in $instdir"
done
if [ -f "$instdir/PlivekLauncher.exe" ]; then
  [ -f "$instdir/frontend/dist/main.html" ] || fail "the window program's pages are missing"
  [ -f "$app_data/Microsoft/Windows/Start Menu/Programs/Plivek Launcher.lnk" ] || fail "no Start-menu shortcut"
fi
pass "installed $version silently; it wrote:"
(cd "$instdir" && find . -type f ! -path './frontend/*' | sort) | while read -r file; do
  printf '    %s\\%s\n' "$win_instdir" "$(tr / '\\' <<<"${file#./}")"
done
wine reg query "$key" | win_text | sed -n 's/^ \{4\}/    /p'

wine "$instdir/plivek.exe" interval 900 >/dev/null || fail "plivek.exe interval failed"
[ -f "$settings" ] || fail "plivek.exe wrote no settings.ini"
before=$(digest "$settings")

mkdir -p "$work/repo"
publish_release "$work/repo" "$next"
start_server "$work/repo"
served=$(published_file "$work/repo" "$next_version" "$next")

# Tampered: the server hands out other bytes (here the older setup program) than the hash it announces.
cp "$served" "$work/genuine.exe"
cp "$current" "$served"
status=0
wine "$instdir/plivek.exe" --server "$server_url" self-update >"$work/tampered.out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "a tampered setup program gave exit status $status: $(win_text <"$work/tampered.out")"
grep -q "Launcher update failed: SHA256 verification failed. The installer may be corrupted." "$work/tampered.out" ||
  fail "a tampered setup program was not refused with the hash message: $(win_text <"$work/tampered.out")"
[ ! -e "$downloaded" ] || fail "the tampered setup program was left in TEMP"
[ "$(entry_value DisplayVersion)" = "$version" ] && [ "$(plivek_version)" = "plivek $version" ] ||
  fail "the installed launcher changed after a refused update"
pass "a tampered setup program is refused, deleted and never run"

cp "$work/genuine.exe" "$served"
wine "$instdir/plivek.exe" --server "$server_url" self-update >"$work/update.out" 2>&1 ||
  fail "self-update failed (exit status $?): $(win_text <"$work/update.out")
the launcher's log:
$(launcher_log)"
grep -q "Installing Plivek Launcher $next_version" "$work/update.out" ||
  fail "self-update did not start the setup program: $(win_text <"$work/update.out")"
entry_says_next() { [ "$(entry_value DisplayVersion)" = "$next_version" ]; }
wait_until 120 entry_says_next || fail "the Uninstall entry does not say $next_version after the update"
wineserver -w
[ "$(plivek_version)" = "plivek $next_version" ] || fail "plivek.exe does not report $next_version after the update"
[ "$(digest "$settings")" = "$before" ] || fail "the update changed the user's settings.ini"
pass "self-update $version -> $next_version: downloaded, checked, installed; settings.ini unchanged"

# A setup program started while the launcher runs waits for it instead of failing on its locked file.
wine "$instdir/plivek.exe" logs --follow >/dev/null 2>&1 &
follower=$!
sleep 3
wine "$work/genuine.exe" /S &
setup=$!
uninstaller_before=$(stat -c %Y.%y "$instdir/uninstall.exe")
sleep 4
kill -0 "$setup" 2>/dev/null || fail "the setup program did not wait for the running plivek.exe"
[ "$(stat -c %Y.%y "$instdir/uninstall.exe")" = "$uninstaller_before" ] ||
  fail "the setup program wrote files while plivek.exe was running"
kill "$follower"
wait "$follower" 2>/dev/null || true
follower=
status=0
wait "$setup" || status=$?
[ $status -eq 0 ] || fail "the setup program that waited ended with exit status $status"
[ "$(stat -c %Y.%y "$instdir/uninstall.exe")" != "$uninstaller_before" ] || fail "the setup program that waited installed nothing"
[ "$(plivek_version)" = "plivek $next_version" ] || fail "plivek.exe is broken after the waiting setup"
pass "a setup program waits until the running launcher has ended"

wine "$instdir/uninstall.exe" /S || fail "the silent uninstaller failed"
uninstalled() { [ ! -e "$instdir/plivek.exe" ] && [ -z "$(entry_value DisplayName)" ]; }
wait_until 60 uninstalled || fail "the uninstaller left the program or its Uninstall entry"
wineserver -w
[ ! -e "$app_data/Microsoft/Windows/Start Menu/Programs/Plivek Launcher.lnk" ] || fail "the uninstaller left the shortcut"
[ "$(digest "$settings")" = "$before" ] || fail "the uninstaller changed the user's settings"
pass "uninstalled; the user's settings stay"

# Asked to (/PURGE), the uninstaller removes the settings too.
wine "$current" /S || fail "installing again failed"
wine "$instdir/uninstall.exe" /S /PURGE || fail "the silent uninstaller with /PURGE failed"
purged() { [ ! -e "$instdir/plivek.exe" ] && [ ! -e "$settings" ] && [ -z "$(entry_value DisplayName)" ]; }
wait_until 60 purged || fail "/PURGE left the program, its entry or the settings"
wineserver -w
pass "uninstalled with /PURGE: the settings go too"
