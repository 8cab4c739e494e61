// The one class through which every deliverable reads and writes INI files.
// Every operation goes to the file, so a change made by another object,
// thread or process shows at the next read; a load inside a
// plat::ProfileReadScope reads one version of each file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CIniFile {
public:
    explicit CIniFile(std::string path);
    virtual ~CIniFile();

    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
    std::string GetPath(const std::string& section, const std::string& key, const std::string& def) const;
    std::int64_t GetInt64(const std::string& section, const std::string& key, std::int64_t def) const;
    BYTE GetByte(const std::string& section, const std::string& key, BYTE def) const;
    std::int32_t GetHex(const std::string& section, const std::string& key, std::int32_t def) const;
    // GetHex for a field that is unsigned 32-bit: values from 0x80000000 up
    // keep their bits (a negative text its two's complement), a larger one
    // saturates at 0xFFFFFFFF.
    std::uint32_t GetHexU32(const std::string& section, const std::string& key, std::uint32_t def) const;
    bool GetBool(const std::string& section, const std::string& key, bool def) const;
    double GetDouble(const std::string& section, const std::string& key, double def) const;
    void GetSectionNames(std::vector<std::string>& names) const;
    // Every line of the section in file order (a key twice is listed twice),
    // each value unquoted as GetString reads it; false when a line has no
    // '=' or the section does not fit the read buffer.
    bool GetSection(const std::string& section, std::vector<std::string>& keys, std::vector<std::string>& values) const;

    bool WriteString(const std::string& section, const std::string& key, const std::string& value) const;
    // Several keys' values, {section, key, value} each, written as one
    // replacement of the file (one sync for all); nothing when one is refused.
    bool WriteStrings(const std::vector<std::array<std::string, 3>>& writes) const;
    bool WriteInt64(const std::string& section, const std::string& key, std::int64_t value) const;
    bool WriteByte(const std::string& section, const std::string& key, BYTE value) const;
    bool WriteBool(const std::string& section, const std::string& key, BOOL value) const;
    bool WriteDouble(const std::string& section, const std::string& key, double value) const;
    bool WriteHex(const std::string& section, const std::string& key, std::int32_t value) const;
    // Removes every key of the section (its header stays).
    bool ClearSection(const std::string& section) const;

    const std::string& GetFilePath() const { return m_strPath; }

private:
    std::string m_strPath;
};

namespace PublicW32 {

class IIniFile {
public:
    explicit IIniFile(std::string path);
    virtual ~IIniFile();
    IIniFile(const IIniFile&) = delete;
    IIniFile& operator=(const IIniFile&) = delete;

    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const { return m_pIniFile->GetString(section, key, def); }
    std::string GetPath(const std::string& section, const std::string& key, const std::string& def) const { return m_pIniFile->GetPath(section, key, def); }
    std::int64_t GetInt64(const std::string& section, const std::string& key, std::int64_t def) const { return m_pIniFile->GetInt64(section, key, def); }
    BYTE GetByte(const std::string& section, const std::string& key, BYTE def) const { return m_pIniFile->GetByte(section, key, def); }
    std::int32_t GetHex(const std::string& section, const std::string& key, std::int32_t def) const { return m_pIniFile->GetHex(section, key, def); }
    std::uint32_t GetHexU32(const std::string& section, const std::string& key, std::uint32_t def) const { return m_pIniFile->GetHexU32(section, key, def); }
    bool GetBool(const std::string& section, const std::string& key, bool def) const { return m_pIniFile->GetBool(section, key, def); }
    double GetDouble(const std::string& section, const std::string& key, double def) const { return m_pIniFile->GetDouble(section, key, def); }
    void GetSectionNames(std::vector<std::string>& names) const { m_pIniFile->GetSectionNames(names); }
    bool GetSection(const std::string& section, std::vector<std::string>& keys, std::vector<std::string>& values) const { return m_pIniFile->GetSection(section, keys, values); }

    bool WriteString(const std::string& section, const std::string& key, const std::string& value) const { return m_pIniFile->WriteString(section, key, value); }
    bool WriteStrings(const std::vector<std::array<std::string, 3>>& writes) const { return m_pIniFile->WriteStrings(writes); }
    bool WriteInt64(const std::string& section, const std::string& key, std::int64_t value) const { return m_pIniFile->WriteInt64(section, key, value); }
    bool WriteByte(const std::string& section, const std::string& key, BYTE value) const { return m_pIniFile->WriteByte(section, key, value); }
    bool WriteBool(const std::string& section, const std::string& key, BOOL value) const { return m_pIniFile->WriteBool(section, key, value); }
    bool WriteDouble(const std::string& section, const std::string& key, double value) const { return m_pIniFile->WriteDouble(section, key, value); }
    bool WriteHex(const std::string& section, const std::string& key, std::int32_t value) const { return m_pIniFile->WriteHex(section, key, value); }
    bool ClearSection(const std::string& section) const { return m_pIniFile->ClearSection(section); }

    const std::string& GetFilePath() const { return m_pIniFile->GetFilePath(); }

private:
    std::unique_ptr<CIniFile> m_pIniFile;
};

}  // namespace PublicW32
