/*
 * Runs the INI-file functions of plat against real files in a temporary tool root: reading values,
 * listing sections and lines, writing, clearing, and use from several threads and processes. A
 * typical test puts raw bytes in place through the fixture's root, calls plat with a backslash
 * path such as "\\s.ini", and compares the returned value, the returned count or the file's exact
 * bytes. Small helpers turn output buffers and folder listings into strings and vectors that
 * compare whole, and a model of the list format predicts the result for a given buffer size. Tests
 * about syncing and failing disks create a seam::Recorder before the write they watch, then ask it
 * for the system calls it saw.
 */
#include "platform/logsink.h"
#include "platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/platform/SysCallSeam.h"
#include "tests/support/TempToolRoot.h"

using testsupport::ToolRootTest;
// A suite name of this file's own over the shared fixture.
class ProfileFileTest : public ToolRootTest {};

namespace {

// The default "<def>" stands in none of the test files, so getting it back means the key was not
// found, while an empty result means it was found without a value. A value longer than 511
// characters would come back cut.
std::string Get(const std::string& file, const std::string& section, const std::string& key,
                const std::string& def = "<def>") {
    char buf[512];
    plat::GetPrivateProfileString(section, key, def, buf, sizeof buf, file);
    return buf;
}

// Steps over an item and its NUL until it meets an empty item. For "a\0bb\0\0" it takes "a" at 0
// and "bb" at 2, then stops at the NUL at 5, so the buffer must hold the list's closing NUL.
std::vector<std::string> List(const char* buf) {
    std::vector<std::string> out;
    for (const char* p = buf; *p; p += out.back().size() + 1) out.emplace_back(p);
    return out;
}

// Dot files other than "." and ".." are kept, so a hidden leftover would show. The order is
// whatever readdir gives, which is not sorted, and a folder that cannot be opened yields an empty
// list.
std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Rewrites a file in place (same inode), as an editor or another tool might.
void RewriteInPlace(const std::string& host, const std::string& content) {
    // Without O_CREAT the file has to exist already, and O_TRUNC empties it while keeping its
    // inode. The ASSERT macros return from the function they stand in, which is why this helper
    // returns void.
    int fd = ::open(host.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// The text opens with a UTF-8 byte order mark and a line that belongs to no section. General
// appears under two headers in different case and holds Name three times, so first-wins and
// merging can both be seen. The Quotes section has matched, mixed, lone, empty and inner quotes.
const char kSample[] =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "[General]\r\n"
    "  Name =  Station One  \r\n"
    "; Name=commented out\r\n"
    "name=second wins not\r\n"
    "Empty=\r\n"
    "Quoted=\"a b\"\r\n"
    "Expr=a=b=c\r\n"
    "Bare line\r\n"
    "\r\n"
    "[ Spaced Section ]\r\n"
    "KEY =1\r\n"
    "[general]\r\n"
    "Late=from the second [General]\r\n"
    "Name=not this one\r\n"
    "[Quotes]\r\n"
    "double=\"a \"b\" c\"\r\n"
    "single=' padded '\r\n"
    "mixed=\"a'\r\n"
    "one=\"\r\n"
    "empty=''\r\n"
    "inner=x\"y\"\r\n";

}  // namespace

// Section and key match without regard to case or outer blanks, and the first match in the file
// wins: of the three Name lines the answer is "Station One". A repeated header continues its
// section, so Late is found under the second one. One matching pair of quotes is taken off, and a
// commented line cannot be reached even by asking for "; Name".
TEST_F(ProfileFileTest, ReadsNamesWithoutCaseAndBlanksFirstKeyWins) {
    root.WriteFile("s.ini", kSample);
    const std::string f = "\\s.ini";
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"General", "Name", "Station One"},
        {"GENERAL", " name ", "Station One"},
        {"General", "Empty", ""},
        {"General", "Quoted", "a b"},
        {"Quotes", "double", "a \"b\" c"},
        {"Quotes", "single", " padded "},
        {"Quotes", "mixed", "\"a'"},
        {"Quotes", "one", "\""},
        {"Quotes", "empty", ""},
        {"Quotes", "inner", "x\"y\""},
        {"General", "Expr", "a=b=c"},
        {"General", "Bare line", ""},
        {"General", "Late", "from the second [General]"},
        {"Spaced Section", "key", "1"},
        {"General", "orphan", "<def>"},
        {"General", "Missing", "<def>"},
        {"Missing", "Name", "<def>"},
        {"General", "; Name", "<def>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Get(f, c.section, c.key), c.expected) << c.section << "/" << c.key;
    // A file that does not exist reads like a missing key: the caller gets the default.
    EXPECT_EQ(Get("\\none.ini", "General", "Name"), "<def>");
}

TEST_F(ProfileFileTest, ValueBufferIsCutAndCounted) {
    root.WriteFile("s.ini", "[S]\nk=0123456789\n");
    // Five bytes hold four characters and the NUL. The returned count leaves the NUL out, so both
    // the ten-digit value and the seven-letter default report 4.
    char buf[5];
    EXPECT_EQ(plat::GetPrivateProfileString("S", "k", "", buf, sizeof buf, "\\s.ini"), 4u);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(plat::GetPrivateProfileString("S", "none", "default", buf, sizeof buf, "\\s.ini"), 4u);
    EXPECT_STREQ(buf, "defa");
}

TEST_F(ProfileFileTest, DefaultLosesItsTrailingBlanks) {
    root.WriteFile("s.ini", "[S]\nk=1\n");
    // Leading blanks of a default stay and trailing ones go, so "  lead and tail  " returns 15
    // characters and a default of blanks alone returns 0. The same cut applies whether the key or
    // the whole file is missing.
    struct Case {
        const char* def;
        const char* expected;
    } cases[] = {{"def  ", "def"}, {"  lead and tail  ", "  lead and tail"}, {"   ", ""}, {"a b", "a b"}, {"", ""}};
    for (const auto& c : cases) {
        char buf[32];
        EXPECT_EQ(plat::GetPrivateProfileString("S", "none", c.def, buf, sizeof buf, "\\s.ini"),
                  std::strlen(c.expected))
            << '"' << c.def << '"';
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(Get("\\missing.ini", "S", "k", c.def), c.expected);
    }
    EXPECT_EQ(Get("\\s.ini", "S", "k", "def  "), "1");
}

TEST_F(ProfileFileTest, ALoneCarriageReturnEndsALine) {
    // Mixes the three line endings in one file. If a lone "\r" did not end a line, "[S]\rk=1\rj =
    // 2" would be a single line and neither k nor j could be found. The double "\r" before [U]
    // makes an empty line, which must not disturb the sections around it.
    root.WriteFile("cr.ini", "[S]\rk=1\rj = 2 \r\n[T]\nx=3\r\r[U]\ry=4");
    const std::string f = "\\cr.ini";
    EXPECT_EQ(Get(f, "S", "k"), "1");
    EXPECT_EQ(Get(f, "S", "j"), "2");
    EXPECT_EQ(Get(f, "T", "x"), "3");
    EXPECT_EQ(Get(f, "U", "y"), "4");
    char buf[64];
    plat::GetPrivateProfileSectionNames(buf, sizeof buf, f);
    EXPECT_EQ(List(buf), (std::vector<std::string>{"S", "T", "U"}));

    // Writing keeps each line's own ending and gives new lines the file's first one.
    root.WriteFile("cr.ini", "[S]\rk=1\r");
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "5", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "j", "6", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("V", "z", "7", f));
    EXPECT_EQ(root.ReadFile("cr.ini"), "[S]\rk=5\rj=6\r[V]\rz=7\r");
}

TEST_F(ProfileFileTest, SectionAndNameListsAndTheirOverflow) {
    root.WriteFile("s.ini", kSample);
    char buf[256];
    DWORD n = plat::GetPrivateProfileSection("general", buf, sizeof buf, "\\s.ini");
    std::vector<std::string> lines = List(buf);
    // Lines come from both General headers, in file order and with repeated keys kept. Comments
    // and blank lines are left out, and blanks around the key and the value are dropped, but
    // quotes stay as they stand in the file.
    EXPECT_EQ(lines, (std::vector<std::string>{"Name=Station One", "name=second wins not", "Empty=",
                                               "Quoted=\"a b\"", "Expr=a=b=c", "Bare line",
                                               "Late=from the second [General]", "Name=not this one"}));
    // The returned count includes the NUL that closes an item but not the extra one that closes
    // the list.
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + 1;
    EXPECT_EQ(n, total);

    n = plat::GetPrivateProfileSectionNames(buf, sizeof buf, "\\s.ini");
    EXPECT_EQ(List(buf), (std::vector<std::string>{"General", "Spaced Section", "Quotes"}));
    // Seven, fourteen and six characters, with one NUL added to each name, make 30.
    EXPECT_EQ(n, 8u + 15u + 7u);

    // Too small: what fits, two NULs, size - 2.
    char small[12];
    // Of the 12 bytes two go to the closing NULs, leaving ten characters of "Name=Station One".
    // With a size of 10, eight bytes are left, which is exactly "General" and its own NUL, so
    // three NULs stand at the end.
    EXPECT_EQ(plat::GetPrivateProfileSection("General", small, sizeof small, "\\s.ini"), 10u);
    EXPECT_EQ(std::string(small, 12), std::string("Name=Stati\0\0", 12));
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(small, 10, "\\s.ini"), 8u);
    EXPECT_EQ(std::string(small, 10), std::string("General\0\0\0", 10));

