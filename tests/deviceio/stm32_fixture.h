// A test board command set opened on a simulated board under letter G, with a
// clock that moves by itself, and a builder for the callers' request records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deviceio/BoardFile.h"
#include "deviceio/Stm32CMD.h"
#include "deviceio/sim/BoardSim.h"
#include "platform/clock.h"

namespace stm32_test {

// A caller-built request record, little-endian fields at byte offsets.
class Req {
  public:
    explicit Req(std::size_t size = 120) : m_bytes(size, 0) {}
    Req& U8(std::size_t at, BYTE v) {
        m_bytes[at] = v;
        return *this;
    }
    Req& U16(std::size_t at, WORD v) {
        std::memcpy(&m_bytes[at], &v, 2);
        return *this;
    }
    Req& U32(std::size_t at, DWORD v) {
        std::memcpy(&m_bytes[at], &v, 4);
        return *this;
    }
    BYTE* data() { return m_bytes.data(); }

  private:
    std::vector<BYTE> m_bytes;
};

inline Req Kind(DWORD kind) { return Req().U32(0, kind); }

inline DWORD Word(const std::vector<BYTE>& bytes, std::size_t at) {
    DWORD v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

class Stm32Fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        opener->Add('G', board);
        ASSERT_EQ(1, cmd->OpenLogDevice('G', "", 1));
        board->ClearLog();
    }

    std::vector<std::string> Sent() const { return board->Commands(); }
    std::uint64_t Now() { return clock.NowMs(); }

    plat::FakeClock clock{1000000, true};
    plat::ScopedClock clockGuard{clock};
    std::shared_ptr<BoardSim::CBoardSimOpener> opener = std::make_shared<BoardSim::CBoardSimOpener>();
    ZelDeviceIo::ScopedBoardFileOpener openerGuard{opener};
    std::shared_ptr<BoardSim::CBoardSim> board = std::make_shared<BoardSim::CBoardSim>();
    // Destroyed first, while the clock and the board are still there.
    std::unique_ptr<CStm32CMD> cmd = std::make_unique<CStm32CMD>();
};

}  // namespace stm32_test
