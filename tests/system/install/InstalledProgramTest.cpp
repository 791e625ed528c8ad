// The program as a user gets it: installed into a prefix of its own, started with a fresh
// home folder (so a fresh store) and an environment and working folder free of the build.
// Its first start registers the installed components; against the installed simulator
// and its demo line it discovers the devices and downloads a data log with its driver
// file and the CSV with the channel names. Nothing it loads or registers lies in the
// build or source tree. A second start changes nothing in the store; a store that names
// another location for a component is put right.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RegistrySnapshot.h"
#include "SimProcess.h"
#include "TestEnv.h"
#include "process/Process.h"
#include "registry/Registry.h"

namespace fs = std::filesystem;
using telvane::test::readFile;

namespace {

using Clock = std::chrono::steady_clock;

// A child with this process's environment plus `extra`, its output into `log`; killed
// and reaped if the test leaves it running.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &extra,
          const std::string &log)
    {
        telvane::process::Command c(argv);
        for (const auto &e : extra)
            c.setEnv(e);
        c.openFile(1, log, O_WRONLY | O_CREAT | O_APPEND, 0600).dupTo(1, 2);
        m_child = c.start();
    }
    pid_t pid() const { return m_child.pid(); }
    // The exit status once it ended within `limit`, else -1.
    int waitExit(std::chrono::milliseconds limit)
    {
        auto end = m_child.wait(limit);
        return end ? end->shellCode() : -1;
    }

private:
    telvane::process::Child m_child;
};

// The report of the driver once it holds `line`, or what it holds after `limit`.
std::string reportOnceItHolds(const std::string &dir, const std::string &line,
                              std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto end = Clock::now() + limit;
    std::string text;
    do {
        text = readFile(dir + "/report");
        if (text.find(line + "\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return text;
}

// A program's standard output, run through the shell-free spawn above.
std::string output(const std::vector<std::string> &argv, const std::string &scratch)
{
    fs::remove(scratch);
    Child c(argv, {}, scratch);
    c.waitExit(std::chrono::seconds(30));
    return readFile(scratch);
}

bool isElf(const fs::path &p)
{
    return fs::is_regular_file(p) && readFile(p.string())
                                             .compare(0, 4,
                                                      "\x7f"
                                                      "ELF") == 0;
}

// Processes whose executable lies under `prefix`, by pid.
std::vector<pid_t> processesUnder(const std::string &prefix)
{
    std::vector<pid_t> pids;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.string().rfind(prefix + "/", 0) == 0)
            pids.push_back(pid_t(std::stoi(name)));
    }
    return pids;
}

std::string exeName(pid_t pid)
{
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename();
}

// A registry text value, without its terminating zero.
std::string classText(const std::string &key)
{
    std::string text = telvane::test::classesValue(key);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The CLSID key whose server value (InprocServer32 or LocalServer32) names `file`.
std::string classNaming(const std::string &file, const char *server)
{
    CRegKey classes;
    if (classes.Open(HKEY_CLASSES_ROOT, "CLSID", KEY_READ) != ERROR_SUCCESS)
        return "";
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD chars = sizeof name;
        if (classes.EnumKey(i, name, &chars) != ERROR_SUCCESS)
            return "";
        std::string key = std::string("CLSID\\") + name + "\\" + server;
        if (classText(key) == file)
            return key;
    }
}

class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = telvane::test::makeTempDir("installed");
        prefix = root + "/prefix";
        ASSERT_EQ(telvane::test::runProgram(
                      {TELVANE_CMAKE, "--install", TELVANE_BUILD_TREE, "--prefix", prefix}),
                  0);
        program = prefix + "/lib/telvane";
        // The driver, copied out of the build.
        fs::create_directories(root + "/driver");
        driver = root + "/driver/libtelvane_install_driver.so";
        fs::copy_file(TELVANE_INSTALL_DRIVER, driver);
        home = root + "/home";
        work = root + "/work";
        runtime = root + "/runtime";
        fs::create_directories(home);
        fs::create_directories(work);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        // A session's own folder, as a logged-in user has: without one Qt makes
        // /tmp/runtime-<user>.
        session = root + "/session";
        fs::create_directories(session);
        fs::permissions(session, fs::perms::owner_all);
        store = home + "/.config/telvane/registry.db";

        // From here on this process and its children see a user's environment only: no
        // variable names the build, the source or this test's own store.
        clearenv();
        setenv("HOME", home.c_str(), 1);
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("TELVANE_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
        setenv("TELVANE_NO_DEVICE_SCAN", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("TZ", "UTC", 1);
        ASSERT_EQ(chdir(work.c_str()), 0);
    }

    // Starts the installed program with the driver in `mode`.
    std::unique_ptr<Child> start(const std::string &mode, const std::vector<std::string> &more = {})
    {
        fs::remove(work + "/report");
        fs::remove(work + "/close");
        std::vector<std::string> vars = {"LD_PRELOAD=" + driver, "TELVANE_DRIVE=" + mode,
                                         "TELVANE_DRIVE_DIR=" + work};
        vars.insert(vars.end(), more.begin(), more.end());
        return std::make_unique<Child>(std::vector<std::string>{prefix + "/bin/Telvane"}, vars,
                                       work + "/telvane.log");
    }

    // Nothing under the build or source tree in `text`.
    static void expectFreeOfTheBuild(const std::string &what, const std::string &text)
    {
        for (const std::string tree : {TELVANE_BUILD_TREE, TELVANE_SOURCE_TREE})
            EXPECT_EQ(text.find(tree + "/"), std::string::npos) << what << " names " << tree;
    }

    std::string root, prefix, program, driver, home, work, runtime, session, store;
};

} // namespace

