// Runs the device-I/O classes against the real kernel drivers of a small
// virtual machine (scripts/kernel-test.sh): an AHCI SATA disk, a disk on the
// legacy IDE controller, an NVMe drive and a USB mass-storage disk, and the
// USB topology walk and port location on the guest's own /sys, with a second
// USB disk on port 3 of a 4-port hub. Every
// case states what it expects: done with the right data, or refused and
// reported as refused. Each write is announced as an "EXPECT" line (and each
// place that must stay empty as "EMPTY") so that the host can check the image
// files after the machine stopped.
//
// A last SATA disk is formatted, mounted and taken offline: the identify
// paths of the operator program, the check before a destructive step, the
// FAT formatter and the offline step on a real block device.
//
// A USB disk whose medium is write-protected shows that writes to it are
// refused before they are sent.
//
// Usage: kernel_lane [--ide SG] [--ahci SG] [--usb SG] [--usb4k SG] [--short SG] [--nvme NODE] [--usb-hub DISK]
//                    [--fmt DISK] [--ro DISK] [--ext SG]
//                    [--nvme-throttled NODE]
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LeBytes.h"
#include "deviceio/DeviceIo.h"
#include "deviceio/NVMeDeviceIo.h"
#include "deviceio/SATADeviceIo.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/USBDeviceIo.h"
#include "drivewatch/Locate.h"
#include "drivewatch/UsbTree.h"
#include "outside/Fanwold/FatOperateInter.h"
#include "platform/diskguard.h"
#include "platform/driveregistry.h"
#include "platform/logsink.h"
#include "platform/sysfs.h"
#include "tests/deviceio/RecordBuilders.h"
#include "ui/main/Identify.h"

using namespace ZelDeviceIo;
using devio_test::Block;
using devio_test::Bytes;
using devio_test::Record;

