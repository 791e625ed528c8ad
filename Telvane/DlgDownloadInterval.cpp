#include "DlgDownloadInterval.h"
#include "ui_DlgDownloadInterval.h"

#include <QDateTimeEdit>
#include <QLocale>

#include <limits>

#include "RangeFile.h"
#include "TelvaneResources.h"
#include "TelvaneSettings.h"
#include "registry/Registry.h"

using namespace telvane::ui;

namespace {

const char *const kStartDateValue = "Start Date";
const char *const kEndDateValue = "End Date";

// The pickers' clock is standard time, the local clock less its daylight-saving hour.
// The offset is the one in force at t itself: an hour earlier it may differ (the first
// hour after the spring change).
std::time_t standardOffset(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff - (local.tm_isdst > 0 ? 3600 : 0);
}

std::tm standardClock(std::time_t t)
{
    const std::time_t shifted = t + standardOffset(t);
    std::tm clock{};
    gmtime_r(&shifted, &clock);
    clock.tm_isdst = 0;
    return clock;
}

// The instant whose standard clock reads `clock`. The standard offset is the same on
// both sides of a daylight-saving change, so the search settles at once; it is bounded
// for a zone that moved its standard time, where a reading may have no instant.
std::time_t fromStandardClock(std::tm clock)
{
    const std::time_t reading = timegm(&clock);
    std::time_t t = reading - standardOffset(reading);
    for (int i = 0; i < 4; ++i) {
        const std::time_t next = reading - standardOffset(t);
        if (next == t)
            break;
        t = next;
    }
    return t;
}

// The user's short date, with the whole year: a two-digit year cannot be picked safely.
QString pickerDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// The user's time with seconds: the long time format without its zone name (the
// pickers show standard time all year, whatever the zone's name at the moment).
QString pickerTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == '\'')
            quoted = !quoted;
        if (!quoted && c == 't')
            continue;
        out += c;
    }
    return out.simplified();
}

} // namespace

CDlgDownloadInterval::CDlgDownloadInterval(std::time_t logStart, std::time_t logEnd,
                                           IPrompter *prompter)
    : Dialog(prompter), m_tStart(logStart), m_tEnd(logEnd),
      m_ui(std::make_unique<Ui::DlgDownloadInterval>())
{
    m_ui->setupUi(widget());
    const QLocale locale;
    for (QDateTimeEdit *date : {m_ui->startDate, m_ui->endDate})
        date->setDisplayFormat(pickerDateFormat(locale));
    for (QDateTimeEdit *time : {m_ui->startTime, m_ui->endTime})
        time->setDisplayFormat(pickerTimeFormat(locale));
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
    return fromStandardClock(c);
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
