# Debugging an assembled program: krvocd with the map that krvld wrote for the checksum
# example, against krvbridge-sim. The map's labels label the disassembly, a breakpoint set
# by the address the map gives a label stops the run there, and the sum the program has
# worked out by then is what it prints when it runs on.
#
#   asm_session.sh KRVOCD KRVBRIDGE-SIM IMAGE MAP
KRVOCD=$(realpath "$1")
SIM=$(realpath "$2")
IMAGE=$(realpath "$3")
MAP=$(realpath "$4")
. "$(dirname "$0")/lib.sh"

# The address of a label in the map, without its 0x.
map_address() {
    local address
    address=$(awk -v name="$1" '$2 == name { print $1 }' "$MAP")
    [ -n "$address" ] || fail "no $1 in $MAP"
    echo "${address#0x}"
}

start_bridge "$SIM" -p 0 "$IMAGE"
start_debugger -p "$BRIDGE_PORT" -m "$MAP"

wait_for "r7: 00000000"
expect_screen "start:"
expect_screen "start.loop:"

puthex=$(map_address puthex)
type_text b
wait_for "Breakpoint address: "
type_text "$puthex"
press Enter
wait_for "Breakpoint: $puthex"
type_text c
wait_for "r7: $puthex"
expect_screen "puthex:"
sum=$(screen | sed -n 's/.*r0: \([0-9a-f]\{8\}\).*/\1/p')
[ -n "$sum" ] || fail "no r0 on the screen"

# On from the breakpoint: the program prints the sum and its line end, and halts itself.
type_text c
wait_output "$sum"
wait_gone "Running..."
wait_for "tmp: 0000000a"

quit_debugger
echo "PASS"
