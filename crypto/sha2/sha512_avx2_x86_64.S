// SHA-512 compression for x86-64 processors with AVX2 and BMI2 (System V
// calling convention):
//
//   void quill_sha512_blocks_avx2(uint64_t state[8], const uint8_t* p, size_t n);
//
// Blocks go in pairs. The message schedule of a pair is computed in 256-bit
// registers, two words of each block at once (the low 128-bit half holds
// block one, the high half block two), with the round constants added; the
// words are stored to the stack, where the rounds on the general registers
// read them. While the 160 rounds of one pair run, the schedule of the next
// pair is computed, a piece of it every four rounds: the integer units do
// the rounds and the vector units the schedule at the same time. Where no
// pair went before (up to three blocks in all, or a lone last block), only
// the first 16 words are loaded ahead, and the rounds of the first block
// compute the rest, four pieces every eight rounds, each two turns before
// it is read.
//
// A round costs 22 integer operations and 2 register moves (which the
// renamer removes): BMI2's RORX gives the rotations of the two big sigmas
// without copies, Ch(e,f,g) is ((f ^ g) & e) ^ g, and Maj(a,b,c) is
// ((a ^ b) & (b ^ c)) ^ b, where b ^ c is the previous round's a ^ b. The
// eight state registers are not moved between rounds: each round names
// them one place further on, and after eight rounds the names are back
// where they started, so a loop turn is eight rounds (sixteen where no
// schedule is computed).

#if defined(__x86_64__) && defined(__ELF__)

// State, first naming; the rounds rotate these.
#define SA %rax
#define SB %rbx
#define SC %rcx
#define SD %rdx
#define SE %r8
#define SF %r9
#define SG %r10
#define SH %r11
// Scratch, and the two registers that take turns holding b ^ c.
#define T0 %r12
#define MA %r13
#define MB %r14
// Where this block's W+K words are read (one block's lane of the current
// buffer), where the next schedule is written, the round constants, and
// the input of the next pair.
#define RD %r15
#define WR %rbp
#define KP %rdi
#define IN %rsi

// Vector registers: byte-swap and rotate-by-8 masks, and the two most
// recent schedule pieces (each piece needs the one before it).
#define BSWAP %ymm15
#define ROT8 %ymm14
#define XP %ymm12
#define XQ %ymm13

// Stack frame, from the 64-byte aligned stack pointer.
#define SAVED_RSP 0
#define STATE 8
#define NLEFT 16
#define INP 24
#define CUR 32
#define KEND1 40
#define KEND2 48
#define KEND3 56
#define NFIRST 64
#define LANE 72
// Nonzero while CUR holds only the loaded words (slots 0 to 7).
#define PARTIAL 80
#define BUF0 128
// A buffer: 40 slots of 64 bytes, each the words (32 bytes) and the words
// with their constants added (32 bytes).
#define BUFSIZE 2560
#define BUF1 (BUF0 + BUFSIZE)
#define FRAME (BUF1 + BUFSIZE + 64)

// One round. h += W+K first: it waits for nothing. The order of the rest
// was found by timing: the rotations of a start before T1 is complete, and
// Sigma0 goes into h before Maj (some 3% over T1 first, then Sigma0 + Maj).
.macro ROUND a, b, c, d, e, f, g, h, x, y, off
    add     \off(RD), \h
    mov     \f, \y
    rorx    $14, \e, T0
    xor     \g, \y
    and     \e, \y
    xor     \g, \y
    add     \y, \h
    rorx    $18, \e, \y
    xor     \y, T0
    rorx    $41, \e, \y
    xor     \y, T0
    rorx    $28, \a, \y
    add     T0, \h
    rorx    $34, \a, T0
    add     \h, \d
    xor     \y, T0
    rorx    $39, \a, \y
    xor     \y, T0
    mov     \a, \y
    xor     \b, \y
    and     \y, \x
    add     T0, \h
    xor     \b, \x
    add     \x, \h
.endm

