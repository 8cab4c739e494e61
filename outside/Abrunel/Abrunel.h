// The crash reporter's exports.
//
// SetCustomUnhandledExceptionFilter(mode) installs handlers for the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). On one of them the
// handler writes a report into the dump folder, "crash_<pid>_<signal>.txt":
// the signal and a backtrace, and with mode 2 also the process's memory map
// (to place the addresses of the backtrace). The signal then takes its
// default course, so the process still ends as it would have. Mode 0 removes
// the handlers. The dump folder is \UI_3\log\dump\ under the tool root unless
// SetDumpFileDir named another; it is made (0700) when the handlers are
// installed.
#pragma once

extern "C" {
__attribute__((visibility("default"))) void SetCustomUnhandledExceptionFilter(int mode);
__attribute__((visibility("default"))) void SetDumpFileDir(const char* stationDir);
}
