/*
 * Gives each control, menu command and the IrDA failure picture a named constant, grouped by the
 * dialog that holds it; handlers and tests reach a control only through its id on its own dialog.
 * Values repeat between groups: 1034 is both the main dialog's IDC_VERSION_TEXT and the About
 * box's IDC_ABOUT_PROGRAM, and 1000 is both IDC_AUTO_DISCOVER and IDC_BOOT_BROWSE, so an id means
 * something only together with its dialog. Within a group the ids are not consecutive, so no code
 * may reach one id from another by arithmetic.
 */
#pragma once
// Control, menu and timer ids of the main program's dialogs.

// Main dialog (103).
constexpr int IDC_AUTO_DISCOVER = 1000;
constexpr int IDC_OPEN_FILE = 1001;
constexpr int IDC_READ_FILE_DATA = 1002;
constexpr int IDC_FLASH_SETUP = 1003;
constexpr int IDC_HELP = 1004;
constexpr int IDC_DEVICE = 1005;
constexpr int IDC_PORT = 1006;
constexpr int IDC_FILE = 1007;
constexpr int IDC_NEW_DATA = 1008;
constexpr int IDC_ALL_DATA = 1009;
constexpr int IDC_TIME_INTERVAL = 1010;
constexpr int IDC_WRITE_FILE_DATA = 1011;
constexpr int IDC_PROGRESS = 1012;
constexpr int IDC_SERIAL_NUMBER = 1014;
constexpr int IDC_VERSION = 1015;
constexpr int IDC_NAME = 1016;
constexpr int IDC_SELECT_FILE = 1017;
constexpr int IDC_BAUD = 1018;
constexpr int IDC_MIN_ADDR = 1019;
constexpr int IDC_MAX_ADDR = 1020;
constexpr int IDC_MB_ADDR = 1021;
constexpr int IDC_UNIQUE_FILE_NAME = 1023;
constexpr int IDC_SET_SERIAL = 1024;
constexpr int IDC_GRAPH_EXCEL = 1025;
constexpr int IDC_READ_TIMEOUT = 1027;
constexpr int IDC_WRITE_TIMEOUT = 1028;
constexpr int IDC_RETRIES = 1029;
constexpr int IDC_START_DISCOVERY = 1030;
constexpr int IDC_STOP = 1031;
// Each spin steps the address edit just before it in the tab order, within 1..247. Stepping one
// address past the other moves the other along with it, so the minimum never exceeds the maximum.
constexpr int IDC_MIN_ADDR_SPIN = 1032;
constexpr int IDC_MAX_ADDR_SPIN = 1033;
constexpr int IDC_VERSION_TEXT = 1034;
constexpr int IDC_REFRESH = 1038;
constexpr int IDC_STATUS = 1039;
constexpr int IDC_MAX_ADDR_LABEL = 1040;
constexpr int IDC_MIN_ADDR_LABEL = 1041;
constexpr int IDC_NETWORK_GROUP = 1042;
constexpr int IDC_SERVICE_GROUP = 1043;

// Menu 128.
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_FLASH_DEVICE = 32775;
constexpr int ID_NETWORK_DISCOVERY = 32776;
constexpr int ID_EVENT_LOG = 32777;
// Opens the "Addional Communication Options" dialog. The main dialog takes its values, and any
// system mode it grants, only when that dialog ends with OK.
constexpr int ID_OPTIONS = 32778;
constexpr int ID_SERVICE_PORT_DISCOVERY = 32779;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_HELP_FINDER = 57670;

// About box (100).
constexpr int IDC_ABOUT_PROGRAM = 1034;
constexpr int IDC_ABOUT_BUILD = 1049;
constexpr int IDC_ABOUT_LEGAL = 1045;
constexpr int IDC_ABOUT_MODBUS = 1036;
constexpr int IDC_ABOUT_SERIAL = 1041;
constexpr int IDC_ABOUT_PARSER = 1040;
constexpr int IDC_ABOUT_LOGGER = 1043;
constexpr int IDC_ABOUT_FLASH = 1044;
constexpr int IDC_ABOUT_IRDA = 1046;

