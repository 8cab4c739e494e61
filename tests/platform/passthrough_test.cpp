#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/driveregistry.h"
#include "platform/passthrough.h"
#include "platform/passthrough_fake.h"
#include "platform/passthrough_linux.h"
#include "platform/sysfs.h"
#include "platform/sat.h"
#include "tests/platform/SysCallSeam.h"
#include "tests/support/TempToolRoot.h"

using namespace plat;
using Bytes = std::vector<BYTE>;

namespace {

AtaTaskFile Tf(BYTE features, BYTE count, BYTE lo, BYTE mid, BYTE hi, BYTE dev, BYTE cmd) {
    AtaTaskFile t;
    t.features = features;
    t.count = count;
    t.lbaLow = lo;
    t.lbaMid = mid;
    t.lbaHigh = hi;
    t.device = dev;
    t.command = cmd;
    return t;
}

Bytes Cdb16(const AtaRequest& r, bool ck = true) {
    BYTE c[16];
    sat::EncodeAtaPassThrough16(r, ck, c);
    return Bytes(c, c + 16);
}

}  // namespace

// ---- SAT CDBs -------------------------------------------------------------

TEST(SatCdb, AtaPassThrough16Layouts) {
    // 28-bit READ DMA of one sector at 0x55AA: DMA protocol, count in the
    // sector-count field, blocks, data in, CK_COND.
    AtaRequest rd;
    rd.protocol = sat::kDma;
    rd.dir = DataDir::FromDevice;
    rd.dataLen = 512;
    rd.current = Tf(0, 1, 0xAA, 0x55, 0x00, 0x40, 0xC8);
    EXPECT_EQ(Cdb16(rd), (Bytes{0x85, 0x0C, 0x2E, 0, 0, 0, 1, 0, 0xAA, 0, 0x55, 0, 0x00, 0x40, 0xC8, 0}));

    // The same command out, without CK_COND.
    AtaRequest wr = rd;
    wr.dir = DataDir::ToDevice;
    wr.current.command = 0xCA;
    EXPECT_EQ(Cdb16(wr, false), (Bytes{0x85, 0x0C, 0x06, 0, 0, 0, 1, 0, 0xAA, 0, 0x55, 0, 0x00, 0x40, 0xCA, 0}));

    // 48-bit FPDMA write: EXTEND, high-order bytes interleaved, count in the
    // features field.
    AtaRequest nq;
    nq.ext48 = true;
    nq.protocol = sat::kFpdma;
    nq.dir = DataDir::ToDevice;
    nq.dataLen = 0x10000;
    nq.previous = Tf(0x00, 0x00, 0x44, 0x55, 0x66, 0x40, 0x61);
    nq.current = Tf(0x80, 0x18, 0x11, 0x22, 0x33, 0x40, 0x61);
    EXPECT_EQ(Cdb16(nq), (Bytes{0x85, 0x19, 0x25, 0x00, 0x80, 0x00, 0x18, 0x44, 0x11, 0x55, 0x22, 0x66, 0x33,
                                0x40, 0x61, 0}));

    // Non-data: no transfer bits, only CK_COND.
    AtaRequest nd;
    nd.protocol = sat::kNonData;
    nd.current = Tf(0xD0, 0, 0, 0x4F, 0xC2, 0xA0, 0xB0);
    EXPECT_EQ(Cdb16(nd), (Bytes{0x85, 0x06, 0x20, 0, 0xD0, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}));
}

TEST(SatCdb, DecodesBothForms) {
    // The SMART READ DATA CDB of the SCSI transport, ATA PASS-THROUGH(12).
    const BYTE c12[12] = {0xA1, 0x08, 0x0E, 0xD0, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0xB0, 0x00, 0x00};
    sat::AtaPassThroughCdb d;
    ASSERT_TRUE(sat::DecodeAtaPassThrough(c12, 12, d));
    EXPECT_EQ(d.protocol, sat::kPioIn);
    EXPECT_TRUE(d.dirIn);
    EXPECT_TRUE(d.blocks);
    EXPECT_EQ(d.tLength, 2);
    EXPECT_FALSE(d.ext48);
    EXPECT_EQ(d.current.features, 0xD0);
    EXPECT_EQ(d.current.lbaMid, 0x4F);
    EXPECT_EQ(d.current.command, 0xB0);

    AtaRequest r;
    r.ext48 = true;
    r.protocol = sat::kDma;
    r.dir = DataDir::FromDevice;
    r.dataLen = 512;
    r.previous = Tf(0, 0x01, 0x04, 0x05, 0x06, 0x40, 0x25);
    r.current = Tf(0, 0x02, 0x01, 0x02, 0x03, 0x40, 0x25);
    Bytes c = Cdb16(r);
    ASSERT_TRUE(sat::DecodeAtaPassThrough(c.data(), c.size(), d));
    EXPECT_TRUE(d.ext48 && d.ckCond && d.dirIn);
    EXPECT_EQ(d.protocol, sat::kDma);
    EXPECT_EQ(d.previous.count, 0x01);
    EXPECT_EQ(d.previous.lbaHigh, 0x06);
    EXPECT_EQ(d.current.lbaLow, 0x01);
    EXPECT_EQ(d.current.command, 0x25);

    const BYTE read10[10] = {0x28};
    EXPECT_FALSE(sat::DecodeAtaPassThrough(read10, 10, d));
    EXPECT_FALSE(sat::DecodeAtaPassThrough(c.data(), 12, d));  // a (16) cut short
}

