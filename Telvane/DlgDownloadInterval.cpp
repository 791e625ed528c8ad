#include "DlgDownloadInterval.h"
#include "ui_DlgDownloadInterval.h"

#include <limits>

#include "RangeFile.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "registry/Registry.h"

using namespace telvane::ui;

namespace {

const char *const kStartDateValue = "Start Date";
const char *const kEndDateValue = "End Date";

// The clock of standard time at t: the local clock, an hour back while daylight saving
// is in effect.
std::tm standardClock(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    if (local.tm_isdst > 0) {
        std::time_t back = t - 3600;
        localtime_r(&back, &local);
        local.tm_isdst = 0;
    }
    return local;
}

} // namespace

CDlgDownloadInterval::CDlgDownloadInterval(std::time_t logStart, std::time_t logEnd,
                                           IPrompter *prompter)
    : Dialog(prompter), m_tStart(logStart), m_tEnd(logEnd),
      m_ui(std::make_unique<Ui::DlgDownloadInterval>())
{
    m_ui->setupUi(widget());
    indexControls({IDOK, IDCANCEL, IDC_GET_MAX_INTERVAL, IDC_START_DATE, IDC_START_TIME,
                   IDC_END_DATE, IDC_END_TIME});
    SplitInterval();
    LoadSavedInterval();
}

CDlgDownloadInterval::~CDlgDownloadInterval() = default;

std::time_t CDlgDownloadInterval::DateOnly(std::time_t t)
{
    std::tm c = standardClock(t);
    std::tm d{};
    d.tm_year = c.tm_year;
    d.tm_mon = c.tm_mon;
    d.tm_mday = c.tm_mday;
    d.tm_isdst = -1;
    return std::mktime(&d);
}

std::time_t CDlgDownloadInterval::TimeOfDay(std::time_t t)
{
    std::tm c = standardClock(t);
    std::tm d{};
    d.tm_year = 100;
    d.tm_mon = 0;
    d.tm_mday = 1;
    d.tm_hour = c.tm_hour;
    d.tm_min = c.tm_min;
    d.tm_sec = c.tm_sec;
    d.tm_isdst = -1;
    return std::mktime(&d);
}

std::time_t CDlgDownloadInterval::CombineDateTime(std::time_t date, std::time_t time)
{
    std::tm d{}, t{};
    localtime_r(&date, &d);
    localtime_r(&time, &t);
    std::tm c{};
    c.tm_year = d.tm_year;
    c.tm_mon = d.tm_mon;
    c.tm_mday = d.tm_mday;
    c.tm_hour = t.tm_hour;
    c.tm_min = t.tm_min;
    c.tm_sec = t.tm_sec;
    c.tm_isdst = 0; // the pickers show standard time
    return std::mktime(&c);
}

void CDlgDownloadInterval::SplitInterval()
{
    m_tStartDate = DateOnly(m_tStart);
    m_tStartTime = TimeOfDay(m_tStart);
    m_tEndDate = DateOnly(m_tEnd);
    m_tEndTime = TimeOfDay(m_tEnd);
}

void CDlgDownloadInterval::LoadSavedInterval()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kTelvaneKey, KEY_READ) != ERROR_SUCCESS)
        return;
    ULONGLONG value = 0;
    if (key.QueryQWORDValue(kStartDateValue, value) == ERROR_SUCCESS) {
        m_tStartDate = DateOnly(std::time_t(LONGLONG(value)));
        m_tStartTime = TimeOfDay(std::time_t(LONGLONG(value)));
    }
    if (key.QueryQWORDValue(kEndDateValue, value) == ERROR_SUCCESS) {
        m_tEndDate = DateOnly(std::time_t(LONGLONG(value)));
        m_tEndTime = TimeOfDay(std::time_t(LONGLONG(value)));
    }
}

void CDlgDownloadInterval::SaveInterval() const
{
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kTelvaneKey) != ERROR_SUCCESS)
        return;
    key.SetQWORDValue(kStartDateValue, ULONGLONG(LONGLONG(m_tStart)));
    key.SetQWORDValue(kEndDateValue, ULONGLONG(LONGLONG(m_tEnd)));
    key.Flush();
}

void CDlgDownloadInterval::SetPickers()
{
    setDateTime(IDC_START_DATE, m_tStartDate);
    setDateTime(IDC_START_TIME, m_tStartTime);
    setDateTime(IDC_END_DATE, m_tEndDate);
    setDateTime(IDC_END_TIME, m_tEndTime);
}

void CDlgDownloadInterval::GetPickers()
{
    m_tStartDate = dateTime(IDC_START_DATE);
    m_tStartTime = dateTime(IDC_START_TIME);
    m_tEndDate = dateTime(IDC_END_DATE);
    m_tEndTime = dateTime(IDC_END_TIME);
}

bool CDlgDownloadInterval::onInitDialog()
{
    // A device time holds 32 bits: nothing outside them can be asked for.
    const std::time_t first = DeviceEpoch() + std::numeric_limits<INT>::min();
    for (int id : {IDC_START_DATE, IDC_END_DATE})
        setDateTimeRange(id, DateOnly(first) + 86400, DateOnly(LastDeviceMoment()) - 86400);
    SetPickers();
    return true;
}

void CDlgDownloadInterval::onCommand(int id)
{
    if (id == IDC_GET_MAX_INTERVAL) {
        SplitInterval();
        SetPickers();
    }
}

void CDlgDownloadInterval::onOK()
{
    GetPickers();
    std::time_t start = CombineDateTime(m_tStartDate, m_tStartTime);
    std::time_t end = CombineDateTime(m_tEndDate, m_tEndTime);
    if (start <= end) {
        m_tStart = start;
        m_tEnd = end;
        SaveInterval();
        endDialog(IDOK);
        return;
    }
    messageBox("Start Date/Time Cannot Exceed End Date/Time", MB_OK | MB_ICONERROR);
    SplitInterval();
    SetPickers();
}
