#!/usr/bin/env python3
"""Independent reference for texupload upload tracking, VRAM copies and draw matching, written
from the rules alone and kept naive: every question is answered by scanning the upload list and
the entries, without caches.

    texupload_reference.py run VRAM SCRIPT     replays a tracking SCRIPT over the VRAM file
    texupload_reference.py match VRAM SCRIPT   answers the queries of a matching SCRIPT
    texupload_reference.py compose VRAM SPEC OUT   a composite as SPEC describes it: prints
                                               "W H HASH" and writes its RGBA bytes to OUT
    texupload_reference.py dumps VRAM SPEC DIR    the dumps of the draws SPEC lists: prints
                                               their names, writes DIR/<name>.rgba

VRAM files hold 1024 x 512 little-endian halfwords, row-major. A script has one operation a
line (numbers are taken as 16-bit values, as the pack takes them):
    config SPLITS COALESCE_W COALESCE_H CONVERT
    upload X Y W H             a CPU upload of what VRAM holds there
    inval X Y W H              a VRAM write that is not tracked
    sample I                   a draw sampled upload I's source
    fill X Y W H VALUE         VRAM is written (and invalidated) with VALUE
    copy SX SY DX DY W H       a VRAM-to-VRAM copy, reported before and after
    reset
After each operation it prints "rev R ret A [B]" and one line per upload:
"x y w h splits source_x source_y source_w source_h HASH".
"""
import sys

import xxhash

UPLOADS_MAX = 8192
SPLIT_ROOM = 8189


class Source:
    def __init__(self, vram, x, y, w, h):
        self.rect = (x, y, w, h)
        data = b"".join(bytes(vram[(row * 1024 + x) * 2:(row * 1024 + x + w) * 2]) for row in range(y, y + h))
        self.hash = xxhash.xxh3_64_intdigest(bytes(data))
        self.sampled = False


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return aw and ah and bw and bh and ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def contains(outer, inner):
    ox, oy, ow, oh = outer
    ix, iy, iw, ih = inner
    return ox <= ix and oy <= iy and ix + iw <= ox + ow and iy + ih <= oy + oh


class Pack:
    def __init__(self, vram):
        self.vram = vram
        self.uploads = []  # [source, (x, y, w, h), splits]
        self.revision = 1
        self.splits = 0
        self.cw = 0
        self.ch = 0
        self.convert = 0
        self.copy_updates = []
        self.copy_pending = False

    def reset(self):
        self.uploads = []
        self.copy_updates = []
        self.copy_pending = False
        self.revision += 1

    def invalidate(self, x, y, w, h):
        if w == 0 or h == 0:
            return
        if w > 1024 or h > 512:
            return self.reset()
        x0, y0 = x % 1024, y % 512
        w0, h0 = min(w, 1024 - x0), min(h, 512 - y0)
        rects = [r for r in [(x0, y0, w0, h0), (0, y0, w - w0, h0), (x0, 0, w0, h - h0), (0, 0, w - w0, h - h0)]
                 if r[2] and r[3]]
        if not any(overlaps(u[1], r) for u in self.uploads for r in rects):
            return
        self.revision += 1
        for r in rects:
            if not any(overlaps(u[1], r) for u in self.uploads):
                continue
            out = []
            for u in self.uploads:
                if not overlaps(u[1], r):
                    if len(out) < UPLOADS_MAX:
                        out.append(u)
                    continue
                if u[2] >= self.splits or contains(r, u[1]) or len(out) >= SPLIT_ROOM:
                    continue
                ux, uy, uw, uh = u[1]
                rx, ry, rw, rh = r
                ix0, ix1 = max(ux, rx), min(ux + uw, rx + rw)
                iy0, iy1 = max(uy, ry), min(uy + uh, ry + rh)
                for p in [(ux, uy, uw, iy0 - uy), (ux, iy1, uw, uy + uh - iy1),
                          (ux, iy0, ix0 - ux, iy1 - iy0), (ix1, iy0, ux + uw - ix1, iy1 - iy0)]:
                    if p[2] and p[3]:
                        out.append([u[0], p, u[2] + 1])
            self.uploads = out

    def track(self, x, y, w, h):
        self.invalidate(x, y, w, h)
        if w == 0 or h == 0 or x + w > 1024 or y + h > 512:
            return 0
        rect = (x, y, w, h)
        if self.uploads:
            last = self.uploads[-1]
            sx, sy, sw, sh = last[0].rect
            below = x == sx and w == sw and sy + sh == y and h <= self.ch
            right = y == sy and h == sh and sx + sw == x and w <= self.cw
            if last[2] == 0 and not last[0].sampled and (below or right):
                rect = (sx, sy, sw, sh + h) if below else (sx, sy, sw + w, sh)
                self.uploads.pop()
        self.uploads.append([Source(self.vram, *rect), rect, 0])
        self.revision += 1
        return 1

    def begin_copy(self, sx, sy, dx, dy, w, h):
        self.copy_updates = []
        self.copy_pending = False
        dst = (dx, dy, w, h)
        if w == 0 or h == 0 or sx + w > 1024 or sy + h > 512 or dx + w > 1024 or dy + h > 512:
            self.invalidate(*dst)
            return 0
        if self.convert:
            for u in self.uploads:
                if overlaps(u[1], dst) and contains(u[1], dst):
                    self.copy_updates.append((u[0].rect, u[1], u[2]))
            self.uploads = [u for u in self.uploads if not (overlaps(u[1], dst) and contains(u[1], dst))]
        self.invalidate(*dst)
        self.copy_pending = True
        return 1

    def end_copy(self):
        if not self.copy_pending:
            return 0
        self.copy_pending = False
        for src_rect, piece, splits in self.copy_updates:
            self.uploads.append([Source(self.vram, *src_rect), piece, splits])
        self.copy_updates = []
        self.revision += 1
        return 1


