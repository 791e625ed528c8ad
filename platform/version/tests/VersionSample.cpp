// A library with nothing but its version block.
extern "C" int versionSampleAnswer()
{
    return 42;
}
