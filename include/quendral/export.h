/* The mark of every function of the public interface of libreg_storage.
 *
 * REG_EXPORT gives a function C linkage under C++ and, while the library
 * itself is built, default visibility: the library is built with hidden
 * visibility, so only functions marked REG_EXPORT appear in its dynamic
 * symbol table. The library's own definitions carry the same mark as the
 * declarations in the headers. */
#ifndef QUENDRAL_EXPORT_H
#define QUENDRAL_EXPORT_H

#if defined(REG_STORAGE_BUILDING) && defined(__GNUC__)
#ifdef __cplusplus
#define REG_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define REG_EXPORT __attribute__((visibility("default")))
#endif
#elif defined(__cplusplus)
#define REG_EXPORT extern "C"
#else
#define REG_EXPORT
#endif

#endif /* QUENDRAL_EXPORT_H */
