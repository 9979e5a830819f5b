// The road users come for, through the real window: load a vessel volume, smooth and segment it,
// thin the mask, trace the skeleton into a tree, measure and smooth the tree, save it, load it back
// and read its statistics. The volume is the synthetic vessel tree that the sample volume is made
// from, so the true centre lines and radii are known.
#include "WindowTest.h"

#include "samples/PhantomFile.h"

#include <QAction>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using namespace windowtest;

namespace
{
// Index of the segment of `p` nearest to voxel position v, and the distance along it from its start.
std::size_t nearestSegment(phantom::Phantom const& p, std::array<double, 3> const& v, double* along)
{
    std::size_t best = 0;
    double bestDistance = 1e300;
    for (std::size_t s = 0; s < p.segments.size(); ++s)
    {
        const double d = phantom::distanceToSegment(v, p.segments[s]);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = s;
        }
    }
    phantom::Segment const& s = p.segments[best];
    double dd = 0, t = 0;
    for (int a = 0; a < 3; ++a)
    {
        dd += (s.to[a] - s.from[a]) * (s.to[a] - s.from[a]);
        t += (v[a] - s.from[a]) * (s.to[a] - s.from[a]);
    }
    *along = t / std::sqrt(dd);
    return best;
}

double segmentLength(phantom::Segment const& s)
{
    double dd = 0;
    for (int a = 0; a < 3; ++a)
        dd += (s.to[a] - s.from[a]) * (s.to[a] - s.from[a]);
    return std::sqrt(dd);
}

double distance(std::array<double, 3> const& a, std::array<double, 3> const& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
} // namespace

class WholeRoad : public WindowTest
{
protected:
    // Runs an action (a menu entry) while answering the dialogs it opens; returns what they said.
    std::vector<Seen> trigger(char const* action, Dialogs& dialogs)
    {
        dialogs.run([&] { find<QAction>(action)->trigger(); });
        EXPECT_TRUE(dialogs.allAnswered()) << action;
        return dialogs.seen();
    }
    // Makes the row named `name` of a list current; fails when there is no such row.
    void select(char const* list, QString const& name)
    {
        auto* widget = find<QListWidget>(list);
        const QList<QListWidgetItem*> rows = widget->findItems(name, Qt::MatchExactly);
        ASSERT_FALSE(rows.isEmpty()) << "no row " << name.toStdString() << " in " << list;
        widget->setCurrentItem(rows.back());
    }
    // Presses "Run" of a tool; no dialog may open.
    void run(char const* tool)
    {
        Dialogs dialogs;
        dialogs.run([&] { runTool(tool); });
        EXPECT_TRUE(dialogs.seen().empty()) << tool << " said: " << dialogs.texts().join(" | ").toStdString();
    }
};

