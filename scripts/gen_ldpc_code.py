#!/usr/bin/env python3
"""Generates the station's own LDPC codes and the advance-data scrambler seeds.

Drives whose firmware uses another code or other seeds need those supplied;
everything here is the station's choice, made once and deterministically.

Codes (circulant size Z = 256, m = 8 parity block rows):
  8/72  CODE RATE ID 0x88, n = 72: the codec's built-in code
  8/73  CODE RATE ID 0xA8, n = 73: the coder file public/Coder/Brellum_8_73.ini, shipped
        as its .dat twin

H = [H_d | H_p]. H_d: every data block column has weight 4, rows chosen to keep
row weights even, shifts picked greedily so that H has no 4-cycle. H_p: parity
column j has weight 3, at block rows j, j+1 and j+3 (mod m). Those offsets
differ pairwise by distinct amounts mod 8, so two parity columns share at most
one row and H_p has no 4-cycle whatever its shifts; the pattern's polynomial
1 + x + x^3 has odd weight, so H_p is invertible (over GF(2)[x]/(x^Z + 1) a
block-circulant matrix is invertible when its pattern of single circulants
is over GF(2)).

A parity pair of weight 2 sharing a row always had a trapping set: bit x of
one column and bit x + d of the other both wrong left each bit one satisfied
and one unsatisfied check, which neither decoder stage leaves, so two bad
columns d apart in the parity failed whatever the shifts. With weight 3 and
one shared row such a bit keeps two unsatisfied checks of three. The parity
shifts still keep every d of two parity columns off a multiple of 8 (no two
whole bytes line up bit for bit, which leaves the bit-flipping stage ties it
does not break) and give each pair its own d.

H_p is proved invertible by Gauss-Jordan elimination on the dense 2048 x 2048
matrix; B (the encoder's parity table) is the first row of each block row of
its inverse. A = H_d. The P2 schedule lists the circulants of each block row in
column order, read row = own row = unit-3 row, the last of a row carrying the
layer-end and unit 0/3 check bits, ended by five skipped end-mark records.
Random frames encoded with A and B (the codec's own steps) are checked for a
zero syndrome against H. Then frames with whole bytes wrong are decoded by the
bit-flipping stage alone, as the codec runs it with the option file's LP
iteration count (a frame it corrects never reaches the min-sum stage): two
wrong bytes at every byte distance in every two parity circulants, and random
data/parity and data/data byte pairs.

Outputs (checked in):
  OfficialAlg/ldpc/LdpcBuiltinCode.cpp          8/72 as built-in matrix text
  tests/data/ldpc/ldpc_8_72.txt                 8/72 as a plain matrix file
  tests/data/tool-dat/public/Coder/config.dat   option file (text of the .dat)
  tests/data/tool-dat/public/Coder/Brellum_8_73.dat  8/73 matrix file (likewise)
  scan/AdvanceScrambleSeeds.cpp                 256 scrambler start values

Usage: gen_ldpc_code.py [--check] [root]
  --check  regenerate in memory and fail when a checked-in output differs.
"""
import os
import random
import sys

Z = 256
M = 8
DATA_COLUMN_WEIGHT = 4
LP_ITERATIONS = 8
HP_ITERATIONS = 20

CODES = {
    # name: (CODE RATE ID, random seed)
    "8_72": (0x88, 0x5EED0872),
    "8_73": (0xA8, 0x5EED0873),
}
SEED_TABLE_SEED = 0x5C4A3B1E
FRAMES_CHECKED = 16
PARITY_ROWS = (0, 1, 3)
PARITY_SEED = 0x1
MIXED_PAIRS_CHECKED = 96

MASK = (1 << Z) - 1


def rotl(x, s):
    """Rotates a Z-bit block whose element t is int bit Z-1-t: element t of
    the result is element t+s of x (mod Z)."""
    s %= Z
    return ((x << s) | (x >> (Z - s))) & MASK if s else x


def dims(rate_id):
    return rate_id & 0x1F, (rate_id >> 5) + 68


