# Master boot code, image 1.
    .code16
    .text
    .globl _start
_start:
    .byte   0x33, 0xC0            # xor ax, ax
    mov     %ax, %ss
    mov     $0x7C00, %sp
    sti
    push    %ax
    pop     %es
    push    %ax
    pop     %ds
    cld
    mov     $0x7C00, %si
    mov     $0x0600, %di
    mov     $0x100, %cx
    rep movsw
    ljmp    $0, $relocated
.macro TCPA_HOOK
.endm
    .include "master_boot_common.inc"
    .org 0x12C
msg_invalid:  .asciz "Invalid partition table"
msg_loading:  .asciz "Error loading operating system"
msg_missing:  .asciz "Missing operating system"
    .org 0x1B5
message_offsets:
    .byte msg_invalid - _start - 0x100, msg_loading - _start - 0x100, msg_missing - _start - 0x100
