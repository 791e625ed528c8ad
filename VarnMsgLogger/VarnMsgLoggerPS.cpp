// Marshalling of the logger's interfaces between processes.
#include "IMsgLogger.h"
#include "com/rpc/ProxyStub.h"

using namespace telvane::com::rpc;

namespace {

// As the interface compiler does it, the proxy/stub class takes the first interface's id.
constexpr CLSID CLSID_VarnMsgLoggerPS = IID_IMsgLogger;

// Each entry names a method and how its parameters travel: In values go from the caller to the
// server, and Out values come back. Bare entries such as Close carry no parameters across.
const PSInterface kIMsgLogger = psInterface<IMsgLogger>(
    "IMsgLogger", {
                      method<&IMsgLogger::Open, In<BSTR>, Out<ULONG>>(),
                      method<&IMsgLogger::Close>(),
                      method<&IMsgLogger::IsLogOpen, Out<USHORT>>(),
                      method<&IMsgLogger::StartLog>(),
                      method<&IMsgLogger::StopLog>(),
                      method<&IMsgLogger::IsLogStarted, Out<USHORT>>(),
                      method<&IMsgLogger::Connect, In<ULONG>>(),
                      method<&IMsgLogger::Disconnect>(),
                      method<&IMsgLogger::Reset>(),
                      method<&IMsgLogger::SetMaxLogFileSize_MB, In<ULONG>>(),
                      method<&IMsgLogger::GetMaxLogFileSize_MB, Out<ULONG>>(),
                      method<&IMsgLogger::GetLogFileName, Out<BSTR>>(),
                      method<&IMsgLogger::LogMessage, In<BSTR>>(),
                      method<&IMsgLogger::GetLogId, Out<ULONG>>(),
                  });

// Built on kIMsgLogger, so IMsgLogger2 carries the IMsgLogger methods as well as OpenMode, which
// sends a path and a mode and returns the id, and LogFormattedMessage.
const PSInterface kIMsgLogger2 =
    psInterface<IMsgLogger2>("IMsgLogger2", kIMsgLogger,
                             {
                                 method<&IMsgLogger2::OpenMode, In<BSTR>, In<BSTR>, Out<ULONG>>(),
                                 method<&IMsgLogger2::LogFormattedMessage, In<BSTR>>(),
                             });

} // namespace

// Both interface descriptions are served by one proxy/stub library, named by the class id declared
// above.
TELVANE_PS_LIBRARY(CLSID_VarnMsgLoggerPS, "VarnMsgLoggerPS", &kIMsgLogger, &kIMsgLogger2)
