#pragma once
// The object behind one reader component: reads a driver file into memory and
// turns its measurement list into names.

#include <optional>
#include <string>
#include <vector>

#include "com/HResult.h"
#include "DebugLogClient.h"

class CMeasNameReaderWorker {
public:
    // Hooks: where the debug-log client gets its logger (tests); empty in the component.
    explicit CMeasNameReaderWorker(DebugLogHooks hooks = {})
        : m_log(LogClientVariant::Basic, std::move(hooks))
    {
    }

    HRESULT Import(const std::string &path);
    HRESULT ReadDriverFile(const std::string &path);
    // textTable: the rows of TextStd.csv, instead of reading it from its installed place.
    HRESULT ParseDriverFile(const std::vector<std::string> *textTable = nullptr);
    // Replaces the image as a successful ReadDriverFile would (the names go).
    void LoadImage(std::vector<BYTE> image);

    HRESULT GetMeasurementCount(ULONG *count) const;
    HRESULT GetMeasurementName(ULONG index, std::string *name) const;

    CDebugLogClient &Log() { return m_log; }

private:
    CDebugLogClient m_log;
    std::vector<BYTE> m_image;
    ULONG m_count = 0;
    LONG m_imageSize = 0;
    std::optional<std::vector<std::string>> m_names;
};
