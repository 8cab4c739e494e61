/*
 * Holds the open pass-through device of a command object: finds it by drive number or letter,
 * opens it, locks its volume and lets it go. devLock_ guards device_ and byLetter_, while calls
 * that may take long, such as a volume lock, run outside it on a counted reference from Device(),
 * so a close on another thread cannot free the device under them. CDevIoHolder shares one command
 * object between threads and counts its replacements. CreateDeviceIo closes the old object, builds
 * one for the given type, configures it and publishes it last.
 */
#include "deviceio/DeviceIo.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "deviceio/NVMeDeviceIo.h"
#include "deviceio/SATADeviceIo.h"
#include "deviceio/USB2M2DeviceIo.h"
#include "deviceio/USBDeviceIo.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/logsink.h"

namespace ZelDeviceIo {

namespace {

// Pause before each try to lock a volume.
constexpr DWORD kLockTryPauseMs = 100;

}  // namespace

BYTE* NewTransferBuffer(std::size_t size) {
    // Fresh anonymous pages read as zero and are taken from the system only
    // when first touched. A command object whose drive answers inside the
    // process never touches its buffer, and a real drive's transfers touch
    // what they carry; clearing the whole buffer here would take every page
    // at once, a page fault each, for every command object made.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for nullptr.
    return p == MAP_FAILED ? nullptr : static_cast<BYTE*>(p);
}

// size must be the one the buffer was made with: munmap releases just the range it is given.
void FreeTransferBuffer(BYTE* buffer, std::size_t size) {
    if (buffer != nullptr) ::munmap(buffer, size);
}

CDeviceIo::CDeviceIo() = default;

CDeviceIo::~CDeviceIo() { DropDevice(lockFlag_.load() != 0); }

// The exchange succeeds only while firstError_ is 0, so the first code stays: after 5 is stored, a
// later 7 changes nothing.
void CDeviceIo::SetFirstError(DWORD code) {
    DWORD expected = 0;
    firstError_.compare_exchange_strong(expected, code);
}

std::shared_ptr<plat::IPassThrough> CDeviceIo::Device() const {
    std::lock_guard<std::mutex> lk(devLock_);
    return device_;
}

bool CDeviceIo::IsOpen() const { return Device() != nullptr; }

// The questions below are asked for every request: the device answers them
// from what it holds, under the lock, without a reference of its own taken
// and dropped each time.
bool CDeviceIo::AnswersInProcess() const {
    std::lock_guard<std::mutex> lk(devLock_);
    return device_ && device_->AnswersInProcess();
}

// Callers can divide by the result: with no device open, or one that reports 0, it is 512.
DWORD CDeviceIo::LogicalBlock() const {
    std::lock_guard<std::mutex> lk(devLock_);
    DWORD size = device_ ? device_->LogicalBlockSize() : 0;
    return size != 0 ? size : 512;
}

bool CDeviceIo::WriteProtected() const {
    std::lock_guard<std::mutex> lk(devLock_);
    return device_ && device_->ReadOnly();
}

// Only a write-protected device is refused. With no device open the answer is true as well, so
// true does not mean that there is a device to write to.
bool CDeviceIo::WritableFor(const char* what) {
    auto dev = Device();
    if (!dev || !dev->ReadOnly()) return true;
    plat::WriteLogLine(std::string(what) + " refused: " + dev->Node() + " is write-protected");
    SetFirstError(DEVIO_ERR_WRITE_PROTECT);
    return false;
}

void CDeviceIo::SetAddress(BYTE pathId, BYTE targetId, BYTE lun) {
    m_byPathId = pathId;
    m_byTargetId = targetId;
    m_byLun = lun;
}

// The swap empties device_ under the lock, so of two threads dropping at once only one gets the
// device and sends the unlock. The unlock goes out after devLock_ is released, and only for a
// device opened through a volume.
void CDeviceIo::DropDevice(bool unlock) {
    std::shared_ptr<plat::IPassThrough> dev;
    bool byLetter;
    {
        std::lock_guard<std::mutex> lk(devLock_);
        dev.swap(device_);
        byLetter = byLetter_;
        byLetter_ = false;
    }
    // The unlock's result does not matter: the device is let go either way.
    if (dev && unlock && byLetter) dev->LockVolume(false);
    // dev goes out of scope here; a request in flight holds its own reference.
}

// Callers close first: a device still in device_ would be replaced here without its volume being
// unlocked. A non-empty volumeNode marks the device as opened by letter, which DropDevice needs in
// order to unlock it.
bool CDeviceIo::OpenNode(const std::string& node, bool share, const std::string& volumeNode) {
    plat::OpenOptions opt;
    opt.share = share;
    opt.volumeNode = volumeNode;
    std::shared_ptr<plat::IPassThrough> dev;
    DWORD err = plat::DeviceOpener()->Open(node, opt, dev);
    if (err != ERROR_SUCCESS || !dev) {
        // An opener that reports success but hands over no device still leaves an error code
        // behind.
        plat::SetLastError(err != ERROR_SUCCESS ? err : ERROR_GEN_FAILURE);
        return false;
    }
    std::lock_guard<std::mutex> lk(devLock_);
    device_ = std::move(dev);
    byLetter_ = !volumeNode.empty();
    return true;
}

bool CDeviceIo::OpenNumber(int number, bool share) {
    // Only the low byte counts: 0x101 opens drive 1.
    int n = number & 0xFF;
    std::string node;
    bool known = false;
    if (plat::Drives().FindPhysical(n, node)) {
        known = true;
        if (OpenNode(node, share, std::string())) return true;
    }
    // The CD-ROM device of the same number is opened shared, whatever was asked.
    if (plat::Drives().FindCdrom(n, node)) {
        known = true;
        if (OpenNode(node, true, std::string())) return true;
    }
    // When a node was found but did not open, the last error from OpenNode is kept.
    if (!known) plat::SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

bool CDeviceIo::OpenVolume(char letter, bool share) {
    plat::VolumeNodes v;
    if (!plat::Drives().FindVolume(letter, v) || v.volume.empty()) {
        plat::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // A volume without a disk node is opened itself. The volume node is passed in both cases, so
    // byLetter_ is set either way.
    return OpenNode(v.disk.empty() ? v.volume : v.disk, share, v.volume);
}

// The pause comes before each try, the first included, so 3 failed tries take at least 300 ms; 0
// tries fail at once. The device is fetched anew each round, so none is kept alive across a pause.
bool CDeviceIo::LockWithTries(BYTE lockTries) {
    for (BYTE i = 0; i < lockTries; ++i) {
        plat::Sleep(kLockTryPauseMs);
        auto dev = Device();
        if (dev && dev->LockVolume(true)) return true;
    }
    SetFirstError(DEVIO_ERR_LOCK_VOLUME);
    return false;
}

// Returns 0 both when the open fails and when the lock fails; after a failed lock the device stays
// open until Close.
int CDeviceIo::OpenLogical(char letter, BYTE lockTries, int share) {
    if (IsOpen()) Close();
    if (!OpenVolume(letter, share != 0)) return 0;
    if (lockFlag_.load() == 0) return 1;
    return LockWithTries(lockTries) ? 1 : 0;
}

int CDeviceIo::OpenPhysical(int number, int share, int /*overlapped*/) {
    if (IsOpen()) Close();
    return OpenNumber(number, share != 0) ? 1 : 0;
}

int CDeviceIo::Close() {
    DropDevice(lockFlag_.load() != 0);
    return 1;
}

// The handle is a borrowed pointer without a reference: it is valid only while this object or
// someone else still holds the device.
HANDLE CDeviceIo::GetHandle() {
    auto dev = Device();
    return dev ? static_cast<HANDLE>(dev.get()) : INVALID_HANDLE_VALUE;
}

// The base class knows no controller protocol, so these three report failure and leave the buffers
// alone.
int CDeviceIo::SmartReadCmd(BYTE*, DWORD, BYTE*, DWORD) { return 0; }
int CDeviceIo::IdentifyCmd(BYTE*, DWORD, BYTE*, DWORD) { return 0; }
int CDeviceIo::TrimCmd(BYTE*, DWORD, BYTE*, DWORD) { return 0; }

// Refused while a device is held, so none is replaced unnoticed. Clearing byLetter_ means that
// dropping an attached device sends no volume unlock.
int CDeviceIo::AttachHandle(std::shared_ptr<plat::IPassThrough> device) {
    std::lock_guard<std::mutex> lk(devLock_);
    if (device_ || !device) return 0;
    device_ = std::move(device);
    byLetter_ = false;
    return 1;
}

// Unlike Close, this sends no unlock, so the volume of a device shared with others keeps its
// state.
int CDeviceIo::DetachHandle() {
    std::lock_guard<std::mutex> lk(devLock_);
    if (!device_) return 0;
    device_.reset();
    byLetter_ = false;
    return 1;
}

// reopenFlags_ changes only after a successful open, so a call whose open failed can be repeated
// with the same flags and tries again instead of returning 1 at once.
int CDeviceIo::Reopen(DWORD target, DWORD flags, int logical, BYTE lockTries) {
    if (flags == reopenFlags_.load()) return 1;
    if (IsOpen()) Close();
    if (logical != 0) {
        if (!OpenVolume(static_cast<char>(target & 0xFF), true)) return 0;
        reopenFlags_.store(flags);
        if (lockFlag_.load() != 0) return LockWithTries(lockTries) ? 1 : 0;
        return 1;
    }
    if (!OpenNumber(static_cast<int>(target), true)) return 0;
    reopenFlags_.store(flags);
    return 1;
}

int CDeviceIo::LockVolume(int lock) {
    DWORD want = lock != 0 ? 1 : 0;
    // Both sides are reduced to 0 or 1, so a lock argument of 5 matches a flag already set and
    // returns 1 without asking the device.
    if (want == (lockFlag_.load() != 0 ? 1u : 0u)) return 1;
    auto dev = Device();
    if (dev && dev->LockVolume(want != 0)) {
        lockFlag_.store(want);
        return 1;
    }
    SetFirstError(DEVIO_ERR_LOCK_VOLUME);
    return 0;
}

std::shared_ptr<CDeviceIo> CDevIoHolder::Get() const {
    std::lock_guard<std::mutex> lk(lock_);
    return device_;
}

void CDevIoHolder::Set(std::shared_ptr<CDeviceIo> device) {
    std::shared_ptr<CDeviceIo> old;
    {
        std::lock_guard<std::mutex> lk(lock_);
        old.swap(device_);
        device_ = std::move(device);
        // Raised under the lock together with the swap: a reader that sees the new number and then
        // calls Get() waits for the lock and receives the new object, not the old one.
        gen_.fetch_add(1, std::memory_order_acq_rel);
    }
    // old is released outside the lock (its destructor may unlock a volume).
}

// The old object is closed before the new one is built, so a failure further down leaves the
// holder empty rather than with the former device.
int CreateDeviceIo(DWORD type, CDevIoHolder& holder, DWORD lockFlag, DWORD use48Bit, DWORD timeoutSeconds) {
    if (auto old = holder.Get()) {
        old->Close();
        holder.Set(nullptr);
    }
    std::shared_ptr<CDeviceIo> dev;
    switch (type) {
        case DEVIO_TYPE_SCSI: dev.reset(new (std::nothrow) ZelSATADevIo::CScsiDeviceIo()); break;
        case DEVIO_TYPE_SCSI_DIRECT: dev.reset(new (std::nothrow) ZelSATADevIo::CScsiDirectDeviceIo()); break;
        case DEVIO_TYPE_ATA: dev.reset(new (std::nothrow) ZelSATADevIo::CAtaDeviceIo()); break;
        case DEVIO_TYPE_ATA_DIRECT: dev.reset(new (std::nothrow) ZelSATADevIo::CAtaDirectDeviceIo()); break;
        case DEVIO_TYPE_NVME: dev.reset(new (std::nothrow) ZelNVMEDevIo::NVMeDeviceIo()); break;
        case DEVIO_TYPE_U20: dev.reset(new (std::nothrow) ZelUSBDeviceIo::CU20DeviceIo()); break;
        case DEVIO_TYPE_EMMC: dev.reset(new (std::nothrow) ZelUSBDeviceIo::CEMMCDeviceIo()); break;
        case DEVIO_TYPE_SD: dev.reset(new (std::nothrow) ZelUSBDeviceIo::CSdDeviceIo()); break;
        case DEVIO_TYPE_USB2M2: dev.reset(new (std::nothrow) ZelPCIEDevIo::CUSB2M2DeviceIo()); break;
        default: break;  // type 8 is nothing
    }
    // Null for an unknown type and also for a failed allocation, since nothrow new returns null
    // instead of throwing.
    if (!dev) return 0;
    if (auto* sata = dynamic_cast<ZelSATADevIo::CSATADeviceIo*>(dev.get()); sata && !sata->HasBuffer()) return 0;
    if (auto* usb = dynamic_cast<ZelUSBDeviceIo::CUSBDeviceIo*>(dev.get()); usb && !usb->HasBuffer()) return 0;
    dev->SetAddress(0, 0, 0);
    dev->SetTimeout(timeoutSeconds);
    dev->Set48BitFlag(use48Bit);
    dev->SetLockFlag(lockFlag);
    // Published only after the setters above have run, so a thread that takes the object from the
    // holder finds it fully configured.
    holder.Set(std::move(dev));
    return 1;
}

}  // namespace ZelDeviceIo
