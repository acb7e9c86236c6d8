; An echo in upper case: every character read from the UART goes back out, with a to z
; turned into A to Z. A character 0 ends it, which is what krve gives once the text of its
; command line is used up:
;
;   krve upper.bin "Shout this"         prints SHOUT THIS
;   printf 'and this\0' | krve upper.bin

UART    = 0xffffffc0            ; the UART's data register
RECEIVED = 0x200                ; set in a read when the low eight bits hold a character

        .global start
start:  ldi UART
        mr r1                   ; r1: the UART
poll:   ld r1                   ; a status and character, or 0 every other time
        mr r2
        mr r3
        ldi RECEIVED
        and r3                  ; Z unless a character has come
        cond EQ
        br poll
        ldi 0xff
        and r2                  ; r2: the character, Z when it is 0
        cond EQ
        br done
        ldi 'a'
        cmp r2                  ; C when r2 is below 'a'
        cond SLT
        br put
        ldi 'z'
        cmp r2                  ; neither Z nor C when r2 is above 'z'
        cond SGT
        br put
        ldi 'a' - 'A'
        sub r2                  ; a lower-case letter: to upper case
put:    mt r2
        st r1
        br poll
done:   cond NEX                ; halt
