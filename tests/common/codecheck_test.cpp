#include "common/CodeCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/INI/IniFile.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "platform/path.h"
#include "tests/support/TempToolRoot.h"

namespace fs = std::filesystem;

namespace {

class CodeCheckTest : public testsupport::ToolRootTest {
protected:
    void SetUp() override {
        m_code = root.Host() + "\\Code\\G0_CODE.BIN";
        root.WriteFile("Code/G0_CODE.BIN", m_content);
        GetMd5String(m_content.size(), m_digest, m_content.data());
        m_list = root.Host() + "\\public\\Conf\\CodeCheck.dat";
    }
    // Writes the list's temporary text copy, where the operator program unpacks it.
    void WriteList(const std::string& lines) const {
        std::string copy;
        GetDatTempTxtPath(m_list, copy);
        ASSERT_FALSE(copy.empty());
        const fs::path host = plat::ToHostPath(copy);
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << "[CODE_CHECK]\r\n" << lines;
    }
    static std::string Upper(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
        return s;
    }

    const std::string m_content = std::string("firmware image\0\x01\x02", 17);
    std::string m_code, m_list, m_digest;
};

}  // namespace

TEST_F(CodeCheckTest, NameMustEndThePathAtAFolderAndDigestMatchExactly) {
    struct Case {
        const char* what;
        std::string lines;
        int expected;
    };
    const Case cases[] = {
        {"listed", "FILE0=g0_code.bin\r\nMD50=" + m_digest + "\r\n", 1},
        {"end of the path", "FILE0=\\code\\g0_code.bin\r\nMD50=" + m_digest + "\r\n", 1},
        {"end of the path, other separator", "FILE0=Code/G0_CODE.BIN\r\nMD50=" + m_digest + "\r\n", 1},
        // A name inside the path, or one ending it in the middle of a folder
        // or file name, stands for another file.
        {"inside the path", "FILE0=code\\g0\r\nMD50=" + m_digest + "\r\n", 0},
        {"tail of a file name", "FILE0=0_code.bin\r\nMD50=" + m_digest + "\r\n", 0},
        {"digest in upper case", "FILE0=g0_code.bin\r\nMD50=" + Upper(m_digest) + "\r\n", 0},
        {"other file", "FILE0=g3_code.bin\r\nMD50=" + m_digest + "\r\n", 0},
        {"wrong digest, then a matching pair",
         "FILE0=g0_code.bin\r\nMD50=00000000000000000000000000000000\r\nFILE1=G0_CODE.BIN\r\nMD51=" + m_digest + "\r\n", 1},
        // Three keys make one pair: MD51 would match with the empty FILE1, but is never read.
        {"odd key count", "FILE0=g3_code.bin\r\nMD50=" + m_digest + "\r\nMD51=" + m_digest + "\r\n", 0},
        // A fourth key makes two pairs; an empty name stands for no file.
        {"empty name", "FILE0=g3_code.bin\r\nMD50=x\r\nFILE1=\r\nMD51=" + m_digest + "\r\n", 0},
        {"empty section", "", 0},
    };
    for (const auto& c : cases) {
        WriteList(c.lines);
        EXPECT_EQ(CheckCodeFileMd5(m_code, m_list), c.expected) << c.what;
    }
}

TEST_F(CodeCheckTest, MissingListOrCodeFileFails) {
    EXPECT_EQ(CheckCodeFileMd5(m_code, m_list), 0);  // the list was never unpacked
    WriteList("FILE0=g0_code.bin\r\nMD50=" + m_digest + "\r\n");
    EXPECT_EQ(CheckCodeFileMd5(m_code, m_list), 1);
    EXPECT_EQ(CheckCodeFileMd5(root.Host() + "\\Code\\missing_g0_code.bin", m_list), 0);
}

// A name the list's writer puts in quotes (blanks at its edges, quotes of its
// own around it) stands for the file of that name.
TEST_F(CodeCheckTest, NamesTheWriterQuotesStandForTheirFiles) {
    std::string copy;
    GetDatTempTxtPath(m_list, copy);
    ASSERT_FALSE(copy.empty());
    const PublicW32::IIniFile list(copy);
    for (const std::string name : {"G1_CODE.BIN ", " G2_CODE.BIN", "\"G3_CODE.BIN\"", "'G4_CODE.BIN'"}) {
        root.WriteFile("Code/" + name, m_content);
        ASSERT_TRUE(list.WriteString("CODE_CHECK", "FILE0", name));
        ASSERT_TRUE(list.WriteString("CODE_CHECK", "MD50", m_digest));
        EXPECT_EQ(CheckCodeFileMd5(root.Host() + "\\Code\\" + name, m_list), 1) << '[' << name << ']';
    }
}
