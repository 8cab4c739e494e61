// The matrix file: sections started by keyword lines, data as
// whitespace-separated tokens up to the next keyword line. Only the plain
// sections are read; the scrambled ones end the section before them and are
// otherwise ignored, so a file that has only those fails to load.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OfficialAlg/ldpc/LdpcTables.h"

namespace ldpc {

namespace {

// Any thread may report while another swaps the sink, so the pointer is atomic. Null stands for
// standard output.
std::atomic<LdpcMessageSink> g_sink{nullptr};

enum class Kind { Rate, AMatrix, AFormat, BFormat, HMatrix, P2, P1 };

// Matched as prefixes in this order; no key begins with another, so the order decides nothing. The
// P1 entry still ends the section before it, though neither loader asks for that kind: the column
// lists come from H instead.
const struct {
    const char* key;
    Kind kind;
} kKeywords[] = {
    {"CODE RATE ID", Kind::Rate},
    {"A MATRIX FOR LDPC ENCODER", Kind::AMatrix},
    {"A FORMAT FOR LDPC ENCODER", Kind::AFormat},
    {"B FORMAT FOR LDPC ENCODER", Kind::BFormat},
    {"H MATRIX FOR LDPC DECODER", Kind::HMatrix},
    {"P2 FORMAT FOR LDPC DECODER", Kind::P2},
    {"P1 FORMAT FOR LDPC DECODER", Kind::P1},
};

// A line keeps its first 4999 characters and loses the rest, so a long section has to be spread
// over several lines.
constexpr size_t kLineMax = 5000;

struct Section {
    Kind kind;
    std::vector<std::string> tokens;
};

// Not strchr: it finds the terminator, so a NUL byte in a damaged file would
// count as neither blank nor token and stop the walk from moving on.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends to out, which lets a section gather its tokens over many lines. Trailing blanks leave j
// == i and add no empty token.
void SplitInto(const std::string& line, size_t from, std::vector<std::string>& out) {
    size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !IsBlank(line[j])) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
}

// Cuts the text into sections in file order. Text before the first keyword line is dropped, and a
// repeated keyword opens a new section instead of extending the earlier one.
std::vector<Section> Scan(const std::string& text) {
    std::vector<Section> sections;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, std::min(end - pos, kLineMax - 1));
        // On a last line without a newline this lands one past the end of the text, which ends the
        // loop.
        pos = end + 1;
        size_t lead = line.find_first_not_of(" \t");
        // A line holding just a carriage return gets past this test, but SplitInto then treats it
        // as blank and adds nothing.
        if (lead == std::string::npos) continue;
        bool keyword = false;
        for (const auto& k : kKeywords) {
            const size_t len = std::strlen(k.key);
            if (line.compare(lead, len, k.key) == 0) {
                sections.push_back({k.kind, {}});
                // Values may follow the keyword on its own line, as a code rate id can.
                SplitInto(line, lead + len, sections.back().tokens);
                keyword = true;
                break;
            }
        }
        if (!keyword && !sections.empty()) SplitInto(line, lead, sections.back().tokens);
    }
    return sections;
}

// The whole token has to be a number: "12x" fails. Overflow saturates in strtol, and the range
// checks in ReadShifts then refuse the value.
bool ParseInt(const std::string& tok, long& out) {
    char* end = nullptr;
    out = std::strtol(tok.c_str(), &end, 10);
    return end != tok.c_str() && *end == 0;
}

