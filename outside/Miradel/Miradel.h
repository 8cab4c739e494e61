// The material-number manager's interface: libMiradel.so in
// public/DLL/Release/Miradel/, loaded by the operator program at run time.
// The program calls the object's operations by their place in the table
// below (slots 0 .. 11); every buffer is the caller's, zeroed by it, and gets
// a zero-terminated text cut to the buffer's size. An empty text means no
// data. Ports are 0-based.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// Buffer sizes the program passes, by slot.
constexpr std::size_t MIRADEL_MATERIAL_TYPE_LEN = 32;     // slot 4
constexpr std::size_t MIRADEL_NUMBER_LEN = 130;           // slots 3, 5, 7, 8, 9, 10
constexpr std::size_t MIRADEL_LOG_DESTINATION_LEN = 1040; // slot 6
constexpr std::size_t MIRADEL_DEPENDENT_LEN = 2048;       // slot 11

class IMiradel {
public:
    // 0: the interface's version (1).
    virtual int GetVersion() = 0;
    // 1: the page size, 8, 16 or 24 ports; false (nothing kept) for another count.
    virtual BOOL SetPortCount(int portCount) = 0;
    // 2: the operator clicked the tile; false for a tile beyond the page.
    virtual BOOL OnTileClick(int tile) = 0;
    // 3: the work-order number of the port.
    virtual BOOL GetOrderNo(int port, char* buffer) = 0;
    // 4: the material type text.
    virtual BOOL GetMaterialType(int port, char* buffer) = 0;
    // 5: the material number.
    virtual BOOL GetMaterialNo(int port, char* buffer) = 0;
    // 6: the port's log destination, also its sample number.
    virtual BOOL GetLogDestination(int port, char* buffer) = 0;
    // 7: the test PC's number (not per port).
    virtual BOOL GetTestPcNo(char* buffer) = 0;
    // 8: the hub number.
    virtual BOOL GetHubNo(int port, char* buffer) = 0;
    // 9: the test-rack number.
    virtual BOOL GetRackNo(int port, char* buffer) = 0;
    // 10: the relay number.
    virtual BOOL GetRelayNo(int port, char* buffer) = 0;
    // 11: the dependent materials.
    virtual BOOL GetDependentMaterials(int port, char* buffer) = 0;

protected:
    ~IMiradel() = default;
};

extern "C" {
// The manager, reading Miradel.ini beside the library; nullptr when none can be made.
IMiradel* GetMiradel();
void ReleaseMiradel(IMiradel* miradel);
}

using GetMiradelFn = IMiradel* (*)();
using ReleaseMiradelFn = void (*)(IMiradel*);
