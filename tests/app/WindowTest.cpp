/*
 * Builds the support for the window tests. One process-wide QApplication is made on first use,
 * with native dialogs off. A warning catcher chains onto Qt's message handler. Dialogs polls for a
 * modal widget on a 5 ms timer while an action runs, and answers it from its queue. The fixture
 * shows a fresh MainWindow per test and reaches its tool tree, lists and GL view. Answers are
 * taken front-first and only when the front's kind matches the open dialog, so they must be queued
 * in the order the dialogs appear.
 */
#include "WindowTest.h"

#include "support/Display.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

namespace windowtest
{
QApplication& application()
{
    // argc and argv are static because QApplication keeps referring to them for its whole life;
    // locals would dangle after this function returns.
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the process ends with the application (and its GL driver) in place, as the
    // real program's does.
    static QApplication* app = [] {
        // Qt's own dialogs, which the tests can answer, never the platform's.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // The lambda runs only on the first call; every later call returns the same object.
        return new QApplication(argc, argv);
    }();
    return *app;
}

// ---- Warnings ----

namespace
{
// Points at the list of the most recently constructed catcher until that catcher's destructor
// clears it; while null, messages are only passed on.
QStringList* currentCatch = nullptr;
QtMessageHandler previousHandler = nullptr;

void catchMessage(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    // Debug and info messages are dropped; warnings, critical and fatal ones are kept. Every
    // message still goes to the handler that was installed before, so it reaches the usual output
    // too.
    if (currentCatch && type != QtDebugMsg && type != QtInfoMsg)
        currentCatch->append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

WarningCatcher::WarningCatcher()
{
    currentCatch = &caught;
    // qInstallMessageHandler returns the handler it replaces, which the destructor puts back.
    previousHandler = qInstallMessageHandler(catchMessage);
}

WarningCatcher::~WarningCatcher()
{
    qInstallMessageHandler(previousHandler);
    currentCatch = nullptr;
}

// ---- Dialogs ----

Dialogs& Dialogs::button(QMessageBox::StandardButton which)
{
    // Each builder appends to the back of the queue and returns the object, so calls chain:
    // file(path).button(Ok) answers a file dialog, then a message box.
    answers.push_back({Answer::Button, which, {}, {}});
    return *this;
}

Dialogs& Dialogs::file(QString path)
{
    answers.push_back({Answer::File, QMessageBox::NoButton, path, {}});
    return *this;
}

Dialogs& Dialogs::acceptFile()
{
    // asProposed with an empty path makes poll accept without selecting anything, keeping the
    // dialog's proposed name.
    answers.push_back({Answer::File, QMessageBox::NoButton, {}, {}, true});
    return *this;
}

Dialogs& Dialogs::color(QColor c)
{
    answers.push_back({Answer::Color, QMessageBox::NoButton, {}, c});
    return *this;
}

QStringList Dialogs::texts() const
{
    QStringList out;
    for (Seen const& s : log)
        out << s.text;
    return out;
}

void Dialogs::run(std::function<void()> const& action)
{
    // The timer belongs to this frame and fires only while action spins an event loop, such as a
    // modal dialog's exec, so poll runs inside that loop.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
    timer.start();
    action();
    timer.stop();
}

void Dialogs::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;

    Seen seen;
    seen.title = modal->windowTitle();
    // On a kind mismatch the queue is left untouched, so a message box that opens where a file
    // answer is queued counts as unanswered and the file answer waits.
    auto next = [&](Answer::Kind kind) -> Answer const* {
        if (answers.empty() || answers.front().kind != kind)
            return nullptr;
        return &answers.front();
    };

    if (auto* box = qobject_cast<QMessageBox*>(modal))
    {
        seen.kind = "message";
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        log.push_back(seen);
        Answer const* answer = next(Answer::Button);
        // If the box lacks the requested button, button() gives null; the answer is still
        // consumed, but the box is cancelled and counted unanswered.
        QAbstractButton* press = answer ? box->button(answer->button) : nullptr;
        if (answer)
            answers.pop_front();
        if (press)
            press->click();
        else
        {
            ++unanswered;
            // If reject leaves the box showing, done closes it with NoButton, so the action never
            // waits on it.
            box->reject();
            if (box->isVisible())
                box->done(QMessageBox::NoButton);
        }
    }
    else if (auto* files = qobject_cast<QFileDialog*>(modal))
    {
        seen.kind = "file";
        seen.text = files->windowTitle();
        const QStringList selected = files->selectedFiles();
        seen.fileSelection = selected.isEmpty() ? QString() : selected.front();
        seen.nameFilters = files->nameFilters();
        log.push_back(seen);
        Answer const* answer = next(Answer::File);
        if (!answer)
            ++unanswered;
        // An answer with an empty path that is not asProposed falls to the else branch: it is
        // consumed and the dialog is cancelled.
        if (answer && (answer->asProposed || !answer->path.isEmpty()))
        {
            if (!answer->asProposed)
                files->selectFile(answer->path);
            answers.pop_front();
            // Accepting may open a modal question of its own (replace an existing file?), which the
            // running poll cannot answer: Qt never fires a timer again inside its own handler.
            QTimer nested;
            nested.setInterval(5);
            QObject::connect(&nested, &QTimer::timeout, [this] { poll(); });
            nested.start();
            // The nested timer keeps polling while accept blocks in any question it opens, and
            // stops when this scope ends.
            static_cast<QDialog*>(files)->accept(); // QFileDialog checks the name as for a typed one
        }
        else
        {
            if (answer)
                answers.pop_front();
            files->reject();
        }
    }
    else if (auto* colours = qobject_cast<QColorDialog*>(modal))
    {
        seen.kind = "color";
        seen.text = colours->currentColor().name();
        log.push_back(seen);
        Answer const* answer = next(Answer::Color);
        if (!answer)
            ++unanswered;
        // An invalid colour means cancel; the answer is consumed either way.
        if (answer && answer->colour.isValid())
        {
            colours->setCurrentColor(answer->colour);
            answers.pop_front();
            colours->accept();
        }
        else
        {
            if (answer)
                answers.pop_front();
            colours->reject();
        }
    }
    else
    {
        // Any other modal widget is recorded by class name, counted unanswered and closed.
        seen.kind = modal->metaObject()->className();
        log.push_back(seen);
        ++unanswered;
        modal->close();
    }
}

// ---- Fixture ----

void WindowTest::SetUp()
{
    ASSERT_TRUE(testsupport::displayReachable())
        << "no X display could be opened: the window tests need an X display with GLX, e.g. run "
           "them under xvfb-run with Mesa (LIBGL_ALWAYS_SOFTWARE=1)";
    application();
    {
        // The catcher covers only building and showing the window; leaving this block restores the
        // previous handler.
        WarningCatcher warnings;
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << "the main window was never shown";
        EXPECT_TRUE(warnings.messages().isEmpty())
            << "Qt warned while the window was built:\n"
            << warnings.messages().join('\n').toStdString();
    }
}

void WindowTest::TearDown()
{
    // Each test gets a fresh window, while the application object stays for the whole process.
    window.reset();
}

void WindowTest::click(char const* name)
{
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << name << " is not visible";
    QTest::mouseClick(button, Qt::LeftButton);
}

QTreeWidgetItem* toolTreeRow(QMainWindow& window, char const* name)
{
    auto* tree = window.findChild<QTreeWidget*>("treeWidget");
    if (!tree)
        return nullptr;
    const QList<QTreeWidgetItem*> rows = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
    // Both no match and more than one match give null, so a name that is not unique is treated as
    // absent.
    return rows.size() == 1 ? rows.front() : nullptr;
}

QPushButton* runButton(QMainWindow& window, char const* tool)
{
    QTreeWidgetItem* row = toolTreeRow(window, tool);
    // Tools are top-level rows; a row with a parent is a parameter and has no Run button. The
    // button is the widget set in column 1.
    if (!row || row->parent())
        return nullptr;
    row->treeWidget()->scrollToItem(row);
    return qobject_cast<QPushButton*>(row->treeWidget()->itemWidget(row, 1));
}

void WindowTest::runTool(char const* tool)
{
    QPushButton* button = runButton(*window, tool);
    ASSERT_NE(button, nullptr) << "no tool row " << tool << " with a Run button";
    button->click();
}

void WindowTest::setParameter(char const* name, QString const& value)
{
    QTreeWidgetItem* row = toolTreeRow(*window, name);
    // A parameter row must have a parent tool row; its value is the text of column 1.
    ASSERT_TRUE(row && row->parent()) << "no parameter row " << name;
    row->setText(1, value);
}

Byte3DImage* WindowTest::newBuffer(unsigned int w, unsigned int h, unsigned int d,
                                   std::function<unsigned char(unsigned, unsigned, unsigned)> const& value,
                                   float spacing)
{
    auto* raster = new Byte3DImage;
    raster->size[0] = w;
    raster->size[1] = h;
    raster->size[2] = d;
    raster->spacing[0] = raster->spacing[1] = raster->spacing[2] = spacing;
    // Voxels are stored x fastest, then y, then z. In a 4x3x2 buffer, voxel (1,2,1) lands at 1 +
    // 4*(2 + 3*1) = 21. Sizes are widened to size_t before multiplying, so the product is not
    // computed in unsigned int.
    raster->data = new unsigned char[std::size_t(w) * h * d];
    for (unsigned int z = 0; z < d; ++z)
        for (unsigned int y = 0; y < h; ++y)
            for (unsigned int x = 0; x < w; ++x)
                raster->data[x + std::size_t(w) * (y + std::size_t(h) * z)] = value(x, y, z);
    return raster;
}

void WindowTest::selectBuffer(int row)
{
    find<QListWidget>("listWidgetBuffers")->setCurrentRow(row);
}

void WindowTest::selectTree(int row)
{
    find<QListWidget>("listWidgetTrees")->setCurrentRow(row);
}

QStringList WindowTest::rowTexts(char const* list)
{
    auto* widget = find<QListWidget>(list);
    QStringList texts;
    // A missing widget yields an empty list; find has already recorded the failure.
    for (int row = 0; widget && row < widget->count(); ++row)
        texts << widget->item(row)->text();
    return texts;
}

namespace
{
// QGLWidget keeps its buffer-swap switch protected; a using-declaration makes it reachable.
struct SwapSwitch : QGLWidget
{
    using QGLWidget::setAutoBufferSwap;
};
} // namespace

QImage WindowTest::renderView()
{
    ImageGl& gl = view();
    (gl.*&SwapSwitch::setAutoBufferSwap)(false);
    gl.updateGL();
    QImage frame = gl.grabFrameBuffer();
    (gl.*&SwapSwitch::setAutoBufferSwap)(true);
    return frame;
}
} // namespace windowtest
