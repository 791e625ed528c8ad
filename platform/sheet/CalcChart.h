#pragma once
// Chart of the object model: a chart sheet of its own, whose chart covers the
// whole sheet once the chart wizard has given it its data.

#include <com/sun/star/sheet/XSpreadsheet.hpp>

#include <memory>
#include <span>

#include "sheet/CalcSession.h"
#include "sheet/ExcelTypes.h"
#include "sheet/SheetDispatch.h"

namespace telvane::sheet {

class CChart : public com::ComObject<CChart, SheetDispatch<CChart, _Chart>> {
public:
    CChart(std::shared_ptr<CalcBook> book,
           const ::com::sun::star::uno::Reference<::com::sun::star::sheet::XSpreadsheet> &sheet)
        : m_book(std::move(book)), m_sheet(sheet)
    {
    }
    static std::span<const SheetMember<CChart>> dispatchTable();

private:
    void chartWizard(const com::DispatchArgs &args);

    std::shared_ptr<CalcBook> m_book;
    ::com::sun::star::uno::Reference<::com::sun::star::sheet::XSpreadsheet> m_sheet;
};

} // namespace telvane::sheet
