// What an installed program registers at start: the list beside it, read line by line, and
// the registration of what the store does not name, into this test's store.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "InstalledComponents.h"
#include "RegistrySnapshot.h"
#include "TestEnv.h"
#include "registry/Registry.h"
#include "ui/HtmlHelp.h"

namespace fs = std::filesystem;
using Kind = InstalledComponent::Kind;

TEST(InstalledComponents, TheListIsReadLineByLine)
{
    struct Case {
        const char *text;
        std::vector<std::pair<Kind, std::string>> entries;
    };
    // Only "library" and "server" lines with a file name are kept; remarks, blank lines, other
    // kinds and lines lacking the file are dropped, with LF or CR LF ends alike.
    const Case cases[] = {
        {"", {}},
        {"# only a remark\n\n", {}},
        {"library libA.so\nserver ServerB\n",
         {{Kind::Library, "libA.so"}, {Kind::Server, "ServerB"}}},
        // CR LF line ends, no end at the last line, lines of another kind or without a file.
        {"library libA.so\r\nplugin libC.so\r\nserver\r\nlibrary \r\nserver ServerB",
         {{Kind::Library, "libA.so"}, {Kind::Server, "ServerB"}}},
    };
    const std::string dir = telvane::test::makeTempDir("program");
    for (const Case &c : cases) {
        telvane::test::writeFile(dir + "/Components.txt", c.text);
        // The folder as GetProgramDirectory gives it (with a slash) or without one.
        for (const std::string &folder : {dir, dir + "/"}) {
            std::vector<std::pair<Kind, std::string>> got;
            for (const auto &e : ReadComponentList(folder))
                got.emplace_back(e.kind, e.path);
            std::vector<std::pair<Kind, std::string>> want;
            for (const auto &[kind, file] : c.entries)
                want.emplace_back(kind, dir + "/" + file);
            EXPECT_EQ(got, want) << c.text;
        }
    }
    // A folder without Components.txt gives an empty list rather than a failure.
    fs::remove(dir + "/Components.txt");
    EXPECT_TRUE(ReadComponentList(dir).empty());
}

TEST(InstalledComponents, RegistersWhatIsMissingOnceAndReportsAFailure)
{
    // A program folder of its own with copies of the built binaries.
    const std::string dir = telvane::test::makeTempDir("installed");
    // Copies of the built binaries, regsvr among them, so the registered paths point into this
    // folder.
    for (const char *file : {"regsvr", "libVarnSerial.so", "VarnModbusComm"})
        fs::copy_file(telvane::test::binDir() + "/" + file, dir + "/" + file);
    telvane::test::writeFile(
        dir + "/Components.txt",
        "library libVarnSerial.so\nserver VarnModbusComm\nlibrary libGone.so\n");
    // Counts how often a path appears among the registered server files; zero beforehand shows the
    // store starts without this folder's library.
    auto names = [](const std::string &file) {
        auto files = RegisteredServerFiles();
        return std::count(files.begin(), files.end(), file);
    };
    ASSERT_EQ(names(dir + "/libVarnSerial.so"), 0);

    // The missing library fails, and says so; the others are registered all the same.
    const std::vector<std::string> gone = {dir + "/libGone.so could not be registered."};
    // Returns one message per component that failed, here only libGone.so, and still registers the
    // two present ones; the HtmlHelp class key is written too.
    EXPECT_EQ(RegisterInstalledComponents(dir + "/"), gone);
    EXPECT_GT(names(dir + "/libVarnSerial.so"), 0);
    EXPECT_GT(names(dir + "/VarnModbusComm"), 0);
    EXPECT_TRUE(
        telvane::test::classesKeyExists(std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid));
    const auto after = telvane::test::registrySnapshot(HKEY_CLASSES_ROOT);

    // A second run, without the trailing slash, reports the same failure and leaves the store
    // exactly as the first run left it: what is registered is not written again.
    EXPECT_EQ(RegisterInstalledComponents(dir), gone);
    EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CLASSES_ROOT), after);

    // A build folder (no list) registers nothing, not even the help stand-in.
    const std::string build = telvane::test::makeTempDir("build");
    // The HtmlHelp class key is deleted first, so its absence afterwards shows the build folder
    // run wrote nothing.
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT,
                            (std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid).c_str()),
              ERROR_SUCCESS);
    EXPECT_TRUE(RegisterInstalledComponents(build).empty());
    EXPECT_FALSE(
        telvane::test::classesKeyExists(std::string("CLSID\\") + telvane::ui::kHtmlHelpClsid));
}

