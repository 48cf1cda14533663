; CD-ROM loader of multi-boot discs (no emulation, 2,048 bytes).
;
; The BIOS loads all four 512-byte pieces at 07C0:0000 and starts them with
; the CD drive in DL. The loader reads the disc through the extended disk
; read (INT 13h AH=42h) of that drive, checks the primary volume descriptor,
; finds MBOOT.BIN in the root directory, loads it at 8000:0000 and starts it
; there with the drive still in DL. Any failure prints why and stops.

bits 16
org 0

LOAD_SEG        equ 0x8000          ; where MBOOT.BIN runs
MAX_SECTORS     equ 32              ; 64 KiB: one segment
CHUNK           equ 8               ; sectors per read while loading
PVD_SECTOR      equ 16
BUF             equ 0x0800          ; one sector, right after the loader

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        jmp 0x07C0:main             ; whatever CS:IP the BIOS used
main:
        mov ax, cs
        mov ds, ax
        mov es, ax
        sti
        cld
        mov [drive], dl

        ; The primary volume descriptor: type 1, "CD001", version 1.
        mov eax, PVD_SECTOR
        call read_one
        jc disk_error
        mov si, BUF
        cmp byte [si], 1
        jne bad_pvd
        cmp dword [si + 1], 'CD00'
        jne bad_pvd
        cmp byte [si + 5], '1'
        jne bad_pvd
        cmp byte [si + 6], 1
        jne bad_pvd

        ; Root directory extent and size from the root's record at 156.
        mov eax, [si + 156 + 2]
        mov [dir_lba], eax
        mov eax, [si + 156 + 10]
        add eax, 2047
        shr eax, 11
        mov [dir_left], eax

scan_sector:
        cmp dword [dir_left], 0
        je not_found
        mov eax, [dir_lba]
        call read_one
        jc disk_error
        inc dword [dir_lba]
        dec dword [dir_left]
        mov si, BUF
scan_record:
        cmp si, BUF + 2048 - 34
        jae scan_sector
        movzx cx, byte [si]         ; record length; 0 pads to the sector's end
        jcxz scan_sector
        call is_mboot
        je found
        add si, cx
        jmp scan_record

found:
        test byte [si + 25], 2      ; a folder of that name is no program
        jnz not_found
        mov eax, [si + 10]
        add eax, 2047
        shr eax, 11
        jz too_large                ; empty file
        cmp eax, MAX_SECTORS
        ja too_large
        mov [file_left], ax
        mov eax, [si + 2]
        mov [dap_lba], eax
        mov word [dap_seg], LOAD_SEG
        mov word [dap_off], 0
.next:
        mov ax, [file_left]
        cmp ax, CHUNK
        jbe .count
        mov ax, CHUNK
.count:
        mov [dap_count], ax
        sub [file_left], ax
        call read_dap
        jc disk_error
        movzx eax, word [dap_count]
        add [dap_lba], eax
        shl ax, 7                   ; sectors to paragraphs
        add [dap_seg], ax
        cmp word [file_left], 0
        jne .next

        mov dl, [drive]
        jmp LOAD_SEG:0

; Compares the record at SI with "MBOOT.BIN" (ends at ";" or the name's
; end, either case). ZF set when it is that name. Keeps SI and CX.
is_mboot:
        push cx
        push si
        movzx cx, byte [si + 32]
        lea si, [si + 33]
        mov di, want
.loop:
        jcxz .end
        lodsb
        dec cx
        cmp al, ';'
        je .end
        cmp al, 'a'
        jb .cmp
        cmp al, 'z'
        ja .cmp
        sub al, 0x20
.cmp:
        cmp al, [di]
        jne .done
        inc di
        jmp .loop
.end:
        cmp byte [di], 0
.done:
        pop si
        pop cx
        ret

; Reads sector EAX into BUF. CF on failure.
read_one:
        mov [dap_lba], eax
        mov word [dap_count], 1
        mov word [dap_off], BUF
        mov [dap_seg], cs
read_dap:
        mov byte [tries], 3
.again:
        mov si, dap
        mov ah, 0x42
        mov dl, [drive]
        int 0x13
        jnc .ok
        mov [status], ah
        xor ax, ax                  ; reset, then try again
        mov dl, [drive]
        int 0x13
        dec byte [tries]
        jnz .again
        stc
.ok:
        ret

disk_error:
        mov si, msg_disk
        call print
        mov al, [status]
        call print_hex
        mov al, ')'
        call putc
        jmp stop
bad_pvd:
        mov si, msg_pvd
        jmp fail
not_found:
        mov si, msg_missing
        jmp fail
too_large:
        mov si, msg_size
fail:
        call print
stop:
        mov si, msg_stop
        call print
.halt:
        hlt
        jmp .halt

; Prints the text at SI on the screen and the first serial port.
print:
        lodsb
        test al, al
        jz .done
        call putc
        jmp print
.done:
        ret

print_hex:
        push ax
        shr al, 4
        call .digit
        pop ax
        and al, 0x0F
.digit:
        add al, '0'
        cmp al, '9'
        jbe putc
        add al, 7
putc:
        pusha
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        popa
        pusha
        mov dx, 0x3FD               ; line status: wait, but not for ever
        mov cx, 0xFFFF
        mov ah, al
.wait:
        in al, dx
        test al, 0x20
        jnz .send
        loop .wait
.send:
        mov dx, 0x3F8
        mov al, ah
        out dx, al
        popa
        ret

want            db 'MBOOT.BIN', 0
msg_disk        db 'Multi-boot loader: cannot read the CD (BIOS error ', 0
msg_pvd         db 'Multi-boot loader: no primary volume descriptor on this CD', 0
msg_missing     db 'Multi-boot loader: MBOOT.BIN is not in the root directory', 0
msg_size        db 'Multi-boot loader: MBOOT.BIN is empty or larger than 64 KiB', 0
msg_stop        db 13, 10, 'Boot stopped.', 13, 10, 0

align 4
dap:
                db 16, 0
dap_count       dw 0
dap_off         dw 0
dap_seg         dw 0
dap_lba         dd 0, 0

drive           db 0
status          db 0
tries           db 0
file_left       dw 0
dir_lba         dd 0
dir_left        dd 0

        times 2048 - ($ - $$) db 0
