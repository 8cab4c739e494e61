/*
 * Keeps one calendar time and shows its date as text. The clock functions turn the host's clock
 * into that form through TimeOf, and the constructor starts from the local one. SetTime checks a
 * new time as a whole before storing it and asking for a repaint; OnPaint then draws what
 * DisplayText builds.
 */
#include "ui/core/controls/DateTimeCtrl.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace ui {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table. February 2024 gives 29, February 1900 gives
// 28.
int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

SYSTEMTIME TimeOf(const std::tm& tm) {
    SYSTEMTIME t;
    // The C fields count years from 1900 and months from 0, so 124 and 1 become 2024 and 2.
    t.wYear = static_cast<WORD>(tm.tm_year + 1900);
    t.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    t.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    t.wDay = static_cast<WORD>(tm.tm_mday);
    t.wHour = static_cast<WORD>(tm.tm_hour);
    t.wMinute = static_cast<WORD>(tm.tm_min);
    t.wSecond = static_cast<WORD>(std::min(tm.tm_sec, 59));  // no leap second
    return t;
}

}  // namespace

SYSTEMTIME LocalTimeNow() {
    std::time_t const now = std::time(nullptr);
    std::tm tm{};
    // A failed conversion gives the default, 1601/1/1.
    return localtime_r(&now, &tm) ? TimeOf(tm) : SYSTEMTIME{};
}

SYSTEMTIME UtcTimeNow() {
    std::time_t const now = std::time(nullptr);
    std::tm tm{};
    return gmtime_r(&now, &tm) ? TimeOf(tm) : SYSTEMTIME{};
}

CDateTimeCtrl::CDateTimeCtrl() : m_time(LocalTimeNow()) {}

bool CDateTimeCtrl::SetTime(const SYSTEMTIME& time) {
    // The month is tested before DaysIn uses it as an index, so the order matters.
    if (time.wYear < 1601 || time.wYear > 30827 || time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 ||
        time.wDay > DaysIn(time.wYear, time.wMonth) || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 ||
        time.wMilliseconds > 999) {
        return false;
    }
    m_time = time;
    Invalidate();
    return true;
}

std::string CDateTimeCtrl::DisplayText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%u/%u/%u", m_time.wYear, m_time.wMonth, m_time.wDay);
    return text;
}

void CDateTimeCtrl::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillSolidRect(rc, IsWindowEnabled() ? RGB(255, 255, 255) : RGB(240, 240, 240));
    dc.Draw3dRect(rc, RGB(160, 160, 160), RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    CRect text = rc;
    text.left += 3;
    dc.DrawText(DisplayText(), text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

}  // namespace ui
