#pragma once
// What the objects of one application object share: the office, the workbooks
// opened through it, and whether their windows are shown.

#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "sheet/Office.h"

namespace telvane::sheet {

struct CalcBook {
    ::com::sun::star::uno::Reference<::com::sun::star::sheet::XSpreadsheetDocument> doc;
    int chartsAdded = 0; // names the next chart sheet
    bool closed = false;
};

struct CalcSession {
    std::shared_ptr<COffice> office;
    std::mutex lock;
    std::vector<std::shared_ptr<CalcBook>> books; // in the order they were opened
    bool visible = false;

    // The open workbook opened last; throws SheetError when there is none.
    std::shared_ptr<CalcBook> activeBook();
    // Shows or hides the windows of a workbook.
    static void showWindows(CalcBook &book, bool visible);
};

// The sheet shown in the workbook's window (the first one when it has no view).
::com::sun::star::uno::Reference<::com::sun::star::sheet::XSpreadsheet>
activeSheetOf(CalcBook &book);
// Throws SheetError when the workbook has been closed.
void checkOpen(const CalcBook &book);

} // namespace telvane::sheet
