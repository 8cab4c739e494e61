// The frames between the station and a remote controller on controller.sock
// (beside the link's socket, platform/localsocket.h). Every frame is one
// socket message: a little-endian header {u32 message, u32 wParam} and a
// payload carried by value; no address ever crosses the socket.
//
// Controller to station (message, wParam, payload):
//   0x2C00 register      -, none           this connection gets the ACKs and RESULTs
//   0x2C02 reset drive   -, none
//   0x2C03 start         0, none           a plain start
//                        1, 256 bytes      the exclusion list (remote mode)
//                        2, u8 count, count x {u8 hub, u8 port}   start the ports
//                                          hub x 4 + port (8 bits)
//   0x2C05 stop, 0x2C07 remote mode, 0x2C0A poll   -, none
//   0x004A path          -, {i32 kind, path text}  kinds 0 to 2 set a flash path
// Every request gets one reply: message | kReplyFlag, wParam the station's
// answer (kRefused when the request was not taken), and for the start of
// form 2 the payload {u8 count, count x {hub, port}} of the ports that run.
// Station to the registered controller: 0x2C01 ACK {0, none} and 0x2C04
// RESULT {0, 2 or 254, payload u32 flag}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace controller {

constexpr const char* kSocketName = "controller.sock";
constexpr std::uint32_t kReplyFlag = 0x80000000u;
constexpr std::uint32_t kRefused = 0xFFFFFFFFu;
constexpr std::size_t kHeader = 8;
// The longest frame: a header, a path kind and 259 characters with their end.
constexpr std::size_t kMaxFrame = kHeader + 4 + 260 + 3 * 256;
constexpr std::size_t kExclusionList = 256;
constexpr std::size_t kMaxPath = 259;

// wParam of a start frame.
constexpr std::uint32_t kStartPlain = 0;
constexpr std::uint32_t kStartExclusion = 1;
constexpr std::uint32_t kStartPorts = 2;

struct Frame {
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::vector<unsigned char> payload;
};

inline void PutU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::vector<unsigned char> Encode(const Frame& f) {
    std::vector<unsigned char> out(kHeader + f.payload.size());
    PutU32(out.data(), f.message);
    PutU32(out.data() + 4, f.wParam);
    if (!f.payload.empty()) std::memcpy(out.data() + kHeader, f.payload.data(), f.payload.size());
    return out;
}

// False for a message shorter than the header.
inline bool Decode(const std::vector<unsigned char>& in, Frame& f) {
    if (in.size() < kHeader) return false;
    f.message = GetU32(in.data());
    f.wParam = GetU32(in.data() + 4);
    f.payload.assign(in.begin() + kHeader, in.end());
    return true;
}

// The payload of a path frame.
inline std::vector<unsigned char> PathPayload(std::int32_t kind, const std::string& path) {
    std::vector<unsigned char> out(4 + path.size() + 1, 0);
    PutU32(out.data(), static_cast<std::uint32_t>(kind));
    std::memcpy(out.data() + 4, path.data(), path.size());
    return out;
}

}  // namespace controller

// The port list of the list form of WM_REMOTE_START, as the page reads it:
// count, then the address of count {hub, port} pairs. The endpoint passes the
// input list by wParam and the output list (count 0, room for as many pairs
// as the input holds) by lParam; both live in the endpoint for the call.
struct REMOTE_PORT_LIST {
    std::uint8_t count;
    std::uint8_t (*pairs)[2];
};