// ---- sense data -----------------------------------------------------------

TEST(SatSense, AtaStatusReturnDescriptorRoundTrip) {
    AtaTaskFile cur = Tf(0x04, 0x01, 0xAA, 0x55, 0x00, 0x40, 0x51);
    AtaTaskFile prev = Tf(0, 0x02, 0x11, 0x22, 0x33, 0, 0);
    BYTE s[32];
    ASSERT_EQ(sat::EncodeAtaReturnSense(cur, prev, true, sat::kSenseAborted, 0, 0, s, sizeof s), 22u);
    AtaTaskFile c2, p2;
    ASSERT_TRUE(sat::DecodeAtaReturn(s, 22, c2, p2));
    EXPECT_EQ(c2.status(), 0x51);
    EXPECT_EQ(c2.error(), 0x04);
    EXPECT_EQ(c2.lbaLow, 0xAA);
    EXPECT_EQ(c2.device, 0x40);
    EXPECT_EQ(p2.count, 0x02);
    EXPECT_EQ(p2.lbaHigh, 0x33);
    BYTE key, asc, ascq;
    ASSERT_TRUE(sat::SenseCodes(s, 22, key, asc, ascq));
    EXPECT_EQ(key, sat::kSenseAborted);
    // Cut inside the descriptor: nothing decoded.
    EXPECT_FALSE(sat::DecodeAtaReturn(s, 15, c2, p2));
}

TEST(SatSense, FindsTheAtaDescriptorBehindOthers) {
    // Header, an information descriptor (type 0, 12 bytes), then the ATA one.
    BYTE s[34] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 26};
    s[8] = 0x00;
    s[9] = 0x0A;
    BYTE* d = s + 20;
    d[0] = 0x09;
    d[1] = 0x0C;
    d[3] = 0x10;   // error
    d[13] = 0x51;  // status
    AtaTaskFile c, p;
    ASSERT_TRUE(sat::DecodeAtaReturn(s, sizeof s, c, p));
    EXPECT_EQ(c.status(), 0x51);
    EXPECT_EQ(c.error(), 0x10);
    // A header that claims more than is there stops at the buffer's end.
    EXPECT_FALSE(sat::DecodeAtaReturn(s, 30, c, p));
}

TEST(SatSense, FixedFormatRegisters) {
    struct Case {
        BYTE key, asc, ascq;
        bool registers;
    } cases[] = {
        {sat::kSenseRecovered, 0x00, 0x1D, true},  // ATA information available
        {sat::kSenseAborted, 0x00, 0x00, true},    // ABRT from the device
        {sat::kSenseMedium, 0x11, 0x04, true},     // UNC
        {sat::kSenseIllegalRequest, 0x20, 0x00, false},  // the translation layer refused the CDB
        {sat::kSenseUnitAttention, 0x29, 0x00, false},
    };
    for (const Case& k : cases) {
        BYTE s[18];
        ASSERT_EQ(sat::EncodeFixedSense(k.key, k.asc, k.ascq, s, sizeof s), 18u);
        s[3] = 0x04;  // error
        s[4] = 0x51;  // status
        s[5] = 0x40;
        s[6] = 0x01;
        s[9] = 0xAA;
        s[10] = 0x55;
        AtaTaskFile c, p;
        EXPECT_EQ(sat::DecodeAtaReturn(s, 18, c, p), k.registers) << int(k.key);
        if (k.registers) {
            EXPECT_EQ(c.status(), 0x51);
            EXPECT_EQ(c.error(), 0x04);
            EXPECT_EQ(c.lbaMid, 0x55);
        }
    }
}

TEST(SatSense, FixedFormatOfOlderLinuxKernels) {
    // Linux before 6.10 writes the registers 5 bytes past their fields: an
    // empty INFORMATION field, error and status at bytes 8 and 9, the LBA low
    // byte at 17 and the rest cut off by the 18-byte length. Read as the
    // fields say, an aborted command would look like status 0: done.
    BYTE s[18];
    ASSERT_EQ(sat::EncodeFixedSense(sat::kSenseAborted, 0x00, 0x00, s, sizeof s), 18u);
    s[8] = 0x04;   // error: ABRT
    s[9] = 0x51;   // status
    s[10] = 0x40;  // device
    s[11] = 0x01;  // count
    s[17] = 0x9A;  // LBA low
    AtaTaskFile c, p;
    ASSERT_TRUE(sat::DecodeAtaReturn(s, 18, c, p));
    EXPECT_EQ(c.status(), 0x51);
    EXPECT_EQ(c.error(), 0x04);
    EXPECT_EQ(c.device, 0x40);
    EXPECT_EQ(c.count, 0x01);
    EXPECT_EQ(c.lbaLow, 0x9A);
    // Cut to 17 bytes: the registers, without the LBA.
    ASSERT_TRUE(sat::DecodeAtaReturn(s, 17, c, p));
    EXPECT_EQ(c.status(), 0x51);
    EXPECT_EQ(c.lbaLow, 0x00);
}

