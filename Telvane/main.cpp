#include "TelvaneApp.h"

int main(int argc, char **argv)
{
    CTelvaneApp app;
    return app.Run(argc, argv);
}
