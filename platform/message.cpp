#include "platform/message.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/threadsafety.h"

namespace plat {
namespace {

struct ThreadQueue;
struct Window;

// One mutex guards every queue and the window table: messages are few, and a
// single lock keeps the cross-thread hand-overs free of lock-order questions.
// Handlers always run without it.
struct State {
    plat::Mutex m;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows GUARDED_BY(m);
    std::uintptr_t nextHandle GUARDED_BY(m) = 0x10000;
    HWND mainWindow GUARDED_BY(m) = nullptr;
};

State& S() {
    // Never destroyed: threads may end (and release their windows) after the
    // static objects of the program are gone.
    static State* s = new State;
    return *s;
}


// A SendMessageA in flight: the sender waits until `done`.
struct SentItem {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT periodMs;
    std::uint64_t dueMs;
};

// The messages of one thread's windows.
struct ThreadQueue {
    std::condition_variable cv;  // something arrived, or a send of this thread finished
    std::deque<std::shared_ptr<SentItem>> sent GUARDED_BY(S().m);
    std::deque<MSG> posted GUARDED_BY(S().m);
    std::vector<Timer> timers GUARDED_BY(S().m);
    bool quit GUARDED_BY(S().m) = false;
    int quitCode GUARDED_BY(S().m) = 0;
    bool waiting GUARDED_BY(S().m) = false;          // blocked waiting for messages: responsive
    bool woken GUARDED_BY(S().m) = false;            // ThreadWaker called since PumpingWait last looked
    std::shared_ptr<std::function<void()>> wakeHook GUARDED_BY(S().m);  // a foreign loop's; called without the lock
    std::uint64_t lastLookMs GUARDED_BY(S().m) = Clock().NowMs();  // when the thread last looked at its queue
};

struct Window {
    MessageHandler handler;
    std::shared_ptr<ThreadQueue> owner;
};

void Complete(SentItem& item, LRESULT result) {
    item.result = result;
    item.done = true;
    item.sender->cv.notify_all();
}

// Forgets every trace of a window in its owner's queue; senders waiting on it
// get 0.
void DropWindowLocked(HWND hwnd, ThreadQueue& q) REQUIRES(S().m) {
    for (auto it = q.sent.begin(); it != q.sent.end();) {
        if ((*it)->hwnd == hwnd) {
            Complete(**it, 0);
            it = q.sent.erase(it);
        } else {
            ++it;
        }
    }
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                   q.posted.end());
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                   q.timers.end());
}

