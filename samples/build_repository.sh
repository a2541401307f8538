#!/usr/bin/env bash
# Builds the sample tools from samples/tools, zips each release and publishes it with plivek-publish
# into a repository folder, which plivek-repo-server (or any static web server) can then serve.
#
#   samples/build_repository.sh [--windows] [--publish PROGRAM] [--build DIR] [--only NAME/VERSION]...
#                               [--except NAME/VERSION]... [--key KEYFILE] REPOSITORY
#
#   --windows            build the tools with MinGW-w64 as Windows programs (NAME.exe) instead of
#                        Linux ones
#   --publish PROGRAM    the plivek-publish to use (default: build/linux/tools/publish/plivek-publish)
#   --build DIR          where the programs and zips are built (default: build/samples/linux or
#                        build/samples/windows)
#   --only, --except     publish only these releases, or all but these (for example Greeter/1.1)
#   --key KEYFILE        sign the catalogue with this key (plivek-publish --generate-key makes one)
#
# The zips are reproducible (fixed time stamps), so running the script again over the same
# repository publishes the same bytes and changes nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
samples="$root/samples"

usage() {
  sed -n '5,6p' "$0" | sed 's/^#  *//' >&2
  echo "build_repository.sh: $1" >&2
  exit 2
}

target=linux
publish="$root/build/linux/tools/publish/plivek-publish"
out=
only=()
except=()
repo=
sign=()
while [ $# -gt 0 ]; do
  case "$1" in
    --windows) target=windows ;;
    --publish) [ $# -ge 2 ] || usage "--publish needs a program"; publish=$2; shift ;;
    --build) [ $# -ge 2 ] || usage "--build needs a folder"; out=$2; shift ;;
    --only) [ $# -ge 2 ] || usage "--only needs NAME/VERSION"; only+=("$2"); shift ;;
    --except) [ $# -ge 2 ] || usage "--except needs NAME/VERSION"; except+=("$2"); shift ;;
    --key) [ $# -ge 2 ] || usage "--key needs a key file"; sign=(--key "$2"); shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage "unknown option $1" ;;
    *) [ -z "$repo" ] || usage "one repository folder only"; repo=$1 ;;
  esac
  shift
done
[ -n "$repo" ] || usage "give the repository folder"
if [ ! -x "$publish" ]; then
  echo "build_repository.sh: $publish is not built; run: cmake --build build/linux --target plivek-publish" >&2
  exit 1
fi
command -v zip >/dev/null || { echo "build_repository.sh: zip is missing; run scripts/setup" >&2; exit 1; }
command -v python3 >/dev/null || { echo "build_repository.sh: python3 is missing; run scripts/setup" >&2; exit 1; }

if [ "$target" = windows ]; then
  cc=x86_64-w64-mingw32-gcc-posix
  cflags=(-static)
  suffix=.exe
else
  cc=${CC:-cc}
  cflags=()
  suffix=
fi
command -v "$cc" >/dev/null || { echo "build_repository.sh: the C compiler $cc is missing; run scripts/setup" >&2; exit 1; }
out=${out:-"$root/build/samples/$target"}
mkdir -p "$out" "$repo"

# The releases, oldest first, as NAME VERSION PROGRAM ICON-COLOUR RELEASE-DATE CHANGELOG.
releases=(
  "Greeter|1.0|greeter|2f7d32|2025-03-03 09:00:00|First release."
  "Greeter|1.1|greeter|2f7d32|2025-06-16 09:00:00|A friendlier default greeting and a setting for the punctuation."
  "Dice|1.0|dice|c62828|2025-04-07 09:00:00|First release."
  "Calendar|1.0|calendar|1565c0|2025-05-12 09:00:00|First release."
  "Easel|1.0|easel|00897b|2025-05-19 09:00:00|First release."
  "Easel|1.1|easel|00897b|2025-07-07 09:00:00|Canvases open side by side."
)

# What a tool's program links beyond the C library: Easel opens windows.
tool_libraries() {
  case "$1:$target" in
    Easel:linux) libraries=(-lX11) ;;
    Easel:windows) libraries=(-mwindows -lgdi32) ;;
    *) libraries=() ;;
  esac
}

# What the catalogue says about each tool, whatever the version.
tool_fields() {
  case "$1" in
    Greeter) fields=(--category Utilities --author "Plivek samples"
                     --description "Greets you by the name in its settings file, which updates keep.") ;;
    Dice) fields=(--category Games --author "Plivek samples"
                  --description "Rolls dice; launch arguments choose how many and how many sides.") ;;
    Calendar) fields=(--category Utilities --author "Plivek samples"
                      --description "Prints this month, or any month, in the terminal.") ;;
    Easel) fields=(--category Graphics --author "Plivek samples"
                   --description "Opens plain canvases in the colour of its settings file, which updates keep.") ;;
    *) fields=() ;;
  esac
}

wanted() {
  local id=$1 item
  if [ ${#only[@]} -gt 0 ]; then
    for item in "${only[@]}"; do [ "$item" = "$id" ] && return 0; done
    return 1
  fi
  for item in "${except[@]}"; do [ "$item" = "$id" ] && return 1; done
  return 0
}

published=0
for release in "${releases[@]}"; do
  IFS='|' read -r name version program colour date changelog <<<"$release"
  wanted "$name/$version" || continue
  source_dir="$samples/tools/$name"
  stage="$out/$name/$version/stage"
  rm -rf "$stage"
  mkdir -p "$stage"
  tool_libraries "$name"
  "$cc" -std=c11 -O2 -Wall -Wextra -Werror "${cflags[@]}" -DTOOL_VERSION="\"$version\"" \
    -o "$stage/$program$suffix" "$source_dir/$program.c" ${libraries[@]+"${libraries[@]}"}
  # Files the version ships beside the program (default settings, ...).
  if [ -d "$source_dir/$version" ]; then
    cp -R "$source_dir/$version/." "$stage/"
  fi
  # Fixed time stamps and no extra attributes make the same sources give the same zip.
  find "$stage" -exec touch -h -d "$date" {} +
  zip_file="$out/$name/$version/${name}_v$version.zip"
  rm -f "$zip_file"
  (cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | zip -q -X -D "$zip_file" -@)
  icon="$out/$name/${program}.png"
  python3 "$samples/make_icon.py" "$icon" "$colour" "${name:0:1}"
  tool_fields "$name"
  "$publish" --repo "$repo" --name "$name" --version "$version" --payload "$zip_file" ${sign[@]+"${sign[@]}"} \
    --exe-name "$program$suffix" --readme "$source_dir/README.md" --icon "$icon" \
    --last-updated "$date" --changelog "$changelog" "${fields[@]}"
  published=$((published + 1))
done
if [ "$published" -eq 0 ]; then
  echo "build_repository.sh: no release matched --only/--except" >&2
  exit 2
fi