namespace {

int g_passed = 0;
int g_failed = 0;

void Check(const std::string& name, bool ok, const std::string& detail = std::string()) {
    if (ok) {
        ++g_passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++g_failed;
        std::printf("FAIL %s %s\n", name.c_str(), detail.c_str());
    }
    std::fflush(stdout);
}

void Expect(const std::string& disk, ULONGLONG lba, DWORD sectors, BYTE fill) {
    std::printf("EXPECT %s %llu %u %u\n", disk.c_str(), static_cast<unsigned long long>(lba), sectors, fill);
}

void Empty(const std::string& disk, ULONGLONG lba, DWORD sectors) {
    std::printf("EMPTY %s %llu %u\n", disk.c_str(), static_cast<unsigned long long>(lba), sectors);
}


std::string Hex(ULONGLONG v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// The ATA string of IDENTIFY words from..from+n, bytes swapped back.
std::string AtaString(const Bytes& id, int word, int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
        s += static_cast<char>(id[2 * (word + i) + 1]);
        s += static_cast<char>(id[2 * (word + i)]);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One SATA disk through one class (type 0 to 3) and 48-bit flag.
class SataRun {
  public:
    SataRun(std::string disk, std::string serial, int type, DWORD ext48, int index)
        : disk_(std::move(disk)), serial_(std::move(serial)), type_(type), ext48_(ext48), k_(index) {
        name_ = disk_ + "/type" + std::to_string(type) + (ext48 ? "/48" : "/28");
    }

    void Run() {
        CDevIoHolder holder;
        if (!CreateDeviceIo(static_cast<DWORD>(type_), holder, 0, ext48_, 20)) {
            Check(name_ + " create", false);
            return;
        }
        dev_ = holder.Get();
        Check(name_ + " open", dev_->OpenPhysical(0, 1, 0) == 1);
        bool ata = type_ >= 2;
        bool direct = type_ == 1;

        if (!direct) {
            Bytes id(512, 0);
            Bytes rec = Block(1, 0, 0);
            Step("IDENTIFY", dev_->IdentifyCmd(rec.data(), 15, id.data(), 512) == 1, true);
            Check(name_ + " IDENTIFY serial", AtaString(id, 10, 10) == serial_, "'" + AtaString(id, 10, 10) + "'");

            Bytes smart(512, 0);
            Bytes sig = Block(1, 0, 0xC24F00);  // SMART's signature in LBA mid and high
            bool ok = dev_->SmartReadCmd(sig.data(), 15, smart.data(), 512) == 1;
            BYTE sum = 0;
            for (BYTE b : smart) sum = static_cast<BYTE>(sum + b);
            Step("SMART READ DATA", ok && sum == 0 && smart[511] != 0, true);

            if (ata) {
                // Without the signature the disk aborts SMART.
                auto fresh = Fresh();
                Bytes bad = Block(1, 0, 0);
                int r = fresh->SmartReadCmd(bad.data(), 15, smart.data(), 512);
                Check(name_ + " SMART without signature refused", r == 0 && fresh->GetFirstError() == DEVIO_ERR_ATA_BIT2,
                      "result " + std::to_string(r) + " first error " + Hex(fresh->GetFirstError()));
            }

            Bytes flush = Block(0, 0xE7, 0);
            Step("FLUSH CACHE (no data)", dev_->SendRaw(flush.data(), 15, nullptr, 0) == 1, true);

            auto fresh = Fresh();
            Bytes refused = Block(0, 0x51, 0);  // a non-data command the disk does not know
            int r = fresh->SendRaw(refused.data(), 15, nullptr, 0);
            DWORD want = ata ? DEVIO_ERR_ATA_BIT2 : DEVIO_ERR_IO_CONTROL;
            Check(name_ + " refused command reported", r == 0 && fresh->GetFirstError() == want,
                  "result " + std::to_string(r) + " first error " + Hex(fresh->GetFirstError()));
        }

        ULONGLONG step = static_cast<ULONGLONG>(k_) * 0x40;
        if (direct) {
            WriteRead("WRITE(10) low", 0xCA, 0xC8, 0x1000 + step, 8, true);
            Refused("WRITE(10) above 16 address bits", 0xCA, 0x12000 + step, DEVIO_ERR_BAD_ARGS);
            return;
        }
        WriteRead("WRITE DMA below 2^24", 0xCA, 0xC8, 0x1000 + step, 8, true);
        WriteRead("WRITE DMA above 2^24", 0xCA, 0xC8, 0x1200000 + step, 8, true);
        Empty(disk_, 0x200000 + step, 8);
        Refused("WRITE DMA above 2^28", 0xCA, 0x10200000 + step, DEVIO_ERR_BAD_ARGS);
        Empty(disk_, 0x10200000 + step, 8);
        if (ata) {
            WriteRead("WRITE DMA EXT above 2^24", 0x35, 0x25, 0x1400000 + step, 8, true);
            Empty(disk_, 0x400000 + step, 8);
            WriteRead("WRITE DMA EXT above 2^28", 0x35, 0x25, 0x10100000 + step, 8, true);
            Empty(disk_, 0x100000 + step, 8);
            // 1024 sectors: above the queue's limit (set to 128 KiB), in pieces.
            WriteRead("WRITE DMA EXT above the transfer limit", 0x35, 0x25, 0x2000 + static_cast<ULONGLONG>(k_) * 0x400,
                      1024, true);
        } else {
            Refused("WRITE DMA EXT in a 28-bit CDB", 0x35, 0x1400000 + step, DEVIO_ERR_BAD_ARGS);
            Empty(disk_, 0x1400000 + step, 8);
            Empty(disk_, 0x400000 + step, 8);
            WriteRead("WRITE DMA above the transfer limit", 0xCA, 0xC8, 0x2000 + static_cast<ULONGLONG>(k_) * 0x400,
                      1024, true);
        }
        // A vendor exchange above the limit is one request or none.
        auto fresh = Fresh();
        Bytes vendor = Block(1, 0xC8, 0x55AA - 16);
        Bytes big(0x40000);
        int r = fresh->SendRaw(vendor.data(), 15, big.data(), static_cast<DWORD>(big.size()));
        Check(name_ + " vendor read above the transfer limit refused",
              r == 0 && fresh->GetFirstError() == DEVIO_ERR_DATA_TOO_LONG, "result " + std::to_string(r));
    }

  private:
    std::shared_ptr<CDeviceIo> Fresh() {
        CDevIoHolder holder;
        CreateDeviceIo(static_cast<DWORD>(type_), holder, 0, ext48_, 20);
        auto d = holder.Get();
        d->OpenPhysical(0, 1, 0);
        return d;
    }

    void Step(const std::string& what, bool ok, bool wanted) {
        Check(name_ + " " + what, ok == wanted, "first error " + Hex(dev_->GetFirstError()));
    }

    void WriteRead(const std::string& what, BYTE wr, BYTE rd, ULONGLONG lba, DWORD sectors, bool wanted) {
        BYTE fill = static_cast<BYTE>(0x10 + ((lba * 7 + static_cast<ULONGLONG>(type_) * 31 + ext48_) % 0xE0));
        Bytes out(sectors * 512, fill);
        Bytes rec = Block(0, wr, lba);
        bool wrote = dev_->SendRaw(rec.data(), 15, out.data(), static_cast<DWORD>(out.size())) == 1;
        Bytes in(out.size(), 0);
        Bytes rrec = Block(1, rd, lba);
        bool read = dev_->SendRaw(rrec.data(), 15, in.data(), static_cast<DWORD>(in.size())) == 1;
        Check(name_ + " " + what + " at " + Hex(lba), wrote == wanted && read == wanted && (!wanted || in == out),
              "wrote " + std::to_string(wrote) + " read " + std::to_string(read) + " first error " +
                  Hex(dev_->GetFirstError()));
        if (wrote) Expect(disk_, lba, sectors, fill);
    }

    void Refused(const std::string& what, BYTE wr, ULONGLONG lba, DWORD code) {
        auto fresh = Fresh();
        Bytes out(8 * 512, 0xEE);
        Bytes rec = Block(0, wr, lba);
        int r = fresh->SendRaw(rec.data(), 15, out.data(), static_cast<DWORD>(out.size()));
        Check(name_ + " " + what + " refused", r == 0 && fresh->GetFirstError() == code,
              "result " + std::to_string(r) + " first error " + Hex(fresh->GetFirstError()));
    }

    std::string disk_, serial_, name_;
    int type_;
    DWORD ext48_;
    int k_;
    std::shared_ptr<CDeviceIo> dev_;
};

void RunSata(const std::string& disk, const std::string& node, const std::string& serial, int& index) {
    plat::Drives().SetPhysical(0, node);
    for (int type = 0; type <= 3; ++type) {
        for (DWORD ext48 : {0u, 1u}) {
            if (type < 2 && ext48) continue;  // the SCSI classes have no 48-bit form
            SataRun(disk, serial, type, ext48, index++).Run();
        }
    }
}


// A type-5 object opened on disk number n.
std::unique_ptr<ZelUSBDeviceIo::CU20DeviceIo> OpenU20(int n) {
    auto io = std::make_unique<ZelUSBDeviceIo::CU20DeviceIo>();
    io->OpenPhysical(n, 1, 0);
    return io;
}

// READ CAPACITY(10): the last LBA and the block length.
bool ReadCapacity10(ZelUSBDeviceIo::CU20DeviceIo& io, DWORD& last, DWORD& block) {
    Bytes cap(8, 0);
    Bytes rc = Record(1, {0x25});
    bool ok = io.SendRaw(rc.data(), 20, cap.data(), 8) == 1;
    last = (DWORD(cap[0]) << 24) | (DWORD(cap[1]) << 16) | (DWORD(cap[2]) << 8) | cap[3];
    block = (DWORD(cap[4]) << 24) | (DWORD(cap[5]) << 16) | (DWORD(cap[6]) << 8) | cap[7];
    return ok;
}

void RunUsb(const std::string& node) {
    plat::Drives().SetPhysical(1, node);
    auto fresh = [] { return OpenU20(1); };
    auto io = fresh();
    Check("usb open", io->IsOpen());
    DWORD last = 0, block = 0;
    bool ok = ReadCapacity10(*io, last, block);
    Check("usb READ CAPACITY(10)", ok && last == 64 * 2048 - 1, "last LBA " + Hex(last));

    auto writeRead = [&](const std::string& what, DWORD lba, DWORD sectors) {
        BYTE fill = static_cast<BYTE>(0x20 + lba % 0xC0);
        Bytes out(sectors * 512, fill);
        BYTE l0 = BYTE(lba >> 24), l1 = BYTE(lba >> 16), l2 = BYTE(lba >> 8), l3 = BYTE(lba);
        Bytes wr = Record(0, {0x2A, 0, l0, l1, l2, l3, 0, BYTE(sectors >> 8), BYTE(sectors)});
        Bytes rd = Record(1, {0x28, 0, l0, l1, l2, l3, 0, BYTE(sectors >> 8), BYTE(sectors)});
        bool w = io->SendRaw(wr.data(), 20, out.data(), static_cast<DWORD>(out.size())) == 1;
        Bytes in(out.size());
        bool r = io->SendRaw(rd.data(), 20, in.data(), static_cast<DWORD>(in.size())) == 1;
        Check("usb " + what, w && r && in == out, "first error " + Hex(io->GetFirstError()));
        if (w) Expect("usb", lba, sectors, fill);
    };
    writeRead("WRITE(10)/READ(10)", 0x100, 8);
    writeRead("WRITE(10)/READ(10) above the transfer limit", 0x1000, 1024);

    auto f = fresh();
    Bytes vendor = Record(0, {0xC7, 0x01});
    int r = f->SendRaw(vendor.data(), 20, nullptr, 0);
    Check("usb refused vendor CDB reported", r == 0, "result " + std::to_string(r));

    f = fresh();
    Bytes big(0x40000, 0x5A);
    Bytes tagged = Record(0, {0x2A, 0, 0, 0, 0x30, 0, 0, 0x02, 0x00, 0x46, 0x4E, 0x4E, 0x54});
    r = f->SendRaw(tagged.data(), 20, big.data(), static_cast<DWORD>(big.size()));
    Check("usb vendor-tagged write above the transfer limit refused",
          r == 0 && f->GetFirstError() == DEVIO_ERR_DATA_TOO_LONG, "result " + std::to_string(r));
    Empty("usb", 0x3000, 512);
}

// A USB disk of 4 KiB logical blocks whose queue takes 32 KiB a request.
void RunUsb4k(const std::string& node) {
    plat::Drives().SetPhysical(3, node);
    auto io = OpenU20(3);
    Check("usb4k open", io->IsOpen());
    DWORD last = 0, block = 0;
    bool ok = ReadCapacity10(*io, last, block);
    Check("usb4k READ CAPACITY(10) names 4 KiB blocks", ok && block == 4096, "block " + Hex(block));

    // 16 blocks (64 KiB) at block 0x40: a valid read and write, above the
    // queue's limit, in pieces of whole blocks.
    Bytes out(16 * 4096, 0x4B);
    Bytes wr = Record(0, {0x2A, 0, 0, 0, 0, 0x40, 0, 0, 16});
    Bytes rd = Record(1, {0x28, 0, 0, 0, 0, 0x40, 0, 0, 16});
    bool w = io->SendRaw(wr.data(), 20, out.data(), static_cast<DWORD>(out.size())) == 1;
    Bytes in(out.size());
    bool r = io->SendRaw(rd.data(), 20, in.data(), static_cast<DWORD>(in.size())) == 1;
    Check("usb4k 16-block WRITE(10)/READ(10) above the transfer limit", w && r && in == out,
          "first error " + Hex(io->GetFirstError()));
    if (w) Expect("usb4k", 0x40 * 8, 16 * 8, 0x4B);

    // Type 1 counts 512-byte sectors: sector 0x800 and 16 sectors are block
    // 0x100 and 2 blocks, written there and nowhere 8 times further.
    ZelSATADevIo::CScsiDirectDeviceIo direct;
    direct.SetTimeout(20);
    Check("usb4k type 1 open", direct.OpenPhysical(3, 1, 0) == 1);
    Bytes data(16 * 512, 0x5C);
    Bytes wrec = Block(0, 0xCA, 0x800);
    bool dw = direct.SendRaw(wrec.data(), 15, data.data(), static_cast<DWORD>(data.size())) == 1;
    Bytes back(data.size());
    Bytes rrec = Block(1, 0xC8, 0x800);
    bool dr = direct.SendRaw(rrec.data(), 15, back.data(), static_cast<DWORD>(back.size())) == 1;
    Check("usb4k type 1 sectors as whole blocks", dw && dr && back == data,
          "first error " + Hex(direct.GetFirstError()));
    if (dw) Expect("usb4k", 0x800, 16, 0x5C);
    Empty("usb4k", 0x800 * 8, 16);
    ZelSATADevIo::CScsiDirectDeviceIo odd;
    odd.SetTimeout(20);
    odd.OpenPhysical(3, 1, 0);
    Bytes orec = Block(0, 0xCA, 0x801);
    Check("usb4k type 1 part of a block refused",
          odd.SendRaw(orec.data(), 15, data.data(), 512) == 0 && odd.GetFirstError() == DEVIO_ERR_BAD_ARGS);
}

// A scsi_debug disk whose reads come back GOOD with half their data.
void RunShort(const std::string& node) {
    plat::Drives().SetPhysical(4, node);
    ZelUSBDeviceIo::CU20DeviceIo io;
    Check("short open", io.OpenPhysical(4, 1, 0) == 1);
    Bytes in(8 * 512, 0xEE);
    Bytes rd = Record(1, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 8});
    int r = io.SendRaw(rd.data(), 20, in.data(), static_cast<DWORD>(in.size()));
    Check("short READ(10) with a residual fails", r == 0 && io.GetFirstError() == DEVIO_ERR_IO_CONTROL,
          "result " + std::to_string(r) + " first error " + Hex(io.GetFirstError()));
    ZelSATADevIo::CScsiDirectDeviceIo direct;
    direct.SetTimeout(20);
    direct.OpenPhysical(4, 1, 0);
    Bytes rrec = Block(1, 0xC8, 0x10);
    r = direct.SendRaw(rrec.data(), 15, in.data(), static_cast<DWORD>(in.size()));
    Check("short type 1 read with a residual fails", r == 0 && direct.GetFirstError() == DEVIO_ERR_IO_CONTROL,
          "result " + std::to_string(r) + " first error " + Hex(direct.GetFirstError()));
}

// A USB disk whose medium is write-protected (the kernel marks its block
// device read-only, so it opens for reading only): it reads as any disk, and
// every write is refused as write-protected before it is sent, through the
// SCSI class and the SATA family's type 1 alike. The host then finds the
// medium's sectors as they were.
void RunReadOnly(const std::string& node) {
    plat::Drives().SetPhysical(5, node);
    auto io = OpenU20(5);
    Check("ro open", io->IsOpen());
    Bytes in(8 * 512, 0);
    Bytes rd = Record(1, {0x28, 0, 0, 0, 0x01, 0x00, 0, 0, 8});
    bool r = io->SendRaw(rd.data(), 20, in.data(), static_cast<DWORD>(in.size())) == 1;
    Check("ro READ(10) reads the medium", r && in == Bytes(in.size(), 0xA5),
          "first error " + Hex(io->GetFirstError()));
    Bytes out(8 * 512, 0x3C);
    Bytes wr = Record(0, {0x2A, 0, 0, 0, 0x01, 0x00, 0, 0, 8});
    int w = io->SendRaw(wr.data(), 20, out.data(), static_cast<DWORD>(out.size()));
    Check("ro WRITE(10) refused as write-protected", w == 0 && io->GetFirstError() == DEVIO_ERR_WRITE_PROTECT,
          "result " + std::to_string(w) + " first error " + Hex(io->GetFirstError()));

    ZelSATADevIo::CScsiDirectDeviceIo direct;
    direct.SetTimeout(20);
    Check("ro type 1 open", direct.OpenPhysical(5, 1, 0) == 1);
    Bytes back(8 * 512, 0);
    Bytes rrec = Block(1, 0xC8, 0x100);
    r = direct.SendRaw(rrec.data(), 15, back.data(), static_cast<DWORD>(back.size())) == 1;
    Check("ro type 1 read", r && back == Bytes(back.size(), 0xA5), "first error " + Hex(direct.GetFirstError()));
    Bytes wrec = Block(0, 0xCA, 0x100);
    w = direct.SendRaw(wrec.data(), 15, out.data(), static_cast<DWORD>(out.size()));
    Check("ro type 1 write refused as write-protected",
          w == 0 && direct.GetFirstError() == DEVIO_ERR_WRITE_PROTECT,
          "result " + std::to_string(w) + " first error " + Hex(direct.GetFirstError()));
    Expect("ro", 0x100, 8, 0xA5);
}

Bytes NvmeRecord(BYTE queue, BYTE opcode, BYTE dir, BYTE* data, DWORD len, DWORD cdw12 = 0, DWORD cdw10 = 0) {
    ZelNVMEDevIo::_STR_NVME_REQUEST r{};
    r.byQueueId = queue;
    r.byOpcode = opcode;
    r.byDirection = dir;
    r.pData = data;
    r.dwDataLen = len;
    r.dwCdw10 = cdw10;
    r.adwCdw11[1] = cdw12;
    r.dwTimeout = 20;
    Bytes out(sizeof r);
    std::memcpy(out.data(), &r, sizeof r);
    return out;
}

DWORD NvmeStatus(const Bytes& rec) {
    ZelNVMEDevIo::_STR_NVME_REQUEST r;
    std::memcpy(&r, rec.data(), sizeof r);
    return r.adwCompletion[3] >> 17;
}

void RunNvme(const std::string& node) {
    plat::Drives().SetPhysical(2, node);
    ZelNVMEDevIo::NVMeDeviceIo io;
    Check("nvme open", io.OpenPhysical(2, 1, 0) == 1);

    // Identify with CNS 1 in dword 10: the controller's page.
    Bytes id(4096, 0);
    Bytes rec = NvmeRecord(0, 0x06, ZelNVMEDevIo::NVME_DIR_FROM_DEVICE, id.data(), 4096, 0, 1);
    int r = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
    std::string serial(reinterpret_cast<const char*>(id.data() + 4), 20);
    while (!serial.empty() && serial.back() == ' ') serial.pop_back();
    Check("nvme IDENTIFY controller", r == 1 && NvmeStatus(rec) == 0 && serial == "LANENVME",
          "status " + Hex(NvmeStatus(rec)) + " serial '" + serial + "'");

    // Identify with CNS 0: the namespace's page. The station's request names
    // no namespace; the device's own goes with it, on the namespace node
    // (its own ID) and on the controller node (its lowest), since the
    // controller refuses ID 0. The 64 MiB image holds 131072 blocks of 512.
    std::string controller;
    const plat::CSysfs fs;
    for (const std::string& c : fs.List("class/nvme")) {
        std::string its;
        if (fs.ReadAttr("class/nvme/" + c + "/serial", its) && its == "LANENVME") controller = "/dev/" + c;
    }
    plat::Drives().SetPhysical(9, controller);
    ZelNVMEDevIo::NVMeDeviceIo onController;
    Check("nvme controller node open", onController.OpenPhysical(9, 1, 0) == 1);
    struct NsPath {
        const char* what;
        const std::string& path;
        ZelNVMEDevIo::NVMeDeviceIo& dev;
    };
    for (const NsPath& p : {NsPath{"namespace", node, io}, NsPath{"controller", controller, onController}}) {
        std::shared_ptr<plat::IPassThrough> dev;
        const bool opened = plat::DeviceOpener()->Open(p.path, plat::OpenOptions{}, dev) == ERROR_SUCCESS && dev;
        const DWORD nsid = opened ? dev->NamespaceId() : 0;
        Check(std::string("nvme ") + p.what + " node names namespace 1", nsid == 1, p.path + ": " + std::to_string(nsid));
        Bytes ns(4096, 0xEE);
        rec = NvmeRecord(0, 0x06, ZelNVMEDevIo::NVME_DIR_FROM_DEVICE, ns.data(), 4096, 0, 0);
        r = p.dev.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
        const ULONGLONG nsze = LeLoad64(ns.data(), 0), ncap = LeLoad64(ns.data(), 8);
        Check(std::string("nvme IDENTIFY namespace through the ") + p.what + " node",
              r == 1 && NvmeStatus(rec) == 0 && nsze == 131072 && ncap == 131072,
              "result " + std::to_string(r) + " status " + Hex(NvmeStatus(rec)) + " size " + Hex(nsze) +
                  " capacity " + Hex(ncap));
    }
    onController.Close();

    // WRITE and READ at LBA 7 (dword 10); dword 12 holds the block count - 1.
    Bytes out(4096, 0x6B);
    rec = NvmeRecord(1, 0x01, ZelNVMEDevIo::NVME_DIR_TO_DEVICE, out.data(), 4096, 7, 7);
    r = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
    bool wrote = r == 1 && NvmeStatus(rec) == 0;
    Check("nvme WRITE", wrote, "result " + std::to_string(r) + " status " + Hex(NvmeStatus(rec)));
    if (wrote) Expect("nvme", 7, 8, 0x6B);
    Bytes in(4096, 0);
    rec = NvmeRecord(1, 0x02, ZelNVMEDevIo::NVME_DIR_FROM_DEVICE, in.data(), 4096, 7, 7);
    r = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
    Check("nvme READ", r == 1 && NvmeStatus(rec) == 0 && in == out, "status " + Hex(NvmeStatus(rec)));

    // A vendor admin opcode the controller does not know: the completion
    // carries the refusal.
    rec = NvmeRecord(0, 0xC5, ZelNVMEDevIo::NVME_DIR_NONE, nullptr, 0);
    r = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
    Check("nvme vendor admin opcode refused in the completion", r == 1 && NvmeStatus(rec) != 0,
          "result " + std::to_string(r) + " status " + Hex(NvmeStatus(rec)));
    // A vendor I/O opcode names no namespace: the kernel refuses it.
    rec = NvmeRecord(1, 0x81, ZelNVMEDevIo::NVME_DIR_NONE, nullptr, 0);
    r = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
    Check("nvme vendor I/O opcode without namespace refused", r == 0 || NvmeStatus(rec) != 0,
          "result " + std::to_string(r));
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The 48-bit commands the station may pass through, side by side with the
// same command built by hand as an ATA PASS-THROUGH(16) CDB and sent by
// sg_raw: each pair must end alike, a write land at its own LBA above 2^24
// (and nowhere at the LBA's low 24 bits), and each side read back what the
// other wrote. The disk's aborts (commands it does not implement) must be
// aborts on both sides, with nothing written.
struct ExtRow {
    const char* name;
    BYTE op;       // the command sent
    BYTE readOp;   // its read-back partner (0: none)
    BYTE proto;    // the pass-through protocol: 3 non-data, 4 PIO in, 5 PIO out, 6 DMA
    bool multiple; // READ/WRITE MULTIPLE: the CDB names 16 sectors a block
    DWORD sectors; // data sectors (0 for non-data)
    bool done;     // the lane's disk implements it (the others it aborts)
};

constexpr ExtRow kExtRows[] = {
    {"WRITE MULTIPLE FUA EXT", 0xCE, 0x29, 5, true, 8, false},
    {"WRITE MULTIPLE EXT", 0x39, 0x29, 5, true, 8, true},
    {"WRITE SECTOR(S) EXT", 0x34, 0x24, 5, false, 8, true},
    {"WRITE DMA EXT", 0x35, 0x25, 6, false, 8, true},
    {"WRITE DMA FUA EXT", 0x3D, 0x25, 6, false, 8, false},
    {"READ LOG EXT", 0x2F, 0, 4, false, 1, false},
    {"READ VERIFY SECTOR(S) EXT", 0x42, 0, 3, false, 0, true},
    {"FLUSH CACHE EXT", 0xEA, 0, 3, false, 0, true},
};

// The 16-byte CDB of a 48-bit command, as the SCSI/ATA translation layer
// defines it, in sg_raw's hex words.
std::string Sat16Words(BYTE op, BYTE proto, bool multiple, ULONGLONG lba, DWORD count) {
    const bool in = proto == 4;
    BYTE cdb[16] = {};
    cdb[0] = 0x85;
    cdb[1] = static_cast<BYTE>((multiple ? 4 << 5 : 0) | proto << 1 | 1);
    // Data phases counted in sectors from the count field, in their direction.
    cdb[2] = proto == 3 ? 0x00 : static_cast<BYTE>((in ? 0x08 : 0) | 0x04 | 0x02);
    cdb[5] = BYTE(count >> 8);
    cdb[6] = BYTE(count);
    cdb[7] = BYTE(lba >> 24);
    cdb[8] = BYTE(lba);
    cdb[9] = BYTE(lba >> 32);
    cdb[10] = BYTE(lba >> 8);
    cdb[11] = BYTE(lba >> 40);
    cdb[12] = BYTE(lba >> 16);
    cdb[13] = 0x40;
    cdb[14] = op;
    std::string words;
    for (BYTE b : cdb) {
        char w[4];
        std::snprintf(w, sizeof w, "%02X ", b);
        words += w;
    }
    return words;
}

// Runs sg_raw on node with the CDB; data goes out of / comes into data.
bool SgRaw(const std::string& node, const std::string& words, int dir, Bytes& data) {
    const char* file = "/tmp/sg_raw.bin";
    std::string cmd = "/usr/bin/sg_raw -t 20 ";
    if (dir == 0 && !data.empty()) {
        std::FILE* f = std::fopen(file, "wb");
        if (!f) return false;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        cmd += "-s " + std::to_string(data.size()) + " -i " + file + " ";
    } else if (dir == 1) {
        std::remove(file);
        cmd += "-r " + std::to_string(data.size()) + " -o " + file + " ";
    }
    cmd += node + " " + words + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    if (dir == 1) {
        std::FILE* f = std::fopen(file, "rb");
        size_t got = f ? std::fread(data.data(), 1, data.size(), f) : 0;
        if (f) std::fclose(f);
        if (got != data.size()) return false;
    }
    return status == 0;
}

void RunExtTable(const std::string& node) {
    plat::Drives().SetPhysical(6, node);
    if (!Exists("/usr/bin/sg_raw")) {
        Check("ext sg_raw present", false);
        return;
    }
    int slot = 0;
    for (int type : {2, 3}) {
        for (const ExtRow& row : kExtRows) {
            const ULONGLONG lba = 0x1234567 + static_cast<ULONGLONG>(slot++) * 0x20;  // the station's
            const ULONGLONG ref = lba + 0x10;                                         // sg_raw's
            const std::string name = "ext/type" + std::to_string(type) + " " + row.name;
            CDevIoHolder holder;
            CreateDeviceIo(static_cast<DWORD>(type), holder, 0, 1, 20);
            auto dev = holder.Get();
            if (!dev || dev->OpenPhysical(6, 1, 0) != 1) {
                Check(name + " open", false);
                continue;
            }
            const int dir = row.proto == 4 ? 1 : 0;
            const BYTE fill = static_cast<BYTE>(0x30 + slot), refFill = static_cast<BYTE>(0xB0 + slot);
            Bytes mine(row.sectors * 512, dir == 0 ? fill : 0), theirs(row.sectors * 512, dir == 0 ? refFill : 0);
            Bytes rec = Block(static_cast<DWORD>(dir), row.op, lba);
            const bool stationOk = dev->SendRaw(rec.data(), 15, mine.empty() ? nullptr : mine.data(),
                                                static_cast<DWORD>(mine.size())) == 1;
            const bool refOk = SgRaw(node, Sat16Words(row.op, row.proto, row.multiple, ref, row.sectors), dir, theirs);
            // A refusal is the disk's abort, not the station's own.
            const bool asDisk = row.done ? stationOk : dev->GetFirstError() == DEVIO_ERR_ATA_BIT2;
            Check(name + (row.done ? " done" : " aborted by the disk") + " as by sg_raw", asDisk && stationOk == refOk,
                  "station " + std::to_string(stationOk) + " (first error " + Hex(dev->GetFirstError()) + "), sg_raw " +
                      std::to_string(refOk));
            if (dir == 1 && stationOk && refOk) Check(name + " reads what sg_raw reads", mine == theirs);
            if (dir != 0 || row.sectors == 0) continue;
            if (stationOk) Expect("ahci", lba, row.sectors, fill);
            else Empty("ahci", lba, row.sectors);
            if (refOk) Expect("ahci", ref, row.sectors, refFill);
            else Empty("ahci", ref, row.sectors);
            Empty("ahci", lba & 0xFFFFFF, row.sectors);
            Empty("ahci", ref & 0xFFFFFF, row.sectors);
            if (!stationOk || !refOk) continue;
            // Each side reads the other's sectors back with the partner command.
            Bytes back(theirs.size(), 0);
            Bytes rrec = Block(1, row.readOp, ref);
            const bool r = dev->SendRaw(rrec.data(), 15, back.data(), static_cast<DWORD>(back.size())) == 1;
            Check(name + " station reads sg_raw's sectors", r && back == theirs, "first error " + Hex(dev->GetFirstError()));
            Bytes refBack(mine.size(), 0);
            const BYTE readProto = row.proto == 5 ? 4 : row.proto;
            const bool rr = SgRaw(node, Sat16Words(row.readOp, readProto, row.multiple, lba, row.sectors), 1, refBack);
            Check(name + " sg_raw reads the station's sectors", rr && refBack == mine);
        }
    }
}

// A second NVMe drive whose image the host throttles to 32 KiB/s: a 256 KiB
// write goes through at once and fills the budget, and the next command waits
// about 8 s behind it, long past its 2 s. Its caller hears the time-out at
// 2 s (within 10 %), the object refuses what follows at once, and takes
// requests again once the late command is back.
void RunNvmeThrottled(const std::string& node) {
    using Ms = std::chrono::milliseconds;
    plat::Drives().SetPhysical(8, node);
    ZelNVMEDevIo::NVMeDeviceIo io;
    Check("nvme-throttled open", io.OpenPhysical(8, 1, 0) == 1);
    Bytes big(256 * 1024, 0x7C);
    Bytes rec = NvmeRecord(1, 0x01, ZelNVMEDevIo::NVME_DIR_TO_DEVICE, big.data(), static_cast<DWORD>(big.size()),
                           static_cast<DWORD>(big.size() / 512 - 1), 0x1000);
    const bool wrote = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0) == 1 && NvmeStatus(rec) == 0;
    Check("nvme-throttled 256 KiB WRITE", wrote, "status " + Hex(NvmeStatus(rec)));
    if (wrote) Expect("nvmethrottled", 0x1000, 512, 0x7C);

    Bytes in(4096, 0);
    rec = NvmeRecord(1, 0x02, ZelNVMEDevIo::NVME_DIR_FROM_DEVICE, in.data(), 4096, 7, 0x2000);
    ZelNVMEDevIo::_STR_NVME_REQUEST r;
    std::memcpy(&r, rec.data(), sizeof r);
    r.dwTimeout = 2;
    std::memcpy(rec.data(), &r, sizeof r);
    const auto start = std::chrono::steady_clock::now();
    const int got = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
    const auto held = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
    Check("nvme-throttled READ behind it times out at its deadline",
          got == 0 && io.GetFirstError() == DEVIO_ERR_TIMEOUT && held >= 2000 && held <= 2200,
          "result " + std::to_string(got) + " after " + std::to_string(held) + " ms, first error " +
              Hex(io.GetFirstError()));

    // Refused at once while the late READ is still in the kernel.
    const auto again = std::chrono::steady_clock::now();
    const int refused = io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0);
    const auto quick = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - again).count();
    Check("nvme-throttled next request refused at once", refused == 0 && quick < 200,
          "result " + std::to_string(refused) + " after " + std::to_string(quick) + " ms");