// Eighteen characters leave room for "0x" and 16 digits, a full 64-bit value. Larger values
// saturate rather than wrap.
bool ParseHex(const std::string& tok, uint64_t& out) {
    if (tok.empty() || tok.size() > 18) return false;
    char* end = nullptr;
    out = std::strtoull(tok.c_str(), &end, 16);
    return end != tok.c_str() && *end == 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// m and n from a "CODE RATE ID" section; false (reported) when unusable.
bool ReadRate(const Section& s, const std::string& name, int& m, int& n) {
    uint64_t c = 0;
    if (s.tokens.empty() || !ParseHex(s.tokens[0], c)) {
        Message("Error: Can not identify code rate!(%s)\n", name.c_str());
        return false;
    }
    // The low five bits are m, the rest is n less 68: id 10A (hex) gives m = 10 and n = 8 + 68 =
    // 76.
    m = int(c & 0x1F);
    // Capped in 64 bits before the cast, so that a huge id becomes 201 and is refused below
    // instead of wrapping to a plausible n. As n is at least 68 and m at most 20, n - m is
    // positive in an accepted rate.
    n = int(std::min<uint64_t>((c >> 5) + 68, kLdpcMaxBlockColumns + 1));
    if (m == 0 || m > kLdpcMaxBlockRows || n > kLdpcMaxBlockColumns) {
        Message("Error: code rate id %llX gives m = %d, n = %d; the codec holds 1 to %d block rows and at most %d "
                "block columns (%s)\n",
                static_cast<unsigned long long>(c), m, n, kLdpcMaxBlockRows, kLdpcMaxBlockColumns, name.c_str());
        m = n = 0;
        return false;
    }
    return true;
}

bool CountIs(const Section& s, size_t want, const char* what, const std::string& name) {
    if (s.tokens.size() == want) return true;
    Message("Error: %s holds %zu values where the code rate needs %zu (%s)\n", what, s.tokens.size(), want,
            name.c_str());
    return false;
}

// Shifts of an A or H section: -1 .. Z-1.
bool ReadShifts(const Section& s, const char* what, const std::string& name, std::vector<int16_t>& out) {
    // A repeated section replaces the shifts of the earlier one.
    out.clear();
    for (const auto& tok : s.tokens) {
        long v = 0;
        if (!ParseInt(tok, v)) {
            Message("Error: %s holds \"%s\", not a number (%s)\n", what, tok.c_str(), name.c_str());
            return false;
        }
        if (v >= kZ) {
            Message("*** Error: Please make sure the P_SIZE! (Matrix_sft=%ld >= config_P_SIZE=%d)\n", v, kZ);
            return false;
        }
        if (v < -1) {
            Message("Error: %s holds the shift %ld, below -1 (%s)\n", what, v, name.c_str());
            return false;
        }
        out.push_back(static_cast<int16_t>(v));
    }
    return true;
}

// Walks the sections one half of the codec reads (kinds a and b), each after
// the code rate it needs: use(section, m, n) gives 0 or the half's failure
// code (fail), which ends the walk.
template <class Use>
int WalkSections(const std::string& text, const std::string& name, Kind a, Kind b, int fail, int& m, int& n,
                 Use use) {
    // These are the caller's own variables, which its callback also captures by reference; that is
    // how the callback learns the rate in force at its section.
    m = n = 0;
    for (const Section& s : Scan(text)) {
        // A later rate line replaces the earlier one for the sections after it, so the loaders
        // must check that their sections agree on m and n.
        if (s.kind == Kind::Rate) {
            if (!ReadRate(s, name, m, n)) return fail;
            continue;
        }
        if (s.kind != a && s.kind != b) continue;
        if (m == 0) {
            Message("Error: Can not identify code rate!(%s)\n", name.c_str());
            return fail;
        }
        if (int rc = use(s)) return rc;
    }
    return 0;
}

}  // namespace

// Texts beyond 1023 characters are cut. The buffer lives on this stack frame, so a sink that keeps
// the text has to copy it.
void Message(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // sink in between.
    if (LdpcMessageSink sink = g_sink.load()) {
        sink(buf);
    } else {
        std::fputs(buf, stdout);
        std::fflush(stdout);
    }
}

