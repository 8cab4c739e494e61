/*
 * Runs a scan script in a fresh Lua state and turns its outcome into pass or fail. RunScanScript
 * registers the caller's context under the thread id, installs the script functions and text-only
 * loaders, then runs the file and its main. When the script calls PreScan or NorScan,
 * ResolveScanCall gets the plug-in from the process-wide cache and the context from the
 * process-wide registry, so the Lua call itself carries nothing but a name. Both registries take a
 * mutex because several threads may run scripts at once. Plug-ins report a pass as non-zero, while
 * the script functions answer 0 for a pass.
 */
#include "scan/SSMachanism.h"

#include <unistd.h>

#include <lua5.2/lua.hpp>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/ErrorCode.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "drivemodel/DeviceInfo.h"

namespace {

// Recorded when a NorScan plug-in fails without giving a code of its own, or declares the wrong
// argument form.
constexpr short SCAN_ERR_NORSCAN = 902;
// Recorded for a failed or throwing pre-scan pass, and for a PreScan plug-in that declares the
// wrong argument form.
constexpr short SCAN_ERR_PRESCAN = 901;

// The host path of a folder with links resolved; empty when it does not exist.
std::string RealPath(const std::string& host) {
    // With a null second argument realpath allocates the result, so it has to be released with
    // free once copied.
    char* real = ::realpath(host.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string r = real;
    std::free(real);
    return r;
}

// Strictly inside: a folder is not inside itself. The comparison is on text, so both paths must
// already be resolved by RealPath. The check for a slash after the prefix keeps "/a/toolbox" from
// counting as inside "/a/tool"; the root folder needs its own case because its slash is already
// part of the prefix.
bool IsInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size()) return false;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return folder == "/" || path[folder.size()] == '/';
}

// The plug-in name a script passed: a string or a number as its text.
bool ScanLibArg(lua_State* L, std::string& name) {
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    std::size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    if (s == nullptr) return false;
    // The explicit length keeps embedded NUL bytes in the name, so IsValidScanLibName sees and
    // refuses them instead of a shortened name.
    name.assign(s, len);
    return true;
}

// 0 tells the script the scan passed, 1 that it failed. The returned 1 is the number of values
// left on the Lua stack.
int PushResult(lua_State* L, int result) {
    lua_pushinteger(L, result);
    return 1;
}

void RecordCode(CErrorCode* store, short code) {
    if (store) store->SetErrorCode(code);
}

// What both script functions do first: the plug-in named by the argument,
// in the form the caller needs, and the calling thread's context. Null when
// any is missing; a plug-in declaring the other form records failCode.
void* ResolveScanCall(lua_State* L, const char* caller, int wantForm, short failCode, std::string& name,
                      _STR_SCAN_CTX*& ctx) {
    // On success name and ctx are filled for the caller, and ctx->pParam is known to be non-null.
    if (!ScanLibArg(L, name)) return nullptr;
    int form = 0;
    void* scan = LibMag().GetScanFunc(name, &form);
    if (scan == nullptr) return nullptr;
    ctx = ParamMag().Find(CurrentScanThreadId());
    if (ctx == nullptr || ctx->pParam == nullptr) return nullptr;
    // The export is an untyped pointer, and calling it with the wrong argument list would be
    // undefined behaviour. A plug-in without a declared form (0) is accepted as it is. The check
    // follows the context lookup because the error store comes from the context.
    if (form != 0 && form != wantForm) {
        plat::WriteLogLine(std::string(caller) + ": plug-in \"" + name + "\" takes the form of " +
                           std::to_string(form) + " arguments, not " + std::to_string(wantForm));
        RecordCode(ctx->pParam->pErrorCode, failCode);
        return nullptr;
    }
    return scan;
}

