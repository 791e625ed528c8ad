#pragma once
// The boot-loader commands of one flash: erase, and page programming.

#include "FlashStep.h"
#include "com/Types.h"

class CFlasher;

class CBootCommand {
public:
    enum class Kind { Erase, Program };

    explicit CBootCommand(CFlasher *flasher) : m_flasher(flasher) {}
    virtual ~CBootCommand() = default;

    // Reads the status; true when the operation failed (or the status read did), which is
    // kept as the flasher's failure: onError (at address) for the error bit.
    bool WaitStatus(Kind kind, FlashStep onError, DWORD address = 0);
    DWORD Resync();

protected:
    CFlasher *m_flasher;
};

class CEraseCommand : public CBootCommand {
public:
    using CBootCommand::CBootCommand;
    // True when the erase succeeded.
    bool EraseCmd();
};

class CPageCommand : public CBootCommand {
public:
    using CBootCommand::CBootCommand;
    // From the first present page to the end of the last; false when none is present.
    bool GetProgramRange(DWORD &start, DWORD &end);
    bool ReadPage(BYTE *buffer, unsigned pageIndex);
    static void SplitAddress(DWORD address, BYTE &high, BYTE &middle);
};

class CProgramCommand : public CPageCommand {
public:
    using CPageCommand::CPageCommand;
    // True when every page was programmed and the final status is clear.
    bool Program();
};