// Part `part` (1 to 4) of loading schedule piece j (0 or 1) of a loop turn:
// words 2j, 2j+1 of the turn's 16 input bytes of each block, byte-swapped.
// The second block is at \ob(\rb) from the first's position.
.macro LOADPIECE part, j, q, t0, t1, rb, ob
.if \part == 1
    vmovdqu     (16*\j)(IN), %xmm\t0
    vinserti128 $1, (\ob+16*\j)(\rb), %ymm\t0, %ymm\t0
.elseif \part == 2
    vpshufb     BSWAP, %ymm\t0, \q
    vmovdqa     \q, (64*\j)(WR)
.elseif \part == 3
    vpaddq      (32*\j)(KP), \q, %ymm\t1
    vmovdqa     %ymm\t1, (64*\j+32)(WR)
.endif
.endm

// Part `part` of extending the schedule by piece j of a loop turn:
// W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16] for the two
// words of the piece in both blocks. p holds the piece before (W[t-2],
// W[t-1]); the others are read back from the buffer: slot s-8 holds
// W[t-16], W[t-15], so W[t-15], W[t-14] straddle slots s-8 and s-7.
.macro EXTPIECE part, j, p, q, t0, t1, t2, t3
.if \part == 1
    vmovdqa     (64*\j-448)(WR), %ymm\t0
    vpalignr    $8, (64*\j-512)(WR), %ymm\t0, %ymm\t0
    vmovdqa     (64*\j-192)(WR), %ymm\t1
    vpalignr    $8, (64*\j-256)(WR), %ymm\t1, %ymm\t1
    vpsrlq      $1, %ymm\t0, %ymm\t2
    vpsllq      $63, %ymm\t0, %ymm\t3
.elseif \part == 2
    vpxor       %ymm\t3, %ymm\t2, %ymm\t2
    vpshufb     ROT8, %ymm\t0, %ymm\t3
    vpxor       %ymm\t3, %ymm\t2, %ymm\t2
    vpsrlq      $7, %ymm\t0, %ymm\t3
    vpxor       %ymm\t3, %ymm\t2, %ymm\t2
    vpaddq      (64*\j-512)(WR), %ymm\t1, %ymm\t1
.elseif \part == 3
    vpaddq      %ymm\t2, %ymm\t1, %ymm\t1
    vpsrlq      $19, \p, %ymm\t2
    vpsllq      $45, \p, %ymm\t3
    vpxor       %ymm\t3, %ymm\t2, %ymm\t2
    vpsrlq      $61, \p, %ymm\t3
    vpxor       %ymm\t3, %ymm\t2, %ymm\t2
.else
    vpsllq      $3, \p, %ymm\t3
    vpxor       %ymm\t3, %ymm\t2, %ymm\t2
    vpsrlq      $6, \p, %ymm\t3
    vpxor       %ymm\t3, %ymm\t2, %ymm\t2
    vpaddq      %ymm\t2, %ymm\t1, \q
    vmovdqa     \q, (64*\j)(WR)
    vpaddq      (32*\j)(KP), \q, %ymm\t3
    vmovdqa     %ymm\t3, (64*\j+32)(WR)
.endif
.endm

// kind 0: no schedule work; 1: load pieces (second block 128 bytes on);
// 2: extend pieces; 3: load pieces with the second block at T0; 4: extend
// pieces j = 0 to 3.
.macro PIECE kind, part, j
.if \kind == 1
  .if \j == 0
    LOADPIECE \part, 0, XQ, 0, 1, IN, 128
  .else
    LOADPIECE \part, 1, XP, 4, 5, IN, 128
  .endif
.elseif \kind == 3
  .if \j == 0
    LOADPIECE \part, 0, XQ, 0, 1, T0, 0
  .else
    LOADPIECE \part, 1, XP, 4, 5, T0, 0
  .endif
.elseif \kind == 2 || \kind == 4
  .if (\j % 2) == 0
    EXTPIECE \part, \j, XP, XQ, 0, 1, 2, 3
  .else
    EXTPIECE \part, \j, XQ, XP, 4, 5, 6, 7
  .endif
