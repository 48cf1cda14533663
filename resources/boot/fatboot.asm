; Boot code of the FAT floppy images the program creates. It fills bytes
; 62-509 of the boot sector, right after the BIOS parameter block, and is
; entered through the jump at offset 0. It shows why the disk does not start,
; waits for a key and hands control back to the BIOS for the next device.
bits 16
org 0x7C3E

CODE_BYTES equ 448              ; offsets 62 up to the 55 AA signature

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    sti
    cld
    mov si, notice
.print:
    lodsb
    test al, al
    jz .wait
    mov ah, 0x0E                ; teletype output
    mov bx, 0x0007              ; page 0, light grey
    int 0x10
    jmp .print
.wait:
    xor ah, ah                  ; wait for a key
    int 0x16
    int 0x18                    ; BIOS boot specification: try the next boot device
    int 0x19                    ; BIOSes that return from 18h: restart the bootstrap
.halt:
    hlt
    jmp .halt

notice:
    db 13, 10, "This disk is not bootable. Insert a system disk and press any key.", 13, 10, 0

%if ($ - $$) > CODE_BYTES
%error "boot code does not fit in the boot sector"
%endif
    times CODE_BYTES - ($ - $$) db 0
