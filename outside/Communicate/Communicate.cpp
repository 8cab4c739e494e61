#include "outside/Communicate/CommunicateMag.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "platform/profile.h"
#include "platform/tempdir.h"

namespace {

using Frame = std::array<BYTE, COMMUNICATE_MESSAGE_SIZE>;

struct Peer {
    std::uint32_t id = 0;
    int fd = -1;
    bool dropped = false;
    std::deque<Frame> out;   // waiting for the writer
    std::deque<Frame> in;    // waiting for Receive
    std::condition_variable outReady;
    std::thread writer;
};

// The users a peer may run as: the station's own and those of the setting.
std::set<uid_t> AllowedUids() {
    std::set<uid_t> uids{getuid()};
    char buf[1024] = {};
    plat::GetPrivateProfileString("REMOTE", "PEER_UIDS", "", buf, sizeof buf,
                                  plat::ToHostPath("\\UserCfg\\Setting.ini"));
    const char* p = buf;
    while (*p) {
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) {
            ++p;  // a separator or a stray character: a broken entry grants nothing
            continue;
        }
        if (errno == 0 && v <= 0xFFFFFFFEul && (*end == '\0' || *end == ',' || *end == ' ' || *end == '\t')) {
            uids.insert(static_cast<uid_t>(v));
        }
        p = end;
    }
    return uids;
}

class CCommunicateMag final : public ICommunicateMag {
public:
    ~CCommunicateMag() override { Stop(); }

    BOOL Init() override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_listenFd >= 0) return TRUE;
        std::string path;
        if (!CommunicateSocketPath(path)) return FALSE;
        ::unlink(path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return FALSE;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) {
            ::close(fd);
            return FALSE;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
            ::listen(fd, 16) != 0) {
            ::close(fd);
            return FALSE;
        }
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0) {
            ::close(fd);
            return FALSE;
        }
        m_path = path;
        m_listenFd = fd;
        m_stopping = false;
        m_io = std::thread([this] { IoLoop(); });
        return TRUE;
    }

    BOOL Send(std::uint32_t peer, const BYTE* message) override {
        if (!message) return FALSE;
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_peers.find(peer);
        if (it == m_peers.end() || it->second->dropped) return FALSE;
        Peer& p = *it->second;
        if (p.out.size() >= COMMUNICATE_PEER_QUEUE) {
            // A peer that stopped reading must not hold the station's memory or
            // its window thread: it goes, and says so by its socket closing.
            DropLocked(p);
            return FALSE;
        }
        Frame f;
        std::memcpy(f.data(), message, f.size());
        p.out.push_back(f);
        p.outReady.notify_one();
        return TRUE;
    }

    BOOL IsCommMessage(UINT msg, WPARAM) override { return msg == WM_COMMUNICATE_NOTICE; }

    BOOL Receive(std::uint32_t peer, BYTE* buffer) override {
        if (!buffer) return FALSE;
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_peers.find(peer);
        if (it == m_peers.end() || it->second->in.empty()) return FALSE;
        std::memcpy(buffer, it->second->in.front().data(), COMMUNICATE_MESSAGE_SIZE);
        it->second->in.pop_front();
        Wake();  // the peer may be read again
        return TRUE;
    }

    void Stop() {
        std::thread io;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_listenFd < 0) return;
            m_stopping = true;
            for (auto& [id, p] : m_peers) DropLocked(*p);
            Wake();
            io = std::move(m_io);
        }
        if (io.joinable()) io.join();
        std::map<std::uint32_t, std::unique_ptr<Peer>> peers;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            peers.swap(m_peers);
        }
        for (auto& [id, p] : peers) Reap(*p);  // writers take the lock on their way out
        std::lock_guard<std::mutex> guard(m_mutex);
        ::close(m_listenFd);
        ::close(m_wakeFd);
        m_listenFd = m_wakeFd = -1;
        ::unlink(m_path.c_str());
    }

