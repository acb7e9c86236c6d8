; A checksum loop: the bytes from block up to block_end folded into one word (rotate the
; sum left by 5 bits, add the next byte), then printed as eight hexadecimal digits and a
; line end by a subroutine, which keeps its return address on the stack.
;
;   krve checksum.bin                   prints 2c6e8f42

UART    = 0xffffffc0            ; the UART's data register

        .global start
start:  ldi UART
        mr r1                   ; r1: the UART
        ldi block
        mr r2                   ; r2 walks the block
        ldi block_end
        mr r3                   ; r3: where it ends
        ldi 0
        mr r0                   ; r0: the sum
.loop:  ldi 27
        ror r0                  ; rotate right by 27, that is left by 5
        ldbinc r2
        add r0                  ; add the byte
        mt r3
        cmp r2                  ; Z once r2 has reached the end
        cond NEQ
        br .loop
        br puthex               ; a call: the return address is left in tmp
        ldi '\n'
        st r1
        cond NEX                ; halt

; Prints r0 on the UART in r1 as eight hexadecimal digits, the highest first; changes
; r3, r4 and tmp. Called by br, which leaves the return address in tmp.
        .global puthex
puthex: stdec r6                ; push the return address (r6 starts at the top of RAM)
        ldi 8
        mr r3                   ; r3: digits to go
.digit: ldi 28
        ror r0                  ; the next four bits to the bottom
        mt r0
        mr r4
        ldi 15
        and r4                  ; r4: their value
        lda digits
        byt                     ; the next load reads one byte
        ldidx r4                ; tmp: the digit at digits + r4
        st r1
        ldi 1
        sub r3
        cond NEQ
        br .digit
        ldinc r6                ; pop the return address
        mr r7                   ; and go there

        .section data
digits: .ascii "0123456789abcdef"
block:  .ascii "Korvane runs one byte per instruction; this block is what it sums.\n"
        .ascii "Change it, or point block and block_end elsewhere, and run again.\n"
block_end:
