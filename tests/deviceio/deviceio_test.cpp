#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "deviceio/DeviceIo.h"
#include "deviceio/SATADeviceIo.h"
#include "deviceio/TarqProtocol.h"
#include "platform/logsink.h"
#include "platform/sat.h"
#include "tests/deviceio/DevIoTestSupport.h"

using namespace ZelDeviceIo;
using namespace ZelSATADevIo;
using namespace devio_test;
using plat::DataDir;
using plat::FakePassThrough;
using plat::PtStatus;

namespace {

// The ATA PASS-THROUGH(12) that SendRaw sends for a one-sector read at lba.
Bytes ReadCdb12(ULONGLONG lba) {
    return {0xA1, 0x14, 0x0E, 0x00, 0x01, BYTE(lba), BYTE(lba >> 8), BYTE(lba >> 16), BYTE(0x40 | ((lba >> 24) & 0xF)),
            0xC8, 0x00, 0x00};
}

std::string Show(const std::vector<std::string>& v) { return ::testing::PrintToString(v); }

class DeviceIoTest : public DevIoFixture {
  protected:
    template <class T>
    std::shared_ptr<T> Make(DWORD timeout = 20) {
        auto d = std::make_shared<T>();
        d->SetTimeout(timeout);
        return d;
    }
};

}  // namespace

// ---- factory ----------------------------------------------------------------

TEST_F(DeviceIoTest, FactoryBuildsTheSataFamilyAndRefusesUnknownTypes) {
    CDevIoHolder holder;
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_SCSI, holder, 0, 0, 20), 1);
    EXPECT_NE(dynamic_cast<CScsiDeviceIo*>(holder.Get().get()), nullptr);
    EXPECT_EQ(dynamic_cast<CScsiDirectDeviceIo*>(holder.Get().get()), nullptr);
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_SCSI_DIRECT, holder, 1, 0, 20), 1);
    EXPECT_NE(dynamic_cast<CScsiDirectDeviceIo*>(holder.Get().get()), nullptr);
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_ATA_DIRECT, holder, 1, 0, 20), 1);
    EXPECT_NE(dynamic_cast<CAtaDirectDeviceIo*>(holder.Get().get()), nullptr);
    ASSERT_EQ(CreateDeviceIo(DEVIO_TYPE_ATA, holder, 0, 1, 33), 1);
    auto dev = holder.Get();
    ASSERT_NE(dynamic_cast<CAtaDeviceIo*>(dev.get()), nullptr);
    EXPECT_EQ(dev->GetTimeout(), 33u);
    EXPECT_EQ(dev->Get48BitFlag(), 1u);
    EXPECT_EQ(dev->GetLockFlag(), 0u);
    EXPECT_EQ(dev->GetFirstError(), 0u);
    EXPECT_FALSE(dev->IsOpen());

    // Type 8 and unknown types: 0 and an empty
    // holder, and the object that was in it has been closed.
    auto disk = AddDisk(1, "sg1");
    std::weak_ptr<FakePassThrough> weak = disk;
    ASSERT_EQ(dev->OpenPhysical(1, 1, 0), 1);
    opener->Remove("sg1");
    disk.reset();
    dev.reset();
    for (DWORD type : {8u, 10u}) {
        EXPECT_EQ(CreateDeviceIo(type, holder, 1, 0, 20), 0) << type;
        EXPECT_TRUE(holder.Empty()) << type;
    }
    EXPECT_TRUE(weak.expired());
}

TEST(DeviceIoDefaults, ConstructorState) {
    CScsiDeviceIo d;
    EXPECT_EQ(d.GetTimeout(), 60u);
    EXPECT_EQ(d.Get48BitFlag(), 0u);
    EXPECT_EQ(d.GetLockFlag(), 1u);
    EXPECT_EQ(d.GetReopenFlags(), 0u);
    EXPECT_EQ(d.GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.DetachHandle(), 0);
}

// ---- opening, closing, locking --------------------------------------------

TEST_F(DeviceIoTest, OpensByNumberWithCdromFallback) {
    auto disk = AddDisk(3, "sg3");
    auto d = Make<CScsiDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0x103, 0, 1), 1);  // the low 8 bits count
    EXPECT_EQ(d->GetHandle(), static_cast<HANDLE>(disk.get()));
    EXPECT_FALSE(opener->LastOptions("sg3").share);

    // Disk 4 is known but will not open; its CD-ROM device does.
    plat::Drives().SetPhysical(4, "sd4");
    opener->FailOpen("sd4", ERROR_ACCESS_DENIED);
    auto cd = std::make_shared<FakePassThrough>("sr4");
    opener->Add("sr4", cd);
    plat::Drives().SetCdrom(4, "sr4");
    ASSERT_EQ(d->OpenPhysical(4, 0, 0), 1);
    EXPECT_EQ(d->GetHandle(), static_cast<HANDLE>(cd.get()));
    EXPECT_TRUE(opener->LastOptions("sr4").share);

    EXPECT_EQ(d->OpenPhysical(9, 1, 0), 0);
    EXPECT_EQ(plat::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(d->IsOpen());  // opening closes what was open first
    EXPECT_EQ(d->GetFirstError(), 0u);
}

TEST_F(DeviceIoTest, OpenByLetterLocksInTries) {
    auto vol = AddVolume('e', "sdc1", "sgE");
    vol->Expect(FakePassThrough::Kind::Lock).lockOk = false;
    vol->Expect(FakePassThrough::Kind::Lock).lockOk = false;
    vol->Expect(FakePassThrough::Kind::Lock);
    auto d = Make<CScsiDeviceIo>();
    std::uint64_t start = clock.NowMs();
    ASSERT_EQ(d->OpenLogical('E', 3, 1), 1);
    EXPECT_EQ(opener->LastOptions("sgE").volumeNode, "sdc1");
    EXPECT_EQ(clock.SleepCount(), 3u);
    EXPECT_EQ(clock.NowMs() - start, 300u);  // 100 ms before each try
    // Closing unlocks.
    vol->Expect(FakePassThrough::Kind::Lock).lock = false;
    d->Close();
    EXPECT_TRUE(vol->AllDone()) << Show(vol->Mismatches());

    // Every try refused: first error 0x10002, the volume stays open.
    for (int i = 0; i < 2; ++i) vol->Expect(FakePassThrough::Kind::Lock).lockOk = false;
    EXPECT_EQ(d->OpenLogical('e', 2, 1), 0);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_LOCK_VOLUME);
    EXPECT_TRUE(d->IsOpen());

    // Without the lock flag nothing is locked, and closing unlocks nothing.
    auto plain = Make<CScsiDeviceIo>();
    plain->SetLockFlag(0);
    size_t before = vol->RequestCount();
    ASSERT_EQ(plain->OpenLogical('e', 3, 1), 1);
    plain->Close();
    EXPECT_EQ(vol->RequestCount(), before);
    EXPECT_EQ(plain->OpenLogical('q', 3, 1), 0);  // unknown letter
}

