#pragma once
// The parser component: one engine per object, created on first need.

#include <memory>
#include <span>

#include "IVarnFileParser.h"
#include "LogFileParser.h"

// The custom and the dual interfaces share every method body.
class CoVarnFileParser : public telvane::com::ComObject<
                             CoVarnFileParser, IVarnFileParser2,
                             telvane::com::DispatchImpl<CoVarnFileParser, DIVarnFileParser2>> {
public:
    static std::span<const telvane::com::DispatchMember<CoVarnFileParser>> dispatchTable();

    ~CoVarnFileParser() override;

    HRESULT OpenFile(BSTR bstrPathFileName, LONG *pbIsTickTimeDefined) override;
    HRESULT CloseFile() override;
    HRESULT ParseFile() override;
    HRESULT get_TickTime(USHORT *pusTickTime) override;
    HRESULT put_TickTime(USHORT usTickTime) override;
    HRESULT SaveToCSVFormat(BSTR bstrPathFileName) override;
    HRESULT SaveToXmlFormat(BSTR bstrPathFileName) override;
    HRESULT GetRawBinaryData(BSTR *pbstrRawBinaryData, ULONG *plNumOfBytes) override;
    HRESULT PutRawBinaryData(BSTR bstrRawBinaryData, ULONG lNumOfBytes) override;
    HRESULT GetLogHeaderData(BSTR *pbstrSerialNumber, USHORT *pusDeviceID, USHORT *pusManufID,
                             USHORT *pusTickTime) override;
    HRESULT ConnectToDebugLog(ULONG ulLogId) override;
    HRESULT DisconnectFromDebugLog() override;
    HRESULT GetHResult(LONG lHResult, BSTR *pbstrHRComment) override;
    HRESULT OpenFile2(BSTR bstrLogPathFileName, BSTR bstrDevDrvPathFileName,
                      LONG *pbIsTickTimeDefined) override;

private:
    // The engine, created when absent; false when it cannot be.
    bool EnsureEngine();
    // driverPath null: no names are loaded (OpenFile).
    HRESULT OpenWith(BSTR logPath, const BSTR *driverPath, LONG *pbIsTickTimeDefined);

    std::unique_ptr<CLogFileParser> m_engine;
};
