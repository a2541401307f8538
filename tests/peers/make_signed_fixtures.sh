#!/bin/sh
# Makes the signed catalogues the signature tests serve, with the real publisher: three fresh test
# keys (made for this run only and trusted by nothing but the tests) and, in files/, the manifests
# a publisher writes and their signatures:
#   v1.json(.sig)     Portable 1.0, serial 1, signed by "current"
#   v2.json(.sig)     Portable 2.0 and a launcher release, serial 2, signed by "current"
#   other.json(.sig)  v2 signed again by "other", which launchers do not trust
#   next.json(.sig)   v2 signed again by "next", the key rolled out beside "current"
# and in payloads/ the two versions' folders, laid out as a repository holds them.
#   make_signed_fixtures.sh <plivek-publish> <fixtures folder> <output folder>
set -eu
publish=$1
fixtures=$2
out=$3

rm -rf "$out"
mkdir -p "$out/keys" "$out/files" "$out/work"
chmod 700 "$out/keys"
for key in current other next; do
  "$publish" --generate-key "$out/keys/$key.key" >/dev/null
done

repo=$out/work/repo
quiet() { "$publish" "$@" >/dev/null; }
quiet --repo "$repo" --name Portable --version 1.0 --payload "$fixtures/repo/Portable/1.0/Portable_v1.0.zip" \
  --exe-name tool.sh --description "A signed portable tool" --key "$out/keys/current.key"
cp "$repo/apps_manifest.json" "$out/files/v1.json"
cp "$repo/apps_manifest.json.sig" "$out/files/v1.json.sig"

quiet --repo "$repo" --name Portable --version 2.0 --payload "$fixtures/repo/Portable/2.0/Portable_v2.0.zip" \
  --key "$out/keys/current.key"
printf 'installer\n' >"$out/work/setup.exe"
quiet --repo "$repo" --launcher --version 99.0 --installer "$out/work/setup.exe" --url /repo/launcher/setup.exe \
  --key "$out/keys/current.key"
cp "$repo/apps_manifest.json" "$out/files/v2.json"
cp "$repo/apps_manifest.json.sig" "$out/files/v2.json.sig"

for key in other next; do
  cp -R "$repo" "$out/work/$key"
  quiet --repo "$out/work/$key" --sign --key "$out/keys/$key.key"
  cp "$out/work/$key/apps_manifest.json" "$out/files/$key.json"
  cp "$out/work/$key/apps_manifest.json.sig" "$out/files/$key.json.sig"
done

mkdir -p "$out/payloads"
cp -R "$repo/Portable" "$out/payloads/Portable"
rm -rf "$out/work"
