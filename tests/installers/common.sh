# Shared by the self-update tests: a scratch folder, the reference repository server on 127.0.0.1,
# and checks that stop the test with a message. Sourced; expects $linux_build (the Linux tree that
# holds plivek-publish and plivek-repo-server).

work=$(mktemp -d "${TMPDIR:-/tmp}/plivek-self-update.XXXXXX")
server_pid=
cleanup_common() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "${PLIVEK_KEEP_TEST_FILES:-}" = 1 ]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
pass() { echo "ok: $*"; }

publish="$linux_build/tools/publish/plivek-publish"
repo_server="$linux_build/tools/repo_server/plivek-repo-server"
[ -x "$publish" ] && [ -x "$repo_server" ] || fail "build plivek-publish and plivek-repo-server in $linux_build first"

# start_server REPO: serves REPO on a free port of 127.0.0.1 and sets $server_url.
start_server() {
  "$repo_server" "$1" --port 0 --host 127.0.0.1 >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  local port= _
  for _ in $(seq 100); do
    port=$(head -n 1 "$work/server.out" 2>/dev/null || true)
    [[ "$port" =~ ^[0-9]+$ ]] && break
    kill -0 "$server_pid" 2>/dev/null || fail "plivek-repo-server did not start: $(cat "$work/server.err")"
    sleep 0.1
  done
  [[ "$port" =~ ^[0-9]+$ ]] || fail "plivek-repo-server did not report its port"
  server_url="http://127.0.0.1:$port"
}

# publish_release REPO INSTALLER: the launcher record for the installer, whose name the build gave
# with the version (the publisher reads it from there).
publish_release() {
  "$publish" --repo "$1" --launcher --installer "$2" --notes "The next release." >/dev/null
}

# The record's file in the repository, as the server serves it.
published_file() { echo "$1/launcher/$2/$(basename "$3")"; }

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time runs out.
wait_until() {
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

digest() { sha256sum "$1" | cut -d' ' -f1; }
