// Marks the few platform entry points whose state must exist once per process.
//
// The platform and common libraries are static and get compiled into every
// deliverable with hidden visibility, so each shared library normally holds a
// private copy of their objects. Window handles, the main window, the clock,
// the notifier and the log sink cross deliverables (the framework sends to a
// window the operator program created), so their functions are exported: the
// dynamic loader then binds every copy to the first definition it finds, and
// all deliverables of the process share one registry.
#pragma once

#define PLAT_PROCESS_WIDE __attribute__((visibility("default")))
