import gzip, zlib, bz2, lzma, struct

class R:
    def __init__(self, data):
        self.d = data; self.p = 0; self.refs = []
    def int(self):
        v = struct.unpack_from(">i", self.d, self.p)[0]; self.p += 4; return v
    def obj(self):
        flags = self.int()
        t = flags & 0xFF
        has_attr = flags & (1 << 9); has_tag = flags & (1 << 10)
        if t == 254 or t == 242: return None  # NILVALUE / empty env
        if t in (253, 252, 251, 250, 249, 248, 247, 246): return None
        if t == 255:  # REFSXP
            i = flags >> 8
            if i == 0: i = self.int()
            return self.refs[i - 1]
        if t == 1:  # SYMSXP
            s = self.obj(); self.refs.append(s); return s
        if t == 9:  # CHARSXP
            n = self.int()
            if n == -1: return None
            s = self.d[self.p:self.p + n].decode("utf-8", "replace"); self.p += n; return s
        if t in (2, 6, 17, 5):  # pairlist-like
            attr = self.obj() if has_attr else None
            tag = self.obj() if has_tag else None
            car = self.obj(); cdr = self.obj()
            return ("pair", tag, car, cdr)
        if t == 16 or t == 19 or t == 20:
            n = self.int(); v = [self.obj() for _ in range(n)]
        elif t in (13, 10):
            n = self.int(); v = list(struct.unpack_from(">%di" % n, self.d, self.p)); self.p += 4 * n
        elif t == 14:
            n = self.int(); v = list(struct.unpack_from(">%dd" % n, self.d, self.p)); self.p += 8 * n
        else:
            raise ValueError("R type %d not handled" % t)
        attrs = self.obj() if has_attr else None
        return ("vec", v, attrs)

def unserialize(data):
    assert data[:2] == b"X\n", data[:2]
    r = R(data); r.p = 2
    version = r.int(); r.int(); r.int()
    if version == 3:
        n = r.int(); r.p += n
    return r.obj()

def pairs(p):
    out = {}
    while p is not None and p[0] == "pair":
        out[p[1]] = p[2]; p = p[3]
    return out

def lazyload(prefix):
    index = unserialize(gzip.decompress(open(prefix + ".rdx", "rb").read()))
    names = index[2]; top = index[1]
    attrs = pairs(names)
    keys = attrs["names"][1]
    variables = dict(zip(keys, top))["variables"]
    vnames = pairs(variables[2])["names"][1]
    db = open(prefix + ".rdb", "rb").read()
    out = {}
    for name, loc in zip(vnames, variables[1]):
        off, length = loc[1]
        chunk = db[int(off):int(off) + int(length)]
        size = struct.unpack(">I", chunk[:4])[0]
        kind = chunk[4:5]
        if kind == b"Z": raw = zlib.decompress(chunk[5:])
        elif kind == b"2": raw = bz2.decompress(chunk[5:])
        elif kind == b"X": raw = lzma.decompress(chunk[5:])
        elif kind == b"0": raw = chunk[5:]
        else: raw = zlib.decompress(chunk[4:])
        out[name] = unserialize(raw)
    return out
