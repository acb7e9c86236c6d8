# A soak of the debugger: krvocd under tmux against krvbridge-sim for a run of random key
# commands (steps, step overs, runs, reads, writes, the memory view, scrolls, symbols,
# byte orders, uploads, memos, help, redraws, resizes, prompts answered or escaped,
# unbound keys), with the link cut and restored a few
# times: the simulator ended (SIGTERM), killed (SIGKILL), frozen (SIGSTOP, so it never
# answers) or replaced by a bridge whose CPU is out of reach. After every command the
# screen must settle within a bound into the panes or the reconnect prompt, and while the
# link stands it must hold what the command did (its message, the disassembly start, the
# PC mark). krvocd must never crash and must quit normally at the end.
#
#   soak.sh [--commands N] [--cuts K] [--seed S] [--time SECONDS] [--bound SECONDS]
#           KRVOCD KRVBRIDGE-SIM IMAGE MAP [FAULTBRIDGE]
#
# IMAGE and MAP are the example program and its map (labels start, next, done, greeting).
# Without FAULTBRIDGE there is no out-of-reach cut. The key sequence and the cut schedule
# follow from the seed, which is printed first; --time stops issuing commands once that
# many seconds have passed (the soak then still restores the link and quits).
set -u

COMMANDS=300
CUTS=4
SEED=""
TIME_CAP=600
BOUND=15          # seconds a command may take to settle; krvocd's own wait is 3 s
while [ $# -gt 0 ]; do
    case $1 in
    --commands) COMMANDS=$2; shift 2 ;;
    --cuts) CUTS=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --time) TIME_CAP=$2; shift 2 ;;
    --bound) BOUND=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -ge 4 ] || { echo "usage: soak.sh [options] KRVOCD SIM IMAGE MAP [FAULTBRIDGE]" >&2; exit 2; }
