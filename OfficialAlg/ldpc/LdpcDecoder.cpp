// The decoders: bit flipping over the column-wise circulant list (LP stage),
// then layered normalised min-sum with the engine's small integers (HP stage).
//
// The HP stage runs each block row as one layer: first the layer's write-back
// halves (the row's old messages leave L and the row's check state is built
// afresh from the normalised L), then its read halves (new messages from that
// state go into L, decisions and syndrome units follow), then its unit checks.
// The schedules we load have read row = own row, so every row sees the
// messages of the rows before it in the same iteration.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "OfficialAlg/ldpc/LdpcTables.h"

using namespace ldpc;

namespace {

constexpr int kHardMagnitude = 7;
constexpr int kLlrMax = 31;   // 6-bit L
constexpr int kMsgMax = 7;    // 4-bit R
constexpr int kLpStartThreshold = 4;

inline int Clip(int v, int lim) { return v > lim ? lim : (v < -lim ? -lim : v); }

// x 5/8, rounded up when bit 2 of |l| x 5 is set, clipped to the message width.
inline int Normalise(int l) {
    const int a = (l < 0 ? -l : l) * 5;
    const int r = std::min((a >> 3) + ((a >> 2) & 1), kMsgMax);
    return l < 0 ? -r : r;
}

inline int8_t Halve(int v) { return static_cast<int8_t>(v < 0 ? -((-v + 1) / 2) : (v + 1) / 2); }

bool BlockZero(const uint64_t* b) { return (b[0] | b[1] | b[2] | b[3]) == 0; }

int BlockPopcount(const uint64_t* b) {
    int c = 0;
    for (int i = 0; i < kWords; ++i) c += std::popcount(b[i]);
    return c;
}

// Unsatisfied checks of the packed decisions through H.
int FullSyndromeCount(const DecoderTables& t, const uint64_t* packed, uint64_t* syn) {
    std::fill(syn, syn + size_t(t.m) * kWords, 0);
    for (int r = 0; r < t.m; ++r)
        for (int c = 0; c < t.n; ++c) {
            const int s = t.h[size_t(r) * t.n + c];
            if (s >= 0) XorRotated(syn + size_t(r) * kWords, packed + size_t(c) * kWords, unsigned(s));
        }
    int count = 0;
    for (int r = 0; r < t.m; ++r) count += BlockPopcount(syn + size_t(r) * kWords);
    return count;
}

// The known-zero variables at the start of the codeword, within its length.
int64_t KnownZeros(const LDPC_DECODER& d, int64_t nBits) { return std::clamp<int64_t>(d.shortened_bits, 0, nBits); }

}  // namespace

