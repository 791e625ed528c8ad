/*
 * Implements the Application and Workbooks objects over one CalcSession that every object made
 * from the same application shares. finalConstruct creates the session and attaches the office.
 * Each dispatch table maps a member name, id and call kind to a lambda that checks its arguments
 * and reads or changes session state. Workbooks.Add appends each new book to the session's list,
 * which activeBook scans from the end. The session mutex guards the list, the visible flag and the
 * closed marks.
 */
#include "sheet/CalcApplication.h"

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include "sheet/CalcWorkbook.h"
#include "sheet/CalcWorksheet.h"
#include "sheet/UnoText.h"

namespace css = ::com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace telvane::sheet {

// Scanning from newest to oldest returns the last-opened book that is still open. With A and C
// open and B closed it returns C; with only A open it returns A.
std::shared_ptr<CalcBook> CalcSession::activeBook()
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = books.rbegin(); it != books.rend(); ++it)
        if (!(*it)->closed)
            return *it;
    throw SheetError{E_FAIL, "No workbook is open"};
}

// A document with no model, controller, frame or container window is left alone without error.
void CalcSession::showWindows(CalcBook &book, bool visible)
{
    Reference<css::frame::XModel> model(book.doc, UNO_QUERY);
    if (!model.is())
        return;
    Reference<css::frame::XController> controller = model->getCurrentController();
    if (!controller.is() || !controller->getFrame().is())
        return;
    Reference<css::awt::XWindow> window = controller->getFrame()->getContainerWindow();
    if (window.is())
        window->setVisible(visible);
}

void checkOpen(const CalcBook &book)
{
    if (book.closed || !book.doc.is())
        throw SheetError{E_FAIL, "The workbook has been closed"};
}

// Without a spreadsheet view, for example when the model has no current controller, the sheet at
// index 0 is used instead.
Reference<css::sheet::XSpreadsheet> activeSheetOf(CalcBook &book)
{
    checkOpen(book);
    Reference<css::frame::XModel> model(book.doc, UNO_QUERY_THROW);
    Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
    if (view.is())
        return view->getActiveSheet();
    Reference<css::container::XIndexAccess> sheets(book.doc->getSheets(), UNO_QUERY_THROW);
    return Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

// The session exists before the office is attached, so m_session is set even when Attach reports a
// failure through hr.
HRESULT CApplication::finalConstruct()
{
    m_session = std::make_shared<CalcSession>();
    std::string error;
    HRESULT hr = S_OK;
    m_session->office = COffice::Attach(hr, error);
    return hr;
}

std::span<const SheetMember<CApplication>> CApplication::dispatchTable()
{
    static const SheetMember<CApplication> table[] = {
        {"Visible", DISPID_XL_VISIBLE, DISPATCH_PROPERTYGET,
         [](CApplication &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 1);
             self.m_session->office->Check();
             result->vt = VT_BOOL;
             // The session flag is returned, not the state of any window, so it reflects the last
             // write even on a headless office.
             result->boolVal = self.m_session->visible ? VARIANT_TRUE : VARIANT_FALSE;
             return S_OK;
         }},
        {"Visible", DISPID_XL_VISIBLE, DISPATCH_PROPERTYPUT,
         [](CApplication &self, const com::DispatchArgs &args, VARIANT *) -> HRESULT {
             expectArgs(args, 1, 2);
             // The value is the last argument, so with two arguments the first is skipped.
             bool visible = argBool(args, args.count() - 1);
             CalcSession &s = *self.m_session;
             s.office->Check();
             std::vector<std::shared_ptr<CalcBook>> books;
             {
                 // The flag is set and the list copied under the lock. showWindows then runs after
                 // the lock is released, so the office calls never happen while the session is
                 // locked.
                 std::lock_guard<std::mutex> guard(s.lock);
                 s.visible = visible;
                 books = s.books;
             }
             // A headless office has no windows to show.
             if (!s.office->Headless())
                 for (auto &book : books)
                     if (!book->closed)
                         CalcSession::showWindows(*book, visible);
             return S_OK;
         }},
        {"Workbooks", DISPID_XL_WORKBOOKS, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         [](CApplication &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             self.m_session->office->Desktop();
             returnObject(result, CWorkbooks::make(self.m_session).get());
             return S_OK;
         }},
        {"ActiveSheet", DISPID_XL_ACTIVESHEET, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         [](CApplication &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             self.m_session->office->Check();
             // With no open book, activeBook throws before any sheet is looked up.
             std::shared_ptr<CalcBook> book = self.m_session->activeBook();
             returnObject(result, CWorksheet::make(book, activeSheetOf(*book)).get());
             return S_OK;
         }},
        {"Quit", DISPID_XL_QUIT, DISPATCH_METHOD,
         [](CApplication &self, const com::DispatchArgs &args, VARIANT *) -> HRESULT {
             expectArgs(args, 0, 0);
             // If Quit throws, no book is marked. Otherwise every book is marked closed, so later
             // calls on any workbook of this session fail in checkOpen.
             self.m_session->office->Quit();
             std::lock_guard<std::mutex> guard(self.m_session->lock);
             for (auto &book : self.m_session->books)
                 book->closed = true;
             return S_OK;
         }},
    };
    return table;
}

std::span<const SheetMember<CWorkbooks>> CWorkbooks::dispatchTable()
{
    static const SheetMember<CWorkbooks> table[] = {
        {"Add", DISPID_XL_ADD, DISPATCH_METHOD,
         [](CWorkbooks &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             // Any template other than xlWBATWorksheet is refused before anything is loaded.
             expectArgs(args, 0, 1);
             // A new workbook has one worksheet, whatever the template asks for.
             if (hasArg(args, 0) && argLong(args, 0) != xlWBATWorksheet)
                 throw SheetError{E_INVALIDARG, "Only a workbook of one worksheet can be added"};
             CalcSession &s = *self.m_session;
             bool visible;
             {
                 std::lock_guard<std::mutex> guard(s.lock);
                 visible = s.visible;
             }
             // Hidden is the inverse of the session flag, so with Visible false the new document
             // loads hidden.
             css::uno::Sequence<css::beans::PropertyValue> props(1);
             props.getArray()[0].Name = "Hidden";
             props.getArray()[0].Value <<= !visible;
             Reference<css::frame::XComponentLoader> loader(s.office->Desktop(), UNO_QUERY_THROW);
             auto book = std::make_shared<CalcBook>();
             // The load must yield a spreadsheet document or the query throws, and in that case no
             // book is added.
             book->doc.set(
                 loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, props),
                 UNO_QUERY_THROW);
             {
                 std::lock_guard<std::mutex> guard(s.lock);
                 s.books.push_back(book);
             }
             returnObject(result, CWorkbook::make(self.m_session, book).get());
             return S_OK;
         }},
        {"Count", DISPID_XL_COUNT, DISPATCH_PROPERTYGET,
         [](CWorkbooks &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             std::lock_guard<std::mutex> guard(self.m_session->lock);
             // Closed books stay in the list, so they are skipped: three added and one closed
             // count 2.
             LONG n = 0;
             for (auto &book : self.m_session->books)
                 n += book->closed ? 0 : 1;
             result->vt = VT_I4;
             result->lVal = n;
             return S_OK;
         }},
    };
    return table;
}

} // namespace telvane::sheet