KRVOCD=$(realpath "$1")
SIM=$(realpath "$2")
IMAGE=$(realpath "$3")
MAP=$(realpath "$4")
FAULTBRIDGE=""
[ $# -ge 5 ] && FAULTBRIDGE=$(realpath "$5")
[ -n "$SEED" ] || SEED=$(( ($(date +%s) * 7919 + $$) % 1000000007 ))
. "$(dirname "$0")/lib.sh"

echo "soak: seed $SEED, $COMMANDS commands, $CUTS cuts (rerun: soak.sh --seed $SEED" \
    "--commands $COMMANDS --cuts $CUTS ...)"

LINES_=24
LOST_TEXT="Connection lost - press enter to reconnect or q to quit."
NOCPU_TEXT="No connection to CPU - press enter to retry or q to quit."
printf -v EMPTY_ROW 'x%46sx' ''   # a row of the cleared disassembly pane
SCRATCH=$((0x200000))             # RAM the program never touches: checked writes go here
declare -A SYMBOLS=([start]=0 [next]=5 [done]=12 [greeting]=13)

# --- random numbers: a 31-bit linear congruential generator, the same in every bash ------
rng=$SEED
rnd() { # R = a number in 0 .. $1 - 1
    rng=$(((rng * 1103515245 + 12345) & 0x7fffffff))
    R=$(((rng >> 8) % $1))
}
rnd32() { # R = a 32-bit number
    rnd 65536; local hi=$R
    rnd 65536; R=$(((hi << 16) | R))
}
s32() { # S = $1 read as a signed 32-bit number
    S=$(($1 & 0xffffffff))
    [ $S -ge $((0x80000000)) ] && S=$((S - 0x100000000))
}

# --- time ----------------------------------------------------------------------------------
ms() { # T = milliseconds since the epoch
    if [ -n "${EPOCHREALTIME:-}" ]; then
        local t=${EPOCHREALTIME/[.,]/}
        T=$((10#$t / 1000))
    else
        T=$(($(date +%s%N) / 1000000))
    fi
}

# --- the screen ------------------------------------------------------------------------------
# L holds the captured screen, one line per element (24 of them).
grab() {
    mapfile -t L < <(screen)
    while [ ${#L[@]} -lt $LINES_ ]; do L+=(""); done
}
trim() { # TR = $1 without trailing blanks
    TR="${1%"${1##*[! ]}"}"
}
prompt_line() { trim "${L[$((LINES_ - 1))]}"; PL=$TR; }
# The text of message row n (1 .. LINES - 3) of the messages pane.
message_row() { trim "${L[$1]:50:29}"; MR=$TR; }
is_lost_prompt() {
    prompt_line
    [ "$PL" = "$LOST_TEXT" ] || [ "$PL" = "$NOCPU_TEXT" ]
}
# The debugger's run script writes its exit status once it has ended.
exited() {
    [ -e "$E2E_DIR/status-$E2E_SESSION" ]
}

HISTORY=()
remember() {
    HISTORY+=("$1")
    [ ${#HISTORY[@]} -gt 20 ] && HISTORY=("${HISTORY[@]:1}")
}
soak_fail() {
    echo "soak: FAILED at command $I of $COMMANDS (seed $SEED): $*"
    echo "soak: the last commands, oldest first:"
    printf '    %s\n' "${HISTORY[@]}"
    fail "$*"
}
E2E_FAIL=soak_fail

# The panes as the key loop leaves them: frames and titles, the registers, a disassembly
# with at least one address line, and an empty prompt line.
check_panes() {
    [[ ${L[0]} == *" Register File "* && ${L[0]} == *" Messages "* ]] ||
        soak_fail "the register and messages panes are not framed"
    [[ ${L[4]} =~ r7:\ ([0-9a-f]{8}) ]] || soak_fail "no r7 in the register pane"
    REG_PC=$((16#${BASH_REMATCH[1]}))
    [[ ${L[6]} == *" Disassembly "* ]] || soak_fail "the disassembly pane has no title"
    FIRST=""; TILDE=""; PREV=""
    local r line
    for ((r = 7; r <= LINES_ - 3; r++)); do
        line=${L[$r]:0:48}
        if [[ $line =~ ^x\ (.)\ ([0-9a-f]{8}):\  ]]; then
            [ -n "$FIRST" ] || FIRST=$((16#${BASH_REMATCH[2]}))
            case ${BASH_REMATCH[1]} in
            "~") [ -z "$TILDE" ] || soak_fail "two PC marks"; TILDE=$((16#${BASH_REMATCH[2]})) ;;
            ">") [ -z "$PREV" ] || soak_fail "two previous-PC marks"; PREV=$((16#${BASH_REMATCH[2]})) ;;
            esac
        fi
    done
    [ -n "$FIRST" ] || soak_fail "the disassembly pane shows no address"
    prompt_line
    [ -z "$PL" ] || soak_fail "the prompt line is not empty: '$PL'"
}

# The reconnect prompt: the disassembly pane cleared, its frame and title redrawn.
check_lost() {
    [[ ${L[0]} == *" Register File "* && ${L[0]} == *" Messages "* ]] ||
        soak_fail "the panes are gone at the reconnect prompt"
    [[ ${L[6]} == *" Dissasembly "* ]] || soak_fail "the cleared pane has no title"
    local r line
    for ((r = 7; r <= LINES_ - 3; r++)); do
        [ "${L[$r]:0:48}" = "$EMPTY_ROW" ] ||
            soak_fail "the disassembly pane is not cleared at the reconnect prompt"
    done
}

# --- the bridges ---------------------------------------------------------------------------
# The simulator's UART output is thrown away: a program changed by random writes may print
# without end. Its messages (and any sanitizer report) go to $BRIDGE_OUT.
SIM_PID=""
FAULT_PID=""
# A frozen simulator would never see the SIGTERM of the common clean-up.
soak_cleanup() {
    [ -n "$SIM_PID" ] && kill -CONT "$SIM_PID" 2>/dev/null
    e2e_cleanup
}
trap soak_cleanup EXIT
start_sim() {
    BRIDGE_STDOUT=/dev/null start_bridge "$SIM" -p "$PORT" "$IMAGE"
    SIM_PID=$BRIDGE_PID
}
# Ends the simulator with a signal and checks how it ended: SIGTERM must end it cleanly.
end_sim() {
    local sig=$1 status
    kill -CONT "$SIM_PID" 2>/dev/null
    kill "-$sig" "$SIM_PID"
    wait "$SIM_PID" 2>/dev/null
    status=$?
    case $sig in
    TERM) [ $status = 0 ] || soak_fail "the simulator ended with status $status on SIGTERM" ;;
    KILL) [ $status = 137 ] || soak_fail "the simulator ended with status $status on SIGKILL" ;;
    esac
    SIM_PID=""
    BRIDGE_PID=""
    check_bridge_output
}
check_bridge_output() {
    ! grep -qE "Sanitizer|runtime error" "$BRIDGE_OUT" ||
        soak_fail "a sanitizer report from a bridge"
}

# --- settling --------------------------------------------------------------------------------
# After the keys of a command: a memo with a fresh token follows, so the screen is known to
# be settled once the token stands on the last message row with an empty prompt line. If
# the link is found down, the memo key is ignored at the reconnect prompt instead.
# STATE becomes panes or lost; SETTLE_MS is how long it took.
TOKEN_N=0
TOKEN=""
PREV_TOKEN=""
settle() {
    local t0 end phase=1
    ms; t0=$T
    end=$((t0 + BOUND * 1000 + EXTRA_MS))
    EXTRA_MS=0
    press m
    PREV_TOKEN=$TOKEN
    TOKEN_N=$((TOKEN_N + 1))
    TOKEN="sync-$TOKEN_N"
    while :; do
        grab
        exited && soak_fail "krvocd ended with status $(cat "$E2E_DIR/status-$E2E_SESSION")"
        if is_lost_prompt; then
            STATE=lost
            break
        fi
        if [ $phase = 1 ] && [ "$PL" = "Memo:" ]; then
            type_text "$TOKEN"
            press Enter
            phase=2
        elif [ $phase = 2 ]; then
            message_row $((LINES_ - 3))
            if [ "$MR" = "$TOKEN" ] && [ -z "$PL" ]; then
                STATE=panes
                break
            fi
        fi
        ms
        [ $T -lt $end ] || soak_fail "the screen did not settle within $BOUND s (phase $phase)"
        sleep 0.02
    done
    ms
    SETTLE_MS=$((T - t0))
    if [ $STATE = panes ]; then
        check_panes
    else
        check_lost
        TOKEN=$PREV_TOKEN    # the memo never happened
    fi
}

# --- the commands ----------------------------------------------------------------------------
# Each command sends its keys and sets what it expects while the link stands: the messages
# it prints (EXPECT_MSGS), the disassembly start that follows (NEW_START: a number, "pc"
# for a run, "step" for the keep-in-view rule of a step, or "" when unchanged), and whether
# it read the registers afresh.
DISSTART=0
hex_address() { # R = an address from one of the interesting regions
    rnd 6
    case $R in
    0) rnd 64 ;;
    1) rnd 1024; R=$((SCRATCH + R * 4)) ;;
    2) rnd 16; R=$((0x7ffff0 + R)) ;;
    3) rnd 65536; R=$((0x800000 + R)) ;;
    4) rnd 3; R=$((0x7ffffffc + R * 4)) ;;
    5) rnd32 ;;
    esac
}
# Types a hex number into a hex field that holds "0x": HV becomes the value the field
# gives. Now and then with a wrong digit taken back, or (unless a second argument says
# plain) as a negative number.
type_hex() {
    local v=$1 text neg=0
    printf -v text '%x' "$v"
    rnd 8
    [ $# -gt 1 ] && [ $R = 1 ] && R=2
    if [ $R = 0 ]; then
        press 7 BSpace
    elif [ $R = 1 ]; then
        press -- -
        neg=1
    fi
    type_text "$text"
    HV=$v
    [ $neg = 1 ] && HV=$(((-v) & 0xffffffff))
}
escape() {
    press Escape
    sleep 0.06         # longer than ESCDELAY, so the next key is not read as a sequence
}

cmd_step() {
    press s
    DESC="s"; NEW_START=step; FRESH=1
}
cmd_steps() {
    press S
    rnd 12
    case $R in
    0) escape; DESC="S Escape"; NEW_START=""; FRESH=0; return ;;
    1) press Enter; DESC="S (no digits)" ;;
    2) press -- - 3 Enter; DESC="S -3" ;;
    *) rnd 41; type_text "$R"; press Enter; DESC="S $R" ;;
    esac
    NEW_START=step; FRESH=1
}
cmd_scroll() {
    local keys=(Up Down NPage PPage) k n i delta
    rnd 4; k=${keys[$R]}
    rnd 3; n=$((R + 1))
    case $k in
    Up) delta=-1 ;;
    Down) delta=1 ;;
    NPage) delta=$((LINES_ - 9)) ;;
    PPage) delta=$((-(LINES_ - 9))) ;;
    esac
    for ((i = 0; i < n; i++)); do press "$k"; done
    DESC="$k x$n"
    NEW_START=$(((DISSTART + n * delta) & 0xffffffff))
}
# Types a map symbol's name, now and then with an offset, into an address field: HV
# becomes its address.
type_symbol() {
    local names=(start next done greeting) name off
    rnd 4; name=${names[$R]}
    HV=${SYMBOLS[$name]}
    rnd 3
    if [ $R = 0 ]; then
        rnd 64; off=$R
        type_text "$name+$(printf '%x' $off)"; HV=$((HV + off))
    else
        type_text "$name"
    fi
}
cmd_read() {
    press r
    rnd 8
    if [ $R = 0 ]; then
        escape; DESC="r Escape"; return
    elif [ $R = 1 ]; then
        type_symbol
    else
        hex_address; type_hex "$R"
    fi
    press Enter
    printf -v DESC 'r %08x' "$HV"
    EXPECT_PREFIX="R - ${DESC#r }: "
}
cmd_view() {
    local a k
    press v
    rnd 6
    case $R in
    0) escape; DESC="v Escape"; return ;;
    1) type_symbol ;;
    *) hex_address; type_hex "$R" plain ;;
    esac
    press Enter
    a=$((HV & 0xfffffffc))
    printf -v DESC 'v %08x' "$a"
    EXPECT_PREFIXES=()
    for ((k = 0; k < 8; k++)); do
        EXPECT_PREFIXES+=("$(printf '%08x: ' $(((a + 8 * k) & 0xffffffff)))")
    done
}
cmd_step_over() {
    press n
    stop_run
    DESC="n"; NEW_START=step; FRESH=1
    EXPECT_ONE_OF=("Stopped by a key" "Program halted itself"); OPTIONAL_ONE_OF=1
}
cmd_redraw() {
    press C-l
    DESC="Ctrl-L"
}
# The terminal resized and back, now and then through a size below the smallest.
cmd_resize() {
    local sizes=("100 40" "60 16" "49 13" "40 10" "120 70") k
    rnd ${#sizes[@]}; k=${sizes[$R]}
    resize ${k% *} ${k#* }
    sleep 0.2
    resize 80 $LINES_
    sleep 0.2
    DESC="resize $k and back"
}
cmd_write_read() {
    local a v
    rnd 1024; a=$((SCRATCH + R * 4))
    rnd32; v=$R
    press w; type_hex "$a" plain; press Enter
    type_hex "$v"; v=$HV; press Enter
    press r; type_text "$(printf '%x' "$a")"; press Enter
    local ta tv
    printf -v ta '%08x' "$a"; printf -v tv '%08x' "$v"
    DESC="w $ta $tv, r $ta"
    EXPECT_MSGS=("W - $ta: $tv" "R - $ta: $tv")
}
cmd_write() {
    local a v ta tv
    press w
    local cancel
    rnd 6; cancel=$R
    if [ $cancel = 0 ]; then escape; DESC="w Escape"; return; fi
    rnd 64; type_hex "$R"; a=$HV; press Enter
    if [ $cancel = 1 ]; then escape; printf -v DESC 'w %08x Escape' "$a"; return; fi
    rnd32; type_hex "$R"; v=$HV; press Enter
    printf -v ta '%08x' "$a"; printf -v tv '%08x' "$v"
    DESC="w $ta $tv"
    EXPECT_MSGS=("W - $ta: $tv")
}
cmd_break() {
    press b
    rnd 5
    if [ $R = 0 ]; then escape; DESC="b Escape"; return; fi
    if [ $R = 1 ]; then type_symbol; else rnd 48; type_hex "$R"; fi
    press Enter
    printf -v DESC 'b %08x' "$HV"
    EXPECT_MSGS=("Breakpoint: ${DESC#b }")
}
# A run ends by itself at the breakpoint or a halt, or when a key stops it: an unbound key
# follows after a while, which the key loop ignores if the run has already ended.
stop_run() {
    rnd 300
    sleep "0.$(printf '%03d' "$R")"
    press x
}
STOP_REASONS=("Stopped at the breakpoint" "Stopped by a key" "Program halted itself")
cmd_continue() {
    press c
    stop_run
    DESC="c"; NEW_START=pc; FRESH=1
    EXPECT_ONE_OF=("${STOP_REASONS[@]}")
}
cmd_run_until() {
    press C
    rnd 6
    if [ $R = 0 ]; then escape; DESC="C Escape"; return; fi
    rnd 64; type_text "$R"; press Enter
    DESC="C $R"
    stop_run
    NEW_START=pc; FRESH=1
    EXPECT_ONE_OF=("${STOP_REASONS[@]}")
}
cmd_disassembly() {
    press d
    rnd 8
    case $R in
    0) escape; DESC="d Escape" ;;
    1 | 2 | 3)
        local names=(start next done greeting)
        rnd 4
        type_text "${names[$R]}"; press Enter
        DESC="d ${names[$R]}"; NEW_START=${SYMBOLS[${names[$R]}]} ;;
    4) type_text "nosuchlabel"; press Enter
        DESC="d nosuchlabel"; EXPECT_MSGS=("Symbol not found") ;;
    *) hex_address; local a=$R
        type_text "$(printf '0x%x' "$a")"; press Enter
        printf -v DESC 'd 0x%x' "$a"; NEW_START=$a ;;
    esac
}
cmd_endian() {
    press e
    rnd 4
    case $R in
    0) press b; DESC="e b" ;;
    1) press l; DESC="e l" ;;
    2) press Enter; DESC="e Enter" ;;
    3) escape; DESC="e Escape" ;;
    esac
}
# The help has two pages at this size; each key turns one.
cmd_help() {
    local keys=(Enter Space Escape) i
    press h
    DESC="h"
    for i in 1 2; do
        rnd 3
        if [ $R = 2 ]; then escape; else press "${keys[$R]}"; fi
        DESC+=" ${keys[$R]}"
    done
}
cmd_memo() {
    press m
    rnd 6
    if [ $R = 0 ]; then escape; DESC="m Escape"; return; fi
    local chars="abcdefghijklmnopqrstuvwxyz0123456789 ,.:-_#" text="" n i shown
    rnd 36; n=$((R + 1))
    for ((i = 0; i < n; i++)); do rnd ${#chars}; text+=${chars:$R:1}; done
    type_text "$text"; press Enter
    # A full field (28 characters) takes further characters in its last place.
    shown=$text
    [ ${#text} -gt 28 ] && shown="${text:0:27}${text: -1}"
    trim "$shown"
    DESC="m '$text'"
    EXPECT_MSGS=("$TR")
}
cmd_upload() {
    rnd 5
    case $R in
    0) local names=(nosuchfile.bin .)
        rnd 2
        press u; type_text "${names[$R]}"; press Enter
        DESC="u ${names[$R]}"; EXPECT_MSGS=("Uploading..." "Upload failed") ;;
    1) press u; press Enter
        DESC="u (the -u file)"; EXPECT_MSGS=("Uploading..." "Upload succeeded") ;;
    2) press U; escape; press Enter
        DESC="U Escape (the -u file)"; EXPECT_MSGS=("Uploading..." "Upload succeeded") ;;
    *) press U; rnd 1024; type_hex $((SCRATCH + R * 4)); press Enter
        press Enter
        printf -v DESC 'U %08x (the -u file)' "$HV"
        EXPECT_MSGS=("Uploading..." "Upload succeeded") ;;
    esac
}
cmd_quit_no() {
    press q
    rnd 4
    case $R in
    0) press n; DESC="q n" ;;
    1) press N; DESC="q N" ;;
    2) escape; DESC="q Escape" ;;
    3) press x 1 n; DESC="q x 1 n" ;;
    esac
}
cmd_unbound() {
    local keys=(x z a f 1 9 Tab Home End F1 DC Space) k
    rnd ${#keys[@]}; k=${keys[$R]}
    press "$k"
    DESC="key $k"
}

COMMAND_TABLE=(
    "cmd_step 14" "cmd_steps 6" "cmd_step_over 4" "cmd_scroll 12" "cmd_read 8"
    "cmd_write_read 6" "cmd_write 2" "cmd_view 4" "cmd_break 3" "cmd_continue 4"
    "cmd_run_until 3" "cmd_disassembly 6" "cmd_endian 4" "cmd_help 2" "cmd_memo 3"
    "cmd_upload 3" "cmd_quit_no 2" "cmd_redraw 1" "cmd_resize 2" "cmd_unbound 3"
)
WEIGHT_SUM=0
for entry in "${COMMAND_TABLE[@]}"; do WEIGHT_SUM=$((WEIGHT_SUM + ${entry##* })); done
declare -A COUNT=()
random_command() {
    local entry w
    rnd $WEIGHT_SUM
    for entry in "${COMMAND_TABLE[@]}"; do
        w=${entry##* }
        if [ $R -lt $w ]; then
            CMD=${entry%% *}
            return
        fi
        R=$((R - w))
    done
}

# LA = the labels at address $1.
labels_at() {
    local a
    LA=0
    for a in "${SYMBOLS[@]}"; do [ "$a" = $(($1 & 0xffffffff)) ] && LA=$((LA + 1)); done
}
# After a step the PC moves into view: below the start it becomes the start; once its line
# (labels counted) would come within the pane's last two rows, the start moves back from
# the PC as far as leaves it on the third row from the bottom (signed comparisons).
keep_in_view() {
    local pc ds lines rows a more back
    s32 $REG_PC; pc=$S
    s32 $DISSTART; ds=$S
    [ $pc -lt $ds ] && ds=$pc
    lines=$((LINES_ - 9))
    rows=0
    for ((a = ds; a <= pc && rows <= 60; a++)); do labels_at $a; rows=$((rows + 1 + LA)); done
    if [ $rows -ge $((lines - 1)) ]; then
        ds=$pc
        labels_at $pc; rows=$((1 + LA))
        for ((back = 0; back < lines - 3; back++)); do
            labels_at $((ds - 1)); more=$((1 + LA))
            [ $((rows + more)) -gt $((lines - 2)) ] && break
            rows=$((rows + more)); ds=$((ds - 1))
        done
    fi
    DISSTART=$((ds & 0xffffffff))
}

# What a command left while the link stood: its messages just above the token, the
# disassembly start, and the PC marks. EXPECT_ONE_OF: one message of these, or with
# OPTIONAL_ONE_OF none at all; EXPECT_PREFIXES: messages that begin so.
check_outcome() {
    local n=${#EXPECT_MSGS[@]} k row
    if [ ${#EXPECT_ONE_OF[@]} -gt 0 ]; then
        message_row $((LINES_ - 4))
        local m ok=0
        for m in "${EXPECT_ONE_OF[@]}"; do [ "$MR" = "$m" ] && ok=1; done
        [ $ok = 1 ] || { [ $OPTIONAL_ONE_OF = 1 ] && [ "$MR" = "$PREV_TOKEN" ]; } ||
            soak_fail "expected one of '${EXPECT_ONE_OF[*]}', got '$MR'"
    elif [ ${#EXPECT_PREFIXES[@]} -gt 0 ]; then
        n=${#EXPECT_PREFIXES[@]}
        for ((k = 0; k < n; k++)); do
            message_row $((LINES_ - 3 - n + k))
            [[ $MR == "${EXPECT_PREFIXES[$k]}"* ]] ||
                soak_fail "expected a message '${EXPECT_PREFIXES[$k]}...', got '$MR'"
        done
        n=0
    elif [ $n = 0 ] && [ -n "$EXPECT_PREFIX" ]; then
        message_row $((LINES_ - 4))
        [[ $MR == "$EXPECT_PREFIX"* ]] || soak_fail "expected a message '$EXPECT_PREFIX...', got '$MR'"
    elif [ $n = 0 ] && [ -n "$PREV_TOKEN" ]; then
        message_row $((LINES_ - 4))
        [ "$MR" = "$PREV_TOKEN" ] || soak_fail "an unexpected message '$MR'"
    fi
    for ((k = 0; k < n; k++)); do
        row=$((LINES_ - 3 - n + k))
        message_row $row
        [ "$MR" = "${EXPECT_MSGS[$k]}" ] ||
            soak_fail "expected the message '${EXPECT_MSGS[$k]}', got '$MR'"
    done
    case $NEW_START in
    "") ;;
    pc) DISSTART=$REG_PC
        [ "$PREV" = "$REG_PC" ] || soak_fail "after a run the PC $REG_PC does not carry '>'" ;;
    step) keep_in_view ;;
    *) DISSTART=$NEW_START ;;
    esac
    [ "$FIRST" = "$DISSTART" ] ||
        soak_fail "the disassembly starts at $(printf %08x "$FIRST"), expected $(printf %08x "$DISSTART")"
    if [ $FRESH_REGS = 1 ] && [ -n "$TILDE" ] && [ "$TILDE" != "$REG_PC" ]; then
        soak_fail "the PC mark is at $(printf %08x "$TILDE"), r7 is $(printf %08x "$REG_PC")"
    fi
}

# --- cuts ------------------------------------------------------------------------------------
KINDS=(term kill stop)
[ -n "$FAULTBRIDGE" ] && KINDS+=(unreachable)
declare -A CUT_AT=() RESTORE_AT=()
# One cut in each of CUTS equal stretches of the run, lasting 1 to 4 commands; the kinds
# are dealt out in turn from a shuffled list, so a few cuts cover them all.
plan_cuts() {
    local order=("${KINDS[@]}") i j t span start
    for ((i = ${#order[@]} - 1; i > 0; i--)); do
        rnd $((i + 1)); j=$R
        t=${order[$i]}; order[$i]=${order[$j]}; order[$j]=$t
    done
    [ "$CUTS" -gt 0 ] || return 0
    span=$((COMMANDS / CUTS))
    for ((i = 0; i < CUTS; i++)); do
        rnd $((span / 2 + 1)); start=$((i * span + span / 4 + R))
        CUT_AT[$start]=${order[$((i % ${#order[@]}))]}
        rnd 4; RESTORE_AT[$((start + 1 + R))]=${order[$((i % ${#order[@]}))]}
    done
}

CUT=""            # the cut in force, if any
RECOVERING=0      # 1 from a cut until the debugger is known to use the restored link
RETRIES=0         # reconnects asked for while the simulator is frozen, each up to 3 s
declare -A CUT_COUNT=()
cut_link() {
    CUT=$1
    CUT_COUNT[$1]=$((${CUT_COUNT[$1]:-0} + 1))
    RECOVERING=1
    RETRIES=0
    remember "--- cut: $1"
    case $1 in
    term) end_sim TERM ;;
    kill) end_sim KILL ;;
    stop) kill -STOP "$SIM_PID" ;;
    unreachable)
        end_sim TERM
        start_bridge "$FAULTBRIDGE" -p "$PORT" -f unreachable -a
        FAULT_PID=$BRIDGE_PID ;;
    esac
}
restore_link() {
    remember "--- restore: $CUT"
    case $CUT in
    term | kill) start_sim ;;
    stop) kill -CONT "$SIM_PID" ;;
    unreachable)
        kill "$FAULT_PID"; wait "$FAULT_PID"
        FAULT_PID=""
        check_bridge_output
        start_sim ;;
    esac
    CUT=""
}

# At the reconnect prompt while the link is cut: a retry, or a key the prompt ignores.
lost_action() {
    local keys=(Enter Space Escape x m)
    rnd ${#keys[@]}
    if [ "$CUT" = stop ] && [ $R -lt 3 ]; then
        # Each retry waits up to 3 s for the frozen simulator: one is enough.
        [ $RETRIES -ge 1 ] && R=3
        [ $R -lt 3 ] && RETRIES=$((RETRIES + 1))
    fi
    if [ "${keys[$R]}" = Escape ]; then escape; else press "${keys[$R]}"; fi
    DESC="at the prompt: ${keys[$R]}"
    sleep 0.1
    grab
    exited && soak_fail "krvocd ended with status $(cat "$E2E_DIR/status-$E2E_SESSION")"
    is_lost_prompt || soak_fail "the reconnect prompt went away while the link is cut"
    check_lost
}

# Once the link is back: Enter at the prompt until the panes return, then a read that
# must be answered, so that the debugger is known to use the restored link.
recover() {
    local tries=0
    while :; do
        tries=$((tries + 1))
        [ $tries -le 4 ] || soak_fail "no reconnect after the link came back"
        if [ $STATE = lost ]; then
            press Enter
            EXTRA_MS=$((RETRIES * 3000))
            RETRIES=0
            remember "recover: Enter"
            # The settling memo is ignored until the reconnect has been made.
            settle_after_reconnect || continue
        fi
        EXPECT_MSGS=(); EXPECT_PREFIX=""; NEW_START=""; FRESH=0
        EXPECT_ONE_OF=(); OPTIONAL_ONE_OF=0; EXPECT_PREFIXES=()
        press r; type_text "$(printf '%x' $SCRATCH)"; press Enter
        remember "recover: r $(printf '%08x' $SCRATCH)"
        settle
        if [ $STATE = panes ]; then
            message_row $((LINES_ - 4))
            [[ $MR == "R - $(printf '%08x' $SCRATCH): "* ]] ||
                soak_fail "the read after a reconnect printed '$MR'"
            DISSTART=$FIRST
            RECOVERING=0
            FRESH_REGS=0
            return
        fi
    done
}
# After Enter at the reconnect prompt: the prompt line empties once the reconnect
# succeeded. False if the prompt still stands at the bound (the retry failed).
settle_after_reconnect() {
    local end
    ms; end=$((T + BOUND * 1000 + EXTRA_MS))
    EXTRA_MS=0
    while :; do
        grab
        exited && soak_fail "krvocd ended with status $(cat "$E2E_DIR/status-$E2E_SESSION")"
        prompt_line
        if ! is_lost_prompt; then
            STATE=panes
            RECONNECTS=$((RECONNECTS + 1))
            return 0
        fi
        ms
        [ $T -lt $end ] || return 1
        sleep 0.02
    done
}

# --- the run ---------------------------------------------------------------------------------
pick_port
start_sim
start_debugger -p "$PORT" -m "$MAP" -u "$IMAGE"
wait_for "r7: 00000000"
wait_for "~ 00000000:"
plan_cuts

STATE=panes
FRESH_REGS=1
RECONNECTS=0
EXTRA_MS=0
I=0
MAX_MS=0; SUM_MS=0; HEALTHY=0; MAX_CUT_MS=0
ms; START_MS=$T
for ((I = 0; I < COMMANDS; I++)); do
    ms
    if [ $((T - START_MS)) -ge $((TIME_CAP * 1000)) ]; then
        echo "soak: the time cap of $TIME_CAP s is reached after $I commands"
        break
    fi
    if [ -n "${RESTORE_AT[$I]:-}" ] && [ -n "$CUT" ]; then
        restore_link
    fi
    if [ -n "${CUT_AT[$I]:-}" ] && [ -z "$CUT" ]; then
        cut_link "${CUT_AT[$I]}"
    fi
    if [ -z "$CUT" ] && [ $RECOVERING = 1 ]; then
        recover
    fi
    if [ $STATE = lost ]; then
        [ -n "$CUT" ] || soak_fail "the reconnect prompt while the link stands"
        lost_action
        remember "$DESC"
        COUNT[prompt]=$((${COUNT[prompt]:-0} + 1))
        continue
    fi
    EXPECT_MSGS=(); EXPECT_PREFIX=""; NEW_START=""; FRESH=0
    EXPECT_ONE_OF=(); OPTIONAL_ONE_OF=0; EXPECT_PREFIXES=()
    random_command
    $CMD
    remember "$DESC"
    COUNT[$CMD]=$((${COUNT[$CMD]:-0} + 1))
    settle
    if [ $STATE = lost ]; then
        [ -n "$CUT" ] || [ $RECOVERING = 1 ] ||
            soak_fail "the reconnect prompt while the link stands"
    elif [ -z "$CUT" ] && [ $RECOVERING = 0 ]; then
        [ $FRESH = 1 ] && FRESH_REGS=1
        check_outcome
    else
        DISSTART=$FIRST
    fi
    if [ -z "$CUT" ] && [ $RECOVERING = 0 ]; then
        HEALTHY=$((HEALTHY + 1))
        SUM_MS=$((SUM_MS + SETTLE_MS))
        [ $SETTLE_MS -gt $MAX_MS ] && MAX_MS=$SETTLE_MS
    elif [ $SETTLE_MS -gt $MAX_CUT_MS ]; then
        MAX_CUT_MS=$SETTLE_MS
    fi
done
DONE=$I

# The link back for good, then quit.
[ -n "$CUT" ] && restore_link
[ $RECOVERING = 1 ] && recover
press q
wait_for "Really quit?"
press y
expect_exit 0
expect_usable_terminal
end_sim TERM
check_bridge_output

ms
ELAPSED=$(((T - START_MS) / 1000))
cuts=""
for k in "${KINDS[@]}"; do cuts+=" $k ${CUT_COUNT[$k]:-0},"; done
kinds=""
for entry in "${COMMAND_TABLE[@]}"; do
    c=${entry%% *}
    kinds+=" ${c#cmd_} ${COUNT[$c]:-0},"
done
echo "soak: seed $SEED: $DONE commands in $ELAPSED s;${cuts%,}; $RECONNECTS reconnects"
echo "soak: commands:${kinds%,}; at the reconnect prompt ${COUNT[prompt]:-0}"
[ $HEALTHY -gt 0 ] &&
    echo "soak: settling with the link up: mean $((SUM_MS / HEALTHY)) ms, max $MAX_MS ms;" \
        "with the link cut: max $MAX_CUT_MS ms"
echo "PASS"
