/*
 * Integer ids for the port's settings and statistics dialogs, the controls on each, and a timer
 * that refreshes the statistics view.
 */
#pragma once
// Dialog and control ids of the serial port's dialogs.

constexpr int IDD_PORT_SETTINGS = 201;
constexpr int IDD_PORT_STATS = 202;

// Settings dialog
constexpr int IDC_BAUD = 203;
constexpr int IDC_DATABITS = 204;
constexpr int IDC_PARITY = 205;
constexpr int IDC_STOPBITS = 206;
constexpr int IDC_FLOW = 207;
constexpr int IDC_READ_TIMEOUT = 208;
constexpr int IDC_WRITE_TIMEOUT = 209;
constexpr int IDC_DTR = 210;
constexpr int IDC_RTS = 211;

// Statistics dialog
constexpr int IDC_STAT_SENT = 208;
constexpr int IDC_STAT_RCVD = 209;
constexpr int IDC_STAT_TIMEOUTS = 210;
constexpr int IDC_STAT_READ_ERRORS = 211;
constexpr int IDC_STAT_READ_BUF_FULL = 212;
constexpr int IDC_STAT_WRITE_FAILURES = 213;
constexpr int IDC_STAT_WRITE_INCOMPLETE = 214;
constexpr int IDC_STAT_RESET = 222;
// The timer id and its period in milliseconds; at 1000 the statistics view is refreshed once a
// second.
constexpr int IDT_STATS_REFRESH = 42001;
constexpr int kStatsRefreshMs = 1000;
