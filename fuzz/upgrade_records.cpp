// What the code upgrade reads from a produced drive: the input's first bytes
// are the drive's answer to the UDP read (a flag byte, then up to a UDP and
// a bit more of reply), the rest the advance record that holds the saved
// disk record and parameter log.
//
// A UDP read is Ok only for a read that worked and whose text at byte 4 is
// exactly "TarqUDP", and the output never takes more than the UDP; a record
// that decodes holds no part beyond its bytes and encodes to a record that
// decodes to the same parts; a parameter log taken for a parameter file has
// no NUL byte and a section.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "production/FlowInput.h"
#include "production/UpgradeCodeFlow.h"
#include "scan/AdvanceFormats.h"
#include "tests/support/CountingCMD.h"

namespace {

// A drive whose buffer read answers with the input's bytes, or fails.
class CReplyCMD : public testsupport::CCountingCMD {
public:
    std::vector<BYTE> reply;
    bool fails = false;
    int ReadBuffer(BYTE*, BYTE* buf, DWORD len) override {
        if (fails) return 0;
        std::memcpy(buf, reply.data(), std::min<std::size_t>(len, reply.size()));
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    fuzzsupport::Input in(data, size);
    CReplyCMD cmd;
    cmd.fails = in.Bool();
    cmd.reply = in.Bytes(in.Below(DRIVE_UDP_SIZE + 64));
    // Exactly a UDP, so that a write past it is caught.
    std::unique_ptr<BYTE[]> out(new BYTE[DRIVE_UDP_SIZE]());
    const UdpRead read = ReadUdpBufferResult(&cmd, out.get());
    if (cmd.fails) {
        FUZZ_CHECK(read == UdpRead::Failed);
    } else {
        std::vector<BYTE> udp(cmd.reply);
        udp.resize(DRIVE_UDP_SIZE, 0);
        FUZZ_CHECK(std::memcmp(out.get(), udp.data(), DRIVE_UDP_SIZE) == 0);
        const bool tagged = std::memcmp(udp.data() + 4, "TarqUDP", 8) == 0;
        FUZZ_CHECK((read == UdpRead::Ok) == tagged);
        FUZZ_CHECK(read == UdpRead::Ok || read == UdpRead::NotTagged);
    }

    const std::string rest = in.Rest();
    const auto* rec = reinterpret_cast<const BYTE*>(rest.data());
    const auto decoded = adv::DecodeRecord(rec, rest.size());
    if (!decoded) return 0;
    FUZZ_CHECK(decoded->paramLog.size() + decoded->diskInfo.size() + decoded->rdtInfo.size() +
                   decoded->blockTable.size() + decoded->entries.size() <=
               rest.size());
    const auto again = adv::DecodeRecord(adv::EncodeRecord(*decoded).data(), adv::EncodeRecord(*decoded).size());
    FUZZ_CHECK(again && again->paramLog == decoded->paramLog && again->diskInfo == decoded->diskInfo &&
               again->entries == decoded->entries);
    const std::string log(decoded->paramLog.begin(), decoded->paramLog.end());
    if (IsParamFileText(log)) {
        FUZZ_CHECK(log.find('\0') == std::string::npos);
        FUZZ_CHECK(log.size() <= FLOW_INPUT_MAX_CFG_LEN);
        FUZZ_CHECK(log.find('[') != std::string::npos);
    }
    return 0;
}