void EndThread(const std::shared_ptr<ThreadQueue>& q) {
    MutexLock lk(S().m);
    auto& windows = S().windows;
    for (auto it = windows.begin(); it != windows.end();) {
        if (it->second->owner == q) {
            DropWindowLocked(reinterpret_cast<HWND>(it->first), *q);
            it = windows.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& item : q->sent) Complete(*item, 0);
    q->sent.clear();
    q->posted.clear();
    q->timers.clear();
}

// The calling thread's queue, made on first use and released when the thread
// ends, together with the windows the thread still owns.
struct ThreadSlot {
    std::shared_ptr<ThreadQueue> q;
    ~ThreadSlot();
};
thread_local ThreadSlot t_slot;
// Set once t_slot is gone. Code that runs after the thread's own destructors
// (another thread-local object's destructor, or the exit handlers on the main
// thread, which may wait for other threads) gets a queue of its own: a second
// slot, released like the first if the thread still destroys thread-local
// objects, and past that one that is never released.
thread_local bool t_slotGone = false;
thread_local bool t_lateSlotGone = false;
thread_local std::shared_ptr<ThreadQueue>* t_lastQueue = nullptr;
thread_local std::uint64_t t_handled = 0;

std::shared_ptr<ThreadQueue> NewQueue() {
    return std::make_shared<ThreadQueue>();
}

struct LateSlot {
    std::shared_ptr<ThreadQueue> q = NewQueue();
    ~LateSlot() {
        EndThread(q);
        t_lateSlotGone = true;
    }
};

ThreadSlot::~ThreadSlot() {
    if (q) EndThread(q);
    t_slotGone = true;
}

// The queue of the calling thread once t_slot is gone.
std::shared_ptr<ThreadQueue> LateQueue() {
    if (!t_lateSlotGone) {
        thread_local LateSlot late;
        return late.q;
    }
    if (t_lastQueue == nullptr) t_lastQueue = new std::shared_ptr<ThreadQueue>(NewQueue());
    return *t_lastQueue;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (t_slotGone) return LateQueue();
    if (!t_slot.q) t_slot.q = NewQueue();
    return t_slot.q;
}

std::shared_ptr<Window> FindLocked(HWND hwnd) REQUIRES(S().m) {
    auto it = S().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == S().windows.end() ? nullptr : it->second;
}

bool Matches(HWND hwnd, UINT message, HWND filter, UINT min, UINT max) {
    if (filter && hwnd != filter) return false;
    if (min == 0 && max == 0) return true;
    return message >= min && message <= max;
}

// The owner's wake hook, to be called once the lock is released.
std::shared_ptr<std::function<void()>> HookLocked(const ThreadQueue& q) REQUIRES(S().m) {
    return q.wakeHook;
}

void CallHook(const std::shared_ptr<std::function<void()>>& hook) {
    if (hook && *hook) (*hook)();
}

DWORD TimeStamp() {
    return static_cast<DWORD>(Clock().NowMs());
}

// Runs the oldest message sent to this thread. Takes and gives back the lock.
// The analysis cannot follow the lock given back and taken again through the
// caller's scoped lock: the body is unchecked, its callers are.
void HandleOneSentLocked(MutexLock& lk, ThreadQueue& q) REQUIRES(S().m) NO_THREAD_SAFETY_ANALYSIS {
    std::shared_ptr<SentItem> item = q.sent.front();
    q.sent.pop_front();
    std::shared_ptr<Window> win = FindLocked(item->hwnd);
    bool const wasWaiting = q.waiting;
    q.waiting = false;
    LRESULT result = 0;
    if (win) {
        // The sender is released however the handler ends.
        struct Release {
            MutexLock& lk;
            SentItem& item;
            LRESULT& result;
            ~Release() {
                lk.Lock();
                Complete(item, result);
            }
        } release{lk, *item, result};
        lk.Unlock();
        ++t_handled;
        result = win->handler(item->hwnd, item->msg, item->wParam, item->lParam);
    } else {
        Complete(*item, 0);
    }
    q.waiting = wasWaiting;
    q.lastLookMs = Clock().NowMs();
}

bool TakePostedLocked(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove) REQUIRES(S().m) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(it->hwnd, it->message, filter, min, max)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    return false;
}

bool HasPostedLocked(const ThreadQueue& q, HWND filter, UINT min, UINT max) REQUIRES(S().m) {
    return std::any_of(q.posted.begin(), q.posted.end(),
                       [&](const MSG& m) { return Matches(m.hwnd, m.message, filter, min, max); });
}

bool TakeQuitLocked(ThreadQueue& q, MSG* out, bool remove) REQUIRES(S().m) {
    if (!q.quit) return false;
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, TimeStamp()};
    if (remove) q.quit = false;
    return true;
}

bool TakeTimerLocked(ThreadQueue& q, MSG* out, HWND filter, UINT min, UINT max, bool remove) REQUIRES(S().m) {
    std::uint64_t const now = Clock().NowMs();
    for (auto& t : q.timers) {
        if (t.dueMs > now || !Matches(t.hwnd, WM_TIMER, filter, min, max)) continue;
        *out = MSG{t.hwnd, WM_TIMER, static_cast<WPARAM>(t.id), 0, static_cast<DWORD>(now)};
        // Periods missed meanwhile are not made up: one WM_TIMER, then a full period.
        if (remove) t.dueMs = now + t.periodMs;
        return true;
    }
    return false;
}

// The moment the first timer of interest falls due: how long GetMessageA may wait.
std::uint64_t TimerDueLocked(const ThreadQueue& q, HWND filter, UINT min, UINT max) REQUIRES(S().m) {
    std::uint64_t due = NO_DEADLINE;
    for (auto const& t : q.timers) {
        if (Matches(t.hwnd, WM_TIMER, filter, min, max)) due = std::min(due, t.dueMs);
    }
    return due;
}

}  // namespace

HWND CreateMessageWindow(MessageHandler handler) {
    auto q = CurrentQueue();
    MutexLock lk(S().m);
    std::uintptr_t const id = S().nextHandle++;
    S().windows[id] = std::make_shared<Window>(Window{std::move(handler), q});
    q->lastLookMs = Clock().NowMs();
    return reinterpret_cast<HWND>(id);
}