int LuaNorScan(lua_State* L) {
    std::string name;
    _STR_SCAN_CTX* ctx = nullptr;
    auto scan = reinterpret_cast<NorScanFunc>(ResolveScanCall(L, "NorScan", SCAN_FORM_NORSCAN, SCAN_ERR_NORSCAN, name, ctx));
    if (scan == nullptr) return PushResult(L, 1);
    _STR_SCAN_PARAM* param = ctx->pParam;
    DWORD code = 0;
    int ok = 0;
    try {
        // A stage without normal-scan objects still calls the plug-in, with null for device and
        // environment.
        ok = scan(param->pDevInfoA, param->pDevInfoB, param->pFlashConf, ctx->pNorScan ? ctx->pNorScan->pDev : nullptr,
                  ctx->pNorScan ? ctx->pNorScan->pEnvir : nullptr, param->szDataDir, &code);
    } catch (...) {
        // An exception must not unwind into the interpreter's frames; it counts as a failed scan,
        // and a code written before the throw is still used below.
        ok = 0;
    }
    if (ok != 0) return PushResult(L, 0);
    if (param->pErrorCode) {
        if (code != 0) {
            // The plug-in's own code is recorded just when no earlier error stands, so the first
            // cause is kept. A zero code falls back to 902.
            if (param->pErrorCode->GetFirstErrorCode() == 0)
                param->pErrorCode->SetErrorCode(static_cast<short>(code));
        } else {
            param->pErrorCode->SetErrorCode(SCAN_ERR_NORSCAN);
        }
    }
    return PushResult(L, 1);
}

// A LUN is off when its channel, its CE or the LUN itself is off. The indexes are not checked
// here; callers keep them below the DEV_MAX limits.
bool IsOff(const _STR_DEVICE_INFO* p, BYTE ch, BYTE ce, BYTE lun) {
    return p->model.abyChannelOff[ch] != 0 || p->model.atCe[ch].abyCeOff[ce] != 0 ||
           p->model.Lun(ch, ce).abyLunOff[lun] != 0;
}

// Splits one result into two records. The plane record gets ten of the twelve values and then
// bytes 0 to 3; values 8 and 5 and bytes 4 and 5 go to the LUN's entry in lunState. As value 5 is
// skipped, value 6 lands in plane byte 5. PLANE_STATE_LEN must therefore be at least 14.
void StorePreScanResult(_STR_DEVICE_INFO* p, CLunDevInfo* lunInfo, BYTE planeNum, BYTE ch, BYTE ce, BYTE lun,
                        const _STR_PRESCAN_RESULT& r) {
    std::array<BYTE, PLANE_STATE_LEN> plane{};
    static constexpr int kPlaneValues[] = {0, 1, 2, 3, 4, 6, 7, 9, 10, 11};
    std::size_t i = 0;
    for (int v : kPlaneValues) plane[i++] = static_cast<BYTE>(r.adwValue[v]);
    for (int b = 0; b < 4; ++b) plane[i++] = r.abyByte[b];
    // The plug-in reports per LUN, so its planes all get the same record, up to the smaller of
    // planeNum and the planes the record has room for.
    for (std::size_t n = 0; n < planeNum && n < lunInfo->planeStates.size(); ++n) lunInfo->planeStates[n] = plane;

    // The table may be smaller than the device model; a LUN without an entry is skipped.
    if (ch < p->lunState.size() && ce < p->lunState[ch].size() && lun < p->lunState[ch][ce].size()) {
        auto& entry = p->lunState[ch][ce][lun];
        entry.fill(0);
        entry[0] = static_cast<BYTE>(r.adwValue[8]);
        entry[1] = static_cast<BYTE>(r.adwValue[5]);
        entry[2] = r.abyByte[4];
        entry[3] = r.abyByte[5];
    }
}

