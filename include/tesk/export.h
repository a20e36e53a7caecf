/* Marks the functions and classes that libTeskClient exports; everything
 * else in the library is hidden. */
#ifndef TESK_EXPORT_H
#define TESK_EXPORT_H

#if defined(_WIN32)
#  if defined(TESK_BUILDING_LIBRARY)
#    define TESK_EXPORT __declspec(dllexport)
#  else
#    define TESK_EXPORT __declspec(dllimport)
#  endif
#else
#  define TESK_EXPORT __attribute__((visibility("default")))
#endif

#endif
