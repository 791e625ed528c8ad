/*
 * Implements the Worksheet and Range objects over a sheet of a Calc document and converts between
 * COM variants and cell contents. A Worksheet hands out Range objects by address text. A Range
 * writes one value into every cell it covers and reads back its top-left cell. It also exposes its
 * address and workbook through ICalcRange, so a chart can take it as its source. numberOf decides
 * whether Value2 stores a number or text.
 */
#include "sheet/CalcWorksheet.h"

#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>

#include "sheet/UnoText.h"

namespace css = ::com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

namespace telvane::sheet {
namespace {

// A number variant's value; false for any other type.
bool numberOf(const VARIANT &v, double &x)
{
    // Integer, floating, date and boolean types widen to double; 64-bit integers above 2^53 lose
    // precision.
    switch (v.vt) {
    case VT_I2:
        x = v.iVal;
        return true;
    case VT_UI2:
        x = v.uiVal;
        return true;
    case VT_I4:
        x = v.lVal;
        return true;
    case VT_INT:
        x = v.intVal;
        return true;
    case VT_UI4:
        x = v.ulVal;
        return true;
    case VT_UINT:
        x = v.uintVal;
        return true;
    case VT_I1:
        x = v.cVal;
        return true;
    case VT_UI1:
        x = v.bVal;
        return true;
    case VT_I8:
        x = static_cast<double>(v.llVal);
        return true;
    case VT_UI8:
        x = static_cast<double>(v.ullVal);
        return true;
    case VT_R4:
        x = v.fltVal;
        return true;
    case VT_R8:
        x = v.dblVal;
        return true;
    case VT_DATE: // both count days from 30 December 1899
        x = v.date;
        return true;
    case VT_BOOL:
        // VARIANT_TRUE is -1, so any non-zero value maps to 1.
        x = v.boolVal ? 1 : 0;
        return true;
    default:
        return false;
    }
}

} // namespace

// The UTF-16 name goes through UTF-8 into a BSTR, and vt is set only after bstrVal is filled.
void returnSheetName(const CalcBook &book, const Reference<css::sheet::XSpreadsheet> &sheet,
                     VARIANT *result)
{
    checkOpen(book);
    Reference<css::container::XNamed> named(sheet, UNO_QUERY_THROW);
    result->bstrVal = com::bstrFromUtf8(utf8(named->getName()));
    result->vt = VT_BSTR;
}

std::span<const SheetMember<CWorksheet>> CWorksheet::dispatchTable()
{
    static const SheetMember<CWorksheet> table[] = {
        {"Name", DISPID_XL_NAME, DISPATCH_PROPERTYGET,
         [](CWorksheet &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             returnSheetName(*self.m_book, self.m_sheet, result);
             return S_OK;
         }},
        {"Name", DISPID_XL_NAME, DISPATCH_PROPERTYPUT,
         [](CWorksheet &self, const com::DispatchArgs &args, VARIANT *) -> HRESULT {
             expectArgs(args, 1, 1);
             std::string name = argText(args, 0);
             checkOpen(*self.m_book);
             Reference<css::container::XNamed> named(self.m_sheet, UNO_QUERY_THROW);
             // The name is read back after setting it. Any difference from the requested text, as
             // when the office kept the old name, is an invalid-argument error.
             named->setName(ustr(name));
             if (utf8(named->getName()) != name)
                 throw SheetError{E_INVALIDARG, "The sheet cannot be named \"" + name + "\""};
             return S_OK;
         }},
        {"Range", DISPID_XL_RANGE, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         [](CWorksheet &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 1, 2);
             std::string text = argText(args, 0);
             // Two arguments become corners: "A1" and "C3" look up "A1:C3".
             if (hasArg(args, 1))
                 text += ":" + argText(args, 1);
             checkOpen(*self.m_book);
             Reference<css::table::XCellRange> cells(self.m_sheet, UNO_QUERY_THROW);
             Reference<css::table::XCellRange> range;
             // A lookup that throws a runtime error and one that returns nothing both become the
             // same invalid-range error.
             try {
                 range = cells->getCellRangeByName(ustr(text));
             } catch (const css::uno::RuntimeException &) {
             }
             if (!range.is())
                 throw SheetError{E_INVALIDARG, "\"" + text + "\" is not a cell range"};
             returnObject(result, CRange::make(self.m_book, range).get());
             return S_OK;
         }},
    };
    return table;
}

css::table::CellRangeAddress CRange::Address()
{
    // The address is queried on each call rather than stored.
    Reference<css::sheet::XCellRangeAddressable> addressable(m_range, UNO_QUERY_THROW);
    return addressable->getRangeAddress();
}

std::span<const SheetMember<CRange>> CRange::dispatchTable()
{
    static const SheetMember<CRange> table[] = {
        {"Value2", DISPID_XL_VALUE2, DISPATCH_PROPERTYPUT,
         [](CRange &self, const com::DispatchArgs &args, VARIANT *) -> HRESULT {
             expectArgs(args, 1, 1);
             com::Variant value = argVariant(args, 0);
             checkOpen(*self.m_book);
             double number = 0;
             bool isNumber = numberOf(*value.get(), number);
             rtl::OUString text;
             // A string goes in as text, an empty variant as empty text and a number as its value.
             // Anything else is refused before any cell is written.
             if (value->vt == VT_BSTR)
                 text = ustr(com::bstrToUtf8(value->bstrVal));
             else if (!isNumber && value->vt != VT_EMPTY)
                 throw SheetError{DISP_E_TYPEMISMATCH, "A cell cannot hold this kind of value"};
             css::table::CellRangeAddress a = self.Address();
             // Offsets are 0-based within the range: B2:C4 gives rows 0 to 2 and columns 0 to 1,
             // six cells, each given the same value.
             for (sal_Int32 r = 0; r <= a.EndRow - a.StartRow; ++r)
                 for (sal_Int32 c = 0; c <= a.EndColumn - a.StartColumn; ++c) {
                     // getCellByPosition takes the column before the row.
                     Reference<css::table::XCell> cell = self.m_range->getCellByPosition(c, r);
                     // Text goes in as typed input: numbers and dates become values.
                     if (isNumber)
                         cell->setValue(number);
                     else
                         cell->setFormula(text);
                 }
             return S_OK;
         }},
        {"Value2", DISPID_XL_VALUE2, DISPATCH_PROPERTYGET,
         [](CRange &self, const com::DispatchArgs &args, VARIANT *result) -> HRESULT {
             expectArgs(args, 0, 0);
             checkOpen(*self.m_book);
             // Only the top-left cell is read, whatever the range's size.
             Reference<css::table::XCell> cell = self.m_range->getCellByPosition(0, 0);
             switch (cell->getType()) {
             // An empty cell leaves result untouched.
             case css::table::CellContentType_EMPTY:
                 break;
             case css::table::CellContentType_TEXT: {
                 Reference<css::text::XText> t(cell, UNO_QUERY_THROW);
                 result->bstrVal = com::bstrFromUtf8(utf8(t->getString()));
                 result->vt = VT_BSTR;
                 break;
             }
             // Values and formulas both come back as a double from getValue, even a formula whose
             // result is text.
             default:
                 result->dblVal = cell->getValue();
                 result->vt = VT_R8;
             }
             return S_OK;
         }},
    };
    return table;
}

} // namespace telvane::sheet
