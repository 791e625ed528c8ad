/*
 * Declares the parser's component identity for COM-style callers: class, library and application
 * ids, two generations of the interface for direct calls, their dual twins for IDispatch callers,
 * the dispatch ids and the result codes. Each later interface derives from the earlier one and
 * only appends methods, so existing methods keep their slots. The dual interfaces repeat the same
 * methods in the same order after IDispatch's own. Each interface carries its own iid and a Base
 * alias naming its parent.
 */
#pragma once
// The device log file parser: opens a downloaded data log, parses its blocks and
// writes CSV, XML or a raw vector of 16-bit words.

#include "com/Com.h"

constexpr CLSID CLSID_CoVarnFileParser =
    telvane::com::makeGuid("{E7ECF428-57A5-4F48-9CBE-9A2DC93F0C1D}");
constexpr GUID LIBID_VarnFileParser =
    telvane::com::makeGuid("{26932452-319D-4CF5-BC81-7142BA7079CD}");
// The application id reuses the library id rather than having a GUID of its own.
constexpr GUID APPID_VarnFileParser = LIBID_VarnFileParser;

struct IVarnFileParser : IUnknown {
    static constexpr IID iid = telvane::com::makeGuid("{8BABAC28-AACB-4486-BA7D-7BF7150A6CFC}");
    using Base = IUnknown;
    virtual HRESULT OpenFile(BSTR bstrPathFileName, LONG *pbIsTickTimeDefined) = 0;
    virtual HRESULT CloseFile() = 0;
    virtual HRESULT ParseFile() = 0;
    virtual HRESULT get_TickTime(USHORT *pusTickTime) = 0;
    virtual HRESULT put_TickTime(USHORT usTickTime) = 0;
    virtual HRESULT SaveToCSVFormat(BSTR bstrPathFileName) = 0;
    virtual HRESULT SaveToXmlFormat(BSTR bstrPathFileName) = 0;
    // The vector's length counts 16-bit words, not bytes, whatever the names say.
    virtual HRESULT GetRawBinaryData(BSTR *pbstrRawBinaryData, ULONG *plNumOfBytes) = 0;
    virtual HRESULT PutRawBinaryData(BSTR bstrRawBinaryData, ULONG lNumOfBytes) = 0;
    virtual HRESULT GetLogHeaderData(BSTR *pbstrSerialNumber, USHORT *pusDeviceID,
                                     USHORT *pusManufID, USHORT *pusTickTime) = 0;
    virtual HRESULT ConnectToDebugLog(ULONG ulLogId) = 0;
    virtual HRESULT DisconnectFromDebugLog() = 0;
    virtual HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) = 0;

protected:
    // Protected and non-virtual, so an object cannot be deleted through an interface pointer; its
    // lifetime goes through IUnknown's reference counting.
    ~IVarnFileParser() = default;
};

// Extends the first interface with OpenFile2, so a caller holding it can use every IVarnFileParser
// method through the same pointer.
struct IVarnFileParser2 : IVarnFileParser {
    static constexpr IID iid = telvane::com::makeGuid("{306B822D-C7D0-4825-9D89-B9043D75E558}");
    using Base = IVarnFileParser;
    virtual HRESULT OpenFile2(BSTR bstrLogPathFileName, BSTR bstrDevDrvPathFileName,
                              LONG *pbIsTickTimeDefined) = 0;

protected:
    ~IVarnFileParser2() = default;
};

// The dual interfaces: IDispatch, then the same methods in the same order.
struct DIVarnFileParser : IDispatch {
    static constexpr IID iid = telvane::com::makeGuid("{D5558742-E62D-4DE4-912E-E38A29E5D4E4}");
    using Base = IDispatch;
    virtual HRESULT OpenFile(BSTR bstrPathFileName, LONG *pbIsTickTimeDefined) = 0;
    virtual HRESULT CloseFile() = 0;
    virtual HRESULT ParseFile() = 0;
    virtual HRESULT get_TickTime(USHORT *pusTickTime) = 0;
    virtual HRESULT put_TickTime(USHORT usTickTime) = 0;
    virtual HRESULT SaveToCSVFormat(BSTR bstrPathFileName) = 0;
    virtual HRESULT SaveToXmlFormat(BSTR bstrPathFileName) = 0;
    virtual HRESULT GetRawBinaryData(BSTR *pbstrRawBinaryData, ULONG *pulNumOfBytes) = 0;
    virtual HRESULT PutRawBinaryData(BSTR bstrRawBinaryData, ULONG ulNumOfBytes) = 0;
    virtual HRESULT GetLogHeaderData(BSTR *pbstrSerialNumber, USHORT *pusDeviceID,
                                     USHORT *pusManufID, USHORT *pusTickTime) = 0;
    virtual HRESULT ConnectToDebugLog(ULONG ulLogId) = 0;
    virtual HRESULT DisconnectFromDebugLog() = 0;
    virtual HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) = 0;

protected:
    ~DIVarnFileParser() = default;
};

// Dual twin of IVarnFileParser2; it derives from DIVarnFileParser for the same reason.
struct DIVarnFileParser2 : DIVarnFileParser {
    static constexpr IID iid = telvane::com::makeGuid("{042723CC-21FF-424D-BF54-40B0F07AC729}");
    using Base = DIVarnFileParser;
    virtual HRESULT OpenFile2(BSTR bstrLogPathFileName, BSTR bstrDevDrvPathFileName,
                              LONG *pbIsTickTimeDefined) = 0;

protected:
    ~DIVarnFileParser2() = default;
};

