// The scan-script runner: a scan stage runs a Lua script on its production
// thread, and the script calls scan plug-ins by name through the globals
// PreScan and NorScan. CParamMag finds the calling thread's objects, CLibMag
// loads and caches the plug-ins.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CBaseFlashConf;
class CErrorCode;
struct _STR_DEVICE_INFO;
namespace scan {
class CNorScanBaseDev;
class CNorScanEnvir;
class CPreScanEnvir;
class CPreScanBaseDev;
}  // namespace scan
// The records and the plug-in forms hold the scan devices and environments.
using scan::CNorScanBaseDev;
using scan::CNorScanEnvir;
using scan::CPreScanBaseDev;
using scan::CPreScanEnvir;

constexpr std::size_t SCAN_PATH_LEN = 260;

// One per running scan stage, zero-filled by the flow before use.
struct _STR_SCAN_PARAM {
    DWORD dwThreadId;             // the production thread that runs the script
    CBaseFlashConf* pFlashConf;   // null in the device-information save stage
    _STR_DEVICE_INFO* pDevInfoA;  // the normal-mode record
    _STR_DEVICE_INFO* pDevInfoB;  // the SLC-mode record
    char szScriptPath[SCAN_PATH_LEN];
    char szDataDir[SCAN_PATH_LEN];
    CErrorCode* pErrorCode;
};

struct _STR_NORSCAN_OBJ {
    CNorScanBaseDev* pDev;
    CNorScanEnvir* pEnvir;
};

#pragma pack(push, 1)
// The request a pre-scan plug-in gets.
struct _STR_PRESCAN_WORK {
    BYTE byChannel;
    BYTE byCe;
    BYTE byLun;
    BYTE byPass;  // 0 first call for a block class, 1 second
    BYTE abyOption[4];
    WORD wReserved;
    WORD awBlock[128];  // 0xFFFF = no entry
    WORD awPage[1024];  // 0xFFFF = no entry
    BYTE abyParam[5][128];
};
#pragma pack(pop)
static_assert(sizeof(_STR_PRESCAN_WORK) == 2954);
static_assert(offsetof(_STR_PRESCAN_WORK, awBlock) == 10);
static_assert(offsetof(_STR_PRESCAN_WORK, awPage) == 266);
static_assert(offsetof(_STR_PRESCAN_WORK, abyParam) == 2314);

// What a pre-scan plug-in fills: twelve values of which only the low byte
// counts, then six bytes.
struct _STR_PRESCAN_RESULT {
    DWORD adwValue[12];
    BYTE abyByte[6];
};
static_assert(sizeof(_STR_PRESCAN_RESULT) == 56);
static_assert(offsetof(_STR_PRESCAN_RESULT, abyByte) == 48);

struct _STR_PRESCAN_OBJ {
    CPreScanEnvir* pEnvir;
    CPreScanBaseDev* pDev;
    _STR_PRESCAN_WORK* pWork;
};

// The unit registered in CParamMag; it belongs to the flow that registers it.
struct _STR_SCAN_CTX {
    _STR_SCAN_PARAM* pParam;
    _STR_PRESCAN_OBJ* pPreScan;  // null when the stage offers no pre-scan objects
    _STR_NORSCAN_OBJ* pNorScan;
};

// The lists and parameter blocks 0xFF, the option bytes 2, and the default words.
void InitPreScanWork(_STR_PRESCAN_WORK& work);

// The two forms of a plug-in's export "Scan"; non-zero is a pass.
using PreScanFunc = int (*)(CPreScanBaseDev*, CPreScanEnvir*, CBaseFlashConf*, _STR_PRESCAN_WORK*,
                            _STR_PRESCAN_RESULT*);
using NorScanFunc = int (*)(_STR_DEVICE_INFO*, _STR_DEVICE_INFO*, CBaseFlashConf*, CNorScanBaseDev*, CNorScanEnvir*,
                            const char*, DWORD*);
// The optional export "ScanForm": the argument count of the plug-in's Scan.
using ScanFormFunc = int (*)();
constexpr int SCAN_FORM_PRESCAN = 5;
constexpr int SCAN_FORM_NORSCAN = 7;

// The block list of a pre-scan step: ten blocks whose last decimal digit is k
// (0..9), spread over blockOfLun blocks; entries beyond ten stay 0xFFFF.
void BuildPreScanBlockList(WORD blockOfLun, BYTE planeNum, BYTE k, WORD (&blocks)[128]);
// The page list: 0..14 for a flash whose name holds "AD5C28BA0080", else 0..15.
void BuildPreScanPageList(const std::string& flashName, WORD (&pages)[1024]);

// The contexts of the scripts running now, one per production thread.
class CParamMag {
public:
    virtual ~CParamMag();
    void Register(_STR_SCAN_CTX* ctx);
    // Removes the first context whose parameters carry threadId.
    void Unregister(DWORD threadId);
    // The first context of threadId, or null.
    _STR_SCAN_CTX* Find(DWORD threadId);
    std::size_t Count();

private:
    std::vector<_STR_SCAN_CTX*> m_vecCtx;
    std::mutex m_lock;
};

// The loaded plug-ins; entries stay until the process ends.
class CLibMag {
public:
    struct Entry {
        HMODULE hModule;
        std::string strName;
        void* pScan;
        int iForm;  // the ScanForm the plug-in declares; 0 = none
    };

    virtual ~CLibMag();

    // The Scan export of the plug-in (loaded when needed) or null; *form
    // receives the form it declares (0 = none).
    void* GetScanFunc(const std::string& name, int* form = nullptr);
    // The cache index of the entry named exactly name, or -1.
    int FindLib(const std::string& name);
    // The cache index (existing or new) or -1.
    int LoadScanLib(const std::string& name);
    // The plug-in directory as a station path; empty = <tool root>\public\dll\release\scan.
    void SetLibDir(const std::string& dir);
    void SetErrorCode(CErrorCode* pErrorCode);

private:
    int FindLibLocked(const std::string& name) const;
    void Record(short code);

    std::vector<Entry> m_vecLib;
    std::mutex m_lock;
    std::string m_strLibDir;
    CErrorCode* m_pErrorCode = nullptr;
};

CParamMag& ParamMag();
CLibMag& LibMag();
// The calling thread's id as contexts carry it.
DWORD CurrentScanThreadId();
struct lua_State;
// Makes load, loadfile and dofile of the state take text chunks only. False,
// with the error message on the stack, when that fails.
bool TextOnlyLoaders(lua_State* L);

// A plug-in name a script may use: 1 to 64 letters, digits, '_' or '-'.
bool IsValidScanLibName(const std::string& name);

class CSSMachanism {
public:
    explicit CSSMachanism(CErrorCode* pErrorCode = nullptr) : m_pErrorCode(pErrorCode) {}
    virtual ~CSSMachanism();

    // Runs the context's script on the calling thread: 1 pass, 0 fail.
    int RunScanScript(_STR_SCAN_CTX* ctx, std::string libDir);

private:
    void Record(short code);
    CErrorCode* m_pErrorCode;
};
