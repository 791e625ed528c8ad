#include "TelvaneApp.h"

#include <cstring>
#include <string>

#include "InstalledComponents.h"
#include "PathUtils.h"
#include "TelvaneDlg.h"
#include "VersionInfo.h"
#include "com/Activation.h"
#include "registry/Registry.h"
#include "ui/HtmlHelp.h"
#include "ui/Prompter.h"
#include "ui/SingleInstance.h"
#include "ui/UiThread.h"

void ReportUnusableStore(telvane::ui::IPrompter &prompter,
                         const std::vector<std::string> &registrationProblems)
{
    std::string problem = telvane::registry::storeProblem();
    for (const std::string &line : registrationProblems)
        problem += (problem.empty() ? "" : "\n") + line;
    if (!problem.empty())
        prompter.messageBox(problem, telvane::ui::MB_OK | telvane::ui::MB_ICONERROR, "");
}

int CTelvaneApp::Run(int argc, char **argv)
{
    return InitInstance(argc, argv);
}

int CTelvaneApp::InitInstance(int argc, char **argv)
{
    // The build registers the help stand-in the way it registers the components.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-RegServer" || arg == "/RegServer")
            return telvane::ui::registerHtmlHelp(true) ? 0 : 1;
        if (arg == "-UnregServer" || arg == "/UnregServer")
            return telvane::ui::registerHtmlHelp(false) ? 0 : 1;
    }

    // A second start ends silently while the first runs; the lock is named after the
    // executable.
    telvane::ui::SingleInstance instance(GetFilePart(CVersionInfo::GetModulePath()));
    if (!instance.isFirst())
        return 0;
    // An installed program has no build to register it; what fails is shown with the store's
    // problem once the window system is up.
    const std::vector<std::string> registration =
        RegisterInstalledComponents(GetProgramDirectory());

    telvane::ui::Application app(argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    ReportUnusableStore(telvane::ui::standardPrompter(), registration);
    {
        CTelvaneDlg dlg;
        dlg.doModal();
        dlg.Shutdown();
    }
    CoUninitialize();
    return 0;
}