def four_cycle(H, r, c, s, rows_of_col, cols_of_row):
    """True when entry (r, c, s) closes a 4-cycle with entries already in H."""
    for r2 in rows_of_col[c]:
        if r2 == r:
            continue
        s2 = H[r2][c]
        for c2 in cols_of_row[r]:
            if c2 == c or H[r2][c2] < 0:
                continue
            if (s - s2 + H[r2][c2] - H[r][c2]) % Z == 0:
                return True
    return False


def build_h(rate_id, seed):
    m, n = dims(rate_id)
    k = n - m
    rng = random.Random(seed)
    H = [[-1] * n for _ in range(m)]
    rows_of_col = [[] for _ in range(n)]
    cols_of_row = [[] for _ in range(m)]

    def put(r, c, s):
        H[r][c] = s
        rows_of_col[c].append(r)
        cols_of_row[r].append(c)

    # Parity part: column j at block rows j, j+1 and j+3 (mod m). A bad column
    # puts the same byte wrong in every frame, so two of them meet the parity
    # as fixed byte pairs, and the shifts decide which bits of two parity
    # columns share a check. Equal shifts (the zeros of a plain dual diagonal)
    # put the same bits of every two neighbouring circulants on one check: two
    # bad columns a circulant apart then lined up in whichever neighbouring
    # pair they fell. The shifts are distinct so that each pair of columns
    # shares checks at its own distance d, and one distance between two bad
    # columns lines up bits in one pair of parity circulants at most; d is no
    # multiple of 8 because two whole wrong bytes meeting bit for bit leave the
    # bit-flipping stage ties it does not break.
    prng = random.Random(seed ^ PARITY_SEED)
    distances = set()
    for j in range(m):
        for r in sorted((j + o) % m for o in PARITY_ROWS):
            for _ in range(10000):
                s = prng.getrandbits(8)
                ds = [(s - H[r][c]) % Z for c in cols_of_row[r]]
                if all(d % 8 and d not in distances and Z - d not in distances for d in ds) and len(set(ds)) == len(ds):
                    break
            else:
                raise SystemExit("no parity shift at (%d, %d)" % (r, k + j))
            distances.update(ds)
            put(r, k + j, s)

    for c in range(k):
        # Lightest rows first (ties at random) keep the row weights even.
        order = sorted(range(m), key=lambda r: (len(cols_of_row[r]), rng.getrandbits(16)))
        for r in sorted(order[:DATA_COLUMN_WEIGHT]):
            for _ in range(10000):
                s = rng.getrandbits(8)
                if not four_cycle(H, r, c, s, rows_of_col, cols_of_row):
                    put(r, c, s)
                    break
            else:
                raise SystemExit("no shift without a 4-cycle at (%d, %d)" % (r, c))
    return m, n, H


def assert_no_four_cycle(m, n, H):
    for r1 in range(m):
        for r2 in range(r1 + 1, m):
            common = [c for c in range(n) if H[r1][c] >= 0 and H[r2][c] >= 0]
            for i, c1 in enumerate(common):
                for c2 in common[i + 1:]:
                    if (H[r1][c1] - H[r1][c2] + H[r2][c2] - H[r2][c1]) % Z == 0:
                        raise SystemExit("4-cycle at rows %d,%d columns %d,%d" % (r1, r2, c1, c2))


def dense_inverse_first_rows(m, n, H):
    """Inverts the dense H_p by Gauss-Jordan elimination over GF(2) and returns
    row r*Z of the inverse for every block row r, as an int whose bit
    (m*Z-1 - column) is the entry of that column (MSB-first order)."""
    k = n - m
    size = m * Z
    rows = []
    for r in range(m):
        for u in range(Z):
            v = 0
            for j in range(m):
                s = H[r][k + j]
                if s >= 0:
                    v |= 1 << (j * Z + (u + s) % Z)  # bit = column index
            rows.append(v | (1 << (size + r * Z + u)))  # augmented identity
    for col in range(size):
        bit = 1 << col
        piv = next((i for i in range(col, size) if rows[i] & bit), None)
        if piv is None:
            raise SystemExit("H_p is singular (column %d)" % col)
        rows[col], rows[piv] = rows[piv], rows[col]
        p = rows[col]
        for i in range(size):
            if i != col and rows[i] & bit:
                rows[i] ^= p
    first = []
    for r in range(m):
        inv = rows[r * Z] >> size  # bit = column index
        v = 0
        for colx in range(size):
            if inv >> colx & 1:
                v |= 1 << (size - 1 - colx)
        first.append(v)
    return first