    EXPECT_EQ(plat::GetPrivateProfileSection("none", buf, sizeof buf, "\\s.ini"), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(plat::GetPrivateProfileSectionNames(buf, sizeof buf, "\\none.ini"), 0u);
}

namespace {

// The list form written out in full: each item closed by a NUL, the list by
// one more (two NULs for an empty list). A buffer too small for it gets what
// fits of it and two NULs, and the result is size - 2.
struct ListCopy {
    // The bytes expected at the start of the buffer, closing NULs included. It stays empty for a
    // size of 0, where nothing may be written.
    std::string bytes;
    DWORD result = 0;
};
// names: the section-names list, for which Windows counts a list that fills
// the buffer to its last byte as cut (size - 2), its bytes all there.
ListCopy ListModel(const std::vector<std::string>& items, DWORD size, bool names = false) {
    // For {"E", "2C"} the form is "E\0", "2C\0" and a final NUL, six bytes in all. An empty list
    // is given two NULs so that it ends like the others.
    std::string form;
    for (const auto& item : items) form += item + '\0';
    if (items.empty()) form += '\0';
    form += '\0';
    if (size == 0) return {};
    // With size 6 and the six-byte form of {"E", "2C"}, a section's lines would count as fitting
    // and return 5. The names list counts as cut and returns 4, although cutting to four bytes and
    // adding two NULs gives the same six bytes. An empty names list is exempt and fits in two
    // bytes.
    const bool fits = size > form.size() || (size == form.size() && (!names || items.empty()));
    if (fits) return {form, static_cast<DWORD>(form.size() - (items.empty() ? 2 : 1))};
    // Handled apart because size - 2 would wrap around in the unsigned DWORD. There is room for
    // one NUL and nothing is counted.
    if (size == 1) return {std::string(1, '\0'), 0};
    return {form.substr(0, size - 2) + std::string(2, '\0'), size - 2};
}

}  // namespace

TEST_F(ProfileFileTest, ListsFitEveryBufferSizeWithoutWritingPastIt) {
    const std::string longName(300, 'N');
    struct Case {
        const char* what;
        std::string file;
        const char* section;  // nullptr: the section names
        std::vector<std::string> items;
    } cases[] = {
        {"names ending two before the end", "[E]\n[2C]\n", nullptr, {"E", "2C"}},
        {"three short names", "[a]\n[bb]\n[c]\nk=v\n", nullptr, {"a", "bb", "c"}},
        {"a long name after a short one", "[x]\n[" + longName + "]\n", nullptr, {"x", longName}},
        {"no sections", "; nothing\n", nullptr, {}},
        {"section lines", "[S]\nk=1\nkey2=22\nbare\n=v\n", "S", {"k=1", "key2=22", "bare", "=v"}},
        {"an empty section", "[S]\n[T]\nk=v\n", "S", {}},
    };
    for (const auto& c : cases) {
        root.WriteFile("l.ini", c.file);
        // A size of 1u << 20 is far beyond these lists, so the model returns the whole form and
        // its length. Running from 0 to two bytes past that length covers no buffer, cut lists,
        // the exact fit and spare room.
        const DWORD full = static_cast<DWORD>(ListModel(c.items, 1u << 20).bytes.size());
        for (DWORD size = 0; size <= full + 2; ++size) {
            // The filler behind the buffer is longer than the largest list here, the 304 bytes
            // that hold the 300-character name. Even a copy that ignored the size would land in
            // the filler, where it can be seen, and not in foreign memory.
            constexpr std::size_t kGuard = 512;
            std::string buf(size + kGuard, '\x5A');
            DWORD n = c.section ? plat::GetPrivateProfileSection(c.section, buf.data(), size, "\\l.ini")
                                : plat::GetPrivateProfileSectionNames(buf.data(), size, "\\l.ini");
            const ListCopy want = ListModel(c.items, size, c.section == nullptr);
            EXPECT_EQ(n, want.result) << c.what << ", size " << size;
            EXPECT_EQ(buf.substr(0, want.bytes.size()), want.bytes) << c.what << ", size " << size;
            // The search starts at the first byte after the announced size, so a single changed
            // filler byte there is reported. Bytes inside the buffer but behind the list are not
            // checked.
            EXPECT_EQ(buf.find_first_not_of('\x5A', size), std::string::npos)
                << c.what << ": written past a buffer of " << size;
        }
    }
}

// A changed line keeps its indentation, the file's own spelling "Key" and the blanks around "=",
// while the blanks after the old value go with it. A new key follows its section's last key, ahead
// of the blank line and the comment that lead to [B]. The unfinished last line "x=y" must get a
// line ending first, or "z=3" would run into it.
TEST_F(ProfileFileTest, WriteKeepsEveryOtherByteOfTheFile) {
    const std::string before =
        "; station settings\r\n"
        "[A]\r\n"
        "  Key = old   \r\n"
        "Other=1\r\n"
        "\r\n"
        "; B follows\r\n"
        "[B]\r\n"
        "x=y";
    root.WriteFile("w.ini", before);
    const std::string f = "\\w.ini";
    ASSERT_TRUE(plat::WritePrivateProfileString("a", "KEY", "new value", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("A", "Added", "2", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("B", "z", "3", f));
    ASSERT_TRUE(plat::WritePrivateProfileString("C", "k", "v", f));
    EXPECT_EQ(root.ReadFile("w.ini"),
              "; station settings\r\n"
              "[A]\r\n"
              "  Key = new value\r\n"
              "Other=1\r\n"
              "Added=2\r\n"
              "\r\n"
              "; B follows\r\n"
              "[B]\r\n"
              "x=y\r\n"
              "z=3\r\n"
              "[C]\r\n"
              "k=v\r\n");
    EXPECT_EQ(Get(f, "A", "key"), "new value");
}

TEST_F(ProfileFileTest, WriteFollowsTheFileLineEndingsAndCreatesFiles) {
    root.WriteFile("lf.ini", "[S]\nk=1\n");
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "j", "2", "\\lf.ini"));
    EXPECT_EQ(root.ReadFile("lf.ini"), "[S]\nk=1\nj=2\n");

    // With no existing line to copy an ending from, a new file gets "\r\n".
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "v", "\\new.ini"));
    EXPECT_EQ(root.ReadFile("new.ini"), "[S]\r\nk=v\r\n");

    // Creating a file does not extend to creating its folder: the write fails and leaves the
    // folder missing.
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "v", "\\nofolder\\x.ini"));
    EXPECT_EQ(plat::GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(root.Exists("nofolder"));
}

