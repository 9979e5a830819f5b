// The main window's tree list: colours, visibility, tree files and statistics.
#include "app/MainWindow.h"

#include "ui_MainWindow.h"
#include "view/ImageGl.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <cmath>
#include <string>

// A new tree row: red, checked, with its swatch. The row is complete before it enters the list, so
// adding it changes no row: the caller sends the trees to the view once, however many rows it adds
// (a change of a listed row sends every shown tree again).
void MainWindow::appendTreeRow(QString const& name)
{
    // The caller has already added the tree, so its colour lands at the same index, keeping trees,
    // treeColors and list rows aligned.
    treeColors.push_back(QColor(Qt::red).rgb());
    auto* item = new QListWidgetItem(name);
    // Checkable, because the check state decides whether on_listWidgetTrees_itemChanged sends the
    // tree to the view.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Checked);
    setColorToItemIcon(item, Qt::red);
    ui->listWidgetTrees->addItem(item);
}

void MainWindow::appendToTrees(Tree tree, QString name)
{
    trees.push_back(std::move(tree));
    appendTreeRow(name);
    // Called directly with no item, to send the shown trees to the view once the new row is
    // complete.
    on_listWidgetTrees_itemChanged(nullptr);
}

void MainWindow::appendSplitTrees(std::vector<Tree>& split)
{
    const std::size_t first = trees.size();
    trees.insert(trees.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));
    // Names count from the first new tree: with 3 trees listed and a split of 2, rows 3 and 4
    // become disconnect0 and disconnect1, and split keeps only moved-from elements.
    for (std::size_t k = 0; first + k < trees.size(); ++k)
        appendTreeRow(QString("disconnect%1").arg(k));
    on_listWidgetTrees_itemChanged(nullptr);
}

Tree* MainWindow::getCurrentTree()
{
    const int row = ui->listWidgetTrees->currentRow();
    if (row < 0 || std::size_t(row) >= trees.size())
        return nullptr;
    // Points into trees, so a later insertion into or erasure from trees may leave it dangling.
    return &trees[std::size_t(row)];
}

void MainWindow::setColorToItemIcon(QListWidgetItem* item, QColor color)
{
    QStyle* style = ui->listWidgetTrees->style();
    // Sized as a check box indicator, so the swatch lines up with the check boxes of the rows.
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight);
    QPixmap swatch(w, h);
    swatch.fill(color);
    QPainter painter(&swatch);
    // A darker outline with lighter top and left edges draws a raised bevel; darker(150) and
    // lighter(150) scale brightness by a factor of 1.5.
    painter.setPen(QPen(color.darker(150), 1));
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.setPen(QPen(color.lighter(150), 1));
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(0, 0, 0, h - 1);
    painter.end();
    item->setIcon(QIcon(swatch));
}

void MainWindow::on_listWidgetTrees_itemChanged(QListWidgetItem*)
{
    // Called by name while the form is being built, before the view exists.
    if (!renderer)
        return;
    // Only indices present in all three lists are read, so a row not yet matched by a tree or a
    // colour is skipped.
    const std::size_t n = std::min({trees.size(), treeColors.size(), std::size_t(ui->listWidgetTrees->count())});
    std::vector<Tree*> shown;
    std::vector<unsigned int> colors;
    for (std::size_t i = 0; i < n; ++i)
        if (ui->listWidgetTrees->item(int(i))->checkState() == Qt::Checked)
        {
            shown.push_back(&trees[i]);
            colors.push_back(treeColors[i]);
        }
    // The balls button's state travels with every refresh, which is why its click handler just
    // calls this.
    renderer->setTreesView(shown, colors, ui->toolButtonBalls->isChecked());
}

void MainWindow::on_listWidgetTrees_itemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    QListWidget* list = ui->listWidgetTrees;
    QStyle* style = list->style();
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(item);
    option.decorationSize = QSize(style->pixelMetric(QStyle::PM_IndicatorWidth),
                                  style->pixelMetric(QStyle::PM_IndicatorHeight));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                      QStyleOptionViewItem::HasDecoration;
    const QRect swatch = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, list);
    const int x = list->mapFromGlobal(QCursor::pos()).x();
    // Only a click whose x falls within the swatch opens the colour dialog; the row is already
    // known from item, so y is not checked.
    if (x < swatch.left() || x > swatch.right())
        return;

    const int row = list->row(item);
    if (row < 0 || std::size_t(row) >= treeColors.size())
        return;
    // The dialog opens on the tree's current colour; cancelling gives an invalid colour and
    // changes nothing.
    QColor chosen = QColorDialog::getColor(QColor::fromRgb(treeColors[std::size_t(row)]));
    if (!chosen.isValid())
        return;
    // Full brightness, so that the tree stands out from the volume; greys (no hue) become white.
    chosen.setHsv(chosen.hsvHue(), chosen.hsvSaturation(), 255, 255);
    // After the step above, a dark blue at hue 240, saturation 255, value 100 is stored as hue
    // 240, saturation 255, value 255: pure blue.
    setColorToItemIcon(item, chosen);
    treeColors[std::size_t(row)] = chosen.rgb();
    on_listWidgetTrees_itemChanged(nullptr);
}