void LdpcDecodeBitFlip(LDPC_DECODER* d) {
    if (!d || !d->tables) return;
    const DecoderTables& t = *d->tables;
    const int n = t.n, m = t.m;
    const int64_t nBits = int64_t(n) * kZ, s = KnownZeros(*d, nBits);
    for (int64_t v = 0; v < nBits; ++v) d->decisions[v] = static_cast<uint8_t>(uint8_t(d->channel[v]) >> 7);
    std::fill(d->decisions.begin(), d->decisions.begin() + s, 0);
    int threshold = kLpStartThreshold;
    int last = 0;
    for (int j = 1; j <= d->lp_iterations; ++j) {
        last = j;
        PackBits(d->decisions.data(), size_t(n), d->packed.data());
        uint64_t* syn = d->syndrome.data();
        std::fill(d->syndrome.begin(), d->syndrome.end(), 0);
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < t.p1_count[a]; ++k)
                XorRotated(syn + size_t(t.p1_row[a][k]) * kWords, &d->packed[size_t(a) * kWords], t.p1_shift[a][k]);
        int unsatisfied = 0;
        for (int r = 0; r < m; ++r) unsatisfied += BlockPopcount(syn + size_t(r) * kWords);
        d->unsatisfied = unsatisfied;
        if (j == 1) d->first_unsatisfied = unsatisfied;
        if (unsatisfied == 0) break;

        int largest = -kHardMagnitude;
        for (int a = 0; a < n; ++a) {
            // A bit's counter: its unsatisfied checks minus its satisfied ones.
            int8_t* cnt = &d->flip_counters[size_t(a) * kZ];
            uint8_t unsat[kZ] = {}, bits[kZ];
            for (int k = 0; k < t.p1_count[a]; ++k) {
                uint64_t seen[kWords];  // element b: the check that meets bit b
                RotateInto(seen, syn + size_t(t.p1_row[a][k]) * kWords, unsigned(kZ - t.p1_shift[a][k]));
                UnpackBits(seen, 1, bits);
                for (int b = 0; b < kZ; ++b) unsat[b] = static_cast<uint8_t>(unsat[b] + bits[b]);
            }
            const int weight = t.p1_count[a];
            for (int b = 0; b < kZ; ++b) {
                cnt[b] = static_cast<int8_t>(2 * unsat[b] - weight);
                largest = std::max<int>(largest, cnt[b]);
            }
            const int64_t first = int64_t(a) * kZ;
            for (int b = 0; b < kZ; ++b)
                if (cnt[b] >= threshold && first + b >= s) d->decisions[first + b] ^= 1;
        }
        threshold = largest > 3 ? largest - 1 : largest;
    }
    d->lp_used = std::min(last, std::max(d->lp_iterations, 0));
}