// Whatever an operator types reads back as typed: a value the reader would
// change (blanks at its edges, one pair of quotes around it) goes to the
// file in quotes; any other value is written as it is.
TEST_F(ProfileFileTest, EveryValueReadsBackAsWritten) {
    // A lone quote or a mixed pair such as "x' is left by the reader as it is, so it needs no
    // protection. The value "" does: written bare it would read back empty, so it goes out as """"
    // and loses only the outer pair.
    struct Case {
        const char* value;
        const char* line;  // as it stands in the file
    } cases[] = {
        {" 100GB", "v=\" 100GB\""},
        {"100GB ", "v=\"100GB \""},
        {"\t128GB", "v=\"\t128GB\""},
        {"\"100GB\"", "v=\"\"100GB\"\""},
        {"'SN'", "v=\"'SN'\""},
        {"\"\"", "v=\"\"\"\""},
        {" ", "v=\" \""},
        {"  \"pad\"  ", "v=\"  \"pad\"  \""},
        {"100GB", "v=100GB"},
        {"a \"b\" c", "v=a \"b\" c"},
        {"\"AB", "v=\"AB"},
        {"\"x'", "v=\"x'"},
        {"\"", "v=\""},
        {"x=\"y\"", "v=x=\"y\""},
        {"", "v="},
    };
    for (const auto& c : cases) {
        // Starting over from "old" makes each case replace a value, so a write that did nothing
        // could not pass on the result of the case before it.
        root.WriteFile("q.ini", "[S]\r\nv=old\r\n");
        ASSERT_TRUE(plat::WritePrivateProfileString("S", "v", c.value, "\\q.ini")) << c.value;
        EXPECT_EQ(root.ReadFile("q.ini"), std::string("[S]\r\n") + c.line + "\r\n") << '[' << c.value << ']';
        EXPECT_EQ(Get("\\q.ini", "S", "v"), c.value) << '[' << c.value << ']';
        // The section's line, unquoted, gives the same value.
        char buf[256];
        plat::GetPrivateProfileSection("S", buf, sizeof buf, "\\q.ini");
        // The section has a single line, so the view made from the buffer ends after it, and
        // substr(2) skips "v=".
        EXPECT_EQ(plat::UnquoteProfileValue(std::string_view(buf).substr(2)), c.value) << '[' << c.value << ']';
    }
}

