#!/usr/bin/env bash
# Runs a command in network and process namespaces of its own, with only
# loopback up and a /proc of its own: end-to-end runs of programs on fixed
# ports (8765, 49055-49057) never meet another run's programs, and process
# lists (simulator detection, a running X-Plane's folders) see only this
# run's processes. "--shared-processes" keeps the process namespace (Chromium
# in the map window does not start in a new one). Where namespaces cannot be
# made, it runs as it is.
flags=-rnpf
extra=(--mount-proc)
if [ "${1:-}" = "--shared-processes" ]; then
  shift
  flags=-rn
  extra=()
fi
if [ -z "${NIMBULON_OWN_NETWORK:-}" ] && unshare "$flags" "${extra[@]}" true 2>/dev/null; then
  export NIMBULON_OWN_NETWORK=1
  exec unshare "$flags" "${extra[@]}" bash "$0" "$@"
fi
if [ -n "${NIMBULON_OWN_NETWORK:-}" ]; then
  ip link set lo up 2>/dev/null || true
fi
exec "$@"
