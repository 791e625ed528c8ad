// A client process for the cross-process tests and the benchmark: connects to a
// log by id and writes entries from several threads.
//   LogClientHelper <logId> <full|basic> <threads> <entries> <tag>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugLogClient.h"

int main(int argc, char **argv)
{
    if (argc != 6)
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
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    for (int i = 0; i < entries; ++i)
                        client.AppendString(tag).AppendInt(t).AppendInt(i).EndEntry(2);
                });
            for (auto &th : pool)
                th.join();
            client.Disconnect();
        }
    }
    CoUninitialize();
    return code;
}
