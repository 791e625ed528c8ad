#pragma once
// Worksheet and Range of the object model, over a sheet of a Calc document.

#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>

#include <memory>
#include <span>

#include "sheet/CalcSession.h"
#include "sheet/ExcelTypes.h"
#include "sheet/SheetDispatch.h"

namespace telvane::sheet {

// How a chart learns where its source range lies (objects of this library only).
struct ICalcRange : IUnknown {
    static constexpr IID iid = com::makeGuid("{4A7C0D11-5E2B-4F60-9B1D-7C3E2A915F10}");
    using Base = IUnknown;
    virtual ::com::sun::star::table::CellRangeAddress Address() = 0;
    virtual const CalcBook *Book() = 0;

protected:
    ~ICalcRange() = default;
};

// The sheet's name, into an [out] VARIANT (worksheets and chart sheets alike).
void returnSheetName(
    const CalcBook &book,
    const ::com::sun::star::uno::Reference<::com::sun::star::sheet::XSpreadsheet> &sheet,
    VARIANT *result);

class CWorksheet : public com::ComObject<CWorksheet, SheetDispatch<CWorksheet, _Worksheet>> {
public:
    CWorksheet(std::shared_ptr<CalcBook> book,
               const ::com::sun::star::uno::Reference<::com::sun::star::sheet::XSpreadsheet> &sheet)
        : m_book(std::move(book)), m_sheet(sheet)
    {
    }
    static std::span<const SheetMember<CWorksheet>> dispatchTable();

private:
    std::shared_ptr<CalcBook> m_book;
    ::com::sun::star::uno::Reference<::com::sun::star::sheet::XSpreadsheet> m_sheet;
};

class CRange : public com::ComObject<CRange, SheetDispatch<CRange, Range>, ICalcRange> {
public:
    CRange(std::shared_ptr<CalcBook> book,
           const ::com::sun::star::uno::Reference<::com::sun::star::table::XCellRange> &range)
        : m_book(std::move(book)), m_range(range)
    {
    }
    static std::span<const SheetMember<CRange>> dispatchTable();
    ::com::sun::star::table::CellRangeAddress Address() override;
    const CalcBook *Book() override { return m_book.get(); }

private:
    std::shared_ptr<CalcBook> m_book;
    ::com::sun::star::uno::Reference<::com::sun::star::table::XCellRange> m_range;
};

} // namespace telvane::sheet
