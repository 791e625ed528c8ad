// A client process for the cross-process tests and the benchmark: connects to a
// log by id and writes entries from several threads.
//   LogClientHelper <logId> <full|basic> <threads> <entries> <tag> [synced-file]
// Each entry: the tag, the thread, its number, and its place among the entries of the
// process. With synced-file: after the entries one call that waits for its answer,
// then the file is made and the process waits to be killed.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DebugLogClient.h"

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7)
        return 2;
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
