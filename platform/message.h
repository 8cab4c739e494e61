// Window messages between the station's threads.
//
// A window here is a message target: a handle (HWND) to a handler function,
// owned by the thread that created it. As on the system the station was
// designed for:
// - SendMessageA runs the handler on the owner thread and blocks the sender
//   until it has returned, so pointers passed in wParam/lParam may point into
//   the sender's stack; called on the owner thread it calls the handler
//   directly. While a thread waits in SendMessageA it still handles messages
//   sent to its own windows, so two threads sending to each other do not lock.
// - PostMessageA queues and returns at once; the owner takes posted messages
//   with GetMessageA/PeekMessageA and hands them to DispatchMessageA.
// - Messages sent from other threads are handled inside the owner's
//   GetMessageA/PeekMessageA/Pump calls, before any posted message.
// - A destroyed window, or one whose owner thread has ended, is gone: sending
//   to it returns 0 at once, and senders waiting on it are released with 0.
// - Timers (SetTimer) deliver WM_TIMER through the owner's pump when no posted
//   message waits, on the station's clock (platform/clock.h); a timer that
//   missed several periods delivers one WM_TIMER.
// Handles are never reused, so a stale handle is simply an invalid one.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/processwide.h"
#include "platform/wintypes.h"

struct HWND__;
using HWND = HWND__*;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using PVOID = void*;

// Messages of the platform.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_DEVICECHANGE = 0x0219;   // wParam DBT_DEVNODES_CHANGED: devices came or went
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr UINT WM_USER = 0x0400;

// Messages of the station, to the operator program's main window.
constexpr UINT WM_DISK_EVENT = 0x803;      // drive watcher: lParam kind, wParam the disk record
constexpr UINT WM_PARAM_FILE_CHANGE = 0x805; // parameter page: a parameter file was loaded or saved
constexpr UINT WM_PORT_DONE = 0x868;       // thread manager: a port's run ended
constexpr UINT WM_VDEVICE_UP = 0x86A;      // port tiles
constexpr UINT WM_VDEVICE_DOWN = 0x86B;
constexpr UINT WM_SHOW_MP_DETAIL = 0x86C;
constexpr UINT WM_MP_STATUS = 0x86D;       // framework: step record and progress range
constexpr UINT WM_COMM_SEND = 0x86E;       // framework: wParam a buffer whose text at byte 9 goes over the link
constexpr UINT WM_MP_STARTED = 0x870;      // a port's run has started
constexpr UINT WM_ALL_PORTS_DONE = 0x873;  // thread manager: no port runs any more
constexpr UINT WM_OUTPUT_DMP = 0x874;      // framework: a run's first error, port and detail-file text
constexpr UINT WM_PORT_NUM_CHANGE = 0x875; // main page: the port count setting changed; the frame rebuilds the pages

// Kinds of WM_DISK_EVENT (its lParam). Kinds with a record carry it in wParam,
// valid only while the handler runs.
constexpr LPARAM DISK_EVENT_ACCEPTED = 0;     // drive accepted: record; sent
constexpr LPARAM DISK_EVENT_REMOVED = 2;      // drive removed: record, already closed; sent
constexpr LPARAM DISK_EVENT_CHANGED = 3;      // refreshed or relocated: record; sent
constexpr LPARAM DISK_EVENT_SCAN_DONE = 4;    // every initial scan started so far ended; posted
constexpr LPARAM DISK_EVENT_RESCAN_DONE = 5;  // a rescan ended; sent
constexpr LPARAM DISK_EVENT_REFRESH_DONE = 6; // a refresh or relocation ended; posted

// Remote control, between the station and a controller window.
constexpr UINT WM_REMOTE_REGISTER = 0x2C00;
constexpr UINT WM_REMOTE_ACK = 0x2C01;
constexpr UINT WM_REMOTE_RESET_VDEVICE = 0x2C02;
constexpr UINT WM_REMOTE_START = 0x2C03;
constexpr UINT WM_REMOTE_RESULT = 0x2C04;
constexpr UINT WM_REMOTE_STOP = 0x2C05;
constexpr UINT WM_LINK_KIND_06 = 0x2C06;
constexpr UINT WM_REMOTE_MODE = 0x2C07;
constexpr UINT WM_LINK_KIND_26 = 0x2C08;
constexpr UINT WM_REMOTE_POLL = 0x2C0A;

// PeekMessageA: leave the message in the queue, or take it.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// The shortest timer period; shorter ones are raised to it.
constexpr UINT USER_TIMER_MINIMUM = 10;

// A window that has been idle this long while messages wait is hung.
constexpr DWORD HUNG_WINDOW_TIMEOUT_MS = 5000;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // low 32 bits of the clock when the message was queued
};

