#pragma once
// Log lines a component hands to its tap, collected for a test to look at.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class LogLines {
public:
    std::function<void(const std::string &)> tap()
    {
        return [this](const std::string &line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }
    bool contains(const std::string &line)
    {
        std::lock_guard lock(m_mutex);
        for (const auto &l : m_lines)
            if (l == line)
                return true;
        return false;
    }
    // Index of the first line starting with `prefix`, or -1.
    int find(const std::string &prefix)
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_lines.size(); ++i)
            if (m_lines[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