TEST_F(DeviceIoTest, LockTriesAreExactlyAsManyAsAsked) {
    auto vol = AddVolume('h', "sdh1", "sgH");
    auto lockRequests = [&] {
        std::size_t n = 0;
        for (const auto& r : vol->Log()) n += r.kind == FakePassThrough::Kind::Lock && r.lock;
        return n;
    };
    // Opening by letter, and reopening by letter with new flags.
    const std::function<int(CDeviceIo&, BYTE)> opens[] = {
        [](CDeviceIo& d, BYTE tries) { return d.OpenLogical('H', tries, 1); },
        [](CDeviceIo& d, BYTE tries) { return d.Reopen('H', 0x100u + tries, 1, tries); },
    };
    for (const auto& open : opens) {
        for (BYTE tries : {1, 2, 3, 5}) {
            for (bool lastTryLocks : {false, true}) {
                SCOPED_TRACE(::testing::Message() << int(tries) << " tries, last one locks: " << lastTryLocks);
                auto d = Make<CScsiDeviceIo>();
                const std::size_t before = lockRequests();
                for (BYTE i = 1; i < tries; ++i) vol->Expect(FakePassThrough::Kind::Lock).lockOk = false;
                vol->Expect(FakePassThrough::Kind::Lock).lockOk = lastTryLocks;
                const std::uint64_t sleeps = clock.SleepCount();
                const std::uint64_t start = clock.NowMs();

                EXPECT_EQ(open(*d, tries), lastTryLocks ? 1 : 0);
                EXPECT_EQ(lockRequests() - before, tries);
                EXPECT_EQ(clock.SleepCount() - sleeps, tries);
                EXPECT_EQ(clock.NowMs() - start, 100u * tries);
                EXPECT_EQ(d->GetFirstError(), lastTryLocks ? 0u : DEVIO_ERR_LOCK_VOLUME);
                EXPECT_TRUE(vol->AllDone()) << Show(vol->Mismatches());
                vol->Expect(FakePassThrough::Kind::Lock).lock = false;  // closing unlocks
                d->Close();
                EXPECT_TRUE(vol->AllDone()) << Show(vol->Mismatches());
            }
        }
    }
}

TEST_F(DeviceIoTest, LockVolumeRecordsTheState) {
    auto vol = AddVolume('F', "sdd1", "sgF");
    auto d = Make<CAtaDeviceIo>();
    d->SetLockFlag(0);
    ASSERT_EQ(d->OpenLogical('F', 1, 1), 1);
    EXPECT_EQ(d->LockVolume(0), 1);  // already so: no call
    EXPECT_EQ(vol->RequestCount(), 0u);
    vol->Expect(FakePassThrough::Kind::Lock).lock = true;
    EXPECT_EQ(d->LockVolume(1), 1);
    EXPECT_EQ(d->GetLockFlag(), 1u);
    auto& refuse = vol->Expect(FakePassThrough::Kind::Lock);
    refuse.lock = false;
    refuse.lockOk = false;
    EXPECT_EQ(d->LockVolume(0), 0);
    EXPECT_EQ(d->GetLockFlag(), 1u);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_LOCK_VOLUME);
    EXPECT_TRUE(vol->AllDone()) << Show(vol->Mismatches());
}

TEST_F(DeviceIoTest, ReopenSameFlagsDoesNothing) {
    auto disk = AddDisk(2, "sg2");
    auto d = Make<CScsiDeviceIo>();
    ASSERT_EQ(d->Reopen(2, 0x20000001, 0, 1), 1);
    EXPECT_TRUE(d->IsOpen());
    EXPECT_EQ(d->GetReopenFlags(), 0x20000001u);
    EXPECT_TRUE(opener->LastOptions("sg2").share);
    d->Close();
    EXPECT_EQ(d->Reopen(2, 0x20000001, 0, 1), 1);
    EXPECT_FALSE(d->IsOpen());  // same flags as last time: nothing at all
    EXPECT_EQ(d->Reopen(7, 1, 0, 1), 0);  // no such disk
    EXPECT_EQ(d->GetReopenFlags(), 0x20000001u);

    auto vol = AddVolume('G', "sde1", "sgG");
    vol->Expect(FakePassThrough::Kind::Lock).lock = true;
    ASSERT_EQ(d->Reopen('G', 1, 1, 1), 1);
    EXPECT_EQ(d->GetHandle(), static_cast<HANDLE>(vol.get()));
    EXPECT_TRUE(vol->AllDone()) << Show(vol->Mismatches());
}

TEST_F(DeviceIoTest, AttachAndDetach) {
    auto a = std::make_shared<FakePassThrough>("a");
    auto d = Make<CScsiDeviceIo>();
    EXPECT_EQ(d->AttachHandle(a), 1);
    EXPECT_EQ(d->AttachHandle(std::make_shared<FakePassThrough>("b")), 0);  // refused while open
    EXPECT_EQ(d->GetHandle(), static_cast<HANDLE>(a.get()));
    EXPECT_EQ(d->DetachHandle(), 1);
    EXPECT_EQ(a->RequestCount(), 0u);  // no unlock on the way out
    EXPECT_EQ(d->DetachHandle(), 0);
}

// ---- type 0: ATA PASS-THROUGH(12) -----------------------------------------

TEST_F(DeviceIoTest, ScsiSendRawRequestBytes) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CScsiDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);

    // A one-sector vendor read: UDMA data-in, LBA 0x55AA.
    disk->ExpectCdb(ReadCdb12(0x55AA)).Dir(DataDir::FromDevice).Length(512).Data(Bytes(512, 0x42));
    // A 527-byte record with 4096 bytes of data: 4608 bytes, 9 sectors, the
    // record's tail ahead of the data.
    disk->ExpectCdb({0xA1, 0x16, 0x06, 0x00, 0x09, 0xAA, 0x55, 0x00, 0x40, 0xCA, 0x00, 0x00})
        .Dir(DataDir::ToDevice)
        .Length(4608);
    // A command outside the map, and 256 sectors (count byte 0), LBA bits 24-27.
    disk->ExpectCdb({0xA1, 0xFE, 0x0E, 0x00, 0x00, 0x44, 0x33, 0x22, 0x4B, 0xFA, 0x00, 0x00}).Length(0x20000);

    Bytes in(512);
    Bytes rd = Block(1, 0xC8, 0x55AA);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, in.data(), 512), 1);
    EXPECT_EQ(in[511], 0x42);

    Bytes rec = Block(0, 0xCA, 0x55AA, 0x11, 0);
    Bytes header(512, 0xA5);
    rec.insert(rec.end(), header.begin(), header.end());
    Bytes data(4096, 0x3C);
    EXPECT_EQ(d->SendRaw(rec.data(), 527, data.data(), 4096), 1);

    Bytes big(0x20000);
    Bytes odd = Block(1, 0xFA, 0x0B223344);
    EXPECT_EQ(d->SendRaw(odd.data(), 15, big.data(), 0x20000), 1);

    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
    auto log = disk->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].timeoutMs, 20000u);
    ASSERT_EQ(log[1].dataOut.size(), 4608u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), log[1].dataOut.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), log[1].dataOut.begin() + 512));
    EXPECT_EQ(d->GetFirstError(), 0u);
}