// `cmake --install` writes its manifest into the build folder: the cases hold a lock
// (CMakeLists.txt), so only one installation runs at a time.
TEST_F(InstalledProgram, RegistersAtFirstStartDownloadsAndChangesNothingAtTheNext)
{
    // Every installed binary finds its libraries in the prefix or the system.
    for (const auto &entry : fs::recursive_directory_iterator(prefix)) {
        if (entry.is_symlink() || !isElf(entry.path()))
            continue;
        const std::string file = entry.path().string();
        std::string libs = output({"/usr/bin/ldd", file}, root + "/ldd.txt");
        EXPECT_EQ(libs.find("not found"), std::string::npos) << file << ":\n" << libs;
        expectFreeOfTheBuild("ldd " + file, libs);
        expectFreeOfTheBuild("readelf " + file,
                             output({"/usr/bin/readelf", "-d", file}, root + "/readelf.txt"));
    }

    telvane::sim::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start(prefix + "/bin/telvane-modbus-sim",
                          {"--config", prefix + "/share/telvane/demo/demo.ini", "--baud", "115200",
                           "--save-dir", work + "/saved"},
                          &error))
        << error;
    const std::string log = work + "/sensor-a.fLg";
    auto telvane =
        start("download", {"TELVANE_DRIVE_COM=" + sim.comName(), "TELVANE_DRIVE_SAVE=" + log});
    const std::string report = reportOnceItHolds(work, "done");
    EXPECT_EQ(report, "started\n"
                      "devices: Demo Controller|Demo Sensor A|Demo Sensor B\n"
                      "message: Download Successful\n"
                      "done\n")
        << readFile(work + "/telvane.log");

    // While it runs: what the program and the servers it started have loaded.
    std::set<std::string> running;
    for (pid_t pid : processesUnder(prefix)) {
        running.insert(exeName(pid));
        const std::string proc = "/proc/" + std::to_string(pid);
        expectFreeOfTheBuild(proc + "/maps", readFile(proc + "/maps"));
        expectFreeOfTheBuild(proc + "/environ", readFile(proc + "/environ"));
        std::error_code ec;
        expectFreeOfTheBuild(proc + "/cwd", fs::read_symlink(proc + "/cwd", ec).string() + "/");
    }
    EXPECT_EQ(running.count("Telvane"), 1u);
    EXPECT_EQ(running.count("VarnModbusComm"), 1u);
    EXPECT_EQ(running.count("telvane-modbus-sim"), 1u);

    telvane::test::writeFile(work + "/close", "");
    EXPECT_EQ(telvane->waitExit(std::chrono::seconds(30)), 0);
    sim.stop();

    // The log and its driver file as the device holds them; the CSV with the channel names,
    // which come from the installed text table.
    const std::string demo = prefix + "/share/telvane/demo/demo/";
    std::string files;
    for (const auto &entry : fs::directory_iterator(work))
        files += " " + entry.path().filename().string();
    SCOPED_TRACE("in the download folder:" + files);
    EXPECT_TRUE(readFile(log) == readFile(demo + "sensor-a-data.fLg")) << log;
    EXPECT_TRUE(readFile(log + ".drv") == readFile(demo + "sensor-a-driver.drv")) << log << ".drv";
    const std::string csv = readFile(log + ".csv");
    EXPECT_NE(csv.find("Temperature"), std::string::npos) << csv.substr(0, 400);

    // The first start registered every listed component from the prefix, and nothing else.
    EXPECT_TRUE(fs::exists(store));
    for (const char *file : {"libVarnSerial.so", "libVarnIrDAComm.so", "libVarnFileParser.so",
                             "libMeasNameReader.so", "libVarnModbusCommPS.so",
                             "libVarnMsgLoggerPS.so", "libFlashRZ500.so", "libSheetPilot.so"})
        EXPECT_NE(classNaming(program + "/" + file, "InprocServer32"), "") << file;
    for (const char *file : {"VarnModbusComm", "VarnMsgLogger"})
        EXPECT_NE(classNaming(program + "/" + file, "LocalServer32"), "") << file;
    std::string everything;
    for (const std::string &line : telvane::test::registrySnapshot(HKEY_CLASSES_ROOT))
        everything += line + "\n";
    for (const std::string &line : telvane::test::registrySnapshot(HKEY_LOCAL_MACHINE))
        everything += line + "\n";
    expectFreeOfTheBuild("the store", everything);

    const auto registered = telvane::test::registrySnapshot(HKEY_CLASSES_ROOT);
    const std::string serial = classNaming(program + "/libVarnSerial.so", "InprocServer32");
    const std::string server = classNaming(program + "/VarnModbusComm", "LocalServer32");
    ASSERT_NE(serial, "");
    ASSERT_NE(server, "");
    ASSERT_TRUE(telvane::test::classesKeyExists("CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}"));

    // A second start changes nothing.
    auto second = start("close");
    EXPECT_EQ(second->waitExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(reportOnceItHolds(work, "started", std::chrono::seconds(1)), "started\n");
    EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CLASSES_ROOT), registered);

    // An earlier installation (or a build) registered elsewhere; the help stand-in is gone.
    {
        CRegKey key;
        ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, serial.c_str()), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue(nullptr, "/opt/old/lib/telvane/libVarnSerial.so"),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, server.c_str()), ERROR_SUCCESS);
        ASSERT_EQ(key.SetStringValue(nullptr, "\"/opt/old version/VarnModbusComm\""),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}"),
                  ERROR_SUCCESS);
    }
    auto third = start("close");
    EXPECT_EQ(third->waitExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(classText(serial), program + "/libVarnSerial.so");
    EXPECT_EQ(classText(server), program + "/VarnModbusComm");
    EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CLASSES_ROOT), registered);

    // A tampered list: an entry that leads out of the installation is refused, not loaded,
    // and what could not be registered is shown in the box at the start.
    fs::create_directories(root + "/elsewhere");
    fs::copy_file(program + "/libVarnSerial.so", root + "/elsewhere/libVarnSerial.so");
    const std::string list = readFile(program + "/Components.txt");
    telvane::test::writeFile(program + "/Components.txt",
                             list + "library ../../../elsewhere/libVarnSerial.so\n"
                                    "library libMissing.so\n");
    auto fourth = start("close");
    EXPECT_EQ(fourth->waitExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(reportOnceItHolds(work, "started", std::chrono::seconds(1)),
              "message: Components.txt: \"library ../../../elsewhere/libVarnSerial.so\" names a "
              "file outside the installation; it was not registered.\n" +
                  program + "/libMissing.so could not be registered.\nstarted\n")
        << readFile(work + "/telvane.log");
    EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CLASSES_ROOT), registered);
    telvane::test::writeFile(program + "/Components.txt", list);
}