    // The late READ comes back (after the kernel's abort, or the throttle's
    // wait); the drive then takes requests again. That it came back well
    // after the deadline shows it was held.
    long long back = -1;
    for (int i = 0; i < 100 && back < 0; ++i) {
        ::usleep(200 * 1000);
        rec = NvmeRecord(1, 0x02, ZelNVMEDevIo::NVME_DIR_FROM_DEVICE, in.data(), 4096, 7, 0x2000);
        if (io.SendRaw(rec.data(), static_cast<DWORD>(rec.size()), nullptr, 0) == 1)
            back = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
    }
    Check("nvme-throttled drive answers again once the late command is back", back > 2500,
          "again after " + std::to_string(back) + " ms");
    std::printf("lane nvme-throttled: caller answered after %lld ms, next refused in %lld ms, drive answering again after %lld ms\n",
                static_cast<long long>(held), static_cast<long long>(quick), back);
}

// The text a drive's USB version gives when the device is not SuperSpeedPlus
// capable, read straight off the USB device above the disk.
std::string VersionText(const plat::CSysfs& fs, const std::string& node) {
    std::string entry, version;
    if (!plat::ResolveBlockNode(fs, node, entry)) return "no block entry";
    for (std::string dir = entry; !dir.empty(); dir = plat::SysfsParent(dir)) {
        if (!fs.ReadAttr(dir + "/idVendor", version)) continue;
        if (!fs.ReadAttr(dir + "/version", version) || version.size() != 4) return "version '" + version + "'";
        return "USB" + version.substr(0, 1) + "." + version.substr(2);
    }
    return "no USB device";
}

