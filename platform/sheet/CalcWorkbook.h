#pragma once
// Workbook and its Charts collection of the object model, over a Calc document.

#include <memory>
#include <span>

#include "sheet/CalcSession.h"
#include "sheet/ExcelTypes.h"
#include "sheet/SheetDispatch.h"

namespace telvane::sheet {

class CWorkbook : public com::ComObject<CWorkbook, SheetDispatch<CWorkbook, _Workbook>> {
public:
    CWorkbook(std::shared_ptr<CalcSession> session, std::shared_ptr<CalcBook> book)
        : m_session(std::move(session)), m_book(std::move(book))
    {
    }
    static std::span<const SheetMember<CWorkbook>> dispatchTable();

private:
    std::shared_ptr<CalcSession> m_session;
    std::shared_ptr<CalcBook> m_book;
};

// The chart sheets of a workbook.
class CCharts : public com::ComObject<CCharts, SheetDispatch<CCharts, Sheets>> {
public:
    explicit CCharts(std::shared_ptr<CalcBook> book) : m_book(std::move(book)) {}
    static std::span<const SheetMember<CCharts>> dispatchTable();

private:
    std::shared_ptr<CalcBook> m_book;
};

} // namespace telvane::sheet
