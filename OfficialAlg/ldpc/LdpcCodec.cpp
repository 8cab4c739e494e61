// State, option file, (re-)initialisation and the encoder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "OfficialAlg/ldpc/LdpcTables.h"

using namespace ldpc;

namespace {

constexpr size_t kOptionLineMax = 3000;
constexpr int kSoftTableSize = 64;
constexpr int kSoftListSize = 5;

// dst must have room for kLdpcTextMax bytes. Longer text is cut so that the terminator always
// fits.
void CopyText(char* dst, const std::string& src) {
    const size_t n = std::min(src.size(), size_t(kLdpcTextMax - 1));
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// Cuts at the same length as CopyText, so a text kept in the state comes through the parameter
// block unchanged.
std::string Clip(const std::string& s) { return s.substr(0, kLdpcTextMax - 1); }

// Tokens split at any of delims.
std::vector<std::string> Split(const char* text, const char* delims) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text; *p; ++p) {
        // Runs of delimiters yield no empty tokens. The loop stops at the terminator, which strchr
        // would otherwise report as found in delims.
        if (std::strchr(delims, *p)) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The items of a list value, up to a token that starts with '#'.
std::vector<std::string> ListItems(const char* value) {
    std::vector<std::string> items;
    // The colon separates items here, though not in single-value options: "= 1:2 3 #4 5" gives 1,
    // 2 and 3. A '#' inside a token, as in "3#4", does not end the list.
    for (auto& tok : Split(value, " \t\r\n:=")) {
        if (tok[0] == '#') break;
        items.push_back(tok);
    }
    return items;
}

// Text without a leading number gives 0, so an integer option with no value sets its field to 0;
// "12ab" gives 12.
int ToInt(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

// The text after base must match a suffix in full. "-LDPC_SI_LLR_UPPER" with base "-LDPC_SI_LLR_"
// gives 1, and anything else outside the list gives -1.
int SoftIndex(const char* option, const char* base) {
    static const char* const kSuffix[] = {"LOWER", "UPPER", "EXTRA"};
    const size_t len = std::strlen(base);
    if (std::strncmp(option, base, len) != 0) return -1;
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(option + len, kSuffix[i]) == 0) return i;
    return -1;
}

// Identity of a matrix file as last seen; false when it cannot be examined.
bool FileIdentity(const std::string& path, int64_t& size, int64_t& mtime) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    // Nanoseconds are kept so that two writes within one second can still differ.
    mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    return true;
}

// Loads (or reuses) the tables of the state's matrix file into state->loaded.
int LoadMatrix(LDPC_CODEC_STATE* st) {
    auto& cache = st->loaded;
    const std::string& path = st->enc_matrix_path;
    int64_t size = 0, mtime = 0;
    const bool exists = FileIdentity(path, size, mtime);
    // An existing file matches only a cache entry with the same path, size and time; a missing one
    // matches only the built-in code. On a match the table pointers stay the same, which lets
    // SetEncoder and SetDecoder keep their buffers.
    if (cache.encoder && cache.decoder) {
        if (exists ? (!cache.builtin && cache.path == path && cache.size == size && cache.mtime_ns == mtime)
                   : cache.builtin)
            return 0;
    }
    // Cleared before loading, so a load that fails leaves nothing for a later call to reuse.
    cache = {};
    std::string text;
    std::string name = path;
    // The built-in code stands in for a file that is missing or cannot be read. A file that reads
    // but does not load is an error and is not replaced.
    bool builtin = !exists || !ReadWholeFile(path, text);
    if (builtin) {
        text = BuiltinMatrixText();
        name = "built-in code";
    }
    std::shared_ptr<const EncoderTables> enc;
    std::shared_ptr<const DecoderTables> dec;
    if (int rc = LoadEncoderTables(text, name, enc)) return rc;
    if (int rc = LoadDecoderTables(text, name, dec)) return rc;
    if (enc->m != dec->m || enc->n != dec->n) {
        Message("Error: the encoder and decoder sections of %s describe different codes\n", name.c_str());
        return 2;
    }
    cache.path = builtin ? std::string() : path;
    cache.builtin = builtin;
    // Size and time were taken before the file was read. If it changes after that, the next call
    // sees a different identity and loads it again.
    cache.size = size;
    cache.mtime_ns = mtime;
    cache.encoder = std::move(enc);
    cache.decoder = std::move(dec);
    return 0;
}

void SetEncoder(LDPC_ENCODER& e, const std::shared_ptr<const EncoderTables>& t) {
    if (e.tables == t) return;
    // The reset releases the old tables and buffers. t refers to the pointer in the state's cache,
    // not to e.tables, so it outlives the reset.
    LdpcFreeEncoder(&e);
    e.tables = t;
    e.m = t->m;
    e.n = t->n;
    e.z = kZ;
    e.accumulator.assign(size_t(e.m) * kWords, 0);
    e.parity.assign(size_t(e.m) * kWords, 0);
    e.data.assign(size_t(e.n - e.m) * kWords, 0);
    e.data_bits = (e.n - e.m) * kZ;
    e.parity_bits = e.m * kZ;
    e.code_bits = e.n * kZ;
}

void SetDecoder(LDPC_DECODER& d, const std::shared_ptr<const DecoderTables>& t) {
    if (d.tables == t) return;
    // The reset below clears the whole struct, so the settings already made by options or the
    // parameter block are carried across it.
    const int32_t lp = d.lp_iterations, hp = d.hp_iterations, s = d.shortened_bits;
    LdpcFreeDecoder(&d);
    d.lp_iterations = lp;
    d.hp_iterations = hp;
    d.shortened_bits = s;
    d.tables = t;
    d.m = t->m;
    d.n = t->n;
    d.z = kZ;
    const size_t n = size_t(d.n) * kZ, checks = size_t(d.m) * kZ;
    d.channel.assign(n, 0);
    d.llr.assign(n, 0);
    d.messages.assign(t->steps.size() * kZ, 0);
    d.decisions.assign(n, 0);
    d.flip_counters.assign(n, 0);
    d.check_sign.assign(checks, 1);
    d.check_min.assign(checks, 0);
    d.check_min2.assign(checks, 0);
    d.check_pos.assign(checks, -1);
    d.packed.assign(size_t(d.n) * kWords, 0);
    d.syndrome.assign(size_t(d.m) * kWords, 0);
    d.unit_acc.assign(3 * size_t(d.m) * kWords, 0);
}

}  // namespace

