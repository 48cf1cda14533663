; MBOOT.BIN, the menu program of multi-boot discs.
;
; Started by the CD-ROM loader at 8000:0000 with the CD drive in DL. Reads
; MBOOT.MBT from the disc's root directory and runs it line by line:
;   :NAME                 a jump target
;   cls                   clear the screen
;   print [TEXT]          a line on the screen
;   getkey [SECONDS KEY]  wait for a key (at most SECONDS, then take KEY)
;   onkey KEY goto NAME   jump when the last key read was KEY
;   goto NAME
;   boot HEX              boot BIOS drive HEX from its first sector
;   reboot
;   cd NAME               change to a folder of the current folder
;   run NAME              boot a disk image file of the current folder:
;                         1.2/1.44/2.88 MB diskettes as drive 0, hard-disk
;                         images (an MBR with a partition table) as 80h,
;                         anything else as a no-emulation image at 07C0:0000.
; Everything printed also goes to the first serial port.
;
; Memory: this program 8000:0000 (stack at the top of that segment), the
; script 7000:0000, a no-emulation image from 07C0:0000 up to the script.
; An emulated disk gets a small INT 13h handler copied to the top of base
; memory (the BIOS memory size is lowered by RES_KB); it serves the image's
; 512-byte sectors from 2,048-byte CD sectors read through the CD drive.

bits 16
cpu 386

LOAD_SEG        equ 0x8000
SCRIPT_SEG      equ 0x7000
MAX_SCRIPT      equ 0xF000
NOEMU_SEG       equ 0x07C0
NOEMU_MAX       equ SCRIPT_SEG * 16 - NOEMU_SEG * 16
SECBUF          equ 0xE000           ; one CD sector, well above the code
LINE_MAX        equ 1400
RES_KB          equ 4
BIOS_SEG        equ 0x0040

section .text
org 0

start:
        cli
        mov ax, cs
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0xFFFE
        sti
        cld
        mov [cd_drive], dl
        mov ax, SCRIPT_SEG
        mov fs, ax
        mov dx, 0                   ; COM1, 9600 baud 8N1
        mov ax, 0x00E3
        int 0x14

        mov eax, 16                 ; primary volume descriptor
        call read_secbuf
        jc fatal_disk
        cmp dword [SECBUF + 1], 'CD00'
        jne fatal_pvd
        cmp byte [SECBUF], 1
        jne fatal_pvd
        cmp word [SECBUF + 5], 0x0131  ; "1" and version 1
        jne fatal_pvd
        mov eax, [SECBUF + 156 + 2]
        mov [root_lba], eax
        mov eax, [SECBUF + 156 + 10]
        mov [root_size], eax
        call cd_root

        mov si, name_script
        call find_entry
        jc fatal_noscript
        test bl, 2
        jnz fatal_noscript
        cmp ecx, MAX_SCRIPT
        ja fatal_bigscript
        mov [script_size], cx
        mov dx, SCRIPT_SEG
        call load_file
        jc fatal_disk
        mov bx, [script_size]
        mov byte [fs:bx], 0         ; the script ends at its size at the latest
        mov word [pc], 0

; ---------------------------------------------------------------- interpreter

next_line:
        push ds
        pop es
        call fetch_line
        jc script_ended
        mov si, line
        call skip_blanks
        mov al, [si]
        test al, al
        jz next_line
        cmp al, ':'
        je next_line
        mov bx, commands
.find:
        mov di, [bx]
        test di, di
        jz .unknown
        call match_word             ; SI line, DI command word
        je .run
        add bx, 4
        jmp .find
.run:
        call word [bx + 2]          ; SI points after the command word
        jmp next_line
.unknown:
        push si
        mov si, msg_unknown
        call print
        pop si
        call println
        jmp next_line

script_ended:
        mov si, msg_ended
        call println
        jmp halt_forever

commands:
        dw w_print, do_print
        dw w_cls, do_cls
        dw w_getkey, do_getkey
        dw w_onkey, do_onkey
        dw w_goto, do_goto
        dw w_boot, do_boot
        dw w_reboot, do_reboot
        dw w_cd, do_cd
        dw w_run, do_run
        dw 0

; "print" alone is an empty line; after one blank the rest of the line is
; printed as it stands, leading blanks included.
do_print:
        cmp byte [si], 0
        je .empty
        inc si
        jmp println
.empty:
        jmp newline

do_cls:
        mov ax, 0x0003
        int 0x10
        ret

