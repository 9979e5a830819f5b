#pragma once

#include <itkSize.h>

#include <stdexcept>
#include <string>

// Checks and conversions of the parameters of the filters and tree algorithms. A value that cannot be
// used is refused with std::invalid_argument and a readable message.
namespace FilterParameters
{

// A parameter value that an algorithm cannot compute with. The message is the parameter's name
// followed by what is wrong with it, so that a caller who knows the parameter by another name (a
// tool's parameter row) can say the same under that name.
class ParameterError : public std::invalid_argument
{
public:
    ParameterError(std::string const& name, std::string const& problem);
    std::string const& name() const { return parameter; }
    ParameterError renamed(std::string const& name) const { return ParameterError(name, problem); }

private:
    std::string parameter;
    std::string problem; // "must be ..., not nan."
};

// Refuses a value that is not a finite number of single precision, in which the algorithms use their
// parameters and the tools read them (a text of 1e308 reads as infinity): "<name> must be a finite
// number<range>, at most 3.40282e+38 in magnitude, not inf." `range` names further bounds of the
// usable values that others check (" above 0").
void requireFinite(double value, char const* name, char const* range = "");

// Refuses NaN, with which every comparison fails: "<name> must be a number, not nan."
void requireNumber(double value, char const* name);

// Truncates toward zero to a 32-bit integer and keeps its low 8 bits (300 -> 44, -1 -> 255).
// Refuses values that are not finite or whose truncation lies outside the 32-bit range.
unsigned char toByteSetting(float value, const char* name);

// Truncates toward zero to a whole number of voxels (2.7 -> 2). Refuses a negative or non-finite
// radius, and one whose ball (2r + 1 voxels per side) would hold more voxels than the image.
unsigned int toRadius(float radius, const itk::Size<3>& imageSize);

// The number in the classic locale, for messages.
std::string numberText(double value);

} // namespace FilterParameters
