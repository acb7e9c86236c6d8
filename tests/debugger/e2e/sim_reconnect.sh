# One debugger after another, and a simulator that goes away and comes back: a second
# krvocd waits (and offers a reconnect) while the first is served, takes over the CPU in
# the state the first left once the first quits, and reconnects to a restarted simulator.
#
#   sim_reconnect.sh KRVOCD KRVBRIDGE-SIM IMAGE MAP
KRVOCD=$(realpath "$1")
SIM=$(realpath "$2")
IMAGE=$(realpath "$3")
MAP=$(realpath "$4")
. "$(dirname "$0")/lib.sh"

LOST="Connection lost - press enter to reconnect or q to quit."

lock_port
start_bridge "$SIM" "$IMAGE"

E2E_SESSION=first
start_debugger -m "$MAP"
wait_for "r7: 00000000"
type_text s
wait_for "r7: 00000001"

# The second debugger's commands are not answered while the first is served.
E2E_SESSION=second
start_debugger -m "$MAP"
wait_for "$LOST"

# The first quits; the second reconnects and finds the CPU where the first left it.
E2E_SESSION=first
type_text q
wait_for "Really quit?"
type_text y
expect_exit 0
E2E_SESSION=second
press Enter
wait_gone "$LOST"
wait_for "~ 00000001:"
type_text s
wait_for "r7: 00000002"

# The simulator goes away: the next command finds the link lost. A new simulator starts
# afresh at address 0, and Enter reconnects to it.
stop_bridge
type_text s
wait_for "$LOST"
start_bridge "$SIM" "$IMAGE"
press Enter
wait_gone "$LOST"
wait_for "~ 00000000:"
type_text s
wait_for "r7: 00000001"
type_text q
wait_for "Really quit?"
type_text y
expect_exit 0
expect_usable_terminal
echo "PASS"
