; The greeting: prints a line on the UART one byte at a time, then halts.
;
;   krvas hello.s && krvld --locals -o hello.bin -m hello.map hello.o && krve hello.bin

UART = 0xffffffc0               ; the UART's data register: a store sends a character

        .global start
start:  ldi UART
        mr r1                   ; r1: the UART
        ldi greeting
        mr r2                   ; r2 walks the text
next:   ldbinc r2               ; the next byte into tmp, and Z when it is the final 0
        cond EQ
        br done                 ; taken at the 0, skipped otherwise
        st r1                   ; print the byte: a skipped branch ends the skipping
        br next
done:   cond NEX                ; halt

        .section data
        .global greeting
greeting:
        .asciz "Hello from Korvane!"
