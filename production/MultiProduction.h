// The production driver of one port. The thread manager creates one object
// per run, hands it the port's disk record (Init), calls Production on the
// port's own thread and deletes the object when Production returns; the
// returned e_Bool becomes the port's run state.
//
// Production runs exactly one flow, chosen by the configured MP kind. Every
// flow builds the same frame around its steps: the progress channel to the
// main window (ProgressReport.h), a log folder of its own below \UI_3\log\,
// an error store keeping the run's first and last error, and the closing
// result message.
//
// Threads: each port runs its own object on its own thread; objects of
// different ports share only the process-wide services (settings, flash
// configuration, the statistics-file lock below, the main window).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/wintypes.h"

#define DRENVIK_API __attribute__((visibility("default")))

struct _STR_DISK_PARAM;
struct _STR_FLASH_PARAM;
struct _STR_FLOW_STATUS;
class CExtendFlashConf;
class CLogManage;
class CSSDErrorCode;

// A mutex shared by every copy: assignment makes both objects use one mutex.
class DRENVIK_API CMyMutex {
public:
    CMyMutex();
    ~CMyMutex();
    CMyMutex(const CMyMutex& other);
    CMyMutex& operator=(const CMyMutex& other);

    std::mutex& Get() const { return *m_hMutex; }

private:
    std::shared_ptr<std::mutex> m_hMutex;
};

constexpr std::size_t MP_REPLACE_EVENT_NUM = 32;
constexpr std::size_t MP_STATUS_LEN = 16576;

class DRENVIK_API CMultiProduction {
public:
    // Filled by nothing in the station; GetStatus copies it out.
    struct _MP_STATUS {
        BYTE abyData[MP_STATUS_LEN];
    };

    CMultiProduction();
    ~CMultiProduction();
    CMultiProduction(const CMultiProduction&) = delete;
    // Copies the whole object: both then refer to the same disk record.
    CMultiProduction& operator=(const CMultiProduction& other);

    // Borrows the record for the run; false (and nothing changed) for null.
    e_Bool Init(_STR_DISK_PARAM* pDiskParam);
    // One production run: empties the per-port serial cache, switches to the
    // parameter file UI.conf names when it changed, then runs the flow of the
    // MP kind. An unknown kind: false, no error, no message.
    e_Bool Production();
    // The frame of a normal run with error index 160 and its result message.
    e_Bool EndProduction();

    // The thread manager creates the 32 replace events (signalled, auto-reset)
    // before its first run and closes them when it shuts down.
    static void InitReplaceEvent();
    static void ReleaseReplaceEvent();
    // Whether the event i exists and is signalled (for tests; nothing waits).
    static bool IsReplaceEventSet(std::size_t i);

    // Serialises appends to the RDT statistics file. A function-local static:
    // it exists before the first production object and outlives the last.
    static std::mutex& statisticRdtBadBlkFileOp();
    // The number of live production objects.
    static unsigned long LiveCount() { return initCriticalSctionCnt.load(); }

    // The run's disk record (null before Init); the reporters read the port,
    // disk number, window and first flash ID from it.
    _STR_DISK_PARAM* GetDiskParam() const { return m_pDiskParam; }
    // The run's working copies of the flash parameter block and the extended
    // flash configuration, set by the normal flow's initialisation.
    void SetFlashParam(_STR_FLASH_PARAM* p) { m_pFlashParam = p; }
    _STR_FLASH_PARAM* GetFlashParam() const { return m_pFlashParam; }
    void SetExtendFlashConf(CExtendFlashConf* p) { m_pExtendFlashConf = p; }

    static CMyMutex m_mutex;

private:
    friend class CNormalMpFlowRun;
    friend class CBootTestFlowRun;
    friend class CSpiRdtDownloadRun;
    friend class CRdtDownloadFlowRun;
    // Tests reach the replacement that nothing dispatches to through it.
    friend struct CMultiProductionTestPeer;

    // What kind of frame a flow opens.
    enum class FrameKind { Mp, Replace, Qc, Update };
    enum class LogKind { Mp, MpMoveLog, Boot };

    void GetStatus(_MP_STATUS& status);

    e_Bool NormalMpFlow();
    e_Bool RdtMpFlow();
    e_Bool DownloadRDTScanFlow();
    e_Bool SPIDownloadRDTScanFlow();
    e_Bool BootTest();
    e_Bool ReplaceFlyCode();
    e_Bool ReplaceCode();
    e_Bool UpgradeCode();
    e_Bool QcTest();
    e_Bool UpDateProduct();
    // The fly-code replacement (full) or the code replacement.
    e_Bool RunReplace(bool full);

    // A flow whose steps are not built yet: its frame, error index 160 and
    // its result message. It never passes.
    // The frame (step table, log folder, error store), error index 160 and
    // the result message; what EndProduction does.
    void RunFrameWithIndex160(const char* name, FrameKind frame, LogKind log);
    // The same with an error index of the flows and its log line.
    void RunFrameWithIndex(const char* name, FrameKind frame, LogKind log, short index, const std::string& text);
    // A flow that needs a produced drive refuses one that is not, at its
    // start: its frame ends with the reason (which state, which flow first).
    // True when it refused.
    bool RefusedUnfitDrive();
    // The drive's NAND holds a production (a valid UDP, super index and
    // index), whatever code it runs; runs: the code it ran before the
    // question. True as well when the drive could not be asked; when it
    // holds none, false, and shows tells what was missing.
    bool HoldsProduction(const std::string& runs, std::string& shows);
    // Starts the drive's normal code again when it runs another now.
    void BackToNormalCode();

    // The frame's pieces, shared by the flows: the log name of the run
    // (local time, device letter, port, disk; the assigned serial, made safe
    // for a folder name, when MOVE_LOG_TO asks for it) and the step table.
    // The name's folder is made at once; when a folder of that name exists
    // (an earlier run in the same second), "_1", "_2", ... is added.
    std::string MakeLogName(LogKind kind) const;
    void OpenFrame(FrameKind kind, _STR_FLOW_STATUS* st);

    _STR_FLASH_PARAM* m_pFlashParam = nullptr;
    CExtendFlashConf* m_pExtendFlashConf = nullptr;
    _STR_DISK_PARAM* m_pDiskParam = nullptr;
    _STR_DISK_PARAM* m_pDiskParam2 = nullptr;
    _MP_STATUS m_MpStatus{};

    static std::atomic<unsigned long> initCriticalSctionCnt;
};
