# krvocd's fatal reports while its screen is up: a bad -e value and a map line that does
# not begin with a number end the program with their "Error in" line readable on the
# normal screen, exit status 1, and the terminal usable afterwards.
#
#   fatal_reports.sh KRVOCD FAULTBRIDGE endian|map
KRVOCD=$(realpath "$1")
FAULTBRIDGE=$(realpath "$2")
CASE=$3
. "$(dirname "$0")/lib.sh"

lock_port
start_bridge "$FAULTBRIDGE" -f close # serves normally: the fault is never switched on

case $CASE in
endian)
    start_debugger -e x
    REPORT='Error in (null) - Endian flag must be "little" or "big"'
    ;;
map)
    printf '0x00000000 Section: (null) text\n0x00000000    start\nstart 0x10\n' \
        >"$E2E_DIR/bad.map"
    start_debugger -m "$E2E_DIR/bad.map"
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
