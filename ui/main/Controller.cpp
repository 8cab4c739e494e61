/*
 * Takes requests from controller programs over a local socket, checks them, passes them to the
 * page's window as window messages and returns the answers. The server's callback only queues the
 * peer's number and posts to the endpoint's own window, whose handler drains the queue and does
 * the rest. A request that reaches Handle gets one reply, either the page's answer or a refusal.
 * In the other direction, acknowledgements and results sent to the endpoint's window go on to the
 * one registered controller.
 */
#include "ui/main/Controller.h"

#include <algorithm>
#include <cstring>

#include "platform/message.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "ui/core/Wnd.h"

namespace {

// Posted to the endpoint's own window when a request waits.
constexpr UINT kRequestWaits = 0x0401;

// The port lists being handed to the page on this thread.
thread_local const void* t_passingIn = nullptr;
thread_local const void* t_passingOut = nullptr;

// Without the cast, a byte such as 0xE3 would be negative where char is signed and would count as
// a control character.
bool IsControlChar(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Splits at both kinds of slash and keeps empty parts: "a//b" gives "a", "" and "b".
std::vector<std::string> SplitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Compares the texts only. The character after the root must be a slash, so "/data/x" is under
// "/data", but "/database/x" and "/data" itself are not. A relative or empty root matches nothing.
bool IsUnder(const std::string& hostPath, std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || root[0] != '/') return false;
    if (root == "/") return hostPath.size() > 1 && hostPath[0] == '/';
    return hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 && hostPath[root.size()] == '/';
}

std::vector<std::string> ConfiguredRoots() {
    char buf[2048] = {};
    plat::GetPrivateProfileString("REMOTE", "PATH_ROOTS", "", buf, sizeof buf, plat::ToHostPath("\\UserCfg\\Setting.ini"));
    std::vector<std::string> roots;
    std::string cur;
    // The terminating zero acts as a last separator, so the final entry is stored too. Blanks are
    // trimmed and empty entries dropped: " /a ; ;/b" gives "/a" and "/b".
    for (const char* p = buf;; ++p) {
        if (*p == ';' || *p == '\0') {
            while (!cur.empty() && (cur.back() == ' ' || cur.back() == '\t')) cur.pop_back();
            const std::size_t first = cur.find_first_not_of(" \t");
            if (first != std::string::npos) roots.push_back(cur.substr(first));
            cur.clear();
            if (*p == '\0') break;
        } else {
            cur += *p;
        }
    }
    return roots;
}

}  // namespace

CControllerEndpoint::CControllerEndpoint(Target target) : m_target(std::move(target)) {}

CControllerEndpoint::~CControllerEndpoint() { Close(); }

bool CControllerEndpoint::Open(const std::string& path, std::string* error) {
    if (m_hWnd) return true;
    plat::CLocalSocketServer::Options options;
    options.path = path;
    if (options.path.empty() && !plat::LocalSocketPath(controller::kSocketName, options.path, error)) return false;
    options.minMessage = controller::kHeader;
    options.maxMessage = controller::kMaxFrame;
    // The window has to exist before the server starts, because the callback posts to it.
    m_hWnd = plat::CreateMessageWindow(
        [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) { return OnWindowMessage(msg, wParam, lParam); });
    // The callback holds its own copy of the handle, since m_hWnd is not guarded by the lock.
    const HWND hWnd = m_hWnd;
    const auto queued = [this, hWnd](std::uint32_t peer) {
        {
            plat::MutexLock guard(m_lock);
            if (std::find(m_peers.begin(), m_peers.end(), peer) == m_peers.end()) m_peers.push_back(peer);
            // A peer is in m_peers once but enters m_waiting at each call; DrainRequests does one
            // Receive per entry.
            m_waiting.push_back(peer);
        }
        // Posted rather than sent, so the server's callback does not wait while the page handles a
        // request.
        plat::PostMessageA(hWnd, kRequestWaits, 0, 0);
    };
    const auto gone = [this](std::uint32_t peer) {
        plat::MutexLock guard(m_lock);
        m_peers.erase(std::remove(m_peers.begin(), m_peers.end(), peer), m_peers.end());
        // Later notices are then dropped by Notify instead of going to a peer that has left. Its
        // entries in m_waiting stay, and DrainRequests skips one whose Receive fails.
        if (m_registered == peer) m_registered = 0;
    };
    if (!m_server.Start(options, queued, gone, error)) {
        plat::DestroyWindow(m_hWnd);
        // A set handle counts as open, so it is cleared to let a later Open try again.
        m_hWnd = nullptr;
        return false;
    }
    return true;
}

void CControllerEndpoint::Close() {
    // The server stops first, as its callbacks use the window and fill the lists cleared below.
    // The lock is taken only afterwards: the callbacks need it too, and a Stop that waits for them
    // would hang if it were held here.
    m_server.Stop();
    if (m_hWnd) plat::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    plat::MutexLock guard(m_lock);
    m_registered = 0;
    m_waiting.clear();
    m_peers.clear();
}

