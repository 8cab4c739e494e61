#include "ui/main/TestDescribePassword.h"

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PasswordHash.h"
#include "platform/logsink.h"

namespace {

PublicW32::IIniFile UserSettings() { return PublicW32::IIniFile(PublicW32::GetModulePath() + "\\UserCfg\\Setting.ini"); }

}  // namespace

bool SetTestDescribePassWord(const std::string& password) {
    const std::string hashed = pwhash::Hash(password);
    if (hashed.empty()) {
        plat::WriteLogLine("test-description password not changed: the system could not hash it");
        return false;
    }
    return UserSettings().WriteString("OPTION", "TEST_DESCRIBE_PASS_WORD", hashed);
}

bool CheckTestDescribePassWord(const std::string& password) {
    const std::string stored = UserSettings().GetString("OPTION", "TEST_DESCRIBE_PASS_WORD", "");
    // No password set means the empty one, as the settings file's default
    // has always meant: only an empty typed text opens, and nothing is stored.
    if (stored.empty()) return password.empty();
    if (pwhash::IsHashed(stored)) return pwhash::Matches(password, stored);
    if (!pwhash::SameText(password, stored)) return false;
    if (!SetTestDescribePassWord(password)) plat::WriteLogLine("test-description password is still stored in the clear");
    return true;
}