// Named constants equal to each interface's static iid member.
constexpr IID IID_IVarnFileParser = IVarnFileParser::iid;
constexpr IID IID_IVarnFileParser2 = IVarnFileParser2::iid;
constexpr IID IID_DIVarnFileParser = DIVarnFileParser::iid;
constexpr IID IID_DIVarnFileParser2 = DIVarnFileParser2::iid;

// Dispatch ids of the dual interfaces (the same methods in the same order).
enum VarnFileParserDispId : LONG {
    // DISPID_VFP_TickTime serves both get_TickTime and put_TickTime as one property. The numbers
    // jump from 9 to 16, and a late-bound caller reaches a method only by its number, so none may
    // change.
    DISPID_VFP_OpenFile = 1,
    DISPID_VFP_CloseFile = 2,
    DISPID_VFP_ParseFile = 3,
    DISPID_VFP_TickTime = 4,
    DISPID_VFP_SaveToCSVFormat = 5,
    DISPID_VFP_SaveToXmlFormat = 6,
    DISPID_VFP_GetRawBinaryData = 7,
    DISPID_VFP_PutRawBinaryData = 8,
    DISPID_VFP_GetLogHeaderData = 9,
    DISPID_VFP_ConnectToDebugLog = 16,
    DISPID_VFP_DisconnectFromDebugLog = 17,
    DISPID_VFP_GetHResult = 18,
    DISPID_VFP_OpenFile2 = 19,
};

// Result codes.
constexpr HRESULT VFP_S_SUSPICIOUS = hr_(0x00500B20); // parsed, but bad blocks were met
// Every failure code has the form 0x80500Bxx with a distinct low byte, so FAILED is true for each.
// VFP_S_SUSPICIOUS lacks the top bit, so it counts as success; the exports return it when the data
// was written despite parse errors.
constexpr HRESULT VFP_E_UNINITIALIZED = hr_(0x80500B01);
constexpr HRESULT VFP_E_OPEN = hr_(0x80500B02);
constexpr HRESULT VFP_E_PARSE = hr_(0x80500B03);
constexpr HRESULT VFP_E_NO_HEADER = hr_(0x80500B04);
// Returned by ParseFile while the tick time is 0, as it is after opening a log without a header.
constexpr HRESULT VFP_E_NO_TICK_TIME = hr_(0x80500B05);
// Returned when a tick time is set for a log whose header already supplies one.
constexpr HRESULT VFP_E_TICK_TIME_IMPLICIT = hr_(0x80500B06);
constexpr HRESULT VFP_E_NOT_IMPLEMENTED = hr_(0x80500B07);
// Returned by the exports when any write or the final commit throws.
constexpr HRESULT VFP_E_WRITE = hr_(0x80500B08);
constexpr HRESULT VFP_E_DIRECTORY = hr_(0x80500B09);
// Returned by SaveToCSVFormat and SaveToXmlFormat before any ParseFile call.
constexpr HRESULT VFP_E_NOT_PARSED = hr_(0x80500B0A);
// DetectFormat returns this for an empty file, a missing header flag or a bad header. ParseFile
// returns it when the header fails again or the records end with less than a word left.
constexpr HRESULT VFP_E_BAD_DATA = hr_(0x80500B0B);
// Means the first byte is not the one format code the parser reads.
constexpr HRESULT VFP_E_UNSUPPORTED = hr_(0x80500B0C);
// Also returned by ParseFile when no source image is loaded.
constexpr HRESULT VFP_E_PATH_BLANK = hr_(0x80500B0D);
constexpr HRESULT VFP_E_PATH_CHARS = hr_(0x80500B0E);
constexpr HRESULT VFP_E_NAME_CHARS = hr_(0x80500B0F);
constexpr HRESULT VFP_E_NAME_BLANK = hr_(0x80500B10);
constexpr HRESULT VFP_E_PATH_INVALID = hr_(0x80500B11);
// From here to VFP_E_END_OF_FILE the codes come from FileError.cpp. Each mapped platform error
// number gets one of 0x80500B13 to 0x80500B1F, and any other nonzero number gets this one. This
// one also covers a short read without an error, a file too large to address and a failed
// allocation.
constexpr HRESULT VFP_E_FILE_GENERIC = hr_(0x80500B12);
constexpr HRESULT VFP_E_FILE_NOT_FOUND = hr_(0x80500B13);
constexpr HRESULT VFP_E_TOO_MANY_OPEN_FILES = hr_(0x80500B14);
constexpr HRESULT VFP_E_ACCESS_DENIED = hr_(0x80500B15);
constexpr HRESULT VFP_E_INVALID_NAME = hr_(0x80500B16);
constexpr HRESULT VFP_E_BAD_PATH = hr_(0x80500B17);
constexpr HRESULT VFP_E_CURRENT_DIRECTORY = hr_(0x80500B18);
constexpr HRESULT VFP_E_CANNOT_MAKE = hr_(0x80500B19);
constexpr HRESULT VFP_E_SEEK = hr_(0x80500B1A);
constexpr HRESULT VFP_E_HARDWARE = hr_(0x80500B1B);
constexpr HRESULT VFP_E_SHARING = hr_(0x80500B1C);
constexpr HRESULT VFP_E_LOCK = hr_(0x80500B1D);
constexpr HRESULT VFP_E_DISK_FULL = hr_(0x80500B1E);
constexpr HRESULT VFP_E_END_OF_FILE = hr_(0x80500B1F);
