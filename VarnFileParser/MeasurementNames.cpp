// Channel names from the device driver file, through the measurement-name reader.

#include <cstdio>

#include "LogFileParser.h"
#include "PathName.h"
#include "IMeasNameReader.h"

using telvane::com::ComPtr;

// Fills m_names with the measurement names that an in-process COM reader reads from a device
// driver file, and returns S_OK on every path, so a caller learns of trouble only from the log.
// The path is checked first. Then the reader is created, told to import the file and asked how
// many names it holds. A bad path, a failed creation or import, or a count of zero returns before
// m_names is touched. A name that cannot be read stays empty at its index, so the vector keeps one
// entry for each measurement index.
HRESULT CLogFileParser::LoadMeasurementNames(BSTR driverPath)
{
    BeginOperation();
    const std::string path = telvane::com::bstrToUtf8(driverPath);
    if (!CheckPathName(path)) {
        LogLine("The path to the device driver file: \n" + path + "\n is missing");
        return S_OK;
    }
    ComPtr<IMeasNameReader> reader;
    if (FAILED(CoCreateInstance(CLSID_CoMeasNameReader, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IMeasNameReader, reader.putVoid())) ||
        !reader) {
        LogLine("Could not load the Device Driver Reader COM object");
        return S_OK;
    }
    if (FAILED(reader->Import(driverPath)))
        return S_OK;
    ULONG count = 0;
    if (FAILED(reader->GetMeasurementCount(&count)) || count == 0) {
        LogLine("No Measurements Available");
        return S_OK;
    }
    std::vector<std::string> names(count);
    for (ULONG i = 0; i < count; ++i) {
        telvane::com::Bstr name;
        if (SUCCEEDED(reader->GetMeasurementName(i, name.put())))
            names[i] = name.utf8();
        else
            LogLine("No Measurements Names Available");
    }
    m_names = std::move(names);
    return S_OK;
}