TEST(SatSense, OnlyAtaInformationAvailableIsNotAFailure) {
    BYTE s[32];
    AtaTaskFile cur;
    cur.command = 0x50;
    ASSERT_NE(sat::EncodeAtaReturnSense(cur, {}, false, sat::kSenseRecovered, 0, 0x1D, s, sizeof s), 0u);
    EXPECT_TRUE(sat::AtaInfoOnly(s, 22));
    ASSERT_NE(sat::EncodeFixedSense(sat::kSenseRecovered, 0, 0x1D, s, sizeof s), 0u);
    EXPECT_TRUE(sat::AtaInfoOnly(s, 18));
    ASSERT_NE(sat::EncodeFixedSense(sat::kSenseRecovered, 0x17, 0x01, s, sizeof s), 0u);  // recovered data
    EXPECT_FALSE(sat::AtaInfoOnly(s, 18));
    ASSERT_NE(sat::EncodeFixedSense(sat::kSenseAborted, 0, 0x1D, s, sizeof s), 0u);
    EXPECT_FALSE(sat::AtaInfoOnly(s, 18));
    EXPECT_FALSE(sat::AtaInfoOnly(s, 0));
}

TEST(ScsiResult, CommandFailedBySenseKeyAndStatus) {
    struct Case {
        BYTE status;
        int key;  // -1: no sense data
        bool failed;
    } cases[] = {
        {kScsiStatusGood, -1, false},
        {kScsiStatusCheckCondition, sat::kSenseNoSense, false},
        {kScsiStatusCheckCondition, sat::kSenseRecovered, false},
        {kScsiStatusCheckCondition, sat::kSenseIllegalRequest, true},
        {kScsiStatusCheckCondition, sat::kSenseAborted, true},
        {kScsiStatusCheckCondition, sat::kSenseMedium, true},
        {kScsiStatusCheckCondition, sat::kSenseUnitAttention, true},
        {kScsiStatusCheckCondition, -1, true},  // no sense to say why
        {0x08, -1, true},                         // BUSY
    };
    for (const Case& k : cases) {
        ScsiResult r;
        r.status = PtStatus::Ok;
        r.scsiStatus = k.status;
        if (k.key >= 0) r.senseLen = static_cast<BYTE>(sat::EncodeFixedSense(BYTE(k.key), 0, 0, r.sense, kSenseMax));
        EXPECT_EQ(ScsiCommandFailed(r), k.failed) << int(k.status) << " " << k.key;
    }
}

// ---- ATA through the SCSI path (the default ExecAta) ------------------------

TEST(AtaOverScsi, SendsWithoutCkCondAndReadsRegistersBack) {
    FakePassThrough dev;
    AtaRequest r;
    r.protocol = sat::kDma;
    r.dir = DataDir::FromDevice;
    r.dataLen = 512;
    r.timeoutMs = 20000;
    r.current = Tf(0, 1, 0xAA, 0x55, 0, 0x40, 0xC8);
    Bytes buf(512);
    r.data = buf.data();
    dev.ExpectCdb(Cdb16(r, false)).Dir(DataDir::FromDevice).Length(512).Data(Bytes(512, 0x5A)).AtaRegisters(0x51, 0x04);

    AtaResult res;
    dev.ExecAta(r, res);
    EXPECT_TRUE(dev.AllDone()) << ::testing::PrintToString(dev.Mismatches());
    EXPECT_EQ(res.scsi.status, PtStatus::Ok);
    ASSERT_TRUE(res.registersValid);
    EXPECT_EQ(res.current.status(), 0x51);
    EXPECT_EQ(res.current.error(), 0x04);
    EXPECT_EQ(buf[511], 0x5A);
    EXPECT_EQ(dev.Log()[0].timeoutMs, 20000u);
}

TEST(AtaOverScsi, CheckConditionWithoutRegistersIsAnError) {
    FakePassThrough dev;
    BYTE s[18];
    sat::EncodeFixedSense(sat::kSenseIllegalRequest, 0x20, 0x00, s, sizeof s);
    dev.Expect().Check(Bytes(s, s + 18));
    dev.Expect();  // GOOD without sense: a layer that ignores CK_COND

    AtaRequest r;
    r.current.command = 0xE7;
    AtaResult res;
    dev.ExecAta(r, res);
    EXPECT_EQ(res.scsi.status, PtStatus::IoError);
    EXPECT_FALSE(res.registersValid);

    dev.ExecAta(r, res);
    EXPECT_EQ(res.scsi.status, PtStatus::Ok);
    EXPECT_FALSE(res.registersValid);
    EXPECT_FALSE(res.commandFailed);
}