.endif
.endm

// Eight rounds reading W+K at \base(RD) on, with two schedule pieces.
.macro EIGHT kind, base
.if \kind == 4
    ROUND SA, SB, SC, SD, SE, SF, SG, SH, MA, MB, \base+0
    PIECE 4, 1, 0
    PIECE 4, 2, 0
    ROUND SH, SA, SB, SC, SD, SE, SF, SG, MB, MA, \base+8
    PIECE 4, 3, 0
    PIECE 4, 4, 0
    ROUND SG, SH, SA, SB, SC, SD, SE, SF, MA, MB, \base+64
    PIECE 4, 1, 1
    PIECE 4, 2, 1
    ROUND SF, SG, SH, SA, SB, SC, SD, SE, MB, MA, \base+72
    PIECE 4, 3, 1
    PIECE 4, 4, 1
    ROUND SE, SF, SG, SH, SA, SB, SC, SD, MA, MB, \base+128
    PIECE 4, 1, 2
    PIECE 4, 2, 2
    ROUND SD, SE, SF, SG, SH, SA, SB, SC, MB, MA, \base+136
    PIECE 4, 3, 2
    PIECE 4, 4, 2
    ROUND SC, SD, SE, SF, SG, SH, SA, SB, MA, MB, \base+192
    PIECE 4, 1, 3
    PIECE 4, 2, 3
    ROUND SB, SC, SD, SE, SF, SG, SH, SA, MB, MA, \base+200
    PIECE 4, 3, 3
    PIECE 4, 4, 3
.exitm
.endif
    ROUND SA, SB, SC, SD, SE, SF, SG, SH, MA, MB, \base+0
    PIECE \kind, 1, 0
    ROUND SH, SA, SB, SC, SD, SE, SF, SG, MB, MA, \base+8
    PIECE \kind, 2, 0
    ROUND SG, SH, SA, SB, SC, SD, SE, SF, MA, MB, \base+64
    PIECE \kind, 3, 0
    ROUND SF, SG, SH, SA, SB, SC, SD, SE, MB, MA, \base+72
    PIECE \kind, 4, 0
    ROUND SE, SF, SG, SH, SA, SB, SC, SD, MA, MB, \base+128
    PIECE \kind, 1, 1
    ROUND SD, SE, SF, SG, SH, SA, SB, SC, MB, MA, \base+136
    PIECE \kind, 2, 1
    ROUND SC, SD, SE, SF, SG, SH, SA, SB, MA, MB, \base+192
    PIECE \kind, 3, 1
    ROUND SB, SC, SD, SE, SF, SG, SH, SA, MB, MA, \base+200
    PIECE \kind, 4, 1
.endm

// Before a block's rounds: b ^ c for the first Maj.
.macro MAJ_START
    mov     SB, MA
    xor     SC, MA
.endm

// After a block's rounds: add the working variables into the state.
.macro ADD_STATE
    mov     STATE(%rsp), T0
    add     0(T0), SA
    add     8(T0), SB
    add     16(T0), SC
    add     24(T0), SD
    add     32(T0), SE
    add     40(T0), SF
    add     48(T0), SG
    add     56(T0), SH
    mov     SA, 0(T0)
    mov     SB, 8(T0)
    mov     SC, 16(T0)
    mov     SD, 24(T0)
    mov     SE, 32(T0)
    mov     SF, 40(T0)
    mov     SG, 48(T0)
    mov     SH, 56(T0)
.endm

// The first 16 words of a pair (slots 0 to 7) into the buffer at WR: the
// first block at IN, the second at T0 (the same block for a lone one).
// Leaves WR at slot 8 and KP at its constants; uses MA.
.macro FILL_LOAD
    lea     .Lsha512_k2(%rip), KP
    lea     256(KP), MA
