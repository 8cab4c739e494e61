#include "drivewatch/KeptDrive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deviceio/sim/TarqSimNand.h"
#include "drivewatch/ExampleDrives.h"
#include "drivewatch/SimSource.h"
#include "tests/drivewatch/SysfsTrees.h"
#include "tests/support/TempToolRoot.h"

using testsupport::SysfsTree;

namespace {

namespace fs = std::filesystem;

const char kPart[] = "B17A-1x1x1x2";

std::shared_ptr<TarqSim::TarqSimDrive> NewDrive(const char* part = kPart) {
    std::string why;
    auto drive = MakeSimDrive(exampledrive::ExampleModelSetup(*exampledrive::FindExampleDrive(part), 9), 0, &why);
    EXPECT_TRUE(drive) << why;
    return drive;
}

pindrel::CNandModel& ModelOf(TarqSim::TarqSimDrive& d) {
    return dynamic_cast<TarqSim::ModelNandStore&>(d.Nand()).Model();
}

const pindrel::PageAddr kPage{0, 0, 0, 12, 3};

// Leaves a mark in every part of a drive that is kept: a NAND page, an
// information block, the SPI NOR flash, the RDT information area, a
// sector of the SATA-log area behind the capacity and the identity.
void Mark(TarqSim::TarqSimDrive& d, BYTE v) {
    pindrel::CNandModel& m = ModelOf(d);
    std::vector<BYTE> page(m.GetGeometry().RawPageBytes(), v);
    ASSERT_TRUE(m.RestorePage(kPage, page.data()));
    d.SetInfoBlock(1, std::vector<BYTE>(512, v));
    d.WithSpiFlash([v](TarqSim::fw::CSpiNorHandler& spi) { spi.Poke(4096, {v, v, v}); });
    d.WithRdtFirmware([v](TarqSim::fw::CRdtScanHandler& rdt) { rdt.SetInfoBlock(0, 0, std::vector<BYTE>(64, v)); });
    TarqSim::DriveConfig c = d.Config();
    c.serial = "KEPT" + std::to_string(v);
    d.SetConfig(c);
}

// What Mark left, read back.
std::string Marks(TarqSim::TarqSimDrive& d) {
    std::string out;
    bool found = false;
    ModelOf(d).ForEachPage(kPage.Die(), [&](DWORD block, DWORD page, const BYTE* raw) {
        if (block == kPage.block && page == kPage.page) {
            found = true;
            out += "nand " + std::to_string(raw[0]);
        }
    });
    if (!found) out += "nand -";
    std::vector<BYTE> spi;
    d.WithSpiFlash([&](TarqSim::fw::CSpiNorHandler& s) { spi = s.Bytes(4096, 1); });
    out += " spi " + std::to_string(spi.empty() ? -1 : spi[0]);
    std::vector<BYTE> rdt;
    d.WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& r) { rdt = r.InfoBlock(0, 0); });
    out += " rdt " + std::to_string(rdt.empty() ? -1 : rdt[0]);
    out += " serial " + d.Config().serial;
    return out;
}

}  // namespace