; A timeout that is not a number waits for a key as "getkey" alone does;
; one without a key takes "esc" when the time runs out.
do_getkey:
        call next_token
        jc .forever
        call parse_decimal          ; EAX seconds
        jc .forever
        mov ecx, 182                ; 18.2 ticks a second
        mul ecx
        mov ecx, 10
        div ecx
        mov [wait_ticks], eax
        mov word [default_key], w_esc
        call next_token
        jc .timed
        mov [default_key], si
.timed:
        call ticks
        mov [wait_start], eax
.poll:
        mov ah, 0x11
        int 0x16
        jnz .read
        call ticks
        sub eax, [wait_start]
        jns .positive
        add eax, 0x1800B0           ; past midnight
.positive:
        cmp eax, [wait_ticks]
        jae .timeout
        hlt
        jmp .poll
.timeout:
        mov si, [default_key]
        mov di, last_key
        mov cx, 7
.copy:
        lodsb
        stosb
        test al, al
        loopnz .copy
        mov byte [last_key + 7], 0
        ret
.forever:
        mov ah, 0x11
        int 0x16
        jnz .read
        hlt
        jmp .forever
.read:
        mov ah, 0x10
        int 0x16
        jmp key_to_tag

do_onkey:
        call next_token
        jc bad_line
        mov di, last_key
        call same_text
        jne .no
        call next_token             ; "goto"
        jc bad_line
        mov di, w_goto
        call same_text
        jne bad_line
        jmp do_goto
.no:
        ret

do_goto:
        call next_token
        jc bad_line
        ; Search the script for a line ":NAME".
        xor bx, bx
.line:
        cmp byte [fs:bx], ':'
        jne .skip
        push si
        lea di, [bx + 1]
.cmp:
        lodsb
        test al, al
        jz .end_name
        call upcase
        mov ah, al
        mov al, [fs:di]
        call upcase
        cmp al, ah
        jne .differ
        inc di
        jmp .cmp
.end_name:
        mov al, [fs:di]
        cmp al, ' '
        jbe .found
.differ:
        pop si
.skip:
        mov al, [fs:bx]
        test al, al
        jz .missing
        inc bx
        cmp al, 10
        jne .skip
        jmp .line
.found:
        pop si
        mov [pc], bx
        call fetch_line             ; the label's own line
        ret
.missing:
        push si
        mov si, msg_nolabel
        call print
        pop si
        call println
        jmp halt_forever

do_reboot:
        mov si, msg_reboot
        call println
        mov ax, BIOS_SEG
        mov es, ax
        mov word [es:0x72], 0x1234  ; a warm start
        cli
        mov cx, 0xFFFF              ; the keyboard controller resets the machine
.wait:
        in al, 0x64
        test al, 2
        loopnz .wait
        mov al, 0xFE
        out 0x64, al
        jmp 0xFFFF:0x0000

do_boot:
        call next_token
        jc bad_line
        call parse_hex
        jc bad_line
        mov [boot_drive], al
        xor ax, ax
        mov es, ax
        mov word [es:0x7DFE], 0
        mov byte [tries], 3
.again:
        mov ax, 0x0201
        mov bx, 0x7C00
        mov cx, 0x0001
        xor dh, dh
        mov dl, [boot_drive]
        int 0x13
        jnc .read
        xor ax, ax
        mov dl, [boot_drive]
        int 0x13
        dec byte [tries]
        jnz .again
        mov si, msg_bootread
        jmp error_line
.read:
        cmp word [es:0x7DFE], 0xAA55
        je .go
        mov si, msg_nosig
        jmp error_line
.go:
        mov dl, [boot_drive]
        jmp start_boot_sector

do_cd:
        call next_token
        jc bad_line
        call find_entry
        jc .missing
        test bl, 2
        jz .missing
        mov [cur_lba], eax
        mov [cur_size], ecx
        ret
.missing:
        mov si, msg_nodir
        jmp error_line

do_run:
        call next_token
        jc bad_line
        mov [run_name], si
        call find_entry
        jc .missing
        test bl, 2
        jnz .missing
        test ecx, ecx
        jz .missing
        call cd_root                ; a failed run leaves the script at the root again
        mov [img_lba], eax
        mov [img_size], ecx
        mov bx, floppy_kinds
.floppy:
        cmp dword [bx], 0
        je .not_floppy
        cmp ecx, [bx]
        je boot_floppy
        add bx, 8
        jmp .floppy
.not_floppy:
        call read_secbuf            ; the image's first sector
        jc .disk
        call check_mbr
        jnc boot_harddisk
        jmp boot_noemu
.missing:
        call cd_root
        mov si, msg_nofile
        jmp error_line
.disk:
        mov si, msg_readfail
        jmp error_line