TEST(AtaOverScsi, AnyCheckConditionButAtaInformationFailsTheCommand) {
    // The kernel's answer to an aborted command in fixed format, with the
    // registers in the older kernels' place; then a clean completion; then a
    // medium error whose status register the layer left clean.
    FakePassThrough dev;
    BYTE s[18];
    sat::EncodeFixedSense(sat::kSenseAborted, 0x00, 0x00, s, sizeof s);
    s[8] = 0x04;
    s[9] = 0x51;
    dev.Expect().Check(Bytes(s, s + 18));
    dev.Expect().AtaRegisters(0x50);
    sat::EncodeFixedSense(sat::kSenseMedium, 0x11, 0x04, s, sizeof s);
    s[4] = 0x50;
    dev.Expect().Check(Bytes(s, s + 18));

    AtaRequest r;
    r.current.command = 0xB0;
    AtaResult res;
    dev.ExecAta(r, res);
    EXPECT_EQ(res.scsi.status, PtStatus::Ok);
    ASSERT_TRUE(res.registersValid);
    EXPECT_EQ(res.current.status(), 0x51);
    EXPECT_TRUE(res.commandFailed);

    dev.ExecAta(r, res);
    EXPECT_TRUE(res.registersValid);
    EXPECT_FALSE(res.commandFailed);

    dev.ExecAta(r, res);
    EXPECT_TRUE(res.registersValid);
    EXPECT_EQ(res.current.status(), 0x50);
    EXPECT_TRUE(res.commandFailed);
}

// ---- SG_IO and NVMe ioctl records ------------------------------------------

TEST(SgIo, RequestFields) {
    ScsiRequest r;
    r.cdbLen = 12;
    r.cdb[0] = 0xA1;
    r.dir = DataDir::FromDevice;
    BYTE buf[1024];
    r.data = buf;
    r.dataLen = 1024;
    r.timeoutMs = 20000;
    BYTE sense[kSenseMax];
    sg_io_hdr_t h;
    lnx::FillSgIoHdr(r, sense, h);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.cmd_len, 12);
    EXPECT_EQ(h.cmdp[0], 0xA1);
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.dxferp, buf);
    EXPECT_EQ(h.dxfer_len, 1024u);
    EXPECT_EQ(h.timeout, 20000u);
    EXPECT_EQ(h.sbp, sense);
    EXPECT_EQ(h.mx_sb_len, kSenseMax);
    EXPECT_EQ(h.flags & SG_FLAG_DIRECT_IO, 0u);
    r.directIo = true;
    lnx::FillSgIoHdr(r, sense, h);
    EXPECT_EQ(h.flags & SG_FLAG_DIRECT_IO, static_cast<unsigned>(SG_FLAG_DIRECT_IO));

    r.dir = DataDir::ToDevice;
    lnx::FillSgIoHdr(r, sense, h);
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_DEV);
    r.dataLen = 0;
    lnx::FillSgIoHdr(r, sense, h);
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(h.dxfer_len, 0u);
}

// The kernel's ATA command ioctl: registers first, data behind; on EIO the
// registers the drive answered come back where the command went.
TEST(SgIo, DriveCmdArgumentBlock) {
    BYTE page[512];
    std::memset(page, 0xA5, sizeof page);
    DriveCmdRequest req;
    req.command = 0xEC;
    req.sector = 1;
    req.count = 1;
    req.data = page;
    req.dataLen = 512;
    std::vector<BYTE> args;
    ASSERT_TRUE(lnx::FillDriveCmdArgs(req, args));
    ASSERT_EQ(args.size(), 516u);
    EXPECT_EQ(std::vector<BYTE>(args.begin(), args.begin() + 4), (std::vector<BYTE>{0xEC, 1, 0, 1}));

    DriveCmdResult res;
    std::vector<BYTE> refused = args;
    refused[0] = 0x51;
    refused[1] = 0x04;
    lnx::ReadDriveCmdResult(-1, EIO, refused, req, res);
    EXPECT_EQ(res.status, PtStatus::IoError);
    EXPECT_TRUE(res.registersValid);
    EXPECT_EQ(res.ataStatus, 0x51);
    EXPECT_EQ(page[0], 0xA5) << "nothing copied on failure";
    lnx::ReadDriveCmdResult(-1, ENOTTY, args, req, res);  // not a libata disk
    EXPECT_EQ(res.status, PtStatus::IoError);
    EXPECT_FALSE(res.registersValid);

    std::vector<BYTE> answered = args;
    answered[0] = 0x50;
    answered[4] = 0x40;
    answered[515] = 0x77;
    lnx::ReadDriveCmdResult(0, 0, answered, req, res);
    EXPECT_EQ(res.status, PtStatus::Ok);
    EXPECT_TRUE(res.registersValid);
    EXPECT_EQ(page[0], 0x40);
    EXPECT_EQ(page[511], 0x77);
    // A command with data asks for no check condition: libata leaves the
    // argument block's command and sector number as they were, which are no
    // registers (0xEC would read as a device fault).
    std::vector<BYTE> untouched = args;
    untouched[4] = 0x41;
    lnx::ReadDriveCmdResult(0, 0, untouched, req, res);
    EXPECT_EQ(res.status, PtStatus::Ok);
    EXPECT_FALSE(res.registersValid);
    EXPECT_EQ(page[0], 0x41);

    req.count = 2;  // the data does not hold two sectors
    EXPECT_FALSE(lnx::FillDriveCmdArgs(req, args));
}