// Reads the A and B sections in either order, then derives two sparse and packed views of B. out
// is assigned at the very end, so a failed load leaves the caller's previous tables in place.
int LoadEncoderTables(const std::string& text, const std::string& name, std::shared_ptr<const EncoderTables>& out) {
    auto t = std::make_shared<EncoderTables>();
    int m = 0, n = 0;
    bool haveA = false, haveB = false;
    const int rc = WalkSections(text, name, Kind::AMatrix, Kind::BFormat, 1, m, n, [&](const Section& s) {
        if (s.kind == Kind::AMatrix) {
            if (!CountIs(s, size_t(m) * size_t(n - m), "A MATRIX", name) || !ReadShifts(s, "A MATRIX", name, t->a))
                return 1;
            haveA = true;
        } else {
            // B has one row of m x Z bits per block row, 32 bytes per block: m = 10 gives 320
            // bytes a row and 3200 in all.
            const size_t rowBytes = size_t(m) * kZ / 8;
            std::vector<uint8_t> bytes;
            for (const auto& tok : s.tokens) {
                // The condition amounts to i < tok.size(), so the last digit of an odd-length
                // token is visited, finds no partner and is refused: "ABC" yields AB, then fails
                // at C. Bytes may be run together in one token.
                for (size_t i = 0; i + 1 < tok.size() + 1; i += 2) {
                    const int hi = HexDigit(tok[i]);
                    const int lo = i + 1 < tok.size() ? HexDigit(tok[i + 1]) : -1;
                    if (hi < 0 || lo < 0) {
                        Message("Error: B FORMAT holds \"%s\", not two-digit hexadecimal bytes (%s)\n", tok.c_str(),
                                name.c_str());
                        return 1;
                    }
                    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
                }
            }
            if (bytes.size() != size_t(m) * rowBytes) {
                Message("Error: B FORMAT holds %zu bytes where the code rate needs %zu (%s)\n", bytes.size(),
                        size_t(m) * rowBytes, name.c_str());
                return 1;
            }
            t->b = std::move(bytes);
            haveB = true;
        }
        t->m = m;
        t->n = n;
        return 0;
    });
    if (rc) return rc;
    if (!haveA) {
        Message("Error: Encoder A matrix is not correctly loaded!\n");
        return 1;
    }
    if (!haveB) {
        Message("Error: Encoder B matrix is not correctly loaded!\n");
        return 1;
    }
    // Each section matched its own rate, but the rate may have changed between them. The size of B
    // fixes m, and with m the size of A fixes n, so both fitting the final m and n proves one
    // rate.
    if (t->a.size() != size_t(t->m) * size_t(t->n - t->m) || t->b.size() != size_t(t->m) * t->m * kZ / 8) {
        Message("Error: the A and B sections of %s were read under different code rates\n", name.c_str());
        return 1;
    }
    const size_t rowBytes = size_t(t->m) * kZ / 8;
    // Lists the set bit positions of each m x m block in ascending order, taking bytes most
    // significant bit first. Byte 33 with mask 0x40 is bit 33 x 8 + 1 = 265 of the row: block 1,
    // position 9.
    t->b_bits.assign(size_t(t->m) * t->m, {});
    for (int r = 0; r < t->m; ++r)
        for (size_t bit = 0; bit < rowBytes * 8; ++bit)
            if ((t->b[r * rowBytes + bit / 8] >> (7 - bit % 8)) & 1)
                t->b_bits[size_t(r) * t->m + bit / kZ].push_back(static_cast<uint16_t>(bit % kZ));
    // The same positions as a Z-bit mask in 64-bit words, least significant bit first: position
    // 200 is bit 8 of word 3.
    t->b_poly.assign(t->b_bits.size(), {});
    for (size_t i = 0; i < t->b_bits.size(); ++i)
        for (const uint16_t u : t->b_bits[i]) t->b_poly[i][u >> 6] |= uint64_t(1) << (u & 63);
    out = std::move(t);
    return 0;
}

