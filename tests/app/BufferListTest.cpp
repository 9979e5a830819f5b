// The buffer list as the user drives it: rows, channel icons, the channel buttons and removal.
#include "WindowTest.h"

#include <QImage>
#include <QListWidget>

using namespace windowtest;

namespace
{
QString markOfBits(int bits)
{
    return QString("%1%2%3%4").arg(bits >> 3 & 1).arg(bits >> 2 & 1).arg(bits >> 1 & 1).arg(bits & 1);
}

// The channel mark whose icon a row shows, found by comparing pixels; "?" when it is none of them.
QString shownMark(QListWidgetItem* item)
{
    const QImage shown = item->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32);
    for (int bits = 0; bits < 16; ++bits)
    {
        const QString mark = markOfBits(bits);
        if (QImage(":/icons/icons/rgba_icon_" + mark + ".png").convertToFormat(QImage::Format_RGB32) == shown)
            return mark;
    }
    return "?";
}

class BufferList : public WindowTest
{
protected:
    QListWidget* list() { return find<QListWidget>("listWidgetBuffers"); }

    // A tool's result: a new last row, shown nowhere.
    Byte3DImage* addResult(QString const& name)
    {
        Byte3DImage* raster = newBuffer(5, 4, 3, [](unsigned x, unsigned y, unsigned z) { return x + 10 * y + 50 * z; });
        win().appendToImages(raster, name);
        return raster;
    }
    // A loaded volume: added as the loader does, then shown in all four channels.
    Byte3DImage* addLoaded(QString const& name)
    {
        Byte3DImage* raster = addResult(name);
        for (unsigned int channel = 0; channel < 4; ++channel)
            view().setImage(channel, raster);
        win().updateImageIcons();
        return raster;
    }

    QStringList marks()
    {
        QStringList out;
        for (int row = 0; row < list()->count(); ++row)
            out << shownMark(list()->item(row));
        return out;
    }
    QStringList names() { return rowTexts("listWidgetBuffers"); }
    std::vector<Byte3DImage*> channels()
    {
        return {view().getImage(0), view().getImage(1), view().getImage(2), view().getImage(3)};
    }
};
} // namespace

