#!/usr/bin/env python3
"""Writes an assembly file of random MIPS I guest functions for the differential fuzzer.

Usage: gen_blocks.py SEED COUNT OUT.S
       gen_blocks.py --c SEED COUNT OUT.c [TEST_H]

Function fz_NNNN is straight-line code with forward branches: register and immediate ALU forms,
shifts, multiply and divide with HI/LO reads, loads and stores of every width into the data
window that gp points at (RAM) and the scratchpad that t9 points at, loads of the BIOS ROM
through t8, loads whose value the next instruction uses, and branches with their delay slots. It
saves ra in fp first and returns through it, so the link forms may clobber ra. Registers t8, t9,
k0, k1, gp, sp and fp are never written by the random body. Function fl_NNNN (one for every
ten of them) runs such a body, without branches, as a counted loop, some of them with an access
through a pointer that moves by a constant every pass. Function fj_NNNN (as many) runs a counted
loop whose head jumps through a table in the data to one of its case blocks. The same seed and
count always give the same file.

With --c it writes instead a guest corpus program in portable C (common/test.h): COUNT random
functions of the same mix (register and immediate ALU forms, shifts, multiplies with their high
words, signed and unsigned divides and remainders, loads and stores of every width into a data
window, forward branches, counted loops with a moving index and pointer chasing through the
window), and a test_run that calls them round after round and leaves checksums of their answers
and of the window, so that the same file built natively gives the words a guest run must leave.
"""

import random
import sys

NAMES = ["zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6",
         "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp",
         "fp", "ra"]
POOL = list(range(1, 24))  # at .. s7
WINDOW = 0x800             # bytes of the data window at gp; must match the test
SCRATCH = 0x400            # the scratchpad at t9
ROM_BASE = 24              # t8: the BIOS ROM, loads only
SCRATCH_BASE = 25


