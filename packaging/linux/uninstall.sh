#!/bin/sh
# Removes Plivek Launcher from this user's account: the programs, the menu entry, the icon, the
# plivek command and the start-at-login entry. The settings, the log and the tools stay unless
# --purge is given; tools are never removed (their folder is the user's).
#   uninstall [--silent] [--purge]
set -eu

silent=false
purge=false
for arg in "$@"; do
  case "$arg" in
    --silent) silent=true ;;
    --purge) purge=true ;;
    -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "uninstall: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

# This script lives in the folder it removes; it reads the whole of itself before the first line
# runs, since the body is one compound command.
{
  dest=$(cd "$(dirname "$0")" && pwd)
  case "$(basename "$dest")" in
    plivek-launcher) ;;
    *) echo "uninstall: $dest is not an installed Plivek Launcher" >&2; exit 1 ;;
  esac
  case "${XDG_DATA_HOME:-}" in
    /*) data=$XDG_DATA_HOME ;;
    *) data=$HOME/.local/share ;;
  esac
  case "${XDG_CONFIG_HOME:-}" in
    /*) config=$XDG_CONFIG_HOME ;;
    *) config=$HOME/.config ;;
  esac

  if [ -L "$HOME/.local/bin/plivek" ] && [ "$(readlink "$HOME/.local/bin/plivek")" = "$dest/plivek" ]; then
    rm -f "$HOME/.local/bin/plivek"
  fi
  rm -f "$data/applications/plivek-launcher.desktop" "$data/icons/hicolor/256x256/apps/plivek-launcher.png"
  autostart=$config/autostart/PlivekLauncher.desktop
  if [ -f "$autostart" ] && grep -qF "$dest/" "$autostart"; then
    rm -f "$autostart"
  fi
  if $purge; then
    if [ -n "${LOCALAPPDATA:-}" ]; then
      rm -rf "$LOCALAPPDATA/PlivekLauncher"
    fi
    rm -rf "$config/PlivekLauncher" "$HOME/.plivek_launcher/logs" "$HOME/.plivek_launcher/keys"
    rmdir "$HOME/.plivek_launcher" 2>/dev/null || true
  fi
  # An administrator's settings.ini beside the programs stays unless --purge is given.
  if $purge || [ ! -f "$dest/settings.ini" ]; then
    rm -rf "$dest"
  else
    find "$dest" -mindepth 1 -maxdepth 1 ! -name settings.ini -exec rm -rf {} +
  fi
  $silent || echo "Plivek Launcher is uninstalled.$($purge && echo ' Its settings and log are removed too.' || echo ' Your settings, tools and log are kept.')"
  exit 0
}
