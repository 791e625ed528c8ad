/*
 * Runs each Modbus serial-number call on a new thread through offThisThread, which the read and
 * write functions wrap around their register calls.
 */
#include "SerialNumberWrite.h"

#include <functional>
#include <thread>

#include "ui/UiThread.h"

namespace {

HRESULT offThisThread(const std::function<HRESULT(IModbusComm &)> &call, IModbusComm &comm)
{
    HRESULT hr = E_FAIL;
    telvane::ui::Signal done;
    std::thread worker([&] {
        // The worker joins the multithreaded apartment itself and leaves it only if it joined.
        bool apartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        hr = call(comm);
        if (apartment)
            CoUninitialize();
        done.set();
    });
    // The references the worker holds stay valid because the caller waits for done and joins
    // before returning.
    telvane::ui::waitFor(done);
    worker.join();
    return hr;
}

std::string trimmed(const std::string &s)
{
    std::string::size_type first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    // Removes blanks, tabs, CR and LF at both ends; an all-blank value gives "".
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

HRESULT ReadSerialNumberText(IModbusComm &comm, USHORT devAddr, std::string *text)
{
    telvane::com::Bstr value;
    HRESULT hr = offThisThread(
        [&](IModbusComm &c) { return c.ReadSerialNumber(devAddr, value.put()); }, comm);
    if (SUCCEEDED(hr))
        *text = trimmed(value.utf8());
    return hr;
}

HRESULT WriteSerialNumber(IModbusComm &comm, USHORT devAddr, USHORT guard,
                          const std::array<USHORT, 3> &words)
{
    return offThisThread(
        [&](IModbusComm &c) {
            HRESULT hr = c.WriteUShort(devAddr, kSerialGuardReg, guard);
            if (SUCCEEDED(hr))
                for (std::size_t i = 0; i < words.size(); ++i)
                    c.WriteUShort(devAddr, USHORT(kSerialNumberReg + i), words[i]);
            // Runs even when the guard write failed.
            c.WriteUShort(devAddr, kSerialGuardReg, 0);
            return hr;
        },
        comm);
}
