// Draws the program's icons as PNG files and writes the resource collection that lists them.
// Run by the build: make_icons <output directory>. The directory receives arborea.qrc and, under
// icons/, one PNG per icon, so that each is read as ":/icons/icons/<name>".
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace
{
// Channel icon: 16 x 16 RGB, a black frame around four 7 x 7 quarters (red, green, blue, alpha
// checker), each quarter white where its channel digit is 0; "0000" is plain white without frame.
QImage channelIcon(bool r, bool g, bool b, bool a)
{
    QImage image(16, 16, QImage::Format_RGB888);
    image.fill(Qt::white);
    if (!(r || g || b || a))
        return image;
    const QColor grey(127, 127, 127);
    // Paints a w by h block with its top-left at (x0, y0), pixel by pixel; it does no bounds
    // checks, so every call keeps inside the 16 x 16 image.
    auto fill = [&](int x0, int y0, int w, int h, QColor const& colour) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                image.setPixelColor(x, y, colour);
    };
    // The frame takes rows and columns 0 and 15, leaving 1..14 inside, which two 7-pixel quarters
    // at offsets 1 and 8 fill exactly (1 + 7 = 8, 8 + 7 = 15).
    fill(0, 0, 16, 1, Qt::black);
    fill(0, 15, 16, 1, Qt::black);
    fill(0, 0, 1, 16, Qt::black);
    fill(15, 0, 1, 16, Qt::black);
    if (r)
        fill(1, 1, 7, 7, QColor(255, 0, 0));
    if (g)
        fill(8, 1, 7, 7, QColor(0, 255, 0));
    if (b)
        fill(1, 8, 7, 7, QColor(0, 0, 255));
    if (a)
    {
        // Two grey squares on the white background, at (8, 8) and at (12, 12), make the checker of
        // the alpha quarter.
        fill(8, 8, 4, 4, grey);
        fill(12, 12, 3, 3, grey);
    }
    return image;
}

// The other icons: 22 x 22 with transparency, drawn from simple shapes.
QImage drawn(std::function<void(QPainter&)> const& draw)
{
    // The image starts transparent, so pixels that no shape covers stay clear in the PNG.
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    // Painting ends before the image is returned, so the image handed back holds the finished
    // drawing.
    painter.end();
    return image;
}

void ball(QPainter& p, QColor const& colour, QRectF const& box)
{
    // The highlight sits up and left of the centre by a fifth of the box. For a 19-wide box at
    // 1.5, the centre (11, 11) moves to (7.2, 7.2), with a radius of 13.3.
    QRadialGradient shade(box.center() - QPointF(box.width() / 5, box.height() / 5), box.width() * 0.7);
    shade.setColorAt(0, colour.lighter(170));
    shade.setColorAt(1, colour.darker(130));
    p.setPen(QPen(colour.darker(170), 1));
    p.setBrush(shade);
    p.drawEllipse(box);
}

void folder(QPainter& p)
{
    p.setPen(QPen(QColor(120, 90, 20), 1));
    p.setBrush(QColor(230, 190, 80));
    // The back of the folder, with its tab. The front flap below is skewed (top 4..21, bottom
    // 2..19), so the folder looks open.
    p.drawPolygon(QPolygonF({{2, 5}, {8, 5}, {10, 7}, {19, 7}, {19, 18}, {2, 18}}));
    p.setBrush(QColor(250, 215, 110));
    p.drawPolygon(QPolygonF({{4, 10}, {21, 10}, {19, 18}, {2, 18}}));
}

void disk(QPainter& p)
{
    p.setPen(QPen(QColor(30, 40, 80), 1));
    p.setBrush(QColor(60, 90, 170));
    // Half-pixel coordinates put 1-pixel outlines on pixel centres, so they stay sharp under
    // antialiasing.
    p.drawRect(QRectF(2.5, 2.5, 17, 17));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.5, 2.5, 11, 7));
    p.setBrush(QColor(180, 180, 190));
    p.drawRect(QRectF(6.5, 13.5, 9, 6));
}

