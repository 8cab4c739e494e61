// The pre-initialisation plug-in: readies the bridge chip of a newly attached
// portable drive before the drive watcher tests the drive. A chip waiting in
// its boot loader gets the boot image of its type; a running chip with the
// expected firmware gets its HDD texts; any other firmware is erased and the
// chip reset. Runs on the watcher's thread of the drive; each call has its
// own work object and wrapper, and loads and frees the bridge library.
#include <string>

#include "bridgechip/TransChipInterface.h"
#include "platform/dynlib.h"
#include "platform/path.h"

namespace {

constexpr char kLibraryPath[] = "\\VEZI\\DLL\\JMFWUpdateDll.dll";
constexpr char kBoot578[] = "\\VEZI\\USB\\USB578_BOOT.bin";
constexpr char kBoot580[] = "\\VEZI\\USB\\USB580_BOOT.bin";
constexpr char kExpectedVersion[] = "222.01.00.03";

enum Result { kReady = 0, kFailed = 1, kErasedAndReset = 2 };

// The boot image that fits a chip type; false with an empty path for a type
// this plug-in does not handle.
int SelectBootImage(const std::string& chipType, std::string& path) {
    path.clear();
    if (chipType.find("577/8") != std::string::npos) path = plat::ToHostPath(kBoot578);
    else if (chipType.find("580") != std::string::npos) path = plat::ToHostPath(kBoot580);
    return path.empty() ? 0 : 1;
}

class CQuenridInter {
public:
    virtual ~CQuenridInter() = default;
    virtual int Init(BYTE, const std::string&) { return 0; }
};

class CInitChipJMircon : public CQuenridInter {
public:
    CInitChipJMircon() = default;
    ~CInitChipJMircon() override { delete m_pSdk; }
    CInitChipJMircon(const CInitChipJMircon&) = delete;
    CInitChipJMircon& operator=(const CInitChipJMircon&) = delete;

    int Init(BYTE diskNumber, const std::string& libraryPath) override {
        m_diskNumber = diskNumber;
        delete m_pSdk;
        m_pSdk = new CTransChipJMirconSDK(diskNumber);
        if (m_pSdk->LoadSDK(libraryPath) == 0) return kFailed;
        if (m_pSdk->Open() == 0) return kFailed;
        std::string chipType;
        if (m_pSdk->GetChipTypeName(chipType) == 0) return kFailed;
        std::string image;
        if (SelectBootImage(chipType, image) == 0) return kFailed;
        if (m_pSdk->IsRunningCodeMode1() == 1) return m_pSdk->FWUpdate(image) != 0 ? kReady : kFailed;
        std::string version;
        if (m_pSdk->GetFWVersion(version) == 0) return kFailed;
        if (version.find(kExpectedVersion) != std::string::npos)
            return SetBridgeHddStrings(chipType) != 0 ? kReady : kFailed;
        if (m_pSdk->SerialFlashErase() == 0) return kFailed;
        if (m_pSdk->ChipReset() == 0) return kFailed;
        return kErasedAndReset;
    }

    void DropWrapper() {
        delete m_pSdk;
        m_pSdk = nullptr;
    }

private:
    // The HDD-text pair of the chip type, by the same names the boot image
    // is chosen by; a type that fits neither gets two empty texts.
    int SetBridgeHddStrings(const std::string& chipType) {
        std::string first, second;
        if (chipType.find("577/8") != std::string::npos) {
            first = "VaqKesh";
            second = "578";
        } else if (chipType.find("580") != std::string::npos) {
            first = "VaqBrun";
            second = "580";
        }
        return m_pSdk->SetHDDString(first, second);
    }

    BYTE m_diskNumber = 0xFF;
    CTransChipJMirconSDK* m_pSdk = nullptr;
};

}  // namespace

// 0: the drive is ready; 1: failure, or a chip this plug-in does not handle;
// 2: the bridge's serial flash was erased and the chip reset. Only the low
// eight bits of the disk number count; a second argument is not read.
extern "C" __attribute__((visibility("default"))) int QuenridFunc(int diskNumber) {
    CInitChipJMircon work;
    const std::string library = plat::LibraryHostPath(kLibraryPath);
    const int result = work.Init(static_cast<BYTE>(diskNumber & 0xFF), library);
    work.DropWrapper();
    return result;
}
