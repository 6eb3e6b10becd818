#!/usr/bin/env bash
# Runs the FTP server benchmarks: quillftpd beside vsftpd and pure-ftpd.
# Usage: bench/ftpsrv/run.sh [--quick] [ftpbench.py options]   (as root)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "run as root: the peers bind as root and check system accounts" >&2
  exit 1
fi
# A thousand idle sessions need a descriptor each on both sides of loopback.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /dev/shm/quill-ftpbench.XXXXXX)
driver=""
cleanup() {
  if [ -n "$driver" ] && kill -0 "$driver" 2>/dev/null; then
    kill -TERM "$driver" 2>/dev/null || true
    wait "$driver" 2>/dev/null || true
  fi
  # The Python driver stops its servers itself; this catches what an abrupt
  # end of it left behind. Every server is the leader of its own group.
  if [ -f "$work/pids" ]; then
    while read -r pid; do
      kill -KILL -- "-$pid" 2>/dev/null || true
    done <"$work/pids"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# In the background, so that a signal to this script is acted on at once
# rather than when the driver happens to finish.
/usr/bin/python3 "$here/ftpbench.py" --work "$work" "$@" &
driver=$!
wait "$driver"
