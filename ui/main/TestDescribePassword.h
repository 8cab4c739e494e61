// The password that opens the Main page's test description for editing:
// TEST_DESCRIBE_PASS_WORD of [OPTION] in \UserCfg\Setting.ini, kept only as
// its hash. Unset, nothing opens it. A value an older station stored in the
// clear opens once and is replaced by its hash.
#pragma once

#include <string>

bool CheckTestDescribePassWord(const std::string& password);
// Stores the hash of a new password; false when it could not be hashed or written.
bool SetTestDescribePassWord(const std::string& password);
