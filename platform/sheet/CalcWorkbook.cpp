/*
 * Implements the Workbook and Charts objects, which hold the CalcBook the session lists, so a
 * close seen through one object is seen by all. Saved and Close act on the document through its
 * modifiable and closeable interfaces. Charts hands out a collection whose Add inserts a sheet
 * named ChartN before the active one, makes it active and wraps it in a Chart for ChartWizard.
 * Each member checks that the book is open before using the document.
 */
#include "sheet/CalcWorkbook.h"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include "sheet/CalcChart.h"
#include "sheet/UnoText.h"

namespace css = ::com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace telvane::sheet {

std::span<const SheetMember<CWorkbook>> CWorkbook::dispatchTable()
{
    static const SheetMember<CWorkbook> table[] = {
        {"Saved", DISPID_XL_SAVED, DISPATCH_PROPERTYGET,
         [](CWorkbook &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             checkOpen(*self.m_book);
             Reference<css::util::XModifiable> mod(self.m_book->doc, UNO_QUERY_THROW);
             result->vt = VT_BOOL;
             // Saved is the inverse of the modified flag: an unchanged document reads True.
             result->boolVal = mod->isModified() ? VARIANT_FALSE : VARIANT_TRUE;
             return S_OK;
         }},
        {"Saved", DISPID_XL_SAVED, DISPATCH_PROPERTYPUT,
         [](CWorkbook &self, const com::DispatchArgs &args, VARIANT *) -> HRESULT {
             expectArgs(args, 1, 1);
             bool saved = argBool(args, 0);
             checkOpen(*self.m_book);
             // Only the mark changes; nothing is written.
             Reference<css::util::XModifiable> mod(self.m_book->doc, UNO_QUERY_THROW);
             mod->setModified(!saved);
             return S_OK;
         }},
        {"Close", DISPID_XL_CLOSE, DISPATCH_METHOD,
         [](CWorkbook &self, const com::DispatchArgs &args, VARIANT *) -> HRESULT {
             expectArgs(args, 0, 3);
             // A first argument of true is refused; false or absent closes without saving, and the
             // other two arguments are ignored.
             if (hasArg(args, 0) && argBool(args, 0))
                 throw SheetError{E_NOTIMPL, "A workbook cannot be saved on closing"};
             checkOpen(*self.m_book);
             Reference<css::util::XCloseable> closeable(self.m_book->doc, UNO_QUERY_THROW);
             // The mark is set only after close returns, so if close throws, the book stays open
             // in the session.
             closeable->close(true);
             std::lock_guard<std::mutex> guard(self.m_session->lock);
             self.m_book->closed = true;
             return S_OK;
         }},
        {"Charts", DISPID_XL_CHARTS, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         [](CWorkbook &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             checkOpen(*self.m_book);
             returnObject(result, CCharts::make(self.m_book).get());
             return S_OK;
         }},
    };
    return table;
}

std::span<const SheetMember<CCharts>> CCharts::dispatchTable()
{
    static const SheetMember<CCharts> table[] = {
        {"Add", DISPID_XL_ADD, DISPATCH_METHOD,
         [](CCharts &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 4);
             CalcBook &book = *self.m_book;
             checkOpen(book);
             Reference<css::sheet::XSpreadsheets> sheets = book.doc->getSheets();
             std::string name;
             // The counter only grows and skips taken names. With Chart1 and Chart2 present and
             // the counter at 0, the loop settles on Chart3 and leaves the counter at 3.
             do
                 name = "Chart" + std::to_string(++book.chartsAdded);
             while (sheets->hasByName(ustr(name)));
             // A new chart sheet goes before the active sheet and becomes active.
             Reference<css::container::XNamed> active(activeSheetOf(book), UNO_QUERY_THROW);
             Reference<css::container::XIndexAccess> index(sheets, UNO_QUERY_THROW);
             sal_Int16 position = 0;
             // The active sheet's index is found by name; if none matches, position stays 0 and
             // the new sheet goes first.
             for (sal_Int32 i = 0; i < index->getCount(); ++i) {
                 Reference<css::container::XNamed> s(index->getByIndex(i), UNO_QUERY_THROW);
                 if (s->getName() == active->getName())
                     position = static_cast<sal_Int16>(i);
             }
             // Inserting at that index pushes the active sheet one place to the right.
             sheets->insertNewByName(ustr(name), position);
             Reference<css::sheet::XSpreadsheet> sheet(sheets->getByName(ustr(name)),
                                                       UNO_QUERY_THROW);
             Reference<css::frame::XModel> model(book.doc, UNO_QUERY_THROW);
             Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
             // Without a spreadsheet view, the sheet is added but the active sheet is unchanged.
             if (view.is())
                 view->setActiveSheet(sheet);
             returnObject(result, CChart::make(self.m_book, sheet).get());
             return S_OK;
         }},
    };
    return table;
}

} // namespace telvane::sheet
