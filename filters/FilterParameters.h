#pragma once

#include <itkSize.h>

#include <string>

// Conversions of the tools' single-precision parameters to the integer settings of the filters. A
// value that cannot be converted safely is refused with std::invalid_argument and a readable message.
namespace FilterParameters
{

// Truncates toward zero to a 32-bit integer and keeps its low 8 bits (300 -> 44, -1 -> 255).
// Refuses values that are not finite or whose truncation lies outside the 32-bit range.
unsigned char toByteSetting(float value, const char* name);

// Truncates toward zero to a whole number of voxels (2.7 -> 2). Refuses a negative or non-finite
// radius, and one whose ball (2r + 1 voxels per side) would hold more voxels than the image.
unsigned int toRadius(float radius, const itk::Size<3>& imageSize);

// The number in the classic locale, for messages.
std::string numberText(double value);

} // namespace FilterParameters
