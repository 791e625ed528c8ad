#include "AboutDlg.h"
#include "ui_AboutDlg.h"

#include <QLabel>

#include "Resources.h"
#include "TelvaneResources.h"
#include "VersionInfo.h"

namespace {

using telvane::com::makeGuid;

// Pairs a label's control id with the class id whose version block fills that label.
struct ComponentText {
    int id;
    CLSID clsid;
};

// Each row fills exactly one label, so adding a component takes a row here and its id in the
// `indexControls` list below.
const ComponentText kComponents[] = {
    {IDC_ABOUT_MODBUS, makeGuid("{A8E30EA9-502B-4F75-9920-B3F913C65E2A}")}, // CoModbusComm
    {IDC_ABOUT_SERIAL, makeGuid("{54C3407C-DE3C-40B5-AC23-DDB1EB23B040}")}, // CoSerialPort
    {IDC_ABOUT_PARSER, makeGuid("{E7ECF428-57A5-4F48-9CBE-9A2DC93F0C1D}")}, // CoVarnFileParser
    {IDC_ABOUT_LOGGER, makeGuid("{6FCBB691-540D-4F15-A439-B594BF6792C3}")}, // CoMsgLogger
    {IDC_ABOUT_FLASH, makeGuid("{A10D5871-A315-4079-AA10-E496B4305058}")},  // CoFlashRZ500
    {IDC_ABOUT_IRDA, makeGuid("{1CC62D0D-9637-423C-A0EC-252D9507450D}")},   // CoIrDAPort
};

std::string versionLine(const CVersionInfo &info)
{
    return info.GetProductName() + " version " + info.GetFileVersion();
}

} // namespace

CAboutDlg::CAboutDlg(telvane::ui::IPrompter *prompter)
    : Dialog(prompter), m_ui(std::make_unique<Ui::AboutDlg>())
{
    InitTelvaneResources();
    m_ui->setupUi(widget());
    // Runs after `setupUi` has built the widgets. These ids are the ones `setText` addresses
    // below, so a label left out here cannot be filled.
    indexControls({telvane::ui::IDOK, IDC_ABOUT_PROGRAM, IDC_ABOUT_BUILD, IDC_ABOUT_LEGAL,
                   IDC_ABOUT_MODBUS, IDC_ABOUT_SERIAL, IDC_ABOUT_PARSER, IDC_ABOUT_LOGGER,
                   IDC_ABOUT_FLASH, IDC_ABOUT_IRDA});
    // The label shows the image scaled to 48 by 48 pixels; the window icon uses the same resource
    // unscaled.
    m_ui->icon->setPixmap(QPixmap(":/telvane/Telvane.png").scaled(48, 48));
    setIcon(":/telvane/Telvane.png");

    CVersionInfo program;
    program.LoadFromModule();
    setText(IDC_ABOUT_PROGRAM, versionLine(program));
    setText(IDC_ABOUT_BUILD, "Build: " + program.GetPrivateBuild());
    setText(IDC_ABOUT_LEGAL, program.GetLegalCopyright());

    // A fresh `CVersionInfo` per component, so one component's failed load does not stop the
    // others or leave stale text on their labels.
    for (const ComponentText &c : kComponents) {
        CVersionInfo info;
        // A component that is missing or unreadable shows " version " alone.
        info.LoadFromClsid(c.clsid);
        setText(c.id, versionLine(info));
    }
}

CAboutDlg::~CAboutDlg() = default;
