#pragma once
// What telvane-reg asks of the person at the terminal. Questions and prompts go to stderr;
// answers come from stdin. Nothing is asked when stdin is not a terminal.

#include <string>

namespace telvane::reg {

bool stdinIsTerminal();

// Asks until the answer is yes or no; false for no or the end of input.
bool askYesNo(const std::string &question);

// One line of stdin without its line end; false at the end of input.
bool readLine(std::string &line);

// Prompts and reads one line with echo off (the terminal is put back, also on a signal).
bool readSecretLine(const char *prompt, std::string &line);

} // namespace telvane::reg
