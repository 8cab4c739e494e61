// The date-time picker: a calendar time the program sets and reads, shown as
// "yyyy/m/d"; DTN_DATETIMECHANGE tells the parent of a change the operator
// makes.
#pragma once

#include "ui/core/Controls.h"

namespace ui {

// A calendar time as the system's time calls take it.
struct SYSTEMTIME {
    WORD wYear = 1601;
    WORD wMonth = 1;
    WORD wDayOfWeek = 1;
    WORD wDay = 1;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

// The time now, on the host's local clock or in UTC.
SYSTEMTIME LocalTimeNow();
SYSTEMTIME UtcTimeNow();

constexpr UINT DTN_DATETIMECHANGE = static_cast<UINT>(-759);
constexpr DWORD GDT_VALID = 0;

class CDateTimeCtrl : public CWnd {
public:
    // Starts at the local time of its making, until the program sets one.
    CDateTimeCtrl();
    // False, and no change, for a time the calendar has not (month 13, day 0).
    bool SetTime(const SYSTEMTIME& time);
    DWORD GetTime(SYSTEMTIME& time) const {
        time = m_time;
        return GDT_VALID;
    }
    // "yyyy/m/d" of the time shown.
    std::string DisplayText() const;

protected:
    void OnPaint() override;

private:
    SYSTEMTIME m_time;
};

}  // namespace ui
