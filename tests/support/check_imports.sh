#!/bin/sh
# Fails when a shipped Windows program imports a DLL that a stock Windows does not have: such a
# program starts under Wine, which brings its own copies, and nowhere else.
# Usage: check_imports.sh OBJDUMP FOLDER...   (every .exe and .dll under the folders is read)
set -eu
objdump=$1
shift

# DLLs that every supported Windows has in its system folder. A program that has to ship a DLL of
# its own beside itself does not belong here; link it statically instead.
system_dlls='
advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll dbghelp.dll dwmapi.dll gdi32.dll
gdiplus.dll imm32.dll iphlpapi.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll
powrprof.dll psapi.dll rpcrt4.dll secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
ucrtbase.dll userenv.dll user32.dll uxtheme.dll version.dll windowscodecs.dll winhttp.dll winmm.dll
ws2_32.dll wtsapi32.dll
'

# One line with a blank at either end, so that a name is matched whole.
known=" $(echo $system_dlls) "
status=0
found=0
for folder in "$@"; do
  for program in $(find "$folder" -path '*/CMakeFiles' -prune -o -type f \( -name '*.exe' -o -name '*.dll' \) -print | sort); do
    found=$((found + 1))
    imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
    if [ -z "$imports" ]; then
      echo "$program: no import table read" >&2
      status=1
      continue
    fi
    for dll in $imports; do
      case "$dll" in
        api-ms-win-*) continue ;;
      esac
      case "$known" in
        *" $dll "*) ;;
        *)
          echo "$program imports $dll, which Windows does not ship" >&2
          status=1
          ;;
      esac
    done
  done
done
if [ "$found" -eq 0 ]; then
  echo "no program found under $*" >&2
  exit 1
fi
[ "$status" -eq 0 ] && echo "$found programs import only Windows system DLLs"
exit $status