bool CControllerEndpoint::HasController() const {
    plat::MutexLock guard(m_lock);
    return !m_peers.empty();
}

std::uint32_t CControllerEndpoint::Registered() const {
    plat::MutexLock guard(m_lock);
    return m_registered;
}

bool CControllerEndpoint::IsAcceptablePath(const std::string& path) {
    if (path.empty()) return true;
    if (path.size() > controller::kMaxPath) return false;
    if (std::any_of(path.begin(), path.end(), IsControlChar)) return false;
    for (const std::string& part : SplitComponents(path)) {
        // Whole parts are compared, so "a..b" passes and "a\..\b" does not. IsUnder's prefix test
        // alone would accept "/root/../x" as being under "/root".
        if (part == "..") return false;
    }
    if (!plat::IsAbsoluteStationPath(path) && path[0] != '\\') return false;
    const std::string host = plat::ToHostPathAsSpelt(path);
    if (IsUnder(host, plat::ToolRoot())) return true;
    const std::vector<std::string> roots = ConfiguredRoots();
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return IsUnder(host, r); });
}

// Compares addresses and reads nothing through them, so it can be asked about any message's
// parameters. With no lists being passed on this thread the answer is false, even for two null
// values.
bool CControllerEndpoint::IsPassingPortLists(WPARAM in, LPARAM out) {
    return t_passingIn != nullptr && reinterpret_cast<const void*>(in) == t_passingIn &&
           reinterpret_cast<const void*>(out) == t_passingOut;
}

// Keeps the previous pair for the destructor to put back, so nested guards on one thread unwind to
// the outer pair.
CControllerEndpoint::PassingPortLists::PassingPortLists(const REMOTE_PORT_LIST* in, const REMOTE_PORT_LIST* out)
    : m_in(t_passingIn), m_out(t_passingOut) {
    t_passingIn = in;
    t_passingOut = out;
}

CControllerEndpoint::PassingPortLists::~PassingPortLists() {
    t_passingIn = m_in;
    t_passingOut = m_out;
}

HWND CControllerEndpoint::TargetWindow() const {
    // Looked up anew for each request, so a main window created after Open is found.
    return m_target ? m_target() : ui::FindProcessMainWindow(0);
}

LRESULT CControllerEndpoint::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kRequestWaits: DrainRequests(); return 0;
        case WM_REMOTE_ACK: Notify(WM_REMOTE_ACK, 0, {}); return 1;
        case WM_REMOTE_RESULT: {
            // The frame has one field for wParam, so lParam travels as a four-byte payload; both
            // are cut to 32 bits.
            std::vector<unsigned char> flag(4);
            controller::PutU32(flag.data(), static_cast<std::uint32_t>(lParam));
            Notify(WM_REMOTE_RESULT, static_cast<std::uint32_t>(wParam), std::move(flag));
            return 1;
        }
        default: return 0;
    }
}

// A request may show a box whose loop runs this window's messages again: the
// inner call leaves the rest to the outer loop, so replies keep the order of
// the requests.
void CControllerEndpoint::DrainRequests() {
    if (m_draining) return;
    m_draining = true;
    for (;;) {
        std::uint32_t peer = 0;
        {
            // The lock covers only taking the number. Handle takes it again to register a peer,
            // and the callbacks must be able to queue while the page is busy.
            plat::MutexLock guard(m_lock);
            if (m_waiting.empty()) break;
            peer = m_waiting.front();
            m_waiting.erase(m_waiting.begin());
        }
        std::vector<unsigned char> raw;
        if (!m_server.Receive(peer, raw)) continue;
        controller::Frame request;
        if (!controller::Decode(raw, request)) continue;  // the server keeps shorter ones out
        Handle(peer, request);
    }
    m_draining = false;
}

void CControllerEndpoint::Reply(std::uint32_t peer, std::uint32_t message, std::uint32_t answer,
                                std::vector<unsigned char> payload) {
    // The reply repeats the request's message number with kReplyFlag set, and the answer takes the
    // place of wParam. Notices go out without the flag, which tells the two apart.
    controller::Frame f{message | controller::kReplyFlag, answer, std::move(payload)};
    const std::vector<unsigned char> bytes = controller::Encode(f);
    m_server.Send(peer, bytes.data(), bytes.size());
}

void CControllerEndpoint::Notify(std::uint32_t message, std::uint32_t wParam, std::vector<unsigned char> payload) {
    const std::uint32_t peer = Registered();
    if (peer == 0) return;  // no controller registered: it goes nowhere
    controller::Frame f{message, wParam, std::move(payload)};
    const std::vector<unsigned char> bytes = controller::Encode(f);
    m_server.Send(peer, bytes.data(), bytes.size());
}

