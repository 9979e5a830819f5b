#pragma once

// The number of threads ITK's filters may use, for the benchmark programs.

#include <itkMultiThreaderBase.h>

namespace bench
{
inline void useItkThreads(int threads)
{
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(threads);
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
}
} // namespace bench
