// A remote controller for trying the station by hand:
//   remote-peer [socket] <kind> [value] [text]
// sends one link message (kind and value in hex or decimal, text from offset
// 16) and prints every message the station sends back until it closes the
// connection or is quiet for two seconds: kind, value and the payload's text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/LinkPeer.h"

int main(int argc, char** argv) {
    int arg = 1;
    std::string path;
    if (argc > 1 && std::strchr(argv[1], '/')) path = argv[arg++];
    if (arg >= argc) {
        std::fprintf(stderr, "usage: remote-peer [socket] <kind> [value] [text]\n");
        return 2;
    }
    const auto kind = static_cast<std::uint8_t>(std::strtoul(argv[arg++], nullptr, 0));
    const auto value = static_cast<std::uint8_t>(arg < argc ? std::strtoul(argv[arg++], nullptr, 0) : 0);
    testsupport::LinkMessage m = testsupport::MakeLinkMessage(kind, value);
    if (arg < argc) std::strncpy(reinterpret_cast<char*>(m.data() + 16), argv[arg], m.size() - 17);

    testsupport::CLinkPeer peer;
    std::string error;
    if (!peer.Connect(path, &error)) {
        std::fprintf(stderr, "remote-peer: %s\n", error.c_str());
        return 1;
    }
    if (!peer.Send(m)) {
        std::fprintf(stderr, "remote-peer: send failed\n");
        return 1;
    }
    testsupport::LinkMessage in;
    while (peer.Receive(in, 2000)) {
        std::printf("kind 0x%02X value 0x%02X %.*s\n", in[0], in[1], 1008, reinterpret_cast<const char*>(in.data() + 16));
        std::fflush(stdout);
    }
    return 0;
}