; Loads the whole file at 07C0:0000 and starts it as the BIOS would.
boot_noemu:
        mov eax, [img_lba]
        mov ecx, [img_size]
        add ecx, 2047
        and ecx, ~2047
        cmp ecx, NOEMU_MAX
        ja .large
        mov ecx, [img_size]
        mov dx, NOEMU_SEG
        call load_file
        jc .disk
        mov dl, [cd_drive]
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ax, NOEMU_SEG
        mov ds, ax
        mov es, ax
        sti
        jmp NOEMU_SEG:0
.large:
        mov si, msg_toolarge
        mov bx, [run_name]
        jmp error_name
.disk:
        mov si, msg_readfail
        mov bx, [run_name]
        jmp error_name

; BX points at the diskette kind: size, sectors a track, BIOS drive type.
boot_floppy:
        mov al, [bx + 4]
        mov [geo_spt], al
        mov al, [bx + 5]
        mov [geo_type], al
        mov byte [geo_heads], 2
        mov word [geo_cyls], 80
        mov byte [emu_drive], 0
        mov byte [emu_hdd], 0
        jmp install_emulation

boot_harddisk:
        mov byte [emu_drive], 0x80
        mov byte [emu_hdd], 1
        mov byte [geo_type], 0
        ; Cylinders from the size and the geometry the partition table used.
        mov eax, [img_size]
        shr eax, 9
        xor edx, edx
        movzx ecx, byte [geo_heads]
        movzx ebx, byte [geo_spt]
        imul ecx, ebx
        div ecx
        cmp eax, 1024
        jbe .cyls
        mov eax, 1024
.cyls:
        test eax, eax
        jnz .set
        inc eax
.set:
        mov [geo_cyls], ax
        jmp install_emulation

; An MBR: 55AAh at its end and four partition entries with a boot flag of
; 0 or 80h, at least one of them used. Takes the geometry from the entries'
; end addresses. CF when the sector is no MBR.
check_mbr:
        cmp word [SECBUF + 510], 0xAA55
        jne .no
        mov si, SECBUF + 446
        mov cx, 4
        xor dx, dx                  ; DL used entries, DH largest head
        mov byte [geo_spt], 0
.entry:
        mov al, [si]
        test al, 0x7F
        jnz .no
        cmp byte [si + 4], 0
        je .next
        inc dl
        mov al, [si + 5]            ; end head
        cmp al, dh
        jbe .sector
        mov dh, al
.sector:
        mov al, [si + 6]
        and al, 0x3F
        cmp al, [geo_spt]
        jbe .next
        mov [geo_spt], al
.next:
        add si, 16
        loop .entry
        test dl, dl
        jz .no
        inc dh
        jz .default                 ; 255 + 1: no usable head count
        cmp byte [geo_spt], 0
        je .default
        mov [geo_heads], dh
        clc
        ret
.default:
        mov byte [geo_heads], 16
        mov byte [geo_spt], 63
        clc
        ret
.no:
        stc
        ret

; Copies the INT 13h handler below the top of base memory, fills in the
; image, hooks the vector and boots the image's first sector.
install_emulation:
        mov ax, BIOS_SEG
        mov es, ax
        mov ax, [es:0x13]
        sub ax, RES_KB
        mov [es:0x13], ax
        shl ax, 6
        mov [res_seg], ax
        mov es, ax
        mov si, section.res.start
        xor di, di
        mov cx, res_end - res_begin
        rep movsb
        mov eax, [img_lba]
        mov [es:r_img], eax
        mov eax, [img_size]
        shr eax, 9
        mov [es:r_total], eax
        mov al, [geo_spt]
        mov [es:r_spt], al
        mov [es:r_fdpt + 4], al
        mov al, [geo_heads]
        mov [es:r_heads], al
        mov ax, [geo_cyls]
        mov [es:r_cyls], ax
        mov al, [geo_type]
        mov [es:r_ftype], al
        mov al, [emu_drive]
        mov [es:r_drive], al
        mov al, [emu_hdd]
        mov [es:r_hdd], al
        mov al, [cd_drive]
        mov [es:r_cd], al
        mov [es:r_dap_seg], es
        xor ax, ax
        mov gs, ax
        mov eax, [gs:0x13 * 4]
        mov [es:r_old13], eax
        mov ax, BIOS_SEG
        mov gs, ax
        mov al, [gs:0x75]           ; hard disks before ours
        mov [es:r_hdcount], al
        cmp byte [emu_hdd], 0
        je .floppy
        inc byte [gs:0x75]
        jmp .hook
.floppy:
        or byte [gs:0x10], 1        ; the equipment word names a diskette drive
