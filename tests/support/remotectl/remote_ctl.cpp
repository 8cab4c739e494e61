// A remote controller for the station's controller socket
// (ui/main/ControllerProtocol.h), to drive a running station by hand or from
// a script:
//   remote-ctl [--socket PATH] COMMAND...
// Commands run in order on one connection; each prints the station's reply,
// and the acknowledgements and results that arrive meanwhile:
//   register | reset | stop | mode | poll | start
//   start-excluding P,P,...    start in remote mode, leaving those ports out
//   start-ports H:P,H:P,...    start the ports hub x 4 + port
//   path KIND TEXT             hand over a flash path (kinds 0 to 2)
//   wait SECONDS               print what arrives for that long
// Exit 0 when every request was taken, 1 when one was refused or the station
// could not be reached, 2 for a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/localsocket.h"
#include "platform/message.h"
#include "ui/main/ControllerProtocol.h"

namespace {

using controller::Frame;

// Gives the exit code for a bad command line, so that main can return the call itself.
int Usage() {
    std::fprintf(stderr,
                 "usage: remote-ctl [--socket PATH] register|reset|stop|mode|poll|start|"
                 "start-excluding P,..|start-ports H:P,..|path KIND TEXT|wait SECONDS ...\n");
    return 2;
}

// Empty items are dropped: "1,,2," gives "1" and "2", and an empty text gives an empty list rather
// than one empty item.
std::vector<std::string> SplitCommas(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// Base 0 takes decimal, 0x hex and octal with a leading 0, so "010" is 8. An empty text needs its
// own test because strtoul leaves end on the terminating NUL there too. A number too large becomes
// ULONG_MAX, as does "-1", and fails the test against max. v is written even when the result is
// false.
bool Number(const std::string& s, unsigned long max, unsigned long& v) {
    char* end = nullptr;
    v = std::strtoul(s.c_str(), &end, 0);
    return !s.empty() && *end == '\0' && v <= max;
}

void Print(const Frame& f) {
    if (f.message == WM_REMOTE_ACK) {
        std::printf("ack\n");
    } else if (f.message == WM_REMOTE_RESULT) {
        // A result with fewer than four payload bytes prints 0 as its second number.
        const unsigned flag = f.payload.size() >= 4 ? controller::GetU32(f.payload.data()) : 0;
        std::printf("result %u %u\n", f.wParam, flag);
    } else if (f.message & controller::kReplyFlag) {
        const unsigned msg = f.message & ~controller::kReplyFlag;
        if (f.wParam == controller::kRefused) {
            std::printf("reply 0x%04X refused\n", msg);
        } else {
            std::printf("reply 0x%04X answer %u", msg, f.wParam);
            if (!f.payload.empty()) {
                std::printf(" started");
                // Byte 0 counts the pairs that follow: 02 00 01 00 03 prints " 0:1 0:3". The
                // second bound stops before a pair that the payload cuts short, whatever the count
                // says.
                for (std::size_t i = 0; i < f.payload[0] && 2 + 2 * i < f.payload.size(); ++i)
                    std::printf(" %u:%u", f.payload[1 + 2 * i], f.payload[2 + 2 * i]);
            }
            std::printf("\n");
        }
    } else {
        std::printf("message 0x%04X %u\n", f.message, f.wParam);
    }
    // Into a pipe stdout is block-buffered; without the flush a script would see the lines late.
    std::fflush(stdout);
}

// Nothing reads in the background: messages are taken off the socket only while Request or Wait
// runs, both through Next.
class Session {
public:
    explicit Session(plat::CLocalSocketClient& s) : m_socket(s) {}

    // Sends a request and prints what arrives until its reply; false when
    // it was refused or the connection failed.
    bool Request(const Frame& f) {
        const std::vector<unsigned char> bytes = controller::Encode(f);
        if (!m_socket.Send(bytes.data(), bytes.size())) return Lost();
        for (;;) {
            Frame in;
            // The 60 seconds apply to each frame, so every message that arrives before the reply
            // starts them anew.
            if (!Next(in, 60000)) return Lost();
            Print(in);
            // The reply is known by its message number alone, which suffices while one request is
            // sent at a time.
            if (in.message == (f.message | controller::kReplyFlag)) return in.wParam != controller::kRefused;
        }
    }

    void Wait(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Worked out anew for each frame, so that arriving messages do not lengthen the wait.
            // The cast drops fractions, so less than a millisecond left ends it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            Frame in;
            if (!Next(in, static_cast<int>(left.count()))) return;
            Print(in);
        }
    }

private:
    // False covers a receive that failed and a frame that does not decode; the callers cannot tell
    // them apart.
    bool Next(Frame& f, int timeoutMs) {
        std::vector<unsigned char> raw;
        return m_socket.Receive(raw, controller::kMaxFrame, timeoutMs) && controller::Decode(raw, f);
    }
    static bool Lost() {
        std::fprintf(stderr, "remote-ctl: the station did not answer\n");
        return false;
    }
    // Borrowed: the socket must outlive the session, so main declares it first.
    plat::CLocalSocketClient& m_socket;
};

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    std::string path;
    // Taken only ahead of the commands; further on, --socket is an unknown command.
    if (arg + 1 < argc && std::strcmp(argv[arg], "--socket") == 0) {
        path = argv[arg + 1];
        arg += 2;
    }
    if (arg >= argc) return Usage();
    std::string error;
    if (path.empty() && !plat::LocalSocketPath(controller::kSocketName, path, &error)) {
        std::fprintf(stderr, "remote-ctl: %s\n", error.c_str());
        return 1;
    }
    plat::CLocalSocketClient socket;
    if (!socket.Connect(path, &error)) {
        std::fprintf(stderr, "remote-ctl: %s\n", error.c_str());
        return 1;
    }
    Session session(socket);
    bool ok = true;
    // Each command is parsed just before it is sent, so a bad one ends the run with 2 after those
    // before it have been carried out.
    for (; arg < argc; ++arg) {
        const std::string cmd = argv[arg];
        const bool more = arg + 1 < argc;
        Frame f;
        if (cmd == "register") {
            f.message = WM_REMOTE_REGISTER;
        } else if (cmd == "reset") {
            f.message = WM_REMOTE_RESET_VDEVICE;
        } else if (cmd == "stop") {
            f.message = WM_REMOTE_STOP;
        } else if (cmd == "mode") {
            f.message = WM_REMOTE_MODE;
        } else if (cmd == "poll") {
            f.message = WM_REMOTE_POLL;
        } else if (cmd == "start") {
            f.message = WM_REMOTE_START;
        } else if (cmd == "start-excluding" && more) {
            // The list has a fixed length with 0xFF in the unused places, so 254 is the highest
            // port taken: "3,7" gives 03 07 FF and so on.
            f = {WM_REMOTE_START, controller::kStartExclusion, std::vector<unsigned char>(controller::kExclusionList, 0xFF)};
            std::size_t n = 0;
            for (const std::string& p : SplitCommas(argv[++arg])) {
                unsigned long v = 0;
                if (!Number(p, 254, v) || n == controller::kExclusionList) return Usage();
                f.payload[n++] = static_cast<unsigned char>(v);
            }
        } else if (cmd == "start-ports" && more) {
            // A count byte, then a hub and a port byte for each pair: "0:1,2:3" gives 02 00 01 02
            // 03. A 256th pair is refused, as the count would wrap to 0.
            f = {WM_REMOTE_START, controller::kStartPorts, {0}};
            for (const std::string& p : SplitCommas(argv[++arg])) {
                const std::size_t colon = p.find(':');
                unsigned long hub = 0, port = 0;
                if (colon == std::string::npos || !Number(p.substr(0, colon), 255, hub) ||
                    !Number(p.substr(colon + 1), 255, port) || f.payload[0] == 255)
                    return Usage();
                f.payload.push_back(static_cast<unsigned char>(hub));
                f.payload.push_back(static_cast<unsigned char>(port));
                ++f.payload[0];
            }
        } else if (cmd == "path" && arg + 2 < argc) {
            unsigned long kind = 0;
            // The bound only keeps the cast to a signed 32-bit number exact; kinds above 2 are
            // still sent.
            if (!Number(argv[arg + 1], 0x7FFFFFFF, kind)) return Usage();
            f = {WM_COPYDATA, 0, controller::PathPayload(static_cast<std::int32_t>(kind), argv[arg + 2])};
            arg += 2;
        } else if (cmd == "wait" && more) {
            unsigned long seconds = 0;
            // At most a day: 86400 x 1000 still fits an int.
            if (!Number(argv[++arg], 86400, seconds)) return Usage();
            session.Wait(static_cast<int>(seconds * 1000));
            continue;
        } else {
            return Usage();
        }
        // Request stands first so that later commands are still sent after one has failed; ok then
        // stays false.
        ok = session.Request(f) && ok;
    }
    return ok ? 0 : 1;
}
