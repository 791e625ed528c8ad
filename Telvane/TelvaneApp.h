#pragma once
// The program: one instance per user, the main dialog, and the switches the build
// uses to register what the program needs.

class CTelvaneApp {
public:
    // The process's exit status.
    int Run(int argc, char **argv);

private:
    int InitInstance(int argc, char **argv);
};
