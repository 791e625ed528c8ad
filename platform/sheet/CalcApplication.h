#pragma once
// Application and Workbooks of the object model, over the office's desktop.

#include <memory>
#include <span>

#include "sheet/CalcSession.h"
#include "sheet/ExcelTypes.h"
#include "sheet/SheetDispatch.h"

namespace telvane::sheet {

class CApplication
    : public com::ComObject<CApplication, SheetDispatch<CApplication, _Application>> {
public:
    // Starts or attaches the office.
    HRESULT finalConstruct();
    static std::span<const SheetMember<CApplication>> dispatchTable();

private:
    std::shared_ptr<CalcSession> m_session;
};

class CWorkbooks : public com::ComObject<CWorkbooks, SheetDispatch<CWorkbooks, Workbooks>> {
public:
    explicit CWorkbooks(std::shared_ptr<CalcSession> session) : m_session(std::move(session)) {}
    static std::span<const SheetMember<CWorkbooks>> dispatchTable();

private:
    std::shared_ptr<CalcSession> m_session;
};

} // namespace telvane::sheet
