// The tool panel: the "Run" buttons of the tool tree, parameter and seed reading, and the frame every
// tool runs in (the tools are in VolumeTools.cpp and TreeTools.cpp).
#include "app/MainWindow.h"

#include "filters/FilterParameters.h"
#include "ui_MainWindow.h"
#include "view/ImageGl.h"

#include <libalglib/ap.h>

#include <QCursor>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

NoEditDelegate::~NoEditDelegate() = default;

QWidget* NoEditDelegate::createEditor(QWidget*, QStyleOptionViewItem const&, QModelIndex const&) const
{
    return nullptr;
}

namespace
{
// Every row of the tool tree, depth first in display order, each row before its children.
QList<QTreeWidgetItem*> allRows(QTreeWidget* tree)
{
    return tree->findItems(QString(), Qt::MatchStartsWith | Qt::MatchRecursive, 0);
}
} // namespace

void MainWindow::initTools()
{
    ui->treeWidget->setItemDelegateForColumn(0, new NoEditDelegate(this));
    for (QTreeWidgetItem* row : allRows(ui->treeWidget))
    {
        if (row->parent())
            continue;
        auto* button = new QPushButton("Run");
        ui->treeWidget->setItemWidget(row, 1, button);
        // The tool's slot bears the row's name; SLOT() is "1" followed by the signature.
        const QByteArray slot = "1" + row->text(0).toLatin1() + "()";
        connect(button, SIGNAL(clicked()), this, slot.constData());
    }
}

QString MainWindow::getParameter(QString name)
{
    for (QTreeWidgetItem* row : allRows(ui->treeWidget))
        if (row->text(0) == name)
            return row->text(1);
    return QString();
}

float MainWindow::realParameter(char const* name)
{
    return getParameter(name).toFloat();
}

int MainWindow::integerParameter(char const* name)
{
    return getParameter(name).toInt(nullptr, 10);
}

void MainWindow::getCurrentSeed(int* seed)
{
    if (QListWidgetItem* row = ui->listWidgetSeed->currentItem())
    {
        const QStringList parts = row->text().split(' ');
        if (parts.size() >= 3)
        {
            for (int i = 0; i < 3; ++i)
                seed[i] = parts[i].toInt(nullptr, 10);
            return;
        }
    }
    if (Byte3DImage* buffer = getCurrentImage())
        for (int i = 0; i < 3; ++i)
            seed[i] = int(buffer->size[i] / 2);
}

void MainWindow::runNotImplemented()
{
    QMessageBox(QMessageBox::Warning, "Warning", "Not implemented", QMessageBox::Ok).exec();
}

bool MainWindow::runTool(char const* tool, std::function<void()> const& work, ParameterRows const& rows)
{
    const QCursor saved = cursor();
    setCursor(Qt::WaitCursor);
    QString failure;
    try
    {
        work();
    }
    catch (alglib::ap_error const& error)
    {
        failure = QString::fromStdString(error.msg);
    }
    catch (std::bad_alloc const&)
    {
        failure = "There is not enough memory for this tool.";
    }
    catch (FilterParameters::ParameterError const& error)
    {
        // Told by the name the user sees in the tool tree.
        auto row = std::find_if(rows.begin(), rows.end(), [&](auto const& r) { return error.name() == r.first; });
        failure = QString::fromStdString(row == rows.end() ? error.what() : error.renamed(row->second).what());
    }
    catch (std::exception const& error)
    {
        // ITK's exceptions, and the filters' refusals of parameters they cannot use.
        failure = QString::fromLocal8Bit(error.what());
    }
    catch (...)
    {
        failure = "Unknown error.";
    }
    // The images the run freed stay with the allocator for the next run: only letting data go (a
    // buffer removed) gives memory back.
    setCursor(saved);
    if (failure.isNull())
        return true;
    QMessageBox(QMessageBox::Critical, tool, QString("%1 failed:\n%2").arg(tool, failure.trimmed()),
                QMessageBox::Ok)
        .exec();
    return false;
}

void MainWindow::runBufferTool(char const* tool, QString name,
                               std::function<std::unique_ptr<Byte3DImage>(Byte3DImage*, QString&)> const& filter,
                               ParameterRows const& rows)
{
    Byte3DImage* buffer = getCurrentImage();
    if (!buffer)
        return;
    runTool(tool, [&] {
        images.reserve(images.size() + 1); // so that adding the row cannot fail half-way
        std::unique_ptr<Byte3DImage> result = filter(buffer, name);
        // The voxels go with the record: freed here unless the buffer list takes both.
        std::unique_ptr<unsigned char[]> voxels(result->data);
        // Every buffer has the first one's size; the crop and the view rely on it.
        unsigned int const* size = images.front()->size;
        if (!std::equal(result->size, result->size + 3, size))
            throw std::length_error(QString("The result has %1 x %2 x %3 voxels, not the %4 x %5 x %6 of the buffers.")
                                        .arg(result->size[0]).arg(result->size[1]).arg(result->size[2])
                                        .arg(size[0]).arg(size[1]).arg(size[2])
                                        .toStdString());
        voxels.release();
        appendToImages(result.release(), name);
    }, rows);
}
