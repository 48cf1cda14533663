; Boot sector of a 1.44 MB test diskette: says it started, then reads
; sector 2870 (cylinder 79, head 1, sector 9) through INT 13h and checks
; the mark the test wrote there.
bits 16
org 0x7C00
        jmp short start
        nop
start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov [drive], dl
        mov si, hello
        call print
        mov ax, 0x0201
        mov bx, 0x8000
        mov cx, (79 << 8) | 9
        mov dh, 1
        mov dl, [drive]
        int 0x13
        jc bad
        mov si, 0x8000
        mov di, mark
        mov cx, mark_end - mark
        repe cmpsb
        jne bad
        mov ah, 0x08                ; the geometry the drive reports
        mov dl, [drive]
        int 0x13
        jc bad
        cmp cx, (79 << 8) | 18
        jne bad
        cmp dh, 1
        jne bad
        mov si, good
        call print
        jmp halt
bad:
        mov si, failed
        call print
        jmp halt

%include "print.inc"

drive   db 0
hello   db 'FLOPPY: started from drive 0', 13, 10, 0
good    db 'FLOPPY: sector 2870 read and checked', 13, 10, 0
failed  db 'FLOPPY: sector check FAILED', 13, 10, 0
mark    db 'ORVANTA TEST SECTOR 2870'
mark_end:
        times 510 - ($ - $$) db 0
        dw 0xAA55
