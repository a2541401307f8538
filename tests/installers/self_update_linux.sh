#!/usr/bin/env bash
# The launcher's self-update on Linux, end to end and for real: the per-user installer of this
# version installs silently into a scratch home folder; the reference server announces the next
# version with its installer; the installed `plivek self-update` downloads and checks it, starts it
# and ends; afterwards the installed programs say the next version and the user's settings are as
# they were. A tampered installer (other bytes than the published hash) is never run. Last, the
# uninstaller removes the launcher and keeps the settings.
#
#   tests/installers/self_update_linux.sh LINUX_BUILD_DIR
set -euo pipefail
linux_build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
trap cleanup_common EXIT

current=$(ls "$linux_build"/installer/plivek-launcher-*.run 2>/dev/null | head -n 1)
next=$(ls "$linux_build"/installer/next-release/plivek-launcher-*.run 2>/dev/null | head -n 1)
[ -n "$current" ] && [ -n "$next" ] || fail "build plivek_installer and plivek_installer_next in $linux_build first"
version=${current##*/plivek-launcher-}
version=${version%%-linux-*}
next_version=${next##*/plivek-launcher-}
next_version=${next_version%%-linux-*}

# A user of our own: every file the launcher or its installer writes goes below $home.
home=$work/home
mkdir -p "$home" "$work/tmp" "$work/repo"
# The user's commands run from their home folder; nothing may land in the folder of the test.
cd "$home"
# No TEMP, as on any Linux desktop: the download goes to TMPDIR.
as_user=(env -i HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" TMPDIR="$work/tmp" LANG=C.UTF-8)
data=$home/.local/share
dest=$data/plivek-launcher
plivek=$home/.local/bin/plivek

"${as_user[@]}" "$current" --quiet -- --silent >"$work/install.out" 2>&1 || fail "the silent install failed: $(cat "$work/install.out")"
[ ! -s "$work/install.out" ] || fail "the silent install printed: $(cat "$work/install.out")"
[ -L "$plivek" ] && [ "$(readlink "$plivek")" = "$dest/plivek" ] || fail "plivek is not linked into ~/.local/bin"
[ "$("${as_user[@]}" plivek --version)" = "plivek $version" ] || fail "the installed plivek does not report $version"
[ ! -e "$dest/plivek-dev-build.txt" ] || fail "the installed programs carry the development marker"
if [ -x "$dest/plivek-launcher" ]; then
  [ -f "$dest/frontend/dist/main.html" ] && [ -f "$dest/PlivekLauncher.ico" ] || fail "the window program's pages or icon are missing"
  grep -qx "Exec=\"$dest/plivek-launcher\"" "$data/applications/plivek-launcher.desktop" || fail "the menu entry does not start $dest/plivek-launcher"
  [ -f "$data/icons/hicolor/256x256/apps/plivek-launcher.png" ] || fail "the icon is not in the XDG icon folder"
fi
pass "installed $version silently; it wrote:"
(cd "$home" && find . \( -type f -o -type l \) ! -path './.local/share/plivek-launcher/frontend/*' | sort | sed 's|^\.|    ~|')

# The user's settings, which the update must leave as they are.
"${as_user[@]}" plivek interval 900 >/dev/null
settings=$home/.config/PlivekLauncher/settings.ini
[ -f "$settings" ] || fail "plivek interval wrote no settings.ini"
before=$(digest "$settings")

publish_release "$work/repo" "$next"
start_server "$work/repo"
served=$(published_file "$work/repo" "$next_version" "$next")

# Tampered: the server hands out other bytes than the hash it announces. Run, they would leave a mark.
cp "$served" "$work/genuine.run"
marker=$work/tampered-installer-ran
printf '#!/bin/sh\ntouch %s\n' "$marker" >"$served"
status=0
"${as_user[@]}" plivek --server "$server_url" self-update >"$work/tampered.out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "a tampered installer gave exit status $status: $(cat "$work/tampered.out")"
grep -q "Launcher update failed: SHA256 verification failed. The installer may be corrupted." "$work/tampered.out" ||
  fail "a tampered installer was not refused with the hash message: $(cat "$work/tampered.out")"
sleep 1
[ ! -e "$marker" ] || fail "the tampered installer was run"
[ -z "$(ls -A "$work/tmp")" ] || fail "the tampered installer was left in the download folder (TMPDIR): $(ls "$work/tmp")"
[ "$("${as_user[@]}" plivek --version)" = "plivek $version" ] || fail "the installed launcher changed after a refused update"
pass "a tampered installer is refused, deleted and never run"

cp "$work/genuine.run" "$served"
"${as_user[@]}" plivek --server "$server_url" self-update >"$work/update.out" 2>&1 || fail "self-update failed: $(cat "$work/update.out")"
grep -q "Installing Plivek Launcher $next_version" "$work/update.out" || fail "self-update did not start the installer: $(cat "$work/update.out")"
[ -f "$work/tmp/$(basename "$next")" ] || fail "the installer was not downloaded into TMPDIR"
reports_next() { [ "$("${as_user[@]}" "$dest/plivek" --version 2>/dev/null)" = "plivek $next_version" ]; }
wait_until 60 reports_next || fail "the installed launcher does not report $next_version after the update"
[ "$(digest "$settings")" = "$before" ] || fail "the update changed the user's settings.ini"
[ "$("${as_user[@]}" plivek --server "$server_url" self-update)" = "Plivek Launcher $next_version is up to date." ] ||
  fail "the updated launcher does not see itself up to date"
pass "self-update $version -> $next_version: downloaded, checked, installed; settings.ini unchanged"

"${as_user[@]}" "$dest/uninstall" --silent || fail "the uninstaller failed"
[ ! -e "$dest" ] && [ ! -e "$plivek" ] && [ ! -e "$data/applications/plivek-launcher.desktop" ] ||
  fail "the uninstaller left the programs, the command or the menu entry"
[ "$(digest "$settings")" = "$before" ] || fail "the uninstaller changed the user's settings"
pass "uninstalled; the user's settings stay"

# Asked to, the uninstaller (here reached through the installer file) removes the settings too.
"${as_user[@]}" "$current" --quiet -- --silent || fail "installing again failed"
"${as_user[@]}" "$current" --quiet -- --uninstall --silent --purge || fail "the installer's --uninstall --purge failed"
[ ! -e "$dest" ] && [ ! -e "$home/.config/PlivekLauncher" ] || fail "--purge left the programs or the settings"
pass "uninstalled with --purge: the settings go too"