// A small branching vessel, drawn over the file symbols of the tree actions.
void vessel(QPainter& p)
{
    // The vessel is drawn last, in the lower right, over whatever the caller drew first: a stem up
    // to a fork at (16, 15), then two branches.
    p.setPen(QPen(QColor(200, 20, 20), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13, 21), QPointF(16, 15));
    p.drawLine(QPointF(16, 15), QPointF(13, 10));
    p.drawLine(QPointF(16, 15), QPointF(21, 11));
}

void trash(QPainter& p)
{
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(200, 200, 205));
    p.drawPolygon(QPolygonF({{5, 6}, {17, 6}, {16, 20}, {6, 20}}));
    p.drawRect(QRectF(3.5, 3.5, 15, 2));
    p.drawRect(QRectF(9.5, 1.5, 3, 2));
    // Three vertical ridges on the bin's body.
    for (double x : {8.5, 11.0, 13.5})
        p.drawLine(QPointF(x, 8), QPointF(x, 18));
}

void checker(QPainter& p)
{
    p.setPen(Qt::NoPen);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            // (x + y) % 2 alternates the cells, starting with grey at the top left; the 16 cells
            // cover 3..19, inside the frame drawn next.
            p.setBrush((x + y) % 2 ? QColor(255, 255, 255) : QColor(127, 127, 127));
            p.drawRect(QRectF(3 + 4 * x, 3 + 4 * y, 4, 4));
        }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(2.5, 2.5, 17, 17));
}

void palette(QPainter& p)
{
    const QColor colours[4] = {QColor(230, 40, 40), QColor(40, 180, 40), QColor(40, 80, 230),
                               QColor(240, 200, 30)};
    p.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < 4; ++i)
    {
        p.setBrush(colours[i]);
        // i % 2 picks the column and i / 2 the row, so i = 3 gives the square at (11.5, 11.5).
        p.drawRect(QRectF(2.5 + 9 * (i % 2), 2.5 + 9 * (i / 2), 8, 8));
    }
}

void crystal(QPainter& p)
{
    p.setPen(QPen(QColor(20, 60, 90), 1));
    p.setBrush(QColor(120, 200, 230, 200));
    // The top face, then the left and right faces, each in a darker shade with alpha 200.
    p.drawPolygon(QPolygonF({{11, 2}, {19, 7}, {11, 12}, {3, 7}}));
    p.setBrush(QColor(70, 150, 200, 200));
    p.drawPolygon(QPolygonF({{3, 7}, {11, 12}, {11, 21}, {3, 16}}));
    p.setBrush(QColor(40, 110, 170, 200));
    p.drawPolygon(QPolygonF({{19, 7}, {11, 12}, {11, 21}, {19, 16}}));
}

void eye(QPainter& p)
{
    QPainterPath outline;
    outline.moveTo(2, 11);
    // Two quadratic curves, one bending up and one down between (2, 11) and (20, 11), give the
    // almond outline.
    outline.quadTo(11, 2, 20, 11);
    outline.quadTo(11, 20, 2, 11);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(outline);
    ball(p, QColor(60, 110, 200), QRectF(7.5, 7.5, 7, 7));
}

void info(QPainter& p)
{
    ball(p, QColor(50, 100, 210), QRectF(1.5, 1.5, 19, 19));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dot and the stem of the "i", in white on the ball.
    p.drawEllipse(QRectF(9.5, 5, 3, 3));
    p.drawRect(QRectF(9.5, 9.5, 3, 8));
}

void magnifier(QPainter& p)
{
    // The handle is drawn first, so the lens covers its inner end.
    p.setPen(QPen(QColor(60, 60, 60), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13, 13), QPointF(19, 19));
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(220, 235, 250));
    p.drawEllipse(QRectF(2.5, 2.5, 12, 12));
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(QPointF(5.5, 8.5), QPointF(11.5, 8.5));
}