1:
    PIECE 3, 1, 0
    PIECE 3, 2, 0
    PIECE 3, 3, 0
    PIECE 3, 1, 1
    PIECE 3, 2, 1
    PIECE 3, 3, 1
    add     $128, WR
    add     $64, KP
    add     $32, IN
    add     $32, T0
    cmp     MA, KP
    jne     1b
.endm

// The whole schedule of one pair, without rounds.
.macro FILL
    FILL_LOAD
    lea     1024(KP), MA
2:
    PIECE 2, 1, 0
    PIECE 2, 2, 0
    PIECE 2, 3, 0
    PIECE 2, 4, 0
    PIECE 2, 1, 1
    PIECE 2, 2, 1
    PIECE 2, 3, 1
    PIECE 2, 4, 1
    add     $128, WR
    add     $64, KP
    cmp     MA, KP
    jne     2b
.endm

    .text
    .globl  quill_sha512_blocks_avx2
    .hidden quill_sha512_blocks_avx2
    .type   quill_sha512_blocks_avx2, @function
    .p2align 6
quill_sha512_blocks_avx2:
    .cfi_startproc
    endbr64
    test    %rdx, %rdx
    jz      .Lnothing
    push    %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbp, -16
    push    %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbx, -24
    push    %r12
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r12, -32
    push    %r13
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r13, -40
    push    %r14
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r14, -48
    push    %r15
    .cfi_adjust_cfa_offset 8
    .cfi_offset %r15, -56
    mov     %rsp, %rax
    sub     $FRAME, %rsp
    and     $-64, %rsp
    mov     %rax, SAVED_RSP(%rsp)
    // The frame is realigned: the caller's frame is found through the
    // saved stack pointer (CFA = [rsp + SAVED_RSP] + 56).
    .cfi_escape 0x0f, 0x05, 0x77, SAVED_RSP, 0x06, 0x23, 0x38

    mov     %rdi, STATE(%rsp)
    mov     %rdx, NLEFT(%rsp)
    mov     %rdx, NFIRST(%rsp)
    mov     %rsi, INP(%rsp)
    vmovdqa .Lsha512_bswap(%rip), BSWAP
    vmovdqa .Lsha512_rot8(%rip), ROT8
    lea     .Lsha512_k2(%rip), KP
    lea     256(KP), %rax
    mov     %rax, KEND1(%rsp)
    lea     640(KP), %rax
    mov     %rax, KEND2(%rsp)
    lea     1280(KP), %rax
    mov     %rax, KEND3(%rsp)

    // The first pair's schedule (a lone block's, in both halves). Where
    // no pair follows it, only its first words: the rest is computed during
    // the rounds of its first block.
    lea     128(%rsi), T0
    cmp     $2, %rdx
    jae     1f
    mov     %rsi, T0
1:
    mov     %rsi, IN
    lea     BUF0(%rsp), WR
    mov     WR, CUR(%rsp)
    movq    $0, PARTIAL(%rsp)
    cmp     $4, %rdx
    jb      .Lfirst_partial
    FILL
    jmp     .Lfirst_filled
.Lfirst_partial:
    FILL_LOAD
    movq    $1, PARTIAL(%rsp)
.Lfirst_filled:

    mov     STATE(%rsp), T0
    mov     0(T0), SA
    mov     8(T0), SB
    mov     16(T0), SC
    mov     24(T0), SD
    mov     32(T0), SE
    mov     40(T0), SF
    mov     48(T0), SG
    mov     56(T0), SH

.Lpair:
    cmpq    $4, NLEFT(%rsp)
    jb      .Ltail
    // This pair's schedule is in CUR; the next pair's goes to the other
    // buffer, which is CUR for the next turn.
    mov     CUR(%rsp), RD
    lea     BUF0(%rsp), WR
    lea     BUF1(%rsp), IN
    cmp     RD, WR
    cmove   IN, WR
    mov     WR, CUR(%rsp)
    add     $32, RD
    lea     .Lsha512_k2(%rip), KP
    mov     INP(%rsp), IN
    add     $256, IN
    mov     IN, INP(%rsp)
    MAJ_START
    .p2align 6