// Walks the LUNs that are on and, for each last digit 0 to 9, calls the plug-in twice with the
// same lists. A failed pass records 901 and the walk goes on.
int LuaPreScan(lua_State* L) {
    std::string name;
    _STR_SCAN_CTX* ctx = nullptr;
    auto scan = reinterpret_cast<PreScanFunc>(ResolveScanCall(L, "PreScan", SCAN_FORM_PRESCAN, SCAN_ERR_PRESCAN, name, ctx));
    if (scan == nullptr) return PushResult(L, 1);
    _STR_SCAN_PARAM* param = ctx->pParam;
    _STR_DEVICE_INFO* p = param->pDevInfoA;
    CBaseFlashConf* flash = param->pFlashConf;
    if (p == nullptr || flash == nullptr || ctx->pPreScan == nullptr || ctx->pPreScan->pWork == nullptr) {
        plat::WriteLogLine("PreScan: plug-in \"" + name + "\" called without a record, flash part or work record");
        return PushResult(L, 1);
    }
    _STR_PRESCAN_WORK& work = *ctx->pPreScan->pWork;
    const WORD blockOfLun = static_cast<WORD>(flash->m_tFlashParam.wBlockOfLun + flash->m_tFlashParam.wExtendBlockOfLun);

    const BYTE chNum = p->model.byChannelNum;
    for (BYTE ch = 0; ch < chNum; ++ch) {
        // The limit is tested before the off flag, since channel numbers beyond it would index
        // outside the array.
        if (ch >= DEV_MAX_CHANNEL || p->model.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < p->model.atCe[ch].byCeNum; ++ce) {
            if (ce >= DEV_MAX_CE) break;
            if (p->model.abyChannelOff[ch] != 0 || p->model.atCe[ch].abyCeOff[ce] != 0) continue;
            for (BYTE lun = 0; lun < p->model.Lun(ch, ce).byLunNum; ++lun) {
                if (lun >= DEV_MAX_LUN) break;
                if (IsOff(p, ch, ce, lun)) continue;
                const BYTE planeNum = flash->GetPlaneNum(0);
                if (planeNum == 0) continue;
                // The block list is defined for last digits 0 to 9 only.
                for (BYTE k = 0; k < 10; ++k) {
                    work.byChannel = ch;
                    work.byCe = ce;
                    work.byLun = lun;
                    // Both lists are rebuilt for each digit, so what a plug-in changes in them
                    // lasts at most for the two passes of that digit.
                    BuildPreScanPageList(flash->m_tFlashParam.szFlashName, work.awPage);
                    BuildPreScanBlockList(blockOfLun, planeNum, k, work.awBlock);
                    // Cleared once per digit and shared by both passes, so the second pass starts
                    // from what the first one filled in.
                    _STR_PRESCAN_RESULT result{};
                    for (BYTE pass = 0; pass < 2; ++pass) {
                        work.byPass = pass;
                        int ok = 0;
                        try {
                            ok = scan(ctx->pPreScan->pDev, ctx->pPreScan->pEnvir, flash, &work, &result);
                        } catch (...) {
                            ok = 0;
                        }
                        if (ok == 0) RecordCode(param->pErrorCode, SCAN_ERR_PRESCAN);
                    }
                    CLunDevInfo* lunInfo = GetLunDevInfo(p, ch, ce, lun);
                    // The LUN was on before the passes, so being off now means it was switched off
                    // during them. That ends the whole call as failed, and this digit's result is
                    // not stored.
                    if (IsOff(p, ch, ce, lun) || lunInfo == nullptr) return PushResult(L, 1);
                    StorePreScanResult(p, lunInfo, planeNum, ch, ce, lun, result);
                }
            }
        }
    }
    return PushResult(L, 0);
}

// Unregisters the calling thread's context however the run ends.
class CtxRegistration {
public:
    // The context's dwThreadId must equal CurrentScanThreadId() of this thread: Find and the
    // destructor's Unregister both match on it.
    explicit CtxRegistration(_STR_SCAN_CTX* ctx) { ParamMag().Register(ctx); }
    ~CtxRegistration() { ParamMag().Unregister(CurrentScanThreadId()); }
    CtxRegistration(const CtxRegistration&) = delete;
    CtxRegistration& operator=(const CtxRegistration&) = delete;
};

