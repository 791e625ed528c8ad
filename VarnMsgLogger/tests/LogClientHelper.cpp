// A client process for the cross-process tests and the benchmark: connects to a
// log by id and writes entries from several threads.
//   LogClientHelper <logId> <full|basic> <threads> <entries> <tag> [synced-file]
// Each entry: the tag, the thread, its number, and its place among the entries of the
// process. With synced-file: after the entries one call that waits for its answer,
// then the file is made and the process waits to be killed.
//   LogClientHelper <logId> until-gone <threads> <after> <tag> <folder>
// Each thread writes one-way entries through a logger object of its own, and makes
// <folder>/<tag>.writing once they are under way. It goes on until its entries are
// refused, then writes <after> more. Prints the entries accepted, refused, and accepted
// after a refusal; exits 5 when a thread wrote kUnrefusedLimit entries after the test
// made <folder>/gone and none was refused.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DebugLogClient.h"
#include "IMsgLogger.h"
#include "com/Bstr.h"
#include "com/OneWayCalls.h"

namespace {

constexpr int kUnrefusedLimit = 50000;

int writeUntilGone(ULONG id, int threads, int after, const std::string &tag,
                   const std::string &folder)
{
    std::atomic<int> accepted{0}, refused{0}, acceptedAfterRefusal{0}, started{0};
    std::atomic<bool> unrefused{false}, noObject{false};
    const std::string gone = folder + "/gone";
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            telvane::com::ComPtr<IMsgLogger2> logger;
            if (FAILED(CoCreateInstance(CLSID_CoMsgLogger, nullptr, CLSCTX_LOCAL_SERVER,
                                        IID_IMsgLogger2, logger.putVoid())) ||
                FAILED(logger->Connect(id))) {
                noObject = true;
                return;
            }
            int refusals = 0, sinceGone = 0;
            bool goneSeen = false;
            for (int i = 0; refusals < after; ++i) {
                if (i == 100 && ++started == threads)
                    std::ofstream(folder + "/" + tag + ".writing") << "writing\n";
                HRESULT hr;
                {
                    telvane::com::OneWayCalls oneWay;
                    const std::string text =
                        tag + " " + std::to_string(t) + " " + std::to_string(i) + "\r\n";
                    hr = logger->LogFormattedMessage(telvane::com::Bstr(text));
                }
                if (hr == S_OK) {
                    ++accepted;
                    if (refusals > 0)
                        ++acceptedAfterRefusal;
                } else {
                    ++refused;
                    ++refusals;
                }
                if (!goneSeen && i % 64 == 0)
                    goneSeen = access(gone.c_str(), F_OK) == 0;
                if (goneSeen && refusals == 0 && ++sinceGone == kUnrefusedLimit) {
                    unrefused = true;
                    return;
                }
            }
        });
    for (auto &th : pool)
        th.join();
    std::printf("%d %d %d\n", accepted.load(), refused.load(), acceptedAfterRefusal.load());
    return noObject ? 4 : unrefused ? 5 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7)
        return 2;
    if (std::string(argv[2]) == "until-gone") {
        if (argc != 7 || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            return 2;
        int code = writeUntilGone(static_cast<ULONG>(std::strtoul(argv[1], nullptr, 10)),
                                  std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
        CoUninitialize();
        return code;
    }
    ULONG id = static_cast<ULONG>(std::strtoul(argv[1], nullptr, 10));
    bool full = std::string(argv[2]) == "full";
    int threads = std::atoi(argv[3]);
    int entries = std::atoi(argv[4]);
    std::string tag = argv[5];
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 3;
    int code = 0;
    {
        CDebugLogClient client(full ? LogClientVariant::Full : LogClientVariant::Basic);
        if (!client.Connect(id)) {
            code = 4;
        } else {
            client.SetSingleLineMode(full);
            client.SetUseFormattedMessage(full);
            std::vector<std::thread> pool;
            std::atomic<int> place{0};
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    for (int i = 0; i < entries; ++i) {
                        // The first append holds the client until EndEntry: the place is
                        // taken in the order the entries are sent.
                        client.AppendString(tag);
                        client.AppendInt(t).AppendInt(i).AppendInt(place++).EndEntry(kLogFlush);
                    }
                });
            for (auto &th : pool)
                th.join();
            if (argc == 7) {
                client.GetLogId();
                std::ofstream(argv[6]) << "synced\n";
                for (;;)
                    pause();
            }
            client.Disconnect();
        }
    }
    CoUninitialize();
    return code;
}
