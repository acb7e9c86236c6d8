# Helpers for the debugger's end-to-end tests: krvocd runs in a tmux session of a fixed
# size against a bridge; the test sends keys and waits, with a deadline, for texts on the
# screen. Sourced by each test script; every helper that fails ends the test with the
# screen and the bridge's output.
#
# Each test runs its bridge on a port of its own (pick_port, or -p 0 and BRIDGE_PORT) and
# starts krvocd with -p, so that tests of several builds and worktrees run side by side.
# Only a test of the default port 47621 takes the lock /tmp/krv-port-47621.lock, for its
# whole run, so that such tests take turns.

set -u

E2E_WAIT=${E2E_WAIT:-30}           # seconds a text may take to show
E2E_LOCK=/tmp/krv-port-47621.lock
E2E_SOCKET="krv-e2e-$$"            # a tmux server of this test's own
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/krv-e2e.XXXXXX")
BRIDGE_PID=""
BRIDGE_OUT="$E2E_DIR/bridge.out"
E2E_SESSION=e2e                    # the tmux session the helpers act on

e2e_tmux() {
    tmux -L "$E2E_SOCKET" -f /dev/null "$@"
}

e2e_cleanup() {
    if [ -n "$BRIDGE_PID" ]; then
        kill "$BRIDGE_PID" 2>/dev/null
        wait "$BRIDGE_PID" 2>/dev/null
    fi
    e2e_tmux kill-server 2>/dev/null
    rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

screen() {
    e2e_tmux capture-pane -p -t "$E2E_SESSION" 2>/dev/null
}

# capture-pane drops the blanks at the end of each line, so a text is looked for without
# its own trailing blanks.
screen_has() {
    local text="$1"
    text="${text%"${text##*[! ]}"}"
    screen | grep -qF -- "$text"
}

fail() {
    echo "FAIL: $*"
    echo "--- screen:"
    screen
    echo "--- bridge output:"
    cat "$BRIDGE_OUT" 2>/dev/null
    exit 1
}

# Takes the port's lock, waiting for other tests that hold it.
lock_port() {
    exec 9>"$E2E_LOCK"
    flock -w 600 9 || fail "the lock $E2E_LOCK was not free within 600 s"
}

now() {
    date +%s
}

# A port below the kernel's range for chosen ports on which nothing listens: PORT. A
# bridge restarted on it later finds it free again.
pick_port() {
    local tries
    for ((tries = 0; tries < 50; tries++)); do
        PORT=$((20000 + RANDOM % 12000))
        (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null || return 0
    done
    fail "no free port found"
}

# Starts a bridge program (its command line as arguments) and waits until it says it
# listens; BRIDGE_PORT is the port it names. Its standard error is appended to
# $BRIDGE_OUT, and so is its standard output unless $BRIDGE_STDOUT names another place.
# A failure is reported through $E2E_FAIL (default: fail).
start_bridge() {
    local before
    before=$(grep -c "listening on 127.0.0.1:" "$BRIDGE_OUT" 2>/dev/null)
    "$@" </dev/null >>"${BRIDGE_STDOUT:-$BRIDGE_OUT}" 2>>"$BRIDGE_OUT" &
    BRIDGE_PID=$!
    local end=$(($(now) + E2E_WAIT))
    until [ "$(grep -c "listening on 127.0.0.1:" "$BRIDGE_OUT")" -gt "${before:-0}" ]; do
        kill -0 "$BRIDGE_PID" 2>/dev/null || "${E2E_FAIL:-fail}" "the bridge ended at start-up"
        [ "$(now)" -lt "$end" ] || "${E2E_FAIL:-fail}" "the bridge never said it listens"
        sleep 0.05
    done
    BRIDGE_PORT=$(grep -o "listening on 127.0.0.1:[0-9]*" "$BRIDGE_OUT" | tail -n 1)
    BRIDGE_PORT=${BRIDGE_PORT##*:}
}

# Ends the bridge started last and waits for it.
stop_bridge() {
    kill "$BRIDGE_PID" 2>/dev/null
    wait "$BRIDGE_PID" 2>/dev/null
    BRIDGE_PID=""
}

# Waits until the bridge's output holds the text.
wait_output() {
    local end=$(($(now) + E2E_WAIT))
    until grep -qF -- "$1" "$BRIDGE_OUT" 2>/dev/null; do
        [ "$(now)" -lt "$end" ] || fail "bridge output never showed '$1'"
        sleep 0.05
    done
}

# Runs krvocd with the given arguments in a terminal of 80 columns and 24 lines (or
# $E2E_LINES). When it
# ends, its exit status goes to a file and the terminal is left to a plain shell, so that
# a test can see what the terminal was left in.
start_debugger() {
    local args="" a
    for a in "$@"; do
        args="$args '$a'"
    done
    cat >"$E2E_DIR/run-$E2E_SESSION.sh" <<EOF
cd '$E2E_DIR'
'$KRVOCD' $args
echo \$? >'$E2E_DIR/status-$E2E_SESSION'
echo "krvocd exited"
exec sh
EOF
    e2e_tmux new-session -d -s "$E2E_SESSION" -x 80 -y "${E2E_LINES:-24}" \
        "env ESCDELAY=25 LC_ALL=C TERM=screen PS1='$ ' sh '$E2E_DIR/run-$E2E_SESSION.sh'" ||
        fail "cannot start tmux"
}

# Gives the terminal another size, as a user resizing the window does.
resize() {
    e2e_tmux resize-window -t "$E2E_SESSION" -x "$1" -y "$2" || fail "cannot resize to $1x$2"
}

line_has() {
    local line
    line=$(screen | sed -n "$1p")
    case $line in
    *"$2"*) return 0 ;;
    *) return 1 ;;
    esac
}

# Fails unless screen line N (1 is the top) shows the text.
expect_line() {
    line_has "$1" "$2" || fail "line $1 is '$(screen | sed -n "$1p")', expected '$2'"
}

# Waits until screen line N shows the text.
wait_line() {
    local end=$(($(now) + E2E_WAIT))
    until line_has "$1" "$2"; do
        [ "$(now)" -lt "$end" ] || fail "line $1 never showed '$2'"
        sleep 0.05
    done
}

# Waits until the screen shows the text (a fixed string).
wait_for() {
    local end=$(($(now) + E2E_WAIT))
    until screen_has "$1"; do
        [ "$(now)" -lt "$end" ] || fail "the screen never showed '$1'"
        sleep 0.05
    done
}

# Waits until the screen no longer shows the text.
wait_gone() {
    local end=$(($(now) + E2E_WAIT))
    while screen_has "$1"; do
        [ "$(now)" -lt "$end" ] || fail "the screen still shows '$1'"
        sleep 0.05
    done
}

# Fails unless the screen shows the text now.
expect_screen() {
    screen_has "$1" || fail "the screen does not show '$1'"
}

expect_no_screen() {
    ! screen_has "$1" || fail "the screen shows '$1'"
}

# Types text literally.
type_text() {
    e2e_tmux send-keys -t "$E2E_SESSION" -l -- "$1"
}

# Sends keys by their tmux names (Enter, Escape, Down, NPage, ...).
press() {
    e2e_tmux send-keys -t "$E2E_SESSION" "$@"
}

# Waits for krvocd to end and checks its exit status.
expect_exit() {
    wait_for "krvocd exited"
    local status
    status=$(cat "$E2E_DIR/status-$E2E_SESSION")
    [ "$status" = "$1" ] || fail "krvocd ended with status $status, expected $1"
}

# Quits krvocd from its key loop (q, then y at "Really quit?") and checks it ends with 0.
quit_debugger() {
    type_text q
    wait_for "Really quit?"
    type_text y
    expect_exit 0
}

# After krvocd has ended: the terminal is back on its normal screen, in canonical mode
# with echo, and a command typed into the shell runs.
expect_usable_terminal() {
    [ "$(e2e_tmux display-message -p -t "$E2E_SESSION" '#{alternate_on}')" = 0 ] ||
        fail "the terminal is still on the alternate screen"
    type_text "stty -a >stty-$E2E_SESSION.txt; echo shell-\$((20+22))"
    press Enter
    wait_for "shell-42"
    local mode
    for mode in icanon echo icrnl opost; do
        tr ' ;' '\n\n' <"$E2E_DIR/stty-$E2E_SESSION.txt" | grep -qx -- "$mode" ||
            fail "the terminal was left without $mode"
    done
}