void pointer(QPainter& p)
{
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({{5, 2}, {5, 18}, {9, 14}, {12, 20}, {14, 19}, {11, 13}, {16, 13}}));
    p.setPen(QPen(QColor(200, 20, 20), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(14, 2, 6, 6));
}

// Ties a PNG file name to the function that draws it; the name also goes into the resource list.
struct Drawn
{
    char const* name;
    std::function<void(QPainter&)> draw;
};

} // namespace

int main(int argc, char** argv)
{
    // The exit status is 2 for wrong usage, 1 for a failure and 0 for success.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_icons <output directory>\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates the output directory if needed, and succeeds if the directories already
    // exist.
    if (!QDir().mkpath(outDir + "/icons"))
    {
        std::fprintf(stderr, "make_icons: cannot create %s/icons\n", argv[1]);
        return 1;
    }

    // The order here is the order of the files in the resource collection, with the channel icons
    // after these.
    const Drawn icons[] = {
        {"vball.png", [](QPainter& p) { ball(p, QColor(200, 40, 40), QRectF(1.5, 1.5, 19, 19)); }},
        {"document-open.png", folder},
        {"model-open.png", [](QPainter& p) { folder(p); vessel(p); }},
        {"document-save.png", disk},
        {"model-save.png", [](QPainter& p) { disk(p); vessel(p); }},
        {"roi0_on.png", [](QPainter& p) { ball(p, QColor(230, 0, 0), QRectF(3.5, 3.5, 15, 15)); }},
        {"roi1_on.png", [](QPainter& p) { ball(p, QColor(0, 200, 0), QRectF(3.5, 3.5, 15, 15)); }},
        {"roi2_on.png", [](QPainter& p) { ball(p, QColor(0, 0, 230), QRectF(3.5, 3.5, 15, 15)); }},
        {"alpha.png", checker},
        {"trash-empty.png", trash},
        {"color.png", palette},
        {"crystal.png", crystal},
        {"layer-visible-on.png", eye},
        {"documentinfo.png", info},
        {"zoom-original.png", magnifier},
        {"pointer.png", pointer},
    };

    QStringList files;
    // The file is listed only once it is written. Its path is relative to the collection file, in
    // the same directory.
    auto save = [&](QImage const& image, QString const& name) {
        if (!image.save(outDir + "/icons/" + name, "PNG"))
        {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(name));
            return false;
        }
        files << "icons/" + name;
        return true;
    };
    // The first write that fails ends the run with status 1, and no collection file is written.
    for (Drawn const& icon : icons)
        if (!save(drawn(icon.draw), icon.name))
            return 1;
    for (int mark = 0; mark < 16; ++mark)
    {
        // The bits of mark give red (8), green (4), blue (2) and alpha (1). For example, 10 = 1010
        // gives red and blue in "rgba_icon_1010.png".
        const bool r = mark & 8, g = mark & 4, b = mark & 2, a = mark & 1;
        const QString name = QString("rgba_icon_%1%2%3%4.png").arg(int(r)).arg(int(g)).arg(int(b)).arg(int(a));
        if (!save(channelIcon(r, g, b, a), name))
            return 1;
    }

    QFile qrc(outDir + "/arborea.qrc");
    // Truncate replaces any collection file left by an earlier run.
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    {
        std::fprintf(stderr, "make_icons: cannot write arborea.qrc\n");
        return 1;
    }
    QTextStream out(&qrc);
    out << "<RCC>\n  <qresource prefix=\"/icons\">\n";
    for (QString const& file : files)
        out << "    <file>" << file << "</file>\n";
    out << "  </qresource>\n</RCC>\n";
    out.flush();
    // Write errors from the stream show up in the file's error after the flush, and they give
    // status 1.
    return qrc.error() == QFile::NoError ? 0 : 1;
}
