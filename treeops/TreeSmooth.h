#pragma once

#include "model/Tree.h"

#include <vector>

// Working record of one node during smoothing (single precision).
struct NodeForSmooth
{
    float x;
    float y;
    float z;
    float dispX;
    float dispY;
    float dispZ;
    // Nodes adjacent along the branches, with repetitions: one entry per branch adjacency.
    std::vector<unsigned int> neighbors;
};

// Smooths a tree's branches by explicit relaxation: each step pulls every node towards its starting
// position (linear spring plus cubic cable), towards the mean of its neighbours and towards the lines
// through its neighbours and their other neighbours. The input tree is only read and must outlive
// the object; getResult returns a smoothed copy.
class TreeSmooth
{
public:
    TreeSmooth(Tree* tree, float firstDerivative, float secondDerivative, float anchorSpring,
               float anchorCable);

    // `iterations` plain steps, then `chillout` steps with the weights lowered linearly.
    Tree getResult(int iterations, int chillout);
    void step();
    // Adds the neighbour-mean and straight-line pulls of node i to its displacement.
    void computeD(int i);

    float firstDerivative;
    float secondDerivative;
    float anchorSpring;
    float anchorCable;
    Tree* tree;
    std::vector<NodeForSmooth> nodes;
};