TEST_F(DeviceIoTest, ScsiFixedCommands) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CScsiDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    disk->ExpectCdb({0xA1, 0x08, 0x0E, 0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0x00, 0x00}).Length(1024);
    disk->ExpectCdb({0xA1, 0x08, 0x0E, 0xD0, 0x01, 0xAA, 0x55, 0x00, 0x40, 0xEC, 0x00, 0x00}).Length(512);
    disk->ExpectCdb({0xA1, 0x16, 0x06, 0x01, 0x08, 0x00, 0x00, 0x00, 0x40, 0x06, 0x00, 0x00})
        .Dir(DataDir::ToDevice)
        .Length(4096);
    Bytes buf(1024);
    Bytes smart = Block(1, 0xC8, 0x55AA, 0x10, 0xFE);
    EXPECT_EQ(d->SmartReadCmd(smart.data(), 15, buf.data(), 1024), 1);
    Bytes ident = Block(1, 0xC8, 0x55AA);
    EXPECT_EQ(d->IdentifyCmd(ident.data(), 15, buf.data(), 512), 1);
    Bytes list(4096, 0);
    Bytes trim = Block(0, 0xCA, 0x55AA);
    EXPECT_EQ(d->TrimCmd(trim.data(), 15, list.data(), 4096), 1);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

TEST_F(DeviceIoTest, RecordChecksAndStickyFirstError) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CScsiDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    Bytes rd = Block(1, 0xC8, 0x55AA);
    Bytes buf(512);

    // Bad records fail at once and send nothing.
    EXPECT_EQ(d->SendRaw(rd.data(), 15, nullptr, 512), 0);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_BAD_ARGS);
    EXPECT_EQ(d->SendRaw(rd.data(), 14, buf.data(), 512), 0);
    EXPECT_EQ(d->SendRaw(nullptr, 15, buf.data(), 512), 0);
    Bytes dir2 = Block(2, 0xC8, 0x55AA);
    EXPECT_EQ(d->SendRaw(dir2.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(disk->RequestCount(), 0u);

    // Each code on a fresh object; later failures leave the first one.
    auto fresh = [&] {
        auto o = Make<CScsiDeviceIo>();
        EXPECT_EQ(o->OpenPhysical(0, 1, 1), 1);
        return o;
    };
    {
        auto o = fresh();
        Bytes huge(DEVIO_BUFFER_SIZE);
        Bytes rec = Block(0, 0xCA, 0x55AA);
        rec.resize(16);  // one byte of tail makes it one sector too many
        EXPECT_EQ(o->SendRaw(rec.data(), 16, huge.data(), DEVIO_BUFFER_SIZE), 0);
        EXPECT_EQ(o->GetFirstError(), DEVIO_ERR_DATA_TOO_LONG);
        Bytes bigIn(DEVIO_BUFFER_SIZE + 1);  // data from the drive may not overrun either
        EXPECT_EQ(o->SendRaw(rd.data(), 15, bigIn.data(), DEVIO_BUFFER_SIZE + 1), 0);
    }
    {
        auto o = fresh();
        disk->Expect().Fail(PtStatus::IoError, 5);
        disk->Expect().Fail(PtStatus::Timeout);
        EXPECT_EQ(o->SendRaw(rd.data(), 15, buf.data(), 512), 0);
        EXPECT_EQ(o->GetFirstError(), DEVIO_ERR_IO_CONTROL);
        EXPECT_EQ(o->SendRaw(rd.data(), 15, buf.data(), 512), 0);
        EXPECT_EQ(o->GetFirstError(), DEVIO_ERR_IO_CONTROL);
    }
    {
        auto o = fresh();
        disk->Expect().Fail(PtStatus::Timeout);  // the kernel gave up on it
        EXPECT_EQ(o->SendRaw(rd.data(), 15, buf.data(), 512), 0);
        EXPECT_EQ(o->GetFirstError(), DEVIO_ERR_TIMEOUT);
    }
    {
        // The call came back, but after more whole seconds than the time-out.
        auto o = fresh();
        disk->Expect().During([&] { clock.Advance(20999); });
        EXPECT_EQ(o->SendRaw(rd.data(), 15, buf.data(), 512), 1);
        disk->Expect().During([&] { clock.Advance(21000); });
        EXPECT_EQ(o->SendRaw(rd.data(), 15, buf.data(), 512), 0);
        EXPECT_EQ(o->GetFirstError(), DEVIO_ERR_TIMEOUT);
    }
    {
        auto o = Make<CScsiDeviceIo>();  // never opened
        EXPECT_EQ(o->SendRaw(rd.data(), 15, buf.data(), 512), 0);
        EXPECT_EQ(o->GetFirstError(), DEVIO_ERR_IO_CONTROL);
    }
    {
        // The SCSI transports have no 48-bit CDB.
        auto o = fresh();
        o->Set48BitFlag(1);
        size_t before = disk->RequestCount();
        EXPECT_EQ(o->SendRaw(rd.data(), 15, buf.data(), 512), 0);
        EXPECT_EQ(disk->RequestCount(), before);
        EXPECT_EQ(o->GetFirstError(), DEVIO_ERR_BAD_ARGS);
    }
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

TEST_F(DeviceIoTest, ShortTransferIsAFailure) {
    // The kernel answers GOOD with a residual: the bytes that did not come
    // are no data. A vendor exchange fails at once; a plain read or write is
    // tried once more and fails when it comes back short again.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<CSATADeviceIo>()> make;
        DWORD code;
    };
    const Case cases[] = {
        {"type 0", [] { return std::make_shared<CScsiDeviceIo>(); }, DEVIO_ERR_IO_CONTROL},
        {"type 1", [] { return std::make_shared<CScsiDirectDeviceIo>(); }, DEVIO_ERR_IO_CONTROL},
        {"type 2", [] { return std::make_shared<CAtaDeviceIo>(); }, DEVIO_ERR_ATA_REQUEST},
        {"type 3", [] { return std::make_shared<CAtaDirectDeviceIo>(); }, DEVIO_ERR_ATA_REQUEST},
    };
    std::vector<std::string> log;
    plat::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto disk = std::make_shared<FakePassThrough>("sg0");
        opener->Add("sg0", disk);
        plat::Drives().SetPhysical(0, "sg0");
        auto d = c.make();
        d->SetTimeout(20);
        ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
        log.clear();

        // Vendor read at the vendor LBA: no second try.
        disk->Expect().Data(Bytes(1024, 0x11)).Short(512);
        Bytes vendor = Block(1, 0xC8, 0x55AA);
        Bytes buf(1024, 0xEE);
        EXPECT_EQ(d->SendRaw(vendor.data(), 15, buf.data(), 1024), 0);
        EXPECT_EQ(d->GetFirstError(), c.code);
        EXPECT_EQ(buf[0], 0xEE);  // nothing handed back
        ASSERT_EQ(log.size(), 1u);
        EXPECT_THAT(log[0], ::testing::HasSubstr("moved 512 of 1024 bytes"));

        // A plain read short twice, a plain write short twice: both fail.
        disk->Expect().Data(Bytes(1024, 0x11)).Short(512);
        disk->Expect().Data(Bytes(1024, 0x11)).Short(0);
        Bytes plain = Block(1, 0xC8, 0x100);
        auto fresh = c.make();
        fresh->SetTimeout(20);
        ASSERT_EQ(fresh->AttachHandle(disk), 1);
        EXPECT_EQ(fresh->SendRaw(plain.data(), 15, buf.data(), 1024), 0);
        EXPECT_EQ(fresh->GetFirstError(), c.code);
        disk->Expect().Short(1000);
        disk->Expect().Short(1000);
        Bytes wr = Block(0, 0xCA, 0x100);
        auto writer = c.make();
        writer->SetTimeout(20);
        ASSERT_EQ(writer->AttachHandle(disk), 1);
        EXPECT_EQ(writer->SendRaw(wr.data(), 15, buf.data(), 1024), 0);
        EXPECT_EQ(writer->GetFirstError(), c.code);

        // Short once, whole the second time: a success with no error left behind.
        disk->Expect().Data(Bytes(1024, 0x11)).Short(512);
        disk->Expect().Data(Bytes(1024, 0x22));
        auto retried = c.make();
        retried->SetTimeout(20);
        ASSERT_EQ(retried->AttachHandle(disk), 1);
        EXPECT_EQ(retried->SendRaw(plain.data(), 15, buf.data(), 1024), 1);
        EXPECT_EQ(retried->GetFirstError(), 0u);
        EXPECT_EQ(buf[1023], 0x22);
        EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
        fresh->DetachHandle();
        writer->DetachHandle();
        retried->DetachHandle();
    }
    plat::SetLogSink(nullptr);
}

