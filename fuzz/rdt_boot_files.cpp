// What an RDT-scan boot reads back from earlier runs: a block-list file of
// arbitrary bytes (loaded, and when accepted written and loaded again), and
// the drive's previous information record, of which only a tagged one
// counts.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/LeBytes.h"
#include "fuzz/FuzzSupport.h"
#include "production/RdtInfoArea.h"
#include "production/RdtScanBootManage.h"
#include "scan/NorScanEnvir.h"
#include "tests/support/CountingCMD.h"

namespace {

// Every override answers 1 and touches nothing, so what the manager ends up with depends on the
// record alone.
class QuietEnvir : public scan::CNorScanEnvir {
  public:
    int BuildScanCmd(_STR_SCAN_REQ*, BYTE*) override { return 1; }
    int SwitchLunEnvir(BYTE, BYTE, BYTE, BYTE, int, int) override { return 1; }
    int SetReadEnvir(_STR_READ_ENVIR_REQ*) override { return 1; }
    int Placeholder9() override { return 1; }
    int SetFlashOpEnvir(_STR_FLASH_OP_REQ*) override { return 1; }
    int ReloadEnvir(int) override { return 1; }
};

// Answers the record request with the fuzzed record.
class RecordCmd : public testsupport::CCountingCMD {
  public:
    explicit RecordCmd(std::vector<BYTE> record) : m_record(std::move(record)) {}
    int ExecVendorCmd(BYTE*, BYTE* data, DWORD len) override {
        // A call without a data buffer still answers 1, with nothing to fill.
        if (data == nullptr || len == 0) return 1;
        // Zeros go in first, so a record shorter than the request reads as zero-padded, not as
        // leftover buffer contents.
        std::memset(data, 0, len);
        if (!m_record.empty()) std::memcpy(data, m_record.data(), std::min<std::size_t>(len, m_record.size()));
        return 1;
    }

  private:
    std::vector<BYTE> m_record;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& root = fuzzsupport::ToolRoot();
    fuzzsupport::Input in(data, size);
    // A short input can yield fewer bytes than SIZE, even none; both copies of the record below
    // allow for that.
    const std::vector<BYTE> record = in.Bytes(TarqRdtForm::Info::SIZE);
    const std::string file = in.Rest();
    const std::string path = root + "/BootBlk.bin";
    FUZZ_CHECK(fuzzsupport::WriteHostFile(path, file));

    rdtboot::BlockList list;
    const bool loaded = rdtboot::LoadBlockList(path, list);
    // Acceptance depends on length alone: 0 bytes must load as an empty list, 3 bytes must be
    // refused, and so must anything above kMaxListEntries 16-bit entries.
    FUZZ_CHECK(loaded == (file.size() % 2 == 0 && file.size() / 2 <= rdtboot::kMaxListEntries));
    if (loaded) {
        FUZZ_CHECK(list.size() == file.size() / 2);
        // Entries are little-endian words with no header before them: bytes 34 12 at the start
        // give list[0] == 0x1234.
        for (std::size_t i = 0; i < list.size(); ++i)
            FUZZ_CHECK(list[i] == LeLoad16(reinterpret_cast<const BYTE*>(file.data()), 2 * i));
        // Saving replaces the fuzzed file at the same path, so the second load reads the saver's
        // output.
        FUZZ_CHECK(rdtboot::SaveBlockList(path, list));
        rdtboot::BlockList again;
        FUZZ_CHECK(rdtboot::LoadBlockList(path, again) && again == list);
    }

    CRDTScanBootManage manager;
    QuietEnvir envir;
    RecordCmd cmd(record);
    manager.ReadPrevRdtInfo(&envir, &cmd);
    // The expected record, padded with zeros just as RecordCmd pads its answer.
    std::vector<BYTE> full(TarqRdtForm::Info::SIZE, 0);
    if (!record.empty()) std::memcpy(full.data(), record.data(), std::min(record.size(), full.size()));
    const bool tagged = LeLoad32(full.data(), 0) == TarqRdtForm::Info::TAG0 &&
                        LeLoad32(full.data(), 4) == TarqRdtForm::Info::TAG1;
    FUZZ_CHECK(manager.PrevRdtInfoValid() == tagged);
    // The bytes must match even when the tags do not; only the valid flag tells the two cases
    // apart.
    FUZZ_CHECK(std::memcmp(manager.PrevRdtInfo(), full.data(), full.size()) == 0);
    return 0;
}