// Returns 3 for a null state pointer or when allocation fails. *params points into the state
// itself, so it is valid only until LdpcFreeCodec and must not be freed on its own.
int LdpcAllocState(LDPC_CODEC_STATE** state, LDPC_CODEC_PARAMS** params) {
    if (!state) return 3;
    *state = new (std::nothrow) LDPC_CODEC_STATE();
    if (!*state) return 3;
    if (params) *params = &(*state)->params;
    return 0;
}

int LdpcReadCfgFile(LDPC_CODEC_STATE* state, const char* path) {
    std::string text;
    if (!state || !path || !ReadWholeFile(path, text)) {
        Message("Error: Can't open configuration file!\n");
        return 1;
    }
    LdpcParseCfgText(state, text);
    return 0;
}

void LdpcParseCfgText(LDPC_CODEC_STATE* state, const std::string& text) {
    if (!state) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The rest of an overlong line is dropped; it is not taken as a new line.
        if (line.size() > kOptionLineMax - 1) line.resize(kOptionLineMax - 1);
        const size_t b = line.find_first_not_of(" \t\r\n=");
        if (b == std::string::npos || line[b] != '-') continue;
        const size_t e = line.find_first_of(" \t\r\n=", b);
        const std::string option = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        // The value keeps its leading separators, which LdpcParseOption strips. "-LDPC_RBER =
        // 0.01" splits into "-LDPC_RBER" and " = 0.01", and the number is then read from the token
        // 0.01.
        const std::string value = e == std::string::npos ? std::string() : line.substr(e);
        LdpcParseOption(option.c_str(), state, value.c_str());
    }
}