// The walk and location on the guest's /sys: disk 10 on port 3 of the hub,
// disk 11 on a root-hub port, disk 12 on SATA.
void RunUsbTopology(const std::string& hubDisk, const std::string& rootDisk, const std::string& sata) {
    using namespace drivewatch;
    plat::Drives().SetPhysical(10, hubDisk);
    plat::Drives().SetPhysical(11, rootDisk);
    plat::Drives().SetPhysical(12, sata);
    plat::CSysfs fs;
    std::string usbId, hubId;
    GetUsbParentIds(fs, 10, usbId, hubId);
    Check("usb-hub disk chain", !usbId.empty() && hubId.compare(0, 8, "USB\\VID_") == 0, usbId + " on " + hubId);
    std::vector<std::string> hubs;
    CUsbTree tree(fs);
    tree.EnumerateLeafHubs(hubs);
    std::string listed;
    for (const auto& h : hubs) listed += h + " ";
    const std::string suffix = hubId.substr(hubId.find_last_of('\\') + 1);
    Check("usb-hub listed as a leaf 4-port hub", !hubs.empty() && hubs.front() == suffix, listed);
    UsbLocation loc;
    bool found = GetUsbLocation(fs, 10, 0, loc);
    Check("usb-hub location text ends in port 3",
          found && loc.port == 3 && loc.hubPorts == 4 && loc.text.size() > 2 && loc.text.substr(loc.text.size() - 2) == "\\3",
          loc.text + " of " + std::to_string(loc.hubPorts) + " ports");
    for (int ascending : {1, 0}) {
        CLocate locate;
        locate.SetOrderFlags(1, ascending);
        locate.SetLocateMode(8, 3, 0);
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, 10);
        locate.LocateDisk(rec);
        int want = ascending ? 2 : 1;
        Check("usb-hub mode 3 " + std::string(ascending ? "ascending" : "descending"), rec.diskPortNo == want,
              "port " + std::to_string(rec.diskPortNo));
    }
    for (int number : {10, 11, 12}) {
        const std::string name = "usb-hub disk " + std::to_string(number);
        CTarqCMD cmd;
        _STR_TARQ_INIT_BLOCK block = MakeTarqInitBlock(1, "", 0);
        if (!cmd.Init(&block) || !cmd.OpenDevice(number, "", 1)) {
            Check(name + " open", false);
            continue;
        }
        BYTE bus = 0;
        bool known = QueryBusType(fs, cmd.GetHandle(), bus);
        Check(name + (number == 12 ? " not on USB" : " on USB"), known && (bus == kBusTypeUsb) == (number != 12),
              "bus " + std::to_string(bus));
        _STR_DISK_INFO rec;
        InitDiskInfo(rec, static_cast<BYTE>(number));
        rec.pCmd = &cmd;
        FillUsbSpeedText(rec, number);
        std::string want = number == 12 ? std::string("USB0.00") : VersionText(fs, number == 10 ? hubDisk : rootDisk);
        Check(name + " speed text", want == rec.usbSpeedText, std::string(rec.usbSpeedText) + " against " + want);
        cmd.CloseDevice();
    }
}

