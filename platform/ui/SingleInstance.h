#pragma once
// One running instance per user: an exclusive lock (flock) on "<name>.lock" in the
// runtime directory, held as long as the object lives. The lock ends with the
// process, however it ends, so a crashed instance never blocks the next start.

#include <string>

namespace telvane::ui {

class SingleInstance {
public:
    explicit SingleInstance(const std::string &name);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this is the only instance; false when another holds the lock or the
    // lock file cannot be made.
    bool isFirst() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace telvane::ui