BOOL DestroyWindow(HWND hwnd) {
    MutexLock lk(S().m);
    auto win = FindLocked(hwnd);
    if (!win) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    S().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    DropWindowLocked(hwnd, *win->owner);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    MutexLock lk(S().m);
    return FindLocked(hwnd) ? TRUE : FALSE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto me = CurrentQueue();
    MutexLock lk(S().m);
    auto win = FindLocked(hwnd);
    if (!win) {
        lk.Unlock();
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (win->owner == me) {
        lk.Unlock();
        return win->handler(hwnd, msg, wParam, lParam);
    }
    auto item = std::make_shared<SentItem>(SentItem{hwnd, msg, wParam, lParam, 0, false, me});
    win->owner->sent.push_back(item);
    win->owner->cv.notify_all();
    if (auto hook = HookLocked(*win->owner)) {
        // The item is checked again below, so nothing is lost meanwhile.
        lk.Unlock();
        CallHook(hook);
        lk.Lock();
    }

    bool const wasWaiting = me->waiting;
    me->waiting = true;
    while (!item->done) {
        if (!me->sent.empty()) {
            HandleOneSentLocked(lk, *me);
            continue;
        }
        // No time-out: the handler decides how long this takes.
        me->cv.wait(lk.Native());
    }
    me->waiting = wasWaiting;
    return item->result;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    std::shared_ptr<std::function<void()>> hook;
    {
        MutexLock lk(S().m);
        auto win = FindLocked(hwnd);
        if (!win) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        win->owner->posted.push_back(MSG{hwnd, msg, wParam, lParam, TimeStamp()});
        win->owner->cv.notify_all();
        hook = HookLocked(*win->owner);
    }
    CallHook(hook);
    return TRUE;
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax) {
    auto me = CurrentQueue();
    MutexLock lk(S().m);
    for (;;) {
        me->lastLookMs = Clock().NowMs();
        if (!me->sent.empty()) {
            HandleOneSentLocked(lk, *me);
            continue;
        }
        if (TakePostedLocked(*me, msg, hwnd, msgFilterMin, msgFilterMax, true)) return msg->message != WM_QUIT;
        if (TakeQuitLocked(*me, msg, true)) return FALSE;
        if (TakeTimerLocked(*me, msg, hwnd, msgFilterMin, msgFilterMax, true)) return TRUE;

        std::uint64_t const due = TimerDueLocked(*me, hwnd, msgFilterMin, msgFilterMax);
        bool const wasWaiting = me->waiting;
        me->waiting = true;
        Clock().WaitUntil(lk.Native(), me->cv, due, [&]() REQUIRES(S().m) {
            return !me->sent.empty() || me->quit || HasPostedLocked(*me, hwnd, msgFilterMin, msgFilterMax);
        });
        me->waiting = wasWaiting;
    }
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
    auto me = CurrentQueue();
    MutexLock lk(S().m);
    me->lastLookMs = Clock().NowMs();
    // Only the sends that wait now: threads that send again as soon as they
    // are answered would otherwise keep the caller here, away from its
    // posted messages and its own loop, for as long as they run.
    for (std::size_t waiting = me->sent.size(); waiting > 0 && !me->sent.empty(); --waiting) {
        HandleOneSentLocked(lk, *me);
    }
    bool const remove = (removeMsg & PM_REMOVE) != 0;
    if (TakePostedLocked(*me, msg, hwnd, msgFilterMin, msgFilterMax, remove)) return TRUE;
    if (TakeQuitLocked(*me, msg, remove)) return TRUE;
    return TakeTimerLocked(*me, msg, hwnd, msgFilterMin, msgFilterMax, remove) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    std::shared_ptr<Window> win;
    {
        MutexLock lk(S().m);
        win = FindLocked(msg->hwnd);
        // A handler runs only on its owner thread.
        if (!win || win->owner != (t_slotGone ? LateQueue() : t_slot.q)) return 0;
    }
    ++t_handled;
    return win->handler(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
    auto me = CurrentQueue();
    MutexLock lk(S().m);
    me->quit = true;
    me->quitCode = exitCode;
    me->cv.notify_all();
}

int Pump() {
    auto me = CurrentQueue();
    int handled = 0;
    MutexLock lk(S().m);
    for (;;) {
        me->lastLookMs = Clock().NowMs();
        if (!me->sent.empty()) {
            HandleOneSentLocked(lk, *me);
            ++handled;
            continue;
        }
        MSG m;
        if (!TakePostedLocked(*me, &m, nullptr, 0, 0, true) && !TakeTimerLocked(*me, &m, nullptr, 0, 0, true)) break;
        if (m.message == WM_QUIT) {
            // A posted quit waits for the thread's message loop.
            me->quit = true;
            me->quitCode = static_cast<int>(m.wParam);
            continue;
        }
        lk.Unlock();
        DispatchMessageA(&m);
        lk.Lock();
        ++handled;
    }
    return handled;
}

void SetWakeHook(std::function<void()> hook) {
    auto me = CurrentQueue();
    MutexLock lk(S().m);
    me->wakeHook = hook ? std::make_shared<std::function<void()>>(std::move(hook)) : nullptr;
}

std::function<void()> ThreadWaker() {
    // A weak reference: a waker kept after the thread ended wakes nobody.
    std::weak_ptr<ThreadQueue> target = CurrentQueue();
    return [target] {
        std::shared_ptr<std::function<void()>> hook;
        {
            MutexLock lk(S().m);
            auto q = target.lock();
            if (!q) return;
            q->woken = true;
            q->cv.notify_all();
            hook = HookLocked(*q);
        }
        CallHook(hook);
    };
}

bool PumpingWait(const std::function<bool()>& done, DWORD timeoutMs) {
    auto me = CurrentQueue();
    std::uint64_t const deadline = timeoutMs == INFINITE ? NO_DEADLINE : Clock().NowMs() + timeoutMs;
    MutexLock lk(S().m);
    for (;;) {
        me->woken = false;
        lk.Unlock();
        if (done()) return true;
        lk.Lock();
        me->lastLookMs = Clock().NowMs();
        if (!me->sent.empty()) {
            HandleOneSentLocked(lk, *me);
            continue;
        }
        if (Clock().NowMs() >= deadline) break;
        bool const wasWaiting = me->waiting;
        me->waiting = true;
        Clock().WaitUntil(lk.Native(), me->cv, deadline,
                          [&]() REQUIRES(S().m) { return me->woken || !me->sent.empty(); });
        me->waiting = wasWaiting;
    }
    lk.Unlock();
    return done();
}

BOOL IsHungAppWindow(HWND hwnd) {
    MutexLock lk(S().m);
    auto win = FindLocked(hwnd);
    if (!win) return FALSE;
    ThreadQueue const& q = *win->owner;
    if (q.waiting) return FALSE;
    if (q.sent.empty() && q.posted.empty()) return FALSE;
    std::uint64_t const now = Clock().NowMs();
    // A clock swapped for another one may stand behind the last look.
    std::uint64_t const idle = now > q.lastLookMs ? now - q.lastLookMs : 0;
    return idle >= HUNG_WINDOW_TIMEOUT_MS ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    MutexLock lk(S().m);
    auto win = FindLocked(hwnd);
    if (!win) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    UINT const period = std::max(elapseMs, USER_TIMER_MINIMUM);
    std::uint64_t const due = Clock().NowMs() + period;
    auto& timers = win->owner->timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != timers.end()) {
        it->periodMs = period;
        it->dueMs = due;
    } else {
        timers.push_back(Timer{hwnd, id, period, due});
    }
    win->owner->cv.notify_all();
    auto hook = HookLocked(*win->owner);
    lk.Unlock();
    CallHook(hook);
    return id != 0 ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    MutexLock lk(S().m);
    auto win = FindLocked(hwnd);
    if (!win) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto& timers = win->owner->timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end()) return FALSE;
    timers.erase(it);
    return TRUE;
}

std::uint64_t NextTimerDue() {
    auto me = CurrentQueue();
    MutexLock lk(S().m);
    return TimerDueLocked(*me, nullptr, 0, 0);
}

std::uint64_t HandledMessages() { return t_handled; }

void SetMainWindow(HWND hwnd) {
    MutexLock lk(S().m);
    S().mainWindow = hwnd;
}

HWND GetMainWindow() {
    MutexLock lk(S().m);
    return S().mainWindow;
}

}  // namespace plat
