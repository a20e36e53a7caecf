#!/usr/bin/env bash
# Starts a secure simulated cluster with a file system and, on its location
# server's address, the HTTPS token endpoint (port 7443) that exchanges a
# single sign-on token for the ticket the cluster minted for this user.
# Runs the given program with a token and without a ticket file, then
# checks that the endpoint was asked with the token.
#   run_sso_cluster.sh TESKCLUSTER PROGRAM
set -euo pipefail
cluster_bin=$1
program=$2
scripts=$(cd "$(dirname "$0")/../fsclient" && pwd)
work=$(mktemp -d)
out="$work/cluster.out"
"$cluster_bin" --fs --secure --name sso.sim >"$out" 2>&1 &
cluster_pid=$!
server_pid=
# Keeps the script's own status: the stopped processes' statuses (143)
# are not the test's outcome.
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  kill "$cluster_pid" 2>/dev/null || true
  wait "$cluster_pid" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
for _ in $(seq 1 400); do
  grep -q '^ready$' "$out" && break
  kill -0 "$cluster_pid" 2>/dev/null || { cat "$out"; exit 1; }
  sleep 0.05
done
grep -q '^ready$' "$out" || { cat "$out"; exit 1; }
TESK_HOME=$(sed -n 's/^TESK_HOME=//p' "$out")
export TESK_HOME
user=$(id -un)
address=$(sed -n 's/^sso.sim secure=true \([0-9.]*\):.*/\1/p' "$TESK_HOME/conf/tesk-clusters.conf")
[ -n "$address" ] || { cat "$TESK_HOME/conf/tesk-clusters.conf"; exit 1; }
# The ticket the endpoint hands out: the one the cluster minted for us.
sed -n 's/^sso.sim //p' "$TESK_HOME/tickets/teskticket_$user" >"$work/minted"
[ -s "$work/minted" ] || exit 1
mkdir "$work/certs"
bash "$scripts/make_sso_certs.sh" "$work/certs" "$address"
cp "$work/certs/ca.pem" "$TESK_HOME/conf/ssl_truststore.pem"
# The endpoint's port is fixed and the fetch's own test listens on
# 127.0.0.1:7443 too: the two take turns (the lock goes with this shell).
exec 9>/tmp/tesk-loopback-7443.lock
flock 9
mkfifo "$work/ready"
python3 "$scripts/sso_token_server.py" "$address" 7443 "$work/certs/server.pem" \
  "$work/certs/server.key" "file:$work/minted" "$work/requests" >"$work/ready" &
server_pid=$!
read -r line <"$work/ready"
[ "$line" = ready ] || exit 1
printf 'sso-token-1\n' >"$work/token"
chmod 600 "$work/token"
TESK_TICKETFILE_LOCATION="$work/ticket" TESK_JWT_TOKEN_LOCATION="$work/token" "$program"
grep -qx '/login/token sso-token-1' "$work/requests" || { cat "$work/requests"; exit 1; }
