// Utilities that only the debug build of the mirror-data library carries
// (libOsmerel_d.so exports them): file and folder helpers, packing and
// unpacking of packed-block files and of the station's configuration folder,
// serial ports, a registry read over the station's stand-in, the folder
// chooser, code-page conversions and a few small helpers. Results are 1 for
// success and 0 for failure; paths are station texts (platform/path.h).
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/message.h"
#include "platform/wintypes.h"

#define OSMEREL_D_API __attribute__((visibility("default")))

namespace PublicW32 {

// The largest plain length a packed block may declare to be unpacked here,
// and the largest packed file read whole: a header from outside cannot make
// the reader allocate more.
constexpr DWORD MAX_UNPACKED_TEXT = 256u << 20;

// The last-write time of the first file the path (wildcards allowed) finds.
OSMEREL_D_API BOOL GetFileLastWriteTime(const std::string& path, std::time_t& out);
// folder + "\" + name of every sub-folder.
OSMEREL_D_API BOOL GetSubDirPaths(const std::string& folder, std::vector<std::string>& out);

// Packs a text file (up to its first NUL) into a packed-block file, which is
// replaced in one step.
OSMEREL_D_API BOOL PackFile(const std::string& textFile, const std::string& packedFile);
// Writes the text a packed-block file holds (a plain file's own text) into
// textFile, replaced in one step, its folder made first. 0 when the file
// cannot be read, is larger than MAX_UNPACKED_TEXT, does not unpack, or the
// text cannot be written.
OSMEREL_D_API BOOL UnpackFile(const std::string& packedFile, const std::string& textFile);

// The ".conf" files under the configuration folder (GetConfigDir), and beside
// each its working copy: the same path below GetTempDir(). 0 when none is
// found or there is no safe temporary folder.
OSMEREL_D_API BOOL GetConfigFileLists(std::vector<std::string>& cfgPaths, std::vector<std::string>& copyPaths);
// Packs every working copy back into its file, going on after a failure; 1
// only when all succeeded.
OSMEREL_D_API BOOL PackConfigFiles();
// Deletes the working copies, then unpacks every file into its copy, stopping
// at the first failure.
OSMEREL_D_API BOOL UnpackConfigFiles();
OSMEREL_D_API BOOL DeleteTempConfigFiles();

// 1 when both files can be read and hold the same bytes.
OSMEREL_D_API BOOL CompareFiles(const std::string& first, const std::string& second);

// "/dev/<name>" of every tty the kernel lists with a device behind it
// (class/tty/<name>/device under the sysfs root), by name. A message box
// says so when the tty class cannot be read.
OSMEREL_D_API void EnumSerialPorts(std::vector<std::string>& out);

OSMEREL_D_API std::string GetLibVersion();
// The temporary tool folder (private to the user, platform/tempdir.h); empty
// when none is safe to use.
OSMEREL_D_API std::string GetTempDir();
// The folder [PATH] CONFIG_PATH of <module's folder>/cfg/Config.ini names
// (default /cfg/config): unchanged when it holds a colon, else below the
// executable's folder.
OSMEREL_D_API std::string GetConfigDir(HMODULE module = nullptr);

// The folder chooser behind BrowseForFolder: shows a folder dialog with the
// title, starting at start (files listed too with includeFiles), and gives
// true with the chosen folder. Set by whoever has a window layer; without
// one no folder can be chosen.
using FolderChooser = std::function<bool(HWND owner, const std::string& title, const std::string& start,
                                         bool includeFiles, std::string& chosen)>;
OSMEREL_D_API void SetFolderChooser(FolderChooser chooser);
// 1 with the chosen folder in path, which becomes the next start folder; 0
// when the dialog is cancelled or gives no folder.
OSMEREL_D_API BOOL BrowseForFolder(HWND owner, std::string& path, bool includeFiles);
// The dialog's status text: the start folder when it opens, the selected
// folder when the selection changes; "" for other events.
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
OSMEREL_D_API std::string BrowseFolderCallback(UINT event, const std::string& selected);

// Packs text into buffer: len is the buffer's size on entry (the 12-byte
// header and the stream), the block's length on success.
OSMEREL_D_API BOOL CompressStringToBlock(const std::string& text, BYTE* buffer, DWORD& len, bool complement);
// A valid block is unpacked (0 when it declares more than MAX_UNPACKED_TEXT
// or does not unpack); anything else is taken as text up to its first NUL.
OSMEREL_D_API BOOL UncompressBlockToString(const BYTE* block, DWORD len, std::string& text);

// Registry roots, read from the station's registry stand-in: the INI file
// \public\Conf\Registry.ini below the tool folder, section "<root>\<sub-key>"
// (HKEY_LOCAL_MACHINE\SOFTWARE\...), key the value's name.
using HKEY = DWORD;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
// One text value of up to 63 characters; 0 when absent or longer.
OSMEREL_D_API BOOL ReadRegString(HKEY root, const std::string& subKey, const std::string& name, std::string& out);
OSMEREL_D_API BOOL GetVcProductDir(std::string& out);

// The time of the first call, the same ever after.
OSMEREL_D_API std::time_t GetStartTime();
// 'A' + the index of the lowest set bit among the low 26; the character
// after 'Z' when none of them is set.
OSMEREL_D_API char DriveLetterFromMask(DWORD mask);
// Between the station's 8-bit code page (936) and UTF-8.
OSMEREL_D_API std::string AnsiToUtf8(const std::string& text);
OSMEREL_D_API std::string Utf8ToAnsi(const std::string& text);

}  // namespace PublicW32

// A class of the mirror-data library with nothing in it.
class OSMEREL_D_API CFileMgr {
public:
    CFileMgr() = default;
    virtual ~CFileMgr();
};

// The executable's folder + "\..\public\Conf\FlashName.ini".
OSMEREL_D_API std::string GetFlashNameIniPath();