def b_blocks(m, brow):
    """B row as m blocks of Z bits (element t = int bit Z-1-t)."""
    size = m * Z
    return [(brow >> (size - (c + 1) * Z)) & MASK for c in range(m)]


def encode(m, n, H, B, data_blocks):
    """The codec's encoder: A accumulation, then B with rotation."""
    k = n - m
    acc = [0] * m
    for j in range(m):
        for i in range(k):
            s = H[j][i]
            if s >= 0:
                acc[j] ^= rotl(data_blocks[i], s)
    parity = []
    for r in range(m):
        p = 0
        for c, blk in enumerate(b_blocks(m, B[r])):
            t = blk
            while t:
                hi = t.bit_length() - 1
                p ^= rotl(acc[c], Z - 1 - hi)
                t &= ~(1 << hi)
        parity.append(p)
    return data_blocks + parity


def syndrome_zero(m, n, H, blocks):
    for j in range(m):
        acc = 0
        for c in range(n):
            if H[j][c] >= 0:
                acc ^= rotl(blocks[c], H[j][c])
        if acc:
            return False
    return True


def shared_check_pairs(m, n, H):
    """(c1, c2, d) for every two parity columns with a block row in common: bit
    x of c1 and bit x + d of c2 meet one check of that row."""
    k = n - m
    out = []
    for r in range(m):
        cols = [c for c in range(k, n) if H[r][c] >= 0]
        for i, c1 in enumerate(cols):
            for c2 in cols[i + 1:]:
                out.append((c1, c2, (H[r][c2] - H[r][c1]) % Z))
    return out


