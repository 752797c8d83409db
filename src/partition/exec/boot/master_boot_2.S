# Master boot code, image 2: the same loader, which also asks the BIOS for a TCPA interface
# (INT 1Ah AX=BB00h answers EBX = "TCPA") before it starts the loaded boot sector.
    .code16
    .text
    .globl _start
_start:
    .byte   0x33, 0xC0            # xor ax, ax
    mov     %ax, %ss
    mov     $0x7C00, %sp
    mov     %ax, %es
    mov     %ax, %ds
    mov     $0x7C00, %si
    mov     $0x0600, %di
    mov     $0x200, %cx
    cld
    rep movsb
    ljmp    $0, $relocated
# The probe sits at the start of the loaded system's hand-over; NOPs fill up to its comparison.
.macro TCPA_HOOK
    pushal
    mov     $0xBB00, %ax
    int     $0x1A
    jc      1f
    test    %eax, %eax
    jnz     1f
    .org 0xEC, 0x90
    cmp     $0x41504354, %ebx     # "TCPA": the interface is there
    jne     1f
    movb    $1, 0x0504
1:
    popal
.endm
    .include "master_boot_common.inc"
    .org 0x163
msg_invalid:  .asciz "Invalid partition table"
msg_loading:  .asciz "Error loading operating system"
msg_missing:  .asciz "Missing operating system"
    .org 0x1B5
message_offsets:
    .byte msg_invalid - _start - 0x100, msg_loading - _start - 0x100, msg_missing - _start - 0x100
