/*
 * Keeps one driver file's bytes and the names parsed from them. Import calls ReadDriverFile, which
 * replaces the image, and then ParseDriverFile, which walks the image with CBlock to set m_count
 * and fill m_names. The getters only read that state. m_names is reset as soon as a new image is
 * taken, but m_count changes only once a measurement list is read. So after a failed import,
 * indexes below the old count answer MNR_E_UNINITIALIZED.
 */
#include "MeasNameReaderWorker.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "Block.h"
#include "CsvLine.h"
#include "IMeasNameReader.h"
#include "ReadOnlyFile.h"

HRESULT CMeasNameReaderWorker::Import(const std::string &path)
{
    try {
        HRESULT hr = ReadDriverFile(path);
        if (SUCCEEDED(hr))
            hr = ParseDriverFile();
        return hr;
    } catch (const std::exception &) {
        m_log.AppendText("Failed to import file:").AppendString(path).EndEntry(kLogFlush);
        return MNR_E_IMPORT;
    }
}

HRESULT CMeasNameReaderWorker::ReadDriverFile(const std::string &path)
{
    if (!FileExists(path)) {
        m_log.AppendText("Failed to find file:")
            .AppendString(path)
            .AppendText("File does not exist")
            .EndEntry(kLogFlush);
        return MNR_E_NOT_FOUND;
    }
    StdioFile file = OpenFileForReading(path);
    if (!file) {
        m_log.AppendText("Failed to open file:").AppendString(path).EndEntry(kLogFlush);
        return MNR_E_OPEN;
    }
    struct stat st {};
    bool haveSize = ::fstat(::fileno(file.get()), &st) == 0;
    // The names are dropped before the size check. From here on, every failure path leaves
    // GetMeasurementName answering MNR_E_UNINITIALIZED for indexes below the old count.
    m_names.reset();
    m_image.clear();
    m_imageSize = 0;
    try {
        // The image size is a signed 32-bit count.
        if (!haveSize || st.st_size > std::numeric_limits<LONG>::max())
            throw std::length_error("driver file too large");
        std::vector<BYTE> image(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // fread may return less than asked, so the loop keeps reading until the buffer is full or
        // a read returns 0.
        while (got < image.size()) {
            std::size_t n = std::fread(image.data() + got, 1, image.size() - got, file.get());
            if (n == 0)
                break;
            got += n;
        }
        if (std::ferror(file.get()))
            throw std::runtime_error("driver file read failed");
        // A file that shrank since its size was taken keeps what was read.
        image.resize(got);
        LoadImage(std::move(image));
    } catch (const std::exception &) {
        m_log.AppendText("Import operation failed.").EndEntry(kLogFlush);
        m_image.clear();
        m_imageSize = 0;
        return MNR_E_IMPORT;
    }
    return S_OK;
}

void CMeasNameReaderWorker::LoadImage(std::vector<BYTE> image)
{
    m_names.reset();
    m_image = std::move(image);
    m_imageSize = static_cast<LONG>(m_image.size());
}

HRESULT CMeasNameReaderWorker::ParseDriverFile(const std::vector<std::string> *textTable)
{
    // CBlock reads only inside m_imageSize bytes. A read past the end throws CBlockRangeError,
    // which is caught below.
    CBlock block(m_image.data(), m_imageSize);
    try {
        HRESULT hr = block.Init(textTable);
        if (FAILED(hr))
            return hr;
        std::uint32_t firstEntry = 0;
        // m_count is set before any name is built. If the loop throws, the new count stays, with
        // the names built so far and empty strings after them.
        m_count = block.GetMeasurementList(&firstEntry);
        if (m_count == 0)
            return MNR_E_NO_MEASUREMENTS;
        m_names.emplace(m_count);
        for (ULONG i = 0; i < m_count; ++i) {
            // Each list entry gives a record, the record gives a name id, and the id gives the
            // text, taken from the driver file or from the text table.
            USHORT id = block.GetNameId(block.GetListEntry(firstEntry, i));
            (*m_names)[i] = block.GetName(id);
        }
    } catch (const CBlockRangeError &e) {
        m_log.AppendText("Failed to Import file: ").AppendText(e.what()).EndEntry(kLogFlush);
        return MNR_E_IMPORT;
    }
    return S_OK;
}

HRESULT CMeasNameReaderWorker::GetMeasurementCount(ULONG *count) const
{
    *count = m_count;
    return S_OK;
}

HRESULT CMeasNameReaderWorker::GetMeasurementName(ULONG index, std::string *name) const
{
    // An index past the count is not an error: it returns an empty name with S_OK. This test comes
    // first, so a new object (count 0) answers "" rather than MNR_E_UNINITIALIZED.
    if (index >= m_count) {
        name->clear();
        return S_OK;
    }
    // This is reached when the count is non-zero but a later import has reset the names.
    if (!m_names)
        return MNR_E_UNINITIALIZED;
    *name = index < m_names->size() ? (*m_names)[index] : std::string();
    return S_OK;
}