.hook:
        cli
        xor ax, ax
        mov gs, ax
        mov word [gs:0x13 * 4], r_int13
        mov ax, [res_seg]
        mov [gs:0x13 * 4 + 2], ax
        sti

        ; The boot sector through the hooked INT 13h, as the BIOS reads it.
        xor ax, ax
        mov es, ax
        mov ax, 0x0201
        mov bx, 0x7C00
        mov cx, 0x0001
        xor dh, dh
        mov dl, [emu_drive]
        int 0x13
        jc .fail
        mov dl, [emu_drive]
        jmp start_boot_sector
.fail:
        ; Unhooked again, and the memory given back, so a later run starts clean.
        mov es, [res_seg]
        xor ax, ax
        mov gs, ax
        mov eax, [es:r_old13]
        cli
        mov [gs:0x13 * 4], eax
        sti
        mov ax, BIOS_SEG
        mov gs, ax
        add word [gs:0x13], RES_KB
        cmp byte [emu_hdd], 0
        je .report
        dec byte [gs:0x75]
.report:
        mov si, msg_readfail
        mov bx, [run_name]
        jmp error_name

; Starts the sector at 0000:7C00 with the drive in DL.
start_boot_sector:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        sti
        jmp 0x0000:0x7C00

; ---------------------------------------------------------------- errors

bad_line:
        mov si, msg_badline
        mov bx, line
        jmp error_name
; SI a message, BX the name it is about; then back to the script.
error_name:
        call print
        mov si, bx
error_line:
        call println
        mov sp, 0xFFFE
        jmp next_line

fatal_disk:
        mov si, msg_cdread
        jmp fatal
fatal_pvd:
        mov si, msg_pvd
        jmp fatal
fatal_noscript:
        mov si, msg_noscript
        jmp fatal
fatal_bigscript:
        mov si, msg_bigscript
fatal:
        call println
halt_forever:
        sti
        hlt
        jmp halt_forever

; ---------------------------------------------------------------- text

; Copies the script line at PC into `line` (cut at LINE_MAX) and moves PC
; past its end. CF at the end of the script.
fetch_line:
        mov bx, [pc]
        cmp byte [fs:bx], 0
        je .end
        mov di, line
        mov cx, LINE_MAX
.copy:
        mov al, [fs:bx]
        test al, al
        jz .done
        inc bx
        cmp al, 10
        je .done
        cmp al, 13
        je .copy
        jcxz .copy
        stosb
        dec cx
        jmp .copy
.done:
        mov byte [di], 0
        mov [pc], bx
        clc
        ret
.end:
        stc
        ret

skip_blanks:
        cmp byte [si], ' '
        je .skip
        cmp byte [si], 9
        jne .done
.skip:
        inc si
        jmp skip_blanks
.done:
        ret

; The next blank-separated word at SI: SI at its start, zero-terminated
; in place; the word after it is found by calling again. CF when none.
next_token:
        mov si, [token_next]
        call skip_blanks
        cmp byte [si], 0
        je .none
        push si
.scan:
        lodsb
        cmp al, ' '
        je .cut
        cmp al, 9
        je .cut
        test al, al
        jnz .scan
        dec si                      ; stay on the terminator
        jmp .set
.cut:
        mov byte [si - 1], 0
.set:
        mov [token_next], si
        pop si
        clc
        ret
.none:
        stc
        ret

; Whether the line at SI starts with the word at DI followed by a blank or
; its end (either case). ZF when it does; SI then after the word and the
; token reader starts there.
match_word:
        push si
.loop:
        mov al, [di]
        test al, al
        jz .end
        mov ah, [si]
        xchg al, ah
        call upcase
        xchg al, ah
        call upcase
        cmp al, ah
        jne .no
        inc si
        inc di
        jmp .loop
.end:
        mov al, [si]
        cmp al, ' '
        je .yes
        cmp al, 9
        je .yes
        test al, al
        jnz .no
.yes:
        add sp, 2
        mov [token_next], si
        cmp al, al
        ret
.no:
        pop si
        ret

; Compares the zero-terminated texts at SI and DI without regard to case. ZF when equal.
same_text:
        push si
        push di
.loop:
        lodsb
        call upcase
        mov ah, al
        mov al, [di]
        inc di
        call upcase
        cmp al, ah
        jne .done
        test al, al
        jnz .loop
.done:
        pop di
        pop si
        ret

upcase:
        cmp al, 'a'
        jb .done
        cmp al, 'z'
        ja .done
        sub al, 0x20
.done:
        ret

parse_decimal:
        xor eax, eax
        xor edx, edx
.loop:
        mov dl, [si]
        test dl, dl
        jz .done
        sub dl, '0'
        cmp dl, 9
        ja .bad
        inc si
        cmp eax, 0x00FFFFFF         ; more seconds than that wait as long
        jae .loop                   ; (keeps the tick count within 32 bits)
        imul eax, eax, 10
        add eax, edx
        jmp .loop
