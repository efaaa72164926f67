"""ADPCM encoders for the demo's sounds: SPU-ADPCM (16-byte blocks of 28 samples, five filters)
and XA-ADPCM (sound units of 28 samples, four filters), with the decoders the tests hold them to.

Both formats predict each sample from the two before it with one of a few fixed filters and
store the residual as a 4-bit value scaled by a power of two. The encoder works closed-loop: it
predicts from what the decoder will have produced, so errors never build up across blocks.
"""

POS = (0, 60, 115, 98, 122)
NEG = (0, 0, -52, -55, -60)


def clamp16(v):
    return -0x8000 if v < -0x8000 else 0x7FFF if v > 0x7FFF else v


def decode_unit(nibbles, shift, flt, old, older):
    """28 samples from 4-bit values, as the hardware expands them; returns (samples, old, older)."""
    f0, f1 = POS[flt], NEG[flt]
    out = []
    for t in nibbles:
        s = clamp16(((t << 12) >> shift) + ((old * f0 + older * f1 + 32) >> 6))
        out.append(s)
        older, old = old, s
    return out, old, older


def _try(samples, shift, flt, old, older):
    f0, f1 = POS[flt], NEG[flt]
    step = 1 << (12 - shift)
    err = 0
    nib = []
    for x in samples:
        pred = (old * f0 + older * f1 + 32) >> 6
        r = x - pred
        t = (r + (step >> 1)) // step if r >= 0 else -((-r + (step >> 1)) // step)
        t = -8 if t < -8 else 7 if t > 7 else t
        s = clamp16(((t << 12) >> shift) + pred)
        err += (x - s) * (x - s)
        nib.append(t)
        older, old = old, s
    return err, nib, old, older


def encode_unit(samples, filters, old, older):
    """Best (shift, filter, nibbles) for 28 samples after the decoder state (old, older);
    returns them with the state that follows."""
    assert len(samples) == 28
    best = None
    for flt in filters:
        f0, f1 = POS[flt], NEG[flt]
        # The smallest step whose range covers the open-loop residuals, and the next coarser one.
        o, oo, peak = old, older, 0
        for x in samples:
            r = x - ((o * f0 + oo * f1 + 32) >> 6)
            peak = max(peak, abs(r))
            oo, o = o, x
        shift = 12
        while shift > 0 and peak > 7 * (1 << (12 - shift)):
            shift -= 1
        for sh in {shift, max(0, shift - 1)}:
            err, nib, no, noo = _try(samples, sh, flt, old, older)
            if best is None or err < best[0]:
                best = (err, sh, flt, nib, no, noo)
    _, sh, flt, nib, no, noo = best
    return sh, flt, nib, no, noo


def _units(pcm):
    pcm = list(pcm) + [0] * (-len(pcm) % 28)
    return [pcm[i:i + 28] for i in range(0, len(pcm), 28)]


# ---------------------------------------------------------------------------------------------
# SPU-ADPCM
# ---------------------------------------------------------------------------------------------

FLAG_END, FLAG_REPEAT, FLAG_START = 1, 2, 4


def spu_encode(pcm, loop_start=None):
    """SPU-ADPCM blocks of 16-bit samples. One-shot (loop_start None): the last block ends and
    mutes the voice. Looped: the block holding sample loop_start (rounded down to a block) starts
    the loop and the last block repeats it."""
    blocks = bytearray()
    units = _units(pcm)
    first_loop = None if loop_start is None else loop_start // 28
    old = older = 0
    for i, u in enumerate(units):
        sh, flt, nib, old, older = encode_unit(u, range(5), old, older)
        flags = 0
        if i == first_loop:
            flags |= FLAG_START
        if i == len(units) - 1:
            flags |= FLAG_END | (FLAG_REPEAT if first_loop is not None else 0)
        b = bytearray([flt << 4 | sh, flags])
        for j in range(0, 28, 2):
            b.append((nib[j] & 0xF) | (nib[j + 1] & 0xF) << 4)
        blocks += b
    return bytes(blocks)


def spu_decode(data):
    """Samples of SPU-ADPCM blocks, in order, ignoring loop flags."""
    out, old, older = [], 0, 0
    for k in range(0, len(data), 16):
        b = data[k:k + 16]
        nib = []
        for byte in b[2:]:
            for v in (byte & 0xF, byte >> 4):
                nib.append(v - 16 if v >= 8 else v)
        s, old, older = decode_unit(nib, b[0] & 0xF, (b[0] >> 4) & 7, old, older)
        out += s
    return out


# ---------------------------------------------------------------------------------------------
# XA-ADPCM (4-bit mono)
# ---------------------------------------------------------------------------------------------

XA_UNITS_PER_SECTOR = 18 * 8  # 18 sound groups of 8 units


def xa_encode_units(pcm):
    """Sound units of 4-bit mono XA-ADPCM as mkdisc's XA channel description takes them:
    [{"shift", "filter", "nibbles"}], padded with silence to whole sectors. The header's shift
    field counts down from 12 as the SPU's does."""
    units = []
    old = older = 0
    for u in _units(pcm):
        sh, flt, nib, old, older = encode_unit(u, range(4), old, older)
        units.append({"shift": sh, "filter": flt, "nibbles": nib})
    while len(units) % XA_UNITS_PER_SECTOR:
        units.append({"shift": 12, "filter": 0, "nibbles": [0]})
    return units


def xa_decode_units(units):
    out, old, older = [], 0, 0
    for u in units:
        nib = [u["nibbles"][j % len(u["nibbles"])] for j in range(28)]
        s, old, older = decode_unit(nib, u["shift"], u["filter"], old, older)
        out += s
    return out
