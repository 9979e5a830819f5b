# Third-party libraries, all from Debian 12 packages (see scripts/install-deps.sh).

# ITK: only the modules the system uses, so that ITK's private copy of niftiio
# (ITKNIFTI / ITKIONIFTI) never reaches the link line beside libniftiio.
find_package(ITK 5.2 REQUIRED COMPONENTS
  ITKCommon
  ITKImageFilterBase
  ITKImageIntensity
  ITKImageStatistics
  ITKImageFeature
  ITKSmoothing
  ITKMathematicalMorphology
  ITKBinaryMathematicalMorphology
  ITKThresholding
  ITKRegionGrowing
  ITKLabelMap
  ITKFastMarching
  ITKLevelSets
  ITKFiniteDifference
)
add_library(vt_itk INTERFACE)
target_include_directories(vt_itk SYSTEM INTERFACE ${ITK_INCLUDE_DIRS})
target_link_libraries(vt_itk INTERFACE ${ITK_LIBRARIES})

# niftiio: its packaged CMake config is broken, so locate it by hand.
find_path(NIFTI_INCLUDE_DIR nifti/nifti1_io.h REQUIRED)
find_library(NIFTIIO_LIBRARY niftiio REQUIRED)
find_library(ZNZ_LIBRARY znz REQUIRED)
find_package(ZLIB REQUIRED)
add_library(vt_nifti INTERFACE)
# Its headers include their siblings (znzlib.h) without the folder name.
target_include_directories(vt_nifti SYSTEM INTERFACE ${NIFTI_INCLUDE_DIR} ${NIFTI_INCLUDE_DIR}/nifti)
target_link_libraries(vt_nifti INTERFACE ${NIFTIIO_LIBRARY} ${ZNZ_LIBRARY} ZLIB::ZLIB m)

# ALGLIB: included as <libalglib/...>.
find_path(ALGLIB_INCLUDE_DIR libalglib/linalg.h REQUIRED)
find_library(ALGLIB_LIBRARY alglib REQUIRED)
add_library(vt_alglib INTERFACE)
target_include_directories(vt_alglib SYSTEM INTERFACE ${ALGLIB_INCLUDE_DIR})
target_link_libraries(vt_alglib INTERFACE ${ALGLIB_LIBRARY})

# Qt 5 widgets and its OpenGL module; OpenGL through GLVND.
set(CMAKE_AUTOMOC OFF)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets OpenGL Test)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)

find_package(Threads REQUIRED)
if(VT_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
