// AddressSanitizer reads these defaults before ASAN_OPTIONS, which overrides only the flags it names;
// the suppressions cover system libraries only.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "suppressions=" VT_ASAN_SUPPRESSIONS;
}