// ---- type 1: READ(10)/WRITE(10) -------------------------------------------

TEST_F(DeviceIoTest, ScsiDirectSendsRead10AndWrite10) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CScsiDirectDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    disk->ExpectCdb({0x28, 0, 0, 0, 0x23, 0x45, 0, 0x00, 0x02, 0}).Dir(DataDir::FromDevice).Length(1024);
    disk->ExpectCdb({0x2A, 0, 0, 0, 0x55, 0xAA, 0, 0x01, 0x01, 0}).Dir(DataDir::ToDevice).Length(0x20200);
    Bytes rd = Block(1, 0xC8, 0x2345);
    Bytes buf(1024);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 1024), 1);
    Bytes rec = Block(0, 0xCA, 0x55AA);
    rec.resize(527);
    Bytes data(0x20000);
    EXPECT_EQ(d->SendRaw(rec.data(), 527, data.data(), 0x20000), 1);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());

    // Address bits 16 and up are not sent: such a sector would be read or
    // written at another place, so it is refused before anything goes out.
    size_t before = disk->RequestCount();
    Bytes high = Block(0, 0xCA, 0x12345);
    EXPECT_EQ(d->SendRaw(high.data(), 15, buf.data(), 512), 0);
    Bytes across = Block(0, 0xCA, 0xFFFF);
    EXPECT_EQ(d->SendRaw(across.data(), 15, buf.data(), 1024), 0);  // its second sector is 0x10000
    EXPECT_EQ(disk->RequestCount(), before);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_BAD_ARGS);
}

TEST_F(DeviceIoTest, ScsiDirectCountsTheDisksLogicalBlocks) {
    // On a disk of 4 KiB logical blocks the record's 512-byte sectors become
    // blocks exactly: 16 sectors at sector 0x100 are 2 blocks at block 0x20.
    // Pieces of a split transfer are whole blocks.
    auto disk = AddDisk(0, "sg0");
    disk->SetLogicalBlockSize(4096);
    disk->SetMaxTransfer(12 * 1024);  // three blocks a request
    auto d = Make<CScsiDirectDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    disk->ExpectCdb({0x28, 0, 0, 0, 0x00, 0x20, 0, 0x00, 0x02, 0}).Length(8192).Data(Bytes(8192, 0x5A));
    disk->ExpectCdb({0x2A, 0, 0, 0, 0x00, 0x40, 0, 0x00, 0x03, 0}).Length(12288);
    disk->ExpectCdb({0x2A, 0, 0, 0, 0x00, 0x43, 0, 0x00, 0x01, 0}).Length(4096);
    Bytes rd = Block(1, 0xC8, 0x100);
    Bytes buf(16384);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 8192), 1);
    EXPECT_EQ(buf[8191], 0x5A);
    Bytes wr = Block(0, 0xCA, 0x200);
    EXPECT_EQ(d->SendRaw(wr.data(), 15, buf.data(), 16384), 1);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());

    // Not whole blocks: refused with a line, nothing sent.
    std::vector<std::string> log;
    plat::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
    size_t before = disk->RequestCount();
    Bytes odd = Block(1, 0xC8, 0x101);
    EXPECT_EQ(d->SendRaw(odd.data(), 15, buf.data(), 4096), 0);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 1024), 0);
    plat::SetLogSink(nullptr);
    EXPECT_EQ(disk->RequestCount(), before);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_BAD_ARGS);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_THAT(log[0], ::testing::HasSubstr("not whole logical blocks of 4096 bytes"));
}

TEST_F(DeviceIoTest, WriteProtectedDiskReadsAndRefusesWrites) {
    auto disk = AddDisk(0, "sg0");
    disk->SetReadOnly(true);
    auto d = Make<CAtaDirectDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    disk->Expect().Data(Bytes(512, 0x42)).AtaRegisters(0x50);
    Bytes rd = Block(1, 0x25, 0x100);
    Bytes buf(512);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 512), 1);
    EXPECT_EQ(buf[0], 0x42);
    Bytes wr = Block(0, 0x35, 0x100);
    EXPECT_EQ(d->SendRaw(wr.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_WRITE_PROTECT);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());

    // A disk that says so itself (DATA PROTECT) gets the same code.
    disk->SetReadOnly(false);
    BYTE s[18];
    plat::sat::EncodeFixedSense(plat::sat::kSenseDataProtect, 0x27, 0x00, s, sizeof s);
    disk->Expect().Check(Bytes(s, s + 18));
    auto t0 = Make<CScsiDeviceIo>();
    ASSERT_EQ(t0->OpenPhysical(0, 1, 1), 1);
    Bytes wr28 = Block(0, 0xCA, 0x100);
    EXPECT_EQ(t0->SendRaw(wr28.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(t0->GetFirstError(), DEVIO_ERR_WRITE_PROTECT);
}

// ---- types 2 and 3: ATA task files ----------------------------------------

TEST_F(DeviceIoTest, AtaTaskFileGoesAsPassThrough16) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CAtaDirectDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    disk->ExpectCdb({0x85, 0x0C, 0x0E, 0, 0, 0, 0x01, 0, 0xAA, 0, 0x55, 0, 0x00, 0x40, 0xC8, 0})
        .Data(Bytes(512, 0x61))
        .AtaRegisters(0x50);
    Bytes rd = Block(1, 0xC8, 0x55AA);
    Bytes buf(1024);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 512), 1);
    EXPECT_EQ(buf[0], 0x61);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