void LdpcDecodeMinSum(LDPC_DECODER* d) {
    if (!d || !d->tables) return;
    const DecoderTables& t = *d->tables;
    const int n = t.n, m = t.m;
    const int64_t nBits = int64_t(n) * kZ, s = KnownZeros(*d, nBits);
    int8_t* L = d->llr.data();
    int8_t* R = d->messages.data();
    std::memcpy(L, d->channel.data(), size_t(nBits));
    std::fill(L, L + s, int8_t(kLlrMax));
    std::fill(d->messages.begin(), d->messages.end(), 0);
    std::fill(d->unit_acc.begin(), d->unit_acc.end(), 0);
    uint64_t* packed = d->packed.data();
    for (int a = 0; a < n; ++a) PackSigns(L + size_t(a) * kZ, packed + size_t(a) * kWords);
    uint64_t* acc[3] = {d->unit_acc.data(), d->unit_acc.data() + size_t(m) * kWords,
                        d->unit_acc.data() + 2 * size_t(m) * kWords};  // units 0, 1 and 3
    const uint32_t allRows = m >= 32 ? ~0u : ((1u << m) - 1);
    uint32_t satisfied[3] = {0, 0, 0}, dirty[3] = {0, 0, 0};

    int best = INT_MAX, armedAt = 0, last = 0;
    bool shrunk = false, converged = false;
    for (int it = 1; it <= d->hp_iterations && !converged; ++it) {
        last = it;
        int count = 0;
        for (int r = 0; r < m && !converged; ++r) {
            const uint32_t begin = t.layer_begin[r], end = t.layer_begin[r + 1];
            // Write-back halves: take the row's old messages out, rebuild its
            // check state. A state of (7, 7, +, none) before the first input
            // gives the messages of one that the first input sets.
            int8_t* cMin = &d->check_min[size_t(r) * kZ];
            int8_t* cMin2 = &d->check_min2[size_t(r) * kZ];
            int8_t* cSign = &d->check_sign[size_t(r) * kZ];
            int16_t* cPos = &d->check_pos[size_t(r) * kZ];
            std::fill(cMin, cMin + kZ, kMsgMax);
            std::fill(cMin2, cMin2 + kZ, kMsgMax);
            std::fill(cSign, cSign + kZ, 1);
            std::fill(cPos, cPos + kZ, -1);
            for (uint32_t e = begin; e < end; ++e) {
                const ScheduleStep& st = t.steps[e];
                const int8_t* Re = R + size_t(e) * kZ;
                // Check u meets variable base + (u + shift) mod Z: two runs
                // without wrap. The minimum's position is the step whose edge
                // holds it, as a check meets one variable per step.
                const auto step = static_cast<int16_t>(e - begin);
                auto run = [step, s](int8_t* __restrict l8, const int8_t* __restrict re, int8_t* mn, int8_t* mn2,
                                     int8_t* sg, int16_t* pos, int len, int64_t v0) {
                    for (int u = 0; u < len; ++u) {
                        int l = Clip(l8[u] - re[u], kLlrMax);
                        l = v0 + u < s ? kLlrMax : l;
                        l8[u] = static_cast<int8_t>(l);
                        const int x = Normalise(l);
                        const int ax = x < 0 ? -x : x;
                        sg[u] = static_cast<int8_t>(x < 0 ? -sg[u] : sg[u]);
                        const bool lower = ax < mn[u];
                        mn2[u] = static_cast<int8_t>(lower ? mn[u] : std::min<int>(mn2[u], ax));
                        mn[u] = static_cast<int8_t>(lower ? ax : mn[u]);
                        pos[u] = lower ? step : pos[u];
                    }
                };
                const int64_t base = int64_t(st.column) * kZ;
                const int sh = st.shift, head = kZ - sh;
                run(L + base + sh, Re, cMin, cMin2, cSign, cPos, head, base + sh);
                run(L + base, Re + head, cMin + head, cMin2 + head, cSign + head, cPos + head, sh, base);
            }
            // Read halves: new messages, decisions, syndrome units.
            for (uint32_t e = begin; e < end; ++e) {
                const ScheduleStep& st = t.steps[e];
                int8_t* Re = R + size_t(e) * kZ;
                const auto step = static_cast<int16_t>(e - begin);
                auto run = [step](int8_t* __restrict l8, int8_t* __restrict re, const int8_t* mn, const int8_t* mn2,
                                  const int8_t* sg, const int16_t* pos, int len) {
                    for (int u = 0; u < len; ++u) {
                        const int mag = pos[u] == step ? mn2[u] : mn[u];
                        const int rn = (l8[u] < 0 ? -mag : mag) * sg[u];
                        re[u] = static_cast<int8_t>(rn);
                        l8[u] = static_cast<int8_t>(Clip(l8[u] + rn, kLlrMax));
                    }
                };
                const int64_t base = int64_t(st.column) * kZ;
                const int sh = st.shift, head = kZ - sh;
                run(L + base + sh, Re, cMin, cMin2, cSign, cPos, head);
                run(L + base, Re + head, cMin + head, cMin2 + head, cSign + head, cPos + head, sh);
                uint64_t decided[kWords];
                PackSigns(L + base, decided);
                uint64_t* col = packed + size_t(st.column) * kWords;
                if (std::memcmp(decided, col, sizeof decided) != 0) {
                    std::memcpy(col, decided, sizeof decided);
                    for (uint16_t rr : t.rows_of_column[st.column])
                        for (int k = 0; k < 3; ++k) {
                            satisfied[k] &= ~(1u << rr);
                            dirty[k] |= 1u << rr;
                        }
                }
                for (int k = 0; k < 3; ++k) XorRotated(acc[k] + size_t(r) * kWords, col, st.shift);
            }
            // Unit checks of the layer's records.
            const uint32_t bit = 1u << r;
            auto check = [&](int k) {
                uint64_t* a = acc[k] + size_t(r) * kWords;
                if (BlockZero(a) && !(dirty[k] & bit)) satisfied[k] |= bit;
                std::fill(a, a + kWords, 0);
                dirty[0] &= ~bit;
                dirty[2] &= ~bit;
            };
            for (uint32_t e = begin; e < end && !converged; ++e) {
                const ScheduleStep& st = t.steps[e];
                if (st.unit0) check(0);
                if (st.layer_end) {
                    uint64_t* a = acc[1] + size_t(r) * kWords;
                    const int un = BlockPopcount(a);
                    count += un;
                    if (un == 0) satisfied[1] |= bit;
                    std::fill(a, a + kWords, 0);
                }
                if (st.unit3) check(2);
                if ((satisfied[0] | satisfied[1] | satisfied[2]) == allRows) {
                    // The units may only claim what the decisions show.
                    if (FullSyndromeCount(t, packed, d->syndrome.data()) == 0)
                        converged = true;
                    else
                        satisfied[0] = satisfied[1] = satisfied[2] = 0;
                }
            }
        }
        if (converged) {
            d->unsatisfied = 0;
            break;
        }
        best = std::min(best, count);
        if (it == 1 && d->first_unsatisfied < 0) d->first_unsatisfied = count;
        d->unsatisfied = count;
        if (!shrunk && armedAt == 0 && it > 31 && count < 20 && it >= 3) {
            armedAt = it;
        } else if (!shrunk && armedAt != 0 && it == armedAt + 1) {
            for (int64_t v = 0; v < nBits; ++v) L[v] = Halve(L[v]);
            for (auto& x : d->messages) x = Halve(x);
            for (auto& x : d->check_min) x = Halve(x);
            for (auto& x : d->check_min2) x = Halve(x);
            shrunk = true;
        }
    }
    (void)best;
    d->hp_used = std::min(last, std::max(d->hp_iterations, 0));
    UnpackBits(packed, size_t(n), d->decisions.data());
}