.Lload_turn:
    EIGHT 1, 0
    add     $256, RD
    add     $128, WR
    add     $64, KP
    add     $32, IN
    cmp     KEND1(%rsp), KP
    jne     .Lload_turn
    .p2align 6
.Lfirst_turn:
    EIGHT 2, 0
    add     $256, RD
    add     $128, WR
    add     $64, KP
    cmp     KEND2(%rsp), KP
    jne     .Lfirst_turn
    ADD_STATE
    // The second block's words: the other half of the same slots.
    sub     $(BUFSIZE-16), RD
    MAJ_START
    .p2align 6
.Lsecond_turn:
    EIGHT 2, 0
    add     $256, RD
    add     $128, WR
    add     $64, KP
    cmp     KEND3(%rsp), KP
    jne     .Lsecond_turn
    ADD_STATE
    subq    $2, NLEFT(%rsp)
    jmp     .Lpair

    // One to three blocks left, the first one or two with their schedule
    // in CUR; rounds alone.
.Ltail:
    mov     CUR(%rsp), RD
    add     $32, RD
.Ltail_block:
    mov     RD, LANE(%rsp)
    MAJ_START
    lea     BUFSIZE(RD), WR
    cmpq    $0, PARTIAL(%rsp)
    je      .Lbare_turn
    // Rounds 0 to 63 compute slots 8 to 39, four a turn, each two turns
    // before its rounds read it; rounds 64 to 79 are one bare turn.
    movq    $0, PARTIAL(%rsp)
    mov     CUR(%rsp), WR
    add     $512, WR
    lea     (.Lsha512_k2+256)(%rip), KP
    lea     2048(RD), IN
    .p2align 6
.Lself_turn:
    EIGHT 4, 0
    add     $256, RD
    add     $256, WR
    add     $128, KP
    cmp     IN, RD
    jne     .Lself_turn
    lea     512(RD), WR
    .p2align 6
.Lbare_turn:
    EIGHT 0, 0
    EIGHT 0, 256
    add     $512, RD
    cmp     WR, RD
    jne     .Lbare_turn
    ADD_STATE
    subq    $1, NLEFT(%rsp)
    jz      .Ldone
    mov     LANE(%rsp), RD
    mov     CUR(%rsp), WR
    add     $32, WR
    cmp     WR, RD
    jne     .Llone
    // The pair's second block.
    add     $16, RD
    jmp     .Ltail_block
.Llone:
    // Three were left: a lone block after the pair.
    mov     INP(%rsp), IN
    add     $256, IN
    mov     IN, T0
    lea     BUF0(%rsp), WR
    mov     WR, CUR(%rsp)
    FILL_LOAD
    movq    $1, PARTIAL(%rsp)
    mov     CUR(%rsp), RD
    add     $32, RD
    jmp     .Ltail_block

.Ldone:
    // The schedule words are message-derived: clear what was written.
    vpxor   %xmm0, %xmm0, %xmm0
    lea     BUF0(%rsp), WR
    lea     BUF1(%rsp), RD
    cmpq    $4, NFIRST(%rsp)
    jb      1f
    add     $BUFSIZE, RD
1:
    vmovdqa %ymm0, 0(WR)
    vmovdqa %ymm0, 32(WR)
    vmovdqa %ymm0, 64(WR)
    vmovdqa %ymm0, 96(WR)
    add     $128, WR
    cmp     RD, WR
    jne     1b
    vzeroall
    mov     SAVED_RSP(%rsp), %rsp
    .cfi_def_cfa %rsp, 56
    pop     %r15
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r15
    pop     %r14
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r14
    pop     %r13
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r13
    pop     %r12
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r12
    pop     %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    pop     %rbp
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbp
.Lnothing:
    ret
    .cfi_endproc
    .size   quill_sha512_blocks_avx2, .-quill_sha512_blocks_avx2

    .section .rodata
    .p2align 6
