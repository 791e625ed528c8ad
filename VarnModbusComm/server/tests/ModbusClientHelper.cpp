// A client process of the Modbus server, run by the tests:
//
//   ModbusClientHelper hold COMNUM READY_FILE RELEASE_FILE
//       opens the port with settings of its own (9600 baud, 7 data bits, even parity,
//       2 stop bits), reads register 49996 of unit 1, writes its value into READY_FILE,
//       waits for RELEASE_FILE, reads again and ends.
//   ModbusClientHelper transfer COMNUM PATH
//       opens the port at 115200 8N1 and downloads file 3 of unit 1 to PATH.
//
// Exit status: 0 on success, 2 for bad arguments, 3 when the object cannot be created,
// 4 when an operation fails.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "IModbusComm.h"

using telvane::com::Bstr;
using telvane::com::ComPtr;

namespace {

bool waitForFile(const std::string &path, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int hold(IModbusComm *comm, USHORT port, const std::string &ready, const std::string &release)
{
    if (FAILED(comm->OpenSerial(port, 9600, 7, 2, 2, e_mbMsg_RTU)))
        return 4;
    USHORT id = 0;
    if (FAILED(comm->ReadUShort(1, 49996, &id)))
        return 4;
    // Written whole under another name first: the test reads it as soon as it exists.
    const std::string part = ready + ".part";
    {
        std::ofstream out(part);
        out << id << "\n";
        out.close();
        if (!out)
            return 4;
    }
    if (std::rename(part.c_str(), ready.c_str()) != 0)
        return 4;
    if (!waitForFile(release, std::chrono::seconds(30)))
        return 4;
    if (FAILED(comm->ReadUShort(1, 49996, &id)))
        return 4;
    return 0;
}

int transfer(IModbusComm *comm, USHORT port, const std::string &path)
{
    if (FAILED(comm->OpenSerial(port, 115200, 8, 0, 1, e_mbMsg_RTU)))
        return 4;
    return SUCCEEDED(comm->ReadFileToDisk(1, 3, Bstr(path))) ? 0 : 4;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    const auto port = static_cast<USHORT>(std::stoul(argv[2]));
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 3;
    int code = 2;
    {
        ComPtr<IModbusComm> comm;
        if (FAILED(CoCreateInstance(CLSID_CoModbusComm, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_IModbusComm, comm.putVoid())))
            code = 3;
        else if (mode == "hold" && argc == 5)
            code = hold(comm.get(), port, argv[3], argv[4]);
        else if (mode == "transfer" && argc == 4)
            code = transfer(comm.get(), port, argv[3]);
    }
    CoUninitialize();
    return code;
}
