/*
 * Smooths the node positions of a tree by iterative relaxation on single-precision copies. The
 * constructor copies the positions into `nodes`, indexed like the tree's nodes, and builds each
 * node's neighbour list from consecutive pairs along the branches. step first computes every
 * node's displacement from the current positions (a pull back to its original tree position, a
 * pull to its neighbours' mean and a pull to straight lines through its neighbours) and only then
 * moves every node. The tree is read again in every step for the anchor positions, so it must not
 * change while getResult runs; getResult writes the final positions into a copy of it.
 */
#include "treeops/TreeSmooth.h"

TreeSmooth::TreeSmooth(Tree* tree, float firstDerivative, float secondDerivative, float anchorSpring,
                       float anchorCable)
    : firstDerivative(firstDerivative), secondDerivative(secondDerivative), anchorSpring(anchorSpring),
      anchorCable(anchorCable), tree(tree)
{
    const unsigned int count = tree->nodeCount();
    // Displacements start at zero; step overwrites them before computeD adds to them.
    nodes.assign(count, NodeForSmooth{0, 0, 0, 0, 0, 0, {}});
    for (unsigned int n = 0; n < count; ++n)
    {
        const NodeIn3D node = tree->node(n);
        nodes[n].x = static_cast<float>(node.x);
        nodes[n].y = static_cast<float>(node.y);
        nodes[n].z = static_cast<float>(node.z);
    }

    // Every consecutive pair of every branch, repetitions kept.
    for (unsigned int b = 0; b < tree->count(); ++b)
    {
        const int length = tree->count(b);
        for (int k = 1; k < length; ++k)
        {
            const unsigned int a = tree->nodeIndex(b, static_cast<unsigned int>(k));
            const unsigned int p = tree->nodeIndex(b, static_cast<unsigned int>(k - 1));
            // Indices outside the node range are skipped and add no neighbour.
            if (a >= count || p >= count)
                continue;
            // A pair that occurs again, for example a node shared by two branches, adds another
            // entry, so that neighbour counts twice in the mean and in the line pull.
            nodes[a].neighbors.push_back(p);
            nodes[p].neighbors.push_back(a);
        }
    }
}

// The pulls are added to dispX/Y/Z, so step must set the anchor term first; the positions are only
// read here.
void TreeSmooth::computeD(int i)
{
    NodeForSmooth& node = nodes[static_cast<std::size_t>(i)];
    const std::vector<unsigned int>& list = node.neighbors;
    const std::size_t n = list.size();

    // Towards the mean of the neighbours; tips (one entry) do not feel it.
    if (n >= 2)
    {
        float sx = 0, sy = 0, sz = 0;
        for (unsigned int j : list)
        {
            sx += nodes[j].x;
            sy += nodes[j].y;
            sz += nodes[j].z;
        }
        const float fn = static_cast<float>(n);
        node.dispX += (sx / fn - node.x) * firstDerivative;
        node.dispY += (sy / fn - node.y) * firstDerivative;
        node.dispZ += (sz / fn - node.z) * firstDerivative;
    }

    // Towards the line through each neighbour j (with exactly two neighbours) and j's other neighbour.
    if (n >= 1)
    {
        float qx = 0, qy = 0, qz = 0;
        int used = 0;
        for (unsigned int j : list)
        {
            const std::vector<unsigned int>& other = nodes[j].neighbors;
            if (other.size() != 2)
                continue;
            // b is whichever of j's two neighbours is not i.
            const unsigned int b = (other[0] == static_cast<unsigned int>(i)) ? other[1] : other[0];
            const NodeForSmooth& pj = nodes[j];
            const NodeForSmooth& pb = nodes[b];
            const float vx = pj.x - pb.x, vy = pj.y - pb.y, vz = pj.z - pb.z;
            const float length = vx * vx + vy * vy + vz * vz;
            if (length != 0)
            {
                // t places the foot of the perpendicular from the node on the line pb + t * v. For
                // pb (0, 0, 0), pj (1, 0, 0) and a node at (2, 1, 0): t = 2, the foot is (2, 0, 0)
                // and the pull is (0, -1, 0) * secondDerivative.
                const float t = ((node.x - pb.x) * vx + (node.y - pb.y) * vy + (node.z - pb.z) * vz) / length;
                qx += pb.x + t * vx;
                qy += pb.y + t * vy;
                qz += pb.z + t * vz;
            }
            else
            {
                // pj and pb coincide, so there is no line, and the pull goes towards pb instead.
                qx += pb.x;
                qy += pb.y;
                qz += pb.z;
            }
            ++used;
        }
        if (used > 0)
        {
            const float fc = static_cast<float>(used);
            node.dispX += (qx / fc - node.x) * secondDerivative;
            node.dispY += (qy / fc - node.y) * secondDerivative;
            node.dispZ += (qz / fc - node.z) * secondDerivative;
        }
    }
}