TEST(InstalledComponents, AnEntryNamingAFileOutsideTheInstallationIsRefused)
{
    const std::string root = telvane::test::makeTempDir("tampered");
    const std::string dir = root + "/program";
    fs::create_directories(dir + "/sub");
    fs::create_directories(root + "/outside");
    for (const char *file : {"regsvr", "libVarnSerial.so"})
        fs::copy_file(telvane::test::binDir() + "/" + file, dir + "/" + file);
    fs::copy_file(telvane::test::binDir() + "/libVarnSerial.so", root + "/outside/libEvil.so");
    fs::create_symlink(root + "/outside/libEvil.so", dir + "/libLink.so");
    // Each line leads out of dir by .., by .. after a subfolder, by ./.., by a symlink inside dir
    // that points out, or names the parent itself; each is paired with an entry that stays inside
    // through sub/...
    const char *const outside[] = {
        "library ../outside/libEvil.so",
        "library sub/../../outside/libEvil.so",
        "server ./../outside/libEvil.so",
        "library libLink.so", // a link inside that leads out
        "library ..",
    };
    for (const char *line : outside) {
        telvane::test::writeFile(dir + "/Components.txt",
                                 std::string(line) + "\nlibrary sub/../libVarnSerial.so\n");
        std::vector<std::string> refused;
        // Each refused line is reported unchanged through the optional second argument.
        const auto list = ReadComponentList(dir, &refused);
        ASSERT_EQ(list.size(), 1u) << line;
        // The accepted path is kept as written, sub/.. included.
        EXPECT_EQ(list[0].path, dir + "/sub/../libVarnSerial.so") << line;
        EXPECT_EQ(refused, std::vector<std::string>{line});

        const std::vector<std::string> told = {
            std::string("Components.txt: \"") + line +
            "\" names a file outside the installation; it was not registered."};
        // The refusal becomes a message quoting the line, and no registered server file lies under
        // outside.
        EXPECT_EQ(RegisterInstalledComponents(dir), told);
        for (const std::string &file : RegisteredServerFiles())
            EXPECT_EQ(file.find("outside"), std::string::npos) << line << ": " << file;
    }
}

