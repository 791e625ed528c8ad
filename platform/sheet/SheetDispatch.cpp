/*
 * Backs SheetDispatch::Invoke. Member code reads its arguments through the arg helpers, which
 * throw SheetError when an argument cannot be read as the wanted type. runMember turns that and
 * other exceptions into DISP_E_EXCEPTION with EXCEPINFO filled in. It takes a plain function
 * pointer and a context, so its try block needs no template code.
 */
#include "sheet/SheetDispatch.h"

#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/uno/Exception.hpp>

#include <exception>

#include "sheet/ExcelTypes.h"
#include "sheet/UnoText.h"

namespace telvane::sheet {

using com::Variant;

namespace {

// The HRESULT itself goes into scode and DISP_E_EXCEPTION is always returned; a null info only
// loses the source and description.
HRESULT fill(EXCEPINFO *info, HRESULT hr, const std::string &description)
{
    if (info) {
        *info = EXCEPINFO{};
        info->bstrSource = com::bstrFromUtf8(kSheetErrorSource);
        info->bstrDescription = com::bstrFromUtf8(description);
        info->scode = hr;
    }
    return DISP_E_EXCEPTION;
}

} // namespace

namespace detail {

// Derived types are caught before their bases: the UNO exceptions before css::uno::Exception, and
// bad_alloc before std::exception. Exceptions of any other type pass through.
HRESULT runMember(HRESULT (*call)(void *context), void *context, EXCEPINFO *info)
{
    namespace css = ::com::sun::star;
    try {
        return call(context);
    } catch (const SheetError &e) {
        return fill(info, e.hr, e.description);
    } catch (const css::lang::DisposedException &e) {
        return fill(info, RPC_E_DISCONNECTED,
                    "The spreadsheet application is no longer running (" + utf8(e.Message) + ")");
    } catch (const css::lang::IllegalArgumentException &e) {
        return fill(info, E_INVALIDARG, utf8(e.Message));
    } catch (const css::uno::Exception &e) {
        return fill(info, E_FAIL, utf8(e.Message));
    } catch (const std::bad_alloc &) {
        return fill(info, E_OUTOFMEMORY, "Out of memory");
    } catch (const std::exception &e) {
        return fill(info, E_FAIL, e.what());
    }
}

} // namespace detail

bool hasArg(const com::DispatchArgs &args, UINT i)
{
    if (i >= args.count())
        return false;
    Variant v = argVariant(args, i);
    // An omitted optional argument arrives as VT_ERROR with DISP_E_PARAMNOTFOUND; VT_EMPTY also
    // counts as absent.
    return !(v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) && v->vt != VT_EMPTY;
}

void expectArgs(const com::DispatchArgs &args, UINT min, UINT max)
{
    if (args.count() > max)
        throw SheetError{DISP_E_BADPARAMCOUNT, "Too many arguments"};
    // Each of the first min positions must be present, so with min 2 an omitted first argument
    // fails even when two arguments came.
    for (UINT i = 0; i < min; ++i)
        if (!hasArg(args, i))
            throw SheetError{DISP_E_PARAMNOTOPTIONAL, "A required argument is missing"};
}

Variant argVariant(const com::DispatchArgs &args, UINT i)
{
    Variant v;
    if (i < args.count()) {
        HRESULT hr = args.get(i, VT_VARIANT, *v.get());
        // Positions in messages count from 1, so index 0 reads "Argument 1".
        if (FAILED(hr))
            throw SheetError{hr, "Argument " + std::to_string(i + 1) + " cannot be read"};
    }
    return v;
}

LONG argLong(const com::DispatchArgs &args, UINT i)
{
    LONG value = 0;
    HRESULT hr = args.getI4(i, value);
    if (FAILED(hr))
        throw SheetError{hr, "Argument " + std::to_string(i + 1) + " is not a number"};
    return value;
}

bool argBool(const com::DispatchArgs &args, UINT i)
{
    VARIANT_BOOL value = VARIANT_FALSE;
    HRESULT hr = args.getBool(i, value);
    if (FAILED(hr))
        throw SheetError{hr, "Argument " + std::to_string(i + 1) + " is not true or false"};
    return value != VARIANT_FALSE;
}

std::string argText(const com::DispatchArgs &args, UINT i)
{
    com::Bstr text;
    HRESULT hr = args.getBstr(i, text);
    if (FAILED(hr))
        throw SheetError{hr, "Argument " + std::to_string(i + 1) + " is not a text"};
    return text.utf8();
}

void returnObject(VARIANT *result, IDispatch *object)
{
    // Releases whatever result held; the AddRef gives the VARIANT its own reference, released by
    // whoever clears it.
    VariantClear(result);
    object->AddRef();
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
}

} // namespace telvane::sheet