TEST_F(DeviceIoTest, AtaProtocolComesFromTheCommand) {
    // The kernel's SATA layer acts on the protocol field: a DMA protocol on a
    // PIO command hangs the legacy IDE bus, a DMA command without data is
    // refused. SMART READ DATA and IDENTIFY move their data by PIO, a command
    // without data is non-data, in either mode of the object.
    auto disk = AddDisk(0, "sg0");
    Bytes smart = Block(1, 0, 0xC24F00);  // SMART's signature in LBA mid and high
    Bytes ident = Block(1, 0, 0);
    Bytes flush = Block(0, 0xE7, 0);
    Bytes buf(1024);
    for (DWORD ext48 : {0u, 1u}) {
        disk->ExpectCdb({0x85, 0x08, 0x0E, 0, 0xD0, 0, 0x02, 0, 0x00, 0, 0x4F, 0, 0xC2, 0x40, 0xB0, 0})
            .Dir(DataDir::FromDevice)
            .AtaRegisters(0x50);
        disk->ExpectCdb({0x85, 0x08, 0x0E, 0, 0xD0, 0, 0x01, 0, 0x00, 0, 0x00, 0, 0x00, 0x40, 0xEC, 0})
            .Dir(DataDir::FromDevice)
            .AtaRegisters(0x50);
        disk->ExpectCdb({0x85, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xE7, 0})
            .Dir(DataDir::None)
            .AtaRegisters(0x50);
        auto d = Make<CAtaDeviceIo>();
        d->Set48BitFlag(ext48);
        ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
        EXPECT_EQ(d->SmartReadCmd(smart.data(), 15, buf.data(), 1024), 1);
        EXPECT_EQ(d->IdentifyCmd(ident.data(), 15, buf.data(), 512), 1);
        EXPECT_EQ(d->SendRaw(flush.data(), 15, nullptr, 0), 1);
        EXPECT_TRUE(disk->AllDone()) << ext48 << Show(disk->Mismatches());
    }
}

TEST(AtaTaskFile, ProtocolTable) {
    struct Case {
        BYTE cmd;
        DataDir dir;
        BYTE protocol;
    } cases[] = {
        {0xEC, DataDir::FromDevice, plat::sat::kPioIn},   // IDENTIFY
        {0xB0, DataDir::FromDevice, plat::sat::kPioIn},   // SMART READ DATA
        {0xB0, DataDir::None, plat::sat::kNonData},       // SMART ENABLE and the like
        {0xE7, DataDir::None, plat::sat::kNonData},       // FLUSH CACHE
        {0xFA, DataDir::None, plat::sat::kNonData},       // unknown, no data
        {0xFA, DataDir::ToDevice, plat::sat::kPioOut},    // unknown with data
        {0xC8, DataDir::FromDevice, plat::sat::kDma},     // UDMA in the map
        {0xCA, DataDir::ToDevice, plat::sat::kDma},
        {0x25, DataDir::FromDevice, plat::sat::kDma},
        {0x61, DataDir::ToDevice, plat::sat::kFpdma},
        {0x25, DataDir::None, 0xFF},                       // a DMA command without data
        {0x60, DataDir::None, 0xFF},
        {0x90, DataDir::None, plat::sat::kDiagnostic},
    };
    for (const Case& c : cases) EXPECT_EQ(AtaProtocolFor(c.cmd, c.dir), c.protocol) << int(c.cmd);
}

TEST_F(DeviceIoTest, AtaTrimSizingDiffersBetweenBufferedAndDirect) {
    auto disk = AddDisk(0, "sg0");
    Bytes trim = Block(0, 0xCA, 0x55AA);
    Bytes list(4096, 0x01);
    // Buffered: eight times the list, 64 sectors, the list followed by zeros.
    // DATA SET MANAGEMENT is a 48-bit command: EXTEND set.
    disk->ExpectCdb({0x85, 0x0D, 0x06, 0, 0x01, 0, 0x40, 0, 0xAA, 0, 0x55, 0, 0x00, 0x40, 0x06, 0}).Length(32768);
    // Direct: the list as it is, 8 sectors.
    disk->ExpectCdb({0x85, 0x0D, 0x06, 0, 0x01, 0, 0x08, 0, 0xAA, 0, 0x55, 0, 0x00, 0x40, 0x06, 0}).Length(4096);
    auto buffered = Make<CAtaDeviceIo>();
    ASSERT_EQ(buffered->OpenPhysical(0, 1, 1), 1);
    EXPECT_EQ(buffered->TrimCmd(trim.data(), 15, list.data(), 4096), 1);
    auto direct = Make<CAtaDirectDeviceIo>();
    ASSERT_EQ(direct->OpenPhysical(0, 1, 1), 1);
    EXPECT_EQ(direct->TrimCmd(trim.data(), 15, list.data(), 4096), 1);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
    auto log = disk->Log();
    EXPECT_EQ(log[0].dataOut[4095], 0x01);
    EXPECT_EQ(log[0].dataOut[4096], 0x00);
}

