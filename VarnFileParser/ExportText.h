#pragma once
// The text an export gathers between two writes: one buffer for the whole export, filled
// by plain copies (its pieces are short and many).

#include <cstring>
#include <memory>
#include <string_view>

#include "PrefaultedAllocator.h"

class CExportText {
public:
    explicit CExportText(std::size_t capacity)
        : m_data(std::make_unique_for_overwrite<char[]>(capacity)), m_capacity(capacity)
    {
        PrefaultPages(m_data.get(), capacity);
    }

    void Append(std::string_view text)
    {
        char *to = Room(text.size());
        if (!text.empty()) // an empty view may carry no pointer
            std::memcpy(to, text.data(), text.size());
        m_size += text.size();
    }
    void Append(char c)
    {
        *Room(1) = c;
        ++m_size;
    }

    // Room for n more characters at the end; Commit(end) takes in those written up to end.
    char *Room(std::size_t n)
    {
        if (m_capacity - m_size < n)
            Grow(n);
        return m_data.get() + m_size;
    }
    void Commit(const char *end) { m_size = static_cast<std::size_t>(end - m_data.get()); }

    std::string_view View() const { return {m_data.get(), m_size}; }
    void Clear() { m_size = 0; }

private:
    void Grow(std::size_t n)
    {
        std::size_t capacity = m_capacity * 2;
        while (capacity - m_size < n)
            capacity *= 2;
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        PrefaultPages(data.get(), capacity);
        std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};
