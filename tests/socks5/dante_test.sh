#!/bin/bash
# The SOCKS5 client against a real dante server on 127.0.0.1: negotiation
# without authentication and a datagram relayed both ways; as root also with
# user name and password (dante checks the system password file, so a
# throwaway system user is made for the run and removed afterwards), right
# and wrong. Usage: dante_test.sh PATH_TO_socks5_relay_check
set -u
check=$1
danted=/usr/sbin/danted
[ -x "$danted" ] || { echo "missing $danted (package dante-server)"; exit 1; }

dir=$(mktemp -d)
pid=""
user=""
failed=0

cleanup() {
  stop_dante
  [ -n "$user" ] && userdel "$user" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_dante METHOD: a dante that serves only loopback with METHOD.
start_dante() {
  port=$(free_port)
  local users="user.unprivileged: nobody"
  # Reading the shadow file for the username method needs root.
  [ "$(id -u)" = 0 ] && users="user.privileged: root
user.unprivileged: nobody"
  cat >"$dir/danted.conf" <<EOF
logoutput: $dir/danted.log
internal: 127.0.0.1 port = $port
external: 127.0.0.1
clientmethod: none
socksmethod: $1
$users
client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: udpassociate udpreply }
EOF
  "$danted" -f "$dir/danted.conf" -p "$dir/danted.pid" &
  pid=$!
  for _ in $(seq 100); do
    ss -ltnH "sport = :$port" | grep -q . && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "danted did not start"
  cat "$dir/danted.log" 2>/dev/null
  stop_dante
  return 1
}

stop_dante() {
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

# run NAME ARGS...: one relay_check run against the current dante.
run() {
  local name=$1
  shift
  if timeout 30 "$check" "$port" "$@"; then
    echo "PASS: $name"
  else
    echo "FAIL: $name"
    cat "$dir/danted.log" 2>/dev/null
    failed=1
  fi
}

if start_dante none; then
  run "no authentication, datagram relayed" "" "" relay
  run "credentials set, server wants none" "alice" "secret" relay
  stop_dante
else
  failed=1
fi

if [ "$(id -u)" = 0 ]; then
  user="mervoksocks$$"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  if useradd -M -s /usr/sbin/nologin "$user" && echo "$user:$password" | chpasswd &&
    start_dante username; then
    run "user name and password, datagram relayed" "$user" "$password" relay
    run "wrong password" "$user" "x$password" 43
    stop_dante
  else
    failed=1
  fi
else
  echo "SKIP: user name and password (needs root for a throwaway system user)"
fi

exit $failed
