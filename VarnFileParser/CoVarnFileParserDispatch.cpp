// The dispatch table of the dual interfaces: each entry unpacks its arguments and
// calls the method the custom interface calls.

#include "CoVarnFileParser.h"

using telvane::com::Bstr;
using telvane::com::DispatchArgs;
using telvane::com::DispatchMember;

namespace {

using Self = CoVarnFileParser;

// Each entry checks the argument count first, then unpacks the arguments in the order the custom
// method takes them. The first failing step's HRESULT is returned, and the method is not called.
// Index 1 must be a by-reference VT_I4, and its pointer becomes the out parameter, so OpenFile
// writes straight into the caller's variable.
HRESULT openFile(Self &self, const DispatchArgs &args, VARIANT *)
{
    Bstr path;
    LONG *defined = nullptr;
    HRESULT hr = args.expect(2);
    if (SUCCEEDED(hr))
        hr = args.getBstr(0, path);
    if (SUCCEEDED(hr))
        hr = args.ref(1, VT_I4, defined);
    return SUCCEEDED(hr) ? self.OpenFile(path, defined) : hr;
}

// Entries without parameters reject any supplied argument through expect(0) before the method
// runs.
HRESULT closeFile(Self &self, const DispatchArgs &args, VARIANT *)
{
    HRESULT hr = args.expect(0);
    return SUCCEEDED(hr) ? self.CloseFile() : hr;
}

HRESULT parseFile(Self &self, const DispatchArgs &args, VARIANT *)
{
    HRESULT hr = args.expect(0);
    return SUCCEEDED(hr) ? self.ParseFile() : hr;
}

// The getter's value leaves through the result VARIANT, not an argument. The result is set to
// VT_UI2 whatever get_TickTime returns, so after a failure it holds whatever tick holds then, 0
// unless the getter wrote it.
HRESULT getTickTime(Self &self, const DispatchArgs &args, VARIANT *result)
{
    HRESULT hr = args.expect(0);
    if (FAILED(hr))
        return hr;
    USHORT tick = 0;
    hr = self.get_TickTime(&tick);
    result->vt = VT_UI2;
    result->uiVal = tick;
    return hr;
}

// The property put receives its new value as the single argument, read as an unsigned 16-bit
// value.
HRESULT putTickTime(Self &self, const DispatchArgs &args, VARIANT *)
{
    USHORT tick = 0;
    HRESULT hr = args.expect(1);
    if (SUCCEEDED(hr))
        hr = args.getUI2(0, tick);
    return SUCCEEDED(hr) ? self.put_TickTime(tick) : hr;
}

// One body serves both save methods: the member pointer chosen at compile time selects
// SaveToCSVFormat or SaveToXmlFormat, and the table instantiates it once for each.
template <HRESULT (Self::*Save)(BSTR)> HRESULT save(Self &self, const DispatchArgs &args, VARIANT *)
{
    Bstr path;
    HRESULT hr = args.expect(1);
    if (SUCCEEDED(hr))
        hr = args.getBstr(0, path);
    return SUCCEEDED(hr) ? (self.*Save)(path) : hr;
}

// Both arguments are out parameters, so each must arrive by reference with the matching type,
// VT_BSTR and then VT_UI4.
HRESULT getRawBinaryData(Self &self, const DispatchArgs &args, VARIANT *)
{
    BSTR *vector = nullptr;
    ULONG *count = nullptr;
    HRESULT hr = args.expect(2);
    if (SUCCEEDED(hr))
        hr = args.ref(0, VT_BSTR, vector);
    if (SUCCEEDED(hr))
        hr = args.ref(1, VT_UI4, count);
    return SUCCEEDED(hr) ? self.GetRawBinaryData(vector, count) : hr;
}

// This is the input direction of the raw data: the string and its byte count are read by value.
HRESULT putRawBinaryData(Self &self, const DispatchArgs &args, VARIANT *)
{
    Bstr vector;
    ULONG count = 0;
    HRESULT hr = args.expect(2);
    if (SUCCEEDED(hr))
        hr = args.getBstr(0, vector);
    if (SUCCEEDED(hr))
        hr = args.getUI4(1, count);
    return SUCCEEDED(hr) ? self.PutRawBinaryData(vector, count) : hr;
}

// The four by-reference arguments are checked in order. A wrong type at any index returns before
// GetLogHeaderData runs, so none of the caller's variables is written.
HRESULT getLogHeaderData(Self &self, const DispatchArgs &args, VARIANT *)
{
    BSTR *serial = nullptr;
    USHORT *device = nullptr, *manuf = nullptr, *tick = nullptr;
    HRESULT hr = args.expect(4);
    if (SUCCEEDED(hr))
        hr = args.ref(0, VT_BSTR, serial);
    if (SUCCEEDED(hr))
        hr = args.ref(1, VT_UI2, device);
    if (SUCCEEDED(hr))
        hr = args.ref(2, VT_UI2, manuf);
    if (SUCCEEDED(hr))
        hr = args.ref(3, VT_UI2, tick);
    return SUCCEEDED(hr) ? self.GetLogHeaderData(serial, device, manuf, tick) : hr;
}

HRESULT connectToDebugLog(Self &self, const DispatchArgs &args, VARIANT *)
{
    ULONG id = 0;
    HRESULT hr = args.expect(1);
    if (SUCCEEDED(hr))
        hr = args.getUI4(0, id);
    return SUCCEEDED(hr) ? self.ConnectToDebugLog(id) : hr;
}

HRESULT disconnectFromDebugLog(Self &self, const DispatchArgs &args, VARIANT *)
{
    HRESULT hr = args.expect(0);
    return SUCCEEDED(hr) ? self.DisconnectFromDebugLog() : hr;
}

// The code arrives by value, while the comment text goes back through a by-reference BSTR.
HRESULT getHResult(Self &self, const DispatchArgs &args, VARIANT *)
{
    LONG code = 0;
    BSTR *text = nullptr;
    HRESULT hr = args.expect(2);
    if (SUCCEEDED(hr))
        hr = args.getI4(0, code);
    if (SUCCEEDED(hr))
        hr = args.ref(1, VT_BSTR, text);
    return SUCCEEDED(hr) ? self.GetHResult(code, text) : hr;
}

// This works like openFile, with the driver path taken between the log path and the flag.
HRESULT openFile2(Self &self, const DispatchArgs &args, VARIANT *)
{
    Bstr log, driver;
    LONG *defined = nullptr;
    HRESULT hr = args.expect(3);
    if (SUCCEEDED(hr))
        hr = args.getBstr(0, log);
    if (SUCCEEDED(hr))
        hr = args.getBstr(1, driver);
    if (SUCCEEDED(hr))
        hr = args.ref(2, VT_I4, defined);
    return SUCCEEDED(hr) ? self.OpenFile2(log, driver, defined) : hr;
}

} // namespace