def assert_parity_pairs_apart(m, n, H):
    k = n - m
    for c1 in range(k, n):
        for c2 in range(c1 + 1, n):
            if sum(1 for r in range(m) if H[r][c1] >= 0 and H[r][c2] >= 0) > 1:
                raise SystemExit("parity columns %d and %d share more than one row" % (c1, c2))
    ds = []
    for c1, c2, d in shared_check_pairs(m, n, H):
        if d % 8 == 0:
            raise SystemExit("parity columns %d and %d share checks on whole bytes %d apart" % (c1, c2, d // 8))
        ds += [d, Z - d]
    if len(set(ds)) != len(ds):
        raise SystemExit("two pairs of parity columns share checks at the same distance")


def bit_flip_corrects(m, n, H, errors):
    """The codec's bit-flipping stage over an error pattern (n blocks): a bit's
    counter is its unsatisfied checks minus its satisfied ones; bits at or over
    the threshold flip, the first threshold 4, then the last iteration's
    largest counter (less one above 3). True when a syndrome computed at the
    start of one of LP_ITERATIONS iterations is zero with no error left. The
    stage depends on the syndrome only, so the pattern stands for any frame."""
    checks = [[(r, H[r][c]) for r in range(m) if H[r][c] >= 0] for c in range(n)]
    e = list(errors)
    threshold = 4
    for _ in range(LP_ITERATIONS):
        syn = [0] * m
        for c in range(n):
            for r, s in checks[c]:
                syn[r] ^= rotl(e[c], s)
        if not any(syn):
            return not any(e)
        largest = -7
        flips = []
        for c in range(n):
            w = len(checks[c])
            # at_least[u]: the bits with u or more unsatisfied checks.
            at_least = [MASK] + [0] * w
            for r, s in checks[c]:
                seen = rotl(syn[r], Z - s)  # element b: the check that meets bit b
                for u in range(w, 0, -1):
                    at_least[u] |= at_least[u - 1] & seen
            most = max(u for u in range(w + 1) if at_least[u])
            largest = max(largest, 2 * most - w)
            need = -(-(threshold + w) // 2)  # 2u - w >= threshold
            flips.append(MASK if need <= 0 else (0 if need > w else at_least[need]))
        for c in range(n):
            e[c] ^= flips[c]
        threshold = largest - 1 if largest > 3 else largest
    return False


def byte_error(rng, place, all_bits):
    value = 0xFF if all_bits else rng.randrange(1, 256)
    return value << (Z - 8 - 8 * place)


def check_byte_pairs(name, m, n, H, rng):
    """Two whole bytes wrong: in every two parity circulants at every byte
    distance (a quasi-cyclic code and a stage that sees only the syndrome
    decode every place alike, so one place per distance stands for all), and
    at random places of a data and a parity circulant and of two data ones."""
    k = n - m
    cases = []
    for c1 in range(k, n):
        for c2 in range(c1 + 1, n):
            for apart in range(Z // 8):
                p = rng.randrange(Z // 8)
                cases.append((c1, p, c2, (p + apart) % (Z // 8), True))
    for i in range(MIXED_PAIRS_CHECKED):
        c1, c2 = rng.sample(range(k), 2)
        if i % 2:
            c2 = rng.randrange(k, n)
        cases.append((c1, rng.randrange(Z // 8), c2, rng.randrange(Z // 8), i % 4 < 2))
    for c1, p1, c2, p2, all_bits in cases:
        e = [0] * n
        e[c1] ^= byte_error(rng, p1, all_bits)
        e[c2] ^= byte_error(rng, p2, all_bits)
        if not bit_flip_corrects(m, n, H, e):
            raise SystemExit("code %s: bytes %d of column %d and %d of column %d wrong are not corrected"
                             % (name, p1, c1, p2, c2))


def p2_records(m, n, H):
    recs = []
    for r in range(m):
        cols = [c for c in range(n) if H[r][c] >= 0]
        for i, c in enumerate(cols):
            v = (r << 28) | (r << 23) | (c << 16) | (H[r][c] << 8)
            if i == len(cols) - 1:
                v |= (1 << 36) | (1 << 35) | (1 << 34)
            recs.append(v)
    recs += [(1 << 37) | (1 << 33)] * 5
    return recs


def matrix_text(rate_id, m, n, H, B, with_h):
    k = n - m
    out = ["# LDPC code of the station: Z = %d, m = %d, n = %d (generated by scripts/gen_ldpc_code.py)"
           % (Z, m, n), "CODE RATE ID", "%02X" % rate_id, "A MATRIX FOR LDPC ENCODER"]
    for j in range(m):
        out.append(" ".join(str(H[j][i]) for i in range(k)))
    out.append("B FORMAT FOR LDPC ENCODER")
    nbytes = m * Z // 8
    for r in range(m):
        raw = B[r].to_bytes(nbytes, "big")
        out.append(" ".join("%02X" % b for b in raw))
    if with_h:
        out.append("H MATRIX FOR LDPC DECODER")
        for j in range(m):
            out.append(" ".join(str(H[j][c]) for c in range(n)))
    out.append("P2 FORMAT FOR LDPC DECODER")
    out += ["%010X" % v for v in p2_records(m, n, H)]
    return "\n".join(out) + "\n"


def make_code(name):
    rate_id, seed = CODES[name]
    m, n, H = build_h(rate_id, seed)
    assert m == M and max(sum(1 for r in range(m) if H[r][c] >= 0) for c in range(n)) <= 5
    assert_no_four_cycle(m, n, H)
    assert_parity_pairs_apart(m, n, H)
    B = dense_inverse_first_rows(m, n, H)
    rng = random.Random(seed ^ 0xC0DE)
    for _ in range(FRAMES_CHECKED):
        data = [rng.getrandbits(Z) for _ in range(n - m)]
        if not syndrome_zero(m, n, H, encode(m, n, H, B, data)):
            raise SystemExit("code %s: an encoded frame has a non-zero syndrome" % name)
    check_byte_pairs(name, m, n, H, rng)
    return rate_id, m, n, H, B


def builtin_source(text):
    lines = text.splitlines()
    body = "\n".join('    "%s\\n"' % line for line in lines)
    return ("// Generated by scripts/gen_ldpc_code.py; do not edit. The codec's built-in\n"
            "// code (8/72), in the plain matrix-file form: H comes from the P2 schedule.\n"
            '#include "OfficialAlg/ldpc/LdpcBuiltinCode.h"\n\n'
            "namespace ldpc {\n\n"
            "const char* BuiltinMatrixText() {\n"
            "    return\n" + body + ";\n}\n\n}  // namespace ldpc\n")


def scrambler_step(r):
    b = (r >> 1) | ((r & 0x2) << 14)
    return (b ^ (b >> 1) ^ ((r & 0x4) << 12) ^ ((r & 0x8) << 12)) & 0xFFFF


def scrambler_seeds():
    """256 start values: none reaches the dead state 0 (the register would stop
    scrambling) and no two give the same word sequence (the sequence is
    step(seed), step(step(seed)), ..., so their first steps differ)."""
    nxt = [scrambler_step(r) for r in range(1 << 16)]
    dies = [None] * (1 << 16)
    dies[0] = True
    for start in range(1 << 16):
        path = []
        r = start
        seen = set()
        while dies[r] is None and r not in seen:
            seen.add(r)
            path.append(r)
            r = nxt[r]
        verdict = dies[r] if dies[r] is not None else False
        for p in path:
            dies[p] = verdict
    rng = random.Random(SEED_TABLE_SEED)
    seeds, firsts = [], set()
    while len(seeds) < 256:
        s = rng.getrandbits(16)
        if dies[s] or nxt[s] in firsts:
            continue
        seeds.append(s)
        firsts.add(nxt[s])
    return seeds


def seeds_source(seeds):
    rows = []
    for i in range(0, 256, 8):
        rows.append("    " + ", ".join("0x%04X" % s for s in seeds[i:i + 8]) + ",")
    return ("// Generated by scripts/gen_ldpc_code.py; do not edit. Start values of the\n"
            "// advance-data scrambler: none runs into the dead state 0 and no two give\n"
            "// the same word sequence.\n"
            '#include "scan/AdvanceScrambleSeeds.h"\n\n'
            "namespace scan {\n\n"
            "const uint16_t kAdvanceScrambleSeeds[256] = {\n" + "\n".join(rows) + "\n};\n\n"
            "}  // namespace scan\n")


def option_text():
    return ("# LDPC coder options of the station (generated by scripts/gen_ldpc_code.py).\n"
            "# The code comes from the coder file given beside this one, or is built in.\n"
            "-LDPC_LP_ITERATION_NUM %d\n"
            "-LDPC_HP_ITERATION_NUM %d\n"
            "-LDPC_SHORTEN_BYTE 0\n"
            "-LDPC_INPUT_MODE 0\n" % (LP_ITERATIONS, HP_ITERATIONS))


def outputs():
    _, m, n, H, B = make_code("8_72")
    c72 = matrix_text(0x88, m, n, H, B, with_h=True)
    builtin = matrix_text(0x88, m, n, H, B, with_h=False)
    rid, m3, n3, H3, B3 = make_code("8_73")
    c73 = matrix_text(rid, m3, n3, H3, B3, with_h=True)
    return {
        "OfficialAlg/ldpc/LdpcBuiltinCode.cpp": builtin_source(builtin),
        "tests/data/ldpc/ldpc_8_72.txt": c72,
        "tests/data/tool-dat/public/Coder/config.dat": option_text(),
        "tests/data/tool-dat/public/Coder/Brellum_8_73.dat": c73,
        "scan/AdvanceScrambleSeeds.cpp": seeds_source(scrambler_seeds()),
    }


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    differ = []
    for rel, text in outputs().items():
        path = os.path.join(root, rel)
        if check:
            try:
                with open(path, encoding="ascii", newline="") as f:
                    if f.read() != text:
                        differ.append(rel)
            except OSError:
                differ.append(rel)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="ascii", newline="") as f:
                f.write(text)
    if differ:
        print("out of date: " + ", ".join(differ))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