TEST_F(BufferList, AddedRowsAreLastNotCurrentAndIconsTellTheChannels)
{
    Byte3DImage* loaded = addLoaded("head.nii.gz");
    EXPECT_EQ(marks(), QStringList{"1111"});
    Byte3DImage* result = addResult("gaussian");
    EXPECT_EQ(marks(), (QStringList{"1111", "0000"}));
    Byte3DImage* second = addLoaded("mask.nii");
    EXPECT_EQ(marks(), (QStringList{"0000", "0000", "1111"}));
    EXPECT_EQ(names(), (QStringList{"head.nii.gz", "gaussian", "mask.nii"}));
    EXPECT_EQ(images(), (std::vector<Byte3DImage*>{loaded, result, second}));
    EXPECT_EQ(list()->currentRow(), -1) << "an added row is not made current";
    EXPECT_EQ(win().getCurrentImage(), nullptr);
    for (int row = 0; row < 3; ++row)
    {
        EXPECT_EQ(list()->item(row)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        EXPECT_EQ(list()->item(row)->data(Qt::CheckStateRole), QVariant());
    }

    // The user picks a row and presses channel buttons; each step shows in the icons and the view.
    struct Step
    {
        int row;
        char const* button;
        QStringList marks;
        std::vector<int> channels; // row shown in channels 0..3
    };
    const Step steps[] = {
        {1, "setAsRChannel", {"0000", "1000", "0111"}, {1, 2, 2, 2}},
        {1, "setAsGChannel", {"0000", "1100", "0011"}, {1, 1, 2, 2}},
        {0, "setAsGChannel", {"0100", "1000", "0011"}, {1, 0, 2, 2}},
        {0, "setAsAChannel", {"0101", "1000", "0010"}, {1, 0, 2, 0}},
        {2, "setAsBChannel", {"0101", "1000", "0010"}, {1, 0, 2, 0}},
        {2, "setAsRChannel", {"0101", "0000", "1010"}, {2, 0, 2, 0}},
    };
    for (Step const& s : steps)
    {
        SCOPED_TRACE(std::to_string(s.row) + " " + s.button);
        selectBuffer(s.row);
        EXPECT_EQ(win().getCurrentImage(), images()[std::size_t(s.row)]);
        click(s.button);
        EXPECT_EQ(marks(), s.marks);
        for (unsigned int c = 0; c < 4; ++c)
            EXPECT_EQ(view().getImage(c), images()[std::size_t(s.channels[c])]) << "channel " << c;
    }
    EXPECT_EQ(names(), (QStringList{"head.nii.gz", "gaussian", "mask.nii"}));
    EXPECT_EQ(images().size(), 3u);
}

// Removing the current buffer: Qt makes the row that moves into its place current (the row above
// when the last row went), and that buffer replaces whatever all four channels showed.
TEST_F(BufferList, RemovalShowsTheNewCurrentBufferInAllChannels)
{
    struct Case
    {
        char const* name;
        int remove;         // current row when the remove button is pressed
        QStringList left;   // names after the removal
        int current;        // the row Qt makes current, -1 none
        QStringList marks;
    };
    // Before each removal: "a" loaded (all four channels), "b" and "c" tool results shown nowhere.
    const Case cases[] = {
        {"first, shown in every channel", 0, {"b", "c"}, 0, {"1111", "0000"}},
        {"middle, shown nowhere", 1, {"a", "c"}, 1, {"0000", "1111"}},
        {"last, shown nowhere", 2, {"a", "b"}, 1, {"0000", "1111"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        while (list()->count() > 0)
        {
            selectBuffer(0);
            click("removeBuffer");
        }
        addLoaded("a");
        addResult("b");
        addResult("c");
        selectBuffer(c.remove);
        click("removeBuffer");
        EXPECT_EQ(names(), c.left);
        ASSERT_EQ(images().size(), 2u);
        ASSERT_EQ(list()->currentRow(), c.current);
        Byte3DImage* current = win().getCurrentImage();
        EXPECT_EQ(current, images()[std::size_t(c.current)]);
        EXPECT_EQ(channels(), std::vector<Byte3DImage*>(4, current));
        EXPECT_EQ(marks(), c.marks);
        // Under the address sanitizer a freed raster still in a channel would fail here.
        renderView();
    }
}

TEST_F(BufferList, RemovingTheOnlyBufferClearsEveryChannel)
{
    addLoaded("only");
    selectBuffer(0);
    click("setAsGChannel");
    click("removeBuffer");
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(images().empty());
    EXPECT_EQ(list()->currentRow(), -1);
    EXPECT_EQ(win().getCurrentImage(), nullptr);
    EXPECT_EQ(channels(), std::vector<Byte3DImage*>(4, nullptr));
    renderView();
}

TEST_F(BufferList, ButtonsWithoutACurrentRowDoNothing)
{
    char const* const buttons[] = {"setAsRChannel", "setAsGChannel", "setAsBChannel", "setAsAChannel",
                                   "removeBuffer"};
    for (char const* button : buttons)
        click(button);
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(channels(), std::vector<Byte3DImage*>(4, nullptr));

    Byte3DImage* loaded = addLoaded("a");
    addResult("b");
    for (char const* button : buttons)
    {
        SCOPED_TRACE(button);
        click(button);
        EXPECT_EQ(names(), (QStringList{"a", "b"}));
        EXPECT_EQ(images().size(), 2u);
        EXPECT_EQ(channels(), std::vector<Byte3DImage*>(4, loaded));
        EXPECT_EQ(marks(), (QStringList{"1111", "0000"}));
    }
}