private:
    void Wake() {
        const std::uint64_t one = 1;
        if (m_wakeFd >= 0) (void)!::write(m_wakeFd, &one, sizeof one);
    }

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
        if (p.writer.joinable()) p.writer.join();
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
    }

    void WriterLoop(Peer* p) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            p->outReady.wait(lock, [p] { return p->dropped || !p->out.empty(); });
            if (p->dropped) return;
            const Frame f = p->out.front();
            p->out.pop_front();
            const int fd = p->fd;
            lock.unlock();
            const ssize_t n = ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
            lock.lock();
            if (n != static_cast<ssize_t>(f.size())) {
                DropLocked(*p);
                return;
            }
        }
    }

    void Accept() {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || AllowedUids().count(cred.uid) == 0) {
            ::close(fd);
            return;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        auto p = std::make_unique<Peer>();
        p->id = m_nextId++;
        p->fd = fd;
        Peer* raw = p.get();
        p->writer = std::thread([this, raw] { WriterLoop(raw); });
        m_peers.emplace(raw->id, std::move(p));
    }

    // Reads one message of the peer; false when the peer is to be dropped.
    bool ReadOne(Peer& p) {
        Frame f{};
        const ssize_t n = ::recv(p.fd, f.data(), f.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (n != static_cast<ssize_t>(f.size())) return false;  // closed, failed, or a message of another size
        HWND main = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            p.in.push_back(f);
            main = plat::GetMainWindow();
        }
        if (main) plat::PostMessageA(main, WM_COMMUNICATE_NOTICE, p.id, 0);
        return true;
    }

    void IoLoop() {
        std::vector<pollfd> fds;
        std::vector<Peer*> polled;
        for (;;) {
            fds.clear();
            polled.clear();
            std::vector<std::unique_ptr<Peer>> gone;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (m_stopping) return;
                for (auto it = m_peers.begin(); it != m_peers.end();) {
                    Peer& p = *it->second;
                    if (p.dropped && p.in.empty()) {
                        gone.push_back(std::move(it->second));
                        it = m_peers.erase(it);
                        continue;
                    }
                    // A peer whose messages nobody takes is not read further
                    // until they are: its socket holds the rest.
                    if (!p.dropped && p.in.size() < COMMUNICATE_PEER_QUEUE) {
                        fds.push_back({p.fd, POLLIN, 0});
                        polled.push_back(&p);
                    }
                    ++it;
                }
            }
            for (auto& p : gone) Reap(*p);
            fds.push_back({m_listenFd, POLLIN, 0});
            fds.push_back({m_wakeFd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds.back().revents) {
                std::uint64_t v = 0;
                (void)!::read(m_wakeFd, &v, sizeof v);
            }
            if (fds[fds.size() - 2].revents & POLLIN) Accept();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (!fds[i].revents) continue;
                if (!ReadOne(*polled[i])) {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    DropLocked(*polled[i]);
                }
            }
        }
    }

    std::mutex m_mutex;
    std::map<std::uint32_t, std::unique_ptr<Peer>> m_peers;
    std::uint32_t m_nextId = 1;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    bool m_stopping = false;
    std::string m_path;
    std::thread m_io;
};

std::mutex g_managerMutex;
std::unique_ptr<CCommunicateMag> g_manager;

}  // namespace

extern "C" __attribute__((visibility("default"))) ICommunicateMag* GetCommunicateManger() {
    std::lock_guard<std::mutex> guard(g_managerMutex);
    if (!g_manager) g_manager = std::make_unique<CCommunicateMag>();
    return g_manager.get();
}

extern "C" __attribute__((visibility("default"))) int ReleaseCommunicateManger() {
    std::unique_ptr<CCommunicateMag> manager;
    {
        std::lock_guard<std::mutex> guard(g_managerMutex);
        manager = std::move(g_manager);
    }
    return manager ? 1 : 0;
}