TEST_F(DeviceIoTest, AtaStatusErrorsAndTheirCodes) {
    struct Case {
        BYTE status, error;
        DWORD code;  // 0: success
    } cases[] = {
        {0x51, 0x01, DEVIO_ERR_ATA_BIT0}, {0x51, 0x03, DEVIO_ERR_ATA_BIT0}, {0x51, 0x02, DEVIO_ERR_ATA_BIT1},
        {0x51, 0x04, DEVIO_ERR_ATA_BIT2}, {0x51, 0x14, DEVIO_ERR_ATA_BIT2}, {0x51, 0x10, DEVIO_ERR_ATA_BIT4},
        {0x51, 0x40, DEVIO_ERR_ATA_BIT6}, {0x51, 0xC0, DEVIO_ERR_ATA_BIT6}, {0x51, 0x80, DEVIO_ERR_ATA_BIT7},
        {0x41, 0x04, DEVIO_ERR_ATA_BIT2},     // ERR without DSC: an error all the same
        {0x01, 0x10, DEVIO_ERR_ATA_BIT4},
        {0x51, 0x08, DEVIO_ERR_ATA_REQUEST},  // ERR with no bit of the table
        {0x61, 0x00, DEVIO_ERR_ATA_REQUEST},  // device fault
        {0x70, 0x04, DEVIO_ERR_ATA_REQUEST},  // DF alone: the error register says nothing
        {0x50, 0x04, 0},                      // no ERR, no DF: done
        {0x58, 0x00, 0},
    };
    auto disk = AddDisk(0, "sg0");
    Bytes rd = Block(1, 0xC8, 0x55AA);
    Bytes buf(512);
    for (const Case& c : cases) {
        EXPECT_EQ(CAtaTaskFileIo::StatusError(c.status, c.error), c.code);
        auto d = Make<CAtaDeviceIo>();
        ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
        disk->Expect().AtaRegisters(c.status, c.error);
        EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 512), c.code == 0 ? 1 : 0);
        EXPECT_EQ(d->GetFirstError(), c.code);
    }
    // The first error stays through later failures of another kind.
    auto d = Make<CAtaDirectDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    disk->Expect().AtaRegisters(0x51, 0x04);
    disk->Expect().Fail(PtStatus::IoError);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_ATA_BIT2);
    // A failed call alone gives 0x20001.
    auto e = Make<CAtaDirectDeviceIo>();
    ASSERT_EQ(e->OpenPhysical(0, 1, 1), 1);
    disk->Expect().Fail(PtStatus::NoDevice);
    EXPECT_EQ(e->SendRaw(rd.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(e->GetFirstError(), DEVIO_ERR_ATA_REQUEST);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

TEST(AtaTaskFile, FortyEightBitRequests) {
    SataTransfer t;
    t.direction = 0;
    t.ataCmd = 0x61;  // WRITE FPDMA QUEUED
    t.subCode = 5;    // NCQ tag
    t.lba = 0x0000123456789AULL;
    t.length = 0x102 * 512;
    t.sectors = 0x102;
    plat::AtaRequest r;
    ASSERT_TRUE(CAtaTaskFileIo::BuildRequest(t, true, false, 0, 0, r));
    EXPECT_TRUE(r.ext48);
    EXPECT_EQ(r.protocol, plat::sat::kFpdma);
    EXPECT_EQ(r.previous.features, 0x01);
    EXPECT_EQ(r.previous.count, 0x00);
    EXPECT_EQ(r.current.features, 0x02);
    EXPECT_EQ(r.current.count, 5 * 8);
    EXPECT_EQ(r.current.lbaLow, 0x9A);
    EXPECT_EQ(r.current.lbaMid, 0x78);
    EXPECT_EQ(r.current.lbaHigh, 0x56);
    EXPECT_EQ(r.previous.lbaLow, 0x34);
    EXPECT_EQ(r.previous.lbaMid, 0x12);
    EXPECT_EQ(r.previous.lbaHigh, 0x00);
    EXPECT_EQ(r.current.device, 0x40);

    // A command the map does not know follows the 48-bit flag.
    t.ataCmd = 0xFA;
    t.direction = 1;
    t.subCode = 40;
    ASSERT_TRUE(CAtaTaskFileIo::BuildRequest(t, true, false, 0, 0, r));
    EXPECT_TRUE(r.ext48);
    EXPECT_EQ(r.protocol, plat::sat::kPioIn);
    EXPECT_EQ(r.previous.count, 0x01);
    EXPECT_EQ(r.current.count, 0x02);
    EXPECT_EQ(r.current.features, 0x00);

    // Fixed commands: IDENTIFY stays 28-bit even in 48-bit mode, by PIO.
    t.lba = 0x4ABCDEF;
    t.sectors = 1;
    t.length = 512;
    ASSERT_TRUE(CAtaTaskFileIo::BuildRequest(t, true, true, 0xEC, 0xD0, r));
    EXPECT_FALSE(r.ext48);
    EXPECT_EQ(r.protocol, plat::sat::kPioIn);
    EXPECT_EQ(r.current.command, 0xEC);
    EXPECT_EQ(r.current.features, 0xD0);
    EXPECT_EQ(r.current.device, 0x40 | 0x04);  // LBA bits 24-27
    // DATA SET MANAGEMENT is a 48-bit command, by DMA.
    t.direction = 0;
    t.lba = 0;
    t.sectors = 0x140;
    t.length = 0x140 * 512;
    ASSERT_TRUE(CAtaTaskFileIo::BuildRequest(t, false, true, 0x06, 0x01, r));
    EXPECT_TRUE(r.ext48);
    EXPECT_EQ(r.protocol, plat::sat::kDma);
    EXPECT_EQ(r.current.features, 0x01);
    EXPECT_EQ(r.previous.count, 0x01);
    EXPECT_EQ(r.current.count, 0x40);
}

TEST(AtaTaskFile, EveryExtCommandOfTheCommandSetIsFortyEightBit) {
    // Whatever the object's flag says: the opcode decides for the command
    // set's own commands, met by the station so far or not.
    // Every 48-bit opcode of the command set, one row each.
    const std::set<BYTE> ext = {0x06, 0x07, 0x0B, 0x12, 0x24, 0x25, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x2F, 0x34,
                                0x35, 0x36, 0x37, 0x39, 0x3A, 0x3B, 0x3D, 0x3E, 0x3F, 0x42, 0x44, 0x45, 0x47,
                                0x4A, 0x57, 0x60, 0x61, 0x63, 0x64, 0x65, 0x77, 0x78, 0x7C, 0x7D, 0x9F, 0xB2,
                                0xB4, 0xCE, 0xEA};
    for (BYTE op : ext) {
        EXPECT_TRUE(UsesExt48TaskFile(op, false, false)) << std::hex << int(op);
        EXPECT_TRUE(UsesExt48TaskFile(op, false, true)) << std::hex << int(op);
    }
    // The command set's 28-bit ones keep their form whatever the flag says.
    for (BYTE op : {0x20, 0x30, 0x38, 0x40, 0x5B, 0x5C, 0x5E, 0x92, 0xB0, 0xC4, 0xC5, 0xC8, 0xCA, 0xCD, 0xE7, 0xEC,
                    0xEF, 0xF1})
        EXPECT_FALSE(UsesExt48TaskFile(op, true, false)) << std::hex << int(op);

    // WRITE MULTIPLE FUA EXT above 2^24 goes as a 16-byte pass-through with
    // the extend bit and the LBA's high bytes, not folded into 28 bits.
    {
        SataTransfer w;
        w.direction = 0;
        w.ataCmd = 0xCE;
        w.lba = 0x1234567;
        w.sectors = 1;
        w.length = 512;
        plat::AtaRequest r;
        ASSERT_TRUE(CAtaTaskFileIo::BuildRequest(w, false, false, 0, 0, r));
        BYTE cdb[16];
        plat::sat::EncodeAtaPassThrough16(r, false, cdb);
        EXPECT_EQ(cdb[0], 0x85);
        EXPECT_EQ(cdb[1] & 0x01, 0x01) << "extend bit";
        EXPECT_EQ(cdb[7], 0x01);   // LBA bits 24-31
        EXPECT_EQ(cdb[8], 0x67);   // bits 0-7
        EXPECT_EQ(cdb[10], 0x45);  // bits 8-15
        EXPECT_EQ(cdb[12], 0x23);  // bits 16-23
        EXPECT_EQ(cdb[13], 0x40);  // device: LBA mode, no address bits
        EXPECT_EQ(cdb[14], 0xCE);
    }

    // FLUSH CACHE EXT goes with the extend bit set.
    SataTransfer t;
    t.ataCmd = 0xEA;
    plat::AtaRequest r;
    ASSERT_TRUE(CAtaTaskFileIo::BuildRequest(t, false, false, 0, 0, r));
    EXPECT_TRUE(r.ext48);
    EXPECT_EQ(r.protocol, plat::sat::kNonData);
}

TEST(AtaTaskFile, FormFollowsTheCommandAndTheLbaMustFitIt) {
    // A 48-bit command in a 28-bit task file lands at the LBA with bits 24
    // and up dropped; a 28-bit command in a 48-bit one loses bits 24 to 27.
    struct Case {
        BYTE cmd;
        bool ext48;
        ULONGLONG lba;
        DWORD sectors;
        bool ok;
        bool wide;
    } cases[] = {
        {0x25, false, 0x1234567, 8, true, true},    // READ DMA EXT above 2^24 in 28-bit mode
        {0x35, false, 0x10000000, 8, true, true},   // WRITE DMA EXT at 2^28
        {0x25, true, 0xFFFFFFFFFFFFULL, 1, true, true},
        {0x25, true, 0xFFFFFFFFFFFFULL, 2, false, true},  // past 2^48
        {0xC8, true, 0x1234567, 8, true, false},    // READ DMA in 48-bit mode: 28-bit task file
        {0xCA, false, 0x0FFFFFFF, 1, true, false},
        {0xCA, false, 0x0FFFFFFF, 2, false, false},  // its second sector is 2^28
        {0xCA, false, 0x10000000, 1, false, false},
        {0xC8, false, 0x100, 256, true, false},     // count 0 means 256
        {0xFA, false, 0x0FFFFFFF, 1, true, false},  // unknown: the flag decides
        {0xFA, false, 0x10000000, 1, false, false},
    };
    for (const Case& c : cases) {
        SataTransfer t;
        t.direction = 1;
        t.ataCmd = c.cmd;
        t.lba = c.lba;
        t.sectors = c.sectors;
        t.length = c.sectors * 512;
        plat::AtaRequest r;
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.cmd) << " lba " << c.lba << " x" << c.sectors);
        ASSERT_EQ(CAtaTaskFileIo::BuildRequest(t, c.ext48, false, 0, 0, r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.ext48, c.wide);
        if (c.wide) {
            EXPECT_EQ(r.previous.lbaLow, BYTE(c.lba >> 24));
            EXPECT_EQ(r.previous.lbaMid, BYTE(c.lba >> 32));
            EXPECT_EQ(r.current.device, 0x40);
        } else {
            EXPECT_EQ(r.current.device, BYTE(0x40 | ((c.lba >> 24) & 0x0F)));
        }
        EXPECT_EQ(r.current.lbaLow, BYTE(c.lba));
        EXPECT_EQ(r.current.lbaHigh, BYTE(c.lba >> 16));
    }
}

TEST_F(DeviceIoTest, ScsiTransportRefusesWhatItsCdbCannotCarry) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CScsiDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    Bytes buf(1024);
    Bytes ext = Block(1, 0x25, 0x100);         // a 48-bit command
    Bytes high = Block(1, 0xC8, 0x10000000);  // LBA bit 28
    EXPECT_EQ(d->SendRaw(ext.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(d->SendRaw(high.data(), 15, buf.data(), 512), 0);
    EXPECT_EQ(disk->RequestCount(), 0u);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_BAD_ARGS);
}

TEST_F(DeviceIoTest, ScsiTransportFailsWhatTheKernelRefused) {
    // The SCSI classes leave the data to the command set, but a command the
    // kernel or the device refused brought none.
    auto disk = AddDisk(0, "sg0");
    BYTE s[18];
    auto sense = [&](BYTE key, BYTE asc) {
        plat::sat::EncodeFixedSense(key, asc, 0, s, sizeof s);
        return Bytes(s, s + 18);
    };
    struct Case {
        const char* what;
        std::function<void(FakePassThrough::Step&)> answer;
        int result;
    } cases[] = {
        {"illegal request", [&](auto& st) { st.Check(sense(plat::sat::kSenseIllegalRequest, 0x24)); }, 0},
        {"aborted command", [&](auto& st) { st.Check(sense(plat::sat::kSenseAborted, 0x00)); }, 0},
        {"medium error", [&](auto& st) { st.Check(sense(plat::sat::kSenseMedium, 0x11)); }, 0},
        {"recovered error", [&](auto& st) { st.Check(sense(plat::sat::kSenseRecovered, 0x17)); }, 1},
        {"good", [&](auto&) {}, 1},
    };
    Bytes rd = Block(1, 0xC8, 0x55AA);
    Bytes buf(512);
    for (bool direct : {false, true}) {
        for (const Case& c : cases) {
            std::shared_ptr<CScsiDeviceIo> d;
            if (direct)
                d = Make<CScsiDirectDeviceIo>();
            else
                d = Make<CScsiDeviceIo>();
            ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
            c.answer(disk->Expect());
            EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 512), c.result) << c.what;
            EXPECT_EQ(d->GetFirstError(), c.result ? 0u : DEVIO_ERR_IO_CONTROL) << c.what;
        }
    }
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

