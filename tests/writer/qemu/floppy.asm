; Boot sector of a test diskette with SPT sectors a track (15: 1.2 MB,
; 18: 1.44 MB, 36: 2.88 MB; 80 cylinders, 2 heads): says it started, then
; reads the tenth sector from the end through INT 13h by cylinder, head and
; sector, checks the mark the test wrote there and the geometry the drive
; reports.
%ifndef SPT
%define SPT 18
%endif
%defstr SPT_TEXT SPT
LBA     equ 80 * 2 * SPT - 10
CYL     equ LBA / (2 * SPT)
HEAD    equ (LBA / SPT) % 2
SECTOR  equ LBA % SPT + 1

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
        mov cx, (CYL << 8) | SECTOR
        mov dh, HEAD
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
        cmp cx, (79 << 8) | SPT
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
good    db 'FLOPPY: ', SPT_TEXT, ' sectors a track, the sector near the end read and checked', 13, 10, 0
failed  db 'FLOPPY: sector check FAILED', 13, 10, 0
mark    db 'ORVANTA TEST SECTOR NEAR THE END'
mark_end:
        times 510 - ($ - $$) db 0
        dw 0xAA55