void TreeSmooth::step()
{
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
        NodeForSmooth& node = nodes[i];
        const NodeIn3D start = tree->node(static_cast<unsigned int>(i));
        const float ex = static_cast<float>(start.x - static_cast<double>(node.x));
        const float ey = static_cast<float>(start.y - static_cast<double>(node.y));
        const float ez = static_cast<float>(start.z - static_cast<double>(node.z));
        // e points from the current position back to the original one. The cubic term keeps the
        // sign of e and grows fast with distance: e = 2 with spring 0.1 and cable 0.05 gives 0.2 +
        // 0.4 = 0.6.
        node.dispX = anchorSpring * ex + anchorCable * ex * ex * ex;
        node.dispY = anchorSpring * ey + anchorCable * ey * ey * ey;
        node.dispZ = anchorSpring * ez + anchorCable * ez * ez * ez;
        computeD(static_cast<int>(i));
    }
    // Moving the nodes only after all displacements are computed means every pull in a step reads
    // the same positions, so node order does not matter.
    for (NodeForSmooth& node : nodes)
    {
        node.x += node.dispX;
        node.y += node.dispY;
        node.z += node.dispZ;
    }
}

Tree TreeSmooth::getResult(int iterations, int chillout)
{
    const float w0First = firstDerivative;
    const float w0Second = secondDerivative;
    const float w0Spring = anchorSpring;
    const float w0Cable = anchorCable;

    // A non-positive `iterations` skips the plain steps, and a non-positive `chillout` skips the
    // cool-down.
    for (int k = 0; k < iterations; ++k)
        step();

    // Cool-down: the weights fall by w0 / (chillout + 1) before each step. The decrement exists only
    // when there are cool-down steps, so chillout = -1 divides by nothing.
    if (chillout > 0)
    {
        // Example: chillout 3 and a weight of 0.4 give a decrement of 0.1, so the three steps use
        // 0.3, 0.2 and 0.1. The weights do not reach 0, and the members keep these lowered values
        // afterwards.
        const float divisor = static_cast<float>(static_cast<double>(chillout) + 1.0);
        const float decFirst = w0First / divisor;
        const float decSecond = w0Second / divisor;
        const float decSpring = w0Spring / divisor;
        const float decCable = w0Cable / divisor;
        for (int k = 0; k < chillout; ++k)
        {
            firstDerivative -= decFirst;
            secondDerivative -= decSecond;
            anchorSpring -= decSpring;
            anchorCable -= decCable;
            step();
        }
    }

    // The copy keeps the structure and the other node fields; only x, y and z are replaced,
    // passing through float precision.
    Tree result(*tree);
    for (std::size_t n = 0; n < nodes.size(); ++n)
        result.setNode(static_cast<unsigned int>(n), static_cast<double>(nodes[n].x),
                       static_cast<double>(nodes[n].y), static_cast<double>(nodes[n].z));
    return result;
}