// Writes to the state only; LdpcInitCodec later copies the settings to the parameter block.
// Unknown options are ignored, and a repeated option replaces the earlier value.
void LdpcParseOption(const char* option, LDPC_CODEC_STATE* st, const char* value) {
    if (!option || !st) return;
    if (!value) value = "";
    // Single-value options use only the first token, so a path ends at its first blank or '='.
    const auto first = Split(value, " \t\r\n=");
    const std::string v = first.empty() ? std::string() : first[0];
    const std::string opt = option;
    if (opt == "-LDPC_SIMULATE_FRAME") {
        st->simulate_frames = ToInt(v);
    } else if (opt == "-LDPC_RANDOM_MODE") {
        st->random_mode = ToInt(v);
    } else if (opt == "-LDPC_SHORTEN_BYTE") {
        st->shorten_bytes = ToInt(v);
        st->shortened_bits = 8 * st->shorten_bytes;
    } else if (opt == "-LDPC_LP_ITERATION_NUM") {
        st->decoder.lp_iterations = ToInt(v);
    } else if (opt == "-LDPC_HP_ITERATION_NUM") {
        st->decoder.hp_iterations = ToInt(v);
    } else if (opt == "-LDPC_RBER") {
        st->rber = std::strtod(v.c_str(), nullptr);
    } else if (opt == "-LDPC_INPUT_MODE") {
        st->input_mode = ToInt(v);
    } else if (opt == "-LDPC_INPUT_RAW") {
        st->input_raw = Clip(v);
    } else if (opt == "-LDPC_INPUT_CHN_CW") {
        st->input_chn_cw = Clip(v);
    } else if (opt == "-LDPC_DUMP_RAW") {
        st->dump_raw = ToInt(v);
    } else if (opt == "-LDPC_DUMP_ENC_CW") {
        st->dump_enc_cw = ToInt(v);
    } else if (opt == "-LDPC_DUMP_CHN_CW") {
        st->dump_chn_cw = ToInt(v);
    } else if (opt == "-LDPC_DUMP_DEC_CW") {
        st->dump_dec_cw = ToInt(v);
    } else if (opt == "-LDPC_MATRIX") {
        st->matrix_path = Clip(v);
    } else if (int i = SoftIndex(option, "-LDPC_SI_LLR_"); i >= 0) {
        const auto items = ListItems(value);
        // Zeroed first, so a list shorter than the previous one leaves none of the old values
        // behind.
        std::fill(std::begin(st->soft_tables[i]), std::end(st->soft_tables[i]), 0);
        for (size_t k = 0; k < items.size() && k < kSoftTableSize; ++k) st->soft_tables[i][k] = ToInt(items[k]);
        if (items.size() > kSoftTableSize)
            Message("Note: %s holds %zu values; the first %d are kept\n", option, items.size(), kSoftTableSize);
    } else if (int j = SoftIndex(option, "-LDPC_INPUT_CHN_SI_"); j >= 0) {
        auto items = ListItems(value);
        if (items.size() > kSoftListSize) {
            Message("Note: %s names %zu texts; the first %d are kept\n", option, items.size(), kSoftListSize);
            items.resize(kSoftListSize);
        }
        for (auto& it : items) it = Clip(it);
        st->soft_lists[j] = items;
        st->soft_list_counts[j] = static_cast<int32_t>(items.size());
    }
}

// Settings flow both ways: with reinit set, the parameter block first overwrites the state, and
// after a successful load the state is written back to the block. Options parsed just before a
// call with reinit set are therefore lost where the block holds the same setting.
int LdpcInitCodec(LDPC_CODEC_STATE* st) {
    if (!st) return 1;
    LDPC_CODEC_PARAMS& p = st->params;
    if (p.reinit) {
        // The tables stay while their file is unchanged (LoadMatrix decides);
        // every setting is taken from the parameter block.
        st->decoder.lp_iterations = p.lp_iterations;
        st->decoder.hp_iterations = p.hp_iterations;
        st->shorten_bytes = p.shorten_bytes;
        st->shortened_bits = 8 * p.shorten_bytes;
        st->input_mode = p.input_mode;
        st->rber = p.rber;
        std::memcpy(st->soft_tables, p.soft_tables, sizeof st->soft_tables);
        // strnlen bounds the read in case the caller filled the field without a terminator.
        st->matrix_path.assign(p.alt_matrix_path, strnlen(p.alt_matrix_path, kLdpcTextMax));
        p.reinit = 0;
    }
    st->encoder.z = kZ;
    st->decoder.z = kZ;
    // An empty path leaves the earlier encoder and decoder paths in force.
    if (!st->matrix_path.empty()) {
        st->enc_matrix_path = st->matrix_path;
        st->dec_matrix_path = st->matrix_path;
    }
    // Freeing leaves the encoder without tables, which makes LdpcEncodeFrame write nothing and
    // LdpcEncodeParityBytes return 0 until a later call succeeds. The parameter block is not
    // refreshed on this path.
    if (int rc = LoadMatrix(st)) {
        LdpcFreeEncoder(&st->encoder);
        LdpcFreeDecoder(&st->decoder);
        return rc;
    }
    SetEncoder(st->encoder, st->loaded.encoder);
    SetDecoder(st->decoder, st->loaded.decoder);
    // Set after SetDecoder, which either returns early or restores the decoder's previous value.
    st->decoder.shortened_bits = st->shortened_bits;

    p.data_bits = st->encoder.data_bits;
    p.code_bits = st->encoder.code_bits;
    p.rber = st->rber;
    p.shorten_bytes = st->shorten_bytes;
    p.lp_iterations = st->decoder.lp_iterations;
    p.hp_iterations = st->decoder.hp_iterations;
    p.input_mode = st->input_mode;
    p.dump_flags[0] = st->dump_raw;
    p.dump_flags[1] = st->dump_enc_cw;
    p.dump_flags[2] = st->dump_chn_cw;
    p.dump_flags[3] = st->dump_dec_cw;
    std::memcpy(p.soft_tables, st->soft_tables, sizeof p.soft_tables);
    for (int i = 0; i < 3; ++i) {
        p.soft_list_counts[i] = st->soft_list_counts[i];
        // Slots beyond the list are written as empty strings, so names from a longer earlier list
        // do not remain.
        for (int k = 0; k < kSoftListSize; ++k)
            CopyText(p.soft_lists[i][k], k < int(st->soft_lists[i].size()) ? st->soft_lists[i][k] : std::string());
    }
    CopyText(p.input_paths[0], st->input_raw);
    CopyText(p.input_paths[1], st->input_chn_cw);
    CopyText(p.alt_matrix_path, st->matrix_path);
    return 0;
}