bool WaitFor(const std::string& path, bool present) {
    for (int i = 0; i < 50; ++i) {
        if (Exists(path) == present) return true;
        ::usleep(100 * 1000);
    }
    return false;
}

// The disk "fmt" (serial LANEFMT), registered as disk 7: identified on each
// path, checked, formatted, mounted, refused while mounted, taken offline.
void RunDestructive(const std::string& node) {
    constexpr int kDisk = 7;
    const std::string serial = "LANEFMT";
    plat::Drives().SetPhysical(kDisk, node);
    plat::Drives().SetPhysicalBlock(kDisk, node);

    std::shared_ptr<plat::IPassThrough> dev;
    plat::OpenOptions opt;
    opt.share = true;
    Check("fmt open", plat::DeviceOpener()->Open(node, opt, dev) == ERROR_SUCCESS && dev != nullptr);
    if (!dev) return;
    struct Path {
        const char* name;
        bool (*fn)(plat::IPassThrough*, BYTE*);
    };
    for (const Path& p : {Path{"ata ioctl", IdentifyViaAta}, Path{"sg_io", IdentifyViaScsi},
                          Path{"sg_io direct", IdentifyViaScsiDirect}}) {
        BYTE page[IDENTIFY_PAGE_LEN] = {};
        const bool ok = p.fn(dev.get(), page);
        const std::string got = ok ? plat::IdentifySerial(page) : std::string();
        Check(std::string("fmt identify via ") + p.name, ok && got == serial, "serial '" + got + "'");
    }
    dev.reset();
    BYTE page[IDENTIFY_PAGE_LEN] = {};
    int kind = -1;
    Check("fmt identify probe takes the ata ioctl", ProbeIdentify(kDisk, page, kind) && kind == IDENTIFY_KIND_ATA,
          "kind " + std::to_string(kind));

    Check("fmt guard allows the drive's own serial",
          plat::GuardDestructive(kDisk, serial, "lane") == plat::GuardVerdict::Allowed);
    Check("fmt guard refuses another serial",
          plat::GuardDestructive(kDisk, "NOTTHEDISK", "lane") == plat::GuardVerdict::ForeignSerial);

    FORMAT_FILE_SYS::CFatOperateInter fmt;
    FORMAT_FILE_SYS::_FAT_PARAM param;
    param.SetU32(FORMAT_FILE_SYS::_FAT_PARAM::kOffVersion, FORMAT_FILE_SYS::_FAT_PARAM::kVersion);
    param.SetU32(FORMAT_FILE_SYS::_FAT_PARAM::kOffLayout, FORMAT_FILE_SYS::_FAT_PARAM::kLayoutMbrFat32);
    unsigned first = 0, count = 0;
    const bool formatted = fmt.Init(param) != 0 && fmt.FormatDisk(kDisk, first, "", "", count) != 0;
    char text[2000] = {};
    const int exitCode = fmt.GetSysFmtExitCode(text);
    Check("fmt format", formatted && first == FORMAT_FILE_SYS::kPartitionStart && count > 0,
          "error " + std::to_string(fmt.GetLastError()) + ", mkfs.fat exit " + std::to_string(exitCode) + ": " + text);
    const std::string part = node + "1";
    Check("fmt partition node appears after the format", WaitFor(part, true));
    ::mkdir("/mnt", 0755);
    const bool mounted = ::mount(part.c_str(), "/mnt", "vfat", 0, nullptr) == 0;
    Check("fmt the kernel mounts the new FAT32", mounted, std::strerror(errno));
    if (mounted) {
        Check("fmt guard refuses a mounted disk",
              plat::GuardDestructive(kDisk, serial, "lane") == plat::GuardVerdict::InUse);
        Check("fmt offline", plat::OfflineDisk(kDisk, serial, 10000) == plat::OfflineResult::Done);
        std::FILE* f = std::fopen("/proc/self/mountinfo", "r");
        std::string mounts;
        for (int c; f && (c = std::fgetc(f)) != EOF;) mounts += static_cast<char>(c);
        if (f) std::fclose(f);
        Check("fmt offline unmounted the partition", mounts.find(" /mnt ") == std::string::npos);
        Check("fmt offline dropped the partition node", WaitFor(part, false));
    }
    std::printf("FAT32 fmt %u %u\n", first, count);
}

}  // namespace