// A section's lines keep their quotes; unquoted, each value is what the
// key's own read gives.
TEST_F(ProfileFileTest, ASectionsValuesUnquoteToWhatTheKeysReadGives) {
    root.WriteFile("s.ini", kSample);
    char buf[1024];
    plat::GetPrivateProfileSection("Quotes", buf, sizeof buf, "\\s.ini");
    const std::vector<std::string> lines = List(buf);
    ASSERT_EQ(lines.size(), 6u);
    for (const std::string& line : lines) {
        // The first "=" separates key and value, so later ones would belong to the value.
        const std::size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        EXPECT_EQ(plat::UnquoteProfileValue(std::string_view(line).substr(eq + 1)),
                  Get("\\s.ini", "Quotes", line.substr(0, eq)))
            << line;
    }
    // One outer pair goes, and it needs two characters of the same kind: """" becomes "", while a
    // single quote character or a pair of different quotes stays untouched.
    struct Case {
        const char* raw;
        const char* value;
    } cases[] = {
        {"\"a b\"", "a b"}, {"' padded '", " padded "}, {"''", ""},         {"\"\"\"\"", "\"\""},
        {"\"a'", "\"a'"},    {"\"", "\""},               {"x\"y\"", "x\"y\""}, {"'a\"", "'a\""},
        {"", ""},            {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::UnquoteProfileValue(c.raw), c.value) << c.raw;
}

TEST_F(ProfileFileTest, WritesThatWouldBreakTheFileAreRefused) {
    root.WriteFile("w.ini", "[S]\r\nk=1\r\n");
    // Each entry would be read back as something else than was written. The line breaks would
    // start new lines, here even a section [X]; "a=b" would be split at its first "="; and a key
    // beginning with ";" or "[" would be taken for a comment or a header.
    const char* bad[][3] = {{"S", "k", "1\r\n[X]\r\ny=2"}, {"S\n", "k", "1"}, {"S", "a=b", "1"},
                            {"S", ";k", "1"},             {"S", "[k", "1"}};
    for (const auto& b : bad) {
        EXPECT_FALSE(plat::WritePrivateProfileString(b[0], b[1], b[2], "\\w.ini")) << b[1];
        EXPECT_EQ(plat::GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(root.ReadFile("w.ini"), "[S]\r\nk=1\r\n");
}

TEST_F(ProfileFileTest, WriteReplacesTheFileAtomicallyAndKeepsItsMode) {
    const std::string host = root.WriteFile("cfg/w.ini", "[S]\nk=1\n");
    ::chmod(host.c_str(), 0640);
    struct stat st1, st2;
    ::stat(host.c_str(), &st1);
    ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "2", "\\cfg\\w.ini"));
    ::stat(host.c_str(), &st2);
    EXPECT_NE(st1.st_ino, st2.st_ino);  // a new file renamed into place
    EXPECT_EQ(st2.st_mode & 07777, 0640u);
    // Apart from w.ini the folder is empty, so the temporary file used for the replacement is
    // gone.
    EXPECT_EQ(FolderEntries(root.HostPath("cfg")), std::vector<std::string>{"w.ini"});

    // Readers running beside a writer see the old file or the new one, never a part.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            // Every version of the file contains k, so the default can come back only if the
            // reader met a missing or partial file.
            if (Get("\\cfg\\w.ini", "S", "k") == "<def>") ++torn;
        }
    });
    // The key changes with each pass, so each write alters the content and replaces the file.
    // Repeating one key and value would replace nothing after the first time.
    for (int i = 0; i < 200; ++i) plat::WritePrivateProfileString("S", "n" + std::to_string(i), "v", "\\cfg\\w.ini");
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// Through interposed system calls: what a power cut right after a write
// would leave, and what a write makes of a failing sync or rename.
TEST_F(ProfileFileTest, WriteIsOnDiskWhenItReturnsAndFailsWholeWhenTheDiskDoes) {
    const std::string host = root.WriteFile("d/w.ini", "[S]\r\nk=1\r\n");
    const std::string f = "\\d\\w.ini";
    {
        seam::Recorder rec;
        // The order being checked is content synced, then renamed, then the folder synced. Without
        // the first sync the name could point to lost data after a power cut, and without the last
        // the rename itself could be lost.
        ASSERT_TRUE(plat::WritePrivateProfileString("S", "k", "2", f));
        std::vector<seam::Event> renames;
        for (const auto& e : rec.Events())
            if (e.call == seam::Call::Rename) renames.push_back(e);
        ASSERT_EQ(renames.size(), 1u);
        EXPECT_EQ(renames[0].to, host);
        EXPECT_FALSE(renames[0].unsyncedData) << "the new content was renamed into place before it was synced";
        EXPECT_EQ(rec.Unsynced(), std::vector<std::string>{}) << "a power cut now would lose the write";
    }
    EXPECT_EQ(root.ReadFile("d/w.ini"), "[S]\r\nk=2\r\n");

    // A sync or a rename that fails fails the write: the file keeps its old
    // content and no temporary file is left beside it.
    for (seam::Call call : {seam::Call::Fsync, seam::Call::Rename, seam::Call::Write}) {
        seam::Recorder rec;
        // The failure is aimed at the temporary file, before the old one has been replaced. That
        // is why the old content must still be there after a failed write, sync or rename.
        rec.FailNext(call, EIO, ".tmp");
        EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "3", f));
        EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE)) << static_cast<int>(call);
        EXPECT_EQ(root.ReadFile("d/w.ini"), "[S]\r\nk=2\r\n");
        EXPECT_EQ(FolderEntries(root.HostPath("d")), std::vector<std::string>{"w.ini"});
    }

    // The folder's sync after the rename fails: the rename may not survive a
    // power cut, so the write reports failure, with a log line.
    std::vector<std::string> log;
    // The sink holds a reference to the local vector, so it has to be taken out again before the
    // test ends.
    plat::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
    {
        seam::Recorder rec;
        rec.FailNext(seam::Call::Fsync, EIO, "/d$");
        EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "4", f));
        EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    }
    plat::SetLogSink(nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("could not be synced"), std::string::npos) << log[0];
    // Unlike the failures above, this one comes after the rename, so the new content is already
    // visible although the write returned false. A caller cannot take failure as proof that the
    // old value is still in the file.
    EXPECT_EQ(root.ReadFile("d/w.ini"), "[S]\r\nk=4\r\n");
}

