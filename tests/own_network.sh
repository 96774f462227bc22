#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only loopback up, so
# end-to-end runs of programs on fixed ports (8765, 49055-49057) never meet
# another run's programs. Where namespaces cannot be made, it runs as it is.
if [ -z "${NIMBULON_OWN_NETWORK:-}" ] && unshare -rn true 2>/dev/null; then
  export NIMBULON_OWN_NETWORK=1
  exec unshare -rn bash "$0" "$@"
fi
if [ -n "${NIMBULON_OWN_NETWORK:-}" ]; then
  ip link set lo up 2>/dev/null || true
fi
exec "$@"
