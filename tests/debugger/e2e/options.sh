# krvocd's command line in a terminal: -h and --help print the usage and connect nothing,
# with no bridge running and with one running; -p connects to the port given, a bad port
# is refused, and without -p krvocd connects to the bridge's port 47621.
#
#   options.sh KRVOCD KRVBRIDGE-SIM IMAGE MAP
KRVOCD=$(realpath "$1")
SIM=$(realpath "$2")
IMAGE=$(realpath "$3")
MAP=$(realpath "$4")
. "$(dirname "$0")/lib.sh"

# No bridge at all. The terminal is tall enough for the whole text.
E2E_SESSION=help
E2E_LINES=50 start_debugger -h
expect_exit 0
expect_screen "usage: krvocd [-p PORT] [-m MAPFILE] [-u UPLOADFILE] [-e little|big]"
expect_screen "-p, --port PORT"
expect_screen "s: Single step"
expect_usable_terminal

# A bridge running: --help sends nothing, not even a connection.
start_bridge "$SIM" -p 0 "$IMAGE"
E2E_SESSION=longhelp
E2E_LINES=50 start_debugger -p "$BRIDGE_PORT" --help -m "$MAP"
expect_exit 0
expect_screen "n: Step over a call"
sleep 0.3
! grep -q "debugger connected" "$BRIDGE_OUT" || fail "the help connected to the bridge"

# -p: the simulator on its own port.
E2E_SESSION=port
start_debugger --port "$BRIDGE_PORT" -m "$MAP"
wait_for "r7: 00000000"
wait_output "debugger connected"
quit_debugger

E2E_SESSION=badport
start_debugger -p 65536
expect_exit 1
expect_screen "Error in (null) - Port must be a number from 1 to 65535"
stop_bridge

# The default port.
lock_port
start_bridge "$SIM" "$IMAGE"
[ "$BRIDGE_PORT" = 47621 ] || fail "the simulator listens on $BRIDGE_PORT"
E2E_SESSION=default
start_debugger -m "$MAP"
wait_for "r7: 00000000"
expect_screen "start:"
quit_debugger
expect_usable_terminal
echo "PASS"