TEST(SgIo, ResultClassification) {
    BYTE sense[kSenseMax] = {0x72, 0x01, 0x00, 0x1D};
    sg_io_hdr_t h{};
    h.sbp = sense;
    h.dxfer_len = 4096;
    ScsiResult res;

    lnx::ReadSgIoResult(-1, ENODEV, h, res);
    EXPECT_EQ(res.status, PtStatus::NoDevice);
    EXPECT_EQ(res.sysError, ENODEV);
    lnx::ReadSgIoResult(-1, EPERM, h, res);  // no CAP_SYS_RAWIO
    EXPECT_EQ(res.status, PtStatus::IoError);

    h.host_status = 0x03;  // DID_TIME_OUT
    lnx::ReadSgIoResult(0, 0, h, res);
    EXPECT_EQ(res.status, PtStatus::Timeout);
    h.host_status = 0;
    h.driver_status = 0x06;  // DRIVER_TIMEOUT
    lnx::ReadSgIoResult(0, 0, h, res);
    EXPECT_EQ(res.status, PtStatus::Timeout);
    h.host_status = 0x01;  // DID_NO_CONNECT
    h.driver_status = 0;
    lnx::ReadSgIoResult(0, 0, h, res);
    EXPECT_EQ(res.status, PtStatus::NoDevice);
    h.host_status = 0x07;  // DID_ERROR
    lnx::ReadSgIoResult(0, 0, h, res);
    EXPECT_EQ(res.status, PtStatus::IoError);

    // CHECK CONDITION with sense and a short transfer: the transport went fine.
    h.host_status = 0;
    h.driver_status = 0x08;  // DRIVER_SENSE
    h.status = kScsiStatusCheckCondition;
    h.sb_len_wr = 22;
    h.resid = 512;
    lnx::ReadSgIoResult(0, 0, h, res);
    EXPECT_EQ(res.status, PtStatus::Ok);
    EXPECT_EQ(res.scsiStatus, kScsiStatusCheckCondition);
    EXPECT_EQ(res.senseLen, 22);
    EXPECT_EQ(res.sense[3], 0x1D);
    EXPECT_EQ(res.transferred, 3584u);
}

TEST(NvmeIoctl, CommandAndCompletion) {
    NvmeCommand c;
    c.admin = true;
    c.opcode = 0x06;
    c.nsid = 1;
    c.cdw2 = 2;
    c.cdw3 = 3;
    c.cdw10 = 0x10;
    c.cdw15 = 0x15;
    BYTE buf[4096];
    c.data = buf;
    c.dataLen = sizeof buf;
    c.timeoutMs = 5000;
    nvme_passthru_cmd p;
    lnx::FillNvmePassthru(c, 7, p);
    EXPECT_EQ(p.opcode, 0x06);
    EXPECT_EQ(p.nsid, 1u);
    EXPECT_EQ(p.cdw2, 2u);
    EXPECT_EQ(p.cdw3, 3u);
    EXPECT_EQ(p.cdw10, 0x10u);
    EXPECT_EQ(p.cdw15, 0x15u);
    EXPECT_EQ(p.addr, reinterpret_cast<std::uintptr_t>(buf));
    EXPECT_EQ(p.data_len, 4096u);
    EXPECT_EQ(p.timeout_ms, 5000u);

    NvmeResult r;
    p.result = 0xABCD;
    lnx::ReadNvmeResult(0, 0, p, r);
    EXPECT_EQ(r.status, PtStatus::Ok);
    EXPECT_EQ(r.nvmeStatus, 0);
    EXPECT_EQ(r.result, 0xABCDu);
    lnx::ReadNvmeResult(0x4002, 0, p, r);  // DNR, invalid field
    EXPECT_EQ(r.status, PtStatus::Ok);
    EXPECT_EQ(r.nvmeStatus, 0x4002);
    lnx::ReadNvmeResult(-1, ENODEV, p, r);
    EXPECT_EQ(r.status, PtStatus::NoDevice);
}

