# krvocd's fatal reports: a bad -e value, a bad port and a map line that does not begin
# with a number end the program at start-up, before anything is connected, with their
# "Error in" line readable, exit status 1 and the terminal usable afterwards; a bad map
# line found when an upload reads the map again ends it the same way from the full screen.
#
#   fatal_reports.sh KRVOCD FAULTBRIDGE endian|port|map|reread
KRVOCD=$(realpath "$1")
FAULTBRIDGE=$(realpath "$2")
CASE=$3
. "$(dirname "$0")/lib.sh"

start_bridge "$FAULTBRIDGE" -p 0 -f close # serves normally: the fault is never switched on

case $CASE in
endian)
    start_debugger -p "$BRIDGE_PORT" -e x
    REPORT='Error in (null) - Endian flag must be "little" or "big"'
    ;;
port)
    start_debugger -p 0
    REPORT='Error in (null) - Port must be a number from 1 to 65535'
    ;;
map)
    printf '0x00000000 Section: (null) text\n0x00000000    start\nstart 0x10\n' \
        >"$E2E_DIR/bad.map"
    start_debugger -p "$BRIDGE_PORT" -m "$E2E_DIR/bad.map"
    REPORT='Error in (null) - Invalid constant value'
    ;;
reread)
    printf '0x00000000    start\n' >"$E2E_DIR/prog.map"
    start_debugger -p "$BRIDGE_PORT" -m "$E2E_DIR/prog.map"
    wait_for "start:"
    printf '0x00000000    start\nstart 0x10\n' >"$E2E_DIR/prog.map"
    type_text u
    wait_for "Filename (or enter): "
    press Enter
    REPORT='Error in (null) - Invalid constant value'
    ;;
*)
    fail "unknown case $CASE"
    ;;
esac

expect_exit 1
expect_screen "$REPORT"
expect_usable_terminal
echo "PASS: $CASE"
