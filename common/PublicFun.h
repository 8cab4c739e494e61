// Where the text copy of a packed configuration file lies, the saved
// test-scan folders of the ports, and a few small text routines.
//
// Packed configuration files (.dat) are unpacked by the operator program into
// the temporary tool folder as text; every deliverable reads that copy in
// place of the file. The copy of a configuration path P (tool directory D):
//   R = the part of P after D when P contains D, else "\" + P's file name;
//   F = <temporary tool folder>\bin + R;
//   copy = folder of F + "\" + F's base name written backwards + ".txt".
// So <D>\ssd\conf\flash.dat has its copy at <temp>\bin\ssd\conf\hsalf.txt.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wintypes.h"

// The temporary tool folder (host form); empty when no safe folder is
// available (the reason goes once to the log sink, and plat::TempToolDir
// gives it as well).
void GetTempRootDir(std::string& out);
// The temporary tool folder + "\bin"; empty as above.
void GetTempBinDir(std::string& out);

// Always sets out to the text copy of cfgPath (empty when there is no
// temporary folder); true when that copy exists.
bool GetDatTempTxtPath(const std::string& cfgPath, std::string& out);
// The text copy of cfgPath in the temporary tool folder tempRoot (as
// GetTempRootDir gives it), for callers that map many paths at once; whether
// the copy exists is not tested.
std::string TextCopyPathIn(const std::string& tempRoot, const std::string& cfgPath);
// When cfgPath can be opened for reading, sets out to its text copy (whether
// the copy exists is not tested) and gives true; otherwise false with out
// unchanged.
bool MapDatToTempTxt(const std::string& cfgPath, std::string& out);

// The full path of the port's folder below <tool>\UI_3\log\testScanDir\: the
// first folder (by name) when takeFirst is set, else the first whose full
// path's text after its last '_' is the port number in decimal (compared
// without regard to case). Empty when there is none.
void GetTestScanDirOfPort(std::string& out, BYTE port, bool takeFirst);

// The value of one hexadecimal digit (either letter case); -1 for any other
// character.
int HexDigitValue(char c);

// Turns pairs of hexadecimal digits into bytes, the first digit the high
// nibble; a character that is not a hexadecimal digit counts as 0 and an odd
// last digit is ignored. The count is the text's length / 2 taken as 8 bits,
// and never more than 50 bytes nor outSize. Gives the number of bytes written.
std::size_t HexStrToBytes(const std::string& hex, BYTE* out, std::size_t outSize);

// The pieces of text between separators; a separator is appended first when
// the text does not end with one, so "a," gives "a" and "" gives one empty
// piece. Empty pieces are kept. An empty separator gives the text as one piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& sep);

// Lower-cases the letters A to Z in place; every other byte stays.
void LowerAscii(std::string& text);

// The number of lines of a text file; 0 when it does not exist or cannot be opened.
int CountTextLines(const std::string& path);

// Names of the table kinds, as the table writers label them.
struct _STR_TAB_KIND_NAME {
    DWORD dwKind;
    const char* pName;
};
constexpr std::size_t TAB_KIND_NAME_COUNT = 22;
extern const _STR_TAB_KIND_NAME g_tabKindName[TAB_KIND_NAME_COUNT];

// "<name>:<kind>", or ":<kind>" for a kind without a name.
std::string GetTabKindLabel(DWORD kind);
