# A debugging session on the example program: krvocd with the example's map file against
# krvbridge-sim, through the start-up screen with every label of the map, steps, a run to
# a breakpoint set by name with the program's UART output, its self-halt, each with its
# stop reason, reads and writes by address and by name, the memory view, the byte order, a
# symbol as the disassembly start, help, a memo, an upload and quitting.
#
#   sim_session.sh KRVOCD KRVBRIDGE-SIM IMAGE MAP
KRVOCD=$(realpath "$1")
SIM=$(realpath "$2")
IMAGE=$(realpath "$3")
MAP=$(realpath "$4")
. "$(dirname "$0")/lib.sh"

# The disassembly pane's first row inside its frame is line 8 of the screen.
expect_pane_row() {
    local line
    line=$(screen | sed -n "$((7 + $1))p")
    case $line in
    *"$2"*) ;;
    *) fail "pane row $1 is '$line', expected '$2'" ;;
    esac
}

start_bridge "$SIM" -p 0 "$IMAGE"
start_debugger -p "$BRIDGE_PORT" -m "$MAP"

# Start-up: stopped at 0, r6 the top of RAM, the pane labelled from the map, values and
# branch targets named, the map's last labels too.
wait_for "r7: 00000000"
expect_screen "r6: 00800000"
expect_screen " Disassembly "
expect_pane_row 1 "start:"
expect_pane_row 2 "~ 00000000: ff  li"
expect_pane_row 5 "00000003: cd  li  d  (greeting)"
expect_pane_row 7 "next:"
expect_pane_row 11 "00000008: 87  add  r7 (done)"
expect_pane_row 15 "done:"

# A single step: li 0xff leaves -1 in tmp; the marks move.
type_text s
wait_for "r7: 00000001"
expect_screen "tmp: ffffffff"
expect_screen "> 00000000:"
expect_screen "~ 00000001:"

# Four steps more: r1 the UART, r2 the greeting, the PC at the loop.
type_text S
wait_for "Multiple steps: "
type_text 4
press Enter
wait_for "r7: 00000005"
expect_screen "r1: ffffffc0"
expect_screen "r2: 0000000d"
expect_screen "> 00000004:"

# A breakpoint at done, by name, and a run to it: the program prints its greeting on the
# simulator's standard output.
type_text b
wait_for "Breakpoint address: "
type_text done
press Enter
wait_for "Breakpoint: 0000000c"
type_text c
wait_for "r7: 0000000c"
wait_output "Hello from Korvane!"
expect_no_screen "Running..."
expect_screen "Stopped at the breakpoint"
expect_pane_row 1 "done:" # the pane starts at the new PC, marked as the last one run
expect_pane_row 2 "> 0000000c:"
expect_pane_row 3 "greeting:"
expect_pane_row 4 "0000000d: 48  mr  r0"

# Running on: the program halts itself with cond NEX, which ends the run wait.
type_text c
wait_for "r7: 0000000d"
expect_no_screen "Running..."
wait_for "Program halted itself"

# Read a word of the greeting by name, write one and read it back.
type_text r
wait_for "Read: "
type_text greeting
press Enter
wait_for "R - 0000000d: 6c6c6548"
type_text w
wait_for "Write - Address: "
type_text 100
press Enter
wait_for "Write - Value: "
type_text 12345678
press Enter
wait_for "W - 00000100: 12345678"
type_text r
wait_for "Read: "
type_text 100
press Enter
wait_for "R - 00000100: 12345678"

# The memory view: sixteen words from the word that holds greeting.
type_text v
wait_for "View memory at: "
type_text greeting
press Enter
wait_for "0000000c: 6c654800 66206f6c"
expect_screen "00000044: 00000000 00000000"

# An unknown name is a message, not address 0.
type_text r
wait_for "Read: "
type_text nowhere+4
press Enter
wait_for "Symbol not found"

# The word shown byte by byte: little endian first, then big endian.
type_text d
wait_for "Disassembly start (address or symbol): "
type_text 0x100
press Enter
wait_for "00000100: 78"
expect_pane_row 1 "00000100: 78"
expect_pane_row 4 "00000103: 12"
type_text e
wait_for "Set endian mode (b/l): "
type_text b
wait_for "00000100: 12"
expect_pane_row 4 "00000103: 78"
type_text e
wait_for "Set endian mode (b/l): "
type_text l
wait_for "00000100: 78"

# A symbol as the disassembly start: its label, then its first instruction; with an
# offset, the address past it.
type_text d
wait_for "Disassembly start (address or symbol): "
type_text next+2
press Enter
wait_for "00000007: c3  li  3"
expect_pane_row 1 "00000007: c3  li  3"
type_text d
wait_for "Disassembly start (address or symbol): "
type_text next
press Enter
wait_for "next:"
expect_pane_row 1 "next:"
expect_pane_row 2 "00000005: 12  ldbinc  r2"
type_text d
wait_for "Disassembly start (address or symbol): "
type_text nowhere
press Enter
wait_for "Symbol not found"
expect_pane_row 1 "next:"

# Help: the first page, then the rest, each until Enter.
type_text h
wait_for " Help "
expect_screen "q: Quit"
expect_screen "Press enter to continue..."
press Enter
wait_for "n: Step over a call"
expect_screen "v: View 16 words from <addr>"
press Enter
wait_gone " Help "
expect_pane_row 1 "next:"

# A memo in the messages pane.
type_text m
wait_for "Memo: "
type_text "look at r2"
press Enter
wait_for "look at r2"

# An upload of five bytes to 0x200: the last word is zero-filled.
printf '\001\002\003\004\005' >"$E2E_DIR/five.bin"
type_text U
wait_for "Upload Address: "
type_text 200
press Enter
wait_for "Filename (or enter): "
type_text "$E2E_DIR/five.bin"
press Enter
wait_for "Upload succeeded"
type_text r
wait_for "Read: "
type_text 204
press Enter
wait_for "R - 00000204: 00000005"
type_text r
wait_for "Read: "
type_text 200
press Enter
wait_for "R - 00000200: 04030201"

# Quitting: n goes on, y ends with status 0 and a usable terminal.
type_text q
wait_for "Really quit? "
type_text n
wait_gone "Really quit? "
quit_debugger
expect_usable_terminal
echo "PASS"
