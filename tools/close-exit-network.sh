#!/bin/sh
# Runs close-exit-probe.py with the update check's site behaving as a bad network does, inside a
# private network and mount namespace (unshare -rmn; the X server and JACK are reached through
# their socket files):
#   lookup-hangs   the name server never answers (tests/updates/silent_resolver.py)
#   connect-hangs  the site's address takes no connection (a full listen queue drops the SYNs)
#   answer-hangs   the site takes the connection and never answers (the TLS handshake waits)
# The process must still end within its close deadline; the service's log says whether the
# check was under way (queries or connections seen).
#   close-exit-network.sh CONDITION [--host lumerand.example] [probe options] -- command [args...]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
condition="${1:?condition: lookup-hangs, connect-hangs or answer-hangs}"
shift
host=lumerand.example
if [ "${1:-}" = "--host" ]; then host="$2"; shift 2; fi
case "$condition" in lookup-hangs|connect-hangs|answer-hangs) ;; *) echo "unknown condition $condition" >&2; exit 2 ;; esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' > "$work/resolv.conf"
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$host" > "$work/hosts"
cat > "$work/site.py" <<'EOF'
import socket, sys, time
condition, log = sys.argv[1], sys.argv[2]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 443))
held = []
if condition == "connect-hangs":
    server.listen(0)
    # The one place in the queue is taken and never accepted: every later SYN is dropped.
    filler = socket.socket(); filler.connect(("127.0.0.1", 443)); held.append(filler)
    open(log, "w").write("ready\n")
    while True:
        time.sleep(60)
server.listen(8)
open(log, "w").write("ready\n")
while True:
    connection, _ = server.accept()
    held.append(connection)
    open(log, "a").write("connection\n")
EOF

unshare -rmn /bin/sh -c '
  condition="$1" work="$2" here="$3"; shift 3
  ip link set lo up
  if [ "$condition" = lookup-hangs ]; then
    mount --bind "$work/resolv.conf" /etc/resolv.conf
    /usr/bin/python3 "$here/../tests/updates/silent_resolver.py" "$work/service.log" & service=$!
  else
    mount --bind "$work/hosts" /etc/hosts
    /usr/bin/python3 "$work/site.py" "$condition" "$work/service.log" & service=$!
  fi
  for _ in $(seq 100); do grep -q ready "$work/service.log" 2>/dev/null && break; sleep 0.05; done
  code=0
  /usr/bin/python3 "$here/close-exit-probe.py" "$@" || code=$?
  kill $service; wait $service 2>/dev/null || true
  echo "service: $(grep -c query "$work/service.log") name queries, $(grep -c connection "$work/service.log") connections taken"
  exit $code' sh "$condition" "$work" "$here" "$@"
