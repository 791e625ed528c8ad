// A library that carries nothing but a version block and one symbol to find it by.
extern "C" __attribute__((visibility("default"))) int commonVersionSampleAnchor()
{
    return 1;
}