// Every installed command answers --help and --version at once, without a window.
TEST_F(InstalledProgram, EveryCommandAnswersHelpAndVersion)
{
    for (const std::string command :
         {"Telvane", "telvane-reg", "telvane-modbus-sim", "telvane-irda-sim",
          "telvane-bootloader-sim", "telvane-demo-settings", "telvane-demo"}) {
        for (const std::string option : {"--help", "--version"}) {
            SCOPED_TRACE(command + " " + option);
            const std::string out = root + "/out.txt";
            fs::remove(out);
            Child c({prefix + "/bin/" + command, option}, {}, out);
            EXPECT_EQ(c.waitExit(std::chrono::seconds(10)), 0);
            const std::string text = readFile(out);
            if (option == "--version")
                EXPECT_TRUE(std::regex_match(text, std::regex(command + " [0-9][0-9.]*\n")))
                    << text;
            else
                EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2) << text;
        }
    }
}

// The one-command demo with a fresh home and store: the demo line is the program's port,
// discovery finds its three devices, a file uploaded to the controller lands in the user's
// demo folder, and the simulators end with the program.
TEST_F(InstalledProgram, DemoFindsTheDemoDevicesAndKeepsAnUploadInTheUsersDemoFolder)
{
    const std::string upload = work + "/controller-settings.bin";
    const std::string bytes = "settings for the demo controller";
    telvane::test::writeFile(upload, bytes);
    // Should the demo hang, what it started goes with the test.
    struct EndAll {
        std::string prefix;
        ~EndAll()
        {
            for (pid_t pid : processesUnder(prefix))
                kill(pid, SIGKILL);
        }
    } endAll{prefix};
    auto demo = std::make_unique<Child>(
        std::vector<std::string>{prefix + "/bin/telvane-demo"},
        std::vector<std::string>{"LD_PRELOAD=" + driver, "TELVANE_DRIVE=demo",
                                 "TELVANE_DRIVE_DIR=" + work, "TELVANE_DRIVE_UPLOAD=" + upload},
        work + "/demo.log");
    const std::string report = reportOnceItHolds(work, "done");
    EXPECT_TRUE(std::regex_match(report, std::regex("started\n"
                                                    "port: COM [0-9]+\n"
                                                    "devices: Demo Controller\\|Demo Sensor "
                                                    "A\\|Demo Sensor B\n"
                                                    "message: Upload Successful\n"
                                                    "done\n")))
        << report << readFile(work + "/demo.log");
    telvane::test::writeFile(work + "/close", "");
    EXPECT_EQ(demo->waitExit(std::chrono::seconds(30)), 0) << readFile(work + "/demo.log");
    EXPECT_EQ(readFile(home + "/.local/share/telvane/demo/unit1-file8.bin"), bytes);
    std::vector<std::string> simulators;
    for (pid_t pid : processesUnder(prefix))
        if (exeName(pid).rfind("telvane-", 0) == 0)
            simulators.push_back(exeName(pid));
    EXPECT_EQ(simulators, std::vector<std::string>{});
}
