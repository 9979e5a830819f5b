#pragma once

// Shared support for the tests that drive the real main window under Xvfb: the application object,
// a catcher for Qt's warnings, a helper that answers modal dialogs, and read access to the window's
// lists.
#include "app/MainWindow.h"
#include "view/ImageGl.h"

#include <QColor>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <ostream>

class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Test failures show Qt strings (and lists of them) as text.
inline void PrintTo(QString const& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

struct MainWindowProbe
{
    static std::vector<Byte3DImage*>& images(MainWindow& w) { return w.images; }
    static std::vector<Tree>& trees(MainWindow& w) { return w.trees; }
    static std::vector<unsigned int>& colors(MainWindow& w) { return w.treeColors; }
    static ImageGl* view(MainWindow& w) { return w.renderer; }
    static bool runTool(MainWindow& w, char const* tool, std::function<void()> const& work)
    {
        return w.runTool(tool, work);
    }
};

namespace windowtest
{
// The one application object of the test process; native dialogs are switched off.
QApplication& application();

// Collects Qt's warnings (and worse) while it exists.
class WarningCatcher
{
public:
    WarningCatcher();
    ~WarningCatcher();
    QStringList const& messages() const { return caught; }

private:
    QStringList caught;
};

// One modal dialog as the user saw it.
struct Seen
{
    QString kind;  // "message", "file", "color" or the class name of another dialog
    QString title; // window title
    QString text;  // message text; a file dialog's caption is its title
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString fileSelection; // a file dialog's proposed name
    QStringList nameFilters;
};

// Answers the modal dialogs that open while an action runs, in order, and records each. A dialog
// for which no answer is queued is recorded as unexpected and cancelled, so a test never hangs.
class Dialogs
{
public:
    // Queued answers, used in order.
    Dialogs& button(QMessageBox::StandardButton which);
    Dialogs& file(QString path); // an empty path cancels the file dialog
    Dialogs& acceptFile();       // accepts the file dialog as it stands: the proposed name
    Dialogs& color(QColor c);    // an invalid colour cancels the colour dialog

    // Runs `action` (which opens the dialogs) while answering them.
    void run(std::function<void()> const& action);

    std::vector<Seen> const& seen() const { return log; }
    QStringList texts() const;
    int unexpected() const { return unanswered; }
    bool allAnswered() const { return answers.empty() && unanswered == 0; }

private:
    struct Answer
    {
        enum Kind { Button, File, Color } kind;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString path;
        QColor colour;
        bool asProposed = false;
    };
    void poll();

    std::deque<Answer> answers;
    std::vector<Seen> log;
    int unanswered = 0;
};

// The "Run" button of tool row `tool` (null when there is none), and the tool tree's row named `name`
// at any depth (null when there is none): for drivers of the window outside the fixture.
QPushButton* runButton(QMainWindow& window, char const* tool);
QTreeWidgetItem* toolTreeRow(QMainWindow& window, char const* name);

// Test fixture: a shown main window, built with no Qt warning.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    MainWindow& win() { return *window; }
    ImageGl& view() { return *MainWindowProbe::view(*window); }
    std::vector<Byte3DImage*>& images() { return MainWindowProbe::images(*window); }
    std::vector<Tree>& trees() { return MainWindowProbe::trees(*window); }
    std::vector<unsigned int>& colors() { return MainWindowProbe::colors(*window); }

    template <typename T>
    T* find(char const* name)
    {
        T* widget = window->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }
    // Clicks the button named `name` (a QAbstractButton) with the mouse.
    void click(char const* name);
    // Clicks the "Run" button of tool row `tool`.
    void runTool(char const* tool);
    // Sets the value text of parameter row `name` in the tool tree.
    void setParameter(char const* name, QString const& value);

    // A new w x h x d buffer added as the window's loader would own it; value(x, y, z) per voxel.
    Byte3DImage* newBuffer(unsigned int w, unsigned int h, unsigned int d,
                           std::function<unsigned char(unsigned, unsigned, unsigned)> const& value,
                           float spacing = 1.0f);
    // Makes row `row` of the buffer list (or of the tree list) current.
    void selectBuffer(int row);
    void selectTree(int row);
    // The texts of the rows of the list widget named `list`, in order.
    QStringList rowTexts(char const* list);
    // The view's next frame, drawn now and read back from the GL framebuffer before any swap.
    QImage renderView();

    std::unique_ptr<MainWindow> window;
};
} // namespace windowtest