TEST(NvmeIoctl, AdminAndIoCommandsGoThroughTheirOwnIoctl) {
    seam::Recorder rec;
    struct Seen {
        unsigned long request = 0;
        nvme_passthru_cmd cmd{};
    };
    std::vector<Seen> seen;
    auto open = [&](const std::string& node) {
        int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        rec.AnswerIoctls(fd, [&seen](unsigned long request, void* arg) {
            // A namespace node is asked its own ID when it opens; that call
            // carries no command.
            if (request == static_cast<unsigned long>(NVME_IOCTL_ID)) return 1;
            auto* p = static_cast<nvme_passthru_cmd*>(arg);
            seen.push_back({request, *p});
            p->result = 0x1234;
            return 0;
        });
        return std::make_unique<lnx::NvmePassThrough>(fd, node);
    };
    BYTE page[4096];
    NvmeCommand identify;
    identify.admin = true;
    identify.opcode = 0x06;
    identify.cdw10 = 1;
    identify.data = page;
    identify.dataLen = sizeof page;
    NvmeCommand read;
    read.admin = false;
    read.opcode = 0x02;
    read.nsid = 1;
    read.data = page;
    read.dataLen = 512;

    for (const char* node : {"/dev/nvme0n1", "/dev/nvme0"}) {
        SCOPED_TRACE(node);
        const bool nsNode = std::string(node) == "/dev/nvme0n1";
        auto dev = open(node);
        seen.clear();
        NvmeResult r;
        dev->ExecNvme(identify, r);
        EXPECT_EQ(r.status, PtStatus::Ok);
        EXPECT_EQ(r.result, 0x1234u);
        dev->ExecNvme(read, r);
        // The controller node takes no I/O commands: nothing reaches the kernel.
        EXPECT_EQ(r.status, nsNode ? PtStatus::Ok : PtStatus::BadRequest);
        ASSERT_EQ(seen.size(), nsNode ? 2u : 1u);
        EXPECT_EQ(seen[0].request, static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
        EXPECT_EQ(seen[0].cmd.opcode, 0x06);
        EXPECT_EQ(seen[0].cmd.data_len, 4096u);
        if (nsNode) {
            EXPECT_EQ(seen[1].request, static_cast<unsigned long>(NVME_IOCTL_IO_CMD));
            EXPECT_EQ(seen[1].cmd.opcode, 0x02);
            EXPECT_EQ(seen[1].cmd.nsid, 1u);
        }
    }
}

TEST(NvmeIoctl, IoCommandsGoToTheNodesNamespace) {
    // The kernel refuses namespace 0 on a namespace node; I/O commands that
    // name none take the node's own. Admin and vendor commands, and an I/O
    // command that names its namespace, keep their field.
    struct Case {
        bool admin;
        BYTE opcode;
        DWORD nsid;
        DWORD want;
    } cases[] = {
        {false, 0x02, 0, 3},     // READ
        {false, 0x01, 0, 3},     // WRITE
        {false, 0x00, 0, 3},     // FLUSH
        {false, 0x02, 1, 1},
        {false, 0x81, 0, 0},     // vendor I/O opcode
        {true, 0x06, 0, 0},      // IDENTIFY
        {true, 0xC1, 0, 0},      // vendor admin opcode
    };
    for (const Case& k : cases) {
        NvmeCommand c;
        c.admin = k.admin;
        c.opcode = k.opcode;
        c.nsid = k.nsid;
        nvme_passthru_cmd p;
        lnx::FillNvmePassthru(c, 3, p);
        EXPECT_EQ(p.nsid, k.want) << int(k.opcode);
        lnx::FillNvmePassthru(c, 0, p);  // a controller node has none to give
        EXPECT_EQ(p.nsid, k.nsid) << int(k.opcode);
    }
}

TEST(HostOpener, TransferLimitOnlyFromStorageNodes) {
    // A node that is neither a disk nor sg names no limit: 0, no limit known.
    // (The kernel lane reads a real disk's.)
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lnx::QueryMaxTransfer(fd), 0u);
    ::close(fd);
    EXPECT_EQ(lnx::QueryMaxTransfer(-1), 0u);
}

TEST(HostOpener, LogicalBlockSizeFromSysfsOrReadCapacity) {
    // READ CAPACITY(16): the block length in bytes 8 to 11; sizes that no
    // disk has are no answer.
    struct Case {
        DWORD size;
        std::size_t len;
        DWORD want;
    };
    for (const Case& c : {Case{4096, 32, 4096}, Case{512, 12, 512}, Case{4096, 11, 0}, Case{0, 32, 0},
                          Case{520, 32, 0}, Case{1u << 20, 32, 0}}) {
        BYTE a[32] = {};
        a[8] = BYTE(c.size >> 24);
        a[9] = BYTE(c.size >> 16);
        a[10] = BYTE(c.size >> 8);
        a[11] = BYTE(c.size);
        EXPECT_EQ(lnx::BlockSizeFromReadCapacity16(a, c.len), c.want) << c.size << "/" << c.len;
    }

    // An sg node (a character device) takes the size of the disk behind it
    // from sysfs; /dev/null stands in for it under a recorded sysfs tree.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    testsupport::TempToolRoot root;
    std::string dev = "sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    root.WriteFile(dev + "/device/block/sdq/queue/logical_block_size", "4096\n");
    EXPECT_EQ(lnx::QueryLogicalBlockSize(fd, root.HostPath("sys")), 4096u);
    // No tree: READ CAPACITY(16) is tried, and /dev/null answers no SG_IO.
    EXPECT_EQ(lnx::QueryLogicalBlockSize(fd, root.HostPath("nothing")), 0u);
    ::close(fd);
    EXPECT_EQ(lnx::QueryLogicalBlockSize(-1), 0u);
}