// lParam of WM_COPYDATA. The data is the sender's and valid only while the
// handler runs; the receiver copies what it keeps.
struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

namespace plat {

using MessageHandler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a window owned by the calling thread; its handler runs only on that
// thread.
PLAT_PROCESS_WIDE HWND CreateMessageWindow(MessageHandler handler);
// Destroys a window; messages still queued for it are discarded and threads
// waiting in SendMessageA to it get 0. FALSE for an invalid handle.
PLAT_PROCESS_WIDE BOOL DestroyWindow(HWND hwnd);
PLAT_PROCESS_WIDE BOOL IsWindow(HWND hwnd);

PLAT_PROCESS_WIDE LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// FALSE for an invalid handle (ERROR_INVALID_WINDOW_HANDLE) and for
// WM_COPYDATA, whose data would be gone before the handler ran
// (ERROR_MESSAGE_SYNC_ONLY).
PLAT_PROCESS_WIDE BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The calling thread's message loop. GetMessageA blocks until a posted
// message or timer of a window of the calling thread is there (filtered by
// window and by message range when hwnd is non-null or min/max non-zero),
// handling sent messages meanwhile; it returns FALSE for WM_QUIT.
// PeekMessageA handles the sent messages that wait when it is called (not
// those sent meanwhile) and returns at once.
PLAT_PROCESS_WIDE BOOL GetMessageA(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax);
PLAT_PROCESS_WIDE BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);
// Runs the handler of msg->hwnd; call it on the owner thread. 0 when the
// window is gone.
PLAT_PROCESS_WIDE LRESULT DispatchMessageA(const MSG* msg);
// Makes the calling thread's GetMessageA return FALSE once the messages posted
// before it are taken.
PLAT_PROCESS_WIDE void PostQuitMessage(int exitCode);

// Handles every sent message, posted message and due timer that waits for the
// calling thread's windows, without blocking; a pending quit stays pending.
// Returns the number of messages handled.
PLAT_PROCESS_WIDE int Pump();

// A thread that runs a loop of its own instead of GetMessageA (a GUI
// toolkit's) installs a wake hook: it is called, on the thread that queues,
// each time a message is sent or posted to one of the installing thread's
// windows, a timer of them is set, or the thread is woken (ThreadWaker); the
// hook then arranges for the owner to call Pump. It runs without any lock of
// this layer held and must not block. An empty function removes it.
PLAT_PROCESS_WIDE void SetWakeHook(std::function<void()> hook);

// A callable that wakes the calling thread from PumpingWait (and calls its
// wake hook); any thread may call it, also after the thread has ended.
PLAT_PROCESS_WIDE std::function<void()> ThreadWaker();

// Waits until done() holds or timeoutMs of the station's clock have passed
// (INFINITE: no limit), handling messages sent to the calling thread's
// windows meanwhile; posted messages and timers stay queued. done() is
// called without any lock of this layer held, at the start and each time the
// thread is woken (ThreadWaker) or has handled a sent message: whoever makes
// it true wakes the waiter. Returns done() as last seen.
PLAT_PROCESS_WIDE bool PumpingWait(const std::function<bool()>& done, DWORD timeoutMs);

// TRUE when messages wait for the window and its owner thread has neither
// looked at its queue for HUNG_WINDOW_TIMEOUT_MS of the station's clock nor is
// blocked waiting for messages now. FALSE for an invalid handle.
PLAT_PROCESS_WIDE BOOL IsHungAppWindow(HWND hwnd);

// Starts (or restarts, for the same hwnd and id) a timer that posts WM_TIMER
// with wParam = id every elapseMs. Returns a non-zero value, or 0 for an
// invalid window.
PLAT_PROCESS_WIDE UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
PLAT_PROCESS_WIDE BOOL KillTimer(HWND hwnd, UINT_PTR id);
// The moment on the station's clock at which the first timer of the calling
// thread's windows falls due (a past one when one is due already);
// NO_DEADLINE when the thread has none. A loop that waits for its thread's
// messages without GetMessageA waits no longer than this.
PLAT_PROCESS_WIDE std::uint64_t NextTimerDue();

// Messages the calling thread has handled so far: sent ones from other
// threads and those handed to DispatchMessageA (posted ones and timers). A
// watcher of the thread's windows that finds it unchanged knows that no
// handler ran since it last looked.
PLAT_PROCESS_WIDE std::uint64_t HandledMessages();

// The application's main window, which the program registers once its main
// window exists; libraries address their notices to it. nullptr when none.
PLAT_PROCESS_WIDE void SetMainWindow(HWND hwnd);
PLAT_PROCESS_WIDE HWND GetMainWindow();

}  // namespace plat
