# A debugging session on the example program: krvocd with the example's map file against
# krvbridge-sim, through the start-up screen, steps, a run to a breakpoint with the
# program's UART output, its self-halt, reads and writes, the byte order, a symbol as the
# disassembly start, help, a memo, an upload and quitting.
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

lock_port
start_bridge "$SIM" "$IMAGE"
start_debugger -m "$MAP"

# Start-up: stopped at 0, r6 the top of RAM, the pane labelled from the map.
wait_for "r7: 00000000"
expect_screen "r6: 00800000"
expect_screen " Disassembly "
expect_pane_row 1 "start:"
expect_pane_row 2 "~ 00000000: ff  li"
expect_screen "next:"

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

# A breakpoint at done, and a run to it: the program prints its greeting on the
# simulator's standard output.
type_text b
wait_for "Breakpoint address: "
type_text c
press Enter
wait_for "Breakpoint: 0000000c"
type_text c
wait_for "r7: 0000000c"
wait_output "Hello from Korvane!"
expect_no_screen "Running..."
expect_pane_row 1 "done:" # the pane starts at the new PC, marked as the last one run
expect_pane_row 2 "> 0000000c:"

# Running on: the program halts itself with cond NEX, which ends the run wait.
type_text c
wait_for "r7: 0000000d"
expect_no_screen "Running..."

# Read a word of the greeting, write one and read it back.
type_text r
wait_for "Read: "
type_text d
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

# A symbol as the disassembly start: its label, then its first instruction.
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

# Help, until Enter.
type_text h
wait_for " Help "
expect_screen "q: Quit"
expect_screen "Press enter to continue..."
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
type_text q
wait_for "Really quit? "
type_text y
expect_exit 0
expect_usable_terminal
echo "PASS"