TEST(HostOpener, WriteProtectedNodeOpensForReading) {
    std::vector<int> modes;
    auto erofs = [&](const char*, int flags) -> int {
        modes.push_back(flags & O_ACCMODE);
        if ((flags & O_ACCMODE) == O_RDWR) {
            errno = EROFS;
            return -1;
        }
        return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    };
    bool readOnly = false;
    int fd = lnx::OpenDeviceNode("/dev/sdz", true, readOnly, erofs);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(readOnly);
    EXPECT_THAT(modes, ::testing::ElementsAre(O_RDWR, O_RDONLY));

    // Any other refusal is the answer: no second open.
    modes.clear();
    auto denied = [&](const char*, int flags) -> int {
        modes.push_back(flags & O_ACCMODE);
        errno = EACCES;
        return -1;
    };
    EXPECT_LT(lnx::OpenDeviceNode("/dev/sdz", false, readOnly, denied), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(readOnly);
    EXPECT_THAT(modes, ::testing::ElementsAre(O_RDWR));
}

TEST(HostOpener, AControllerNodeStandsForItsLowestNamespace) {
    testsupport::TempToolRoot root;
    root.WriteFile("sys/class/nvme/nvme3/nvme3n2/nsid", "2\n");
    root.WriteFile("sys/class/nvme/nvme3/nvme3c3n1/nsid", "1\n");  // a shared namespace's path
    root.WriteFile("sys/class/nvme/nvme3/nvme3n4/nsid", "0\n");
    root.WriteFile("sys/class/nvme/nvme3/device/nsid", "7\n");  // not a namespace
    root.WriteFile("sys/class/nvme/nvme31/nvme31n5/nsid", "5\n");
    const CSysfs fs(root.HostPath("sys"));
    EXPECT_EQ(lnx::FirstNamespaceOfController(fs, "/dev/nvme3"), 1u);
    EXPECT_EQ(lnx::FirstNamespaceOfController(fs, "/dev/nvme31"), 5u);
    EXPECT_EQ(lnx::FirstNamespaceOfController(fs, "/dev/nvme9"), 0u);
}

TEST(HostOpener, NodeKindsAndFailures) {
    EXPECT_EQ(lnx::ClassifyNode("/dev/sg2"), lnx::NodeKind::Scsi);
    EXPECT_EQ(lnx::ClassifyNode("/dev/sdb"), lnx::NodeKind::Scsi);
    EXPECT_EQ(lnx::ClassifyNode("/dev/nvme0"), lnx::NodeKind::NvmeController);
    EXPECT_EQ(lnx::ClassifyNode("/dev/nvme12n3"), lnx::NodeKind::NvmeNamespace);
    EXPECT_EQ(lnx::ClassifyNode("/dev/nvme0n1p2"), lnx::NodeKind::Scsi);
    EXPECT_EQ(lnx::ClassifyNode("/dev/nvme-fabrics"), lnx::NodeKind::Scsi);

    testsupport::TempToolRoot root;
    std::shared_ptr<IPassThrough> dev;
    EXPECT_EQ(HostDeviceOpener()->Open(root.HostPath("nothing"), OpenOptions{}, dev), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dev, nullptr);

    // A plain file opens but answers no SG_IO: an I/O error, not a crash.
    root.WriteFile("plain", "x");
    ASSERT_EQ(HostDeviceOpener()->Open(root.HostPath("plain"), OpenOptions{}, dev), ERROR_SUCCESS);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->Node(), root.HostPath("plain"));
    ScsiRequest r;
    r.cdbLen = 6;  // TEST UNIT READY
    ScsiResult res;
    dev->ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::IoError);
    EXPECT_NE(res.sysError, 0);
    r.cdbLen = 17;
    dev->ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::BadRequest);
    // No volume behind it: nothing to lock.
    EXPECT_FALSE(dev->LockVolume(true));
    NvmeResult nr;
    dev->ExecNvme(NvmeCommand{}, nr);
    EXPECT_EQ(nr.status, PtStatus::BadRequest);
}

// ---- the scripted fake ------------------------------------------------------

TEST(FakePassThrough, ScriptedAnswersAndFailures) {
    FakePassThrough dev("sim0");
    dev.ExpectCdb({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}).Dir(DataDir::FromDevice).Data(Bytes(1024, 0x11)).Short(512);
    dev.Expect().Check({0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00});
    dev.Expect().Fail(PtStatus::Timeout);
    dev.Expect().Fail(PtStatus::NoDevice, ENODEV);

    Bytes buf(1024, 0xEE);
    ScsiRequest r;
    r.cdbLen = 10;
    r.cdb[0] = 0x28;
    r.cdb[8] = 2;
    r.dir = DataDir::FromDevice;
    r.data = buf.data();
    r.dataLen = 1024;
    ScsiResult res;

    dev.ExecScsi(r, res);  // short transfer: only 512 bytes arrive
    EXPECT_EQ(res.status, PtStatus::Ok);
    EXPECT_EQ(res.transferred, 512u);
    EXPECT_EQ(buf[511], 0x11);
    EXPECT_EQ(buf[512], 0xEE);

    dev.ExecScsi(r, res);
    EXPECT_EQ(res.scsiStatus, kScsiStatusCheckCondition);
    BYTE key, asc, ascq;
    ASSERT_TRUE(sat::SenseCodes(res.sense, res.senseLen, key, asc, ascq));
    EXPECT_EQ(key, sat::kSenseMedium);
    EXPECT_EQ(asc, 0x11);

    dev.ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::Timeout);
    dev.ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::NoDevice);
    EXPECT_TRUE(dev.AllDone());

    // Unscripted: a mismatch and an I/O error.
    dev.ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::IoError);
    ASSERT_EQ(dev.Mismatches().size(), 1u);
    EXPECT_THAT(dev.Mismatches()[0], ::testing::HasSubstr("unscripted"));

    // A pulled drive fails everything; the fallback answers otherwise.
    FakePassThrough::Step ok;
    dev.SetFallback(ok);
    dev.ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::Ok);
    dev.SetGone(true);
    dev.ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::NoDevice);
    EXPECT_EQ(dev.RequestCount(), 7u);
}