class LuaStateOwner {
public:
    LuaStateOwner() : m_L(luaL_newstate()) {}
    ~LuaStateOwner() {
        if (m_L) lua_close(m_L);
    }
    LuaStateOwner(const LuaStateOwner&) = delete;
    LuaStateOwner& operator=(const LuaStateOwner&) = delete;
    lua_State* get() const { return m_L; }

private:
    lua_State* m_L;
};

}  // namespace

// Leaves the address bytes, the pass and wReserved untouched. Filling with 0xFF bytes makes each
// list word 0xFFFF, the mark for no entry.
void InitPreScanWork(_STR_PRESCAN_WORK& work) {
    std::memset(work.awBlock, 0xFF, sizeof(work.awBlock));
    std::memset(work.awPage, 0xFF, sizeof(work.awPage));
    std::memset(work.abyParam, 0xFF, sizeof(work.abyParam));
    std::memset(work.abyOption, 2, sizeof(work.abyOption));
    auto setWord = [&work](std::size_t offset, WORD value) {
        std::memcpy(reinterpret_cast<BYTE*>(&work) + offset, &value, sizeof(value));
    };
    // The offsets lie in abyParam, which starts at 2314 with rows of 128 bytes: 2314, 2442, 2570,
    // 2698 and 2826 are the first words of rows 0 to 4, and 2444 is the second word of row 1.
    setWord(2314, 512);
    setWord(2442, 20);
    setWord(2444, 28);
    setWord(2570, 25);
    setWord(2698, 25);
    setWord(2826, 25);
}

// Cuts the LUN into ten stretches and picks one block near the middle of each. With 1010 blocks,
// two planes and k = 3, d is 101, d2 is 102 and h is 51, so the starts are 55, 157 and so on,
// giving blocks 63, 163 and so on.
void BuildPreScanBlockList(WORD blockOfLun, BYTE planeNum, BYTE k, WORD (&blocks)[128]) {
    std::memset(blocks, 0xFF, sizeof(blocks));
    const unsigned d = blockOfLun / 10u;
    for (unsigned i = 0; i < 10; ++i) {
        unsigned start;
        if (planeNum <= 1) {
            start = (d >> 1) + ((d >> 1) & 1u) + (i & 1u) + i * d;
        } else {
            const unsigned d2 = d + (d & 1u);
            const unsigned h = d2 >> 1;
            start = h + (h & 1u) + k + i * d2;
        }
        // Moves start up to the next number ending in k: 55 with k = 3 adds (13 - 5) % 10 = 8.
        // Adding 10 first keeps the unsigned subtraction from wrapping.
        const unsigned entry = start + (k + 10u - start % 10u) % 10u;
        if (entry < 0xFFFFu) blocks[i] = static_cast<WORD>(entry);
    }
}

void BuildPreScanPageList(const std::string& flashName, WORD (&pages)[1024]) {
    std::memset(pages, 0xFF, sizeof(pages));
    const WORD n = flashName.find("AD5C28BA0080") != std::string::npos ? 15 : 16;
    for (WORD i = 0; i < n; ++i) pages[i] = i;
}

CParamMag::~CParamMag() = default;

void CParamMag::Register(_STR_SCAN_CTX* ctx) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_vecCtx.push_back(ctx);
}

void CParamMag::Unregister(DWORD threadId) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_vecCtx.begin(); it != m_vecCtx.end(); ++it) {
        if ((*it)->pParam && (*it)->pParam->dwThreadId == threadId) {
            m_vecCtx.erase(it);
            return;
        }
    }
}

// The pointer is used after the lock is released. That holds because a thread looks up its own
// context, which RunScanScript registers and removes on that same thread.
_STR_SCAN_CTX* CParamMag::Find(DWORD threadId) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (_STR_SCAN_CTX* ctx : m_vecCtx)
        if (ctx->pParam && ctx->pParam->dwThreadId == threadId) return ctx;
    return nullptr;
}

std::size_t CParamMag::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_vecCtx.size();
}

CLibMag::~CLibMag() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (Entry& e : m_vecLib) plat::FreeLibrary(e.hModule);
    m_vecLib.clear();
    m_strLibDir.clear();
}

void CLibMag::SetLibDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_strLibDir = dir;
}