TEST_F(WholeRoad, FromAVolumeToASavedVesselTree)
{
    const phantom::Phantom truth = phantom::vesselTree();
    const double s = truth.spacing;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString volumeFile = dir.filePath("vessels.nii.gz");
    ASSERT_TRUE(phantom::writeNifti(truth, volumeFile.toStdString()));

    // File > Load raster: the header report, then the volume in all four channels.
    {
        Dialogs dialogs;
        dialogs.file(volumeFile).button(QMessageBox::Ok);
        const std::vector<Seen> seen = trigger("actionLoad", dialogs);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[1].text.contains("Raster: 64x64x48")) << seen[1].text.toStdString();
    }
    ASSERT_EQ(rowTexts("listWidgetBuffers"), QStringList{"vessels.nii.gz"});
    for (unsigned int c = 0; c < 4; ++c)
        EXPECT_EQ(view().getImage(c), images()[0]);

    // Smooth a little (one voxel), segment the bright vessels, thin the mask.
    select("listWidgetBuffers", "vessels.nii.gz");
    setParameter("gaussianSigma", "0.4");
    run("gaussian");
    select("listWidgetBuffers", "gaussFiltered");
    run("threshold");
    select("listWidgetBuffers", "threshold");
    run("skeletonFromBinary");
    ASSERT_EQ(rowTexts("listWidgetBuffers"),
              (QStringList{"vessels.nii.gz", "gaussFiltered", "threshold", "skeleton"}));

    // Trace the skeleton from the volume's centre (no seed picked), measure the diameters in the
    // mask, smooth the centre lines.
    select("listWidgetBuffers", "skeleton");
    run("skeletonToTree");
    select("listWidgetTrees", "tree");
    select("listWidgetBuffers", "threshold");
    run("svdBasedDiameters");
    select("listWidgetTrees", "testSVDDiameters");
    run("smoothTreeBranches");
    ASSERT_EQ(rowTexts("listWidgetTrees"), (QStringList{"tree", "testSVDDiameters", "smooth"}));
    for (std::size_t i = 0; i < trees().size(); ++i)
        EXPECT_EQ(find<QListWidget>("listWidgetTrees")->item(int(i))->checkState(), Qt::Checked);

    // File > Save tree, File > Load tree.
    select("listWidgetTrees", "smooth");
    const QString treeFile = dir.filePath("vessels-tree.txt");
    {
        Dialogs dialogs;
        dialogs.file(treeFile);
        trigger("actionSaveTree", dialogs);
    }
    {
        Dialogs dialogs;
        dialogs.file(treeFile);
        trigger("actionLoadTree", dialogs);
    }
    ASSERT_EQ(rowTexts("listWidgetTrees"), (QStringList{"tree", "testSVDDiameters", "smooth", "vessels-tree.txt"}));
    Tree const& saved = trees()[2];
    Tree const& loaded = trees()[3];

    // The loaded tree is the saved one, numbers as written (six significant digits).
    ASSERT_EQ(loaded.nodeCount(), saved.nodeCount());
    ASSERT_EQ(loaded.count(), saved.count());
    for (unsigned int b = 0; b < saved.count(); ++b)
    {
        ASSERT_EQ(loaded.count(b), saved.count(b));
        for (unsigned int k = 0; k < unsigned(saved.count(b)); ++k)
            EXPECT_EQ(loaded.nodeIndex(b, k), saved.nodeIndex(b, k));
    }
    for (unsigned int n = 0; n < saved.nodeCount(); ++n)
    {
        const NodeIn3D a = saved.node(n), b = loaded.node(n);
        EXPECT_NEAR(b.x, a.x, 1e-5 * std::max(1.0, std::abs(a.x)));
        EXPECT_NEAR(b.y, a.y, 1e-5 * std::max(1.0, std::abs(a.y)));
        EXPECT_NEAR(b.z, a.z, 1e-5 * std::max(1.0, std::abs(a.z)));
        EXPECT_NEAR(b.diameter, a.diameter, 1e-5 * std::max(1.0f, a.diameter));
        EXPECT_EQ(b.connections, a.connections);
    }

    // "Tree info": one connected tree with the phantom's two joints and four tips.
    select("listWidgetTrees", "vessels-tree.txt");
    Dialogs info;
    info.button(QMessageBox::Ok);
    info.run([&] { click("toolButton"); });
    ASSERT_EQ(info.seen().size(), 1u);
    const QStringList lines = info.seen()[0].text.split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "Disconnected groups: 1");
    EXPECT_EQ(lines[4], "Joints: 2");
    EXPECT_EQ(lines[5], "Tips: 4");

    // Joints and tips where the phantom has them (node positions in voxels). Thinning shortens a
    // tube's free end by about its radius.
    const std::array<double, 3> joints[] = {{32, 32, 20}, {44, 34, 28}};
    const std::array<double, 3> tips[] = {{32, 32, 4}, {14, 30, 38}, {52, 18, 42}, {54, 50, 40}};
    std::vector<std::array<double, 3>> foundJoints, foundTips;
    for (unsigned int n = 0; n < loaded.nodeCount(); ++n)
    {
        const NodeIn3D node = loaded.node(n);
        const std::array<double, 3> v{node.x / s, node.y / s, node.z / s};
        if (node.connections > 2)
            foundJoints.push_back(v);
        else if (node.connections < 2)
            foundTips.push_back(v);
    }
    ASSERT_EQ(foundJoints.size(), 2u);
    ASSERT_EQ(foundTips.size(), 4u);
    for (auto const& joint : joints)
    {
        double nearest = 1e300;
        for (auto const& found : foundJoints)
            nearest = std::min(nearest, distance(joint, found));
        EXPECT_LT(nearest, 3.0) << "no joint near " << joint[0] << " " << joint[1] << " " << joint[2];
    }
    for (auto const& tip : tips)
    {
        double nearest = 1e300;
        for (auto const& found : foundTips)
            nearest = std::min(nearest, distance(tip, found));
        EXPECT_LT(nearest, 5.0) << "no tip near " << tip[0] << " " << tip[1] << " " << tip[2];
    }

    // Diameters on the straight parts of each tube (away from its joints and tips by its radius and
    // three voxels): the median within 30% of the true diameter.
    std::vector<std::vector<double>> measured(truth.segments.size());
    for (unsigned int n = 0; n < loaded.nodeCount(); ++n)
    {
        const NodeIn3D node = loaded.node(n);
        double along = 0;
        const std::size_t k = nearestSegment(truth, {node.x / s, node.y / s, node.z / s}, &along);
        const double margin = truth.segments[k].radius + 3;
        if (along > margin && along < segmentLength(truth.segments[k]) - margin)
            measured[k].push_back(node.diameter);
    }
    for (std::size_t k = 0; k < measured.size(); ++k)
    {
        SCOPED_TRACE("tube " + std::to_string(k));
        ASSERT_GE(measured[k].size(), 3u);
        std::nth_element(measured[k].begin(), measured[k].begin() + measured[k].size() / 2, measured[k].end());
        const double median = measured[k][measured[k].size() / 2];
        const double trueDiameter = 2 * truth.segments[k].radius * s;
        EXPECT_NEAR(median, trueDiameter, 0.3 * trueDiameter);
    }
}

// The sample volume that comes with the program is the phantom, voxel for voxel.
TEST(SampleVolume, IsThePhantom)
{
    const phantom::Phantom truth = phantom::vesselTree();
    nifti_image* sample = nifti_image_read(VT_SAMPLE_VOLUME, 1);
    ASSERT_NE(sample, nullptr) << VT_SAMPLE_VOLUME;
    EXPECT_EQ(sample->datatype, DT_UINT8);
    EXPECT_EQ(sample->nx, int(truth.size[0]));
    EXPECT_EQ(sample->ny, int(truth.size[1]));
    EXPECT_EQ(sample->nz, int(truth.size[2]));
    EXPECT_FLOAT_EQ(sample->dx, truth.spacing);
    ASSERT_EQ(sample->nvox, truth.voxels.size());
    EXPECT_TRUE(std::equal(truth.voxels.begin(), truth.voxels.end(), static_cast<unsigned char*>(sample->data)));
    nifti_image_free(sample);
}