.done:
        cmp eax, 0x00FFFFFF
        jbe .ok
        mov eax, 0x00FFFFFF
.ok:
        clc
        ret
.bad:
        stc
        ret

; A BIOS drive number in hexadecimal (one or two digits) into AL.
parse_hex:
        xor ah, ah
        mov cx, 3
.loop:
        mov al, [si]
        test al, al
        jz .done
        dec cx
        jz .bad
        call upcase
        sub al, '0'
        cmp al, 9
        jbe .digit
        sub al, 'A' - '0' - 10
        cmp al, 10
        jb .bad
        cmp al, 15
        ja .bad
.digit:
        shl ah, 4
        or ah, al
        inc si
        jmp .loop
.done:
        cmp cx, 3
        je .bad
        mov al, ah
        clc
        ret
.bad:
        stc
        ret

; The key read by INT 16h (AL character, AH scan code) as its script tag in last_key.
key_to_tag:
        mov di, last_key
        test al, al
        jz .extended
        cmp al, 0xE0
        je .extended
        mov bx, char_tags
.char:
        cmp byte [bx], 0
        je .plain
        cmp al, [bx]
        je .tag
        add bx, 6
        jmp .char
.plain:
        cmp al, 'A'
        jb .store
        cmp al, 'Z'
        ja .store
        add al, 0x20
.store:
        stosb
        mov byte [di], 0
        ret
.extended:
        mov bx, scan_tags
.scan:
        cmp byte [bx], 0
        je .none
        cmp ah, [bx]
        je .tag
        add bx, 6
        jmp .scan
.none:
        mov byte [di], 0
        ret
.tag:
        lea si, [bx + 1]
        mov cx, 5
        rep movsb
        mov byte [di], 0
        ret

; ---------------------------------------------------------------- output

println:
        call print
newline:
        mov al, 13
        call putc
        mov al, 10
        jmp putc

print:
        lodsb
        test al, al
        jz .done
        call putc
        jmp print
.done:
        ret

putc:
        pusha
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        popa
        pusha
        mov ah, al
        mov dx, 0x3FD
        mov cx, 0xFFFF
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

; ---------------------------------------------------------------- disc

ticks:
        push es
        mov ax, BIOS_SEG
        mov es, ax
        mov eax, [es:0x6C]
        pop es
        ret

cd_root:
        push eax
        mov eax, [root_lba]
        mov [cur_lba], eax
        mov eax, [root_size]
        mov [cur_size], eax
        pop eax
        ret

; Reads CD sector EAX into SECBUF. CF on failure.
read_secbuf:
        mov [dap_lba], eax
        mov word [dap_count], 1
        mov word [dap_off], SECBUF
        mov [dap_seg], ds
        jmp read_dap

; Loads ECX bytes from sector EAX on at DX:0000, whole sectors. CF on failure.
load_file:
        mov [dap_lba], eax
        mov word [dap_off], 0
        mov [dap_seg], dx
        add ecx, 2047
        shr ecx, 11
        mov [load_left], ecx
.chunk:
        cmp dword [load_left], 0
        je .done
        mov eax, [load_left]
        cmp eax, 16
        jbe .count
        mov eax, 16
.count:
        mov [dap_count], ax
        sub [load_left], eax
        call read_dap
        jc .fail
        movzx eax, word [dap_count]
        add [dap_lba], eax
        shl ax, 7
        add [dap_seg], ax
        jmp .chunk
.done:
        clc
.fail:
        ret

read_dap:
        mov byte [tries], 3
.again:
        mov si, dap
        mov ah, 0x42
        mov dl, [cd_drive]
        int 0x13
        jnc .ok
        xor ax, ax
        mov dl, [cd_drive]
        int 0x13
        dec byte [tries]
        jnz .again
        stc
.ok:
        ret

; Looks up the name at SI in the current folder. CF when it is not there;
; else EAX its extent, ECX its size, BL its file flags.
find_entry:
        mov [find_name], si
        mov eax, [cur_lba]
        mov [find_lba], eax
        mov eax, [cur_size]
        add eax, 2047
        shr eax, 11
        mov [find_left], eax
.sector:
        cmp dword [find_left], 0
        je .missing
        mov eax, [find_lba]
        call read_secbuf
        jc .missing
        inc dword [find_lba]
        dec dword [find_left]
        mov bx, SECBUF
.record:
        cmp bx, SECBUF + 2048 - 34
        jae .sector
        movzx dx, byte [bx]
        test dx, dx
        jz .sector
        call record_is_name
        je .found
        add bx, dx
        jmp .record