void CLibMag::SetErrorCode(CErrorCode* pErrorCode) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pErrorCode = pErrorCode;
}

void CLibMag::Record(short code) {
    if (m_pErrorCode) m_pErrorCode->SetErrorCode("SCAN_LIB", code);
}

// The caller must hold m_lock, which is not recursive; FindLib is the locking form.
int CLibMag::FindLibLocked(const std::string& name) const {
    for (std::size_t i = 0; i < m_vecLib.size(); ++i)
        if (m_vecLib[i].strName == name) return static_cast<int>(i);
    return -1;
}

int CLibMag::FindLib(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    return FindLibLocked(name);
}

// Holds the lock from lookup to insertion, so two threads asking for one name load it once. A
// cached name is returned before the folder is looked at, so a later SetLibDir does not affect it.
// Failures are not cached and are tried again on the next call.
int CLibMag::LoadScanLib(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (const int found = FindLibLocked(name); found >= 0) return found;
    // A script's name never becomes a path of its choosing.
    if (!IsValidScanLibName(name)) {
        plat::WriteLogLine("scan plug-in name refused: \"" + name + "\"");
        Record(0);
        return -1;
    }
    const std::string root = RealPath(plat::ToolRoot());
    const std::string dirHost =
        m_strLibDir.empty() ? plat::ToolRoot() + "/public/dll/release/scan" : plat::ToHostPath(m_strLibDir);
    const std::string dir = RealPath(dirHost);
    // The folder may be the tool root itself or lie below it. An unresolvable root is empty and
    // matches nothing, so the load is refused.
    if (dir.empty() || !(dir == root || IsInside(dir, root))) {
        plat::WriteLogLine("scan plug-in folder \"" + dirHost + "\" is missing or not below the tool root \"" + root +
                           "\"");
        Record(0);
        return -1;
    }
    const std::string file = RealPath(dir + "/lib" + name + ".so");
    // Checked after links are resolved: the real file must sit directly in the folder, neither
    // outside it through a link nor in a subfolder.
    if (file.empty() || !IsInside(file, dir) || file.find('/', dir.size() + 1) != std::string::npos) {
        plat::WriteLogLine("scan plug-in \"" + name + "\" not found in \"" + dir + "\"");
        Record(0);
        return -1;
    }
    std::string why;
    HMODULE module = plat::LoadLibrary(file, &why);
    if (module == nullptr) {
        plat::WriteLogLine("scan plug-in \"" + name + "\" not loadable: " + why);
        Record(0);
        return -1;
    }
    void* scan = plat::GetProcAddress(module, "Scan");
    if (scan == nullptr) {
        plat::WriteLogLine("scan plug-in \"" + name + "\" has no Scan export");
        plat::FreeLibrary(module);
        Record(1);
        return -1;
    }
    int form = 0;
    if (auto formFunc = reinterpret_cast<ScanFormFunc>(plat::GetProcAddress(module, "ScanForm"))) form = formFunc();
    m_vecLib.push_back(Entry{module, name, scan, form});
    return static_cast<int>(m_vecLib.size() - 1);
}

void* CLibMag::GetScanFunc(const std::string& name, int* form) {
    // LoadScanLib takes the lock itself, so it must run before the lock below. The index stays
    // valid in between because entries are only appended until destruction.
    const int index = LoadScanLib(name);
    if (form) *form = 0;
    if (index < 0) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (form) *form = m_vecLib[static_cast<std::size_t>(index)].iForm;
    return m_vecLib[static_cast<std::size_t>(index)].pScan;
}

CParamMag& ParamMag() {
    static CParamMag mag;
    return mag;
}

CLibMag& LibMag() {
    static CLibMag mag;
    return mag;
}

DWORD CurrentScanThreadId() {
    // A thread keeps its id: ask the kernel once per thread, not per plug-in call.
    static thread_local const DWORD id = static_cast<DWORD>(::gettid());
    return id;
}

