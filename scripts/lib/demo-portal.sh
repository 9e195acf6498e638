# Sourced by the demo and bench scripts (bash): starts the demo portal.
#
#   start_demo_portal PROGRAM SCENARIO LOG [CLEANUP]
#
# Starts PROGRAM (olvara-demo-portal) on a free port with SCENARIO, its
# messages going to LOG, and waits up to 20 s for the address it prints;
# sets base_url to it. An EXIT trap stops the portal and then runs CLEANUP
# (shell code, optional). Fails, with the log shown, when the portal does not
# start.
start_demo_portal() {
  local program=$1 scenario=$2 log=$3
  coproc PORTAL { exec "$program" --port 0 --scenario "$scenario" 2>"$log"; }
  # shellcheck disable=SC2064  # the portal's id is fixed now
  trap "kill $PORTAL_PID 2>/dev/null || true; ${4:-}" EXIT
  if ! read -r -t 20 base_url <&"${PORTAL[0]}"; then
    echo "demo portal did not start" >&2
    cat "$log" >&2
    return 1
  fi
}