TEST_F(DeviceIoTest, AtaTypesFailWhatTheKernelReportedFailed) {
    // A CHECK CONDITION other than "ATA information available" fails the
    // command even when the registers it carries look clean.
    auto disk = AddDisk(0, "sg0");
    BYTE s[18];
    plat::sat::EncodeFixedSense(plat::sat::kSenseIllegalRequest, 0x24, 0x00, s, sizeof s);
    disk->Expect().Check(Bytes(s, s + 18));  // no registers at all
    plat::sat::EncodeFixedSense(plat::sat::kSenseMedium, 0x11, 0x04, s, sizeof s);
    s[4] = 0x50;
    disk->Expect().Check(Bytes(s, s + 18));  // registers say done, the key says not
    Bytes rd = Block(1, 0xC8, 0x55AA);
    Bytes buf(512);
    for (int i = 0; i < 2; ++i) {
        auto d = Make<CAtaDirectDeviceIo>();
        ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
        EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 512), 0) << i;
        EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_ATA_REQUEST) << i;
    }
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

TEST_F(DeviceIoTest, TransfersAboveTheDeviceLimit) {
    // 128 KiB per request, as a SATA disk's queue takes it: a plain sector
    // read goes in pieces that fit, each at its own LBA and into its own part
    // of the buffer; a vendor exchange is one request or none.
    auto disk = AddDisk(0, "sg0");
    disk->SetMaxTransfer(0x20000);
    std::vector<std::string> log;
    plat::SetLogSink([&](std::string_view line) { log.emplace_back(line); });

    auto d = Make<CAtaDirectDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    disk->ExpectCdb({0x85, 0x0D, 0x0E, 0, 0, 0x01, 0x00, 0x00, 0x00, 0, 0x10, 0, 0x00, 0x40, 0x25, 0})
        .Length(0x20000)
        .Data(Bytes(0x20000, 0x11))
        .AtaRegisters(0x50);
    disk->ExpectCdb({0x85, 0x0D, 0x0E, 0, 0, 0x00, 0x80, 0x00, 0x00, 0, 0x11, 0, 0x00, 0x40, 0x25, 0})
        .Length(0x10000)
        .Data(Bytes(0x10000, 0x22))
        .Short(0x8000)
        .AtaRegisters(0x50);
    // The short piece goes once more, on its own.
    disk->ExpectCdb({0x85, 0x0D, 0x0E, 0, 0, 0x00, 0x80, 0x00, 0x00, 0, 0x11, 0, 0x00, 0x40, 0x25, 0})
        .Length(0x10000)
        .Data(Bytes(0x10000, 0x33))
        .AtaRegisters(0x50);
    Bytes rd = Block(1, 0x25, 0x1000);
    Bytes buf(0x30000, 0xEE);
    EXPECT_EQ(d->SendRaw(rd.data(), 15, buf.data(), 0x30000), 1);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[0x1FFFF], 0x11);
    EXPECT_EQ(buf[0x20000], 0x33);
    EXPECT_EQ(buf[0x2FFFF], 0x33);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());

    // The vendor address in the range, a record with a header, a fixed
    // command: refused before anything goes out.
    size_t before = disk->RequestCount();
    Bytes vendor = Block(1, 0xC8, 0x55AA);
    EXPECT_EQ(d->SendRaw(vendor.data(), 15, buf.data(), 0x30000), 0);
    EXPECT_EQ(d->GetFirstError(), DEVIO_ERR_DATA_TOO_LONG);
    Bytes near = Block(1, 0xC8, 0x55AA - 8);
    EXPECT_EQ(d->SendRaw(near.data(), 15, buf.data(), 0x30000), 0);
    Bytes withHeader = Block(0, 0xCA, 0x1000);
    withHeader.resize(527);
    EXPECT_EQ(d->SendRaw(withHeader.data(), 527, buf.data(), 0x20000), 0);
    EXPECT_EQ(d->SmartReadCmd(rd.data(), 15, buf.data(), 0x30000), 0);
    EXPECT_EQ(disk->RequestCount(), before);
    plat::SetLogSink(nullptr);
    ASSERT_GE(log.size(), 2u);
    EXPECT_THAT(log[0], ::testing::HasSubstr("moved 32768 of 65536 bytes"));
    EXPECT_THAT(log[1], ::testing::HasSubstr("131072 bytes"));

    // Type 0 cuts a plain read at 256 sectors, what its count byte carries,
    // even where the device sets no limit.
    disk->SetMaxTransfer(0);
    auto s0 = Make<CScsiDeviceIo>();
    ASSERT_EQ(s0->OpenPhysical(0, 1, 1), 1);
    disk->ExpectCdb({0xA1, 0x14, 0x0E, 0x00, 0x00, 0x00, 0x20, 0x00, 0x40, 0xC8, 0x00, 0x00}).Length(0x20000);
    disk->ExpectCdb({0xA1, 0x14, 0x0E, 0x00, 0x01, 0x00, 0x21, 0x00, 0x40, 0xC8, 0x00, 0x00}).Length(0x200);
    Bytes plain = Block(1, 0xC8, 0x2000);
    EXPECT_EQ(s0->SendRaw(plain.data(), 15, buf.data(), 0x20200), 1);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

