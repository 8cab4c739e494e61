// Every test that touches files runs in a tool root of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Creates a fresh folder, makes it the tool root, removes it again at the end.
// A second fresh folder becomes the base of the temporary tool folder, so that
// no test touches the user's own temporary copies.
class TempToolRoot {
public:
    TempToolRoot();
    ~TempToolRoot();
    TempToolRoot(const TempToolRoot&) = delete;
    TempToolRoot& operator=(const TempToolRoot&) = delete;

    // Host path of the root, without a trailing '/'.
    const std::string& Host() const { return m_root; }
    // Host path of a file below the root; "a/b.ini" or "a\\b.ini".
    std::string HostPath(const std::string& rel) const;

    // Writes a file below the root (folders created), returns its host path.
    std::string WriteFile(const std::string& rel, const std::string& content) const;
    // Reads a whole file below the root; empty when it is missing.
    std::string ReadFile(const std::string& rel) const;
    bool Exists(const std::string& rel) const;

    // Host path of the base of the temporary tool folder.
    const std::string& TempBase() const { return m_tempBase; }

private:
    std::string m_root;
    std::string m_tempBase;
};

// Reads a whole file by its host path; empty when it is missing.
std::string ReadHostFile(const std::string& hostPath);

// A fixture for tests that only need the tool root.
class ToolRootTest : public ::testing::Test {
protected:
    TempToolRoot root;
};

// Copies the shared fixture tree (tests/data/<name>) below the root.
void CopyFixture(const std::string& name, const TempToolRoot& root);

}  // namespace testsupport