// Turns the P2 records into the steps that LdpcDecodeMinSum runs, checking that they describe rows
// as layers. It also fills H when the file had none, or else proves that both agree. Returns 0 or
// 2.
int LdpcBuildSchedule(DecoderTables& t, const std::string& name) {
    const int m = t.m, n = t.n;
    std::vector<int16_t> derived(size_t(m) * n, -1);
    t.steps.clear();
    // A record's row is the number of layer-end bits before it; the row fields are merely checked
    // against this count.
    int ownRow = 0;
    for (size_t i = 0; i < t.records.size(); ++i) {
        const uint64_t v = t.records[i];
        const bool skip = p2::Bit(v, p2::kSkip);
        if (p2::Bit(v, p2::kEndMark) && !skip) {
            Message("Error: P2 record %zu carries the end mark without the skip bit (%s)\n", i, name.c_str());
            return 2;
        }
        if (!skip) {
            const int col = p2::Column(v), shift = p2::Shift(v);
            // ownRow reaches m when block records go on after m layers have closed. This test must
            // come before the slot lookup, which would otherwise index past derived.
            if (ownRow >= m || col >= n) {
                Message("Error: P2 record %zu names block (%d, %d) outside the %d x %d code (%s)\n", i, ownRow, col, m,
                        n, name.c_str());
                return 2;
            }
            // The decoder reads new messages from the check state of the layer it has just built,
            // so a record that reads or checks another row cannot be run.
            if (p2::ReadRow(v) != ownRow || p2::Unit3Row(v) != ownRow) {
                Message("Error: P2 record %zu reads row %d and checks row %d in its unit 3 while it belongs to row %d; "
                        "the decoder runs rows as layers (%s)\n",
                        i, p2::ReadRow(v), p2::Unit3Row(v), ownRow, name.c_str());
                return 2;
            }
            // A block has room for one shift here and in H, so a second circulant in the same
            // block would be lost; even an identical repeat is refused.
            int16_t& slot = derived[size_t(ownRow) * n + col];
            if (slot >= 0) {
                Message("Error: P2 record %zu names block (%d, %d) a second time (%s)\n", i, ownRow, col, name.c_str());
                return 2;
            }
            slot = static_cast<int16_t>(shift);
            t.steps.push_back({static_cast<uint16_t>(ownRow), static_cast<uint16_t>(col),
                               static_cast<uint16_t>(shift), static_cast<uint8_t>(p2::Bit(v, p2::kUnit0)),
                               static_cast<uint8_t>(p2::Bit(v, p2::kUnit3)),
                               static_cast<uint8_t>(p2::Bit(v, p2::kLayerEnd))});
        }
        // Tested for skipped records too: a row without blocks is closed by a skipped record that
        // carries the layer end.
        if (p2::Bit(v, p2::kLayerEnd)) ++ownRow;
    }
    if (t.h.empty()) {
        t.h = derived;
    } else {
        // All blocks are compared, including empty ones, so a block missing from the schedule (-1)
        // is caught as well as a wrong shift.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < n; ++c)
                if (t.h[size_t(r) * n + c] != derived[size_t(r) * n + c]) {
                    Message("Error: the P2 schedule gives block (%d, %d) the shift %d where the H matrix has %d (%s)\n",
                            r, c, derived[size_t(r) * n + c], t.h[size_t(r) * n + c], name.c_str());
                    return 2;
                }
    }
    // Counts per row become start offsets: rows of 3, 0 and 2 steps give 0, 3, 3, 5, and the empty
    // row is the range 3 to 3. The offsets index steps directly because ownRow never decreases
    // while steps are added.
    t.layer_begin.assign(size_t(m) + 1, 0);
    for (const auto& s : t.steps) ++t.layer_begin[s.row + 1];
    for (int r = 0; r < m; ++r) t.layer_begin[r + 1] += t.layer_begin[r];
    return 0;
}