// With no dot or slash allowed, a name cannot leave the plug-in folder. The explicit ranges do not
// depend on the locale.
bool IsValidScanLibName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {

// Replaces load, loadfile, dofile (and loadstring where the library keeps
// it) with forms that take text chunks only, keeping their arguments: an
// environment passed as nil is still passed.
constexpr char kTextOnlyLoaders[] = R"lua(
local rawload, rawloadfile = load, loadfile
local function pass(f, a, b, ...)
  if select('#', ...) > 0 then return f(a, b, 't', ...) end
  return f(a, b, 't')
end
load = function(chunk, name, mode, ...) return pass(rawload, chunk, name, ...) end
if loadstring then loadstring = function(s, name) return rawload(s, name, 't') end end
loadfile = function(file, mode, ...)
  if select('#', ...) > 0 then return rawloadfile(file, 't', ...) end
  return rawloadfile(file, 't')
end
dofile = function(file)
  local f, err = rawloadfile(file, 't')
  if not f then error(err, 2) end
  return f()
end
)lua";

}  // namespace

// Needs the standard libraries opened first, since it wraps their global loaders, and has to run
// before any script code. The size leaves out the literal's closing NUL.
bool TextOnlyLoaders(lua_State* L) {
    return luaL_loadbufferx(L, kTextOnlyLoaders, sizeof kTextOnlyLoaders - 1, "=loaders", "t") == LUA_OK &&
           lua_pcall(L, 0, 0, 0) == LUA_OK;
}

CSSMachanism::~CSSMachanism() = default;

void CSSMachanism::Record(short code) {
    if (m_pErrorCode) m_pErrorCode->SetErrorCode("SCAN", code);
}

int CSSMachanism::RunScanScript(_STR_SCAN_CTX* ctx, std::string libDir) {
    LuaStateOwner state;
    lua_State* L = state.get();
    if (L == nullptr || ctx == nullptr || ctx->pParam == nullptr) {
        Record(0);
        return 0;
    }
    luaL_openlibs(L);
    // Declared after the state and so destroyed before it: finalizers run by lua_close no longer
    // find a context, and their scan calls return 1.
    CtxRegistration registration(ctx);
    LibMag().SetLibDir(libDir);
    lua_register(L, "PreScan", LuaPreScan);
    lua_register(L, "NorScan", LuaNorScan);

    // The bounded length also copes with a path that fills the field without a terminator.
    const std::string script(ctx->pParam->szScriptPath, strnlen(ctx->pParam->szScriptPath, SCAN_PATH_LEN));
    const std::string host = plat::ToHostPath(script);
    // Text only: Lua 5.2 runs a precompiled chunk without verifying it, so a
    // crafted one could corrupt the port's thread. The same holds for what
    // the script itself loads.
    if (!TextOnlyLoaders(L)) {
        plat::WriteLogLine(std::string("scan script: text-only loaders: ") +
                           (lua_isstring(L, -1) ? lua_tostring(L, -1) : "error"));
        Record(1);
        return 0;
    }
    // Running the chunk defines the script's globals, main among them, so it must come before the
    // lookup of main. An error value need not be a string, hence the test before its text is used.
    if (luaL_loadfilex(L, host.c_str(), "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        plat::WriteLogLine("scan script \"" + host + "\": " + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "error"));
        Record(1);
        return 0;
    }
    lua_getglobal(L, "main");
    // A script without main ends here too: calling nil raises an error, which is recorded as 2.
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
        plat::WriteLogLine("scan script \"" + host + "\" main: " + (lua_isstring(L, -1) ? lua_tostring(L, -1) : "error"));
        Record(2);
        return 0;
    }
    // Truncated toward zero, the value is 1 exactly for [1, 2); NaN and
    // values beyond int fall outside without a conversion.
    const double value = lua_tonumber(L, -1);
    // A result of 1 means failure, as with PreScan and NorScan, so main can hand their result on.
    // No result, nil or another non-numeric value reads as 0 and passes.
    if (value >= 1.0 && value < 2.0) {
        Record(3);
        return 0;
    }
    return 1;
}