namespace {
// Parity blocks of the data blocks already in the encoder.
void EncodeBlocks(LDPC_ENCODER& e) {
    // Expects e.data to be filled and the tables to be set; both public encoders see to this
    // before calling.
    const EncoderTables& t = *e.tables;
    const int k = e.n - e.m;
    // A shortened frame starts with zero blocks, which add nothing: only the
    // others are rotated in.
    int nonzero[kLdpcMaxBlockColumns];
    int count = 0;
    for (int i = 0; i < k; ++i) {
        const uint64_t* d = &e.data[size_t(i) * kWords];
        // The four words tested make up a whole block only while kWords is 4.
        if ((d[0] | d[1] | d[2] | d[3]) != 0) nonzero[count++] = i;
    }
    // Each block row's sum is built in registers and stored once.
    for (int j = 0; j < e.m; ++j) {
        uint64_t acc[kWords] = {};
        for (int q = 0; q < count; ++q) {
            const int i = nonzero[q];
            // The table is stored row by row with k entries each: for k = 10, row 2 and column 3
            // is entry 23. A negative entry means the data block does not take part in that row; 0
            // does take part, unrotated.
            const int s = t.a[size_t(j) * k + i];
            if (s >= 0) XorRotated(acc, &e.data[size_t(i) * kWords], unsigned(s));
        }
        std::memcpy(&e.accumulator[size_t(j) * kWords], acc, sizeof acc);
    }
    // Needs the sums of all rows, so it runs only after the loop has stored the last one.
    MultiplyB(t, e.accumulator.data(), e.parity.data());
}
}  // namespace

// Works on one bit per byte: data holds data_bits bytes and out needs code_bits, the data first
// and the parity after it.
void LdpcEncodeFrame(LDPC_CODEC_STATE* st, const uint8_t* data, uint8_t* out) {
    if (!st || !st->encoder.tables || !data || !out) return;
    LDPC_ENCODER& e = st->encoder;
    // data and out may overlap or be the same buffer. The bits are packed from out afterwards
    // because the move may have overwritten data.
    std::memmove(out, data, size_t(e.data_bits));
    PackBits(out, size_t(e.n - e.m), e.data.data());
    EncodeBlocks(e);
    UnpackBits(e.parity.data(), size_t(e.m), out + e.data_bits);
}

// The packed counterpart of LdpcEncodeFrame: eight bits per byte, and only the parity is written.
// Returns 1 when done, 0 when an argument or the tables are missing.
int LdpcEncodeParityBytes(LDPC_CODEC_STATE* st, const uint8_t* data, uint8_t* parity) {
    if (!st || !st->encoder.tables || !data || !parity) return 0;
    LDPC_ENCODER& e = st->encoder;
    for (size_t w = 0; w < e.data.size(); ++w) {
        uint64_t x;
        std::memcpy(&x, data + 8 * w, 8);
        // The swap puts the first byte at the top of the word, the order PackBits produces: bytes
        // 80 00 00 00 00 00 00 00 become 0x8000000000000000. The copy through x allows data to be
        // unaligned.
        e.data[w] = __builtin_bswap64(x);
    }
    EncodeBlocks(e);
    // All data was copied into e.data before this point, so parity may share its buffer.
    for (size_t w = 0; w < e.parity.size(); ++w) {
        const uint64_t x = __builtin_bswap64(e.parity[w]);
        std::memcpy(parity + 8 * w, &x, 8);
    }
    return 1;
}

// Gives up only this encoder's share of the tables; the state's cache keeps its own, so a later
// SetEncoder can attach them again.
void LdpcFreeEncoder(LDPC_ENCODER* e) {
    if (!e) return;
    *e = LDPC_ENCODER{};
}

void LdpcFreeDecoder(LDPC_DECODER* d) {
    if (!d) return;
    *d = LDPC_DECODER{};
}

// Also ends the life of the parameter block handed out by LdpcAllocState, which is part of the
// state.
void LdpcFreeCodec(LDPC_CODEC_STATE* st) {
    if (!st) return;
    LdpcFreeEncoder(&st->encoder);
    LdpcFreeDecoder(&st->decoder);
    delete st;
}
