// Path arithmetic, existence tests, whole-file reads and writes, copying,
// deleting a folder tree and folder listings. Paths are station texts (see
// platform/path.h); '\' and '/' both separate.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace PublicW32 {

bool IsFileExist(const std::string& path);
bool IsDirExist(const std::string& path);
bool IsAbsolutePath(const std::string& path);
std::string GetParentPath(const std::string& path);
std::string GetFileNameFromPath(const std::string& path);
std::string RemoveExtension(const std::string& path);
// The folder of the module's file; no module means the executable, whose folder
// is the tool root.
std::string GetModulePath(HMODULE hModule = nullptr);
bool CreateMultiDir(const std::string& folder);
bool CopyFileToPath(const std::string& existingFile, const std::string& targetFile);
bool IsFolderExist(const std::string& path);
std::string GetRelativePath(const std::string& path);
bool CanOpenFile(const std::string& path);
// The first len bytes of the file; false when it cannot be opened or holds fewer.
bool LoadFileToBuff(const char* path, void* buff, DWORD len);
ULONGLONG GetFileLength(const char* path);
// len bytes from offset on; false when the file holds fewer there.
bool ReadFileAt(const char* path, void* buff, DWORD len, ULONGLONG offset);
// Up to len bytes from offset on; readCount says how many came (a prefix).
bool ReadFileAtEx(const char* path, void* buff, DWORD len, DWORD& readCount, ULONGLONG offset);
bool SaveBuffToFile(const char* path, const void* buff, ULONGLONG len, bool overwrite);
bool LoadFileToString(const std::string& path, std::string& text);
bool DeleteDirectory(const std::string& folder);
bool GetAllFilePathsEx(const std::string& folder, std::vector<std::string>& paths, const std::string& filter);
bool GetAllFilePaths(const std::string& folder, std::vector<std::string>& paths, const std::string& filter);
bool GetSubDirNames(const std::string& folder, std::vector<std::string>& names);
bool GetFileNames(const std::string& folder, std::vector<std::string>& names);

}  // namespace PublicW32
