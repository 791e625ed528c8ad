#pragma once
// A stand-in for the desktop's "xdg-open", alone on PATH while it lives: it notes the
// page it was handed and ends with the exit status it was given (3: no viewer found).
// Without a status, PATH holds no "xdg-open" at all.

#include <optional>
#include <string>

namespace telvane::ui::testing {

class FakeHelpViewer {
public:
    // `dir`: an empty folder of the test's own.
    FakeHelpViewer(const std::string &dir, std::optional<int> exitStatus);
    ~FakeHelpViewer();
    FakeHelpViewer(const FakeHelpViewer &) = delete;
    FakeHelpViewer &operator=(const FakeHelpViewer &) = delete;

    // The page the launcher was handed; "" until it has run.
    std::string page() const;

private:
    std::string m_dir;
    std::optional<std::string> m_path;
};

} // namespace telvane::ui::testing