// Accepts H, P2 or both, and derives the absent one from the other. The column lists for bit
// flipping are then built from H. As in the encoder loader, out changes on success alone.
int LoadDecoderTables(const std::string& text, const std::string& name, std::shared_ptr<const DecoderTables>& out) {
    auto t = std::make_shared<DecoderTables>();
    int m = 0, n = 0;
    bool haveH = false, haveP2 = false;
    const int rc = WalkSections(text, name, Kind::HMatrix, Kind::P2, 2, m, n, [&](const Section& s) {
        // Checked before t->m and t->n are overwritten, since the tables already read were sized
        // by the old values.
        if ((haveH || haveP2) && (t->m != m || t->n != n)) {
            Message("Error: the H and P2 sections of %s were read under different code rates\n", name.c_str());
            return 2;
        }
        t->m = m;
        t->n = n;
        if (s.kind == Kind::HMatrix) {
            if (!CountIs(s, size_t(m) * n, "H MATRIX", name) || !ReadShifts(s, "H MATRIX", name, t->h)) return 2;
            haveH = true;
            return 0;
        }
        const size_t maxRecords = 2 * size_t(m) * n;
        t->records.clear();
        int endMarks = 0;
        for (const auto& tok : s.tokens) {
            uint64_t v = 0;
            // Stands before the parse, so whatever token follows the fifth end mark is refused,
            // readable or not.
            if (endMarks == 5) {
                Message("Error: P2 FORMAT goes on after its fifth end mark (%s)\n", name.c_str());
                return 2;
            }
            // Ten digits are 40 bits; ParseHex by itself would let longer tokens through.
            if (!ParseHex(tok, v) || tok.size() > 10) {
                Message("Error: P2 FORMAT holds \"%s\", not a 10-digit hexadecimal record (%s)\n", tok.c_str(),
                        name.c_str());
                return 2;
            }
            if (t->records.size() == maxRecords) {
                Message("Error: P2 FORMAT holds more than %zu records, 2 x m x n (%s)\n", maxRecords, name.c_str());
                return 2;
            }
            t->records.push_back(v);
            if (p2::Bit(v, p2::kEndMark)) ++endMarks;
        }
        if (endMarks < 5) {
            Message("Error: P2 FORMAT ends before its fifth end mark (%s)\n", name.c_str());
            return 2;
        }
        haveP2 = true;
        return 0;
    });
    if (rc) return rc;
    // Reached when the file has neither a rate line nor a section this half reads; such a section
    // without a rate has already failed in WalkSections.
    if (m == 0) {
        Message("Error: Can not find code rate id!(%s)\n", name.c_str());
        return 2;
    }
    if (!haveH && !haveP2) {
        Message("Error: Can not find keyword \"H MATRIX FOR LDPC DECODER\" in %s file!\n", name.c_str());
        return 2;
    }
    if (!haveP2) {
        // A schedule of the H rows as layers, each closed by its last block.
        for (int r = 0; r < t->m; ++r) {
            // The row number goes in twice because LdpcBuildSchedule requires the read row and the
            // unit 3 row to equal the record's own. Row 2, column 5, shift 17 packs to 0x21051100.
            std::vector<uint64_t> row;
            for (int c = 0; c < t->n; ++c) {
                const int s = t->h[size_t(r) * t->n + c];
                if (s >= 0)
                    row.push_back(uint64_t(r) << 28 | uint64_t(r) << 23 | uint64_t(c) << 16 | uint64_t(s) << 8);
            }
            // The closing bits sit on the last block, which is known once the row is complete. An
            // empty row still needs a record, or the rows after it would be counted one too low.
            if (!row.empty())
                row.back() |= 1ull << p2::kLayerEnd | 1ull << p2::kUnit0 | 1ull << p2::kUnit3;
            else
                row.push_back(1ull << p2::kLayerEnd | 1ull << p2::kSkip);
            t->records.insert(t->records.end(), row.begin(), row.end());
        }
    }
    // Has to run before the column lists: with a P2 section alone, t->h is empty until this call
    // fills it.
    if (int built = LdpcBuildSchedule(*t, name)) return built;
    t->p1_row.assign(size_t(t->n), {});
    t->p1_shift.assign(size_t(t->n), {});
    t->p1_count.assign(size_t(t->n), 0);
    t->rows_of_column.assign(size_t(t->n), {});
    for (int c = 0; c < t->n; ++c)
        for (int r = 0; r < t->m; ++r) {
            const int s = t->h[size_t(r) * t->n + c];
            if (s < 0) continue;
            // Tested before the write, which would otherwise run past the five entries of the
            // column.
            if (t->p1_count[c] == 5) {
                Message("Error: block column %d has more than five circulants; the bit-flipping decoder holds five "
                        "(%s)\n",
                        c, name.c_str());
                return 2;
            }
            t->p1_row[c][t->p1_count[c]] = static_cast<uint16_t>(r);
            // The count moves on here, after the row was stored under the same index; swapping the
            // two lines would split the pair.
            t->p1_shift[c][t->p1_count[c]++] = static_cast<uint16_t>(s);
            // LdpcDecodeMinSum walks this list to mark the rows whose checks a changed column
            // makes stale.
            t->rows_of_column[c].push_back(static_cast<uint16_t>(r));
        }
    out = std::move(t);
    return 0;
}

}  // namespace ldpc

// Applies to messages that load the sink afterwards; one already under way in another thread may
// still reach the old sink.
void LdpcSetMessageSink(LdpcMessageSink sink) { ldpc::g_sink.store(sink); }
