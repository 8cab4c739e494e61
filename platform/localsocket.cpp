/*
 * Serves and uses sequenced-packet Unix sockets, moving whole messages between peers and the
 * program. In the server one I/O thread polls the listener, an eventfd and the readable peers,
 * while each connection has a writer thread that drains its send queue; one mutex guards the peer
 * table and the queues. Incoming data goes from the I/O thread into a peer's in queue, then to the
 * queued callback, then to Receive; outgoing data goes from Send into the out queue and on to the
 * writer. Dropping only marks a peer and shuts its socket down; joining and closing follow later,
 * without the lock. The client is a plain blocking wrapper around one descriptor.
 */
#include "platform/localsocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/path.h"
#include "platform/profile.h"
#include "platform/tempdir.h"

namespace plat {

bool LocalSocketPath(const std::string& fileName, std::string& path, std::string* error) {
    std::string base;
    if (!TempBase(base, error)) return false;
    const std::string dir = base + "/communicate";
    // An existing folder is accepted here with whatever owner and mode it has, since mkdir changes
    // nothing then; the check that follows decides whether it may be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!CheckPrivateDir(dir, error)) return false;
    path = dir + "/" + fileName;
    return true;
}

// Walks the list number by number and stops at the first match. With "1000, 1001" and uid 1001,
// the first number ends at the comma and does not match, the comma is stepped over, then strtoul
// skips the blank and reads 1001 up to the end of the text.
bool IsAllowedPeerUid(uid_t uid) {
    if (uid == getuid()) return true;
    char buf[1024] = {};
    GetPrivateProfileString("REMOTE", "PEER_UIDS", "", buf, sizeof buf, ToHostPath("\\UserCfg\\Setting.ini"));
    const char* p = buf;
    while (*p) {
        char* end = nullptr;
        // strtoul sets errno on overflow but never clears it, so an older error would otherwise
        // reject a good number.
        errno = 0;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) {
            ++p;  // a separator or a stray character: a broken entry grants nothing
            continue;
        }
        // The range is checked before the cast, because a wider value could wrap onto a real uid:
        // 4294968296 cut to 32 bits is 1000. The limit also keeps out 4294967295, which is uid_t
        // -1.
        if (errno == 0 && v <= 0xFFFFFFFEul && (*end == '\0' || *end == ',' || *end == ' ' || *end == '\t') &&
            static_cast<uid_t>(v) == uid) {
            return true;
        }
        p = end;
    }
    return false;
}

namespace {

using Message = std::vector<unsigned char>;

// id, fd and uid are set before the writer starts; the fd changes again only in Reap, after the
// writer was joined. That is why the threads may use the fd without the lock. The flags and both
// queues need the server's mutex.
struct Peer {
    std::uint32_t id = 0;
    int fd = -1;
    uid_t uid = 0;
    bool dropped = false;
    bool goneTold = false;
    std::deque<Message> out;  // waiting for the writer
    std::deque<Message> in;   // waiting for Receive
    std::condition_variable outReady;
    std::thread writer;
};

}  // namespace

struct CLocalSocketServer::State {
    Options options;
    Queued queued;
    Gone gone;
    mutable std::mutex mutex;
    std::map<std::uint32_t, std::unique_ptr<Peer>> peers;
    // Not reset by Stop, so a later Start goes on counting and an old id does not name a new peer.
    std::uint32_t nextId = 1;
    int listenFd = -1;
    int wakeFd = -1;
    bool stopping = false;
    std::thread io;

    // Makes the I/O thread leave poll and look at the peers again. The eventfd is non-blocking, so
    // this may run with the mutex held, and several calls before the next read merge into one
    // wake-up.
    void Wake() {
        const std::uint64_t one = 1;
        if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    }

    // Needs the mutex; a repeated call does nothing. It may run on the peer's own writer thread,
    // so it must not join or close here. Messages in the in queue stay and can still be received.
    void DropLocked(Peer& p) {
        if (p.dropped) return;
        p.dropped = true;
        p.out.clear();
        ::shutdown(p.fd, SHUT_RDWR);  // releases a writer blocked on a full socket
        p.outReady.notify_all();
        Wake();
    }

    // Called without the lock, once the writer was told to end.
    static void Reap(Peer& p) {
        // The writer must end before the close: it may still be inside send, and a closed
        // descriptor number could be given to another file.
        if (p.writer.joinable()) p.writer.join();
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
    }