// Each way the store can hold a component's registration in part (a key of it changed or
// removed by hand, or left by an installation elsewhere): the component is not taken for
// registered, and the next start writes it whole again.
TEST(InstalledComponents, ARegistrationHeldInPartIsWrittenAgain)
{
    const std::string dir = telvane::test::makeTempDir("partial");
    for (const char *file :
         {"regsvr", "libVarnSerial.so", "VarnModbusComm", "libVarnModbusCommPS.so"})
        fs::copy_file(telvane::test::binDir() + "/" + file, dir + "/" + file);
    telvane::test::writeFile(dir + "/Components.txt", "library libVarnSerial.so\n"
                                                      "server VarnModbusComm\n"
                                                      "library libVarnModbusCommPS.so\n");
    // All three must register with no message before the store is captured; whole is the full
    // registration every case returns to.
    ASSERT_TRUE(RegisterInstalledComponents(dir).empty());
    const std::string serial = dir + "/libVarnSerial.so", server = dir + "/VarnModbusComm",
                      proxy = dir + "/libVarnModbusCommPS.so";
    for (const std::string &file : {serial, server, proxy})
        ASSERT_TRUE(IsRegistered(file)) << file;
    const auto whole = telvane::test::registrySnapshot(HKEY_CLASSES_ROOT);

    // The keys whose default value is `value` and whose path ends in `last`, as
    // "path" without that ending.
    auto keysHolding = [](const std::string &last, const std::string &value) {
        // Snapshot lines are read as a key path, then "|=", then the key's default value; the
        // length test keeps a non-empty path before the ending.
        std::vector<std::string> keys;
        const std::string ending = "\\" + last + "|=" + value;
        for (const std::string &line : telvane::test::registrySnapshot(HKEY_CLASSES_ROOT))
            if (line.size() > ending.size() &&
                line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
                keys.push_back(line.substr(0, line.size() - ending.size()));
        return keys;
    };
    auto text = [](const std::string &key, const char *name = nullptr) {
        // Trailing NULs are dropped so values compare as plain strings.
        std::string value = telvane::test::classesValue(key, name);
        while (!value.empty() && value.back() == '\0')
            value.pop_back();
        return value;
    };
    auto set = [](const std::string &key, const char *name, const std::string &value) {
        // True only when both creating the key and writing the value succeed.
        CRegKey k;
        return k.Create(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS &&
               k.SetStringValue(name, value.c_str()) == ERROR_SUCCESS;
    };
    auto remove = [](const std::string &key) {
        return RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS;
    };
    // The class keys of each file, found by their InprocServer32 or LocalServer32 default naming
    // it; the proxy library must own exactly one class.
    const std::vector<std::string> serialClasses = keysHolding("InprocServer32", serial);
    const std::vector<std::string> serverClasses = keysHolding("LocalServer32", server);
    const std::vector<std::string> proxyClasses = keysHolding("InprocServer32", proxy);
    ASSERT_FALSE(serialClasses.empty());
    ASSERT_FALSE(serverClasses.empty());
    ASSERT_EQ(proxyClasses.size(), 1u);
    // The type library id comes from the serial library's first class, the AppID from the named
    // AppID value of the server's first class.
    const std::string typeLib = text(serialClasses[0] + "\\TypeLib");
    const std::string appId = text(serverClasses[0], "AppID");
    const std::vector<std::string> typeLibFiles = keysHolding("linux", serial);
    // The interfaces whose ProxyStubClsid32 default is the proxy class id, cut from its key path
    // at the first brace.
    const std::vector<std::string> proxied =
        keysHolding("ProxyStubClsid32", proxyClasses[0].substr(proxyClasses[0].find('{')));
    ASSERT_FALSE(typeLib.empty());
    ASSERT_FALSE(appId.empty());
    ASSERT_FALSE(typeLibFiles.empty());
    ASSERT_FALSE(proxied.empty());

    struct Case {
        const char *what;
        std::string file;
        std::function<bool()> tamper;
    };
    // Each case changes or removes one key of a whole registration; since each case ends with the
    // store equal to whole again, every case starts from the same state.
    const Case cases[] = {
        {"its type library names another file", serial,
         [&] {
             return set(typeLibFiles[0] + "\\linux", nullptr,
                        "/opt/old/lib/telvane/libVarnSerial.so");
         }},
        {"its type library is gone", serial, [&] { return remove("TypeLib\\" + typeLib); }},
        {"its last class names another file", serial,
         [&] {
             return set(serialClasses.back() + "\\InprocServer32", nullptr,
                        "/opt/old/lib/telvane/libVarnSerial.so");
         }},
        {"its AppID key is gone", server, [&] { return remove("AppID\\" + appId); }},
        {"its file's AppID names another", server,
         [&] {
             // Points the file's AppID key at an id other than the server's.
             return set("AppID\\VarnModbusComm", "AppID", "{00000000-0000-0000-0000-000000000001}");
         }},
        {"no interface has its proxy", proxy,
         [&] {
             // Removes every interface key naming the proxy; writing remove(key) before && ok
             // makes every removal run even after one has failed.
             bool ok = true;
             for (const std::string &key : proxied)
                 ok = remove(key) && ok;
             return ok;
         }},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.tamper()) << c.what;
        // A registration held in part must not count as registered, and the next run must restore
        // it with no message to exactly the snapshot taken after the full first run.
        EXPECT_FALSE(IsRegistered(c.file)) << c.what;
        EXPECT_TRUE(RegisterInstalledComponents(dir).empty()) << c.what;
        EXPECT_TRUE(IsRegistered(c.file)) << c.what;
        EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CLASSES_ROOT), whole) << c.what;
    }
}
