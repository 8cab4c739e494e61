// A local message socket for controllers on the same machine: a
// SOCK_SEQPACKET listener in the folder "communicate" (mode 0700) of the
// private temporary base (platform/tempdir.h), the socket itself mode 0600.
//
// Only peers running as the station's own user or as a user listed in
// [REMOTE] PEER_UIDS of \UserCfg\Setting.ini (numbers apart by commas or
// blanks) are accepted; the list is read at every connection. Every
// connection gets a peer id that is never reused. Each received message is
// queued for its peer and announced through the server's callback; a peer
// whose queue is full is not read further until Receive takes from it (its
// socket holds the rest). Sends are queued per peer and written, in order,
// by one writer thread of that connection; a peer whose send queue
// overflows, that sends a message of a size outside the server's bounds, or
// whose socket fails is dropped, and its sends fail from then on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Host path of a socket file in the private "communicate" folder; false with
// the reason when the private base cannot be used.
bool LocalSocketPath(const std::string& fileName, std::string& path, std::string* error = nullptr);

// True when a peer running as uid may connect: the station's own user or a
// user listed in [REMOTE] PEER_UIDS.
bool IsAllowedPeerUid(uid_t uid);

class CLocalSocketServer {
public:
    struct Options {
        std::string path;             // host path of the socket
        std::size_t minMessage = 1;   // a message of another size drops its peer
        std::size_t maxMessage = 1024;
        std::size_t queueLimit = 64;  // messages waiting per peer and direction
    };
    // Called on the server's thread when a message of peer waits for Receive.
    using Queued = std::function<void(std::uint32_t peer)>;
    // Called on the server's thread when a peer has gone (closed or dropped).
    using Gone = std::function<void(std::uint32_t peer)>;

    CLocalSocketServer();
    ~CLocalSocketServer();
    CLocalSocketServer(const CLocalSocketServer&) = delete;
    CLocalSocketServer& operator=(const CLocalSocketServer&) = delete;

    // Starts listening (true also when already started); false with the reason.
    bool Start(const Options& options, Queued queued, Gone gone, std::string* error = nullptr);
    // Stops listening, drops every peer and waits for the server's threads.
    void Stop();

    // Queues one message for the peer; false for an unknown or dropped peer,
    // a size outside the bounds, or a full queue (the peer is then dropped).
    bool Send(std::uint32_t peer, const void* data, std::size_t len);
    // Takes the peer's next message; false when none waits.
    bool Receive(std::uint32_t peer, std::vector<unsigned char>& message);
    // Drops a peer: its socket closes, its queued messages go.
    void Drop(std::uint32_t peer);
    // The uid a connected peer runs as; false for an unknown peer.
    bool PeerUid(std::uint32_t peer, uid_t& uid) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A controller's end of a local message socket: connects as the calling
// user and sends and receives whole messages.
class CLocalSocketClient {
public:
    CLocalSocketClient() = default;
    ~CLocalSocketClient();
    CLocalSocketClient(const CLocalSocketClient&) = delete;
    CLocalSocketClient& operator=(const CLocalSocketClient&) = delete;

    bool Connect(const std::string& path, std::string* error = nullptr);
    // Sends len bytes as one message.
    bool Send(const void* data, std::size_t len);
    // Waits up to timeoutMs (real time) for the next message and takes it,
    // at most maxLen bytes of it; *wholeLen (when given) gets its real size.
    // False on time-out or when the station closed the connection.
    bool Receive(std::vector<unsigned char>& message, std::size_t maxLen, int timeoutMs,
                 std::size_t* wholeLen = nullptr);
    // True once the station has closed the connection (waits up to
    // timeoutMs), skipping messages that still wait.
    bool WaitClosed(int timeoutMs);
    void Close();
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

}  // namespace plat
