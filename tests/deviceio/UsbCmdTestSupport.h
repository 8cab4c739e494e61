// Fixture of the USB command-set tests: a simulated drive registered under a
// disk number, a command set initialised with its factory init block and
// opened on it, and helpers to read back what went over the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "deviceio/CdbFields.h"
#include "deviceio/UsbCmdCommon.h"
#include "tests/deviceio/DevIoTestSupport.h"

namespace usbcmd_test {

using Bytes = std::vector<BYTE>;

inline Bytes Cdb(std::initializer_list<BYTE> head) {
    Bytes c(16, 0);
    std::size_t i = 0;
    for (BYTE b : head) c[i++] = b;
    return c;
}

// A little-endian request record built field by field.
class Rec {
  public:
    explicit Rec(std::size_t size = 120) : b_(size, 0) {}
    Rec& U8(std::size_t off, BYTE v) { b_[off] = v; return *this; }
    Rec& U16(std::size_t off, WORD v) { CdbFields::PutLe16(&b_[off], v); return *this; }
    Rec& U32(std::size_t off, DWORD v) { CdbFields::PutLe32(&b_[off], v); return *this; }
    BYTE* data() { return b_.data(); }

  private:
    Bytes b_;
};

template <class Sim, class Set>
class UsbCmdFixture : public devio_test::DevIoFixture {
  protected:
    void SetUp() override {
        DevIoFixture::SetUp();
        sim = std::make_shared<Sim>();
        opener->Add(sim->Node(), sim);
        plat::Drives().SetPhysical(kDisk, sim->Node());
    }
    void TearDown() override {
        cmd.reset();
        UsbCmd::SetOsMajorVersion(6);
        DevIoFixture::TearDown();
    }
    template <class Block>
    void Start(Block block) {
        cmd = std::make_unique<Set>();
        ASSERT_EQ(cmd->Init(&block), 1);
        ASSERT_EQ(cmd->OpenDevice(kDisk, "", 1), 1);
        sim->ClearLog();
    }
    Bytes LastCdb() const {
        auto log = sim->Log();
        return log.empty() ? Bytes() : log.back().cdb;
    }

    static constexpr int kDisk = 5;
    std::shared_ptr<Sim> sim;
    std::unique_ptr<Set> cmd;
};

}  // namespace usbcmd_test
