; A no-emulation test image of 3,000 bytes: loaded at 07C0:0000 whole, it
; finds the mark at its end.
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
        mov si, tail
        mov di, mark
        mov cx, 8
        repe cmpsb
        jne .bad
        mov si, good
        call print
        jmp halt
.bad:
        mov si, failed
        call print
        jmp halt

%include "print.inc"

good    db 'NOEMU: all 3000 bytes loaded at 07C0:0000', 13, 10, 0
failed  db 'NOEMU: the image was not loaded whole', 13, 10, 0
mark    db 'NOEMUEND'
        times 3000 - 8 - ($ - $$) db 0
tail    db 'NOEMUEND'
