/*
 * Walks the matches of a pattern while staying one entry ahead. FindFile fetches the first match
 * into m_pNextInfo; each FindNextFile makes that one current in m_pFoundInfo and fetches the one
 * after it. The getters read the current entry, so they have nothing to give until FindNextFile
 * has run once.
 */
#include "common/FileOp/ZelFileFind.h"

#include <cstring>

#include "platform/file.h"

namespace PublicW32 {

CZelFileFind::CZelFileFind() : m_hContext(nullptr), m_chDirSeparator('\\') {}

CZelFileFind::~CZelFileFind() {
    // In a destructor the virtual CloseContext call inside Close reaches this class's version, not
    // an override.
    Close();
    m_strRoot.clear();
}

void CZelFileFind::Close() {
    m_pFoundInfo.reset();
    m_pNextInfo.reset();
    if (m_hContext != nullptr) {
        if (m_hContext != INVALID_HANDLE_VALUE) CloseContext();
        m_hContext = nullptr;
    }
}

void CZelFileFind::CloseContext() {
    if (m_hContext != nullptr && m_hContext != INVALID_HANDLE_VALUE) plat::FindClose(m_hContext);
}

bool CZelFileFind::FindFile(const char* pstrName, DWORD /*dwUnused*/) {
    Close();
    if (pstrName == nullptr) pstrName = "*.*";
    // The terminator counts too, so MAX_PATH - 1 characters is the longest pattern accepted.
    if (std::strlen(pstrName) >= MAX_PATH) {
        plat::SetLastError(ERROR_BAD_ARGUMENTS);
        return false;
    }
    m_pNextInfo = std::make_unique<plat::FindData>();
    const std::string pattern = pstrName;
    m_hContext = plat::FindFirstFile(pattern, m_pNextInfo.get());
    if (m_hContext == INVALID_HANDLE_VALUE) {
        // Kept across Close, so that the caller reads the error of the search itself.
        DWORD err = plat::GetLastError();
        Close();
        plat::SetLastError(err);
        return false;
    }

    // The root is the pattern's folder, absolute, ending in a separator.
    std::string full = plat::FullPath(pattern);
    if (full.empty()) {
        Close();
        plat::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    auto sep = full.find_last_of('/');
    m_strRoot = full.substr(0, sep + 1);
    return true;
}

bool CZelFileFind::FindNextFile() {
    if (m_hContext == nullptr || m_hContext == INVALID_HANDLE_VALUE) return false;
    if (!m_pFoundInfo) m_pFoundInfo = std::make_unique<plat::FindData>();
    // The swap reuses both buffers. The result tells whether another entry follows, not whether
    // this one is valid: with matches a and b, the second call returns false while b is current
    // and still to be handled.
    std::swap(m_pFoundInfo, m_pNextInfo);
    return plat::FindNextFile(m_hContext, m_pNextInfo.get());
}

std::string CZelFileFind::GetFileName() const { return m_pFoundInfo ? m_pFoundInfo->name : std::string(); }

std::string CZelFileFind::GetFilePath() const {
    std::string path = m_strRoot;
    if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += m_chDirSeparator;
    return path + GetFileName();
}

std::string CZelFileFind::GetRoot() const { return m_strRoot; }

bool CZelFileFind::GetCreationTime(std::time_t& refTime) const {
    if (!m_pFoundInfo) return false;
    // Through local time and back, daylight saving looked up for the date.
    std::time_t t = m_pFoundInfo->creationTime.tv_sec;
    std::tm local{};
    // Years before 1900 have a negative tm_year; they give time 0 and still count as success.
    if (::localtime_r(&t, &local) == nullptr || local.tm_year < 0) {
        refTime = 0;
        return true;
    }
    local.tm_isdst = -1;
    std::time_t back = std::mktime(&local);
    refTime = back == static_cast<std::time_t>(-1) ? 0 : back;
    return true;
}

bool CZelFileFind::IsDots() const {
    if (!m_pFoundInfo || !IsDirectory()) return false;
    const std::string& n = m_pFoundInfo->name;
    return n == "." || n == "..";
}

bool CZelFileFind::IsDirectory() const {
    return m_pFoundInfo && (m_pFoundInfo->attributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace PublicW32
