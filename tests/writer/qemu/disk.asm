; Master boot record of the test hard disk: says it started from 80h.
bits 16
org 0x7C00
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        cmp dl, 0x80
        jne .other
%ifdef IMAGE
        ; Read the MBR back through INT 13h extensions as a loader would.
        mov ah, 0x41
        mov bx, 0x55AA
        int 0x13
        jc .other
        mov si, dap
        mov ah, 0x42
        int 0x13
        jc .other
        cmp word [0x8000 + 510], 0xAA55
        jne .other
        cmp byte [0x8000 + 446], 0x80
        jne .other
%endif
        mov si, hello
        call print
        jmp halt
.other:
        mov si, other
        call print
        jmp halt

%include "print.inc"

%ifdef IMAGE
hello   db 'HARDDISK IMAGE: started as drive 80, partition table seen', 13, 10, 0
%else
hello   db 'HARDDISK: started from drive 80', 13, 10, 0
%endif
align 4
dap     db 16, 0
        dw 1, 0x8000, 0
        dd 0, 0
other   db 'HARDDISK: started from another drive', 13, 10, 0
        times 446 - ($ - $$) db 0
        ; One partition: active, type 6, from sector 63 (CHS 0/1/1) on.
        db 0x80, 1, 1, 0, 0x06, 15, 0xFF, 0x3F
        dd 63, 1953
        times 510 - ($ - $$) db 0
        dw 0xAA55
