# krvocd against the fault-injecting bridge: a fault switched on while the debugger runs
# leads to its reconnect prompt at the next command; with the fault off again, Enter
# reconnects and the debugger goes on; q at the prompt quits.
#
#   link_faults.sh KRVOCD FAULTBRIDGE unreachable|close|silent
KRVOCD=$(realpath "$1")
FAULTBRIDGE=$(realpath "$2")
FAULT=$3
. "$(dirname "$0")/lib.sh"

case $FAULT in
unreachable) PROMPT="No connection to CPU - press enter to retry or q to quit." ;;
*) PROMPT="Connection lost - press enter to reconnect or q to quit." ;;
esac

lock_port
start_bridge "$FAULTBRIDGE" -f "$FAULT"
start_debugger
wait_for "r7: 00000000"
wait_for "~ 00000000:"

# A step with the fault on: the prompt, and the disassembly pane cleared.
kill -USR1 "$BRIDGE_PID"
wait_output "fault on"
type_text s
wait_for "$PROMPT"
expect_screen " Dissasembly "
expect_no_screen "00000000:"

# The fault off: Enter reconnects; the registers are read again by the next step.
kill -USR1 "$BRIDGE_PID"
wait_output "fault off"
press Enter
wait_gone "$PROMPT"
wait_for " Disassembly "
type_text s
wait_for "r7: 0000000"
expect_no_screen "$PROMPT"

# Once more a fault, and q at the prompt ends the debugger normally.
kill -USR1 "$BRIDGE_PID"
wait_output "fault on"
type_text s
wait_for "$PROMPT"
type_text q
expect_exit 0
expect_usable_terminal
echo "PASS: $FAULT"
