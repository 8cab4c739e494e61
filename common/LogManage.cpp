/*
 * Puts one run's log output into a folder below the module path: debug lines, saved buffers and
 * copied files. The constructor composes the path and touches no folder; each of the three writers
 * calls CreateMultiDir first and gives up when that fails. Debug lines go through one
 * HeldAppendFile that lives as long as the log object, while the other two writers hand a full
 * path to PublicW32.
 */
#include "common/LogManage.h"

#include <cstdarg>
#include <cstdio>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"

namespace {

const char* const kLevelNames[] = {"LOG_TRACE", "LOG_WARNING", "LOG_ERROR"};

// Measures with a null buffer, then prints into a string of that size. The first vsnprintf uses up
// args, hence the copy for the second; an encoding error gives "".
__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // One byte more for the terminator vsnprintf writes; the resize cuts it off again.
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

}  // namespace

// m_strLogPath has to stay declared before m_debugLog: members are initialised in declaration
// order, and the file's path is built from it.
CLogManage::CLogManage(const std::string& name)
    : m_strName(name),
      m_strLogPath(Format("%s\\UI_3\\log\\%s", PublicW32::GetModulePath().c_str(), name.c_str())),
      m_debugLog(std::make_unique<plat::HeldAppendFile>(m_strLogPath + "\\debuglog.txt")) {}

CLogManage::~CLogManage() = default;

void CLogManage::WriteDebugLog(BYTE level, const std::string& fileName, const std::string& first,
                               const std::string& second, WORD code, int line) {
    if (!PublicW32::CreateMultiDir(m_strLogPath)) return;
    if (CSettingConf::GetInstance()->GetLogOutputMode() == 1) return;
    // No caller uses a level above LOG_ERROR; such a line has no name to carry.
    if (level > LOG_ERROR) return;

    std::string text;
    if (!fileName.empty()) {
        text = Format("[ErrCode:%d] %s, %s, %s  [FileName]:%s [Line]:%d\r\n", static_cast<int>(code),
                      kLevelNames[level], first.c_str(), second.c_str(), fileName.c_str(), line);
    } else {
        text = Format("%s, %s, %s\r\n", kLevelNames[level], first.c_str(), second.c_str());
    }
    m_debugLog->Append(text, true);
}

bool CLogManage::SaveFileToLog(const std::string& fileName, const void* buff, ULONGLONG len, bool overwrite) {
    if (!PublicW32::CreateMultiDir(m_strLogPath)) return false;
    const std::string path = m_strLogPath + "\\" + fileName;
    return PublicW32::SaveBuffToFile(path.c_str(), buff, len, overwrite);
}

bool CLogManage::CopyFileToLog(const std::string& srcPath, const std::string& fileName) {
    if (!PublicW32::CreateMultiDir(m_strLogPath)) return false;
    PublicW32::CopyFileToPath(srcPath, m_strLogPath + "\\" + fileName);
    return true;
}

std::string CLogManage::GetLogPath() const { return m_strLogPath; }
