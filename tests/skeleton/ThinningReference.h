#pragma once

// The simple-point test done the plain way, to check the filter's own against: the components of the
// object neighbours labelled one after another with Octree_labeling.

#include "skeleton/Thinning.h"

namespace thinningtest
{

// The lowest-numbered labelling octant (1..8) holding each entry of the 26-entry work array.
constexpr int kStartOctant[26] = { 1, 1, 2, 1, 1, 2, 3, 3, 4, 1, 1, 2, 1, 2, 3, 3, 4, 5, 5, 6, 5, 5, 6, 7, 7, 8 };

// Labels the component of each unlabelled object neighbour in turn; a second label means a second
// component.
inline bool simpleByLabelling(const thinning::Neighborhood& n)
{
  int cube[26];
  for (int c = 0; c < 26; ++c)
    cube[c] = n[c < 13 ? c : c + 1] == 1 ? 1 : 0;
  int label = 2;
  for (int j = 0; j < 26; ++j) {
    if (cube[j] != 1)
      continue;
    thinning::Octree_labeling(kStartOctant[j], label, cube);
    if (label >= 3)
      return false;
    ++label;
  }
  return true;
}

} // namespace thinningtest
