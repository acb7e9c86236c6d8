# One debugger after another, and a simulator that goes away and comes back: a second
# krvocd takes over the CPU, in the state the first left, once the first has been idle for
# 2 s; the first then finds its link lost and takes the bridge back the same way; once it
# quits, the second reconnects; and a restarted simulator is reconnected to.
#
#   sim_reconnect.sh KRVOCD KRVBRIDGE-SIM IMAGE MAP
KRVOCD=$(realpath "$1")
SIM=$(realpath "$2")
IMAGE=$(realpath "$3")
MAP=$(realpath "$4")
. "$(dirname "$0")/lib.sh"

LOST="Connection lost - press enter to reconnect or q to quit."

pick_port
start_bridge "$SIM" -p "$PORT" "$IMAGE"

E2E_SESSION=first
start_debugger -p "$PORT" -m "$MAP"
wait_for "r7: 00000000"
type_text s
wait_for "r7: 00000001"

# The second debugger takes over from the idle first and finds the CPU where it was left.
E2E_SESSION=second
start_debugger -p "$PORT" -m "$MAP"
wait_for "~ 00000001:"
wait_output "krvbridge-sim: debugger idle, a new one takes over"
type_text s
wait_for "r7: 00000002"

# The first's next command finds its link lost; Enter takes the bridge back once the second
# has been idle in turn.
E2E_SESSION=first
type_text s
wait_for "$LOST"
press Enter
wait_gone "$LOST"
type_text s
wait_for "r7: 00000003"
quit_debugger

# The second reconnects to the bridge the first left.
E2E_SESSION=second
type_text s
wait_for "$LOST"
press Enter
wait_gone "$LOST"
type_text s
wait_for "r7: 00000004"

# The simulator goes away: the next command finds the link lost. A new simulator on the
# same port starts afresh at address 0, and Enter reconnects to it.
stop_bridge
type_text s
wait_for "$LOST"
start_bridge "$SIM" -p "$PORT" "$IMAGE"
press Enter
wait_gone "$LOST"
wait_for "~ 00000000:"
type_text s
wait_for "r7: 00000001"
quit_debugger
expect_usable_terminal
echo "PASS"
