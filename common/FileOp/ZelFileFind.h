// A search through a folder: FindFile, then FindNextFile until it gives false.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "platform/wintypes.h"

namespace plat {
struct FindData;
}

namespace PublicW32 {

class CZelFileFind {
public:
    CZelFileFind();
    virtual ~CZelFileFind();
    CZelFileFind(const CZelFileFind&) = delete;
    CZelFileFind& operator=(const CZelFileFind&) = delete;

    virtual std::string GetFileName() const;
    virtual std::string GetFilePath() const;
    virtual std::string GetRoot() const;
    virtual bool GetCreationTime(std::time_t& refTime) const;
    virtual bool IsDots() const;
    // A null pattern means "*.*"; the second argument is not used.
    virtual bool FindFile(const char* pstrName = nullptr, DWORD dwUnused = 0);
    virtual bool FindNextFile();
    virtual void CloseContext();

    bool IsDirectory() const;
    void Close();

protected:
    std::unique_ptr<plat::FindData> m_pFoundInfo;
    std::unique_ptr<plat::FindData> m_pNextInfo;
    HANDLE m_hContext;
    std::string m_strRoot;
    char m_chDirSeparator;
};

}  // namespace PublicW32
