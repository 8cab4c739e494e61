/*
 * Runs the LDPC codec against code files and checks its parity, its load errors, its option
 * parsing and its re-initialisation. The encoder tests compare with parity and syndromes computed
 * from the plain file sections without the codec. The file tests edit the text of the 8/72 file,
 * write the result under a test root and load it, then look at the return code, the message text
 * and the state's fields. Options go into the state first, and LdpcInitCodec then shows them in
 * the parameter block. With reinit set, the flow turns round and init takes the block's values
 * into the state.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/OfficialAlg/ldpc/LdpcTestSupport.h"

using namespace ldpctest;

namespace {

// Zero iteration counts are enough here because nothing is decoded. The expected parity comes from
// the A and B sections and the syndrome from H, so a frame passes only when the encoder follows
// its tables and those tables also agree with the decoder's matrix.
TEST(LdpcEncoder, EqualsTheLiteralStepsAndGivesCodewordsOfBothCodes) {
    std::mt19937 rng(72);
    for (const std::string& path : {File8_72(), File8_73()}) {
        SCOPED_TRACE(path);
        const PlainCode plain = ReadPlainCode(path);
        auto codec = MakeCodec(path, 0, 0);
        ASSERT_EQ(codec->params.data_bits, (plain.n - plain.m) * Z);
        ASSERT_EQ(codec->params.code_bits, plain.n * Z);
        for (int f = 0; f < 3; ++f) {
            const auto data = RandomBits(rng, size_t(codec->params.data_bits));
            const auto cw = Encode(codec.get(), data);
            // The code is systematic: the data bits stand unchanged at the front and the m x 256
            // parity bits follow from data_bits on.
            ASSERT_TRUE(std::equal(data.begin(), data.end(), cw.begin()));
            const auto parity = LiteralParity(plain, data);
            ASSERT_TRUE(std::equal(parity.begin(), parity.end(), cw.begin() + codec->params.data_bits));
            EXPECT_EQ(Syndrome(plain, cw.data()), 0);
        }
    }
}

// An empty matrix name selects the built-in code. Its sizes follow from 256-bit blocks: 64 x 256 =
// 16384 data bits and 72 x 256 = 18432 code bits. Equal output for one random frame then ties it
// to the file.
TEST(LdpcEncoder, BuiltInCodeIsTheGenerated8Of72File) {
    int rc = -1;
    auto builtin = MakeCodec("", 0, 0, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(builtin->params.data_bits, 16384);
    EXPECT_EQ(builtin->params.code_bits, 18432);
    auto file = MakeCodec(File8_72(), 0, 0);
    std::mt19937 rng(1);
    const auto data = RandomBits(rng, 16384);
    EXPECT_EQ(Encode(builtin.get(), data), Encode(file.get(), data));
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class LdpcFiles : public testsupport::ToolRootTest {
protected:
    // The 8/72 file with its sections replaced or removed.
    std::string Variant(const std::string& name, const std::string& from, const std::string& to) {
        // Only the first occurrence of the text is replaced, so a caller has to pass enough
        // context to hit the right section. An empty text gives a plain copy. A text that is not
        // found is reported, and replace then throws out_of_range, so an unedited file never
        // passes for a variant.
        std::string text = testsupport::ReadHostFile(File8_72());
        if (!from.empty()) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        return root.WriteFile(name, text);
    }
    // Removes one whole section, header included. The search for the next header starts after the
    // section's own header line, since that line holds " FOR LDPC" too. The cut ends at the start
    // of the next header's line, or at the end of the text for the last section.
    std::string Cut(const std::string& name, const std::string& keyword) {
        std::string text = testsupport::ReadHostFile(File8_72());
        const size_t at = text.find(keyword);
        const size_t next = text.find(" FOR LDPC", text.find('\n', at));
        const size_t end = next == std::string::npos ? text.size() : text.rfind('\n', next) + 1;
        text.erase(at, end - at);
        return root.WriteFile(name, text);
    }
    // A state read from an option file with these lines and initialised;
    // owner frees it.
    void LoadedState(const std::string& options, StatePtr& owner, LDPC_CODEC_STATE*& s, LDPC_CODEC_PARAMS*& p) {
        // The ASSERT macros only return from this helper, not from the test, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop before using a state that was not set up.
        const std::string cfg = root.WriteFile("cfg.ini", options);
        ASSERT_EQ(LdpcAllocState(&s, &p), 0);
        // Ownership passes before the next checks, so a failed read or init still frees the state.
        owner.reset(s);
        ASSERT_EQ(LdpcReadCfgFile(s, cfg.c_str()), 0);
        ASSERT_EQ(LdpcInitCodec(s), 0);
    }
};

// An entry of -1 means no circulant, so with all 8 x 64 entries at -1 no data bit reaches the
// accumulator, and every parity bit is the XOR of zeros whatever B holds.
TEST_F(LdpcFiles, AllZeroATableGivesZeroParity) {
    const PlainCode plain = ReadPlainCode(File8_72());
    std::string a;
    for (int j = 0; j < plain.m; ++j) {
        for (int i = 0; i < plain.n - plain.m; ++i) a += "-1 ";
        a += "\n";
    }
    std::string text = testsupport::ReadHostFile(File8_72());
    // 26 is the length of the header line with its newline, so the header stays and only the
    // values up to the B section are replaced.
    const size_t from = text.find("A MATRIX FOR LDPC ENCODER\n") + 26;
    text.replace(from, text.find("B FORMAT") - from, a);
    auto codec = MakeCodec(root.WriteFile("zeroA.txt", text), 0, 0);
    std::mt19937 rng(3);
    const auto cw = Encode(codec.get(), RandomBits(rng, 16384));
    EXPECT_TRUE(std::all_of(cw.begin() + 16384, cw.end(), [](uint8_t b) { return b == 0; }));
}

// The low five bits of the id are m and the remaining bits plus 68 are n. For 0xA8 = 168, 168 & 31
// = 8 and 168 >> 5 = 5, so n is 73 and 73 - 8 = 65 data blocks remain.
TEST_F(LdpcFiles, CodeRateIdGivesTheDimensions) {
    // 0x88: m 8, n 72; 0xA8: m 8, n 73 (the 8/73 file).
    auto c72 = MakeCodec(File8_72(), 0, 0);
    EXPECT_EQ(c72->encoder.m, 8);
    EXPECT_EQ(c72->encoder.n, 72);
    auto c73 = MakeCodec(File8_73(), 0, 0);
    EXPECT_EQ(c73->encoder.n, 73);
    EXPECT_EQ(c73->params.data_bits, 65 * 256);
}

// MakeCodec gets no rc pointer here, so it also expects init to return 0: a missing matrix file is
// no error.
TEST_F(LdpcFiles, UnopenableMatrixFileFallsBackToTheBuiltInCode) {
    auto codec = MakeCodec(root.HostPath("missing.txt"), 0, 0);
    EXPECT_EQ(codec->params.code_bits, 18432);
}

// Faults in the rate, A or B give 1, and faults in H or P2 give 2. Some limits worked out: id 95
// gives m = 0x95 & 31 = 21, and id 10A8 gives n = 133 + 68 = 201. Id 2000000088 would look like a
// valid 88 if cut to 32 bits. One value less than 8 x 64 leaves 511 in A, and 2 x 8 x 72 = 1152 is
// the record limit that 1200 extra records pass.
TEST_F(LdpcFiles, LoadErrorsNameTheirCause) {
    const struct {
        const char* name;
        std::string path;
        int rc;
        const char* message;
    } cases[] = {
        {"A before the rate", Variant("a1.txt", "CODE RATE ID\n88\n", ""), 1, "Can not identify code rate!"},
        {"no A", Cut("a2.txt", "A MATRIX"), 1, "Encoder A matrix is not correctly loaded!"},
        {"no B", Cut("a3.txt", "B FORMAT"), 1, "Encoder B matrix is not correctly loaded!"},
        {"scrambled A only", Variant("a4.txt", "A MATRIX FOR", "A FORMAT FOR"), 1,
         "Encoder A matrix is not correctly loaded!"},
        {"short A", Variant("a5.txt", "A MATRIX FOR LDPC ENCODER\n-1 ", "A MATRIX FOR LDPC ENCODER\n"), 1,
         "A MATRIX holds 511 values"},
        {"odd B byte", Variant("a6.txt", "B FORMAT FOR LDPC ENCODER\n", "B FORMAT FOR LDPC ENCODER\n0 "), 1,
         "not two-digit hexadecimal"},
        {"H shift too large", Variant("h1.txt", "H MATRIX FOR LDPC DECODER\n-1 19", "H MATRIX FOR LDPC DECODER\n-1 256"),
         2, "Please make sure the P_SIZE! (Matrix_sft=256 >= config_P_SIZE=256)"},
        {"H shift below -1", Variant("h2.txt", "H MATRIX FOR LDPC DECODER\n-1 19", "H MATRIX FOR LDPC DECODER\n-2 19"),
         2, "shift -2, below -1"},
        {"H and P2 disagree", Variant("h3.txt", "H MATRIX FOR LDPC DECODER\n-1 19", "H MATRIX FOR LDPC DECODER\n-1 20"),
         2, "gives block (0, 1) the shift 19 where the H matrix has 20"},
        {"m above 20", Variant("r1.txt", "CODE RATE ID\n88\n", "CODE RATE ID\n95\n"), 1, "1 to 20 block rows"},
        {"n above 200", Variant("r2.txt", "CODE RATE ID\n88\n", "CODE RATE ID\n10A8\n"), 1,
         "at most 200 block columns"},
        {"rate id beyond 32 bits", Variant("r3.txt", "CODE RATE ID\n88\n", "CODE RATE ID\n2000000088\n"), 1,
         "at most 200 block columns"},
        {"read row differs", Variant("p1.txt", "\n0000011300\n", "\n0010011300\n"), 2, "the decoder runs rows as layers"},
        {"end mark not skipped", Variant("p2.txt", "\n2200000000\n", "\n2000000000\n"), 2,
         "end mark without the skip bit"},
        {"fifth end mark missing", Variant("p3.txt", "2200000000\n2200000000\n2200000000\n2200000000\n2200000000\n",
                                           "2200000000\n"),
         2, "ends before its fifth end mark"},
        {"records after the end", Variant("p4.txt", "2200000000\n2200000000\n2200000000\n2200000000\n2200000000\n",
                                          "2200000000\n2200000000\n2200000000\n2200000000\n2200000000\n0000000000\n"),
         2, "goes on after its fifth end mark"},
        {"record not hexadecimal", Variant("p5.txt", "\n0000011300\n", "\n00000113G0\n"), 2,
         "not a 10-digit hexadecimal record"},
        {"more than 2 x m x n records",
         Variant("p6.txt", "P2 FORMAT FOR LDPC DECODER\n",
                 "P2 FORMAT FOR LDPC DECODER\n" + Repeat("0200000000\n", 1200)),
         2, "more than 1152 records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The caught text is one static string, cleared by each new catcher, so a message from an
        // earlier case cannot satisfy this one.
        MessageCatcher catcher;
        int rc = -1;
        auto codec = MakeCodec(c.path, 0, 0, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_NE(MessageCatcher::Text().find(c.message), std::string::npos) << MessageCatcher::Text();
        // A failed init leaves both table sets empty, also when the fault lies only in the
        // decoder's sections.
        EXPECT_FALSE(codec->encoder.tables);
        EXPECT_FALSE(codec->decoder.tables);
    }
}

TEST_F(LdpcFiles, DecoderNeedsRateAndHOrSchedule) {
    std::string text = "CODE RATE ID\n88\n" + testsupport::ReadHostFile(File8_72()).substr(
                                                  testsupport::ReadHostFile(File8_72()).find("A MATRIX"));
    // H and P2 both gone: nothing to decode with.
    text.erase(text.find("H MATRIX"));
    MessageCatcher catcher;
    int rc = -1;
    // The code is 2, not 1, because the rate, A and B are still there and only the decoder's part
    // fails.
    MakeCodec(root.WriteFile("noh.txt", text), 0, 0, &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(MessageCatcher::Text().find("Can not find keyword \"H MATRIX FOR LDPC DECODER\" in"), std::string::npos);

    // Only the P2 schedule: H comes from it, and the code works.
    auto codec = MakeCodec(Cut("p2only.txt", "H MATRIX"), 4, 0);
    std::mt19937 rng(5);
    const auto cw = Encode(codec.get(), RandomBits(rng, 16384));
    Decode(codec.get(), cw);
    EXPECT_EQ(codec->params.decode_ok, 1);

    // Only H: the schedule is its rows.
    auto fromH = MakeCodec(Cut("honly.txt", "P2 FORMAT"), 0, 5);
    // The codeword made by the P2-only codec is decoded by the H-only one, so the two must
    // describe the same code. This one has 0 LP and 5 HP iterations, which puts the correction on
    // the HP decoder.
    auto noisy = cw;
    FlipDistinct(rng, noisy, 10);
    EXPECT_EQ(Decode(fromH.get(), noisy), cw);
    EXPECT_EQ(fromH->params.decode_ok, 1);
}

// Row r gets shift r in column 0, so that column holds eight circulants, one per row, while the
// other columns keep their values. All the shifts are in range, which leaves the column weight as
// the reason for the refusal.
TEST_F(LdpcFiles, ColumnOfMoreThanFiveCirculantsIsRefused) {
    const PlainCode plain = ReadPlainCode(File8_72());
    std::string h = "H MATRIX FOR LDPC DECODER\n";
    for (int r = 0; r < plain.m; ++r) {
        for (int c = 0; c < plain.n; ++c) h += std::to_string(c == 0 ? r : plain.h[size_t(r) * plain.n + c]) + " ";
        h += "\n";
    }
    std::string text = testsupport::ReadHostFile(File8_72());
    const size_t at = text.find("H MATRIX");
    text.erase(at);  // H last, no P2: the schedule follows H
    text += h;
    MessageCatcher catcher;
    int rc = -1;
    MakeCodec(root.WriteFile("heavy.txt", text), 0, 0, &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(MessageCatcher::Text().find("block column 0 has more than five circulants"), std::string::npos);
}

// The file mixes '=' and blanks as separators and both kinds of line end. An unknown option does
// not fail the read. In the lists a colon separates like a blank and '#' ends the line, so "1 2:3
// # note 4" gives 1, 2, 3 and the fourth entry stays 0.
TEST_F(LdpcFiles, OptionFileAndItsLists) {
    const std::string cfg = root.WriteFile("cfg.ini",
                                           "# comment\r\n"
                                           "-LDPC_HP_ITERATION_NUM=10\r\n"
                                           "-LDPC_LP_ITERATION_NUM 3\n"
                                           "LDPC_SHORTEN_BYTE 9\n"
                                           "-LDPC_UNKNOWN 7\n"
                                           "-LDPC_RBER 0.0025\n"
                                           "-LDPC_SI_LLR_LOWER 1 2:3 # note 4\n"
                                           "-LDPC_INPUT_CHN_SI_UPPER a:b c d e f g\n"
                                           "-LDPC_INPUT_RAW raw.bin\n");
    LDPC_CODEC_STATE* s = nullptr;
    LDPC_CODEC_PARAMS* p = nullptr;
    ASSERT_EQ(LdpcAllocState(&s, &p), 0);
    StatePtr owner(s);
    MessageCatcher catcher;
    ASSERT_EQ(LdpcReadCfgFile(s, cfg.c_str()), 0);
    EXPECT_EQ(s->decoder.hp_iterations, 10);
    EXPECT_EQ(s->decoder.lp_iterations, 3);
    EXPECT_EQ(s->shorten_bytes, 0);  // the line without '-' is no option
    EXPECT_DOUBLE_EQ(s->rber, 0.0025);
    EXPECT_EQ(s->soft_tables[0][0], 1);
    EXPECT_EQ(s->soft_tables[0][1], 2);
    EXPECT_EQ(s->soft_tables[0][2], 3);
    EXPECT_EQ(s->soft_tables[0][3], 0);
    ASSERT_EQ(s->soft_list_counts[1], 5);  // the sixth and seventh texts are dropped, with a note
    EXPECT_EQ(s->soft_lists[1][1], "b");
    EXPECT_NE(MessageCatcher::Text().find("the first 5 are kept"), std::string::npos);

    std::string many = "-LDPC_SI_LLR_EXTRA";
    for (int i = 0; i < 70; ++i) many += " " + std::to_string(i);
    // 19 skips the 18 characters of the option name and the blank after it, so the list starts at
    // "0". Each value equals its index, so entry 63 holding 63 shows that the first 64 were kept
    // in order.
    LdpcParseOption("-LDPC_SI_LLR_EXTRA", s, many.substr(19).c_str());
    EXPECT_EQ(s->soft_tables[2][63], 63);
    EXPECT_NE(MessageCatcher::Text().find("holds 70 values; the first 64 are kept"), std::string::npos);

    // The parsed values reach the parameter block through init, so the block is checked only after
    // it.
    ASSERT_EQ(LdpcInitCodec(s), 0);
    EXPECT_EQ(p->hp_iterations, 10);
    EXPECT_EQ(p->soft_tables[0][2], 3);
    EXPECT_STREQ(p->soft_lists[1][4], "e");
    EXPECT_STREQ(p->input_paths[0], "raw.bin");

    EXPECT_EQ(LdpcReadCfgFile(s, root.HostPath("none.ini").c_str()), 1);
    EXPECT_NE(MessageCatcher::Text().find("Error: Can't open configuration file!\n"), std::string::npos);
    // A file that cannot be opened leaves the earlier settings as they were.
    EXPECT_EQ(s->decoder.hp_iterations, 10);
}

// Every value a re-init takes from the parameter block lands in its own
// place: each is set to a value no other field has, so a field read into
// another's place or left out shows.
TEST_F(LdpcFiles, ReinitTakesEachParameterIntoItsOwnPlace) {
    const std::string matrix = root.WriteFile("m.txt", testsupport::ReadHostFile(File8_72()));
    // Both files have the same content, so a switch to the second shows in the paths alone and the
    // code stays valid.
    const std::string other = root.WriteFile("other.txt", testsupport::ReadHostFile(File8_72()));
    LDPC_CODEC_STATE* s = nullptr;
    LDPC_CODEC_PARAMS* p = nullptr;
    StatePtr owner;
    ASSERT_NO_FATAL_FAILURE(LoadedState("-LDPC_MATRIX " + matrix + "\n", owner, s, p));

    p->lp_iterations = 3;
    p->hp_iterations = 7;
    p->shorten_bytes = 11;
    p->input_mode = 5;
    p->rber = 0.0125;
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 64; ++k) p->soft_tables[t][k] = 1000 * (t + 1) + k;
    // The new matrix path is handed over in alt_matrix_path, and init carries it into the encoder
    // path, the decoder path and the record of what is loaded.
    std::snprintf(p->alt_matrix_path, sizeof p->alt_matrix_path, "%s", other.c_str());
    p->reinit = 1;
    ASSERT_EQ(LdpcInitCodec(s), 0);

    EXPECT_EQ(s->decoder.lp_iterations, 3);
    EXPECT_EQ(s->decoder.hp_iterations, 7);
    EXPECT_EQ(s->shorten_bytes, 11);
    // Shortening is given in bytes and kept in bits as well: 11 x 8 = 88, in the state and in the
    // decoder alike.
    EXPECT_EQ(s->shortened_bits, 88);
    EXPECT_EQ(s->decoder.shortened_bits, 88);
    EXPECT_EQ(s->input_mode, 5);
    EXPECT_DOUBLE_EQ(s->rber, 0.0125);
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 64; ++k) ASSERT_EQ(s->soft_tables[t][k], 1000 * (t + 1) + k) << t << " " << k;
    EXPECT_EQ(s->matrix_path, other);
    EXPECT_EQ(s->dec_matrix_path, other);
    EXPECT_EQ(s->loaded.path, other);
    // The block reads back what the codec now holds.
    EXPECT_EQ(p->lp_iterations, 3);
    EXPECT_EQ(p->hp_iterations, 7);
    EXPECT_EQ(p->shorten_bytes, 11);
    EXPECT_EQ(p->input_mode, 5);
    EXPECT_STREQ(p->alt_matrix_path, other.c_str());
}

TEST_F(LdpcFiles, ReinitTakesTheParameterBlockAndReusesUnchangedTables) {
    const std::string matrix = root.WriteFile("m.txt", testsupport::ReadHostFile(File8_72()));
    LDPC_CODEC_STATE* s = nullptr;
    LDPC_CODEC_PARAMS* p = nullptr;
    StatePtr owner;
    ASSERT_NO_FATAL_FAILURE(LoadedState("-LDPC_MATRIX " + matrix + "\n-LDPC_LP_ITERATION_NUM 4\n", owner, s, p));
    EXPECT_STREQ(p->alt_matrix_path, matrix.c_str());
    // With the option file gone, the 4 LP iterations seen after the re-init cannot come from
    // reading it again.
    std::remove(root.HostPath("cfg.ini").c_str());

    p->shorten_bytes = 16;
    p->reinit = 1;
    ASSERT_EQ(LdpcInitCodec(s), 0);
    // Init clears the flag, so it has to be set again before each later re-init.
    EXPECT_EQ(p->reinit, 0);
    EXPECT_EQ(s->shortened_bits, 128);
    EXPECT_EQ(s->decoder.shortened_bits, 128);
    EXPECT_EQ(s->decoder.lp_iterations, 4);

    // Garbage of the same size and time: the tables are not read again.
    struct stat before;
    ASSERT_EQ(::stat(matrix.c_str(), &before), 0);
    root.WriteFile("m.txt", std::string(size_t(before.st_size), 'x'));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Writing the garbage changed the file's modification time. Putting the old one back makes
    // size and time match the loaded tables, and a return of 0 on a file full of 'x' then shows
    // that its content was not parsed.
    ASSERT_EQ(::utimensat(AT_FDCWD, matrix.c_str(), times, 0), 0);
    p->reinit = 1;
    EXPECT_EQ(LdpcInitCodec(s), 0);

    // A newer file is read, and refused.
    const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
    // Only the time moves, by five seconds, which is enough for the file to count as changed. It
    // holds no code rate, so init returns 1, and the earlier encoder tables are dropped instead of
    // staying in use.
    ASSERT_EQ(::utimensat(AT_FDCWD, matrix.c_str(), later, 0), 0);
    MessageCatcher catcher;
    p->reinit = 1;
    EXPECT_EQ(LdpcInitCodec(s), 1);
    EXPECT_FALSE(s->encoder.tables);
}

}  // namespace
