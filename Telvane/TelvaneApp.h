#pragma once
// The program: one instance per user, the main dialog, and the switches the build
// uses to register what the program needs.

#include <string>
#include <vector>

namespace telvane::ui {
class IPrompter;
}

// A registry store that cannot be used is named to the user once, at the start: which
// file, and why; in the same box, what the first start of an installed program could not
// register. Nothing is shown when the store is sound and everything was registered.
void ReportUnusableStore(telvane::ui::IPrompter &prompter,
                         const std::vector<std::string> &registrationProblems = {});

class CTelvaneApp {
public:
    // The process's exit status.
    int Run(int argc, char **argv);

private:
    int InitInstance(int argc, char **argv);
};
