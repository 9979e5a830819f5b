/*
 * Implements the parameter checks and conversions: numbers are printed in the classic locale for
 * messages, requireFinite and requireNumber throw a ParameterError that carries the parameter's
 * name, and both integer conversions go through one shared truncation to 32 bits, which throws
 * std::invalid_argument for a value that is not finite or is out of range. toRadius then adds its
 * own sign and size checks on top of that truncation.
 */
#include "filters/FilterParameters.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace FilterParameters
{

std::string numberText(double value)
{
    std::ostringstream text;
    // The classic locale always prints '.' as the decimal point; the default precision of 6 digits
    // prints float's largest value as 3.40282e+38.
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

ParameterError::ParameterError(std::string const& name, std::string const& problem)
    : std::invalid_argument(name + " " + problem), parameter(name), problem(problem)
{
}

void requireFinite(double value, char const* name, char const* range)
{
    const double largest = std::numeric_limits<float>::max();
    // This is written as a negated <= so that NaN, for which the comparison is false, is refused
    // too; so is a finite double beyond float's range, such as 1e39.
    if (!(std::fabs(value) <= largest))
        throw ParameterError(name, std::string("must be a finite number") + range + ", at most " +
                                       numberText(largest) + " in magnitude, not " +
                                       numberText(value) + ".");
}

void requireNumber(double value, char const* name)
{
    if (std::isnan(value))
        throw ParameterError(name, "must be a number, not " + numberText(value) + ".");
}

namespace
{

// Truncation toward zero, refused unless finite and inside the signed 32-bit range.
std::int32_t toInt32(float value, const char* name)
{
    if (!std::isfinite(value))
        throw std::invalid_argument(std::string("The ") + name + " must be a finite number, not " +
                                    numberText(value) + ".");
    // Truncation is done in double because a float can exceed the 32-bit range, e.g. 3e9f.
    const double t = std::trunc(static_cast<double>(value));
    // Both bounds are exact in double; -2147483648.9 truncates to -2147483648 and is accepted.
    if (t < -2147483648.0 || t > 2147483647.0)
        throw std::invalid_argument(std::string("The ") + name + " " + numberText(value) +
                                    " is out of range.");
    return static_cast<std::int32_t>(t);
}

} // namespace

unsigned char toByteSetting(float value, const char* name)
{
    const std::int32_t v = toInt32(value, name);
    // Casting through uint32 wraps a negative value modulo 2^32 before masking: -1 becomes
    // 0xffffffff, giving 255.
    return static_cast<unsigned char>(static_cast<std::uint32_t>(v) & 0xffu);
}

unsigned int toRadius(float radius, const itk::Size<3>& imageSize)
{
    const std::int32_t r = toInt32(radius, "radius");
    // The sign is tested on the float rather than on r, so -0.5, which truncates to 0, is still
    // refused.
    if (radius < 0.0f)
        throw std::invalid_argument("The radius must not be negative (" + numberText(radius) + ").");
    // These are computed in double, so even r near 2^31 (side ≈ 4.3e9, ball ≈ 8e28) cannot
    // overflow.
    const double side = 2.0 * r + 1.0;
    const double ball = side * side * side;
    const double voxels = static_cast<double>(imageSize[0]) * static_cast<double>(imageSize[1]) *
                          static_cast<double>(imageSize[2]);
    // r = 0 is always accepted. For a 10 × 10 × 10 image, r = 5 gives 11³ = 1331 > 1000 and is
    // refused, while r = 4 gives 729 and passes.
    if (r > 0 && ball > voxels)
        throw std::invalid_argument("The radius " + numberText(radius) + " is too large: its ball of " +
                                    numberText(side) + " voxels per side would hold more voxels than the volume.");
    return static_cast<unsigned int>(r);
}

} // namespace FilterParameters