// Several keys written together replace the file once; writes that change
// nothing replace it not at all; one refused key writes none of them.
TEST_F(ProfileFileTest, WritesTogetherReplaceTheFileOnce) {
    root.WriteFile("z.ini", "; zones\r\n[A]\r\nk=1\r\n");
    const std::string f = "\\z.ini";
    // One replacement of the file is one rename, so counting renames tells how often it was
    // rewritten.
    auto renames = [](const seam::Recorder& rec) {
        std::size_t n = 0;
        for (const auto& e : rec.Events()) n += e.call == seam::Call::Rename ? 1 : 0;
        return n;
    };
    {
        seam::Recorder rec;
        // The entries are grouped by section and not by the order given: m is passed last but
        // lands under [A], ahead of the new [B].
        ASSERT_TRUE(plat::WritePrivateProfileStrings({{"A", "k", "2"}, {"B", "k", "3"}, {"A", "m", "4"}}, f));
        EXPECT_EQ(renames(rec), 1u);
        EXPECT_EQ(rec.Unsynced(), std::vector<std::string>{});
    }
    EXPECT_EQ(root.ReadFile("z.ini"), "; zones\r\n[A]\r\nk=2\r\nm=4\r\n[B]\r\nk=3\r\n");
    {
        seam::Recorder rec;
        ASSERT_TRUE(plat::WritePrivateProfileStrings({{"B", "k", "3"}, {"A", "k", "2"}}, f));
        EXPECT_EQ(renames(rec), 0u);
        // The acceptable entry comes first on purpose. Had it been applied before the second was
        // checked, A's k would now be 5.
        EXPECT_FALSE(plat::WritePrivateProfileStrings({{"A", "k", "5"}, {"B", "bad=key", "6"}}, f));
        EXPECT_EQ(plat::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(renames(rec), 0u);
    }
    EXPECT_EQ(root.ReadFile("z.ini"), "; zones\r\n[A]\r\nk=2\r\nm=4\r\n[B]\r\nk=3\r\n");
}

TEST_F(ProfileFileTest, WriteToAReadOnlyFileIsRefused) {
    const std::string host = root.WriteFile("ro.ini", "[S]\nk=1\n");
    ::chmod(host.c_str(), 0444);
    // True means refused with the expected error. Both facts are folded into one bool because the
    // child process below can report back only through its exit code.
    auto tryWrite = [] {
        return !plat::WritePrivateProfileString("S", "k", "2", "\\ro.ini") &&
               plat::GetLastError() == ERROR_ACCESS_DENIED;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(tryWrite());
    } else {
        // Root may write any file: the attempt is made as an ordinary user,
        // who could replace the file in its folder but may not write the file.
        ::chmod(root.Host().c_str(), 0777);
        pid_t pid = ::fork();
        if (pid == 0) {
            // The group has to be changed first: once the user id is given up, the process no
            // longer has the right to change its group.
            bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped && tryWrite() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(root.ReadFile("ro.ini"), "[S]\nk=1\n");
}

// A write reads the file, changes it and replaces it whole, so two overlapping writers could each
// drop the other's key. Two processes and two threads add 60 keys each, and all 240 must be there
// at the end, which needs exclusion both within a process and between processes.
TEST_F(ProfileFileTest, ConcurrentWritersOfOneFileLoseNothing) {
    root.WriteFile("c.ini", "[S]\r\n");
    const std::string f = "\\c.ini";
    constexpr int kKeys = 60;
    auto writeKeys = [&](const std::string& prefix) {
        bool ok = true;
        // The &= does not short-circuit, so the remaining keys are still written after a failure.
        for (int i = 0; i < kKeys; ++i) ok &= plat::WritePrivateProfileString("S", prefix + std::to_string(i), "v", f);
        return ok;
    };
    std::vector<pid_t> children;
    for (const char* prefix : {"p1_", "p2_"}) {
        // The children are forked before t1 and t2 start. A fork copies only the calling thread,
        // so a lock held by another thread at that moment would stay locked in the child.
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(writeKeys(prefix) ? 0 : 1);
        children.push_back(pid);
    }
    std::thread t1([&] { EXPECT_TRUE(writeKeys("t1_")); });
    std::thread t2([&] { EXPECT_TRUE(writeKeys("t2_")); });
    t1.join();
    t2.join();
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const char* prefix : {"p1_", "p2_", "t1_", "t2_"})
        for (int i = 0; i < kKeys; ++i) EXPECT_EQ(Get(f, "S", prefix + std::to_string(i)), "v") << prefix << i;
}

TEST_F(ProfileFileTest, ReadSeesAChangeMadeBesideItWithinTheSameSecond) {
    const std::string host = root.WriteFile("x.ini", "[S]\nk=1\n");
    // Make the file old enough for its parse to be kept.
    struct timespec old[2] = {{std::time(nullptr) - 100, 0}, {std::time(nullptr) - 100, 0}};
    ::utimensat(AT_FDCWD, host.c_str(), old, 0);
    ::sleep(1);  // the change time, which cannot be set back, must age too
    // The first read parses the file and the second may be answered from what was kept, so the
    // rewrite below meets a kept parse and not a fresh one.
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");

    // Same inode, same size, and the last write time put back: only the
    // change time differs.
    RewriteInPlace(host, "[S]\nk=2\n");
    ::utimensat(AT_FDCWD, host.c_str(), old, 0);
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "2");

    // Two rewrites of equal size in quick succession.
    RewriteInPlace(host, "[S]\nk=3\n");
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "3");
    RewriteInPlace(host, "[S]\nk=4\n");
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "4");

    // Another process changes it.
    pid_t pid = ::fork();
    // The child's write cannot update anything this process remembers, so the parent has to notice
    // the change from the file itself.
    if (pid == 0) ::_exit(plat::WritePrivateProfileString("S", "k", "5", "\\x.ini") ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "5");

    ::unlink(host.c_str());
    // A parse that was kept must not outlive its file.
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "<def>");
}

