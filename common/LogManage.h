// The log folder of one production run, below \UI_3\log\ of the tool folder,
// and the run's debug log in it.
#pragma once

#include <memory>
#include <string>

#include "platform/heldappend.h"
#include "platform/wintypes.h"

// Levels of a debug-log line.
enum : BYTE { LOG_TRACE = 0, LOG_WARNING = 1, LOG_ERROR = 2 };

class CLogManage {
public:
    // The folder is named, not created: every writer creates it first.
    explicit CLogManage(const std::string& name);
    virtual ~CLogManage();

    // Appends one line to debuglog.txt in the folder, unless [DEBUG]
    // LOG_OUTPUT_MODE of the private configuration is 1:
    //   "[ErrCode:<code>] <level>, <first>, <second>  [FileName]:<file> [Line]:<line>\r\n"
    // or, without a source file, "<level>, <first>, <second>\r\n".
    void WriteDebugLog(BYTE level, const std::string& fileName, const std::string& first,
                       const std::string& second, WORD code, int line);
    // Writes (or appends to) a file of that name in the folder.
    bool SaveFileToLog(const std::string& fileName, const void* buff, ULONGLONG len, bool overwrite);
    // Copies a file into the folder under that name, replacing an existing one;
    // 0 only when the folder cannot be created.
    bool CopyFileToLog(const std::string& srcPath, const std::string& fileName);
    // The folder's absolute path, without a closing separator.
    std::string GetLogPath() const;

private:
    std::string m_strName;
    std::string m_strLogPath;
    // debuglog.txt, held open for the run (see platform/heldappend.h).
    std::unique_ptr<plat::HeldAppendFile> m_debugLog;
};