def gpu_copy(vram, sx, sy, dx, dy, w, h):
    if w == 0 or h == 0 or sx + w > 1024 or sy + h > 512 or dx + w > 1024 or dy + h > 512:
        return
    rows = [vram[((sy + r) * 1024 + sx) * 2:((sy + r) * 1024 + sx + w) * 2] for r in range(h)]
    for r in range(h):
        vram[((dy + r) * 1024 + dx) * 2:((dy + r) * 1024 + dx + w) * 2] = rows[r]


def run(vram_path, script_path):
    with open(vram_path, "rb") as f:
        data = f.read()
    vram = bytearray(data)
    pack = Pack(vram)
    out = []
    with open(script_path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            op, args = parts[0], [int(v) & 0xFFFF for v in parts[1:]]
            ret = "0"
            if op == "config":
                pack.splits, pack.cw, pack.ch, pack.convert = args
            elif op == "upload":
                ret = str(pack.track(*args))
            elif op == "inval":
                pack.invalidate(*args)
            elif op == "sample":
                pack.uploads[args[0]][0].sampled = True
            elif op == "fill":
                x, y, w, h, value = args
                for row in range(y, min(y + h, 512)):
                    n = max(0, min(x + w, 1024) - x)
                    vram[(row * 1024 + x) * 2:(row * 1024 + x + n) * 2] = bytes((value & 255, value >> 8)) * n
                pack.invalidate(x, y, w, h)
            elif op == "copy":
                b = pack.begin_copy(*args)
                gpu_copy(vram, *args)
                e = pack.end_copy() if b > 0 else 0
                ret = "%d %d" % (b, e)
            elif op == "reset":
                pack.reset()
            out.append("rev %d ret %s" % (pack.revision, ret))
            for u in pack.uploads:
                out.append("%d %d %d %d %d %d %d %d %d %016X" % (u[1] + (u[2],) + u[0].rect + (u[0].hash,)))
    print("\n".join(out))


MATCH_DOC = """A matching script: "entry CASE" lines (CASE as texture_reference.py's case lines; the
entries get ids 1, 2, ... in order, a repeated name marks the first ambiguous), "upload X Y W H"
lines (tracked in order, never overlapping), and "query PAGE_X PAGE_Y FORMAT U_MIN U_MAX V_MIN
V_MAX CLUT_X CLUT_Y SEMI" lines, each answered by "result R" and one line per part:
"entry_id origin_x origin_y native_w native_h part_x part_y part_w part_h"."""

FORMATS = {"P4": 0, "P8": 1, "C16": 2}


def match(vram_path, script_path):
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    import texture_reference as ref
    with open(vram_path, "rb") as f:
        vram = f.read()

    def rect_hash(x, y, w, h):
        return xxhash.xxh3_64_intdigest(ref.rect_bytes(vram, x, y, w, h))

    entries, by_name, uploads, out = [], {}, [], []
    with open(script_path) as f:
        script = [line.split() for line in f if line.strip()]
    for line in script:
        if line[0] == "entry":
            nm = ref.case_name(vram, " ".join(line[1:]))
            if nm in by_name:
                entries[by_name[nm]]["ambiguous"] = True
                continue
            f = line[1:]
            kind = 1 if f[0] == "texpage" else 0
            fmt = FORMATS[f[1]]
            v = [int(x) for x in f[3:15]]
            x, y, w, h, ox, oy, rw, rh, cx, cy, pmin, pmax = v
            t = 4 >> fmt
            if kind == 0:
                hv, sw, sh = rect_hash(x, y, w, h), w, h
            else:
                hv, sw, sh = rect_hash(x + ox // t, y + oy, rw // t, rh), 64 << fmt, 256
            if fmt == 2:
                ph, pmin, pmax = 0, 0, 0
            else:
                ph = ref.palette_hash(vram, f[1], cx, cy, pmin, pmax)
            by_name[nm] = len(entries)
            entries.append(dict(kind=kind, fmt=fmt, st=int(f[2]), hash=hv, ph=ph, sw=sw, sh=sh, ox=ox, oy=oy,
                                w=rw, h=rh, pmin=pmin, pmax=pmax, ambiguous=False))
        elif line[0] == "upload":
            x, y, w, h = (int(v) for v in line[1:5])
            uploads.append((x, y, w, h, rect_hash(x, y, w, h)))
        elif line[0] == "query":
            out += query(vram, rect_hash, entries, uploads, [int(v) for v in line[1:]])
    print("\n".join(out))


def query(vram, rect_hash, entries, uploads, q):
    page_x, page_y, fmt, u0, u1, v0, v1, clut_x, clut_y, semi = q
    if (fmt > 2 or u1 < u0 or v1 < v0 or page_x % 64 or page_x >= 1024 or page_y not in (0, 256)
            or page_x + (64 << fmt) > 1024):
        return ["result 0"]
    s = 2 - fmt
    t = 4 >> fmt
    qr = (page_x + (u0 >> s), page_y + v0, (u1 >> s) - (u0 >> s) + 1, v1 - v0 + 1)
    if not (page_x + (u1 >> s) < 1024 and qr[1] + qr[3] <= 512):
        return ["result 0"]
    cands, state = [], dict(overflow=False, visits=0)

    def palette_ok(e):
        if fmt == 2:
            return e["ph"] == 0
        whole = 16 if fmt == 0 else 256
        if e["pmax"] < e["pmin"] or e["pmax"] >= whole or clut_x > 1023 or clut_x % 16 or clut_y > 511:
            return False
        if e["pmin"] == 0 and e["pmax"] == whole - 1:
            count = min(whole, 1024 - clut_x)
        else:
            count = e["pmax"] - e["pmin"] + 1
            if clut_x + e["pmax"] > 1023:
                return False
        start = (clut_y * 1024 + clut_x) * 2
        return xxhash.xxh3_64_intdigest(vram[start:start + count * 2]) == e["ph"]

    def add(i, ox, oy, clip):
        if len(cands) >= 256:
            state["overflow"] = True
            return
        e = entries[i]
        if not palette_ok(e):
            return
        cx, cy, cw, ch = clip
        left = max((cx - page_x) * t, ox, u0)
        right = min((cx + cw - page_x) * t, ox + e["w"], u1 + 1)
        top = max(cy - page_y, oy, v0)
        bottom = min(cy + ch - page_y, oy + e["h"], v1 + 1)
        if right <= left or bottom <= top:
            return
        cands.append((i, ox, oy, left, top, right - left, bottom - top))

    def visit():
        state["visits"] += 1
        if state["visits"] > 4096:
            state["overflow"] = True
        return not state["overflow"]

    def uploads_phase():
        for (x, y, w, h, hv) in uploads:
            if not overlaps((x, y, w, h), qr):
                continue
            for i, e in enumerate(entries):
                if e["kind"] != 0 or e["fmt"] != fmt or e["hash"] != hv:
                    continue
                if not visit():
                    return
                if e["sw"] != w or e["sh"] != h:
                    continue
                if not overlaps((x + e["ox"] // t, y + e["oy"], e["w"] // t, e["h"]), qr):
                    continue
                add(i, e["ox"] + t * (x - page_x), y + e["oy"] - page_y, (x, y, w, h))
                if state["overflow"]:
                    return

    def pages_phase():
        groups = {}
        for i, e in enumerate(entries):
            if e["kind"] == 1 and e["fmt"] == fmt:
                groups.setdefault((e["ox"], e["oy"], e["w"], e["h"]), []).append(i)
        examined, hashed = 0, 0
        seen = set()
        for row in range(v0 >> 4, (v1 >> 4) + 1):
            for col in range(u0 >> 4, (u1 >> 4) + 1):
                for g, members in groups.items():
                    gx, gy, gw, gh = g
                    cell_rows = range(min(gy // 16, 15), min((gy + gh - 1) // 16, 15) + 1)
                    cell_cols = range(min(gx // 16, 15), min((gx + gw - 1) // 16, 15) + 1)
                    if row not in cell_rows or col not in cell_cols or g in seen:
                        continue
                    seen.add(g)
                    if not (gx <= u1 and u0 < gx + gw and gy <= v1 and v0 < gy + gh):
                        continue
                    vr = (gx // t + page_x, gy + page_y, gw // t, gh)
                    if not overlaps(vr, qr):
                        continue
                    hv = rect_hash(*vr)
                    examined += 1
                    if examined > 4096:
                        state["overflow"] = True
                        return
                    hashed += vr[2] * vr[3] * 2
                    if hashed > 4194304:
                        state["overflow"] = True
                        return
                    for i in members:
                        if entries[i]["hash"] != hv:
                            continue
                        if not visit():
                            return
                        add(i, gx, gy, vr)
                        if state["overflow"]:
                            return

    uploads_phase()
    if not state["overflow"]:
        pages_phase()
    if state["overflow"]:
        return ["result -1"]

    def ident(c):
        e = entries[c[0]]
        return (e["kind"], e["fmt"], e["hash"], e["ph"], e["pmin"], e["pmax"], c[1], c[2], e["w"], e["h"]) + c[3:]

    kept = []
    for c in cands:
        same = [k for k in range(len(kept)) if ident(kept[k]) == ident(c)]
        if not same:
            kept.append(c)
        elif entries[c[0]]["st"] == semi and entries[kept[same[0]][0]]["st"] != semi:
            kept[same[0]] = c
    if len(kept) > 64:
        return ["result -1"]
    if not kept:
        return ["result 0"]
    if any(entries[c[0]]["ambiguous"] for c in kept):
        return ["result 2"]
    kept.sort(key=lambda c: (-entries[c[0]]["kind"], -entries[c[0]]["w"] * entries[c[0]]["h"], c[0], c[4], c[3]))
    lines = ["result 1"]
    for c in kept:
        e = entries[c[0]]
        lines.append("%d %d %d %d %d %d %d %d %d" % (c[0] + 1, c[1], c[2], e["w"], e["h"], c[3], c[4], c[5], c[6]))
    return lines


COMPOSE_DOC = """A composite SPEC: "query PAGE_X PAGE_Y FORMAT U_MIN U_MAX V_MIN V_MAX CLUT_X CLUT_Y",
"linear 0|1", then one "part ENTRY_ID ORIGIN_X ORIGIN_Y NATIVE_W NATIVE_H PART_X PART_Y PART_W PART_H ST
IMAGE_W IMAGE_H RGBA_FILE" line per part (RGBA_FILE "-" for a part without pixels)."""


def expand5(c5):
    return int(c5 * 255 / 31 + 0.5)


def compose(vram_path, spec_path, out_path):
    import math
    with open(vram_path, "rb") as f:
        data = f.read()

    def word(x, y):
        i = (y * 1024 + x) * 2
        return data[i] | data[i + 1] << 8

    parts, linear, entry_ids = [], 0, []
    with open(spec_path) as f:
        for line in f:
            v = line.split()
            if not v:
                continue
            if v[0] == "query":
                page_x, page_y, fmt, u0, u1, v0, v1, clut_x, clut_y = (int(t) for t in v[1:10])
            elif v[0] == "linear":
                linear = int(v[1])
            elif v[0] == "part":
                entry_ids.append(int(v[1]))
                nums = [int(t) for t in v[2:13]]
                img = None
                if v[13] != "-":
                    with open(v[13], "rb") as g:
                        img = g.read()
                parts.append((nums, img))
    s = 2 - fmt
    W0, H0 = u1 - u0 + 1, v1 - v0 + 1
    sx = sy = 1.0
    for nums, img in parts:
        if img is not None:
            sx = max(sx, nums[9] / nums[2])
            sy = max(sy, nums[10] / nums[3])
    W, H = math.ceil(sx * W0), math.ceil(sy * H0)
    count = 16 if fmt == 0 else 256 if fmt == 1 else 0
    palette = [word((clut_x + i) & 1023, clut_y & 511) for i in range(count)]
    out = bytearray(W * H * 4)
    for y in range(H):
        V = v0 + ((2 * y + 1) * H0) // (2 * H)
        for x in range(W):
            U = u0 + ((2 * x + 1) * W0) // (2 * W)
            w = word(page_x + (U >> s), page_y + V)
            c = palette[(w >> ((U & 3) * 4)) & 15] if fmt == 0 else palette[(w >> ((U & 1) * 8)) & 255] if fmt == 1 else w
            a = 0 if c == 0 else 128 if c & 0x8000 else 255
            out[(y * W + x) * 4:(y * W + x) * 4 + 4] = bytes((expand5(c & 31), expand5(c >> 5 & 31), expand5(c >> 10 & 31), a))

    def rule(p, st):
        """The texel after the alpha rule and its class (None: transparent)."""
        r, g, b, a = p
        if st:
            if (r, g, b, a) == (0, 0, 0, 0):
                return (0, 0, 0, 0), None
            if a < 243:
                return (r, g, b, 128), "semi"
            if (r, g, b) == (0, 0, 0):
                return (0, 0, 0, 0), "black"
            return (r, g, b, 255), "opaque"
        if a >= 128:
            return (r, g, b, 255), "opaque"
        return (0, 0, 0, 0), None

    for (ox, oy, nw, nh, px, py, pw, ph, st, iw, ih), img in parts:
        if img is None:
            continue

        def texel(tx, ty):
            tx, ty = min(max(tx, 0), iw - 1), min(max(ty, 0), ih - 1)
            i = (ty * iw + tx) * 4
            return tuple(img[i:i + 4])

        xa = min(max(math.floor((px - u0) * W / W0), 0), W)
        xb = min(max(math.ceil((px - u0 + pw) * W / W0), 0), W)
        ya = min(max(math.floor((py - v0) * H / H0), 0), H)
        yb = min(max(math.ceil((py - v0 + ph) * H / H0), 0), H)
        for y in range(ya, yb):
            V = (y + 0.5) * H0 / H + v0
            if not (py <= V < py + ph):
                continue
            for x in range(xa, xb):
                U = (x + 0.5) * W0 / W + u0
                if not (px <= U < px + pw):
                    continue
                X, Y = iw * (U - ox) / nw, ih * (V - oy) / nh
                near, cls = rule(texel(math.floor(X), math.floor(Y)), st)
                pixel = near
                if linear and near[3] != 0:
                    x0, y0 = math.floor(X - 0.5), math.floor(Y - 0.5)
                    fx, fy = X - 0.5 - x0, Y - 0.5 - y0
                    total, acc = 0.0, [0.0, 0.0, 0.0]
                    for (tx, ty, wt) in ((x0, y0, (1 - fx) * (1 - fy)), (x0 + 1, y0, fx * (1 - fy)),
                                         (x0, y0 + 1, (1 - fx) * fy), (x0 + 1, y0 + 1, fx * fy)):
                        p = texel(tx, ty)
                        if st:
                            ok = p != (0, 0, 0, 0) and rule(p, True)[1] == cls and cls != "black"
                        else:
                            ok = p[3] >= 128
                        if ok:
                            total += wt
                            acc = [acc[k] + wt * p[k] for k in range(3)]
                    if total > 0:
                        pixel = tuple(int(min(max(acc[k] / total + 0.5, 0), 255)) for k in range(3)) + (near[3],)
                out[(y * W + x) * 4:(y * W + x) * 4 + 4] = bytes(pixel)
    with open(out_path, "wb") as f:
        f.write(bytes(out))
    # The signature and its hash with the mask of the parts that had pixels.
    M = (1 << 64) - 1
    sig = [fmt << 32 | page_y << 16 | page_x, u0 | v0 << 8 | u1 << 16 | v1 << 24]
    rows = b"".join(data[((page_y + v0 + r) * 1024 + page_x + (u0 >> s)) * 2:
                         ((page_y + v0 + r) * 1024 + page_x + (u1 >> s) + 1) * 2] for r in range(H0))
    sig.append(xxhash.xxh3_64_intdigest(rows))
    sig.append(xxhash.xxh3_64_intdigest(b"".join(bytes((p & 255, p >> 8)) for p in palette)))
    sig.append(linear)
    mask = 0
    for i, ((ox, oy, nw, nh, px, py, pw, ph, st, iw, ih), img) in enumerate(parts):
        sig += [entry_ids[i], ox & 0xFFFFFFFF, oy & 0xFFFFFFFF, nw, nh, px & 0xFFFFFFFF, py & 0xFFFFFFFF, pw, ph, st]
        if img is not None:
            mask |= 1 << i
    h = mask ^ (len(sig) * 0x9E3779B97F4A7C15 & M)
    for w in sig:
        h ^= w
        h = h * 0xBF58476D1CE4E5B9 & M
        h ^= h >> 30
    print("%d %d %016X" % (W, H, h))


DUMPS_DOC = """A dump SPEC: "settings W_THRESHOLD H_THRESHOLD FORCE_ALPHA REDUCE C16 FULL_PAGES
PAGES", "upload X Y W H" lines (never overlapping), and "draw PAGE_X PAGE_Y FORMAT U_MIN U_MAX
V_MIN V_MAX CLUT_X CLUT_Y SEMI" lines; the dumps are those a flush after all draws writes."""


def dumps(vram_path, spec_path, out_dir):
    import os
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    import texture_reference as ref
    with open(vram_path, "rb") as f:
        data = f.read()

    def word(x, y):
        i = (y * 1024 + x) * 2
        return data[i] | data[i + 1] << 8

    wthr, hthr, force, reduce, c16, full, pages = 16, 16, 0, 1, 0, 0, 0
    sources = []  # dict(kind, rect, records)
    with open(spec_path) as f:
        spec = [line.split() for line in f if line.strip()]
    for v in spec:
        if v[0] == "settings":
            wthr, hthr, force, reduce, c16, full, pages = (int(t) for t in v[1:8])
        elif v[0] == "upload":
            sources.append(dict(kind=0, rect=tuple(int(t) for t in v[1:5]), records=[], key=None))
        elif v[0] == "draw":
            page_x, page_y, fmt, u0, u1, v0, v1, cx, cy, semi = (int(t) for t in v[1:11])
            sh = 2 - fmt
            rect = (page_x + (u0 >> sh), page_y + v0, (u1 >> sh) - (u0 >> sh) + 1, v1 - v0 + 1)
            if fmt == 2 and not c16:
                continue
            if pages:
                key = (page_x, page_y, fmt) + ((cx, cy) if fmt < 2 else ())
                found = [src for src in sources if src["key"] == key]
                if found:
                    targets = [(found[0], rect)]
                else:
                    src = dict(kind=1, rect=(page_x, page_y, 64 << fmt, 256), records=[], key=key)
                    sources.append(src)
                    targets = [(src, rect)]
            else:
                targets = []
                for src in sources:
                    if src["kind"] != 0 or not overlaps(src["rect"], rect):
                        continue
                    sx, sy, sw, shh = src["rect"]
                    x0, x1 = max(sx, rect[0]), min(sx + sw, rect[0] + rect[2])
                    y0, y1 = max(sy, rect[1]), min(sy + shh, rect[1] + rect[3])
                    targets.append((src, (x0, y0, x1 - x0, y1 - y0)))
            for src, (rx, ry, rw, rh) in targets:
                if fmt < 2 and (cx % 16 or cx >= 1024 or cy > 511):
                    continue
                count = 0 if fmt == 2 else min(16 if fmt == 0 else 256, 1024 - cx)
                pal = [word(cx + i, cy) for i in range(count)] if fmt < 2 else []
                region = [rx - src["rect"][0], ry - src["rect"][1], rw, rh]
                same = [r for r in src["records"] if r["fmt"] == fmt and r["pal"] == pal
                        and (fmt == 2 or (r["cx"], r["cy"]) == (cx, cy))]
                if same:
                    r = same[0]
                    ox, oy, ow, oh = r["region"]
                    x0, y0 = min(ox, region[0]), min(oy, region[1])
                    x1, y1 = max(ox + ow, region[0] + rw), max(oy + oh, region[1] + rh)
                    r["region"] = [x0, y0, x1 - x0, y1 - y0]
                    r["semi"] |= semi
                else:
                    src["records"].append(dict(fmt=fmt, pal=pal, cx=cx, cy=cy, region=region, semi=semi))
    names, seen = [], set()
    fmt_name = ["P4", "P8", "C16"]
    for src in sources:
        sx, sy, sw, shh = src["rect"]
        for r in src["records"]:
            fmt = r["fmt"]
            t = 4 >> fmt
            rx, ry, rw, rh = r["region"]
            if src["kind"] == 1 and full:
                rx, ry, rw, rh = 0, 0, sw, shh
            if fmt == 2 and not c16:
                continue
            if rw * t < wthr or rh < hthr:
                continue
            st = 0 if force else r["semi"]
            if src["kind"] == 0:
                hv = xxhash.xxh3_64_intdigest(ref.rect_bytes(data, sx, sy, sw, shh))
            else:
                hv = xxhash.xxh3_64_intdigest(ref.rect_bytes(data, sx + rx, sy + ry, rw, rh))

            def index(tx, ty):
                w = word(sx + rx + tx // t, sy + ry + ty)
                return (w >> ((tx % 4) * 4)) & 15 if fmt == 0 else (w >> ((tx % 2) * 8)) & 255 if fmt == 1 else w

            pal = r["pal"]
            if fmt == 2:
                pmin = pmax = ph = 0
            elif reduce:
                used = [index(tx, ty) for ty in range(rh) for tx in range(rw * t)]
                pmin, pmax = min(min(used), len(pal) - 1), min(max(used), len(pal) - 1)
                ph = xxhash.xxh3_64_intdigest(b"".join(bytes((c & 255, c >> 8)) for c in pal[:pmax - pmin + 1]))
            else:
                pmin, pmax = 0, 15 if fmt == 0 else 255
                ph = xxhash.xxh3_64_intdigest(b"".join(bytes((c & 255, c >> 8)) for c in pal))
            kind = "texupload" if src["kind"] == 0 else "texpage"
            nm = ref.name(kind, fmt_name[fmt], st, hv, ph, sw, shh, rx * t, ry, rw * t, rh, pmin, pmax)
            if nm in seen:
                continue
            seen.add(nm)
            out = bytearray()
            for ty in range(rh):
                for tx in range(rw * t):
                    i = index(tx, ty)
                    c = i if fmt == 2 else pal[i]
                    a = 255 if force else 0 if c == 0 else 143 if (c & 0x8000 and st) else 255
                    out += bytes((int((c & 31) * 255 / 31 + 0.5),
                                  int((c >> 5 & 31) * 255 / 31 + 0.5), int((c >> 10 & 31) * 255 / 31 + 0.5), a))
            with open(os.path.join(out_dir, nm + ".rgba"), "wb") as g:
                g.write(bytes(out))
            names.append(nm)
    print("\n".join(names))


def main():
    if sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "match":
        match(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "dumps":
        dumps(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "compose":
        compose(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
