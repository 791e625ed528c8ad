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

// One line of stdin that holds a secret, read without a stream's buffer (whose copy would
// outlive the caller's wipe); false at the end of input or for a line over 4096 bytes.
bool readSecret(std::string &line);

// Prompts and reads a secret line with echo off. A signal that would end the program ends
// the prompt: the terminal and the signal mask are put back as they were, then the signal
// takes its course. Ignored signals stay ignored.
bool readSecretLine(const char *prompt, std::string &line);

} // namespace telvane::reg