std::span<const DispatchMember<CoVarnFileParser>> CoVarnFileParser::dispatchTable()
{
    // The table is built on the first call and kept in static storage, so the returned span stays
    // valid for every later call. TickTime appears twice under one DISPID, and the
    // DISPATCH_PROPERTYGET and DISPATCH_PROPERTYPUT flags tell the two entries apart.
    static const DispatchMember<Self> table[] = {
        {"OpenFile", DISPID_VFP_OpenFile, openFile, DISPATCH_METHOD},
        {"CloseFile", DISPID_VFP_CloseFile, closeFile, DISPATCH_METHOD},
        {"ParseFile", DISPID_VFP_ParseFile, parseFile, DISPATCH_METHOD},
        {"TickTime", DISPID_VFP_TickTime, getTickTime, DISPATCH_PROPERTYGET},
        {"TickTime", DISPID_VFP_TickTime, putTickTime, DISPATCH_PROPERTYPUT},
        {"SaveToCSVFormat", DISPID_VFP_SaveToCSVFormat, save<&Self::SaveToCSVFormat>,
         DISPATCH_METHOD},
        {"SaveToXmlFormat", DISPID_VFP_SaveToXmlFormat, save<&Self::SaveToXmlFormat>,
         DISPATCH_METHOD},
        {"GetRawBinaryData", DISPID_VFP_GetRawBinaryData, getRawBinaryData, DISPATCH_METHOD},
        {"PutRawBinaryData", DISPID_VFP_PutRawBinaryData, putRawBinaryData, DISPATCH_METHOD},
        {"GetLogHeaderData", DISPID_VFP_GetLogHeaderData, getLogHeaderData, DISPATCH_METHOD},
        {"ConnectToDebugLog", DISPID_VFP_ConnectToDebugLog, connectToDebugLog, DISPATCH_METHOD},
        {"DisconnectFromDebugLog", DISPID_VFP_DisconnectFromDebugLog, disconnectFromDebugLog,
         DISPATCH_METHOD},
        {"GetHResult", DISPID_VFP_GetHResult, getHResult, DISPATCH_METHOD},
        {"OpenFile2", DISPID_VFP_OpenFile2, openFile2, DISPATCH_METHOD},
    };
    return table;
}