.found:
        mov eax, [bx + 2]
        mov ecx, [bx + 10]
        mov bl, [bx + 25]
        mov si, [find_name]
        clc
        ret
.missing:
        mov si, [find_name]
        stc
        ret

; Whether the record at BX names [find_name]: the record's name up to ";"
; (a trailing "." dropped), either case. ZF when it does.
record_is_name:
        push bx
        push dx
        movzx cx, byte [bx + 32]
        lea di, [bx + 33]
        mov bx, di
        add bx, cx                  ; end of the record's name
        mov si, di
.find_end:
        cmp si, bx
        je .trim
        cmp byte [si], ';'
        je .trim
        inc si
        jmp .find_end
.trim:
        mov bx, si
        cmp bx, di
        je .compare
        cmp byte [bx - 1], '.'
        jne .compare
        dec bx
.compare:
        mov si, [find_name]
.loop:
        cmp di, bx
        je .end
        lodsb
        call upcase
        mov ah, al
        mov al, [di]
        inc di
        call upcase
        cmp al, ah
        jne .done
        jmp .loop
.end:
        cmp byte [si], 0
.done:
        pop dx
        pop bx
        ret

; ---------------------------------------------------------------- data

w_print         db 'print', 0
w_cls           db 'cls', 0
w_getkey        db 'getkey', 0
w_onkey         db 'onkey', 0
w_goto          db 'goto', 0
w_boot          db 'boot', 0
w_reboot        db 'reboot', 0
w_cd            db 'cd', 0
w_run           db 'run', 0
w_esc           db 'esc', 0
name_script     db 'MBOOT.MBT', 0

msg_cdread      db 'MBOOT: cannot read the CD', 0
msg_pvd         db 'MBOOT: no primary volume descriptor on this CD', 0
msg_noscript    db 'MBOOT: MBOOT.MBT is not in the root directory', 0
msg_bigscript   db 'MBOOT: MBOOT.MBT is too large', 0
msg_ended       db 'MBOOT: end of the menu script', 0
msg_unknown     db 'MBOOT: unknown command: ', 0
msg_badline     db 'MBOOT: bad line: ', 0
msg_nolabel     db 'MBOOT: no such label: ', 0
msg_nodir       db 'MBOOT: no such folder', 0
msg_nofile      db 'MBOOT: no such file', 0
msg_readfail    db 'MBOOT: cannot read the image ', 0
msg_toolarge    db 'MBOOT: image too large to load: ', 0
msg_bootread    db 'MBOOT: cannot read the boot sector of that drive', 0
msg_nosig       db 'MBOOT: that drive has no boot sector', 0
msg_reboot      db 'Restarting...', 0

; Characters with a tag of their own: the character, then the tag (5 bytes).
char_tags:
        db 27, 'esc', 0, 0
        db 8, 'bs', 0, 0, 0
        db 9, 'tab', 0, 0
        db 13, 'entr', 0
        db ' ', 'spc', 0, 0
        db 0
; Keys without a character: the scan code, then the tag.
scan_tags:
        db 0x47, 'home', 0
        db 0x48, 'up', 0, 0, 0
        db 0x4B, 'left', 0
        db 0x49, 'pgup', 0
        db 0x4D, 'right'
        db 0x4F, 'end', 0, 0
        db 0x50, 'down', 0
        db 0x51, 'pgdn', 0
        db 0x52, '-', 0, 0, 0, 0     ; Insert
        db 0x53, '.', 0, 0, 0, 0     ; Delete
%assign n 1
%rep 9
        db 0x3A + n, 'f', '0' + n, 0, 0, 0
        db 0x53 + n, 's', 'f', '0' + n, 0, 0
        db 0x67 + n, 'a', 'f', '0' + n, 0, 0
%assign n n + 1
%endrep
        db 0x44, 'f10', 0, 0
        db 0x5D, 'sf10', 0
        db 0x71, 'af10', 0
        db 0x85, 'f11', 0, 0
        db 0x86, 'f12', 0, 0
        db 0x87, 'sf11', 0
        db 0x88, 'sf12', 0
        db 0x8B, 'af11', 0
        db 0x8C, 'af12', 0
        db 0

; Diskette images by size: bytes, sectors a track, BIOS drive type.
align 4
floppy_kinds:
        dd 1228800
        db 15, 2, 0, 0
        dd 1474560
        db 18, 4, 0, 0
        dd 2949120
        db 36, 6, 0, 0
        dd 0

align 4
dap:
                db 16, 0
dap_count       dw 0
dap_off         dw 0
dap_seg         dw 0
dap_lba         dd 0, 0

