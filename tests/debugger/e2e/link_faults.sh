# krvocd against the fault-injecting bridge: a fault switched on while the debugger runs
# leads to its reconnect prompt at the next command, with the reason in the messages pane
# and no value the bridge spoiled on the screen; with the fault off again, Enter
# reconnects, every register is read again and the debugger goes on; q at the prompt quits.
#
#   link_faults.sh KRVOCD FAULTBRIDGE unreachable|close|silent|cut|slow|unasked|reset
KRVOCD=$(realpath "$1")
FAULTBRIDGE=$(realpath "$2")
FAULT=$3
. "$(dirname "$0")/lib.sh"

LOST="Connection lost - press enter to reconnect or q to quit."
case $FAULT in
unreachable) PROMPT="No connection to CPU - press enter to retry or q to quit."; SAID="" ;;
close) PROMPT=$LOST; SAID="Bridge closed the link" ;;
silent) PROMPT=$LOST; SAID="Bridge did not answer" ;;
cut) PROMPT=$LOST; SAID="Bridge closed the link" ;;
slow) PROMPT=$LOST; SAID="Bridge did not answer" ;;
unasked) PROMPT=$LOST; SAID="Bridge sent unasked bytes" ;;
reset) PROMPT=$LOST; SAID="Bridge reset the link" ;;
*) fail "unknown fault $FAULT" ;;
esac

start_bridge "$FAULTBRIDGE" -p 0 -f "$FAULT"
start_debugger -p "$BRIDGE_PORT"
wait_for "r7: 00000000"
wait_for "~ 00000000:"

# A read with the fault on: the prompt, the disassembly pane cleared, the reason, and
# no value of the read.
kill -USR1 "$BRIDGE_PID"
wait_output "fault on"
type_text r
wait_for "Read: "
type_text 40
press Enter
wait_for "$PROMPT"
expect_screen " Dissasembly "
expect_no_screen "00000000:"
expect_no_screen "R - 00000040"
expect_no_screen "deadbeef"
[ -z "$SAID" ] || expect_screen "$SAID"

# The fault off: Enter reconnects and reads the registers again; a step goes on.
kill -USR1 "$BRIDGE_PID"
wait_output "fault off"
press Enter
wait_gone "$PROMPT"
wait_for " Disassembly "
expect_screen "r7: 00000000"
expect_screen "r0: 00000000"
type_text s
wait_for "r7: 00000001"
expect_no_screen "$PROMPT"

# Once more a fault, and q at the prompt ends the debugger normally.
kill -USR1 "$BRIDGE_PID"
wait_output "fault on"
type_text s
wait_for "$PROMPT"
expect_no_screen "deadbeef"
type_text q
expect_exit 0
expect_usable_terminal
echo "PASS: $FAULT"
