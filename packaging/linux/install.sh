#!/bin/sh
# Installs Plivek Launcher for the current user; run by the self-extracting file from the folder it
# unpacked into. No administrator rights, nothing outside the user's home folder:
#   programs   ${XDG_DATA_HOME:-~/.local/share}/plivek-launcher/
#   menu entry ${XDG_DATA_HOME:-~/.local/share}/applications/plivek-launcher.desktop
#   icon       ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/256x256/apps/plivek-launcher.png
#   command    ~/.local/bin/plivek, a link to the installed program
#
#   install.sh [--silent] [--start] | --uninstall [--purge]
#     --silent   ask nothing, print nothing but errors (the launcher's own update runs this)
#     --start    start the launcher once the one that started this update has ended
#     --uninstall, --purge   run the installed uninstaller (see uninstall)
# Exit status: 0 done, 1 failed (what was installed before is left as it was), 2 usage.
set -eu

silent=false
start=false
uninstall=false
purge=
for arg in "$@"; do
  case "$arg" in
    --silent) silent=true ;;
    --start) start=true ;;
    --uninstall) uninstall=true ;;
    --purge) purge=--purge ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "Plivek Launcher setup: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "Plivek Launcher setup: $*" >&2; exit 1; }
say() { $silent || echo "$*"; }

[ -n "${HOME:-}" ] || fail "HOME is not set"
# XDG base folders count only when absolute.
case "${XDG_DATA_HOME:-}" in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
dest=$data/plivek-launcher
bin=$HOME/.local/bin

if $uninstall; then
  [ -x "$dest/uninstall" ] || fail "Plivek Launcher is not installed in $dest"
  if $silent; then exec "$dest/uninstall" --silent $purge; fi
  exec "$dest/uninstall" $purge
fi

here=$(pwd)
version=$(cat "$here/VERSION")
[ -x "$here/payload/plivek" ] || fail "the installer is incomplete (no plivek program); download it again"

if ! $silent && [ -t 0 ]; then
  printf 'Install Plivek Launcher %s into %s? [Y/n] ' "$version" "$dest"
  read -r answer || answer=n
  case "$answer" in
    ''|y|Y|yes|Yes) ;;
    *) echo "Nothing was installed."; exit 1 ;;
  esac
fi

mkdir -p "$data" "$bin" || fail "cannot create $data or $bin"

# The new files go into a folder beside the old one and replace it in one step, so a failure half
# way leaves the installed launcher whole. Running launchers keep the files they opened.
new=$data/.plivek-launcher.new.$$
old=$data/.plivek-launcher.old.$$
trap 'rm -rf "$new"' EXIT
mkdir "$new"
cp -R "$here/payload/." "$new/" || fail "cannot copy the programs into $new"
cp "$here/uninstall.sh" "$new/uninstall"
chmod 0755 "$new/uninstall"
# An administrator's defaults beside the program stay across updates.
if [ -f "$dest/settings.ini" ]; then
  cp -p "$dest/settings.ini" "$new/settings.ini"
fi
if [ -e "$dest" ]; then
  mv "$dest" "$old" || fail "cannot move the installed launcher out of the way"
fi
if ! mv "$new" "$dest"; then
  [ -e "$old" ] && mv "$old" "$dest"
  fail "cannot put the new launcher in place; the installed one is left as it was"
fi
rm -rf "$old"
trap - EXIT

# The command: a link to the program, unless the user has a file of their own there.
if [ -L "$bin/plivek" ] || [ ! -e "$bin/plivek" ]; then
  ln -sfn "$dest/plivek" "$bin/plivek"
else
  echo "Plivek Launcher setup: $bin/plivek is a file of yours and was left alone; the command is $dest/plivek" >&2
fi

if [ -x "$dest/plivek-launcher" ]; then
  apps=$data/applications
  icons=$data/icons/hicolor/256x256/apps
  mkdir -p "$apps" "$icons"
  cp "$here/plivek-launcher.png" "$icons/plivek-launcher.png"
  # Exec takes the program quoted, with the characters the desktop-entry rules escape inside quotes.
  exec_path=$(printf '%s' "$dest/plivek-launcher" | sed 's/[\\"`$]/\\\\&/g')
  entry=$apps/.plivek-launcher.desktop.$$
  sed "s|@EXEC@|\"$exec_path\"|" "$here/plivek-launcher.desktop" >"$entry"
  mv "$entry" "$apps/plivek-launcher.desktop"
fi

case ":${PATH:-}:" in
  *":$bin:"*) say "Plivek Launcher $version is installed in $dest; run 'plivek --help' for the command line." ;;
  *) say "Plivek Launcher $version is installed in $dest. Add $bin to your PATH to run 'plivek'." ;;
esac

if $start && [ -x "$dest/plivek-launcher" ]; then
  # The launcher that started this update is ending; a new one started before that would only
  # wake the old one. Its program file is the replaced one, whose link now ends in " (deleted)".
  i=0
  while [ $i -lt 120 ]; do
    running=false
    for exe in /proc/[0-9]*/exe; do
      case "$(readlink "$exe" 2>/dev/null || true)" in
        "$dest/plivek-launcher"|"$dest/plivek-launcher (deleted)") running=true; break ;;
      esac
    done
    $running || break
    sleep 0.5
    i=$((i + 1))
  done
  (cd "$HOME" && nohup "$dest/plivek-launcher" >/dev/null 2>&1 &)
fi
exit 0