    void WriterLoop(Peer* p) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            p->outReady.wait(lock, [p] { return p->dropped || !p->out.empty(); });
            if (p->dropped) return;
            const Message m = std::move(p->out.front());
            p->out.pop_front();
            const int fd = p->fd;
            // send may block on a slow peer, so the lock is released; otherwise one such peer
            // would hold up the whole server.
            lock.unlock();
            const ssize_t n = ::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
            lock.lock();
            if (n != static_cast<ssize_t>(m.size())) {
                DropLocked(*p);
                return;
            }
        }
    }

    void Accept() {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !IsAllowedPeerUid(cred.uid)) {
            ::close(fd);
            return;
        }
        std::lock_guard<std::mutex> guard(mutex);
        auto p = std::make_unique<Peer>();
        p->id = nextId++;
        p->fd = fd;
        p->uid = cred.uid;
        Peer* raw = p.get();
        // The new thread waits for the mutex held here, so it starts its work after the peer is in
        // the table. The raw pointer stays valid because moving the unique_ptr does not move the
        // Peer.
        p->writer = std::thread([this, raw] { WriterLoop(raw); });
        peers.emplace(raw->id, std::move(p));
    }

    // Reads one message of the peer; false when the peer is to be dropped.
    bool ReadOne(Peer& p) {
        Message m(options.maxMessage + 1);
        // MSG_TRUNC returns the real length even when the buffer is shorter. With maxMessage 1024,
        // a message of 5000 bytes fills 1025 bytes but gives n = 5000, and the peer is dropped
        // rather than handed a cut message.
        const ssize_t n = ::recv(p.fd, m.data(), m.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // Closed, failed, or a message of a size outside the bounds.
        if (n <= 0 || static_cast<std::size_t>(n) < options.minMessage ||
            static_cast<std::size_t>(n) > options.maxMessage)
            return false;
        m.resize(static_cast<std::size_t>(n));
        {
            std::lock_guard<std::mutex> guard(mutex);
            p.in.push_back(std::move(m));
        }
        // Called after the lock is released, so the callback may call Receive or Send directly.
        if (queued) queued(p.id);
        return true;
    }

    void IoLoop() {
        std::vector<pollfd> fds;
        // Raw pointers used without the lock after the table is scanned. They hold because only
        // this thread erases peers while it runs, and Stop empties the table after joining it.
        std::vector<Peer*> polled;
        for (;;) {
            fds.clear();
            polled.clear();
            std::vector<std::unique_ptr<Peer>> reaped;
            std::vector<std::uint32_t> goneIds;
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (stopping) return;
                for (auto it = peers.begin(); it != peers.end();) {
                    Peer& p = *it->second;
                    if (p.dropped && !p.goneTold) {
                        p.goneTold = true;
                        goneIds.push_back(p.id);
                    }
                    // A dropped peer stays in the table until its received messages are taken.
                    // With two waiting, gone is called on the next pass, and the entry goes after
                    // the second Receive has woken the loop.
                    if (p.dropped && p.in.empty()) {
                        reaped.push_back(std::move(it->second));
                        it = peers.erase(it);
                        continue;
                    }
                    // A peer with a full queue is left out of poll, so its closing is not noticed
                    // by reading until Receive makes room.
                    if (!p.dropped && p.in.size() < options.queueLimit) {
                        fds.push_back({p.fd, POLLIN, 0});
                        polled.push_back(&p);
                    }
                    ++it;
                }
            }
            for (auto& p : reaped) Reap(*p);
            if (gone)
                for (std::uint32_t id : goneIds) gone(id);
            // The order matters: fds[i] belongs to polled[i], then come the listener and the
            // eventfd. With three polled peers these are at 3 and 4.
            fds.push_back({listenFd, POLLIN, 0});
            fds.push_back({wakeFd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds.back().revents) {
                std::uint64_t v = 0;
                (void)!::read(wakeFd, &v, sizeof v);
            }
            if (fds[fds.size() - 2].revents & POLLIN) Accept();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (!fds[i].revents) continue;
                // One message per peer and pass, so a busy peer cannot keep the others waiting.
                // Hang-ups and errors also come here, where recv reports them.
                if (!ReadOne(*polled[i])) {
                    std::lock_guard<std::mutex> guard(mutex);
                    DropLocked(*polled[i]);
                }
            }
        }
    }
};

CLocalSocketServer::CLocalSocketServer() : m_state(std::make_unique<State>()) {}

CLocalSocketServer::~CLocalSocketServer() { Stop(); }

bool CLocalSocketServer::Start(const Options& options, Queued queued, Gone gone, std::string* error) {
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.listenFd >= 0) return true;
    auto fail = [&](const std::string& why, int fd) {
        if (error) *error = options.path + ": " + why;
        if (fd >= 0) ::close(fd);
        return false;
    };
    // A queueLimit of 0 would leave every peer unread and make each Send drop its peer.
    if (options.maxMessage == 0 || options.minMessage > options.maxMessage || options.queueLimit == 0)
        return fail("bad message bounds", -1);
    ::unlink(options.path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno), -1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too, so the longest path is one byte shorter than sun_path.
    if (options.path.size() >= sizeof addr.sun_path) return fail("path too long for a socket", fd);
    std::memcpy(addr.sun_path, options.path.c_str(), options.path.size() + 1);
    // The mode is set before listen, as nobody can connect until then.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(options.path.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0)
        return fail(std::strerror(errno), fd);
    s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0) return fail(std::strerror(errno), fd);
    s.options = options;
    s.queued = std::move(queued);
    s.gone = std::move(gone);
    s.listenFd = fd;
    s.stopping = false;
    // Started last, when descriptors, options and callbacks are in place; the loop reads options
    // and callbacks without the lock, and Start leaves them alone while the server runs.
    s.io = std::thread([&s] { s.IoLoop(); });
    return true;
}

