#!/bin/sh
# Runs a command (a Windows test binary under Wine) with the Linux test servers running on 127.0.0.1:
# the reference repository server on a fresh copy of tests/fixtures/repo, and the test peer. Their ports
# go to the command in PLIVEK_TEST_REPO_PORT and PLIVEK_TEST_PEER_PORTS; both servers are stopped when
# the command ends, whatever its outcome.
#   with_servers.sh <plivek-repo-server> <plivek-test-peer> <fixtures folder> <command...>
set -eu
repo_server=$1
test_peer=$2
fixtures=$3
shift 3

state=$(mktemp -d "${TMPDIR:-/tmp}/plivek-servers.XXXXXX")
repo_pid=
peer_pid=
stop() {
  for pid in $repo_pid $peer_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $repo_pid $peer_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$state"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Reads the first line a server prints (its ports), waiting at most 10 seconds.
first_line() {
  i=0
  while [ $i -lt 100 ]; do
    if [ "$(wc -l <"$1")" -ge 1 ]; then
      head -n 1 "$1"
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  echo "with_servers.sh: $2 printed no ports" >&2
  return 1
}

cp -R "$fixtures/repo" "$state/repo"
"$repo_server" "$state/repo" --port 0 --config "$fixtures/repo_server/config.json" \
  --feedback "$state/feedback.jsonl" >"$state/repo.out" &
repo_pid=$!
"$test_peer" >"$state/peer.out" &
peer_pid=$!

PLIVEK_TEST_REPO_PORT=$(first_line "$state/repo.out" plivek-repo-server)
PLIVEK_TEST_PEER_PORTS=$(first_line "$state/peer.out" plivek-test-peer)
PLIVEK_TEST_REPO_DIR=$state/repo
export PLIVEK_TEST_REPO_PORT PLIVEK_TEST_PEER_PORTS PLIVEK_TEST_REPO_DIR

# Catalogues signed by the Linux publisher, for the Windows verifier; outside the served folder,
# since the keys of the tests' publisher are among them.
if [ -n "${PLIVEK_TEST_PUBLISHER:-}" ]; then
  sh "$(dirname "$0")/make_signed_fixtures.sh" "$PLIVEK_TEST_PUBLISHER" "$fixtures" "$state/signing"
  PLIVEK_TEST_SIGNING_DIR=$state/signing
  export PLIVEK_TEST_SIGNING_DIR
fi

status=0
"$@" || status=$?
exit $status