// The set's word names the kept state; a name that could reach outside the
// kept folder, a drive that has no flash of its own to keep, and one name
// for two drives are refused with their line.
TEST(KeptDrive, TheDriveSetNamesAKeptDriveAndRefusesBadNames) {
    testsupport::TempToolRoot root;
    const std::string path = root.HostPath("drives.txt");
    const std::string tree = "tree " + SysfsTree("two-hubs") + "\n";
    std::ofstream(path) << tree << "drive tarq example:" << kPart << " 5 sdb kept:" << kPart << "-port1\n"
                        << "drive tarq example:" << kPart << " 6 sdc\n";
    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(path, set, why)) << why;
    EXPECT_EQ(set.drives[0].kept, std::string(kPart) + "-port1");
    EXPECT_EQ(set.drives[1].kept, "");
    EXPECT_EQ(exampledrive::ExampleDriveSetText("t", kPart, 2, 1, ~0u, false, false, true),
              "tree t\ndrive tarq example:B17A-1x1x1x2 1 sdb kept:B17A-1x1x1x2-port1\n"
              "drive tarq example:B17A-1x1x1x2 2 sdc kept:B17A-1x1x1x2-port2\n");
    const struct {
        std::string lines;
        const char* says;
    } cases[] = {
        {"drive tarq example:B17A-1x1x1x2 1 sdb kept:../up\n", ":2: a kept drive's name"},
        {"drive tarq example:B17A-1x1x1x2 1 sdb kept:\n", ":2: a kept drive's name"},
        {"drive tarq example:B17A-1x1x1x2 1 sdb kept:.hidden\n", ":2: a kept drive's name"},
        {"drive tarq example:B17A-1x1x1x2 1 sdb kept:a/b\n", ":2: a kept drive's name"},
        {"drive nvme - 1 sdb kept:n1\n", ":2: only a tarq drive with its flash"},
        {"drive tarq - 1 sdb kept:n1\n", ":2: only a tarq drive with its flash"},
        {"drive tarq example:B17A-1x1x1x2 1 sdb kept:k\ndrive tarq example:B17A-1x1x1x2 2 sdc kept:k\n",
         ":3: kept drive k is named twice (line 2 names it first)"},
    };
    for (const auto& c : cases) {
        std::ofstream(path) << tree << c.lines;
        EXPECT_FALSE(LoadSimDriveSet(path, set, why)) << c.lines;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// Saved and taken back, every kept part of the drive is as it went; a state
// that breaks off, or a save that could not finish, leaves the state before.
TEST(KeptDrive, ASavedDriveComesBackWholeOrNotAtAll) {
    testsupport::TempToolRoot root;
    const std::string folder = keptdrive::KeptRoot() + "/k1";
    EXPECT_EQ(folder.rfind(root.Host(), 0), 0u) << "kept under the station";
    std::string why;
    bool found = true;
    {
        auto fresh = NewDrive();
        ASSERT_TRUE(keptdrive::LoadKeptDrive(folder, *fresh, found, why)) << why;
        EXPECT_FALSE(found) << "no state yet: the drive starts fresh";
        EXPECT_EQ(Marks(*fresh), "nand - spi 255 rdt -1 serial " + fresh->Config().serial);
    }
    auto first = NewDrive();
    Mark(*first, 7);
    const std::string image = root.HostPath("user.img");
    {
        std::ofstream img(image, std::ios::binary);
        img.seekp(1 << 20);
        img.write("USERDATA", 8);
    }
    ASSERT_TRUE(keptdrive::SaveKeptDrive(folder, *first, image, why)) << why;
    auto back = NewDrive();
    ASSERT_TRUE(keptdrive::LoadKeptDrive(folder, *back, found, why)) << why;
    EXPECT_TRUE(found);
    EXPECT_EQ(Marks(*back), "nand 7 spi 7 rdt 7 serial KEPT7");
    const std::string copy = root.HostPath("copy.img");
    ASSERT_TRUE(keptdrive::TakeKeptDisk(folder, copy, why)) << why;
    EXPECT_EQ(fs::file_size(copy), (1u << 20) + 8u);
    {
        std::ifstream in(copy, std::ios::binary);
        in.seekg(1 << 20);
        std::string text(8, '\0');
        in.read(text.data(), 8);
        EXPECT_EQ(text, "USERDATA");
    }

    // A second save replaces the first whole.
    Mark(*back, 9);
    ASSERT_TRUE(keptdrive::SaveKeptDrive(folder, *back, image, why)) << why;
    EXPECT_FALSE(fs::exists(folder + ".saving"));
    EXPECT_FALSE(fs::exists(folder + ".old"));
    auto again = NewDrive();
    ASSERT_TRUE(keptdrive::LoadKeptDrive(folder, *again, found, why)) << why;
    EXPECT_EQ(Marks(*again), "nand 9 spi 9 rdt 9 serial KEPT9");

    // A save that cannot finish (its user area is gone) leaves the state
    // before, and no half one beside it.
    Mark(*again, 11);
    EXPECT_FALSE(keptdrive::SaveKeptDrive(folder, *again, root.HostPath("no-such.img"), why));
    EXPECT_NE(why.find("no-such.img"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(folder + ".saving"));
    // A save killed half-way left its folder: it is not read.
    fs::create_directories(folder + ".saving");
    std::ofstream(folder + ".saving/drive.bin") << "TQKEPT01";
    auto after = NewDrive();
    ASSERT_TRUE(keptdrive::LoadKeptDrive(folder, *after, found, why)) << why;
    EXPECT_EQ(Marks(*after), "nand 9 spi 9 rdt 9 serial KEPT9");

    // A save on a file system that cannot swap two folders moves the old
    // state aside first; stopped between its two renames, it left the old
    // state there alone, and the drive comes back from it, not new.
    fs::rename(folder, folder + ".old");
    {
        auto aside = NewDrive();
        ASSERT_TRUE(keptdrive::LoadKeptDrive(folder, *aside, found, why)) << why;
        EXPECT_TRUE(found) << "the drive came back new";
        EXPECT_EQ(Marks(*aside), "nand 9 spi 9 rdt 9 serial KEPT9");
        const std::string asideImage = root.HostPath("aside.img");
        ASSERT_TRUE(keptdrive::TakeKeptDisk(folder, asideImage, why)) << why;
        EXPECT_EQ(fs::file_size(asideImage), (1u << 20) + 8u) << "the user area set aside";
        // Its next save puts the state in place and the one aside goes.
        Mark(*aside, 10);
        ASSERT_TRUE(keptdrive::SaveKeptDrive(folder, *aside, image, why)) << why;
        EXPECT_FALSE(fs::exists(folder + ".old"));
        auto next = NewDrive();
        ASSERT_TRUE(keptdrive::LoadKeptDrive(folder, *next, found, why)) << why;
        EXPECT_EQ(Marks(*next), "nand 10 spi 10 rdt 10 serial KEPT10");
        Mark(*next, 9);
        ASSERT_TRUE(keptdrive::SaveKeptDrive(folder, *next, image, why)) << why;
    }

    // A state cut short (or damaged) is refused and changes nothing.
    const std::string state = folder + "/drive.bin";
    const auto whole = fs::file_size(state);
    for (const auto size : {whole - 1, std::uintmax_t{12}}) {
        fs::resize_file(state, size);
        auto damaged = NewDrive();
        const std::string serial = damaged->Config().serial;
        EXPECT_FALSE(keptdrive::LoadKeptDrive(folder, *damaged, found, why)) << size;
        EXPECT_NE(why.find("kept drive state"), std::string::npos) << why;
        EXPECT_EQ(Marks(*damaged), "nand - spi 255 rdt -1 serial " + serial);
    }

    // A state made for another flash is refused with its reason.
    ASSERT_TRUE(keptdrive::SaveKeptDrive(folder, *after, std::string(), why)) << why;
    auto other = NewDrive("N18A-2x2x2x4");
    EXPECT_FALSE(keptdrive::LoadKeptDrive(folder, *other, found, why));
    EXPECT_NE(why.find("another geometry"), std::string::npos) << why;
}

// Through the drive set: a kept drive's state is saved when the source goes
// (the program's end) and when it is detached, and it comes back at the next
// attach, its user area with it; the working image goes, the kept state stays.
TEST(KeptDrive, TheSourceSavesAKeptDriveWhenItLeavesAndTakesItBack) {
    testsupport::TempToolRoot root;
    const std::string path = root.HostPath("drives.txt");
    std::ofstream(path) << "tree " << SysfsTree("two-hubs") << "\n"
                        << "drive tarq example:" << kPart << " 5 sdb kept:one\n"
                        << "drive tarq example:" << kPart << " 6 sdc\n";
    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(path, set, why)) << why;
    const auto userArea = [](CSimSource& source, const std::string& disk) {
        for (const DriveFact& f : source.Enumerate())
            if (f.node.empty() == false && f.blockNode.find(disk) != std::string::npos) return f.blockNode;
        return std::string();
    };
    const auto write = [](const std::string& image, const char* text) {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(4096 * 512);
        f.write(text, 8);
    };
    const auto read = [](const std::string& image) {
        std::ifstream f(image, std::ios::binary);
        f.seekg(4096 * 512);
        std::string text(8, '\0');
        f.read(text.data(), 8);
        return text;
    };
    std::string firstImage;
    {
        CSimSource source(set.tree);
        ASSERT_TRUE(source.AttachSet(set, why)) << why;
        firstImage = userArea(source, "sdb");
        ASSERT_FALSE(firstImage.empty());
        write(firstImage, "JOBONE  ");
        write(userArea(source, "sdc"), "NOTKEPT ");
    }
    EXPECT_FALSE(fs::exists(firstImage)) << "the working image goes with the drive";
    EXPECT_TRUE(fs::exists(keptdrive::KeptRoot() + "/one/drive.bin"));
    {
        CSimSource source(set.tree);
        ASSERT_TRUE(source.AttachSet(set, why)) << why;
        EXPECT_EQ(read(userArea(source, "sdb")), "JOBONE  ");
        EXPECT_EQ(read(userArea(source, "sdc")), std::string(8, '\0')) << "a drive not kept starts fresh";
        write(userArea(source, "sdb"), "DETACHED");
        ASSERT_TRUE(source.Detach("sdb"));
    }
    CSimSource source(set.tree);
    ASSERT_TRUE(source.AttachSet(set, why)) << why;
    EXPECT_EQ(read(userArea(source, "sdb")), "DETACHED");
}

// A kept drive whose state cannot be taken is left out of the set, with why,
// its state untouched (never attached, never saved over); the rest of the
// set comes.
TEST(KeptDrive, ASetLeavesOutAKeptDriveWhoseStateCannotBeTaken) {
    testsupport::TempToolRoot root;
    const std::string path = root.HostPath("drives.txt");
    std::ofstream(path) << "tree " << SysfsTree("two-hubs") << "\n"
                        << "drive tarq example:" << kPart << " 5 sdb kept:one\n"
                        << "drive tarq example:" << kPart << " 6 sdc kept:two\n";
    SimDriveSet set;
    std::string why;
    ASSERT_TRUE(LoadSimDriveSet(path, set, why)) << why;
    {
        CSimSource source(set.tree);
        ASSERT_TRUE(source.AttachSet(set, why)) << why;
    }
    const std::string state = keptdrive::KeptRoot() + "/one/drive.bin";
    ASSERT_TRUE(fs::exists(state));
    fs::resize_file(state, 20);
    CSimSource source(set.tree);
    ASSERT_TRUE(source.AttachSet(set, why)) << why;
    std::vector<std::string> disks;
    for (const DriveFact& f : source.Enumerate())
        if (!f.node.empty()) disks.push_back(f.blockNode);
    ASSERT_EQ(disks.size(), 1u) << "the drives in: the other one alone";
    EXPECT_NE(disks[0].find("sdc"), std::string::npos) << disks[0];
    std::vector<SimDriveLeftOut> left;
    ASSERT_TRUE(SimDrivesLeftOut(left));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].index, 0u);
    EXPECT_EQ(left[0].treeDisk, "sdb");
    EXPECT_NE(left[0].why.find("kept drive one"), std::string::npos) << left[0].why;
    EXPECT_NE(left[0].why.find("kept drive state"), std::string::npos) << left[0].why;
    EXPECT_EQ(fs::file_size(state), 20u) << "the refused state was written over";
}