void LdpcDecodeFrame(LDPC_CODEC_STATE* st, const int8_t* in, uint8_t* out) {
    if (!st || !in || !out) return;
    LDPC_CODEC_PARAMS& p = st->params;
    LDPC_DECODER& d = st->decoder;
    p.decode_ok = 0;
    if (!d.tables) {
        p.first_syndrome = -1;
        p.iterations = 0;
        return;
    }
    const DecoderTables& t = *d.tables;
    const int64_t nBits = int64_t(t.n) * kZ;
    const bool soft = p.input_mode >= 3;
    if (soft)
        std::memcpy(d.channel.data(), in, size_t(nBits));
    else
        for (int64_t v = 0; v < nBits; ++v)
            d.channel[v] = static_cast<int8_t>(kHardMagnitude - 2 * kHardMagnitude * (in[v] & 1));
    d.unsatisfied = -1;
    d.first_unsatisfied = -1;
    d.lp_used = d.hp_used = 0;

    bool hpRan = false, anyRan = false;
    if (!soft && d.lp_iterations > 0) {
        LdpcDecodeBitFlip(&d);
        anyRan = true;
    }
    if ((soft || d.unsatisfied != 0) && d.hp_iterations > 0) {
        LdpcDecodeMinSum(&d);
        hpRan = anyRan = true;
    }
    if (!anyRan)
        for (int64_t v = 0; v < nBits; ++v) d.decisions[v] = static_cast<uint8_t>(uint8_t(d.channel[v]) >> 7);

    const int64_t s = KnownZeros(d, nBits);
    // The known zeros are passed through as received.
    std::memcpy(out, d.decisions.data(), size_t(nBits));
    for (int64_t v = 0; v < s; ++v) out[v] = static_cast<uint8_t>(soft ? in[v] < 0 : in[v] & 1);

    if (anyRan && d.unsatisfied == 0) {
        PackBits(d.decisions.data(), size_t(t.n), d.packed.data());
        p.decode_ok = FullSyndromeCount(t, d.packed.data(), d.syndrome.data()) == 0 ? 1 : 0;
    }
    p.first_syndrome = d.first_unsatisfied >= 0 ? d.first_unsatisfied : (hpRan ? 0 : -1);
    p.iterations = d.lp_used + d.hp_used;
}