// A load that reads many keys checks each file once and reads one version of
// it; its own writes, other threads' reads and the reads after it see the disk.
TEST_F(ProfileFileTest, AReadScopeReadsOneVersionOfEachFileAndItsThreadsOwnWrites) {
    const std::string host = root.WriteFile("x.ini", "[S]\nk=1\n");
    {
        const plat::ProfileReadScope scope;
        EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");
        RewriteInPlace(host, "[S]\nk=2\n");
        EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");
        // That a file is missing is remembered as well: late.ini still reads as missing after it
        // has been created.
        EXPECT_EQ(Get("\\late.ini", "S", "k"), "<def>");
        root.WriteFile("late.ini", "[S]\nk=late\n");
        EXPECT_EQ(Get("\\late.ini", "S", "k"), "<def>");
        {
            // A nested scope joins the outer one. It does not read the file afresh, and closing it
            // does not end what the outer scope keeps.
            const plat::ProfileReadScope inner;
            EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");
        }
        EXPECT_EQ(Get("\\x.ini", "S", "k"), "1");

        std::string seenBeside;
        // The scope covers the thread that opened it, so this thread reads the current 2 from disk
        // while the outer one still sees 1.
        std::thread([&] { seenBeside = Get("\\x.ini", "S", "k"); }).join();
        EXPECT_EQ(seenBeside, "2");

        // Its own write, by another spelling of the file, drops what it kept.
        ASSERT_TRUE(plat::WritePrivateProfileString("S", "j", "own", "\\X.INI"));
        EXPECT_EQ(Get("\\x.ini", "S", "j"), "own");
        EXPECT_EQ(Get("\\x.ini", "S", "k"), "2");
        // The write to x.ini dropped what was kept for the other file too, so late.ini is now
        // found. The next rewrite shows that the scope then holds on to the newly read version.
        EXPECT_EQ(Get("\\late.ini", "S", "k"), "late");
        RewriteInPlace(host, "[S]\nk=3\n");
        EXPECT_EQ(Get("\\x.ini", "S", "k"), "2");
    }
    EXPECT_EQ(Get("\\x.ini", "S", "k"), "3");
}