// Device to Flash (170).
constexpr int IDC_FLASH_RZ500 = 1008;
constexpr int IDC_FLASH_6093K = 1009;
constexpr int IDC_FLASH_PW415K = 1010;

// Flash Files (130).
constexpr int IDC_BOOT_BROWSE = 1000;
constexpr int IDC_APP_BROWSE = 1001;
constexpr int IDC_DRIVER_BROWSE = 1002;
constexpr int IDC_BOOT_PATH = 1014;
constexpr int IDC_APP_PATH = 1015;
constexpr int IDC_DRIVER_PATH = 1016;
constexpr int IDC_BOOT_CHECK = 1023;
constexpr int IDC_APP_CHECK = 1024;
constexpr int IDC_DRIVER_CHECK = 1025;

// The flash wizard's pages.
constexpr int IDD_RZ500_HARDWARE_SETUP = 151;
constexpr int IDD_RZ500_PROGRAM_MODE = 144;
constexpr int IDD_RZ500_NORMAL_MODE = 152;
constexpr int IDD_6093K_STEP1 = 157;
constexpr int IDD_6093K_STEP2 = 158;
constexpr int IDD_6093K_STEP3 = 159;
constexpr int IDD_6093K_STEP4 = 164;
constexpr int IDD_6093K_STEP5 = 167;

// "Event Debug Log" (142).
constexpr int IDC_EVLOG_ENABLED = 1022;
constexpr int IDC_EVLOG_UNIQUE = 1023;
constexpr int IDC_EVLOG_CLEAR = 1024;
constexpr int IDC_EVLOG_PATH = 1025;
constexpr int IDC_EVLOG_BROWSE = 1026;

// "Addional Communication Options" (143).
constexpr int IDC_OPT_STOP_BITS = 1005;
// The stop-bit and parity controls are combo boxes. Stop bits has two entries; parity has five,
// None, Odd, Even, Mark and Space, whose item data is their index 0..4.
constexpr int IDC_OPT_PARITY = 1007;
// The RTU radio sets the message format to 0 and the ASCII radio sets it to 2.
constexpr int IDC_OPT_RTU = 1008;
constexpr int IDC_OPT_8_BITS = 1009;
constexpr int IDC_OPT_7_BITS = 1010;
// Clicking this box asks for the system mode password; its check then follows whether the mode was
// granted.
constexpr int IDC_OPT_SYSTEM_MODE = 1023;
constexpr int IDC_OPT_ASCII = 1024;

// "Enter System Mode Password" (155).
constexpr int IDC_PASSWORD = 1014;

// "Set Rz500 Serial Number" (156); the six new-byte fields in field order.
constexpr int IDC_SN_CURRENT = 1019;
constexpr int IDC_SN_BYTE0 = 1014;
constexpr int IDC_SN_BYTE1 = 1015;
constexpr int IDC_SN_BYTE2 = 1016;
constexpr int IDC_SN_BYTE3 = 1017;
constexpr int IDC_SN_BYTE4 = 1018;
// Walk the byte fields by name: BYTE0..BYTE4 run 1014..1018 but BYTE5 is 1025, so the last field
// is not IDC_SN_BYTE0 + 5.
constexpr int IDC_SN_BYTE5 = 1025;

// IrDA connect failure recovery (168) and its picture (169).
constexpr const char *kIrDAFailurePicture = ":/telvane/irda-connect-failure.png";

// Download interval (129).
constexpr int IDC_GET_MAX_INTERVAL = 1000;
constexpr int IDC_START_DATE = 1019;
constexpr int IDC_START_TIME = 1020;
constexpr int IDC_END_DATE = 1021;
constexpr int IDC_END_TIME = 1022;

// File viewer (140).
constexpr int IDC_VIEWER_LIST = 1013;