.Lsha512_bswap:
    .byte 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8
    .byte 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8
.Lsha512_rot8:
    .byte 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8
    .byte 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8
    // The 80 round constants, two at a time, each pair twice (once for
    // each block of a schedule piece).
    .p2align 6
.Lsha512_k2:
    .quad 0x428a2f98d728ae22, 0x7137449123ef65cd, 0x428a2f98d728ae22, 0x7137449123ef65cd
    .quad 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc
    .quad 0x3956c25bf348b538, 0x59f111f1b605d019, 0x3956c25bf348b538, 0x59f111f1b605d019
    .quad 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118
    .quad 0xd807aa98a3030242, 0x12835b0145706fbe, 0xd807aa98a3030242, 0x12835b0145706fbe
    .quad 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2
    .quad 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1
    .quad 0x9bdc06a725c71235, 0xc19bf174cf692694, 0x9bdc06a725c71235, 0xc19bf174cf692694
    .quad 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3
    .quad 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65
    .quad 0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x2de92c6f592b0275, 0x4a7484aa6ea6e483
    .quad 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5
    .quad 0x983e5152ee66dfab, 0xa831c66d2db43210, 0x983e5152ee66dfab, 0xa831c66d2db43210
    .quad 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xb00327c898fb213f, 0xbf597fc7beef0ee4
    .quad 0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0xc6e00bf33da88fc2, 0xd5a79147930aa725
    .quad 0x06ca6351e003826f, 0x142929670a0e6e70, 0x06ca6351e003826f, 0x142929670a0e6e70
    .quad 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x27b70a8546d22ffc, 0x2e1b21385c26c926
    .quad 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df
    .quad 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x650a73548baf63de, 0x766a0abb3c77b2a8
    .quad 0x81c2c92e47edaee6, 0x92722c851482353b, 0x81c2c92e47edaee6, 0x92722c851482353b
    .quad 0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xa2bfe8a14cf10364, 0xa81a664bbc423001
    .quad 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xc24b8b70d0f89791, 0xc76c51a30654be30
    .quad 0xd192e819d6ef5218, 0xd69906245565a910, 0xd192e819d6ef5218, 0xd69906245565a910
    .quad 0xf40e35855771202a, 0x106aa07032bbd1b8, 0xf40e35855771202a, 0x106aa07032bbd1b8
    .quad 0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53
    .quad 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8
    .quad 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb
    .quad 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3
    .quad 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x748f82ee5defb2fc, 0x78a5636f43172f60
    .quad 0x84c87814a1f0ab72, 0x8cc702081a6439ec, 0x84c87814a1f0ab72, 0x8cc702081a6439ec
    .quad 0x90befffa23631e28, 0xa4506cebde82bde9, 0x90befffa23631e28, 0xa4506cebde82bde9
    .quad 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xbef9a3f7b2c67915, 0xc67178f2e372532b
    .quad 0xca273eceea26619c, 0xd186b8c721c0c207, 0xca273eceea26619c, 0xd186b8c721c0c207
    .quad 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178
    .quad 0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x06f067aa72176fba, 0x0a637dc5a2c898a6
    .quad 0x113f9804bef90dae, 0x1b710b35131c471b, 0x113f9804bef90dae, 0x1b710b35131c471b
    .quad 0x28db77f523047d84, 0x32caab7b40c72493, 0x28db77f523047d84, 0x32caab7b40c72493
    .quad 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c
    .quad 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a
    .quad 0x5fcb6fab3ad6faec, 0x6c44198c4a475817, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817

    // Indirect branch tracking and shadow stacks: the code above is fit
    // for both (it has its landing pad and plain calls and returns).
    .section .note.gnu.property, "a"
    .p2align 3
    .long   4
    .long   16
    .long   5
    .asciz  "GNU"
    .long   0xc0000002
    .long   4
    .long   3
    .p2align 3

#endif

    .section .note.GNU-stack, "", @progbits