cd_drive        db 0
boot_drive      db 0
tries           db 0
emu_drive       db 0
emu_hdd         db 0
geo_spt         db 0
geo_heads       db 0
geo_type        db 0
geo_cyls        dw 0
res_seg         dw 0
pc              dw 0
script_size     dw 0
token_next      dw 0
default_key     dw 0
run_name        dw 0
find_name       dw 0
align 4
root_lba        dd 0
root_size       dd 0
cur_lba         dd 0
cur_size        dd 0
find_lba        dd 0
find_left       dd 0
load_left       dd 0
img_lba         dd 0
img_size        dd 0
wait_ticks      dd 0
wait_start      dd 0
last_key        times 8 db 0
line            times LINE_MAX + 1 db 0
text_end:
; Fails to assemble when the program and the handler would reach the sector buffer.
        times -((text_end - $$) > SECBUF - 0x2000) db 0

; ---------------------------------------------------------------- resident

; The INT 13h handler of an emulated disk, copied to RES_SEG:0000 and run
; there: its labels count from 0.
section res align=16 follows=.text vstart=0
res_begin:

r_int13:
        cmp dl, [cs:r_drive]
        je r_mine
        cmp byte [cs:r_hdd], 0
        je r_pass
        ; With a hard-disk image as 80h, the real hard disks move up by one.
        cmp dl, 0x80
        jbe r_pass
        cmp dl, [cs:r_cd]
        je r_pass
        push ax
        mov al, dl
        sub al, 0x80
        cmp al, [cs:r_hdcount]
        pop ax
        ja r_pass
        mov [cs:r_fn], ah
        dec dl
        pushf
        call far [cs:r_old13]
        push bp
        mov bp, sp
        jc .carry
        and word [bp + 6], 0xFFFE
        jmp .fix
.carry:
        or word [bp + 6], 1
.fix:
        cmp byte [cs:r_fn], 0x08
        je .out
        inc dl
.out:
        pop bp
        iret

r_pass:
        jmp far [cs:r_old13]

r_mine:
        sti
        cld
        cmp ah, 0x08
        je r_params
        cmp ah, 0x15
        je r_type
        cmp ah, 0x41
        je r_extcheck
        push ds
        push es
        push bx
        push cx
        push dx
        push si
        push di
        push bp
        cmp ah, 0x02
        je r_chs_read
        cmp ah, 0x42
        je r_ext_read
        cmp ah, 0x00
        je r_ok
        cmp ah, 0x01
        je r_ok
        cmp ah, 0x04
        je r_ok_keep
        cmp ah, 0x16
        je r_ok
        cmp ah, 0x03
        je r_protected
        cmp ah, 0x43
        je r_protected
        mov ah, 0x01                ; not supported
        jmp r_finish
r_protected:
        mov ah, 0x03
        jmp r_finish
r_ok:
        xor al, al
r_ok_keep:
        xor ah, ah
r_finish:
        pop bp
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        pop es
        pop ds
; Returns AH as the status, with CF set when it is not 0.
r_return:
        mov [cs:r_status], ah
        push bp
        mov bp, sp
        and word [bp + 6], 0xFFFE
        test ah, ah
        jz .done
        or word [bp + 6], 1
.done:
        pop bp
        iret

r_chs_read:
        test al, al
        jz r_invalid
        movzx bp, al
        mov al, cl
        and al, 0x3F
        jz r_invalid
        cmp al, [cs:r_spt]
        ja r_notfound
        dec al
        movzx esi, al               ; sector index in the track
        movzx eax, cl
        shl ax, 2
        and ax, 0x300
        mov al, ch                  ; cylinder
        movzx ecx, byte [cs:r_heads]
        cmp dh, cl
        jae r_notfound
        imul eax, ecx
        movzx ecx, dh
        add eax, ecx
        movzx ecx, byte [cs:r_spt]
        imul eax, ecx
        add eax, esi
        mov cx, bp
        mov di, bx
        call r_transfer
        jmp r_finish

r_ext_read:
        cmp byte [cs:r_hdd], 0
        je r_invalid
        cmp dword [si + 12], 0
        jne r_notfound
        mov cx, [si + 2]
        les di, [si + 4]
        mov eax, [si + 8]
        mov word [si + 2], 0
        test cx, cx
        jz r_ok
        push ds
        push si
        call r_transfer
        pop si
        pop ds
        movzx dx, al
        mov [si + 2], dx
        jmp r_finish

r_invalid:
        mov ah, 0x01
        jmp r_finish
r_notfound:
        mov ah, 0x04
        xor al, al
        jmp r_finish