def r(n):
    return "$" + NAMES[n]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.last_load = None  # register loaded by the previous instruction
        self.atomic = False    # the last item must not be entered in the middle

    def dest(self):
        # r0 as a destination now and then: the write must vanish on both sides
        return 0 if self.rng.random() < 0.04 else self.rng.choice(POOL)

    def src(self):
        x = self.rng.random()
        if x < 0.06:
            return 0
        if x < 0.10:
            return 31
        # a register the previous instruction loaded: the load-use hazard
        if self.last_load and x < 0.40:
            return self.last_load
        return self.rng.choice(POOL)

    def imm16(self):
        return self.rng.choice([0, 1, 0x7FFF, 0x8000, 0xFFFF, self.rng.randrange(0x10000),
                                self.rng.randrange(16)])

    def alu(self):
        g = self.rng
        k = g.randrange(6)
        if k == 0:
            op = g.choice(["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "add", "sub"])
            return f"{op} {r(self.dest())}, {r(self.src())}, {r(self.src())}"
        if k == 1:
            op = g.choice(["sllv", "srlv", "srav"])
            return f"{op} {r(self.dest())}, {r(self.src())}, {r(self.src())}"
        if k == 2:
            op = g.choice(["sll", "srl", "sra"])
            return f"{op} {r(self.dest())}, {r(self.src())}, {g.choice([0, 1, 16, 31, g.randrange(32)])}"
        if k == 3:
            op = g.choice(["addiu", "addi", "slti", "sltiu"])
            v = self.imm16()
            return f"{op} {r(self.dest())}, {r(self.src())}, {v - 0x10000 if v >= 0x8000 else v}"
        if k == 4:
            op = g.choice(["andi", "ori", "xori"])
            return f"{op} {r(self.dest())}, {r(self.src())}, {self.imm16()}"
        return f"lui {r(self.dest())}, {self.imm16()}"

    def muldiv(self):
        g = self.rng
        op = g.choice(["mult", "multu", "div", "divu"])
        a, b = self.src(), self.src()
        out = []
        x = g.random()
        if op in ("div", "divu") and x < 0.25:
            b = 0  # divide by zero
        elif op == "div" and x < 0.5:
            # the one quotient that overflows
            a = g.choice(POOL)
            b = g.choice([p for p in POOL if p != a])
            out += [f"lui {r(a)}, 0x8000", f"addiu {r(b)}, $zero, -1"]
        out.append(f"{op} $zero, {r(a)}, {r(b)}" if op.startswith("div") else f"{op} {r(a)}, {r(b)}")
        # HI/LO read at once (the stall) or a little later
        if g.random() < 0.5:
            out.append(self.alu())
        out.append(f"{g.choice(['mfhi', 'mflo'])} {r(self.dest())}")
        if g.random() < 0.5:
            out.append(f"{g.choice(['mfhi', 'mflo'])} {r(self.dest())}")
        return out

    def mem(self):
        """One access (or an address computation and the access) into the data window."""
        g = self.rng
        op = g.choice(["lw", "lh", "lhu", "lb", "lbu", "sw", "sh", "sb", "lwl", "lwr", "swl", "swr", "pair"])
        align = {"lw": 4, "sw": 4, "lh": 2, "lhu": 2, "sh": 2}.get(op, 1)
        out = []
        base, size = 28, WINDOW
        where = g.random()
        if where < 0.15:
            base, size = SCRATCH_BASE, SCRATCH
        elif where < 0.22 and op.startswith("l") and op != "pair":
            base, size = ROM_BASE, WINDOW
        if base == 28 and g.random() < 0.3 and op != "pair":
            # a data-dependent address: masked into the window and added to gp
            t = g.choice(POOL)
            out += [f"andi {r(t)}, {r(self.src())}, {(WINDOW - 4) & ~(align - 1)}", f"addu {r(t)}, {r(t)}, $gp"]
            self.atomic = True
            base, off = t, g.randrange(0, 4, align)
        else:
            off = g.randrange(0, size - 8, align)
        if op == "pair":
            # the unaligned word idiom: lwl then lwr of the same register
            rt = self.dest()
            out += [f"lwl {r(rt)}, {off + 3}($gp)", f"lwr {r(rt)}, {off}($gp)"]
            self.last_load = rt or None
            return out
        if op.startswith("l"):
            rt = self.dest()
            out.append(f"{op} {r(rt)}, {off}({r(base)})")
            self.last_load = rt or None
        else:
            out.append(f"{op} {r(self.src())}, {off}({r(base)})")
        return out

    def items(self, lo, hi):
        """lo to hi - 1 random items as indented lines, leaving no load for the next line to use."""
        lines = []
        for _ in range(self.rng.randrange(lo, hi)):
            lines += self.item()
        self.last_load = None
        return [f"    {ln}" for ln in lines]

    def item(self):
        g = self.rng
        self.atomic = False
        x = g.random()
        if x < 0.45:
            seq = [self.alu()]
        elif x < 0.80:
            seq = self.mem()
        elif x < 0.92:
            seq = self.muldiv()
        else:
            seq = [delay_slot(self)]
        return seq


def delay_slot(gen):
    """One non-transfer instruction: a delay slot, or filler."""
    g = gen.rng
    if g.random() < 0.5:
        return gen.alu()
    x = g.random()
    if x < 0.6:
        op = g.choice(["lw", "lh", "lhu", "lb", "lbu", "lwl", "lwr", "sw", "sh", "sb", "swl", "swr"])
        align = {"lw": 4, "sw": 4, "lh": 2, "lhu": 2, "sh": 2}.get(op, 1)
        base, size = (SCRATCH_BASE, SCRATCH) if g.random() < 0.2 else (28, WINDOW)
        off = g.randrange(0, size - 8, align)
        reg = gen.dest() if op.startswith("l") else gen.src()
        return f"{op} {r(reg)}, {off}({r(base)})"
    if x < 0.75:
        return f"{g.choice(['mfhi', 'mflo'])} {r(gen.dest())}"
    if x < 0.85:
        return f"{g.choice(['mthi', 'mtlo'])} {r(gen.src())}"
    if x < 0.93:
        return f"{g.choice(['mult', 'multu'])} {r(gen.src())}, {r(gen.src())}"
    return "nop"


def branch(gen, label):
    g = gen.rng
    x = g.random()
    if x < 0.05:
        return f"j {label}"
    op = g.choice(["beq", "bne", "blez", "bgtz", "bltz", "bgez", "bltzal", "bgezal", "beq", "bne"])
    a = gen.src()
    if g.random() < 0.08:
        a = 0  # conditions fixed by the encoding
    if op.endswith("al") and a == 31:
        a = g.choice(POOL)  # the link would overwrite its own condition
    if op in ("beq", "bne"):
        b = a if g.random() < 0.08 else gen.src()
        return f"{op} {r(a)}, {r(b)}, {label}"
    return f"{op} {r(a)}, {label}"


def function(rng, idx):
    gen = Gen(rng)
    name = f"fz_{idx:04d}"
    body = []  # [line, is_branch, may be a branch target]
    for _ in range(rng.randrange(6, 28)):
        seq = gen.item()
        for k, ln in enumerate(seq):
            # a computed address is only valid when reached from its first instruction
            body.append([ln, False, k == 0 or not gen.atomic])
        if body[-1][0].split()[0] not in ("lw", "lh", "lhu", "lb", "lbu", "lwl", "lwr"):
            gen.last_load = None
        if rng.random() < 0.22:
            body.append([None, True, True])  # a branch goes here, with its delay slot after it
    # Lay out: resolve branches to forward labels; position len(lines) is the epilogue.
    lines = []
    for ln, is_br, target_ok in body:
        if is_br:
            lines.append(("BR", True))
            lines.append((delay_slot(gen), True))
        else:
            lines.append((ln, target_ok))
    n = len(lines)
    labels = {}
    out = [f"    .globl {name}", f"    .type {name}, @function", f"{name}:", f"    addu $fp, $ra, $zero"]
    resolved = []
    for i, (ln, _) in enumerate(lines):
        if ln == "BR":
            # any later position up to the epilogue; now and then the branch's own delay slot
            j = i + 1 if rng.random() < 0.03 else rng.randrange(i + 2, n + 1)
            while j < n and not lines[j][1]:
                j += 1
            lab = f".L{idx}_{j}"
            labels[j] = lab
            resolved.append(branch(gen, lab))
        else:
            resolved.append(ln)
    for i, ln in enumerate(resolved):
        if i in labels:
            out.append(f"{labels[i]}:")
        out.append(f"    {ln}")
    if n in labels:
        out.append(f"{labels[n]}:")
    out += ["    addu $ra, $fp, $zero", "    jr $ra", f"    {delay_slot(gen)}", f"    .size {name}, .-{name}", ""]
    return out


def loop_function(rng, idx):
    """fl_NNNN: a counted loop over one block that branches back to its own start, with k1 as the
    counter (the random body never writes it), run 1 to 40 times."""
    gen = Gen(rng)
    name = f"fl_{idx:04d}"
    out = [f"    .globl {name}", f"    .type {name}, @function", f"{name}:", "    addu $fp, $ra, $zero",
           f"    addiu $k1, $zero, {rng.randrange(1, 41)}", f".LL{idx}:"]
    body = []
    for _ in range(rng.randrange(1, 6)):
        body.append(gen.item())
    # values carried from one iteration to the next, and accesses that move with the counter
    for _ in range(rng.randrange(1, 4)):
        if rng.random() < 0.5:
            a = rng.choice(POOL)
            body.append([f"{rng.choice(['addu', 'xor', 'subu', 'or', 'sllv'])} {r(a)}, {r(a)}, {r(gen.src())}"])
        else:
            op = rng.choice(["sw", "lw", "sh", "lhu", "sb", "lbu"])
            t, x = rng.choice(POOL), rng.choice(POOL)
            shift = {"sw": 2, "lw": 2, "sh": 1, "lhu": 1}.get(op, 0)
            body.append([f"sll {r(t)}, $k1, {shift}", f"addu {r(t)}, {r(t)}, $gp", f"{op} {r(x)}, 0({r(t)})"])
    # an access through a pointer that moves by a constant every pass (k0, which the random body
    # never writes), before or after the move
    if rng.random() < 0.5:
        op = rng.choice(["sw", "lw", "sh", "lhu", "sb", "lbu"])
        size = {"sw": 4, "lw": 4, "sh": 2, "lhu": 2}.get(op, 1)
        walk = [f"{op} {r(rng.choice(POOL))}, {size * rng.randrange(-4, 5)}($k0)",
                f"addiu $k0, $k0, {size * rng.choice([1, -1, 2, -2])}"]
        if rng.random() < 0.5:
            walk.reverse()
        body.append(walk)
        out.insert(len(out) - 1, f"    addiu $k0, $gp, {WINDOW // 2}")
    rng.shuffle(body)
    for seq in body:
        out += [f"    {ln}" for ln in seq]
    out += ["    addiu $k1, $k1, -1", f"    bne $k1, $zero, .LL{idx}", f"    {delay_slot(gen)}",
            "    addu $ra, $fp, $zero", "    jr $ra", f"    {delay_slot(gen)}", f"    .size {name}, .-{name}", ""]
    return out


def multi_loop_function(rng, idx):
    """fm_NNNN: a counted loop of several blocks with k1 as the counter: the head ends in a
    branch that picks one of two paths, and each path branches back to the head on its own,
    one with a load in its delay slot, so that the head is entered in more than one state."""
    gen = Gen(rng)
    name = f"fm_{idx:04d}"
    head, other, done = f".LMH{idx}", f".LMB{idx}", f".LMX{idx}"

    def load():
        return f"    {rng.choice(['lw', 'lhu', 'lb'])} {r(rng.choice(POOL))}, {rng.randrange(0, WINDOW - 8, 4)}($gp)"

    back = ["    addiu $k1, $k1, -1", f"    bne $k1, $zero, {head}"]
    out = [f"    .globl {name}", f"    .type {name}, @function", f"{name}:", "    addu $fp, $ra, $zero",
           f"    addiu $k1, $zero, {rng.randrange(1, 21)}", f"{head}:"]
    out += gen.items(1, 4) + [f"    {branch(gen, other)}", f"    {delay_slot(gen)}"]
    out += gen.items(0, 3) + back + [load(), f"    beq $zero, $zero, {done}", f"    {delay_slot(gen)}"]
    out += [f"{other}:"] + gen.items(1, 3) + back + [f"    {delay_slot(gen)}"]
    out += [f"{done}:", "    addu $ra, $fp, $zero", "    jr $ra", f"    {delay_slot(gen)}", f"    .size {name}, .-{name}", ""]
    return out


def jump_function(rng, idx):
    """fj_NNNN: a counted loop with k1 as the counter whose head jumps through a table of eight
    words in the data (k1's low bits pick the word) to one of two to five case blocks or to the
    function's end; each case block runs on and branches back to the head, some before the count
    runs out. k0 takes the word and at the table's address."""
    gen = Gen(rng)
    name = f"fj_{idx:04d}"
    head, done, table = f".LJH{idx}", f".LJX{idx}", f".LJT{idx}"

    cases = [f".LJC{idx}_{k}" for k in range(rng.randrange(2, 6))]
    out = [f"    .globl {name}", f"    .type {name}, @function", f"{name}:", "    addu $fp, $ra, $zero",
           f"    addiu $k1, $zero, {rng.randrange(1, 25)}", f"{head}:"]
    out += gen.items(0, 4)
    out += ["    andi $k0, $k1, 7", "    sll $k0, $k0, 2", f"    lui $at, %hi({table})", "    addu $at, $at, $k0",
            f"    lw $k0, %lo({table})($at)", f"    {gen.alu()}", "    jr $k0", f"    {delay_slot(gen)}"]
    for c in cases:
        out += [f"{c}:"] + gen.items(0, 4) + ["    addiu $k1, $k1, -1", f"    bne $k1, $zero, {head}",
                                           f"    {delay_slot(gen)}", f"    beq $zero, $zero, {done}", "    nop"]
    out += [f"{done}:", "    addu $ra, $fp, $zero", "    jr $ra", f"    {delay_slot(gen)}", f"    .size {name}, .-{name}",
            "    .section .rodata", "    .align 2", f"{table}:"]
    out += [f"    .word {done if rng.random() < 0.05 else rng.choice(cases)}" for _ in range(8)]
    out += ["    .text", ""]
    return out


def loop_count(count):
    return max(1, count // 10)


C_VARS = ["x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7"]
C_WINDOW = 2048  # bytes of the C program's data window


class CGen:
    """Random statements over eight uint32_t locals and the window; every operation defined in C."""

    def __init__(self, rng):
        self.rng = rng

    def var(self):
        return self.rng.choice(C_VARS)

    def imm(self):
        return "%uu" % self.rng.choice([0, 1, 3, 0x7FFF, 0x8000, 0xFFFF, 0x80000000, 0xFFFFFFFF,
                                        self.rng.randrange(1 << 32), self.rng.randrange(16)])

    def operand(self, a):
        """Another variable than a, or an immediate."""
        return self.rng.choice([v for v in C_VARS if v != a]) if self.rng.random() < 0.7 else self.imm()

    def compared(self, a):
        """operand(a) fit for an ordered comparison with a: never the constant 0, which a
        compiler flags as a comparison that always has one answer."""
        b = self.operand(a)
        return "1u" if b == "0u" else b

    def index(self, scale):
        return "(%s & %du)" % (self.var(), C_WINDOW // scale - 1)

    def expr(self):
        g = self.rng
        a = self.var()
        b = self.operand(a)
        k = g.randrange(22)
        if k < 6:
            return "%s %s %s" % (a, g.choice(["+", "-", "&", "|", "^"]), b)
        if k == 6:
            return "~(%s | %s)" % (a, b)
        if k == 7:
            return "%s %s %d" % (a, g.choice(["<<", ">>"]), g.randrange(32))
        if k == 8:
            return "(uint32_t)((int32_t)%s >> %d)" % (a, g.randrange(32))
        if k == 9:
            return "%s %s (%s & 31u)" % (a, g.choice(["<<", ">>"]), self.var())
        if k == 10:
            return "(uint32_t)((int32_t)%s < (int32_t)%s)" % (a, b)
        if k == 11:
            return "(uint32_t)(%s < %s)" % (a, self.compared(a))
        if k == 12:
            return "%s * %s" % (a, b)
        if k == 13:
            return "(uint32_t)(((uint64_t)%s * %s) >> 32)" % (a, self.var())
        if k == 14:
            return "(uint32_t)(((int64_t)(int32_t)%s * (int32_t)%s) >> 32)" % (a, self.var())
        if k == 15:
            d = self.var()
            return "(%s ? %s %s %s : %s)" % (d, a, g.choice(["/", "%"]), d, a)
        if k == 16:
            d = self.var()
            return "sdiv(%s, %s, %d)" % (a, d, g.randrange(2))
        if k == 17:
            return "s_win.w[%s]" % self.index(4)
        if k == 18:
            return "(uint32_t)(int32_t)s_win.h[%s]" % self.index(2)
        if k == 19:
            return "(uint32_t)s_win.uh[%s]" % self.index(2)
        if k == 20:
            return "(uint32_t)(int32_t)s_win.sb[%s]" % self.index(1)
        return "(uint32_t)s_win.b[%s]" % self.index(1)

    def stmt(self, depth):
        g = self.rng
        x = g.random()
        if x < 0.10:
            kind = g.randrange(3)
            if kind == 0:
                return ["s_win.w[%s] = %s;" % (self.index(4), self.var())]
            if kind == 1:
                return ["s_win.uh[%s] = (uint16_t)%s;" % (self.index(2), self.var())]
            return ["s_win.b[%s] = (uint8_t)%s;" % (self.index(1), self.var())]
        if depth < 2 and x < 0.16:
            body = self.block(depth + 1, 1, 4)
            other = self.block(depth + 1, 0, 3)
            a = self.var()
            cond = "%s %s %s" % (a, g.choice(["==", "!=", "<", ">="]), self.compared(a))
            out = ["if (%s) {" % cond] + body
            out += (["} else {"] + other) if other else []
            return out + ["}"]
        if depth < 1 and x < 0.20:
            # a counted loop whose index walks the window by a constant stride
            body = self.block(depth + 1, 2, 6)
            stride = g.choice([4, 8, 12, 36, 260])
            p = self.var()
            return ["for (uint32_t k = 0; k < %du; k++) {" % g.randrange(4, 40)] + body + \
                   ["    %s += %du;" % (p, stride), "}"]
        if depth < 1 and x < 0.22:
            # pointer chasing: every step's index is the word the last step loaded
            p = self.var()
            return ["for (uint32_t k = 0; k < %du; k++)" % g.randrange(8, 64),
                    "    %s = s_win.w[%s & %du] + k;" % (p, p, C_WINDOW // 4 - 1)]
        # most assignments fold into the register they write, so that little of the work is dead
        return ["%s %s= %s;" % (self.var(), g.choice(["", "^", "+", "+"]), self.expr())]

    def block(self, depth, lo, hi):
        out = []
        for _ in range(self.rng.randrange(lo, hi + 1)):
            out += ["    " + ln for ln in self.stmt(depth)]
        return out


def c_function(rng, idx):
    g = CGen(rng)
    out = ["static uint32_t rf_%04d(uint32_t a, uint32_t b) {" % idx,
           "    uint32_t x0 = a, x1 = b, x2 = a ^ %uu, x3 = b + %uu, x4 = a * 3u, x5 = b >> 1, x6 = %uu, x7 = a - b;" %
           (rng.randrange(1 << 32), rng.randrange(1 << 32), rng.randrange(1 << 32))]
    out += g.block(0, 12, 30)
    out += ["    return x0 ^ (x1 * 3u) ^ (x2 * 5u) ^ (x3 * 7u) ^ (x4 * 9u) ^ (x5 * 11u) ^ (x6 * 13u) ^ (x7 * 15u);",
            "}", ""]
    return out


def c_program(seed, count, test_h):
    text = ["/* Random guest functions in C, seed %d, %d functions. Written by gen_blocks.py --c. */" % (seed, count),
            "#include <stdint.h>", '#include "%s"' % test_h, "",
            "static union {",
            "    uint32_t w[%d];" % (C_WINDOW // 4),
            "    int16_t h[%d];" % (C_WINDOW // 2),
            "    uint16_t uh[%d];" % (C_WINDOW // 2),
            "    int8_t sb[%d];" % C_WINDOW,
            "    uint8_t b[%d];" % C_WINDOW,
            "} s_win;", "",
            "/* Signed division or remainder with C's undefined cases (zero, INT_MIN / -1) left out. */",
            "static uint32_t sdiv(uint32_t a, uint32_t b, int rem) {",
            "    int32_t x = (int32_t)a, y = (int32_t)b;",
            "    if (y == 0 || (x == INT32_MIN && y == -1))",
            "        return a;",
            "    return (uint32_t)(rem ? x % y : x / y);",
            "}", ""]
    for i in range(count):
        text += c_function(random.Random(seed * 1000003 + 9000000 + i), i)
    text += ["typedef uint32_t (*rf_fn)(uint32_t, uint32_t);",
             "static rf_fn const s_fns[%d] = {" % count]
    text += ["    rf_%04d," % i for i in range(count)]
    text += ["};", "",
             "uint32_t test_run(uint32_t *out) {",
             "    uint32_t seed = %uu, a = 1u, b = 2u, sum = 0u;" % (seed * 2654435761 % (1 << 32)),
             "    for (uint32_t i = 0; i < %du; i++) {" % (C_WINDOW // 4),
             "        seed = seed * 1103515245u + 12345u;",
             "        s_win.w[i] = seed;",
             "    }",
             "    for (uint32_t round = 0; round < 24u; round++)",
             "        for (uint32_t i = 0; i < %du; i++) {" % count,
             "            uint32_t r = s_fns[i](a, b);",
             "            b = a + round;",
             "            a = r;",
             "            sum = sum * 31u + r;",
             "        }",
             "    uint32_t win = 0u;",
             "    for (uint32_t i = 0; i < %du; i++)" % (C_WINDOW // 4),
             "        win = (win << 5 | win >> 27) ^ s_win.w[i];",
             "    out[0] = sum;", "    out[1] = a;", "    out[2] = b;", "    out[3] = win;",
             "    return 4;", "}"]
    return text


def main():
    if len(sys.argv) in (5, 6) and sys.argv[1] == "--c":
        seed, count, path = int(sys.argv[2], 0), int(sys.argv[3], 0), sys.argv[4]
        test_h = sys.argv[5] if len(sys.argv) == 6 else "common/test.h"
        with open(path, "w") as f:
            f.write("\n".join(c_program(seed, count, test_h)) + "\n")
        return 0
    if len(sys.argv) != 4:
        sys.stderr.write("usage: gen_blocks.py [--c] SEED COUNT OUT\n")
        return 2
    seed, count, path = int(sys.argv[1], 0), int(sys.argv[2], 0), sys.argv[3]
    text = [f"# Random guest functions, seed {seed}, {count} functions. Written by gen_blocks.py.",
            "    .set noreorder", "    .set noat", "    .set nomacro", "    .text", ""]
    for i in range(count):
        text += function(random.Random(seed * 1000003 + i), i)
    for i in range(loop_count(count)):
        text += loop_function(random.Random(seed * 1000003 + 7000000 + i), i)
    for i in range(loop_count(count)):
        text += multi_loop_function(random.Random(seed * 1000003 + 8000000 + i), i)
    for i in range(loop_count(count)):
        text += jump_function(random.Random(seed * 1000003 + 10000000 + i), i)
    with open(path, "w") as f:
        f.write("\n".join(text) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