int main(int argc, char** argv) {
    plat::SetLogSink([](std::string_view line) { std::printf("LOG %.*s\n", int(line.size()), line.data()); });
    int index = 0;
    std::string usbNode, ahciNode, hubDisk;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string what = argv[i], node = argv[i + 1];
        if (what == "--ide") {
            RunSata("ide", node, "LANEIDE", index);
        } else if (what == "--ahci") {
            RunSata("ahci", node, "LANEAHCI", index);
            ahciNode = node;
        } else if (what == "--usb") {
            RunUsb(node);
            usbNode = node;
        } else if (what == "--usb4k") {
            RunUsb4k(node);
        } else if (what == "--short") {
            RunShort(node);
        } else if (what == "--nvme") {
            RunNvme(node);
        } else if (what == "--ro") {
            RunReadOnly(node);
        } else if (what == "--fmt") {
            RunDestructive(node);
        } else if (what == "--ext") {
            RunExtTable(node);
        } else if (what == "--nvme-throttled") {
            RunNvmeThrottled(node);
        } else if (what == "--usb-hub") {
            hubDisk = node;
        }
    }
    if (!hubDisk.empty()) RunUsbTopology(hubDisk, usbNode, ahciNode);
    std::printf("kernel-lane: %d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 && g_passed > 0 ? 0 : 1;
}