; Copies CX sectors from sector EAX of the image to ES:DI. AH status, AL sectors copied.
r_transfer:
        mov [cs:r_lba], eax
        mov [cs:r_left], cx
        mov word [cs:r_done], 0
        movzx ecx, cx
        add ecx, eax
        jc .notfound
        cmp ecx, [cs:r_total]
        ja .notfound
        mov ax, di                  ; ES:DI with the offset below 16
        shr ax, 4
        mov dx, es
        add dx, ax
        mov es, dx
        and di, 0x0F
        push cs
        pop ds
.loop:
        cmp word [r_left], 0
        je .done
        mov eax, [r_lba]
        shr eax, 2
        add eax, [r_img]
        cmp eax, [r_cached]
        je .have
        call r_cdread
        jc .error
.have:
        mov si, [r_lba]
        and si, 3
        shl si, 9
        add si, r_bounce
        push di
        mov cx, 256
        rep movsw
        pop di
        mov ax, es
        add ax, 0x20
        mov es, ax
        inc dword [r_lba]
        dec word [r_left]
        inc word [r_done]
        jmp .loop
.done:
        xor ah, ah
        mov al, [r_done]
        ret
.notfound:
        mov ax, 0x0400
        ret
.error:
        mov ah, 0x20
        mov al, [r_done]
        ret

; Reads CD sector EAX into the bounce buffer (DS = CS). CF on failure.
r_cdread:
        mov [r_dap_lba], eax
        mov dword [r_cached], 0xFFFFFFFF
        mov byte [r_tries], 3
.again:
        pushad
        mov word [r_dap_count], 1
        mov si, r_dap
        mov ah, 0x42
        mov dl, [r_cd]
        pushf
        call far [cs:r_old13]
        popad
        jnc .ok
        dec byte [r_tries]
        jnz .again
        stc
        ret
.ok:
        mov eax, [r_dap_lba]
        mov [r_cached], eax
        clc
        ret

r_params:
        cmp byte [cs:r_hdd], 0
        jne .hdd
        xor bh, bh
        mov bl, [cs:r_ftype]
        push ax
        push cs
        pop es
        mov di, r_fdpt
        push ds
        mov ax, 0x40
        mov ds, ax
        mov al, [0x10]              ; equipment word: diskette drives
        pop ds
        mov dl, 1
        test al, 1
        jz .geometry
        shr al, 6
        inc al
        mov dl, al
.geometry:
        pop ax
        jmp .chs
.hdd:
        push ds
        push ax
        mov ax, 0x40
        mov ds, ax
        mov dl, [0x75]
        pop ax
        pop ds
.chs:
        mov cx, [cs:r_cyls]
        dec cx
        xchg ch, cl
        shl cl, 6
        or cl, [cs:r_spt]
        mov dh, [cs:r_heads]
        dec dh
        xor ax, ax
        jmp r_return

r_type:
        cmp byte [cs:r_hdd], 0
        jne .hdd
        mov ah, 0x01                ; a diskette drive without change line
        push bp
        mov bp, sp
        and word [bp + 6], 0xFFFE
        pop bp
        iret
.hdd:
        mov cx, [cs:r_total + 2]
        mov dx, [cs:r_total]
        mov ah, 0x03
        push bp
        mov bp, sp
        and word [bp + 6], 0xFFFE
        pop bp
        iret

r_extcheck:
        cmp byte [cs:r_hdd], 0
        je .no
        cmp bx, 0x55AA
        jne .no
        mov bx, 0xAA55
        mov cx, 1                   ; extended disk access
        mov ah, 0x01
        push bp
        mov bp, sp
        and word [bp + 6], 0xFFFE
        pop bp
        iret
.no:
        mov ah, 0x01
        jmp r_return

align 4
r_old13         dd 0
r_img           dd 0
r_total         dd 0
r_lba           dd 0
r_cached        dd 0xFFFFFFFF
r_cyls          dw 0
r_left          dw 0
r_done          dw 0
r_spt           db 0
r_heads         db 0
r_ftype         db 0
r_drive         db 0
r_hdd           db 0
r_cd            db 0
r_hdcount       db 0
r_fn            db 0
r_status        db 0
r_tries         db 0
; Diskette parameters for AH=08h; the sectors a track are filled in.
r_fdpt          db 0xAF, 0x02, 0x25, 0x02, 18, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08, 0
align 4
r_dap:
                db 16, 0
r_dap_count     dw 1
r_dap_off       dw r_bounce
r_dap_seg       dw 0
r_dap_lba       dd 0, 0
align 16
r_bounce        times 2048 db 0
res_end:

; The handler must fit the memory taken for it.
        times -((res_end - res_begin) > RES_KB * 1024) db 0