// Must not be called from the queued or gone callback: those run on the I/O thread, which is
// joined here.
void CLocalSocketServer::Stop() {
    State& s = *m_state;
    std::thread io;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.listenFd < 0) return;
        s.stopping = true;
        for (auto& [id, p] : s.peers) s.DropLocked(*p);
        s.Wake();
        // Moved out so that the join happens without the mutex, which the loop needs to see
        // stopping.
        io = std::move(s.io);
    }
    if (io.joinable()) io.join();
    std::map<std::uint32_t, std::unique_ptr<Peer>> peers;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        peers.swap(s.peers);
    }
    for (auto& [id, p] : peers) State::Reap(*p);  // writers take the lock on their way out
    std::lock_guard<std::mutex> guard(s.mutex);
    ::close(s.listenFd);
    ::close(s.wakeFd);
    s.listenFd = s.wakeFd = -1;
    ::unlink(s.options.path.c_str());
}

bool CLocalSocketServer::Send(std::uint32_t peer, const void* data, std::size_t len) {
    State& s = *m_state;
    if (!data) return false;
    std::lock_guard<std::mutex> guard(s.mutex);
    if (len < s.options.minMessage || len > s.options.maxMessage) return false;
    auto it = s.peers.find(peer);
    if (it == s.peers.end() || it->second->dropped) return false;
    Peer& p = *it->second;
    // With a limit of 64, the 65th waiting message drops the peer. The one the writer is sending
    // has already left the queue and is not counted.
    if (p.out.size() >= s.options.queueLimit) {
        // A peer that stopped reading must not hold the station's memory or
        // its window thread: it goes, and says so by its socket closing.
        s.DropLocked(p);
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    p.out.emplace_back(bytes, bytes + len);
    p.outReady.notify_one();
    return true;
}

bool CLocalSocketServer::Receive(std::uint32_t peer, std::vector<unsigned char>& message) {
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.mutex);
    auto it = s.peers.find(peer);
    if (it == s.peers.end() || it->second->in.empty()) return false;
    message = std::move(it->second->in.front());
    it->second->in.pop_front();
    // Also lets the loop remove a dropped peer whose last message was just taken.
    s.Wake();  // the peer may be read again
    return true;
}

void CLocalSocketServer::Drop(std::uint32_t peer) {
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.mutex);
    auto it = s.peers.find(peer);
    if (it != s.peers.end()) s.DropLocked(*it->second);
}

bool CLocalSocketServer::PeerUid(std::uint32_t peer, uid_t& uid) const {
    State& s = *m_state;
    std::lock_guard<std::mutex> guard(s.mutex);
    auto it = s.peers.find(peer);
    if (it == s.peers.end()) return false;
    uid = it->second->uid;
    return true;
}

CLocalSocketClient::~CLocalSocketClient() { Close(); }

void CLocalSocketClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool CLocalSocketClient::Connect(const std::string& path, std::string* error) {
    Close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Read errno before Close, which may change it.
        if (error) *error = path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

bool CLocalSocketClient::Send(const void* data, std::size_t len) {
    return m_fd >= 0 && ::send(m_fd, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

bool CLocalSocketClient::Receive(std::vector<unsigned char>& message, std::size_t maxLen, int timeoutMs,
                                 std::size_t* wholeLen) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A negative timeoutMs waits without limit; a signal ends the wait early with false.
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    message.resize(maxLen);
    const ssize_t n = ::recv(m_fd, message.data(), message.size(), MSG_TRUNC);
    if (n <= 0) return false;
    if (wholeLen) *wholeLen = static_cast<std::size_t>(n);
    // With maxLen 100 and a message of 300 bytes, wholeLen gets 300 and message keeps 100; the
    // other 200 are discarded by the socket.
    message.resize(std::min(maxLen, static_cast<std::size_t>(n)));
    return true;
}

bool CLocalSocketClient::WaitClosed(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned char buf[4096];
    while (m_fd >= 0) {
        // The time left is worked out anew on each round, so skipped messages do not extend the
        // wait.
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) return false;
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        // The descriptor stays open after a true result; Close or the next Connect releases it.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return true;
}

}  // namespace plat