void MainWindow::on_actionLoadTree_triggered()
{
    const QString name =
        QFileDialog::getOpenFileName(this, "Load tree", QString(), "Tree (*.txt);;All files (*)");
    if (name.isEmpty())
        return;
    // A tree that fails to load is dropped without a message; the file name alone, without its
    // folder, becomes the row name.
    Tree tree(0.5);
    if (tree.load(name.toUtf8().constData()))
        appendToTrees(std::move(tree), QFileInfo(name).fileName());
}

void MainWindow::on_actionSaveTree_triggered()
{
    const int row = ui->listWidgetTrees->currentRow();
    if (trees.empty() || row < 0 || std::size_t(row) >= trees.size() || !ui->listWidgetTrees->currentItem())
        return;
    // A tool result's name ("tree", "smooth") has no ending: saved as it stands, the file would be hidden
    // by "Load tree"'s first filter. The proposal gets ".txt"; a typed name is kept.
    QString proposed = ui->listWidgetTrees->currentItem()->text();
    if (QFileInfo(proposed).suffix().isEmpty())
        proposed += ".txt";
    const QString name = QFileDialog::getSaveFileName(this, "Save tree", proposed, "Tree (*.txt);;All files (*)");
    if (name.isEmpty())
        return;
    std::string why;
    if (!trees[std::size_t(row)].save(name.toUtf8().constData(), 0, &why))
        QMessageBox(QMessageBox::Critical, "Tree info",
                    "The tree could not be saved to " + name + ":\n" + QString::fromStdString(why) + ".",
                    QMessageBox::Ok)
            .exec();
}

void MainWindow::on_removeTree_clicked()
{
    const int row = ui->listWidgetTrees->currentRow();
    if (!ui->listWidgetTrees->currentItem() || row < 0 || std::size_t(row) >= trees.size())
        return;
    // The tree, its colour and its row go at the same index, so the three lists stay aligned for
    // the refresh that follows.
    trees.erase(trees.begin() + row);
    treeColors.erase(treeColors.begin() + row);
    delete ui->listWidgetTrees->takeItem(row);
    on_listWidgetTrees_itemChanged(nullptr);
}

void MainWindow::on_toolButton_clicked()
{
    Tree* tree = getCurrentTree();
    if (!tree)
        return;
    const unsigned int groups = tree->disconnectedNumber(nullptr);
    const unsigned int nodes = tree->nodeCount();
    const unsigned int branches = tree->count();
    double length = 0;
    for (unsigned int b = 0; b < branches; ++b)
    {
        const std::vector<NodeIn3D> list = tree->branch(b);
        // Length sums the straight distances between consecutive nodes of each branch, in the
        // nodes' own units: nodes at (0,0,0) and (3,4,0) add 5.
        for (std::size_t i = 1; i < list.size(); ++i)
            length += std::sqrt((list[i].x - list[i - 1].x) * (list[i].x - list[i - 1].x) +
                                (list[i].y - list[i - 1].y) * (list[i].y - list[i - 1].y) +
                                (list[i].z - list[i - 1].z) * (list[i].z - list[i - 1].z));
    }
    unsigned int joints = 0, tips = 0;
    for (unsigned int i = 0; i < nodes; ++i)
    {
        const unsigned int connections = tree->node(i).connections;
        // Nodes with more than two connections count as joints, and those with fewer than two,
        // isolated nodes included, as tips.
        joints += connections > 2;
        tips += connections < 2;
    }
    QMessageBox(QMessageBox::Information, "Tree info",
                QString("Disconnected groups: %1\nNodes: %2\nBranches: %3\nLength: %4\nJoints: %5\nTips: %6")
                    .arg(groups)
                    .arg(nodes)
                    .arg(branches)
                    .arg(length, 0, 'g', 6)
                    .arg(joints)
                    .arg(tips),
                QMessageBox::Ok)
        .exec();
}

void MainWindow::on_toolButtonBalls_clicked()
{
    on_listWidgetTrees_itemChanged(nullptr);
}
