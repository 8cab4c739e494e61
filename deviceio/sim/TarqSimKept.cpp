// A simulated drive's controller state kept between program runs, as a real
// drive keeps it in its own flash over a power cycle. Records of one tag
// byte each, little-endian numbers, texts and byte strings with a 32-bit
// length before them; the last record is the end mark, so that bytes cut
// short are never taken for a whole state.
#include <cstring>
#include <map>
#include <utility>

#include "deviceio/sim/TarqSimDrive.h"

namespace TarqSim {

namespace {

// These eight characters open every kept state, and TakeKeptState refuses other bytes before it
// reads a record. The length stands apart because the array also holds a terminating zero, which
// is not written.
constexpr char kMagic[] = "TQKEPT01";
constexpr std::size_t kMagicLen = 8;
constexpr std::size_t kSectorBytes = 512;

// The values are stored in kept states, so renumbering or reusing one would misread states already
// saved. kEx and kEx2 are still read but no longer written.
enum Tag : BYTE {
    kConfig = 1,
    kProduced = 2,
    kSectorRec = 3,
    kParam = 4,
    kEx = 5,
    kEx2 = 6,
    kA0 = 7,
    kGroup = 8,
    kInfo = 9,
    kSpi = 10,
    kRdtInfo = 11,
    kEnd = 0xFF,
};

class CWriter {
  public:
    explicit CWriter(std::string& out) : out_(out) {}
    void Byte(BYTE b) { out_.push_back(static_cast<char>(b)); }
    void U64(ULONGLONG v) {
        // Lowest byte first: 0x0102 goes out as 02, 01 and six zeros.
        for (int i = 0; i < 8; ++i) Byte(static_cast<BYTE>(v >> (8 * i)));
    }
    void Bytes(const BYTE* p, std::size_t n) {
        const auto len = static_cast<DWORD>(n);
        for (int i = 0; i < 4; ++i) Byte(static_cast<BYTE>(len >> (8 * i)));
        out_.append(reinterpret_cast<const char*>(p), n);
    }
    void Bytes(const std::vector<BYTE>& v) { Bytes(v.data(), v.size()); }
    void Text(const std::string& s) { Bytes(reinterpret_cast<const BYTE*>(s.data()), s.size()); }

  private:
    std::string& out_;
};

// Each getter returns false once the bytes run out, and may have consumed part of the value by
// then, so a caller must stop at the first false. The input is held by reference and must outlive
// the reader.
class CReader {
  public:
    explicit CReader(const std::string& in) : in_(in) {}
    bool Byte(BYTE& b) {
        if (at_ >= in_.size()) return false;
        b = static_cast<BYTE>(in_[at_++]);
        return true;
    }
    bool U64(ULONGLONG& v) {
        v = 0;
        for (int i = 0; i < 8; ++i) {
            BYTE b = 0;
            if (!Byte(b)) return false;
            v |= ULONGLONG{b} << (8 * i);
        }
        return true;
    }
    bool Bytes(std::vector<BYTE>& v) {
        DWORD len = 0;
        for (int i = 0; i < 4; ++i) {
            BYTE b = 0;
            if (!Byte(b)) return false;
            len |= DWORD{b} << (8 * i);
        }
        // Compared with the bytes left, so a damaged length is refused before anything is
        // allocated. With 20 bytes in all and at_ at 12, a length of 8 passes and 9 fails.
        if (len > in_.size() - at_) return false;
        v.assign(in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.begin() + static_cast<std::ptrdiff_t>(at_ + len));
        at_ += len;
        return true;
    }
    bool Text(std::string& s) {
        std::vector<BYTE> v;
        if (!Bytes(v)) return false;
        s.assign(v.begin(), v.end());
        return true;
    }
    bool AtEnd() const { return at_ == in_.size(); }

