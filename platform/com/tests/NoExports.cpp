// A shared library without the component entry points.
extern "C" int comTestNothingHere()
{
    return 0;
}
