; A no-emulation test image of 100,000 bytes: loaded at 07C0:0000 whole
; (several reads, past one 64 KiB segment), it finds the mark at its end.
SIZE    equ 100000
TAIL    equ SIZE - 8

bits 16
org 0
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, 0x07C0
        mov ds, ax
        mov es, ax
        sti
        cld
        mov ax, 0x07C0 + (TAIL >> 4)
        mov ds, ax
        mov si, TAIL & 15
        mov di, mark
        mov cx, 8
        repe cmpsb
        push es
        pop ds
        jne .bad
        mov si, good
        call print
        jmp halt
.bad:
        mov si, failed
        call print
        jmp halt

%include "print.inc"

good    db 'NOEMU: all 100000 bytes loaded at 07C0:0000', 13, 10, 0
failed  db 'NOEMU: the image was not loaded whole', 13, 10, 0
mark    db 'NOEMUEND'
        times TAIL - ($ - $$) db 0
        db 'NOEMUEND'