TEST(FakePassThrough, RecordsMismatchesAndWhatWasSent) {
    FakePassThrough dev;
    dev.ExpectCdb({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}).Dir(DataDir::ToDevice).Length(512);
    dev.Expect(FakePassThrough::Kind::Nvme);

    Bytes out(512, 0x3C);
    ScsiRequest r;
    r.cdbLen = 10;
    r.cdb[0] = 0x2A;
    r.cdb[8] = 2;  // not what the script says
    r.dir = DataDir::ToDevice;
    r.data = out.data();
    r.dataLen = 512;
    ScsiResult res;
    dev.ExecScsi(r, res);
    EXPECT_EQ(res.status, PtStatus::IoError);
    dev.ExecScsi(r, res);  // an NVMe command was expected
    auto m = dev.Mismatches();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_THAT(m[0], ::testing::HasSubstr("CDB 2A 00 00 00 00 00 00 00 02 00"));
    EXPECT_THAT(m[1], ::testing::HasSubstr("NVMe"));
    auto log = dev.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].dataOut, out);
}

TEST(FakePassThrough, NvmeAndLock) {
    FakePassThrough dev;
    auto& s = dev.Expect(FakePassThrough::Kind::Nvme);
    s.nvmeOpcode = 0x06;
    s.nvmeResult = 7;
    s.dataIn = Bytes(16, 0x42);
    auto& l = dev.Expect(FakePassThrough::Kind::Lock);
    l.lock = true;
    l.lockOk = false;

    Bytes buf(16);
    NvmeCommand c;
    c.opcode = 0x06;  // IDENTIFY: controller to host
    c.data = buf.data();
    c.dataLen = 16;
    NvmeResult r;
    dev.ExecNvme(c, r);
    EXPECT_EQ(r.status, PtStatus::Ok);
    EXPECT_EQ(r.result, 7u);
    EXPECT_EQ(buf[15], 0x42);
    EXPECT_FALSE(dev.LockVolume(true));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(dev.AllDone());
}

TEST(FakePassThrough, RequestCanBlockUntilReleased) {
    FakePassThrough dev;
    std::atomic<bool> entered{false}, release{false};
    dev.Expect().During([&] {
        entered = true;
        while (!release) std::this_thread::yield();
    });
    ScsiResult res;
    std::thread t([&] {
        ScsiRequest r;
        r.cdbLen = 6;
        dev.ExecScsi(r, res);
    });
    while (!entered) std::this_thread::yield();
    EXPECT_EQ(dev.RequestCount(), 1u);  // the fake stays usable while a request blocks
    release = true;
    t.join();
    EXPECT_EQ(res.status, PtStatus::Ok);
}

TEST(FakeDeviceOpener, OpensRegisteredNodes) {
    auto opener = std::make_shared<FakeDeviceOpener>();
    auto dev = std::make_shared<FakePassThrough>("sim:1");
    opener->Add("sim:1", dev);
    opener->FailOpen("sim:2", ERROR_ACCESS_DENIED);
    ScopedDeviceOpener guard(opener);

    std::shared_ptr<IPassThrough> out;
    OpenOptions o;
    o.share = false;
    EXPECT_EQ(DeviceOpener()->Open("sim:1", o, out), ERROR_SUCCESS);
    EXPECT_EQ(out, dev);
    EXPECT_FALSE(opener->LastOptions("sim:1").share);
    EXPECT_EQ(DeviceOpener()->Open("sim:2", o, out), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeviceOpener()->Open("sim:3", o, out), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(opener->OpenCount("sim:1"), 1);
}

TEST(DriveRegistry, NumbersAndLetters) {
    DriveRegistry reg;
    reg.SetPhysical(3, "/dev/sg3");
    reg.SetCdrom(3, "/dev/sr0");
    reg.SetVolume('e', VolumeNodes{"/dev/sdc1", "/dev/sg4", "/media/board"});
    std::string node;
    EXPECT_TRUE(reg.FindPhysical(3, node));
    EXPECT_EQ(node, "/dev/sg3");
    EXPECT_FALSE(reg.FindPhysical(4, node));
    EXPECT_TRUE(reg.FindCdrom(3, node));
    EXPECT_EQ(node, "/dev/sr0");
    VolumeNodes v;
    ASSERT_TRUE(reg.FindVolume('E', v));
    EXPECT_EQ(v.volume, "/dev/sdc1");
    EXPECT_EQ(v.disk, "/dev/sg4");
    EXPECT_EQ(v.mountPoint, "/media/board");
    reg.RemoveVolume('E');
    EXPECT_FALSE(reg.FindVolume('e', v));
    reg.Clear();
    EXPECT_FALSE(reg.FindPhysical(3, node));
}