  private:
    const std::string& in_;
    // Starts behind the magic, so the input must hold at least that many bytes; otherwise the
    // subtraction in Bytes would wrap.
    std::size_t at_ = kMagicLen;
};

// True for an empty image too, so KeptState writes no empty SPI record, which TakeKeptState would
// refuse.
bool AllErased(const std::vector<BYTE>& image) {
    for (BYTE b : image)
        if (b != 0xFF) return false;
    return true;
}

}  // namespace

std::string TarqSimDrive::KeptState() const {
    std::string out(kMagic, kMagicLen);
    CWriter w(out);
    // Held to the end, so that all records show the drive at one moment.
    plat::MutexLock lk(lock_);
    w.Byte(kConfig);
    // Only these three settings are kept; the others, such as the model, stay as the receiving
    // drive was configured.
    w.Text(config_.serial);
    w.Text(config_.firmware);
    w.U64(config_.sectors);
    w.Byte(kProduced);
    w.U64(producedSectors_);
    for (const auto& [lba, sector] : user_) {
        w.Byte(kSectorRec);
        w.U64(lba);
        w.Bytes(sector.data(), sector.size());
    }
    // Key and value each carry their own length, so keys of different lengths stay distinct. A map
    // yields each key once, which lets the reader treat a repeated key as damage.
    const auto keyed = [&w](BYTE tag, const std::map<std::vector<BYTE>, std::vector<BYTE>>& store) {
        for (const auto& [key, value] : store) {
            w.Byte(tag);
            w.Bytes(key);
            w.Bytes(value);
        }
    };
    // The environments the running code was given (exStore_, ex2Store_) are
    // its memory, gone at power-off: a drive only asked questions keeps
    // nothing of them.
    keyed(kParam, params_);
    keyed(kA0, a0Store_);
    for (const auto& [group, value] : groups_) {
        w.Byte(kGroup);
        w.Byte(group);
        w.Bytes(value);
    }
    for (const auto& [sub, value] : info_) {
        w.Byte(kInfo);
        w.Byte(sub);
        w.Bytes(value);
    }
    // An SPI flash never written stays out: megabytes of erased bytes.
    if (const std::vector<BYTE>& spi = spi_.Image(); !AllErased(spi)) {
        w.Byte(kSpi);
        w.Bytes(spi);
    }
    for (const auto& [ce, block] : rdt_.InfoBlocks()) {
        w.Byte(kRdtInfo);
        w.Byte(ce.first);
        w.Byte(ce.second);
        w.Bytes(block);
    }
    w.Byte(kEnd);
    return out;
}

bool TarqSimDrive::TakeKeptState(const std::string& bytes, std::string& why) {
    if (bytes.size() < kMagicLen || bytes.compare(0, kMagicLen, kMagic, kMagicLen) != 0) {
        why = "not a kept drive state";
        return false;
    }
    // Everything is read first: a state that breaks off changes nothing.
    DriveConfig config;
    {
        plat::MutexLock lk(lock_);
        // Starting from the drive's own settings keeps those that no record carries.
        config = config_;
    }
    ULONGLONG produced = 0;
    std::map<ULONGLONG, std::array<BYTE, 512>> user;
    std::map<std::vector<BYTE>, std::vector<BYTE>> params, a0;
    std::vector<BYTE> spi;
    std::map<BYTE, std::vector<BYTE>> groups, info;
    std::map<std::pair<BYTE, BYTE>, std::vector<BYTE>> rdt;
    CReader r(bytes);
    bool ended = false;
    BYTE tag = 0;
    // Ends at the end mark or when no further tag can be read; ended tells the two apart
    // afterwards.
    while (!ended && r.Byte(tag)) {
        bool ok = true;
        std::vector<BYTE> key, value;
        BYTE a = 0, b = 0;
        ULONGLONG n = 0;
        switch (tag) {
            case kConfig: ok = r.Text(config.serial) && r.Text(config.firmware) && r.U64(config.sectors); break;
            case kProduced: ok = r.U64(produced); break;
            case kSectorRec:
                ok = r.U64(n) && r.Bytes(value) && value.size() == kSectorBytes;
                // The copy needs exactly 512 bytes, hence the size check before it. A repeated
                // sector replaces the earlier one, unlike the keyed stores, where a repeat fails
                // the state.
                if (ok) std::memcpy(user[n].data(), value.data(), kSectorBytes);
                break;
            case kParam: ok = r.Bytes(key) && r.Bytes(value) && params.emplace(key, value).second; break;
            // A state kept before the environments were left out still holds
            // them: read past, as the drive powered on has none.
            case kEx: ok = r.Bytes(key) && r.Bytes(value); break;
            case kA0: ok = r.Bytes(key) && r.Bytes(value) && a0.emplace(key, value).second; break;
            case kEx2: ok = r.Bytes(value); break;
            case kGroup: ok = r.Byte(a) && r.Bytes(value) && groups.emplace(a, value).second; break;
            case kInfo: ok = r.Byte(a) && r.Bytes(value) && info.emplace(a, value).second; break;
            // An empty image is refused because an empty spi later means that no such record came.
            case kSpi: ok = r.Bytes(spi) && !spi.empty(); break;
            case kRdtInfo: ok = r.Byte(a) && r.Byte(b) && r.Bytes(value) && rdt.emplace(std::make_pair(a, b), value).second; break;
            case kEnd: ended = true; break;
            // An unknown tag cannot be skipped, as nothing tells how long its record is.
            default: ok = false; break;
        }
        if (!ok) {
            // A state cut inside a sector record ends here with "record 3"; one cut between two
            // records is reported as cut short below.
            why = "the kept drive state is damaged (record " + std::to_string(tag) + ")";
            return false;
        }
    }
    if (!ended || !r.AtEnd()) {
        why = ended ? "the kept drive state has bytes behind its end" : "the kept drive state is cut short";
        return false;
    }
    // Nothing from here on returns early, so the drive takes either the whole state or none of it.
    plat::MutexLock lk(lock_);
    config_ = config;
    producedSectors_ = produced;
    user_ = std::move(user);
    params_ = std::move(params);
    exStore_.clear();
    a0Store_ = std::move(a0);
    ex2Store_.clear();
    groups_ = std::move(groups);
    info_ = std::move(info);
    // Without an SPI record the flash stays as it is. Otherwise it first gets the kept image's
    // size, then the image from offset 0.
    if (!spi.empty()) {
        spi_.Resize(static_cast<DWORD>(spi.size()));
        spi_.Poke(0, spi);
    }
    // Only the blocks named in the state are set; unlike the maps above, the handler's other
    // blocks are not replaced here.
    for (const auto& [ce, block] : rdt) rdt_.SetInfoBlock(ce.first, ce.second, block);
    return true;
}

}  // namespace TarqSim