TEST_F(ProfileFileTest, ClearingASectionRemovesItsKeysUnderEveryHeaderOnly) {
    // WriteFile returns the host path, so these calls also show that such a path is accepted in
    // place of the backslash form.
    const std::string f = root.WriteFile("clear.ini",
                                         "; head\r\n[FIX]\r\nFIX_ID_0=a\r\n;keep\r\nFIX_ID_1=b\r\n[other]\r\nK=1\r\n"
                                         "[fix]\r\nFIX_ID_4=e\r\nbare\r\n");
    // The name is matched without case or outer blanks and applies to both headers. Keys and the
    // bare line go, while the headers, the ";keep" comment and the other section stay.
    ASSERT_TRUE(plat::ClearPrivateProfileSection(" Fix ", f));
    EXPECT_EQ(root.ReadFile("clear.ini"), "; head\r\n[FIX]\r\n;keep\r\n[other]\r\nK=1\r\n[fix]\r\n");
    ASSERT_TRUE(plat::WritePrivateProfileString("FIX", "FIX_FLASH_EN", "1", f));
    EXPECT_EQ(Get(f, "FIX", "FIX_FLASH_EN"), "1");
    EXPECT_EQ(Get(f, "FIX", "FIX_ID_4"), "<def>");
    // An empty name and one with a line break are refused, as neither can name a section.
    EXPECT_FALSE(plat::ClearPrivateProfileSection("", f));
    EXPECT_FALSE(plat::ClearPrivateProfileSection("A\nB", f));
}
