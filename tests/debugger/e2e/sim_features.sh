# The debugger's features of daily use against krvbridge-sim, on a small program with a
# call and an endless loop: every label of its map, step over a call, a breakpoint by
# name, the stop reasons (the breakpoint and a key), the memory view, and the terminal
# resized in both directions while debugging, below the smallest size and back, and
# Ctrl-L.
#
#   sim_features.sh KRVOCD KRVBRIDGE-SIM IMAGE MAP (the example's; only the first two used)
KRVOCD=$(realpath "$1")
SIM=$(realpath "$2")
. "$(dirname "$0")/lib.sh"

# 0: li 8; exg r7 (call _sub, which returns to back); back: li 12; mr r7 (to spin)
# _sub (8): cond EX; mr r7 (return)
# spin (c): mt r7 (the address after it into tmp); mr r7 (a jump to itself, for ever)
printf '\310\017\314\117\000\000\000\000\007\117\000\000\167\117' >"$E2E_DIR/call.bin"
cat >"$E2E_DIR/call.map" <<'MAP'
0x00000000 Section: <internal>,text
0x00000000    _start
0x00000002    back
0x00000008    _sub
0x0000000c    spin
MAP

start_bridge "$SIM" -p 0 "$E2E_DIR/call.bin"
start_debugger -p "$BRIDGE_PORT" -m "$E2E_DIR/call.map"
wait_for "r7: 00000000"
expect_line 7 " _start "
expect_line 8 "_start:"
expect_line 9 "~ 00000000: c8  li  8  (_sub)"
expect_line 11 "back:"
expect_line 18 "_sub:"

# Step over: on li it is one step; on the call it runs the call and stops after it.
type_text n
wait_for "r7: 00000001"
type_text n
wait_for "r7: 00000002"
expect_screen "> 00000001: 0f  exg  r7"
expect_screen "~ 00000002: cc  li  c  (spin)"
expect_screen "tmp: 00000002"

# A breakpoint by name, a run to it, then a run that only a key ends.
type_text b
wait_for "Breakpoint address: "
type_text spin
press Enter
wait_for "Breakpoint: 0000000c"
type_text c
wait_for "Stopped at the breakpoint"
expect_screen "r7: 0000000c"
type_text c
wait_for "Running... (press any key to stop)"
sleep 0.3
type_text x
wait_for "Stopped by a key"
expect_screen "r7: 0000000d"

# The memory view by name.
type_text v
wait_for "View memory at: "
type_text _sub
press Enter
wait_for "00000008: 00004f07 00004f77"

# Larger: the panes follow, the messages stay.
resize 100 40
wait_for "lqqqqqqqqqqqqqqqqqqqq Messages qqqqqqqqqqqqqqqqqqqqk"
expect_screen "x Stopped by a key"
expect_line 38 "x 00000040: 00000000 00000000"
expect_line 39 "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqj"
# Below the smallest size: the screen says so, and a key does nothing.
resize 40 10
wait_for "The terminal is too small"
type_text s
sleep 0.3
# Back: the panes again, the step not made.
resize 80 24
wait_for " Register File "
wait_for "r7: 0000000d"
expect_screen "Stopped by a key"
# A prompt stands through a resize.
type_text r
wait_for "Read: "
resize 90 30
wait_line 30 "Read:  0x"
expect_line 1 "lqqqqqqqqqqqqqqq Register File qqqqqqqqqqqqqqqqklqqqqqqqqqqqqqqq Messages qqqqqqqqqqqqqqqk"
expect_line 2 "tmp: 0000000d  xx"
type_text c
press Enter
wait_for "R - 0000000c: 00004f77"
# Ctrl-L draws everything again.
e2e_tmux send-keys -t "$E2E_SESSION" C-l
wait_for " Register File "
expect_screen "R - 0000000c: 00004f77"

quit_debugger
expect_usable_terminal
echo "PASS"