void CControllerEndpoint::Handle(std::uint32_t peer, const controller::Frame& request) {
    const HWND target = TargetWindow();
    const auto send = [&](WPARAM w, LPARAM l) {
        // Without a target window the answer is 0 and the reply still goes out.
        return static_cast<std::uint32_t>(target ? plat::SendMessageA(target, request.message, w, l) : 0);
    };
    const auto refuse = [&] { Reply(peer, request.message, controller::kRefused); };
    const bool bare = request.payload.empty();
    switch (request.message) {
        case WM_REMOTE_REGISTER: {
            if (!bare) return refuse();
            {
                plat::MutexLock guard(m_lock);
                m_registered = peer;  // the last registration wins
            }
            // The page is given the endpoint's window, where its acknowledgements and results
            // become notices. The registration is stored before this call, so a notice raised
            // while the page handles it already reaches the new controller.
            return Reply(peer, request.message, send(reinterpret_cast<WPARAM>(m_hWnd), 0));
        }
        case WM_REMOTE_RESET_VDEVICE:
        case WM_REMOTE_STOP:
        case WM_REMOTE_MODE:
        case WM_REMOTE_POLL:
            if (!bare) return refuse();
            return Reply(peer, request.message, send(0, 0));
        case WM_REMOTE_START: return HandleStart(peer, request);
        case WM_COPYDATA: {
            // A four-byte kind, the text and its terminating zero: five bytes is the shortest,
            // with an empty text. The last byte is checked first because strlen below relies on
            // it.
            if (request.payload.size() < 5 || request.payload.back() != 0) return refuse();
            const auto kind = static_cast<std::int32_t>(controller::GetU32(request.payload.data()));
            const char* text = reinterpret_cast<const char*>(request.payload.data() + 4);
            // A zero inside the text is refused: "ab", 0, "c", 0 after the kind makes 9 bytes,
            // where strlen gives 2 instead of 4. The path check thus sees the whole text.
            if (std::strlen(text) != request.payload.size() - 5) return refuse();  // one text, one end
            if (kind >= 0 && kind <= 2 && !IsAcceptablePath(text)) return refuse();
            // COPYDATASTRUCT takes a non-const pointer, so the page gets a copy, which lives until
            // the send returns.
            std::vector<unsigned char> data = request.payload;
            COPYDATASTRUCT cds{0, static_cast<DWORD>(data.size()), data.data()};
            return Reply(peer, request.message, send(0, reinterpret_cast<LPARAM>(&cds)));
        }
        default: return refuse();
    }
}

void CControllerEndpoint::HandleStart(std::uint32_t peer, const controller::Frame& request) {
    const HWND target = TargetWindow();
    const bool remoteMode = m_remoteMode && m_remoteMode();
    const auto send = [&](WPARAM w, LPARAM l) {
        return static_cast<std::uint32_t>(target ? plat::SendMessageA(target, WM_REMOTE_START, w, l) : 0);
    };
    const auto refuse = [&] { Reply(peer, request.message, controller::kRefused); };
    switch (request.wParam) {
        case controller::kStartPlain:
            if (!request.payload.empty()) return refuse();
            return Reply(peer, request.message, send(0, 0));
        case controller::kStartExclusion: {
            // Outside remote mode the page would take the flag for an address.
            if (!remoteMode || request.payload.size() != controller::kExclusionList) return refuse();
            std::vector<unsigned char> list = request.payload;
            return Reply(peer, request.message, send(1, reinterpret_cast<LPARAM>(list.data())));
        }
        case controller::kStartPorts: {
            // In remote mode the page reads wParam as a flag, not a list.
            if (remoteMode || request.payload.empty()) return refuse();
            const std::size_t count = request.payload[0];
            // The first byte counts pairs of two bytes, so three pairs need exactly 7 bytes. A
            // count of 0 with nothing after it is accepted.
            if (request.payload.size() != 1 + 2 * count) return refuse();
            std::vector<std::uint8_t> inPairs(request.payload.begin() + 1, request.payload.end());
            // Room for as many pairs as were asked for, and at least one, so that the page gets a
            // usable pointer when the count is 0.
            std::vector<std::uint8_t> outPairs(2 * std::max<std::size_t>(count, 1), 0);
            REMOTE_PORT_LIST in{static_cast<std::uint8_t>(count), reinterpret_cast<std::uint8_t(*)[2]>(inPairs.data())};
            REMOTE_PORT_LIST out{0, reinterpret_cast<std::uint8_t(*)[2]>(outPairs.data())};
            std::uint32_t answer = 0;
            {
                // The guard spans just the send, so IsPassingPortLists recognises these lists only
                // while the page is handling them.
                const PassingPortLists passing(&in, &out);
                answer = send(reinterpret_cast<WPARAM>(&in), reinterpret_cast<LPARAM>(&out));
            }
            // The count the page reports is capped at the number asked for, which keeps the copy
            // inside outPairs: 3 asked and 8 reported gives 3 pairs in a 7-byte payload.
            const std::size_t started = std::min<std::size_t>(out.count, count);
            std::vector<unsigned char> payload(1 + 2 * started);
            payload[0] = static_cast<unsigned char>(started);
            std::copy(outPairs.begin(), outPairs.begin() + 2 * started, payload.begin() + 1);
            return Reply(peer, request.message, answer, std::move(payload));
        }
        default: return refuse();
    }
}
