// The real program, started as a user starts it, ends with exit code 0 through "Exit" in the File
// menu and through the window's close button, without asking anything.
#include <QProcess>

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, ...) clash with the headers above, so it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
using namespace std::chrono_literals;

bool waitFor(std::function<bool()> const& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// The mapped top-level windows of the program (WM_CLASS "vesseltree"), popups included or not.
std::vector<Window> programWindows(Display* display, bool popups)
{
    std::vector<Window> found;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (bool(attributes.override_redirect) != popups)
            continue;
        XClassHint hint;
        if (XGetClassHint(display, children[i], &hint))
        {
            if (hint.res_name && std::strcmp(hint.res_name, "vesseltree") == 0)
                found.push_back(children[i]);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    XFree(children);
    return found;
}

class RealProgram : public ::testing::Test
{
protected:
    Display* display = nullptr;
    QProcess program;
    Window window = 0;

    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no X display: run under xvfb-run";
        // A window may vanish between listing and asking about it; Xlib's default handler would
        // end the test for that.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the X server lacks XTEST";
        program.setProgram(VESSELTREE_EXE);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start();
        ASSERT_TRUE(program.waitForStarted(10000)) << "the program did not start";
        ASSERT_TRUE(waitFor(
            [&] {
                auto windows = programWindows(display, false);
                window = windows.empty() ? 0 : windows.front();
                return window != 0;
            },
            60s))
            << "the program's window never appeared";
        std::this_thread::sleep_for(500ms); // let the window finish its first paint
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning)
        {
            program.kill();
            program.waitForFinished(5000);
        }
        if (display)
            XCloseDisplay(display);
    }

    void expectCleanExit()
    {
        ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

    void key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
    }
};
} // namespace

TEST_F(RealProgram, ExitActionEndsWithCodeZero)
{
    // Click "File" at the left end of the menu bar, then pick its last entry, "Exit".
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x + 15, y + 9, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(waitFor([&] { return !programWindows(display, true).empty(); }, 20s))
        << "the File menu did not open";
    std::this_thread::sleep_for(200ms);
    key(XK_Up); // from no entry, the last one: Exit
    key(XK_Return);
    expectCleanExit();
}

TEST_F(RealProgram, CloseButtonEndsWithCodeZero)
{
    // What the window manager sends when the user presses the title bar's close button.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
    expectCleanExit();
}
