#pragma once
// "Download Interval": the start and end of the part of a log to download, opened with
// the last accepted interval (or the whole log). Times are shown as standard (winter)
// clock times all year.

#include <ctime>
#include <memory>

#include "ui/Dialog.h"

namespace Ui {
class DlgDownloadInterval;
}

class CDlgDownloadInterval : public telvane::ui::Dialog {
public:
    CDlgDownloadInterval(std::time_t logStart, std::time_t logEnd,
                         telvane::ui::IPrompter *prompter = nullptr);
    ~CDlgDownloadInterval() override;

    // The standard-clock date (local midnight) and time of day (on 2000-01-01) of t,
    // both of the same instant.
    static std::time_t DateOnly(std::time_t t);
    static std::time_t TimeOfDay(std::time_t t);
    // The moment whose standard-clock date and time these are.
    static std::time_t CombineDateTime(std::time_t date, std::time_t time);

    // The limits: the log's start and end, after OK the chosen ones.
    std::time_t m_tStart;
    std::time_t m_tEnd;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void onCommand(int id) override;

private:
    void SplitInterval();
    void LoadSavedInterval();
    void SaveInterval() const;
    void SetPickers();
    void GetPickers();

    std::time_t m_tStartDate = 0;
    std::time_t m_tStartTime = 0;
    std::time_t m_tEndDate = 0;
    std::time_t m_tEndTime = 0;
    std::unique_ptr<Ui::DlgDownloadInterval> m_ui;
};
