#pragma once

// Whether the tests can reach an X display.
#include <dlfcn.h>

#include <cstdlib>

namespace testsupport
{
// Whether an X display can be opened; Qt would abort the whole program without one.
inline bool displayReachable()
{
    char const* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11)
        return true; // cannot probe: let Qt try
    using Open = void* (*)(char const*);
    using Close = int (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    bool reachable = true;
    if (open && close)
    {
        void* display = open(name);
        reachable = display != nullptr;
        if (display)
            close(display);
    }
    return reachable;
}
} // namespace testsupport
