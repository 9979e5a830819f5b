#pragma once

#include <cmath>

// Where the view draws model point p in a w x h widget (widget coordinates, y downwards), using the
// view's model-view matrix and its frustum (near plane 30, area 100, the widget's aspect).
// Returns false when the point lies behind the near plane.
inline bool projectToWidget(double const* m, int w, int h, double const* p, double* x, double* y)
{
    double e[3];
    for (int r = 0; r < 3; ++r)
        e[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    if (-e[2] < 30)
        return false;
    const double a = std::sqrt(double(w) / h);
    const double b = std::sqrt(double(h) / w);
    const double ndcX = 30 * e[0] / -e[2] / (5 * a);
    const double ndcY = 30 * e[1] / -e[2] / (5 * b);
    *x = (ndcX + 1) * w / 2;
    *y = (1 - ndcY) * h / 2;
    return true;
}

// A rotation matrix from Euler-like angles, with camera distance `distance` and pan (px, py).
inline void rotationMatrix(double alpha, double beta, double gamma, double distance, double px,
                           double py, double* m)
{
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double cb = std::cos(beta), sb = std::sin(beta);
    const double cg = std::cos(gamma), sg = std::sin(gamma);
    // R = Rz(alpha) * Ry(beta) * Rx(gamma), stored column-major.
    const double r[3][3] = {
        {ca * cb, ca * sb * sg - sa * cg, ca * sb * cg + sa * sg},
        {sa * cb, sa * sb * sg + ca * cg, sa * sb * cg - ca * sg},
        {-sb, cb * sg, cb * cg},
    };
    for (int c = 0; c < 4; ++c)
        for (int rr = 0; rr < 4; ++rr)
            m[c * 4 + rr] = (c < 3 && rr < 3) ? r[rr][c] : (c == rr ? 1.0 : 0.0);
    m[12] = px;
    m[13] = py;
    m[14] = distance;
}