// ---- vendor mode ------------------------------------------------------------

TEST_F(DeviceIoTest, EnterVendorModeReadsTheUnlockSequence) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CScsiDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    for (ULONGLONG lba : TarqProtocol::kUnlockLbas) disk->ExpectCdb(ReadCdb12(lba)).Length(512);
    EXPECT_EQ(d->EnterVendorMode(), 1);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());

    // It stops at the first failed read.
    disk->ExpectCdb(ReadCdb12(TarqProtocol::kUnlockLbas[0]));
    disk->ExpectCdb(ReadCdb12(TarqProtocol::kUnlockLbas[1])).Fail(PtStatus::IoError);
    EXPECT_EQ(d->EnterVendorMode(), 0);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());

    disk->ExpectCdb(ReadCdb12(TarqProtocol::kNullCmdLba));
    EXPECT_EQ(d->SendVendorNullCmd(), 1);
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

TEST_F(DeviceIoTest, VendorAndNormalModeQueries) {
    auto disk = AddDisk(0, "sg0");
    auto d = Make<CAtaDeviceIo>();
    ASSERT_EQ(d->OpenPhysical(0, 1, 1), 1);
    Bytes answer(512, 0);
    std::copy(TarqProtocol::kVendorAnswer.begin(), TarqProtocol::kVendorAnswer.end(), answer.begin());
    Bytes marked(512, 0x33);
    std::memcpy(marked.data() + 256, &TarqProtocol::kVendorMarker, 4);
    Bytes other(512, 0x33);

    struct Case {
        const char* what;
        bool fail;
        Bytes reply;
        int vendor, normal;
    } cases[] = {
        {"answer table", false, answer, 1, 0},
        {"marker", false, marked, 0, 0},
        {"other data", false, other, 0, 1},
        {"read fails", true, {}, 0, 1},
    };
    for (const Case& c : cases) {
        for (int q = 0; q < 2; ++q) {
            auto& s = disk->Expect().Data(c.reply);
            if (c.fail)
                s.Fail(PtStatus::IoError);
            else
                s.AtaRegisters(0x50);
        }
        EXPECT_EQ(d->IsVendorMode(), c.vendor) << c.what;
        EXPECT_EQ(d->IsNormalMode(), c.normal) << c.what;
    }
    EXPECT_TRUE(disk->AllDone()) << Show(disk->Mismatches());
}

// The buffer every SATA and USB command object gets: zero, page-aligned, and
// without a page taken from the system until something is written to it (a
// simulated drive's object never does; clearing it up front took all 128).
TEST(TransferBuffer, ReadsZeroIsAlignedAndTakesPagesOnlyWhenTouched) {
    const std::size_t pageSize = 4096;
    BYTE* b = ZelDeviceIo::NewTransferBuffer(DEVIO_BUFFER_SIZE);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % pageSize, 0u);
    std::vector<unsigned char> resident(DEVIO_BUFFER_SIZE / pageSize);
    auto residentPages = [&] {
        EXPECT_EQ(::mincore(b, DEVIO_BUFFER_SIZE, resident.data()), 0);
        int n = 0;
        for (unsigned char r : resident) n += r & 1;
        return n;
    };
    EXPECT_EQ(residentPages(), 0);
    b[5 * pageSize + 7] = 0xA5;  // one transfer's worth of one page
    EXPECT_EQ(residentPages(), 1);
    for (std::size_t i = 0; i < DEVIO_BUFFER_SIZE; i += 1024) {
        if (i != 5 * pageSize) {
            ASSERT_EQ(b[i], 0) << i;
        }
    }
    EXPECT_EQ(b[5 * pageSize + 7], 0xA5);
    ZelDeviceIo::FreeTransferBuffer(b, DEVIO_BUFFER_SIZE);
}
